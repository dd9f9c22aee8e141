/*
 * Keeps the goals set on metrics, mirrors them to the threshold nanoapp and turns its crossing
 * reports into goal events. Adding or removing a goal changes the local record first and then
 * sends the request, so the record survives a failed send and OnNanoappConnected can replay it.
 * Ordinary goals live in goals_manager_, while the single segment transition goal has its own
 * field, and reports are routed to one or the other by their segment_transition flag. An achieved
 * goal is removed locally before its event goes to the callback, so it fires once per time it is
 * set.
 */
#include "clients/thresholding/ThresholdingClient.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "NanoappIds.h"
#include "mapping/EventMapping.h"
#include "mapping/NanoappTypeMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace th = ::orx_hal::threshold;

namespace {

// Guards creation, lookup and deletion of the instance only. Goal state is guarded by the lock
// taken through AcquireLock.
std::mutex g_instance_mutex;
ThresholdingClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

constexpr uint32_t kGteKind = 0;
constexpr uint32_t kLteKind = 1;
// Calibration gives debounce times in milliseconds, while the goal field and the request carry
// seconds.
constexpr uint32_t kMillisPerSecond = 1000;

// Whether a crossing report achieves `threshold`. A report is of one kind: it carries
// `lte_value` when the LTE threshold was crossed and not otherwise, so a GTE goal is never taken
// as achieved by an LTE report (whose value is below the GTE threshold anyway, or would have
// been reported as a GTE crossing). Without a comparable value (absent or NaN) nothing is
// achieved. A threshold of another kind counts as achieved when `other_kinds_achieve`.
bool IsAchieved(const GoalThreshold& threshold, const th::Response::ThresholdCrossed& crossed,
                bool other_kinds_achieve) {
    // Decided before the report's value is looked at. Ordinary goals pass false here and segment
    // transition goals pass true, so a transition goal of kind 2 is achieved even by a report that
    // carries no value.
    if (threshold.goal_kind != kGteKind && threshold.goal_kind != kLteKind) {
        return other_kinds_achieve;
    }
    if (!crossed.has_crossed_value() || std::isnan(crossed.crossed_value())) return false;
    const float value = crossed.crossed_value();
    if (threshold.goal_kind == kGteKind) return !crossed.has_lte_value() && !(value < threshold);
    return crossed.has_lte_value() && !(value > threshold);
}

}  // namespace

ThresholdingClient* ThresholdingClient::MakeInstance(
        SensorClientCallback* callback, const GlobalLock& lock,
        const CalibrationManager& calibration_manager) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance = new ThresholdingClient(callback, lock, calibration_manager);
    }
    // Runs on every call, so the latest caller's callback wins, while the lock and calibration
    // manager passed on later calls are ignored.
    g_instance->SetCallback(callback);
    return g_instance;
}

void ThresholdingClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

ThresholdingClient::ThresholdingClient(SensorClientCallback* callback, const GlobalLock& lock,
                                       const CalibrationManager& calibration_manager)
    : ThresholdPbBuilder(callback, lock, MakeNanoappId(kThresholdingAppNumber)),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

ThresholdingClient::~ThresholdingClient() = default;

// ---- Goals -------------------------------------------------------------------------------------

GoalConfig ThresholdingClient::WithConfiguredDebounce(const GoalConfig& goal) const {
    // Returns a copy of the goal whose first threshold takes its debounce time from calibration.
    // Further thresholds keep the caller's values, and so does a goal whose metric has no
    // calibration entry.
    const ::orx_hal::NanoappCalibrations& calibrations = calibration_manager_.calibrations();
    if (goal.thresholds.empty() || !calibrations.has_threshold_debounce_params()) return goal;
    const th::ThresholdSensorType sensor_type =
            MapAggregatedDataTypeToThresholdSensorType(goal.data_type);
    for (const auto& params : calibrations.threshold_debounce_params().debounce_params()) {
        // The first entry for the metric decides, because the loop returns after applying it.
        // Later entries for the same metric are not reached, even if this one lacks the debounce
        // time for the goal's kind.
        if (!params.has_sensor_type() || params.sensor_type() != sensor_type) continue;
        GoalConfig adjusted = goal;
        GoalThreshold& first = adjusted.thresholds.front();
        if (first.goal_kind == kLteKind) {
            if (params.has_lte_debounce_ms()) {
                // A configured 3000 ms becomes 3 s.
                first.goal_field_4 = params.lte_debounce_ms() / kMillisPerSecond;
            }
        } else if (first.goal_kind == kGteKind) {
            if (params.has_gte_debounce_ms()) {
                first.goal_field_4 = params.gte_debounce_ms() / kMillisPerSecond;
            }
        }
        return adjusted;
    }
    return goal;
}

// Returns false if the lock is not obtained, in which case nothing is stored or counted. After a
// failed send the goal stays stored, so false does not mean that it was dropped.
bool ThresholdingClient::AddGoal(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // The debounce time is applied before storing, so a replay after reconnection sends the same
    // value. What is sent is the entry the manager returns, not the caller's goal.
    const GoalConfig entry = goals_manager_.AddGoal(WithConfiguredDebounce(goal));
    ++add_goal_count_;
    if (!RequestSetThreshold(entry)) {
        ++add_goal_failures_;
        return false;
    }
    return true;
}

// Expects the lock to be held already, which lets both RemoveGoal overloads share it. The local
// removal stands even when the clear request fails.
bool ThresholdingClient::RemoveGoalLocked(const GoalConfig& goal) {
    ++remove_goal_count_;
    // What remains of the metric keeps its kinds on the nanoapp; the removed kinds are cleared.
    const GoalConfig remaining = goals_manager_.RemoveGoal(goal);
    if (!RequestClearThreshold(remaining)) {
        ++remove_goal_failures_;
        return false;
    }
    return true;
}

bool ThresholdingClient::RemoveGoal(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    return RemoveGoalLocked(goal);
}

bool ThresholdingClient::RemoveGoal(int32_t goal_id) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    const std::optional<GoalConfig> goal = goals_manager_.GetGoalConfigForGoalId(goal_id);
    // An id with no goal counts as success: there is nothing to remove, so no request is sent and
    // no counter moves.
    return !goal || RemoveGoalLocked(*goal);
}

bool ThresholdingClient::RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Stays true only if every clear is sent. The request is the left operand of the && below, so
    // one failure does not keep the remaining metrics from being cleared.
    bool cleared = true;
    for (SensorDataType type : types) {
        for (const GoalConfig& removed : goals_manager_.RemoveAllGoalsForDataType(type)) {
            // Nothing remains of the metric: both kinds are cleared.
            cleared = RequestClearThreshold(GoalConfig{removed.data_type, {}}) && cleared;
        }
    }
    return cleared;
}

// A default GoalConfig has no thresholds and so reads as not set, which is why assigning
// GoalConfig{} is enough to drop the goal. Expects the caller to hold the lock.
bool ThresholdingClient::IsSegmentTransitionGoalSet() const {
    return segment_transition_goal_.data_type.data_type != SensorDataType::kUnsupported &&
           segment_transition_goal_.data_type.is_segment &&
           segment_transition_goal_.thresholds.size() == 1;
}

bool ThresholdingClient::AddSegmentTransitionGoal(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // A rejected goal leaves an earlier transition goal in place and is not counted as an add.
    if (goal.thresholds.empty() || !goal.data_type.is_segment) return false;
    // Only the first threshold is watched.
    segment_transition_goal_ = GoalConfig{goal.data_type, {goal.thresholds.front()}};
    ++add_goal_count_;
    if (!RequestSetSegmentTransitionThreshold(segment_transition_goal_)) {
        ++add_goal_failures_;
        return false;
    }
    return true;
}

bool ThresholdingClient::RemoveSegmentTransitionGoal() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    ++remove_goal_count_;
    // With no goal set, the call succeeds without a request but has already been counted as a
    // removal.
    if (!IsSegmentTransitionGoalSet()) return true;
    segment_transition_goal_ = GoalConfig{};
    if (!RequestClearSegmentTransitionThreshold()) {
        ++remove_goal_failures_;
        return false;
    }
    return true;
}

// An empty result can also mean that the lock was not obtained.
std::vector<GoalConfig> ThresholdingClient::GetGoalsForTest() const {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return {};
    return goals_manager_.GetActivelyTrackedGoalConfigs();
}

GoalConfig ThresholdingClient::GetSegmentTransitionGoalForTest() const {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return {};
    return segment_transition_goal_;
}

// ---- Connection --------------------------------------------------------------------------------

void ThresholdingClient::OnNanoappConnected() {
    auto lock = AcquireLock();
    // A repeated connection event while already connected is ignored, so goals are not sent twice.
    if (!lock.owns_lock() || is_connected_) return;
    is_connected_ = true;
    ++connected_events_;
    // Send results are not looked at: a goal that cannot be sent now goes out on the next
    // connection.
    if (IsSegmentTransitionGoalSet()) {
        (void)RequestSetSegmentTransitionThreshold(segment_transition_goal_);
    }
    // Stored goals already carry their configured debounce time, so they go out as they are. This
    // also delivers goals added before the connection was up.
    for (const GoalConfig& goal : goals_manager_.GetActivelyTrackedGoalConfigs()) {
        (void)RequestSetThreshold(goal);
    }
}

// ---- Crossing reports --------------------------------------------------------------------------

void ThresholdingClient::HandleSensorData(const void* message) {
    th::Response response;
    if (!ParseResponse(message, &response) || !response.has_threshold_crossed()) return;
    // The flag must be tested first, because a transition report also names a metric and could
    // otherwise be matched against an ordinary goal on it.
    if (response.threshold_crossed().segment_transition()) {
        HandleSegmentTransitionGoalEvent(response);
    } else {
        CheckSensorValueForAchievedGoals(response);
    }
}

void ThresholdingClient::CheckSensorValueForAchievedGoals(const th::Response& response) {
    const th::Response::ThresholdCrossed& crossed = response.threshold_crossed();
    const AggregatedDataType data_type =
            MapThresholdSensorTypeToAggregatedDataType(crossed.sensor_type());
    if (!IsGoalDataType(data_type.data_type)) return;
    const std::optional<GoalConfig> stored = goals_manager_.GetGoalConfigForDataType(data_type);
    if (!stored) return;
    // Walks a local copy, so removing goals from the manager inside the loop does not disturb the
    // iteration. One report may achieve several thresholds, and each is removed and reported by
    // itself.
    for (const GoalThreshold& threshold : stored->thresholds) {
        if (!IsAchieved(threshold, crossed, false)) continue;
        ++achieved_goals_;
        // The crossed threshold is spent on the nanoapp: nothing to clear there.
        (void)goals_manager_.RemoveGoal(GoalConfig{stored->data_type, {threshold}});
        SendThresholdEvent(stored->data_type, threshold, response.timestamp_ns());
    }
}

void ThresholdingClient::HandleSegmentTransitionGoalEvent(const th::Response& response) {
    const th::Response::ThresholdCrossed& crossed = response.threshold_crossed();
    const AggregatedDataType data_type =
            MapThresholdSensorTypeToAggregatedDataType(crossed.sensor_type());
    if (!IsGoalDataType(data_type.data_type) || !IsSegmentTransitionGoalSet()) return;
    // Copied, as is the data type below, because the stored goal is reset before the event is
    // built from them. Resetting first also means that a new transition goal set in response to
    // the event is not wiped afterwards.
    const GoalThreshold threshold = segment_transition_goal_.thresholds.front();
    if (!IsAchieved(threshold, crossed, true)) return;
    ++achieved_goals_;
    const AggregatedDataType goal_data_type = segment_transition_goal_.data_type;
    segment_transition_goal_ = GoalConfig{};
    SendThresholdEvent(goal_data_type, threshold, response.timestamp_ns());
}

void ThresholdingClient::SendThresholdEvent(const AggregatedDataType& data_type,
                                            const GoalThreshold& threshold, uint64_t timestamp_ns) {
    // Without a callback the event is dropped, although the goal has already been removed and
    // counted as achieved.
    if (callback_ == nullptr) return;
    SensorEvent event;
    event.data_type = data_type;
    event.timestamp_ns = timestamp_ns;
    event.accuracy = SensorAccuracy::kUnknown;
    event.payload = ThresholdEvent{threshold.goal_id, threshold.goal_kind, threshold.threshold, 0};
    // The callback takes a list of events, and each achieved threshold is sent as a list of one.
    callback_->OnSensorEvent(SensorEventType::kGoalEvent, {event});
}

// ---- Dump --------------------------------------------------------------------------------------

void ThresholdingClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    using ull = unsigned long long;
    // The casts make the counters match %llu whatever their integer width. Add and remove counts
    // include the failed attempts shown beside them.
    dprintf(fd, "AddGoal: %llu, AddGoal failures: %llu\n", static_cast<ull>(add_goal_count_),
            static_cast<ull>(add_goal_failures_));
    dprintf(fd, "RemoveGoal: %llu, RemoveGoal failures: %llu\n",
            static_cast<ull>(remove_goal_count_), static_cast<ull>(remove_goal_failures_));
    dprintf(fd, "AchievedGoals: %llu\n", static_cast<ull>(achieved_goals_));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
