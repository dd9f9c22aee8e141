// A fresh temporary directory set as HEALTHSERVICES_HOST_ROOT for the lifetime of the object, so
// that a measurement never reads or writes this machine's real device paths ("/data/vendor/...",
// "/dev/socket/chre"). Removed with everything in it by the destructor or by Remove().
//
// Main thread only: create it before the daemon starts; remove it once the measurement is over.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vendor::tolvar_vesperine::healthservices::bench {

class ScratchHostRoot {
  public:
    ScratchHostRoot() {
        std::error_code error;
        std::string pattern =
                (std::filesystem::temp_directory_path(error) / "hs-bench-XXXXXX").string();
        if (error || mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        setenv("HEALTHSERVICES_HOST_ROOT", path_.c_str(), 1);
    }
    ~ScratchHostRoot() { Remove(); }
    ScratchHostRoot(const ScratchHostRoot&) = delete;
    ScratchHostRoot& operator=(const ScratchHostRoot&) = delete;

    // False when the directory could not be created (the measurement must not run then).
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // Removes the directory now (idempotent).
    void Remove() {
        if (path_.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        path_.clear();
    }

  private:
    std::string path_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
