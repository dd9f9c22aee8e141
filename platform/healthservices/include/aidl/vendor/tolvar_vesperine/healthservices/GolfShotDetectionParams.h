// The interface parcelable GolfShotDetectionParams of vendor.tolvar_vesperine.healthservices. A
// plain value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Settings of golf shot detection. The service accepts it and carries no
// fields of it.
struct GolfShotDetectionParams {
    bool operator==(const GolfShotDetectionParams&) const = default;
    auto operator<=>(const GolfShotDetectionParams&) const = default;

    // "GolfShotDetectionParams{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
