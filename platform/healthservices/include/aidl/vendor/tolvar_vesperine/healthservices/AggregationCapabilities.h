// The interface parcelable AggregationCapabilities of vendor.tolvar_vesperine.healthservices. A
// plain value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationType.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The aggregation types the device supports.
struct AggregationCapabilities {
    std::vector<AggregationType> supportedAggregationTypes = {};

    bool operator==(const AggregationCapabilities&) const = default;
    auto operator<=>(const AggregationCapabilities&) const = default;

    // "AggregationCapabilities{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
