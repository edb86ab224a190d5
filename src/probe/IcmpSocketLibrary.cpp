#include "probe/IcmpSocketLibrary.h"

namespace quarnel {

// Placeholder until the socket layer lands: no handle can be opened.
std::unique_ptr<IcmpFile> IcmpSocketLibrary::CreateFile() {
  SetLastError(IP_GENERAL_FAILURE);
  return nullptr;
}

}  // namespace quarnel
