// The interface parcelable LocationData of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// One location fix: latitude and longitude in degrees, and two values copied
// from the coprocessor's fix.
struct LocationData {
    double latitude = 0.0;
    double longitude = 0.0;
    int64_t timestampNanos = 0;
    float gnssField5 = 0.0f;
    float gnssField8 = 0.0f;

    bool operator==(const LocationData&) const = default;
    auto operator<=>(const LocationData&) const = default;

    // "LocationData{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
