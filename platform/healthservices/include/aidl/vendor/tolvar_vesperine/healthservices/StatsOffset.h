// The interface parcelable StatsOffset of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsValue.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The statistics a data type continues from.
struct StatsOffset {
    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    int32_t numSampleDataPoints = 0;
    int64_t activeTrackingDurationMs = 0;
    StatsValue offsetValues = {};

    bool operator==(const StatsOffset&) const = default;
    auto operator<=>(const StatsOffset&) const = default;

    // "StatsOffset{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
