// The real ICMP library: echoes over Linux ICMP sockets.
#pragma once

#include <memory>

#include "probe/IcmpApi.h"

namespace quarnel {

class IcmpSocketLibrary final : public IcmpLibrary {
 public:
  // An unprivileged ping socket where the system allows one, else a raw
  // socket; null with the failure's errno as last-error code when neither opens.
  std::unique_ptr<IcmpFile> CreateFile() override;
};

}  // namespace quarnel
