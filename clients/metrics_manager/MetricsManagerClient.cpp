/*
 * Drives the metrics manager nanoapp for workouts, segments and always-on heart rate. Requests go
 * out through the MetricsManagerPbBuilder base; responses arrive in HandleSensorData, which parses
 * them and lets ProcessData turn them into sensor events for the callback. The durations, the
 * statistics handlers and the counting handler keep the last known state, which PushWorkoutOffset
 * sends back as offsets. providers_ and target_segment_providers_ gate the statistics in both
 * directions, so they have to be filled first. The shared lock guards this state; some methods
 * take it themselves, others leave that to their caller.
 */
#include "clients/metrics_manager/MetricsManagerClient.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <mutex>
#include <variant>

#include "AvailabilityHelper.h"
#include "NanoappIds.h"
#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "host_messages_generated.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace mm = ::orx_hal::metrics_manager;

namespace {

std::mutex g_instance_mutex;
MetricsManagerClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

// Latencies up to this value stream; above it the nanoapp batches.
constexpr uint32_t kStreamingLatencyLimitMs = 1000;
constexpr uint64_t kNanosPerMilli = 1000000;
// Statistics with this timestamp were made from an offset, not measured: they add no samples.
constexpr uint64_t kOffsetTimestampNs = 1;

bool Contains(const std::vector<SensorDataType>& types, SensorDataType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Builds an event that belongs to no segment (id 0, flag false) and has high accuracy; the
// heart-rate caller overwrites the accuracy afterwards. T decides the type stored in the payload,
// so callers cast where the message field has another type.
template <typename T>
SensorEvent MakeEvent(SensorDataType type, uint64_t timestamp_ns, T value) {
    SensorEvent event;
    event.data_type = AggregatedDataType{type, 0, false};
    event.timestamp_ns = timestamp_ns;
    event.accuracy = SensorAccuracy::kHigh;
    event.payload = value;
    return event;
}

}  // namespace

// The pair of zero bpm and zero accuracy is tested first because the switch looks at accuracy
// alone and has no way to give kNoContact. A bpm of 0 with another accuracy still goes through the
// switch. Availability reporting depends on kNoContact to announce that the device is off the
// body.
SensorAccuracy GetSensorAccuracyFromHeartRateData(const ::orx_hal::hr::HeartRateData& data) {
    if (data.heart_rate_bpm() == 0 && data.accuracy() == 0) return SensorAccuracy::kNoContact;
    switch (data.accuracy()) {
        case ::orx_hal::hr::HeartRateData::ACCURACY_UNRELIABLE:
            return SensorAccuracy::kUnreliable;
        case ::orx_hal::hr::HeartRateData::ACCURACY_LOW:
            return SensorAccuracy::kLow;
        case ::orx_hal::hr::HeartRateData::ACCURACY_MEDIUM:
            return SensorAccuracy::kMedium;
        case ::orx_hal::hr::HeartRateData::ACCURACY_HIGH:
            return SensorAccuracy::kHigh;
        default:
            return SensorAccuracy::kUnknown;
    }
}

// The first call creates the client; later calls return the same one, ignore their lock argument
// and only replace the callback. The pointer stays owned by g_instance, so callers must not delete
// it.
MetricsManagerClient* MetricsManagerClient::MakeInstance(SensorClientCallback* callback,
                                                         const GlobalLock& lock) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new MetricsManagerClient(callback, lock);
    g_instance->SetCallback(callback);
    return g_instance;
}

// Deletes the client, so pointers handed out by MakeInstance dangle afterwards; the next
// MakeInstance call creates a fresh one.
void MetricsManagerClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

MetricsManagerClient::MetricsManagerClient(SensorClientCallback* callback, const GlobalLock& lock)
    : MetricsManagerPbBuilder(callback, lock, MakeNanoappId(kMetricsManagerAppNumber)) {
    name_ = kName;
}

MetricsManagerClient::~MetricsManagerClient() = default;

// ---- What the client can do --------------------------------------------------------------------

bool MetricsManagerClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    using T = SensorDataType;
    switch (type) {
        case T::kPace:
        case T::kPaceStats:
        case T::kSpeed:
        case T::kSpeedStats:
        case T::kStrideLength:
        case T::kStrideLengthStats:
        case T::kDurationWorkout:
            return true;
        default:
            // The segment totals count as supported too, although GetSupportedWorkoutDataTypes
            // does not list them: kDistanceWorkout gives true here and is absent there.
            return IsSegmentTotalType(type);
    }
}

std::vector<SensorDataType> MetricsManagerClient::GetSupportedWorkoutDataTypes() const {
    using T = SensorDataType;
    return {T::kPace,         T::kPaceStats,         T::kSpeed,          T::kSpeedStats,
            T::kStrideLength, T::kStrideLengthStats, T::kDurationWorkout};
}

bool MetricsManagerClient::IsAggregatedCounterDataTypeSupported(SensorDataType type) {
    return IsSegmentTotalType(type);
}

bool MetricsManagerClient::IsSegmentTotalType(SensorDataType type) {
    using T = SensorDataType;
    // Floors are not among these totals: kFlightsofStairsWorkout gives false, while SetAggregation
    // still accepts it as a segment target.
    switch (type) {
        case T::kEbmWorkout:
        case T::kCaloriesTotalWorkout:
        case T::kCardioLoadWorkout:
        case T::kDistanceWorkout:
        case T::kElevationGainWorkout:
        case T::kHeartRateZones:
        case T::kStepCounterWorkout:
            return true;
        default:
            return false;
    }
}

std::array<StatsHandlerBase*, 9> MetricsManagerClient::StatsHandlers() {
    // The array size in the return type must equal the number of entries: a larger size would
    // leave null pointers at the end, which the loops over this list dereference. A new handler
    // also needs its cases in SetOffset, AppendStatsEvents, PushWorkoutOffset and the dump.
    return {&ground_contact_balance_handler_,
            &ground_contact_time_handler_,
            &pace_handler_,
            &speed_handler_,
            &stride_length_handler_,
            &steps_per_minute_handler_,
            &heart_rate_handler_,
            &vertical_oscillation_handler_,
            &vertical_ratio_handler_};
}

// ---- Producers, subscriptions, workout hooks ---------------------------------------------------

void MetricsManagerClient::SetActiveProviders() {
    using T = SensorDataType;
    const std::vector<SensorDataType>& types = workout_offset_data_types_;
    // Starting from all false drops the producers of an earlier type list. For example, kPace and
    // kHeartRateStats turn on workout_duration, pace_speed and heartrate and leave the other two
    // off. Heart rate is the one producer chosen by a statistics type; the others look for the
    // instant types.
    providers_ = {};
    providers_.workout_duration = true;
    providers_.pace_speed = Contains(types, T::kPace) || Contains(types, T::kSpeed);
    providers_.steps_per_minute = Contains(types, T::kStepsPerMinute);
    providers_.heartrate = Contains(types, T::kHeartRateStats);
    // The five running measurements share one producer, so any one of them turns on all five.
    providers_.advanced_running =
            Contains(types, T::kGroundContactBalance) || Contains(types, T::kGroundContactTime) ||
            Contains(types, T::kStrideLength) || Contains(types, T::kVerticalOscillation) ||
            Contains(types, T::kVerticalRatio);
}

// Batching takes whole seconds and the division drops the rest: 1000 ms still streams, 1001 ms and
// 1999 ms both batch at 1 s, 2500 ms at 2 s. The limit above keeps the batching interval from
// becoming 0.
bool MetricsManagerClient::Subscribe(SensorCounterType counter, uint32_t latency_ms) {
    if (latency_ms <= kStreamingLatencyLimitMs) return SubscribeForStreamingData(counter);
    return SubscribeForBatchingData(counter, latency_ms / 1000);
}

// The subscription follows only when the start request went out. False can therefore also mean
// that tracking was requested and only the subscription failed.
bool MetricsManagerClient::StartWorkout() {
    if (!RequestStartWorkoutTracking()) return false;
    return Subscribe(SensorCounterType::kWorkout, workout_config_.max_report_latency_ms);
}

bool MetricsManagerClient::ResumeWorkout() {
    if (!RequestResumeWorkoutTracking()) return false;
    return Subscribe(SensorCounterType::kWorkout, workout_config_.max_report_latency_ms);
}

bool MetricsManagerClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

// Takes no lock, so the caller has to hold it. The totals in counting_handler_ stay until
// ClearSegmentOffsets, but with the segment targets cleared PushWorkoutOffset no longer sends
// them.
void MetricsManagerClient::ForgetWorkoutState() {
    accumulated_workout_duration_millis_.reset();
    accumulated_segment_duration_millis_.reset();
    for (StatsHandlerBase* handler : StatsHandlers()) {
        handler->ResetLastReceivedStats();
    }
    providers_ = {};
    target_segment_providers_.Clear();
    segment_aggregation_config_.Clear();
}

bool MetricsManagerClient::StopWorkout() {
    // A stop may end only some of the workout's types; the others then go on from the time and
    // statistics held here, so the running stretch is folded in before the stop request drops it.
    // What a workout leaves behind is forgotten once no type of it is left (ClearLastValues).
    // A stop replayed on reconnection ends a workout the platform stopped during the outage: its
    // state went then, and what is held now belongs to a workout started since.
    if (!is_replaying_ && !is_workout_paused_) AccumulateDurations(NowNanos());
    // Tracking may go on for other types, so nothing is cleared here, whatever the request
    // returns.
    return RequestStopWorkoutTracking();
}

// The list passed in is ignored. What counts is whether workout_data_types_ is empty by now, so
// the ended types have to be removed from it before this call.
void MetricsManagerClient::ClearLastValues(const std::vector<SensorDataType>&) {
    if (workout_data_types_.empty()) ForgetWorkoutState();
}

void MetricsManagerClient::ClearWorkoutOffset() {
    // Called by the routing layer outside any client operation, while nanoapp messages may be
    // handled on the receive thread.
    auto lock = AcquireLock();
    // AcquireLock can return without the lock; the state then stays as it was and the caller is
    // not told.
    if (!lock.owns_lock()) return;
    ForgetWorkoutState();
}

// Sends the same request as StopWorkout, but does not fold the running stretch into the durations
// first.
bool MetricsManagerClient::StopAggregation() { return RequestStopWorkoutTracking(); }

void MetricsManagerClient::OnNanoappDisconnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // The time is noted only while is_connected_ is still true, so it has to be read before the
    // base class handles the disconnection. A repeated report with the flag already false leaves
    // the first time in place, which ReconcileTimingAfterOutage uses as the end of the stretch.
    if (is_connected_) disconnected_at_ns_ = NowNanos();
    MetricsManagerPbBuilder::OnNanoappDisconnected();
}

// Brings the timing in line with pauses and resumes that happened while the nanoapp was away.
// is_workout_paused_ holds the wanted state and is_timing_paused_ the state the durations were
// last kept for; when the two agree, nothing changes.
void MetricsManagerClient::ReconcileTimingAfterOutage() {
    if (is_workout_paused_ && !is_timing_paused_) {
        // Paused while away: the stretch ran at least until the connection was lost.
        if (disconnected_at_ns_) AccumulateDurations(*disconnected_at_ns_);
        // Set even when no disconnection time is known and nothing was added; otherwise a later
        // call would treat the same pause as new and could add the stretch again.
        is_timing_paused_ = true;
    } else if (!is_workout_paused_ && is_timing_paused_ && active_stretch_start_ms_) {
        // Resumed while away: the stretches began at the resume (the same clock, in ms).
        workout_start_timestamp_nanos_ = *active_stretch_start_ms_ * kNanosPerMilli;
        // After a new aggregation the segment keeps the start that StartAggregationTracking
        // stored. Otherwise both spans restart at the resume: a stretch start of 5000 ms becomes
        // 5000000000 ns for workout and segment alike.
        if (!is_new_aggregation_) segment_start_timestamp_nanos_ = workout_start_timestamp_nanos_;
        is_timing_paused_ = false;
    }
}

void MetricsManagerClient::OnNanoappConnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // The timing is settled before the base class replays the requests, so that the replay works
    // with corrected durations and start times. A repeated connection report skips this step.
    if (!is_connected_ && is_workout_active_) ReconcileTimingAfterOutage();
    // Set only around the base class call. StopWorkout reads it to avoid folding in time during a
    // replayed stop, so leaving it set would make later real stops lose their last stretch.
    is_replaying_ = true;
    MetricsManagerPbBuilder::OnNanoappConnected();
    is_replaying_ = false;
}

// ---- Always-on heart rate ----------------------------------------------------------------------

bool MetricsManagerClient::StartAlwaysOn() {
    // Set before the early return: AppendInstantEvents drops heart-rate readings while this flag
    // is false, even when the workout's subscription delivers them.
    is_always_on_heart_rate_enabled_ = true;
    // The workout's delivery already carries the heart rate.
    if (IsTrackingWorkoutDataType(SensorDataType::kHeartRateStats)) return true;
    return Subscribe(SensorCounterType::kAlwaysOn, always_on_config_.max_report_latency_ms);
}

bool MetricsManagerClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    if (counter == SensorCounterType::kAlwaysOn) {
        // As in StartAlwaysOn, nothing is sent while the workout already tracks heart rate, and a
        // new always-on latency does not change the workout's delivery.
        if (IsTrackingWorkoutDataType(SensorDataType::kHeartRateStats)) return true;
        return Subscribe(counter, always_on_config_.max_report_latency_ms);
    }
    // Whatever counter is passed, other than kAlwaysOn, gets the workout's latency.
    return Subscribe(counter, workout_config_.max_report_latency_ms);
}

bool MetricsManagerClient::StopAlwaysOn() {
    // Cleared before the request, so readings that still arrive are dropped even if the request
    // fails.
    is_always_on_heart_rate_enabled_ = false;
    return RequestStopAlwaysOnTracking();
}

// ---- Segments ----------------------------------------------------------------------------------

bool MetricsManagerClient::SetAggregation(const SensorClientConfig& config,
                                          std::optional<SensorClientConfig> segment_config) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // The base class decides first: a refused configuration returns before the earlier segment's
    // settings and targets are touched.
    if (!MetricsManagerPbBuilder::SetAggregation(config, std::move(segment_config))) return false;
    is_new_aggregation_ = true;

    segment_aggregation_config_.Clear();
    segment_aggregation_config_.set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    // An exercise type without a mapping leaves the field unset, and the segment is still
    // accepted.
    if (auto type = MapHalExerciseTypeToExerciseType(config.tracking_config.hal_exercise_type)) {
        segment_aggregation_config_.set_exercise_type(*type);
    }
    // The base accepts a configuration only with a first offset marked as a segment's.
    segment_aggregation_config_.set_segment_id(config.offsets.front().data_type.segment_id);

    using T = SensorDataType;
    mm::Request::TargetSegmentProviders& targets = target_segment_providers_;
    // Cleared first so that totals and statistics wanted only by the previous segment are no
    // longer pushed or reported.
    targets.Clear();
    // Only the data type of each offset matters here; its value is not read. An offset without a
    // value still makes its type a target.
    for (const SensorDataOffset& offset : config.offsets) {
        switch (offset.data_type.data_type) {
            case T::kEbmWorkout:
                targets.set_effort_band_minutes(true);
                break;
            case T::kCaloriesTotalWorkout:
                targets.set_calories(true);
                break;
            case T::kCardioLoadWorkout:
                targets.set_cardio_load(true);
                break;
            case T::kDistanceWorkout:
                targets.set_distance(true);
                break;
            case T::kElevationGainWorkout:
                targets.set_elevation_gain(true);
                break;
            case T::kFlightsofStairsWorkout:
                targets.set_floors(true);
                break;
            // One flag covers the five running statistics: asking for one of them lets the
            // statistics of all five through.
            case T::kGroundContactBalanceStats:
            case T::kGroundContactTimeStats:
            case T::kStrideLengthStats:
            case T::kVerticalOscillationStats:
            case T::kVerticalRatioStats:
                targets.set_advanced_running(true);
                break;
            case T::kHeartRateStats:
                targets.set_heart_rate(true);
                break;
            case T::kHeartRateZones:
                targets.set_heart_rate_zones(true);
                break;
            // Pace and speed have separate flags because incoming statistics are filtered one by
            // one, but their offset is pushed only when both are set.
            case T::kPaceStats:
                targets.set_pace(true);
                break;
            case T::kSpeedStats:
                targets.set_speed(true);
                break;
            case T::kStepCounterWorkout:
                targets.set_steps(true);
                break;
            case T::kStepsPerMinuteStats:
                targets.set_steps_per_minute(true);
                break;
            // Other types set no target, kDurationWorkout among them: the segment's duration is
            // pushed without one.
            default:
                break;
        }
    }
    return true;
}

bool MetricsManagerClient::StartAggregationTracking(const std::vector<SensorClientConfig>& configs,
                                                    const std::vector<SensorDataType>& types,
                                                    uint64_t start_ns) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // SetAggregation takes the lock again while it is held here, so one thread must be able to
    // acquire it twice. A refused configuration is skipped without failing the call. Each accepted
    // one rewrites the targets, so with several the last accepted one decides them.
    for (const SensorClientConfig& config : configs) (void)SetAggregation(config, std::nullopt);
    segment_start_timestamp_nanos_ = start_ns;
    workout_offset_data_types_ = types;
    // Reads workout_offset_data_types_, so it has to come after that assignment; the other way
    // round the producers would follow the previous list.
    SetActiveProviders();
    // The cadence handler's segment start clears its workout statistics as well.
    for (StatsHandlerBase* handler : StatsHandlers()) handler->InitializeLastReceivedSegmentStats();
    if (is_connected_) {
        // By now the local state already belongs to the new segment and is not rolled back; a
        // failed request only skips the base class step.
        if (!RequestStartAggregationTracking()) return false;
    } else {
        // What the request would have set; the replay's resume tells the nanoapp.
        accumulated_segment_duration_millis_ = 0;
    }
    return MetricsManagerPbBuilder::StartAggregationTracking(configs, types, start_ns);
}

// Drops the segment's totals and duration, not its statistics; those are started anew by
// StartAggregationTracking.
void MetricsManagerClient::ClearSegmentOffsets() {
    counting_handler_.ClearOffsets();
    accumulated_segment_duration_millis_.reset();
}

// ---- Offsets -----------------------------------------------------------------------------------

bool MetricsManagerClient::SetOffset(const SensorDataOffset& offset) {
    using T = SensorDataType;
    switch (offset.data_type.data_type) {
        case T::kDurationWorkout: {
            std::optional<uint32_t>& target = offset.data_type.is_segment
                                                      ? accumulated_segment_duration_millis_
                                                      : accumulated_workout_duration_millis_;
            // An absent duration erases the stored one, so PushWorkoutOffset sends none for that
            // span, and the result is still false because nothing was stored.
            if (!offset.value) {
                target.reset();
                return false;
            }
            // A value of another type is refused and, unlike an absent one, leaves the stored
            // duration as it was.
            const uint32_t* millis = std::get_if<uint32_t>(&*offset.value);
            if (millis == nullptr) return false;
            target = *millis;
            return true;
        }
        case T::kGroundContactBalanceStats:
            return ground_contact_balance_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kGroundContactTimeStats:
            return ground_contact_time_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kHeartRateStats:
            return heart_rate_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kPaceStats:
            return pace_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kSpeedStats:
            return speed_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kStepsPerMinuteStats:
            return steps_per_minute_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kStrideLengthStats:
            return stride_length_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kVerticalOscillationStats:
            return vertical_oscillation_handler_.ValidateAndSaveStatsOffset(offset);
        case T::kVerticalRatioStats:
            return vertical_ratio_handler_.ValidateAndSaveStatsOffset(offset);
        default:
            // The totals exist per segment only: an offset not marked as a segment's is refused
            // before the counting handler sees it.
            return offset.data_type.is_segment && counting_handler_.SetOffset(offset);
    }
}

// Nothing is sent for calibration, and true keeps the caller from taking that for a failure.
bool MetricsManagerClient::PushCalibration() { return true; }

// Always-on heart rate has no offset to send, so this also reports success.
bool MetricsManagerClient::PushAlwaysOnOffset() { return true; }

bool MetricsManagerClient::PushWorkoutOffset() {
    // Refreshed here because ForgetWorkoutState may have cleared the producers and the type list
    // may have changed since; the statistics below are chosen by them.
    SetActiveProviders();
    bool result = true;
    // The argument is evaluated before this runs, so every offset is attempted even after a
    // failure. With three sends of which the second fails, the third still goes out and the result
    // is false.
    const auto push = [&result](bool sent) { result = sent && result; };

    if (accumulated_workout_duration_millis_) {
        push(PushDurationOffsetToNanoApp(*accumulated_workout_duration_millis_, false));
    }
    if (accumulated_segment_duration_millis_) {
        push(PushDurationOffsetToNanoApp(*accumulated_segment_duration_millis_, true));
    }

    // One span's statistics of one handler, when valid.
    const auto push_stats = [&](const auto& handler, auto push_offset, bool is_segment) {
        // The validity check must be for the same span as the statistics read below, because those
        // are optional values and are dereferenced without another test. Statistics that are not
        // valid are skipped and do not count as a failure.
        if (is_segment ? !handler.IsLastReceivedSegmentStatsValid()
                       : !handler.IsLastReceivedStatsValid()) {
            return;
        }
        const auto& stats =
                is_segment ? handler.last_received_segment_stats() : handler.last_received_stats();
        push((this->*push_offset)(*stats, is_segment));
    };
    // Pace and speed travel in one offset, so both must be valid for the span. With valid pace and
    // no valid speed nothing is sent for either, and the result is unchanged.
    const auto push_pace_speed = [&](bool is_segment) {
        const bool valid = is_segment ? pace_handler_.IsLastReceivedSegmentStatsValid() &&
                                                speed_handler_.IsLastReceivedSegmentStatsValid()
                                      : pace_handler_.IsLastReceivedStatsValid() &&
                                                speed_handler_.IsLastReceivedStatsValid();
        if (!valid) return;
        push(is_segment ? PushPaceSpeedStatsOffsetToNanoApp(
                                  *pace_handler_.last_received_segment_stats(),
                                  *speed_handler_.last_received_segment_stats(), true)
                        : PushPaceSpeedStatsOffsetToNanoApp(*pace_handler_.last_received_stats(),
                                                            *speed_handler_.last_received_stats(),
                                                            false));
    };
    // Each of the five is checked and sent on its own, so one without valid statistics does not
    // hold back the others.
    const auto push_running_dynamics = [&](bool is_segment) {
        push_stats(ground_contact_balance_handler_,
                   &MetricsManagerClient::PushGroundContactBalanceStatsOffsetToNanoApp, is_segment);
        push_stats(ground_contact_time_handler_,
                   &MetricsManagerClient::PushGroundContactTimeStatsOffsetToNanoApp, is_segment);
        push_stats(stride_length_handler_,
                   &MetricsManagerClient::PushStrideLengthStatsOffsetToNanoApp, is_segment);
        push_stats(vertical_oscillation_handler_,
                   &MetricsManagerClient::PushVerticalOscillationStatsOffsetToNanoApp, is_segment);
        push_stats(vertical_ratio_handler_,
                   &MetricsManagerClient::PushVerticalRatioStatsOffsetToNanoApp, is_segment);
    };

    // Workout statistics, each only when its producer runs. The segment's statistics and totals
    // below do not depend on them: a segment started before any workout statistics arrived still
    // resumes from its own.
    if (providers_.steps_per_minute) {
        push_stats(steps_per_minute_handler_, &MetricsManagerClient::PushSpmStatsOffsetToNanoApp,
                   false);
    }
    if (providers_.pace_speed) push_pace_speed(false);
    if (providers_.heartrate) {
        push_stats(heart_rate_handler_, &MetricsManagerClient::PushHrStatsOffsetToNanoApp, false);
    }
    if (providers_.advanced_running) push_running_dynamics(false);

    // Segment statistics, each when the segment asks for it.
    const mm::Request::TargetSegmentProviders& targets = target_segment_providers_;
    // Both targets are required because the offset carries both values; a segment asking for pace
    // alone sends no pace and speed offset.
    if (targets.pace() && targets.speed()) push_pace_speed(true);
    if (targets.steps_per_minute()) {
        push_stats(steps_per_minute_handler_, &MetricsManagerClient::PushSpmStatsOffsetToNanoApp,
                   true);
    }
    if (targets.heart_rate()) {
        push_stats(heart_rate_handler_, &MetricsManagerClient::PushHrStatsOffsetToNanoApp, true);
    }
    if (targets.advanced_running()) push_running_dynamics(true);

    // Segment totals.
    const AggregationCountingMetricsHandler& totals = counting_handler_;
    // A total needs both a target and a stored value. If the segment asks for distance and steps
    // but only steps has arrived, steps alone is sent. A stored total of 0 is present and is sent
    // too.
    if (targets.effort_band_minutes() && totals.ebm_data()) {
        push(PushSegmentEbmOffsetToNanoApp(*totals.ebm_data()));
    }
    if (targets.calories() && totals.calories()) {
        push(PushSegmentCaloriesOffsetToNanoApp(*totals.calories()));
    }
    if (targets.cardio_load() && totals.cardio_load_data()) {
        push(PushSegmentCardioLoadOffsetToNanoApp(*totals.cardio_load_data()));
    }
    if (targets.distance() && totals.distance()) {
        push(PushSegmentDistanceOffsetToNanoApp(*totals.distance()));
    }
    if (targets.elevation_gain() && totals.elevation_gain()) {
        push(PushSegmentElevationGainOffsetToNanoApp(*totals.elevation_gain()));
    }
    if (targets.floors() && totals.floors()) {
        push(PushSegmentFloorsOffsetToNanoApp(*totals.floors()));
    }
    if (targets.heart_rate_zones() && totals.heart_rate_zones_data()) {
        push(PushSegmentHeartRateZonesOffsetToNanoApp(*totals.heart_rate_zones_data()));
    }
    if (targets.steps() && totals.steps()) {
        push(PushSegmentStepsOffsetToNanoApp(*totals.steps()));
    }
    return result;
}

// ---- Responses ---------------------------------------------------------------------------------

void MetricsManagerClient::HandleSensorData(const void* message) {
    if (message == nullptr) return;
    // The pointer carries no type, so the caller must pass a NanoappMessageT. Messages from other
    // nanoapps are then filtered out by their id before any parsing.
    const auto& record = *static_cast<const ::chre::fbs::NanoappMessageT*>(message);
    if (record.app_id != GetNanoappId()) return;
    mm::Response response;
    // A payload that does not parse as a whole is dropped: fields decoded before the error could
    // be cut short or belong to something else, and a half-read response must neither become
    // data nor acknowledge a flush.
    if (record.message.size() > INT_MAX ||
        !response.ParseFromArray(record.message.data(), static_cast<int>(record.message.size()))) {
        // A payload above INT_MAX bytes ends here as well, without being parsed: ParseFromArray
        // takes its length as an int, which could not hold the size.
        return;
    }
    // Events are delivered before the flush is acknowledged, so that whoever waits for the flush
    // already has the data that came with it. One response can carry both.
    if (response.instant_data_size() > 0 || response.has_counter_data()) ProcessData(response);
    if (IsFlushAck(response)) HandleFlushAck();
}

void MetricsManagerClient::AppendInstantEvents(const mm::Response::TimestampedInstantData& entry,
                                               std::vector<SensorEvent>* events) const {
    using T = SensorDataType;
    const uint64_t timestamp = entry.timestamp_ns();
    // An entry holds one kind of data, and kinds whose producer is off are dropped without an
    // event.
    switch (entry.data_case()) {
        case mm::Response::TimestampedInstantData::kPaceSpeed:
            if (!providers_.pace_speed) return;
            // Pace and speed are tested separately, so one entry gives no event, one or two, with
            // the same timestamp.
            if (entry.pace_speed().has_pace()) {
                events->push_back(MakeEvent(T::kPace, timestamp, entry.pace_speed().pace()));
            }
            if (entry.pace_speed().has_speed()) {
                events->push_back(MakeEvent(T::kSpeed, timestamp, entry.pace_speed().speed()));
            }
            return;
        case mm::Response::TimestampedInstantData::kStepsPerMinute:
            if (!providers_.steps_per_minute) return;
            // The cast fixes the payload type as uint32_t, whatever numeric type the message field
            // has.
            events->push_back(MakeEvent(T::kStepsPerMinute, timestamp,
                                        static_cast<uint32_t>(entry.steps_per_minute().value())));
            return;
        case mm::Response::TimestampedInstantData::kHeartRate: {
            // Heart rate is gated by the always-on flag and not by providers_.heartrate, which
            // covers the statistics. A workout that tracks heart-rate statistics without always-on
            // therefore gives no instant heart-rate events.
            if (!is_always_on_heart_rate_enabled_ || !entry.heart_rate().has_heart_rate()) return;
            const ::orx_hal::hr::HeartRateData& heart_rate = entry.heart_rate().heart_rate();
            // Both fields must be present: an unset one would read as its default and could pass
            // for a real measurement or for lost contact.
            if (!heart_rate.has_heart_rate_bpm() || !heart_rate.has_accuracy()) return;
            SensorEvent event = MakeEvent(T::kHeartRate, timestamp, heart_rate.heart_rate_bpm());
            // Replaces the high accuracy MakeEvent put in; the availability step later reads this
            // value.
            event.accuracy = GetSensorAccuracyFromHeartRateData(heart_rate);
            events->push_back(std::move(event));
            return;
        }
        case mm::Response::TimestampedInstantData::kGroundContactTime:
            if (!providers_.advanced_running) return;
            events->push_back(MakeEvent(T::kGroundContactTime, timestamp,
                                        entry.ground_contact_time().value()));
            return;
        case mm::Response::TimestampedInstantData::kGroundContactBalance:
            if (!providers_.advanced_running) return;
            events->push_back(MakeEvent(T::kGroundContactBalance, timestamp,
                                        entry.ground_contact_balance().value()));
            return;
        case mm::Response::TimestampedInstantData::kVerticalOscillation:
            if (!providers_.advanced_running) return;
            events->push_back(MakeEvent(T::kVerticalOscillation, timestamp,
                                        entry.vertical_oscillation().value()));
            return;
        case mm::Response::TimestampedInstantData::kVerticalRatio:
            if (!providers_.advanced_running) return;
            events->push_back(
                    MakeEvent(T::kVerticalRatio, timestamp, entry.vertical_ratio().value()));
            return;
        case mm::Response::TimestampedInstantData::kStrideLength:
            if (!providers_.advanced_running) return;
            events->push_back(
                    MakeEvent(T::kStrideLength, timestamp, entry.stride_length().value()));
            return;
        default:
            return;
    }
}

// Adds the events for one statistics entry. A null response marks the entry as the segment's; for
// the workout's entry it is the response whose samples are to be counted.
void MetricsManagerClient::AppendStatsEvents(const mm::Response::TimestampedStatsData& stats,
                                             const mm::Response* response,
                                             std::vector<SensorEvent>* events) {
    // Segment statistics also need their producer among the segment's.
    const bool segment = response == nullptr;
    const mm::Request::TargetSegmentProviders& targets = target_segment_providers_;
    // True only for measured workout statistics, which also guarantees that response is not null
    // where it is dereferenced below. An entry with timestamp 1 still gives an event but leaves
    // the sample count alone, as do segment statistics.
    const bool counts = !segment && stats.timestamp_ns() != kOffsetTimestampNs;
    const auto add = [&](StatsHandlerBase& handler) {
        events->push_back(handler.GetStatsSensorEvent(stats));
        if (counts) handler.IncrementNumSampleDataPoints(*response);
    };
    // Segment statistics need both the workout's producer and the segment's target. With
    // targets.heart_rate() set but providers_.heartrate false, for example, a segment's heart-rate
    // entry is dropped.
    const bool advanced = providers_.advanced_running && (!segment || targets.advanced_running());
    switch (stats.stats_case()) {
        case mm::Response::TimestampedStatsData::kPaceSpeed:
            if (!providers_.pace_speed) return;
            // Pace and speed go to different handlers, so one entry can produce two events, each
            // filtered by its own target.
            if (stats.pace_speed().has_pace() && (!segment || targets.pace())) add(pace_handler_);
            if (stats.pace_speed().has_speed() && (!segment || targets.speed())) {
                add(speed_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kStepsPerMinute:
            if (stats.steps_per_minute().has_stats() && providers_.steps_per_minute &&
                (!segment || targets.steps_per_minute())) {
                add(steps_per_minute_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kHeartRate:
            if (stats.heart_rate().has_stats() && providers_.heartrate &&
                (!segment || targets.heart_rate())) {
                add(heart_rate_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kGroundContactTime:
            if (advanced && stats.ground_contact_time().has_stats()) {
                add(ground_contact_time_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kGroundContactBalance:
            if (advanced && stats.ground_contact_balance().has_stats()) {
                add(ground_contact_balance_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kVerticalOscillation:
            if (advanced && stats.vertical_oscillation().has_stats()) {
                add(vertical_oscillation_handler_);
            }
            return;
        case mm::Response::TimestampedStatsData::kVerticalRatio:
            if (advanced && stats.vertical_ratio().has_stats()) add(vertical_ratio_handler_);
            return;
        case mm::Response::TimestampedStatsData::kStrideLength:
            if (advanced && stats.stride_length().has_stats()) add(stride_length_handler_);
            return;
        default:
            return;
    }
}

void MetricsManagerClient::ProcessData(const mm::Response& response) {
    // Done before any statistics of this response are handled, and only for handlers without valid
    // workout statistics, so that running statistics are not restarted by each response.
    for (StatsHandlerBase* handler : StatsHandlers()) {
        if (!handler->IsLastReceivedStatsValid()) handler->InitializeLastReceivedStats();
    }

    std::vector<SensorEvent> events;
    for (const mm::Response::TimestampedInstantData& entry : response.instant_data()) {
        AppendInstantEvents(entry, &events);
    }
    // Counted before the statistics are added, so the sample counters cover instant events only. A
    // response without them still counts as a batch. An active workout takes precedence over
    // always-on, so no response is counted twice.
    if (is_workout_active_) {
        ++workout_batches_;
        workout_samples_ += events.size();
    } else if (!always_on_data_types_.empty()) {
        ++always_on_batches_;
        always_on_samples_ += events.size();
    }

    if (response.has_workout_stats())
        AppendStatsEvents(response.workout_stats(), &response, &events);
    if (response.has_segment_stats()) AppendStatsEvents(response.segment_stats(), nullptr, &events);

    // Totals go out at once in a call of their own.
    const std::vector<SensorEvent> totals =
            counting_handler_.GetSensorEvent(response.counter_data(), target_segment_providers_);
    // The counting handler has already stored the total by this point, so it is kept for a later
    // offset even when no callback is set to receive it.
    if (!totals.empty() && callback_)
        callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, totals);

    if (events.empty() || !callback_) return;
    // Availability goes out first, so the receiver knows whether the sensor is usable before it
    // gets the values.
    PublishAvailabilityAvailableOrUnavailableOffBody(events);
    callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
}

void MetricsManagerClient::PublishAvailabilityAvailableOrUnavailableOffBody(
        const std::vector<SensorEvent>& events) {
    // One time is used for the whole batch, taken now and not from the events' own timestamps.
    const uint64_t now = GetElapsedRealtimeNano();
    for (const SensorEvent& event : events) {
        // Events are taken in order, so a batch with a no-contact reading followed by a good one
        // passes through both states. Only heart rate can report the device as off the body; the
        // other types count as available as soon as an event arrives.
        const SensorDataType type = event.data_type.data_type;
        const std::vector<Availability> records =
                type == SensorDataType::kHeartRate && event.accuracy == SensorAccuracy::kNoContact
                        ? OnAvailabilityUnavailableDeviceOffBody({type}, now)
                        : OnAvailabilityAvailable({type}, now);
        // An empty result means there is nothing to publish for this event, so the callback is not
        // called.
        if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
    }
}

// ---- Dump --------------------------------------------------------------------------------------

void MetricsManagerClient::HandleDebugDump(int fd, const char** args, uint32_t num_args) const {
    const auto enabled = [](bool flag) { return flag ? "enabled" : "disabled"; };
    dprintf(fd,
            "Provider: workout_duration: %s, pace_speed: %s, steps_per_minute: %s, heartrate: %s, "
            "advanced_running: %s\n",
            enabled(providers_.workout_duration), enabled(providers_.pace_speed),
            enabled(providers_.steps_per_minute), enabled(providers_.heartrate),
            enabled(providers_.advanced_running));
    if (accumulated_workout_duration_millis_) {
        dprintf(fd, "accumulated_workout_duration_millis_: %u\n",
                *accumulated_workout_duration_millis_);
    } else {
        dprintf(fd, "accumulated_workout_duration_millis_: N/A\n");
    }
    if (workout_start_timestamp_nanos_) {
        // The cast matches %llu on platforms where uint64_t is unsigned long.
        dprintf(fd, "workout_start_timestamp_nanos_: %llu\n",
                static_cast<unsigned long long>(*workout_start_timestamp_nanos_));
    } else {
        dprintf(fd, "workout_start_timestamp_nanos_: N/A\n");
    }
    // The handlers are listed again because StatsHandlers() is not const and cannot be called
    // here. A handler added only there would be missing from the dump; the order here is the order
    // of the output.
    for (const StatsHandlerBase* handler : std::initializer_list<const StatsHandlerBase*>{
                 &pace_handler_, &speed_handler_, &steps_per_minute_handler_, &heart_rate_handler_,
                 &ground_contact_balance_handler_, &ground_contact_time_handler_,
                 &stride_length_handler_, &vertical_oscillation_handler_,
                 &vertical_ratio_handler_}) {
        handler->HandleDebugDump(fd, args, num_args);
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
