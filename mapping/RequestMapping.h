// Translation of the platform's tracking requests into the records the clients work with: data
// type lookups, exercise types, offsets, tracking and aggregation configurations, flush types.
//
// Pure functions: no state, no lock, no log; safe from any thread. Each either yields its result
// or yields nothing (an empty optional, kUnsupported, or a shorter list where stated); the calling
// service operation decides what an empty result means. Union alternatives are tested before they
// are read, and every table indexed by a platform value checks the range first.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfigWithStartInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricsMapping.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "mapping/SensorClientConfig.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// ---- Data types ---------------------------------------------------------------------------------

// kUnsupported for a data type the system does not know.
SensorDataType MapDataTypeToSensorDataType(hal::DataType data_type);
// Same length and order; unknown types stay in the list as kUnsupported.
std::vector<SensorDataType> MapDataTypeVector(const std::vector<hal::DataType>& data_types);

// The internal type for data types that accept goals, kUnsupported for every other one.
SensorDataType MapDataTypeToThresholdingDataType(hal::DataType data_type);
// The goal-capable types in order; the others are left out.
std::vector<SensorDataType> MapDataTypeVectorToThresholdingTypes(
        const std::vector<hal::DataType>& data_types);

// The internal type to flush for a data type, kUnsupported when it cannot be flushed.
SensorDataType GetSensorDataTypeForFlushing(hal::DataType data_type);
// The flushable types in order; the others are left out.
std::vector<SensorDataType> GetSensorDataTypesForFlushing(
        const std::vector<hal::DataType>& data_types);

// True for the data types that are tracked without an offset value whatever the request carries.
bool HasNoOffset(hal::DataType data_type);
// The MetricValue alternative that carries the type's single values, if it has any.
std::optional<hal::MetricValue::Tag> GetExpectedMetricValueTag(const hal::DataType& data_type);
// The GoalThreshold alternative a goal on the type must use; nothing when goals are refused.
std::optional<hal::DataTypeGoal::GoalThreshold::Tag> GetExpectedGoalThresholdTag(
        const hal::DataType& data_type);

// True for the nine statistics types (kHeartRateStats, ...).
bool IsStatsDataType(SensorDataType type);

// ---- Exercise types -----------------------------------------------------------------------------

// The nanoapps' exercise type number: the same number for 0..95, 0 for MULTI_SEGMENT (96);
// nothing for a value outside 0..96.
std::optional<int32_t> MapExerciseTypeToHalExerciseType(hal::ExerciseType exercise_type);
// The algorithm library's exercise type, 1..6 (5 for everything without a type of its own).
int32_t MapExerciseTypeToTrovikExerciseType(hal::ExerciseType exercise_type);
// The workout mode 0..4; nothing for a value outside 0..96.
std::optional<WorkoutMode> MapExerciseTypeToWorkoutMode(hal::ExerciseType exercise_type);

// ---- Offsets and configurations -----------------------------------------------------------------

// The offset record for one requested data type, `offset` being the one the request supplied for
// it, if any. Nothing when the type cannot be tracked or the supplied offset does not fit it.
std::optional<SensorDataOffset> MapDataTypeOffsetToSensorDataOffset(
        const hal::DataType& data_type, const std::optional<hal::DataTypeOffset>& offset);
std::optional<SensorDataOffset> BuildMetricSensorDataOffset(
        const hal::DataType& data_type, const std::optional<hal::DataTypeOffset>& offset);
std::optional<SensorDataOffset> BuildStatsSensorDataOffset(
        const hal::DataType& data_type, const std::optional<hal::DataTypeOffset>& offset);

// A tracking request. Nothing when the exercise type is unknown or any data type cannot be
// mapped; only the first offset naming a data type counts, offsets for unrequested types are
// ignored.
std::optional<SensorClientConfig> BuildSensorClientConfig(
        const hal::TrackingConfig& config, const std::vector<hal::DataType>& data_types,
        const std::vector<hal::DataTypeOffset>& offsets);
// One aggregation (segment). Nothing for an empty data type list, a type that cannot be mapped,
// or a segment whose exercise type is unknown.
std::optional<SensorClientConfig> BuildSensorClientConfig(
        const hal::AggregationConfig& aggregation);
// The aggregations that can be built, in order; the others are skipped. Every offset is marked
// per segment and carries the aggregation's id as its segment id. Empty when any segment names
// an unknown exercise type: the whole request is refused.
std::vector<SensorClientConfig> BuildSensorClientConfigs(
        const std::vector<hal::AggregationConfigWithStartInfo>& infos);
// As above, with every offset marked per segment but segment ids left at 0 for the caller to set.
std::vector<SensorClientConfig> BuildSensorClientConfigs(
        const std::vector<hal::AggregationConfig>& aggregations);

// Those of `data_types` that the first mapping listing `exercise_type` offers, in that mapping's
// order; empty when no mapping lists the exercise type.
std::vector<hal::DataType> GetDataTypesForExerciseType(
        hal::ExerciseType exercise_type, const std::vector<hal::DataType>& data_types,
        const std::vector<hal::MetricsMapping>& mappings);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
