// The interface parcelable MetricData of vendor.tolvar_vesperine.healthservices. A plain value: not
// synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>

#include <cstdint>
#include <optional>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// One metric value. aggregationInfo is present for per-segment values.
// accuracy is the sensor accuracy 0..5.
struct MetricData {
    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    int64_t timestampNanos = 0;
    MetricValue value = {};
    int32_t accuracy = 0;
    std::optional<AggregationInfo> aggregationInfo = {};

    bool operator==(const MetricData&) const = default;
    auto operator<=>(const MetricData&) const = default;

    // "MetricData{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
