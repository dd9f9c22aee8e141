// Aggregations: an exercise split into segments. The platform starts one with aggregations,
// switches segments itself, or schedules a switch for when a goal is reached; that automatic
// switch runs on the segment thread. Around every switch the clients are flushed, so that every
// sample of the old segment reaches the platform before the new segment is announced.
#include <log/log.h>
#include <zarniatoms/ZarniAtoms.h>

#include <algorithm>
#include <string>

#include "Capabilities.h"
#include "HealthServices.h"
#include "mapping/DataTypeNames.h"
#include "mapping/EventMapping.h"
#include "mapping/GoalMapping.h"
#include "mapping/RequestMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace atoms = ::android::hardware::tolvar::zarni::vendor;

namespace {

// The goal identifier reserved for the segment-transition goal.
constexpr int32_t kSegmentTransitionGoalId = -1;

// The clients can take these configurations: at least one, and the first one's first offset is
// a per-segment value.
bool AreUsableSegmentConfigs(const std::vector<SensorClientConfig>& configs) {
    return !configs.empty() && !configs.front().offsets.empty() &&
           configs.front().offsets.front().data_type.is_segment;
}

// The exercise type of the last segment aggregation (NONE when there is none).
template <typename Entries, typename GetConfig>
hal::ExerciseType LastSegmentExerciseType(const Entries& entries, GetConfig get_config) {
    hal::ExerciseType type = hal::ExerciseType::NONE;
    for (const auto& entry : entries) {
        const hal::AggregationConfig& config = get_config(entry);
        if (config.aggregationType == hal::AggregationType::SEGMENT) {
            type = config.optionalSegmentExerciseType;
        }
    }
    return type;
}

ndk::ScopedAStatus IllegalArgument() {
    return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
}

ndk::ScopedAStatus ServiceSpecificError() {
    return ndk::ScopedAStatus::fromServiceSpecificError(0);
}

bool Contains(const std::vector<hal::DataType>& types, hal::DataType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

ndk::ScopedAStatus HealthServices::startTrackingWithAggregations(
        const hal::TrackingConfig& in_config, const std::vector<hal::DataType>& in_dataTypes,
        const std::vector<hal::DataTypeOffset>& in_offsets, bool in_isPaused,
        const std::vector<hal::AggregationConfigWithStartInfo>& in_aggregations) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_START_TRACKING_WITH_AGGREGATIONS;
    std::string text;
    for (const hal::AggregationConfigWithStartInfo& aggregation : in_aggregations) {
        text += aggregation.toString();
        text += '\n';
    }
    ALOGI("Start Tracking With Aggregations: %s", text.c_str());

    const std::optional<SensorClientConfig> workout_config =
            BuildSensorClientConfig(in_config, in_dataTypes, in_offsets);
    const std::vector<SensorClientConfig> client_configs =
            BuildSensorClientConfigs(in_aggregations);
    if (!workout_config || !AreUsableSegmentConfigs(client_configs)) {
        LogFailedRequest("startTrackingWithAggregations", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return IllegalArgument();
    }
    if (!clients_manager_->SetAggregations(client_configs, workout_config)) {
        LogFailedRequest("startTrackingWithAggregations", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    current_aggregation_id_ =
            static_cast<int32_t>(client_configs.front().offsets.front().data_type.segment_id);
    {
        std::lock_guard<std::mutex> lock(segment_mutex_);
        exercise_data_types_ = in_dataTypes;
    }
    const hal::ExerciseType segment_exercise_type = LastSegmentExerciseType(
            in_aggregations, [](const auto& entry) -> const hal::AggregationConfig& {
                return entry.aggregationConfig;
            });
    const std::vector<hal::DataType> segment_types = GetDataTypesForExerciseType(
            segment_exercise_type, in_dataTypes, CreateMetricsMapping(GetCapabilityFlags()));
    hal::TrackingConfig segment_config = in_config;
    segment_config.exerciseType = segment_exercise_type;
    ndk::ScopedAStatus status =
            startTracking(segment_config, segment_types, in_offsets, in_isPaused);
    // The platform hears of the segments only once they run.
    if (status.isOk()) {
        if (auto listener = GetListener()) (void)listener->onAggregationsStarted(in_aggregations);
    }
    return status;
}

ndk::ScopedAStatus HealthServices::startNewAggregations(
        const std::vector<hal::AggregationConfig>& in_aggregations) {
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused =
                LockOrRefuse(&lock, "startNewAggregations", __LINE__,
                             atoms::OrxHalRequestFailed_RequestType_START_NEW_AGGREGATIONS)) {
        return std::move(*refused);
    }
    ndk::ScopedAStatus status = SwitchSegment(in_aggregations);
    // However the switch ended, it is no longer pending: a flag left set would make every later
    // sample count as stray.
    segment_switch_in_progress_ = false;
    return status;
}

ndk::ScopedAStatus HealthServices::SwitchSegment(
        const std::vector<hal::AggregationConfig>& configs) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_START_NEW_AGGREGATIONS;
    const auto refuse = [this](uint32_t line, int32_t error_code) {
        LogFailedRequest("startNewAggregations", line, error_code, kRequestType);
        return error_code == atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT
                       ? IllegalArgument()
                       : ServiceSpecificError();
    };
    // A switch the platform asks for ends any automatic one that was pending.
    if (!segment_switch_in_progress_.load()) segment_transition_timestamp_ns_ = 0;
    for (const hal::AggregationConfig& config : configs) {
        ALOGI("Start New Aggregations: %s\n", config.toString().c_str());
    }

    // Checked before the running segment is touched: a refused switch leaves it running.
    std::vector<SensorClientConfig> client_configs = BuildSensorClientConfigs(configs);
    if (!AreUsableSegmentConfigs(client_configs)) {
        return refuse(__LINE__, atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT);
    }

    std::vector<hal::DataType> tracked_types;
    for (SensorDataType type : clients_manager_->GetTrackedWorkoutDataTypes()) {
        const std::optional<hal::DataType> mapped = MapSensorDataTypeToHalDataType(type);
        if (mapped && !Contains(tracked_types, *mapped)) tracked_types.push_back(*mapped);
    }
    if (!clients_manager_->PauseAggregation(MapDataTypeVector(tracked_types),
                                            GetElapsedRealtimeMilli())) {
        return refuse(__LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED);
    }

    const uint64_t new_segment_start_ns = GetElapsedRealtimeNano();
    new_segment_start_ns_ = new_segment_start_ns;
    if (segment_switch_in_progress_.exchange(false)) {
        // The window of an automatic switch: from the goal being reached to the new start. A
        // goal stamped after the new start (the coprocessor's clock ahead of ours) counts as no
        // wait rather than wrapping around and spoiling the statistics for good.
        const uint64_t transition_ns = segment_transition_timestamp_ns_.load();
        const uint64_t window =
                new_segment_start_ns > transition_ns ? new_segment_start_ns - transition_ns : 0;
        const uint64_t count = segment_transitions_count_.load();
        min_window_length_ns_ = std::min(min_window_length_ns_.load(), window);
        max_window_length_ns_ = std::max(max_window_length_ns_.load(), window);
        avg_window_length_ns_ = (avg_window_length_ns_.load() * count + window) / (count + 1);
        ++segment_transitions_count_;
    }

    std::vector<hal::DataType> flush_types;
    for (hal::DataType type : tracked_types) {
        if (GetSensorDataTypeForFlushing(type) != SensorDataType::kUnsupported) {
            flush_types.push_back(type);
        }
    }
    if (!FlushBeforeSegmentSwitch(flush_types)) {
        return refuse(__LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED);
    }

    std::vector<hal::DataType> exercise_data_types;
    {
        std::lock_guard<std::mutex> lock(segment_mutex_);
        exercise_data_types = exercise_data_types_;
    }
    const std::vector<hal::DataType> new_types = GetDataTypesForExerciseType(
            configs.front().optionalSegmentExerciseType, exercise_data_types,
            CreateMetricsMapping(GetCapabilityFlags()));
    std::vector<hal::DataType> kept_types;
    for (hal::DataType type : tracked_types) {
        if (Contains(new_types, type)) kept_types.push_back(type);
    }
    if (!clients_manager_->StopAggregation(MapDataTypeVector(kept_types))) {
        return refuse(__LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED);
    }

    const int32_t new_id = current_aggregation_id_.load() + 1;
    for (SensorDataOffset& offset : client_configs.front().offsets) {
        offset.data_type.segment_id = static_cast<uint32_t>(new_id);
    }
    if (!clients_manager_->SetAggregations(client_configs, std::nullopt) ||
        !clients_manager_->StartAggregation(client_configs, MapDataTypeVector(new_types),
                                            new_segment_start_ns)) {
        return refuse(__LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED);
    }
    current_aggregation_id_ = new_id;

    // Announced only now that the new segment runs.
    if (auto listener = GetListener()) {
        hal::AggregationConfigWithStartInfo started;
        started.id = new_id;
        started.elapsedTimeSinceBootNanos = static_cast<int64_t>(new_segment_start_ns);
        for (const hal::AggregationConfig& config : configs) {
            if (config.aggregationType == hal::AggregationType::SEGMENT) {
                started.aggregationConfig = config;
            }
        }
        (void)listener->onAggregationsStarted({started});
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::scheduleAggregationTransition(
        const hal::AggregationTransitionConfig& in_config) {
    ALOGI("Schedule Aggregation Transition: %s", in_config.toString().c_str());
    std::optional<GoalConfig> goal = MapGoalToGoalConfig(in_config.goal);
    if (!goal || goal->thresholds.size() != 1) return IllegalArgument();
    goal->thresholds.front().goal_id = kSegmentTransitionGoalId;
    if (!clients_manager_->AddSegmentTransitionGoal(*goal)) return ServiceSpecificError();
    std::lock_guard<std::mutex> lock(segment_mutex_);
    scheduled_aggregation_config_ = in_config.nextAggregationConfig;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::cancelScheduledAggregationTransition() {
    ALOGI("Cancel Scheduled Aggregation Transition");
    // The scheduled configuration stays; without its goal it is never used.
    if (!clients_manager_->RemoveSegmentTransitionGoal()) return ServiceSpecificError();
    return ndk::ScopedAStatus::ok();
}

void HealthServices::StartNewSegmentFromAnotherThread(uint64_t transition_ns) {
    std::lock_guard<std::mutex> lock(segment_mutex_);
    if (shutting_down_) return;
    if (!scheduled_aggregation_config_) {
        ALOGW("Segment transition reached without a scheduled segment");
        return;
    }
    if (segment_thread_running_) {
        // Waiting here would block the context hub's receive thread, which holds GlobalLock
        // that the running switch needs: the running thread performs this switch next.
        if (next_transition_ns_) {
            ALOGW("Segment transitions reached during one switch: one follows");
        }
        next_transition_ns_ = transition_ns;
        ALOGI("Segment transition reached while a switch runs: it follows that switch");
        return;
    }
    segment_transition_timestamp_ns_ = transition_ns;
    segment_switch_in_progress_ = true;
    segment_thread_running_ = true;
    segment_thread_ = std::thread([this] { RunSegmentSwitches(); });
}

void HealthServices::RunSegmentSwitches() {
    for (;;) {
        std::optional<hal::AggregationConfig> config;
        {
            std::lock_guard<std::mutex> lock(segment_mutex_);
            config = scheduled_aggregation_config_;
        }
        if (config) (void)startNewAggregations({*config});
        // Also when the switch could not even begin (request lock not had).
        segment_switch_in_progress_ = false;

        std::lock_guard<std::mutex> lock(segment_mutex_);
        if (shutting_down_ || !next_transition_ns_) {
            next_transition_ns_.reset();
            segment_thread_running_ = false;
            // A finished thread lets go of its handle, so that none is left unjoined while the
            // service lives on; the destructor joins only a thread that still runs (it has
            // taken the handle then).
            if (segment_thread_.joinable()) segment_thread_.detach();
            return;
        }
        segment_transition_timestamp_ns_ = *next_transition_ns_;
        next_transition_ns_.reset();
        segment_switch_in_progress_ = true;
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
