// The interface parcelable AggregationConfigWithStartInfo of
// vendor.tolvar_vesperine.healthservices. A plain value: not synchronised; whoever shares one
// between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// An aggregation with its identifier and its start time.
struct AggregationConfigWithStartInfo {
    int32_t id = 0;
    int64_t elapsedTimeSinceBootNanos = 0;
    AggregationConfig aggregationConfig = {};

    bool operator==(const AggregationConfigWithStartInfo&) const = default;
    auto operator<=>(const AggregationConfigWithStartInfo&) const = default;

    // "AggregationConfigWithStartInfo{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
