// The interface parcelable AggregationTransitionConfig of vendor.tolvar_vesperine.healthservices. A
// plain value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// A scheduled segment switch: when goal is achieved the current segment ends
// and nextAggregationConfig starts.
struct AggregationTransitionConfig {
    DataTypeGoal goal = {};
    AggregationConfig nextAggregationConfig = {};

    bool operator==(const AggregationTransitionConfig&) const = default;
    auto operator<=>(const AggregationTransitionConfig&) const = default;

    // "AggregationTransitionConfig{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
