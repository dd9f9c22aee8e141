// Goals as the clients keep them: thresholds on one data type.
#pragma once

#include <cstdint>
#include <vector>

#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

struct GoalThreshold {
    uint32_t goal_kind = 0;  // 1 when the platform goal's kind byte is 1, else 0
    int32_t goal_id = 0;
    float threshold = 0;
    uint32_t goal_field_3 = 0;  // carried unchanged between platform and internal goal
    uint32_t goal_field_4 = 0;  // carried unchanged between platform and internal goal
};

// A value compares with a goal by its threshold only.
inline bool operator<(float value, const GoalThreshold& goal) { return value < goal.threshold; }
inline bool operator>(float value, const GoalThreshold& goal) { return value > goal.threshold; }

struct GoalConfig {
    AggregatedDataType data_type;
    std::vector<GoalThreshold> thresholds;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
