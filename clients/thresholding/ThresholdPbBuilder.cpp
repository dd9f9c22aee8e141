/*
 * Turns goals into threshold requests and unpacks the nanoapp's reports. A goal's data type is
 * first looked up in a constant table, and a metric without an entry ends the operation before a
 * message is built. Set requests for plain goals and for segment transitions share
 * SendSetThreshold, while clear requests are built separately. All of them leave through
 * SendRequest, which draws from one id counter, so they must run with the lock held.
 */
#include "clients/thresholding/ThresholdPbBuilder.h"

#include <log/log.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace th = ::orx_hal::threshold;

namespace {

using S = SensorDataType;

// Pairs a data type with the two metrics it can be watched as, and AggregatedDataType::is_segment
// picks between them.
struct SensorTypeRow {
    SensorDataType data_type;
    th::ThresholdSensorType whole;    // whole workout or always-on
    th::ThresholdSensorType segment;  // per segment; unspecified when not watched per segment
};

// Doubles as the table's mark for a missing segment metric and as the lookup's result for an
// unlisted type, so callers need a single check for both.
constexpr th::ThresholdSensorType kNone = th::THRESHOLD_SENSOR_UNSPECIFIED;

// The scan takes the first row that matches, so a data type must have one row only. Two data types
// may share metrics, though: kAveragePace and kPaceStats both become AVG_PACE, or SEGMENT_AVG_PACE
// per segment, so the metric alone does not tell which of them a goal was set on.
constexpr SensorTypeRow kSensorTypes[] = {
        {S::kAveragePace, th::AVG_PACE, th::SEGMENT_AVG_PACE},
        {S::kPaceStats, th::AVG_PACE, th::SEGMENT_AVG_PACE},
        {S::kEbmAlwaysOn, th::EBM_ALWAYS_ON, kNone},
        {S::kEbmWorkout, th::EBM_WORKOUT, th::SEGMENT_EBM},
        {S::kCaloriesTotalAlwaysOn, th::CALORIES_TOTAL_ALWAYS_ON, kNone},
        {S::kCaloriesTotalWorkout, th::CALORIES_TOTAL_WORKOUT, th::SEGMENT_CALORIES},
        {S::kCardioLoadAlwaysOn, th::CARDIO_LOAD_ALWAYS_ON, kNone},
        {S::kCardioLoadWorkout, th::CARDIO_LOAD_WORKOUT, th::SEGMENT_CARDIO_LOAD},
        {S::kDistanceAlwaysOn, th::DISTANCE_ALWAYS_ON, kNone},
        {S::kDistanceWorkout, th::DISTANCE_WORKOUT, th::SEGMENT_DISTANCE},
        {S::kDurationWorkout, th::WORKOUT_DURATION, th::SEGMENT_DURATION},
        {S::kGroundContactBalance, th::GROUND_CONTACT_BALANCE, kNone},
        {S::kGroundContactBalanceStats, th::AVG_GROUND_CONTACT_BALANCE,
         th::SEGMENT_AVG_GROUND_CONTACT_BALANCE},
        {S::kGroundContactTime, th::GROUND_CONTACT_TIME, kNone},
        {S::kGroundContactTimeStats, th::AVG_GROUND_CONTACT_TIME,
         th::SEGMENT_AVG_GROUND_CONTACT_TIME},
        {S::kHeartRate, th::HEART_RATE, kNone},
        {S::kHeartRateStats, th::AVG_HEART_RATE, th::SEGMENT_AVG_HEART_RATE},
        {S::kMoveScoreAlwaysOn, th::MOVE_SCORE, kNone},
        {S::kPace, th::PACE, kNone},
        {S::kSpeed, th::SPEED, kNone},
        {S::kSpeedStats, th::AVG_SPEED, th::SEGMENT_AVG_SPEED},
        {S::kStepCounterAlwaysOn, th::STEP_COUNT_ALWAYS_ON, kNone},
        {S::kStepCounterWorkout, th::STEP_COUNT_WORKOUT, th::SEGMENT_STEP_COUNT},
        {S::kStepsPerMinute, th::STEPS_PER_MINUTES, kNone},
        {S::kStepsPerMinuteStats, th::AVG_STEPS_PER_MINUTES, th::SEGMENT_AVG_STEPS_PER_MINUTES},
        {S::kStrideLength, th::STRIDE_LENGTH, kNone},
        {S::kStrideLengthStats, th::AVG_STRIDE_LENGTH, th::SEGMENT_AVG_STRIDE_LENGTH},
        {S::kSwimLapCount, th::SWIM_LAP_COUNT, kNone},
        {S::kVerticalOscillation, th::VERTICAL_OSCILLATION, kNone},
        {S::kVerticalOscillationStats, th::AVG_VERTICAL_OSCILLATION,
         th::SEGMENT_AVG_VERTICAL_OSCILLATION},
        {S::kVerticalRatio, th::VERTICAL_RATIO, kNone},
        {S::kVerticalRatioStats, th::AVG_VERTICAL_RATIO, th::SEGMENT_AVG_VERTICAL_RATIO},
};

// Any other kind is treated as GTE, both when setting and when clearing. The two must stay in
// step, or a clear would address a different slot than the set had filled.
constexpr uint32_t kLteKind = 1;

}  // namespace

th::ThresholdSensorType MapAggregatedDataTypeToThresholdSensorType(
        const AggregatedDataType& data_type) {
    for (const SensorTypeRow& row : kSensorTypes) {
        if (row.data_type == data_type.data_type) {
            return data_type.is_segment ? row.segment : row.whole;
        }
    }
    return kNone;
}

ThresholdPbBuilder::ThresholdPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                                       uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

ThresholdPbBuilder::~ThresholdPbBuilder() = default;

bool ThresholdPbBuilder::SendRequest(th::Request* request) {
    // Incremented before use, so the first request carries id 1 and GetRequestCounter returns the
    // id last stamped.
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool ThresholdPbBuilder::SendSetThreshold(const GoalConfig& goal, size_t threshold_count,
                                          bool segment_transition) {
    const th::ThresholdSensorType sensor_type =
            MapAggregatedDataTypeToThresholdSensorType(goal.data_type);
    // Returning here, before SendRequest, means that an unwatched metric uses up no request id.
    if (sensor_type == kNone) return false;
    th::Request request;
    th::Request::SetThreshold* set = request.mutable_set_threshold();
    set->set_sensor_type(sensor_type);
    // Capped at what the goal holds, so the segment transition path can ask for one threshold even
    // when the list is empty.
    const size_t count = std::min(threshold_count, goal.thresholds.size());
    for (size_t i = 0; i < count; ++i) {
        const GoalThreshold& threshold = goal.thresholds[i];
        // The message has one LTE and one GTE slot. With GTE thresholds 100 and 200 in that order,
        // the second pass overwrites the first and only 200 is sent, whereas a GTE 100 and an LTE
        // 50 travel together.
        if (threshold.goal_kind == kLteKind) {
            set->set_lte_threshold(threshold.threshold);
            set->set_lte_param(threshold.goal_field_3);
            set->set_lte_debounce_s(threshold.goal_field_4);
        } else {
            set->set_gte_threshold(threshold.threshold);
            set->set_gte_param(threshold.goal_field_3);
            set->set_gte_debounce_s(threshold.goal_field_4);
        }
    }
    if (segment_transition) set->set_segment_transition(true);
    return SendRequest(&request);
}

bool ThresholdPbBuilder::RequestSetThreshold(const GoalConfig& goal) {
    return SendSetThreshold(goal, goal.thresholds.size(), false);
}

bool ThresholdPbBuilder::RequestSetSegmentTransitionThreshold(const GoalConfig& goal) {
    return SendSetThreshold(goal, 1, true);
}

bool ThresholdPbBuilder::RequestClearThreshold(const GoalConfig& remaining) {
    const th::ThresholdSensorType sensor_type =
            MapAggregatedDataTypeToThresholdSensorType(remaining.data_type);
    if (sensor_type == kNone) return false;
    th::Request request;
    th::Request::ClearThreshold* clear = request.mutable_clear_threshold();
    clear->set_sensor_type(sensor_type);
    // Both kinds start as to be cleared, and each remaining threshold takes its own kind off
    // again. If one GTE threshold remains, gte_flag ends false and lte_flag true, so only LTE is
    // cleared. An empty list clears both.
    clear->set_gte_flag(true);
    clear->set_lte_flag(true);
    for (const GoalThreshold& threshold : remaining.thresholds) {
        if (threshold.goal_kind == kLteKind) {
            clear->set_lte_flag(false);
        } else {
            clear->set_gte_flag(false);
        }
    }
    return SendRequest(&request);
}

bool ThresholdPbBuilder::RequestClearSegmentTransitionThreshold() {
    th::Request request;
    // Carries no sensor type, as the flag alone identifies the segment transition threshold.
    request.mutable_clear_threshold()->set_segment_transition(true);
    return SendRequest(&request);
}

bool ThresholdPbBuilder::ParseResponse(const void* message, th::Response* response) const {
    return ParseProtoFromNanoApp(message, kResponseMessageType, response);
}

bool ThresholdPbBuilder::SubscribeForBatchingData(SensorCounterType, uint32_t) { return true; }

bool ThresholdPbBuilder::SubscribeForStreamingData(SensorCounterType) { return true; }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
