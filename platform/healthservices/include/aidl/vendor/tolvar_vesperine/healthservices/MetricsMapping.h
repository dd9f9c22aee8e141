// The interface parcelable MetricsMapping of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The data types offered for a group of exercise types.
struct MetricsMapping {
    std::vector<ExerciseType> exerciseTypes = {};
    std::vector<DataType> dataTypes = {};

    bool operator==(const MetricsMapping&) const = default;
    auto operator<=>(const MetricsMapping&) const = default;

    // "MetricsMapping{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
