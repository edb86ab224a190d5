// The ICMP library that opens a socket for every handle: the peer of the
// echo engine's benchmark.
#pragma once

#include <memory>

#include "probe/library/IcmpApi.h"

namespace quarnel {

class OneSocketPerProbeLibrary final : public IcmpLibrary {
 public:
  std::unique_ptr<IcmpFile> CreateFile() override;
};

}  // namespace quarnel
