/*
 * Maps device paths below a root taken from the environment, which is read afresh on every call.
 */
#include <hostroot/HostRoot.h>

#include <cstdlib>

namespace hostroot {

std::string Root() {
    const char* root = std::getenv("HEALTHSERVICES_HOST_ROOT");
    return root ? std::string(root) : std::string();
}

std::string Resolve(const std::string& device_path) {
    std::string root = Root();
    if (root.empty()) return device_path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Supplies the missing separator: "/tmp/r/" and "a" give "/tmp/r/a".
    if (!device_path.empty() && device_path.front() != '/') return root + "/" + device_path;
    return root + device_path;
}

}  // namespace hostroot
