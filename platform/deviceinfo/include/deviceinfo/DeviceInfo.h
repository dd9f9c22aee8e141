// Host stand-in for the device-information library: the device type selects the features the
// watch has. On a host it comes from HEALTHSERVICES_DEVICE_TYPE (a decimal number; 2 when unset
// or not a number).
#pragma once

#include <cstdint>

namespace qel::deviceinfo {

int32_t GetDeviceType();

}  // namespace qel::deviceinfo
