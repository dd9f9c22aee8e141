/*
 * Turns workout control into delivery requests for one nanoapp. The subscribe, flush, start, stop
 * and pause calls all end in RequestDataDeliveryType, which fills the request, and then
 * SendRequest, which numbers it and passes it to the base class. In the other direction
 * ParseResponse decodes a message and IsFlushAck compares it with the id kept from the last flush.
 */
#include "clients/trajectory/TrajectoryPbBuilder.h"

#include <log/log.h>

#include <climits>

#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trajectory = ::orx_hal::oem::trajectory;

namespace {

// Latencies up to this value stream; above it the nanoapp batches.
constexpr uint32_t kStreamingLatencyLimitMs = 1000;

}  // namespace

TrajectoryPbBuilder::TrajectoryPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                                         uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

TrajectoryPbBuilder::~TrajectoryPbBuilder() = default;

bool TrajectoryPbBuilder::SendRequest(trajectory::Request* request) {
    // Taken before the send, so a failed send leaves a gap in the sequence and its id is not used
    // again.
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool TrajectoryPbBuilder::RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                                  uint32_t batching_period_s,
                                                  bool from_workout_start) {
    const bool subscription =
            delivery_type == ::orx_hal::STREAMING || delivery_type == ::orx_hal::BATCHING;
    // Returns before an id is taken. FLUSH, STOP and PAUSE are not subscriptions, so they go out
    // even while paused.
    if (subscription && !from_workout_start && is_workout_paused_) return true;
    trajectory::Request request;
    trajectory::Request::RequestData* data = request.mutable_request_data();
    data->set_delivery_type(delivery_type);
    if (delivery_type == ::orx_hal::BATCHING && batching_period_s != 0) {
        data->mutable_batching_configuration()->set_batching_period_s(batching_period_s);
    }
    return SendRequest(&request);
}

bool TrajectoryPbBuilder::SubscribeForBatchingData(SensorCounterType, uint32_t batching_period_s) {
    return RequestDataDeliveryType(::orx_hal::BATCHING, batching_period_s, false);
}

bool TrajectoryPbBuilder::SubscribeForStreamingData(SensorCounterType) {
    return RequestDataDeliveryType(::orx_hal::STREAMING, 0, false);
}

bool TrajectoryPbBuilder::FlushBatchBuffer(SensorCounterType) {
    const bool sent = RequestDataDeliveryType(::orx_hal::FLUSH, 0, false);
    // FLUSH never takes the paused shortcut, so the counter holds the id just stamped, even if the
    // send failed. A newer flush replaces it, and the older acknowledgement no longer matches.
    flush_request_id_ = request_counter_;
    return sent;
}

bool TrajectoryPbBuilder::RequestStartWorkoutTracking(const SensorTrackingConfig& config) {
    const uint32_t latency_ms = config.max_report_latency_ms;
    // 1000 ms streams; 1001 ms batches every 1 s and 2500 ms every 2 s, the remainder being
    // dropped. The quotient is at least 1 here, so the period is always sent.
    if (latency_ms > kStreamingLatencyLimitMs) {
        return RequestDataDeliveryType(::orx_hal::BATCHING, latency_ms / 1000, true);
    }
    return RequestDataDeliveryType(::orx_hal::STREAMING, 0, true);
}

bool TrajectoryPbBuilder::RequestStopWorkoutTracking() {
    return RequestDataDeliveryType(::orx_hal::STOP, 0, false);
}

bool TrajectoryPbBuilder::RequestPauseWorkoutTracking() {
    return RequestDataDeliveryType(::orx_hal::PAUSE, 0, false);
}

bool TrajectoryPbBuilder::IsFlushAck(const trajectory::Response& response) const {
    return IsBareFlushAck(response, flush_request_id_);
}

bool TrajectoryPbBuilder::ParseResponse(const void* message, trajectory::Response* response) const {
    return ParseProtoFromNanoApp(message, kResponseMessageType, response);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
