// The interface parcelable MetricOffset of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The value a metric continues counting from.
struct MetricOffset {
    DataType dataType = DataType::PASSIVE_STEP_COUNT;
    MetricValue offsetValue = {};

    bool operator==(const MetricOffset&) const = default;
    auto operator<=>(const MetricOffset&) const = default;

    // "MetricOffset{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
