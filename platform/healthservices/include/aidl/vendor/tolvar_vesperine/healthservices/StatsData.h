// The interface parcelable StatsData of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/StatsValue.h>

#include <cstdint>
#include <optional>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// One statistic. aggregationInfo is present for per-segment values.
struct StatsData {
    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    int64_t timestampNanos = 0;
    StatsValue value = {};
    std::optional<AggregationInfo> aggregationInfo = {};

    bool operator==(const StatsData&) const = default;
    auto operator<=>(const StatsData&) const = default;

    // "StatsData{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
