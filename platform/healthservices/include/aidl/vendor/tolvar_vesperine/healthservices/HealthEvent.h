// The interface parcelable HealthEvent of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/MetricData.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// A health event: type 1 and 2 are sleep detections, 3 and 4 heart-rate
// notifications (which carry their heart-rate samples).
struct HealthEvent {
    int64_t timestampNanos = 0;
    int32_t type = 0;
    std::vector<MetricData> heartRateSamples = {};

    bool operator==(const HealthEvent&) const = default;
    auto operator<=>(const HealthEvent&) const = default;

    // "HealthEvent{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
