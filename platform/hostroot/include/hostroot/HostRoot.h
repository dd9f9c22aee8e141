// Where device paths live on this machine. On the watch a device path ("/data/vendor/orxhal/...",
// "/dev/socket/chre") is used as it is; on a host every such path is rooted under the directory
// named by the environment variable HEALTHSERVICES_HOST_ROOT (unset: used as it is), so that the
// daemon, the simulator and each test keep their files in a directory of their own.
#pragma once

#include <string>

namespace hostroot {

// The path to open for `device_path` (an absolute device path).
std::string Resolve(const std::string& device_path);

// The current root ("" when unset).
std::string Root();

}  // namespace hostroot
