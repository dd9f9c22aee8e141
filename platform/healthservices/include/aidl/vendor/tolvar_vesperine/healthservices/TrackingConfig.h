// The interface parcelable TrackingConfig of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// How tracking is run for the data types of one request.
struct TrackingConfig {
    ExerciseType exerciseType = ExerciseType::NONE;
    bool enableGpsControl = false;
    int32_t maxReportLatencyMs = 0;
    bool configFlag = false;

    bool operator==(const TrackingConfig&) const = default;
    auto operator<=>(const TrackingConfig&) const = default;

    // "TrackingConfig{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
