/*
 * Stores goal thresholds per data type key and answers which goals are set and which the device
 * offers. AddGoal and RemoveGoal match thresholds by goal_kind alone and return the entry as it
 * stands afterwards, while the lookups return copies. AddGoal creates no entry without thresholds
 * and RemoveGoal erases one that runs empty, so each key in the map has at least one threshold.
 * There is no locking here, so calls that touch the map must not overlap.
 */
#include "GoalsManager.h"

#include <algorithm>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using T = SensorDataType;

// One compact table row, which SupportedGoals() expands into a GoalConfig with one or two
// thresholds.
struct SupportedGoal {
    T data_type;
    bool is_segment;
    float threshold;
    bool both_kinds;  // thresholds of kind 0 and kind 1, else kind 0 only
};

// The order is the order getSupportedGoals reports.
constexpr SupportedGoal kSupportedGoalRows[] = {
        // Whole workout (and always-on).
        {T::kHeartRate, false, 0.1f, true},
        {T::kHeartRateStats, false, 0.1f, true},
        {T::kCaloriesTotalAlwaysOn, false, 0.1f, false},
        {T::kCaloriesTotalWorkout, false, 0.1f, false},
        {T::kDistanceAlwaysOn, false, 0.1f, false},
        {T::kDistanceWorkout, false, 0.1f, false},
        {T::kStepCounterAlwaysOn, false, 1.0f, false},
        {T::kStepCounterWorkout, false, 1.0f, false},
        {T::kDurationWorkout, false, 1.0f, false},
        {T::kSpeed, false, 0.1f, true},
        {T::kSpeedStats, false, 0.1f, true},
        {T::kPace, false, 1.0f, true},
        {T::kPaceStats, false, 0.1f, true},
        {T::kStepsPerMinute, false, 1.0f, true},
        {T::kStepsPerMinuteStats, false, 1.0f, true},
        {T::kGroundContactBalance, false, 1.0f, true},
        {T::kGroundContactBalanceStats, false, 1.0f, true},
        {T::kGroundContactTime, false, 1.0f, true},
        {T::kGroundContactTimeStats, false, 1.0f, true},
        {T::kStrideLength, false, 1.0f, true},
        {T::kStrideLengthStats, false, 1.0f, true},
        {T::kVerticalOscillation, false, 1.0f, true},
        {T::kVerticalOscillationStats, false, 1.0f, true},
        {T::kVerticalRatio, false, 1.0f, true},
        {T::kVerticalRatioStats, false, 1.0f, true},
        {T::kEbmAlwaysOn, false, 1.0f, false},
        {T::kEbmWorkout, false, 1.0f, false},
        {T::kAveragePace, false, 1.0f, true},
        {T::kCardioLoadAlwaysOn, false, 1.0f, false},
        {T::kCardioLoadWorkout, false, 1.0f, false},
        {T::kMoveScoreAlwaysOn, false, 1.0f, false},
        {T::kMsaAlwaysOn, false, 1.0f, false},
        // Per segment.
        {T::kAveragePace, true, 1.0f, true},
        {T::kEbmWorkout, true, 1.0f, false},
        {T::kCaloriesTotalWorkout, true, 1.0f, false},
        {T::kCardioLoadWorkout, true, 1.0f, false},
        {T::kDistanceWorkout, true, 1.0f, false},
        {T::kStepCounterWorkout, true, 1.0f, false},
        {T::kDurationWorkout, true, 1.0f, false},
        {T::kHeartRateStats, true, 0.1f, true},
        {T::kSpeedStats, true, 0.1f, true},
        {T::kPaceStats, true, 0.1f, true},
        {T::kStepsPerMinuteStats, true, 1.0f, true},
        {T::kGroundContactBalanceStats, true, 1.0f, true},
        {T::kGroundContactTimeStats, true, 1.0f, true},
        {T::kStrideLengthStats, true, 1.0f, true},
        {T::kVerticalOscillationStats, true, 1.0f, true},
        {T::kVerticalRatioStats, true, 1.0f, true},
        // Last.
        {T::kSwimLapCount, false, 0.1f, false},
};

// The list is built on the first call; the language lets one thread initialise a function-local
// static while others wait. It is never freed, so it stays readable during exit.
const std::vector<GoalConfig>& SupportedGoals() {
    static const auto* goals = [] {
        auto* list = new std::vector<GoalConfig>();
        for (const SupportedGoal& row : kSupportedGoalRows) {
            GoalConfig config;
            config.data_type = {row.data_type, 0, row.is_segment};
            // Kind 0 is in each entry, and kind 1 repeats the same threshold. kHeartRate gets
            // kinds 0 and 1, both with 0.1, while kStepCounterWorkout gets kind 0 alone with 1.0.
            config.thresholds.push_back({0, 0, row.threshold, 0, 0});
            if (row.both_kinds) config.thresholds.push_back({1, 0, row.threshold, 0, 0});
            list->push_back(std::move(config));
        }
        return list;
    }();
    return *goals;
}

}  // namespace

// Returns a copy, so a caller may change the result without touching the shared table.
std::vector<GoalConfig> GoalsManager::GetSupportedGoals() { return SupportedGoals(); }

std::optional<GoalConfig> GoalsManager::GetGoalConfigForDataType(
        const AggregatedDataType& data_type) const {
    // Walks the map instead of using find(), because an entry of another type may answer. If both
    // kPaceStats and kAveragePace are stored, a request for kAveragePace gets whichever sorts
    // first.
    for (const auto& [key, thresholds] : goals_) {
        if (key.is_segment != data_type.is_segment) continue;
        // The substitution works one way: a stored kAveragePace entry does not answer a request
        // for kPaceStats.
        const bool same = key.data_type == data_type.data_type ||
                          (key.data_type == T::kPaceStats && data_type.data_type == T::kAveragePace);
        if (same) return GoalConfig{key, thresholds};
    }
    return std::nullopt;
}

GoalConfig GoalsManager::AddGoal(const GoalConfig& goal_config) {
    // A request without thresholds changes nothing and reads back the stored entry, or an empty
    // list if there is none. This also keeps the front() call below valid.
    if (goal_config.thresholds.empty()) {
        auto it = goals_.find(goal_config.data_type);
        return it == goals_.end() ? GoalConfig{goal_config.data_type, {}}
                                  : GoalConfig{it->first, it->second};
    }
    const GoalThreshold& added = goal_config.thresholds.front();
    auto it = goals_.find(goal_config.data_type);
    if (it == goals_.end()) {
        // A new key takes the whole threshold list; the merge by kind below is for keys already
        // present.
        it = goals_.emplace(goal_config.data_type, goal_config.thresholds).first;
        return {it->first, it->second};
    }
    std::vector<GoalThreshold>& stored = it->second;
    auto same_kind = std::find_if(stored.begin(), stored.end(), [&](const GoalThreshold& t) {
        return t.goal_kind == added.goal_kind;
    });
    // With kinds 0 and 1 stored, adding kind 0 overwrites the first and leaves kind 1 alone. A
    // kind not stored yet is appended.
    if (same_kind != stored.end()) {
        *same_kind = added;
    } else {
        stored.push_back(added);
    }
    return {it->first, stored};
}

GoalConfig GoalsManager::RemoveGoal(const GoalConfig& goal_config) {
    auto it = goals_.find(goal_config.data_type);
    if (it == goals_.end()) return {goal_config.data_type, {}};
    std::vector<GoalThreshold>& stored = it->second;
    // Goal ids and values are not compared. Removing kind 1 from an entry with kinds 0 and 1
    // leaves kind 0, and a kind that is not stored is skipped.
    for (const GoalThreshold& removed : goal_config.thresholds) {
        auto same_kind = std::find_if(stored.begin(), stored.end(), [&](const GoalThreshold& t) {
            return t.goal_kind == removed.goal_kind;
        });
        if (same_kind != stored.end()) stored.erase(same_kind);
    }
    if (!stored.empty()) return {goal_config.data_type, stored};
    // An entry left empty would still be found by GetGoalConfigForDataType, which would then
    // report a goal without a threshold.
    goals_.erase(it);
    return {goal_config.data_type, {}};
}

std::optional<GoalConfig> GoalsManager::GetGoalConfigForGoalId(int32_t goal_id) const {
    for (const auto& [key, thresholds] : goals_) {
        for (const GoalThreshold& threshold : thresholds) {
            // Returns the matching threshold alone, so passing the result to RemoveGoal leaves the
            // entry's other kind in place.
            if (threshold.goal_id == goal_id) return GoalConfig{key, {threshold}};
        }
    }
    return std::nullopt;
}

std::vector<GoalConfig> GoalsManager::RemoveAllGoalsForDataType(SensorDataType sensor_data_type) {
    std::vector<GoalConfig> removed;
    for (auto it = goals_.begin(); it != goals_.end();) {
        if (it->first.data_type == sensor_data_type) {
            // The entry is copied before erase() destroys it. The loop then goes on from the
            // iterator erase() returns, since the old one is no longer valid.
            removed.push_back({it->first, it->second});
            it = goals_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<GoalConfig> GoalsManager::GetActivelyTrackedGoalConfigs() const {
    std::vector<GoalConfig> configs;
    for (const auto& [key, thresholds] : goals_) {
        // An entry with kinds 0 and 1 gives two configurations with the same key, each in the
        // one-threshold form that AddGoal merges.
        for (const GoalThreshold& threshold : thresholds) configs.push_back({key, {threshold}});
    }
    return configs;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
