/*
 * Turns workout transitions and buffer flushes into requests for the nanoapp. Each workout request
 * only selects its empty submessage, and the base's SendRequest then stamps the id and sends it. A
 * flush also remembers its id, so that a later response can be recognised as its acknowledgement.
 */
#include "clients/oem/NighttimeSpo2PbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace spo2 = ::orx_hal::oem::nighttime_spo2;

template class OemAlwaysOnPbBuilder<spo2::Request, spo2::Response>;

NighttimeSpo2PbBuilder::NighttimeSpo2PbBuilder(SensorClientCallback* callback,
                                               const GlobalLock& lock, uint64_t nanoapp_id)
    : OemAlwaysOnPbBuilder(callback, lock, nanoapp_id) {}

NighttimeSpo2PbBuilder::~NighttimeSpo2PbBuilder() = default;

bool NighttimeSpo2PbBuilder::RequestStartWorkout() {
    spo2::Request request;
    request.mutable_start_workout();
    return SendRequest(&request);
}

bool NighttimeSpo2PbBuilder::RequestResumeWorkout() {
    spo2::Request request;
    request.mutable_resume_workout();
    return SendRequest(&request);
}

bool NighttimeSpo2PbBuilder::RequestPauseWorkoutTracking() {
    spo2::Request request;
    request.mutable_pause_workout();
    return SendRequest(&request);
}

bool NighttimeSpo2PbBuilder::RequestStopWorkoutTracking() {
    spo2::Request request;
    request.mutable_stop_workout();
    return SendRequest(&request);
}

// The id is read after the send because SendRequest raises the counter first: with the counter at
// 4, the flush goes out as 5 and 5 is kept. A failed send consumes its id too, so the stored id
// moves on even when this returns false.
bool NighttimeSpo2PbBuilder::FlushBatchBuffer(SensorCounterType) {
    const bool sent = RequestDataDeliveryType(::orx_hal::FLUSH);
    flush_request_id_ = GetRequestCounter();
    return sent;
}

bool NighttimeSpo2PbBuilder::IsFlushAck(const spo2::Response& response) const {
    return IsBareFlushAck(response, flush_request_id_);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
