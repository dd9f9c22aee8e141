/*
 * Points HEALTHSERVICES_HOST_ROOT at a new directory and puts the earlier value back on
 * destruction, so nested objects must end in reverse order of creation.
 */
#include "support/TempHostRoot.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testing_support {

TempHostRoot::TempHostRoot() {
    // mkdtemp overwrites the X characters in place, hence the writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "hs-test-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    path_ = made ? std::string(made) : std::string();
    if (const char* prev = std::getenv("HEALTHSERVICES_HOST_ROOT")) {
        previous_ = prev;
        had_previous_ = true;
    }
    setenv("HEALTHSERVICES_HOST_ROOT", path_.c_str(), 1);
}

TempHostRoot::~TempHostRoot() {
    if (had_previous_) {
        setenv("HEALTHSERVICES_HOST_ROOT", previous_.c_str(), 1);
    } else {
        unsetenv("HEALTHSERVICES_HOST_ROOT");
    }
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
