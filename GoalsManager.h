// Bookkeeping of the goals set on data types, and the table of goals the device supports.
//
// Owns one map from data type (whole-workout or per-segment) to its thresholds. The owner (the
// client that watches the thresholds on the coprocessor) serialises every call; the supported
// goals table is immutable after program start and read without a lock.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "mapping/GoalConfig.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class GoalsManager {
public:
    // Every goal the device supports: one entry per data type (and segment flag), with one
    // threshold of kind 0, or two of kinds 0 and 1.
    static std::vector<GoalConfig> GetSupportedGoals();

    // The stored entry for the data type and segment flag; a stored kPaceStats entry also answers
    // a request for kAveragePace.
    std::optional<GoalConfig> GetGoalConfigForDataType(const AggregatedDataType& data_type) const;
    // Adds the goal's first threshold, replacing a stored one of the same kind. Returns the entry
    // after the change.
    GoalConfig AddGoal(const GoalConfig& goal_config);
    // Removes one stored threshold per threshold of the request, matched by kind. Returns the
    // entry after the change (an empty list when it is gone).
    GoalConfig RemoveGoal(const GoalConfig& goal_config);
    std::optional<GoalConfig> GetGoalConfigForGoalId(int32_t goal_id) const;
    // Removes the whole-workout and per-segment entries of the type; returns them.
    std::vector<GoalConfig> RemoveAllGoalsForDataType(SensorDataType sensor_data_type);
    // One configuration per stored threshold, in key order.
    std::vector<GoalConfig> GetActivelyTrackedGoalConfigs() const;

private:
    std::map<AggregatedDataType, std::vector<GoalThreshold>> goals_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
