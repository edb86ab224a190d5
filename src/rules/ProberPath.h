// Where quarnel-prober, the one program of Quarnel that holds cap_net_raw, is
// installed: fixed when the build is configured, as the package puts it.
#pragma once

#include <string_view>

namespace quarnel {

std::string_view InstalledProberPath();

}  // namespace quarnel
