/*
 * Turns the operations of the cardio load client into protobuf requests and sends them to the
 * nanoapp. A builder fills in one kind of content and hands it to SendRequest, which numbers the
 * request and passes it to the base class. Subscribing, stopping and flushing share a further
 * step, RequestDataDeliveryType, and differ only in delivery type and data type. On the way back
 * ParseResponse decodes a message, and IsFlushAck compares the result with the id that
 * FlushBatchBuffer kept.
 */
#include "clients/cardio_load/CardioLoadPbBuilder.h"

#include <log/log.h>

#include <climits>

#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace cl = ::orx_hal::oem::cardio_load;

CardioLoadPbBuilder::CardioLoadPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                                         uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

CardioLoadPbBuilder::~CardioLoadPbBuilder() = default;

cl::DataType CardioLoadPbBuilder::MapCounterType(SensorCounterType counter) {
    // Whatever is not kWorkout becomes ALWAYS_ON, so a new counter kind would need its own case
    // here.
    return counter == SensorCounterType::kWorkout ? cl::WORKOUT : cl::ALWAYS_ON;
}

bool CardioLoadPbBuilder::SendRequest(cl::Request* request) {
    // The id rises before the send: if request 3 fails, the next one carries 4.
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool CardioLoadPbBuilder::RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                                  cl::DataType data_type) {
    cl::Request request;
    cl::Request::RequestData* data = request.mutable_request_data();
    data->set_delivery_type(delivery_type);
    data->add_data_types(data_type);
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::SubscribeForBatchingData(SensorCounterType counter, uint32_t) {
    // The nanoapp decides its batches itself: the protocol has no period.
    return RequestDataDeliveryType(::orx_hal::BATCHING, MapCounterType(counter));
}

bool CardioLoadPbBuilder::SubscribeForStreamingData(SensorCounterType counter) {
    return RequestDataDeliveryType(::orx_hal::STREAMING, MapCounterType(counter));
}

bool CardioLoadPbBuilder::RequestStopAlwaysOnTracking() {
    return RequestDataDeliveryType(::orx_hal::STOP, cl::ALWAYS_ON);
}

bool CardioLoadPbBuilder::FlushBatchBuffer(SensorCounterType counter) {
    const bool sent = RequestDataDeliveryType(::orx_hal::FLUSH, MapCounterType(counter));
    // SendRequest has just stamped this value on the flush, so no other request may come between
    // the two lines. It is kept even if the send failed, and a second flush replaces the first.
    flush_request_id_ = request_counter_;
    return sent;
}

bool CardioLoadPbBuilder::RequestStartWorkout() {
    cl::Request request;
    // Calling the accessor is what marks the empty message as present; without it the request
    // would name no operation.
    request.mutable_start_workout();
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::RequestResumeWorkout() {
    cl::Request request;
    request.mutable_resume_workout();
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::RequestPauseWorkout() {
    cl::Request request;
    request.mutable_pause_workout();
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::RequestStopWorkout() {
    cl::Request request;
    request.mutable_stop_workout();
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::PushCardioLoadCalibrationToNanoApp(
        const cl::Request::PushConfiguration& configuration) {
    cl::Request request;
    *request.mutable_push_configuration() = configuration;
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::PushInitialValue(cl::DataType data_type, const cl::CardioLoadData& data) {
    cl::Request request;
    // The conditional below calls only one of the two accessors, so the other kind stays unset in
    // the request.
    cl::Request::SetInitialValue::CardioLoadInitData* init =
            request.mutable_set_initial_value()->mutable_init_data();
    *(data_type == cl::WORKOUT ? init->mutable_workout() : init->mutable_always_on()) = data;
    return SendRequest(&request);
}

bool CardioLoadPbBuilder::IsFlushAck(const cl::Response& response) const {
    return IsBareFlushAck(response, flush_request_id_);
}

bool CardioLoadPbBuilder::ParseResponse(const void* message, cl::Response* response) const {
    return ParseProtoFromNanoApp(message, kResponseMessageType, response);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
