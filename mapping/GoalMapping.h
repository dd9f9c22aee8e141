// Goals in both directions: platform goals into the goal configurations the clients keep, goal
// configurations back into platform goals, and the serialized threshold messages that goals on
// device-private data types carry.
//
// Pure functions: no state, no lock, no log; safe from any thread. Union alternatives are tested
// before they are read; a threshold that cannot be represented yields nothing.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "mapping/GoalConfig.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The goal configuration of a platform goal: one threshold, per segment when the goal names an
// aggregation. Nothing when the data type refuses goals, the threshold alternative does not fit
// it, the threshold is not positive (a negative intValue is accepted), or a serialized threshold
// cannot be read.
std::optional<GoalConfig> MapGoalToGoalConfig(const hal::DataTypeGoal& goal);

// The serialized threshold message of a goal on `type` with field 1 set from `value`; nothing
// for a type without such a message, a value its integer field cannot hold, or a failure to
// serialize.
std::optional<std::vector<uint8_t>> EncodeByteArrayThreshold(SensorDataType type, float value);

// One platform goal per threshold, in order (the supported-goals list). Empty when the data type
// has no platform data type or no goal threshold alternative, when the configuration has no
// threshold, or when a threshold cannot be represented in the alternative.
std::vector<hal::DataTypeGoal> MapGoalConfigToDataTypeGoal(const GoalConfig& config);
// The goals of every configuration, concatenated in order.
std::vector<hal::DataTypeGoal> MapGoalConfigVectorToDataTypeGoals(
        const std::vector<GoalConfig>& configs);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
