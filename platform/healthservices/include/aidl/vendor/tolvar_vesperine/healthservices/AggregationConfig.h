// The interface parcelable AggregationConfig of vendor.tolvar_vesperine.healthservices. A plain
// value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// An aggregation (segment) to start: its data types, their offsets, and the
// exercise type of the segment.
struct AggregationConfig {
    std::vector<DataType> dataTypes = {};
    std::vector<DataTypeOffset> offsets = {};
    AggregationType aggregationType = AggregationType::SEGMENT;
    ExerciseType optionalSegmentExerciseType = ExerciseType::NONE;

    bool operator==(const AggregationConfig&) const = default;
    auto operator<=>(const AggregationConfig&) const = default;

    // "AggregationConfig{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
