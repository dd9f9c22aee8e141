// A fresh temporary directory set as HEALTHSERVICES_HOST_ROOT for the lifetime of the object;
// removed with everything in it on destruction. Tests that touch files or sockets hold one.
#pragma once

#include <string>

namespace testing_support {

class TempHostRoot {
public:
    TempHostRoot();
    ~TempHostRoot();
    TempHostRoot(const TempHostRoot&) = delete;
    TempHostRoot& operator=(const TempHostRoot&) = delete;

    const std::string& path() const { return path_; }
    // The host path of a device path, e.g. Path("/data/vendor/orxhal/calibration.data").
    std::string Path(const std::string& device_path) const { return path_ + device_path; }

private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace testing_support
