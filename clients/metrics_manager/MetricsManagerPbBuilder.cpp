/*
 * Builds the requests for the nanoapp and keeps the workout and segment timing they carry. A
 * request is filled by one method and leaves through SendRequest, which numbers it;
 * FlushBatchBuffer remembers its number so that IsFlushAck can recognise the answer. For the
 * workout and for the segment, the timing is a start in nanoseconds for the running stretch plus
 * an accumulated total in milliseconds, and AccumulateDurations moves time from the first to the
 * second. Start, pause, resume and stop change this state before they send and do not roll it back
 * when the send fails. Apart from SetClockForTest nothing here takes the lock, so callers must
 * already hold it.
 */
#include "clients/metrics_manager/MetricsManagerPbBuilder.h"

#include <utility>

#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace mm = ::orx_hal::metrics_manager;

namespace {

constexpr uint64_t kNanosPerMilli = 1000000;

// Whole milliseconds from `start` to `now`, truncated to 32 bits; 0 without a start, and 0 for a
// start later than now (a span cannot have run for a negative time).
uint32_t ElapsedMillis(const std::optional<uint64_t>& start, uint64_t now) {
    // The comparison has to come before the subtraction: both values are unsigned, so a start
    // later than now would wrap to a huge span.
    if (!start || *start > now) return 0;
    // The division drops the part below a millisecond: a start of 5,000,000 and a now of 7,999,999
    // give 2 ms. The remainder is lost at each fold, not carried over to the next one.
    return static_cast<uint32_t>((now - *start) / kNanosPerMilli);
}

// Adds to a duration that may be absent (absent plus x is x); wraps at 2^32 ms.
void AddMillis(std::optional<uint32_t>* duration, uint32_t millis) {
    *duration = duration->has_value() ? static_cast<uint32_t>(**duration + millis) : millis;
}

// Works for any message with these three setters, which lets the float and the integer statistics
// share it.
template <typename T, typename Proto>
void FillStats(const Stats<T>& stats, Proto* out) {
    out->set_minimum(stats.minimum);
    out->set_maximum(stats.maximum);
    out->set_average(stats.average);
}

// The new entry belongs to the repeated field; the returned pointer is only for filling it in and
// must not be deleted or kept beyond the request.
mm::Request::AggregationDurationConfig* AddDurationConfig(
        google::protobuf::RepeatedPtrField<mm::Request::AggregationDurationConfig>* configs,
        ::orx_hal::AggregationType type) {
    mm::Request::AggregationDurationConfig* config = configs->Add();
    config->set_aggregation_type(type);
    return config;
}

}  // namespace

MetricsManagerPbBuilder::MetricsManagerPbBuilder(SensorClientCallback* callback,
                                                 const GlobalLock& lock, uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

MetricsManagerPbBuilder::~MetricsManagerPbBuilder() = default;

// Takes the lock because the clock is read by the timing methods. If the lock is not obtained, the
// clock stays as it was; an empty function brings back the elapsed-realtime clock.
void MetricsManagerPbBuilder::SetClockForTest(std::function<uint64_t()> clock) {
    auto lock = AcquireLock();
    if (lock.owns_lock()) clock_ = std::move(clock);
}

uint64_t MetricsManagerPbBuilder::NowNanos() const {
    return clock_ ? clock_() : GetElapsedRealtimeNano();
}

// The counter advances before the send and stays advanced when the send fails, so a number is not
// reused for the next attempt. After the call request_counter_ is the number of this request,
// which FlushBatchBuffer depends on.
bool MetricsManagerPbBuilder::SendRequest(mm::Request* request) {
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

// ---- Delivery ----------------------------------------------------------------------------------

bool MetricsManagerPbBuilder::RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                                      std::optional<uint32_t> batching_period_s) {
    mm::Request request;
    mm::Request::RequestData* data = request.mutable_request_data();
    data->set_delivery_type(delivery_type);
    // The batching configuration is left out of the message altogether when there is no period, as
    // for streaming, flush and stop.
    if (batching_period_s) {
        data->mutable_batching_configuration()->set_batching_period_s(*batching_period_s);
    }
    return SendRequest(&request);
}

// The nanoapp is told no counter kind: workout and always-on delivery share one request.
bool MetricsManagerPbBuilder::SubscribeForBatchingData(SensorCounterType,
                                                       uint32_t batching_period_s) {
    return RequestDataDeliveryType(::orx_hal::BATCHING, batching_period_s);
}

bool MetricsManagerPbBuilder::SubscribeForStreamingData(SensorCounterType) {
    return RequestDataDeliveryType(::orx_hal::STREAMING, std::nullopt);
}

// The number can be read only after the send, since SendRequest assigns it, and before another
// request moves the counter on. It is recorded even if the send failed. A second flush overwrites
// the first, whose answer then no longer counts as an acknowledgement.
bool MetricsManagerPbBuilder::FlushBatchBuffer(SensorCounterType) {
    const bool sent = RequestDataDeliveryType(::orx_hal::FLUSH, std::nullopt);
    flush_request_id_ = request_counter_;
    return sent;
}

// Ends the delivery of data but leaves the workout and segment timing untouched; ending the
// workout is a separate request.
bool MetricsManagerPbBuilder::RequestStopAlwaysOnTracking() {
    return RequestDataDeliveryType(::orx_hal::STOP, std::nullopt);
}

// ---- Workout and segment timing ----------------------------------------------------------------

void MetricsManagerPbBuilder::AccumulateDurations(uint64_t now) {
    // Folds the running stretch into both totals. With 60,000 ms accumulated, a start at 10 s and
    // a now of 15 s, the total becomes 65,000 ms. A missing start adds 0, which also turns a
    // missing total into 0.
    AddMillis(&accumulated_workout_duration_millis_,
              ElapsedMillis(workout_start_timestamp_nanos_, now));
    AddMillis(&accumulated_segment_duration_millis_,
              ElapsedMillis(segment_start_timestamp_nanos_, now));
    // Moving the starts to now, after the fold, keeps the same stretch from being counted twice: a
    // second call with the same now adds 0.
    workout_start_timestamp_nanos_ = now;
    segment_start_timestamp_nanos_ = now;
}

void MetricsManagerPbBuilder::AddAggregationConfigs(
        google::protobuf::RepeatedPtrField<mm::Request::AggregationConfig>* configs) const {
    // Exercise type 0 leaves out the workout entry, so the list holds the segment entry alone. A
    // nonzero type without a mapping still gets its workout entry, but with no exercise type in
    // it.
    const int32_t exercise_type = workout_config_.hal_exercise_type;
    if (exercise_type != 0) {
        mm::Request::AggregationConfig* workout = configs->Add();
        workout->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_WORKOUT);
        // A number the closed enumeration does not declare would not reach the nanoapp anyway.
        if (auto type = MapHalExerciseTypeToExerciseType(exercise_type)) {
            workout->set_exercise_type(*type);
        }
    }
    *configs->Add() = segment_aggregation_config_;
}

// Shared by start and resume so that both name the same producers. The workout flags are written
// out even when false.
void MetricsManagerPbBuilder::FillWorkoutTargets(mm::Request* request) const {
    mm::Request::TargetProviders* targets = request->mutable_target_providers();
    targets->set_pace_speed(providers_.pace_speed);
    targets->set_workout_duration(providers_.workout_duration);
    targets->set_steps_per_minute(providers_.steps_per_minute);
    targets->set_heartrate(providers_.heartrate);
    targets->set_advanced_running(providers_.advanced_running);
    *request->mutable_target_segment_providers() = target_segment_providers_;
}

// Workout and segment begin at the same instant, read once, with an active duration of 0. The
// accumulated totals are not reset here, so a later fold adds to whatever they hold.
bool MetricsManagerPbBuilder::RequestStartWorkoutTracking() {
    const uint64_t now = NowNanos();
    // The segment starts together with the workout, so a later resume must treat it as an ordinary
    // running one and fold in its time.
    is_new_aggregation_ = false;
    is_timing_paused_ = false;
    workout_start_timestamp_nanos_ = now;
    segment_start_timestamp_nanos_ = now;

    mm::Request request;
    FillWorkoutTargets(&request);
    mm::Request::StartWorkout* start = request.mutable_start_workout();
    mm::Request::AggregationDurationConfig* workout = AddDurationConfig(
            start->mutable_duration_configs(), ::orx_hal::AGGREGATION_TYPE_WORKOUT);
    workout->set_active_duration_ns(0);
    workout->set_start_time_ns(now);
    mm::Request::AggregationDurationConfig* segment = AddDurationConfig(
            start->mutable_duration_configs(), ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    segment->set_active_duration_ns(0);
    segment->set_start_time_ns(now);
    AddAggregationConfigs(start->mutable_aggregation_configs());
    return SendRequest(&request);
}

// Sends the time accumulated so far and a new start for the stretch that begins now. After a run
// from 100 s to 160 s, a pause, and a resume at 200 s, the workout goes out with 60 s active and a
// start of 200 s; the 40 s of pause are in neither. With is_new_aggregation_ set the workout's
// stretch is not folded either, so it must already be in the total before this call.
bool MetricsManagerPbBuilder::RequestResumeWorkoutTracking() {
    const uint64_t now = NowNanos();
    // A resume without a pause before it (a reconnection, a new segment on a running workout)
    // folds in the stretch that was running; right after a new segment was configured there is
    // nothing of that segment to fold in, and it keeps the start it was given.
    if (!is_workout_paused_ && !is_new_aggregation_) AccumulateDurations(now);
    // Must run before is_new_aggregation_ is cleared below. After a pause the old start is the
    // moment of the pause, and keeping it would count the paused time.
    if (!is_new_aggregation_) segment_start_timestamp_nanos_ = now;
    workout_start_timestamp_nanos_ = now;
    is_new_aggregation_ = false;
    is_timing_paused_ = false;

    mm::Request request;
    FillWorkoutTargets(&request);
    mm::Request::ResumeWorkout* resume = request.mutable_resume_workout();
    mm::Request::AggregationDurationConfig* workout = AddDurationConfig(
            resume->mutable_duration_configs(), ::orx_hal::AGGREGATION_TYPE_WORKOUT);
    // The totals are held in milliseconds but sent in nanoseconds: 65,000 ms becomes
    // 65,000,000,000 ns, which needs the 64-bit product. A missing workout total is sent as 0.
    workout->set_active_duration_ns(
            static_cast<uint64_t>(accumulated_workout_duration_millis_.value_or(0)) *
            kNanosPerMilli);
    workout->set_start_time_ns(now);
    mm::Request::AggregationDurationConfig* segment = AddDurationConfig(
            resume->mutable_duration_configs(), ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    // Unlike the workout total, a missing segment total leaves the field unset instead of sending
    // 0.
    if (accumulated_segment_duration_millis_) {
        segment->set_active_duration_ns(
                static_cast<uint64_t>(*accumulated_segment_duration_millis_) * kNanosPerMilli);
    }
    // Equal to the workout start above except right after a new segment, whose own start may be
    // earlier. Without a start the field stays unset.
    if (segment_start_timestamp_nanos_) segment->set_start_time_ns(*segment_start_timestamp_nanos_);
    AddAggregationConfigs(resume->mutable_aggregation_configs());
    return SendRequest(&request);
}

// The flag must still show the state before this request. Folding again while paused would count
// the pause: paused at 160 s and paused again at 200 s would add 40 s that were not active.
bool MetricsManagerPbBuilder::RequestPauseWorkoutTracking() {
    if (!is_workout_paused_) AccumulateDurations(NowNanos());
    is_timing_paused_ = true;
    mm::Request request;
    request.mutable_pause_workout();
    return SendRequest(&request);
}

// Drops the starts but keeps the accumulated totals. The stretch still running is not folded in
// here, so a caller that needs it must call AccumulateDurations first; afterwards there is no
// start to measure from.
bool MetricsManagerPbBuilder::RequestStopWorkoutTracking() {
    workout_start_timestamp_nanos_.reset();
    segment_start_timestamp_nanos_.reset();
    is_new_aggregation_ = false;
    is_timing_paused_ = false;
    mm::Request request;
    request.mutable_stop_workout();
    return SendRequest(&request);
}

// Configures a new segment without restarting the workout. Of the workout producers it names just
// advanced_running. is_new_aggregation_ is left as it is, so a resume that follows can still tell
// that the segment is new.
bool MetricsManagerPbBuilder::RequestStartAggregationTracking() {
    mm::Request request;
    request.mutable_target_providers()->set_advanced_running(providers_.advanced_running);
    *request.mutable_target_segment_providers() = target_segment_providers_;
    // The new segment must not inherit the time of the one before it; a following resume sends
    // this total.
    accumulated_segment_duration_millis_ = 0;
    mm::Request::StartAggregation* start = request.mutable_start_aggregation();
    *start->add_aggregation_configs() = segment_aggregation_config_;
    mm::Request::AggregationDurationConfig* segment = AddDurationConfig(
            start->mutable_duration_configs(), ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    // Prefers the segment's own start, falls back to that of the workout, and leaves the field
    // unset when there is neither. The test is for presence, so a start of 0 still counts.
    if (const std::optional<uint64_t>& begin = segment_start_timestamp_nanos_
                                                       ? segment_start_timestamp_nanos_
                                                       : workout_start_timestamp_nanos_) {
        segment->set_start_time_ns(*begin);
    }
    return SendRequest(&request);
}

// ---- Offsets -----------------------------------------------------------------------------------

bool MetricsManagerPbBuilder::PushDurationOffsetToNanoApp(uint32_t duration_ms, bool is_segment) {
    // The value goes into the same field for workout and segment; the producer flag alone tells
    // them apart. The duration is in milliseconds here, whereas the start and resume requests use
    // nanoseconds.
    mm::Request request;
    if (is_segment) {
        request.mutable_target_segment_providers()->set_duration(true);
    } else {
        request.mutable_target_providers()->set_workout_duration(true);
    }
    request.mutable_set_initial_value()->set_active_tracking_duration_ms(duration_ms);
    return SendRequest(&request);
}

// The common last step of the statistics offsets. The caller must have set the producer flag and
// the statistics already, because the request is sent from here.
bool MetricsManagerPbBuilder::PushStatsOffset(mm::Request* request, uint32_t num_sample_data_points,
                                              uint64_t active_tracking_duration_ms) {
    // Returns the submessage the caller has already put its statistics in, so these two fields are
    // added beside them.
    mm::Request::SetInitialValue* value = request->mutable_set_initial_value();
    value->set_num_sample_data_points(num_sample_data_points);
    value->set_active_tracking_duration_ms(active_tracking_duration_ms);
    return SendRequest(request);
}

// Pace and speed travel in one request with a single sample count and duration, both taken from
// pace; those of speed are not sent. The workout has one flag for the pair, the segment one for
// each.
bool MetricsManagerPbBuilder::PushPaceSpeedStatsOffsetToNanoApp(const AggregateStats<float>& pace,
                                                                const AggregateStats<float>& speed,
                                                                bool is_segment) {
    mm::Request request;
    if (is_segment) {
        request.mutable_target_segment_providers()->set_pace(true);
        request.mutable_target_segment_providers()->set_speed(true);
    } else {
        request.mutable_target_providers()->set_pace_speed(true);
    }
    mm::PaceSpeedStatsData* data = request.mutable_set_initial_value()->mutable_pace_speed_stats();
    FillStats(pace.stats, data->mutable_pace());
    FillStats(speed.stats, data->mutable_speed());
    return PushStatsOffset(&request, pace.num_sample_data_points, pace.active_tracking_duration_ms);
}

bool MetricsManagerPbBuilder::PushSpmStatsOffsetToNanoApp(const AggregateStats<int32_t>& stats,
                                                          bool is_segment) {
    mm::Request request;
    if (is_segment) {
        request.mutable_target_segment_providers()->set_steps_per_minute(true);
    } else {
        request.mutable_target_providers()->set_steps_per_minute(true);
    }
    FillStats(
            stats.stats,
            request.mutable_set_initial_value()->mutable_steps_per_minute_stats()->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

// The flag is spelled differently in the two producer messages: heart_rate for the segment,
// heartrate for the workout.
bool MetricsManagerPbBuilder::PushHrStatsOffsetToNanoApp(const AggregateStats<float>& stats,
                                                         bool is_segment) {
    mm::Request request;
    if (is_segment) {
        request.mutable_target_segment_providers()->set_heart_rate(true);
    } else {
        request.mutable_target_providers()->set_heartrate(true);
    }
    FillStats(stats.stats,
              request.mutable_set_initial_value()->mutable_heart_rate_stats()->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

namespace {

// The running-dynamics offsets all name the one advanced_running producer.
void SetAdvancedRunning(mm::Request* request, bool is_segment) {
    if (is_segment) {
        request->mutable_target_segment_providers()->set_advanced_running(true);
    } else {
        request->mutable_target_providers()->set_advanced_running(true);
    }
}

}  // namespace

// The five running-dynamics offsets set the same producer flag, so the statistics submessage
// filled in is what identifies the metric. A new one needs its own submessage, not a new flag.
bool MetricsManagerPbBuilder::PushGroundContactBalanceStatsOffsetToNanoApp(
        const AggregateStats<float>& stats, bool is_segment) {
    mm::Request request;
    SetAdvancedRunning(&request, is_segment);
    FillStats(stats.stats, request.mutable_set_initial_value()
                                   ->mutable_ground_contact_balance_stats()
                                   ->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

bool MetricsManagerPbBuilder::PushGroundContactTimeStatsOffsetToNanoApp(
        const AggregateStats<int32_t>& stats, bool is_segment) {
    mm::Request request;
    SetAdvancedRunning(&request, is_segment);
    FillStats(stats.stats, request.mutable_set_initial_value()
                                   ->mutable_ground_contact_time_stats()
                                   ->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

bool MetricsManagerPbBuilder::PushStrideLengthStatsOffsetToNanoApp(
        const AggregateStats<float>& stats, bool is_segment) {
    mm::Request request;
    SetAdvancedRunning(&request, is_segment);
    FillStats(stats.stats,
              request.mutable_set_initial_value()->mutable_stride_length_stats()->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

bool MetricsManagerPbBuilder::PushVerticalOscillationStatsOffsetToNanoApp(
        const AggregateStats<float>& stats, bool is_segment) {
    mm::Request request;
    SetAdvancedRunning(&request, is_segment);
    FillStats(stats.stats, request.mutable_set_initial_value()
                                   ->mutable_vertical_oscillation_stats()
                                   ->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

bool MetricsManagerPbBuilder::PushVerticalRatioStatsOffsetToNanoApp(
        const AggregateStats<float>& stats, bool is_segment) {
    mm::Request request;
    SetAdvancedRunning(&request, is_segment);
    FillStats(stats.stats,
              request.mutable_set_initial_value()->mutable_vertical_ratio_stats()->mutable_stats());
    return PushStatsOffset(&request, stats.num_sample_data_points,
                           stats.active_tracking_duration_ms);
}

// The segment totals from here on have no workout form and carry neither sample count nor
// duration. This one copies the whole message, so later changes to `data` do not affect the
// request.
bool MetricsManagerPbBuilder::PushSegmentEbmOffsetToNanoApp(
        const ::orx_hal::oem::EffortBandMinutesData& data) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_effort_band_minutes(true);
    *request.mutable_set_initial_value()->mutable_effort_band_minutes() = data;
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentCaloriesOffsetToNanoApp(float calories) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_calories(true);
    // Calling the mutable accessor marks the submessage as present, so a total of 0 is still sent
    // as an offset. The other single-value totals work the same way.
    request.mutable_set_initial_value()->mutable_calories()->set_value(calories);
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentCardioLoadOffsetToNanoApp(
        const ::orx_hal::oem::cardio_load::CardioLoadData& data) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_cardio_load(true);
    *request.mutable_set_initial_value()->mutable_cardio_load() = data;
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentDistanceOffsetToNanoApp(float distance) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_distance(true);
    request.mutable_set_initial_value()->mutable_distance()->set_value(distance);
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentElevationGainOffsetToNanoApp(float elevation_gain) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_elevation_gain(true);
    request.mutable_set_initial_value()->mutable_elevation_gain()->set_value(elevation_gain);
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentFloorsOffsetToNanoApp(uint32_t floors) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_floors(true);
    request.mutable_set_initial_value()->mutable_floors()->set_value(floors);
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentHeartRateZonesOffsetToNanoApp(
        const ::orx_hal::oem::heart_rate_zones::HeartRateZonesData& data) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_heart_rate_zones(true);
    *request.mutable_set_initial_value()->mutable_heart_rate_zones() = data;
    return SendRequest(&request);
}

bool MetricsManagerPbBuilder::PushSegmentStepsOffsetToNanoApp(uint32_t steps) {
    mm::Request request;
    request.mutable_target_segment_providers()->set_steps(true);
    request.mutable_set_initial_value()->mutable_steps()->set_value(steps);
    return SendRequest(&request);
}

// ---- Responses ---------------------------------------------------------------------------------

bool MetricsManagerPbBuilder::IsFlushAck(const mm::Response& response) const {
    // The number alone is not enough: a response to the flush that carries data must still be
    // processed as data. After a flush sent as request 7, an empty response 7 matches, while
    // response 7 with counter data and an empty response 6 do not. A remembered number of 0 never
    // matches. The number is not cleared here, so a repeated empty response matches again.
    return flush_request_id_ != 0 && response.has_request_id() &&
           response.request_id() == flush_request_id_ && !response.has_workout_stats() &&
           response.instant_data_size() == 0 && !response.has_counter_data() &&
           !response.has_segment_stats();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
