// The interface parcelable AggregationInfo of vendor.tolvar_vesperine.healthservices. A plain
// value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationType.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Names the aggregation (segment) a value or a goal belongs to.
struct AggregationInfo {
    AggregationType aggregationType = AggregationType::SEGMENT;
    int32_t id = 0;

    bool operator==(const AggregationInfo&) const = default;
    auto operator<=>(const AggregationInfo&) const = default;

    // "AggregationInfo{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
