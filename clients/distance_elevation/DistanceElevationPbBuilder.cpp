/*
 * Builds the protobuf requests for the distance_elevation nanoapps and reads their responses on
 * behalf of the clients derived from it. The request methods fill a message and end in
 * SendRequest, which numbers and sends it. The ids also tie answers back: FlushBatchBuffer
 * remembers the id it used, and IsFlushAck compares a response with it. On the receiving side a
 * client calls ParseResponse, makes events with MakeFloatEvent and passes them to
 * ReportMetricEvents. The counters are plain members, so callers must hold GlobalLock.
 */
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

#include <log/log.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace de = ::distance_elevation;

namespace {

// Latencies up to this value stream; above it the nanoapp batches.
constexpr uint32_t kStreamingLatencyLimitMs = 1000;

}  // namespace

DistanceElevationPbBuilder::DistanceElevationPbBuilder(SensorClientCallback* callback,
                                                       const GlobalLock& lock, uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

DistanceElevationPbBuilder::~DistanceElevationPbBuilder() = default;

// Anything other than kWorkout becomes ALWAYS_ON, so a counter kind added later would land there
// without a warning.
de::CounterType DistanceElevationPbBuilder::MapCounterType(SensorCounterType counter) {
    return counter == SensorCounterType::kWorkout ? de::WORKOUT : de::ALWAYS_ON;
}

bool DistanceElevationPbBuilder::SendRequest(de::Request* request) {
    // Raised before use, so the first request carries 1 and 0 stays free to mean that there was no
    // flush yet. The id is spent even if the send fails; a retry gets a new one.
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool DistanceElevationPbBuilder::RequestDataDeliveryType(
        de::Request::DataDeliveryType delivery_type, de::CounterType counter_type,
        uint32_t batching_period_s) {
    de::Request request;
    de::Request::RequestData* data = request.mutable_request_data();
    data->set_counter_type(counter_type);
    data->set_delivery_type(delivery_type);
    // A period of 0 leaves the batching configuration out instead of sending 0. For other delivery
    // types the period is ignored, which is why the streaming, stop and flush callers just pass 0.
    if (delivery_type == de::Request::BATCHING && batching_period_s != 0) {
        data->mutable_batching_configuration()->set_batching_period_s(batching_period_s);
    }
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::SubscribeForBatchingData(SensorCounterType counter,
                                                          uint32_t batching_period_s) {
    return RequestDataDeliveryType(de::Request::BATCHING, MapCounterType(counter),
                                   batching_period_s);
}

bool DistanceElevationPbBuilder::SubscribeForStreamingData(SensorCounterType counter) {
    return RequestDataDeliveryType(de::Request::STREAMING, MapCounterType(counter), 0);
}

bool DistanceElevationPbBuilder::RequestStopAlwaysOnTracking() {
    return RequestDataDeliveryType(de::Request::STOP, de::ALWAYS_ON, 0);
}

bool DistanceElevationPbBuilder::FlushBatchBuffer(SensorCounterType counter) {
    const bool sent = RequestDataDeliveryType(de::Request::FLUSH, MapCounterType(counter), 0);
    // SendRequest assigns the id inside the call above, so it can only be read afterwards. It is
    // still the flush's own id because GlobalLock keeps other threads from sending in between. A
    // later flush overwrites it, and the acknowledgement of the earlier one is then no longer
    // recognised.
    flush_request_id_ = request_counter_;
    return sent;
}

bool DistanceElevationPbBuilder::RequestStartWorkoutTracking(const SensorTrackingConfig& config,
                                                             bool is_new_workout) {
    const uint32_t latency_ms = config.max_report_latency_ms;
    // Exactly 1000 ms still streams, while 1001 ms batches with 1001 / 1000 = 1 second and 2500 ms
    // with 2, the fraction being dropped. Since batching starts above 1000, the period here is at
    // least 1 and the batching configuration is always included.
    const bool delivery_sent =
            latency_ms > kStreamingLatencyLimitMs
                    ? RequestDataDeliveryType(de::Request::BATCHING, de::WORKOUT, latency_ms / 1000)
                    : RequestDataDeliveryType(de::Request::STREAMING, de::WORKOUT, 0);
    // The workout is not started unless its delivery request went out. If the second send below
    // fails, the result is false although the delivery request has already been sent.
    if (!delivery_sent) return false;

    de::Request request;
    de::Request::StartWorkout* start = request.mutable_start_workout();
    // Closed enumerations: a number the enumeration does not declare is left out rather than
    // set (it would not reach the nanoapp anyway).
    if (de::WorkoutMode_IsValid(config.workout_mode)) {
        start->set_workout_mode(static_cast<de::WorkoutMode>(config.workout_mode));
    }
    start->set_is_new_workout(is_new_workout);
    start->set_gnss_enabled(config.enable_gps_control);
    // The flag above is sent either way, but the GNSS configuration is added only when GNSS is on
    // and otherwise stays absent.
    if (config.enable_gps_control) start->mutable_gnss_configuration()->set_enabled(true);
    // An exercise type without a counterpart in the mapping leaves the field unset, and the
    // workout is started all the same.
    if (auto exercise_type = MapHalExerciseTypeToExerciseType(config.hal_exercise_type)) {
        start->set_exercise_type(*exercise_type);
    }
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::RequestStopWorkoutTracking() {
    de::Request request;
    // Stop and pause are the same stop_workout message and differ in this flag alone.
    request.mutable_stop_workout()->set_is_pause(false);
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::RequestPauseWorkoutTracking() {
    de::Request request;
    request.mutable_stop_workout()->set_is_pause(true);
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::PushDistanceCalibrationToNanoApp(
        const de::CalibrationModel& model) {
    de::Request request;
    *request.mutable_push_configuration()->mutable_calibration_model() = model;
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::PushElevationCalibrationToNanoApp(
        const de::ElevationConfiguration& config) {
    de::Request request;
    *request.mutable_push_configuration()->mutable_elevation_configuration() = config;
    return SendRequest(&request);
}

// Adds a single entry to the repeated counter_states, so pushing several values, such as flights
// and elevation gain, takes one request and one id for each.
bool DistanceElevationPbBuilder::PushCounterState(const de::Request::CounterState& state) {
    de::Request request;
    *request.mutable_push_configuration()->add_counter_states() = state;
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::PushDistanceOffsetToNanoApp(de::CounterType counter_type,
                                                             float distance_m) {
    de::Request::CounterState state;
    state.set_counter_type(counter_type);
    state.mutable_distance()->set_distance_m(distance_m);
    return PushCounterState(state);
}

bool DistanceElevationPbBuilder::PushElevationGainOffsetToNanoApp(de::CounterType counter_type,
                                                                  float elevation_gain_m) {
    de::Request::CounterState state;
    state.set_counter_type(counter_type);
    state.mutable_elevation_gain()->set_elevation_gain_m(elevation_gain_m);
    return PushCounterState(state);
}

bool DistanceElevationPbBuilder::PushFlightsOfStairsOffsetToNanoApp(de::CounterType counter_type,
                                                                    int32_t flights) {
    de::Request::CounterState state;
    state.set_counter_type(counter_type);
    state.mutable_flights_of_stairs()->set_flights(flights);
    return PushCounterState(state);
}

bool DistanceElevationPbBuilder::PushAutoPauseOffsetToNanoApp(
        const de::AutoPauseConfiguration& config) {
    de::Request request;
    de::AutoPauseConfiguration* pushed =
            request.mutable_push_configuration()->mutable_auto_pause_configuration();
    // Only auto_paused is copied over; other fields set in the caller's configuration do not
    // travel.
    pushed->set_auto_paused(config.auto_paused());
    return SendRequest(&request);
}

bool DistanceElevationPbBuilder::IsFlushAck(const de::Response& response) const {
    return IsBareFlushAck(response, flush_request_id_);
}

bool DistanceElevationPbBuilder::ParseResponse(const void* message, de::Response* response) const {
    return ParseProtoFromNanoApp(message, kResponseMessageType, response);
}

SensorEvent DistanceElevationPbBuilder::MakeFloatEvent(SensorDataType type, uint64_t timestamp_ns,
                                                       float value) {
    SensorEvent event;
    event.data_type = AggregatedDataType{type, 0, false};
    event.timestamp_ns = timestamp_ns;
    event.accuracy = SensorAccuracy::kHigh;
    event.payload = value;
    return event;
}

bool DistanceElevationPbBuilder::TracksWorkoutDataType(SensorDataType type) const {
    return std::find(workout_data_types_.begin(), workout_data_types_.end(), type) !=
           workout_data_types_.end();
}

bool DistanceElevationPbBuilder::TracksAlwaysOnDataType(SensorDataType type) const {
    return std::find(always_on_data_types_.begin(), always_on_data_types_.end(), type) !=
           always_on_data_types_.end();
}

void DistanceElevationPbBuilder::ReportMetricEvents(const std::vector<SensorEvent>& events) {
    if (callback_ == nullptr || events.empty()) return;
    // Goes out before the samples, so the platform hears that a type is available before it
    // receives these values.
    PublishAvailabilityAvailable(events);
    callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
