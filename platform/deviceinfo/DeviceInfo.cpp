/*
 * Reads the device type from the environment on each call, falling back to 2.
 */
#include <deviceinfo/DeviceInfo.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qel::deviceinfo {

int32_t GetDeviceType() {
    constexpr int32_t kDefaultDeviceType = 2;
    const char* text = std::getenv("HEALTHSERVICES_DEVICE_TYPE");
    if (!text || *text == '\0') return kDefaultDeviceType;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // Rejects trailing text: "3x" gives 2.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return kDefaultDeviceType;
    }
    return static_cast<int32_t>(value);
}

}  // namespace qel::deviceinfo
