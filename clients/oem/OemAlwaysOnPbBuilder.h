// The protocol layer shared by the night-time SpO2, skin temperature and UDPA clients. Their
// packages (orx_hal.oem.nighttime_spo2, orx_hal.oem.skin_temp, orx_hal.oem.udpa) have the same
// request shape: a request id, then one of a delivery request (the delivery type only, no data
// type and no batching period) or the host's boot time; the night-time SpO2 package adds the
// workout requests. This template sends those common requests for any of the three packages.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, never reset, so a reconnection continues the sequence).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); the counter is guarded by it.
#pragma once

#include <cstdint>

#include "NanoappSensorClient.h"
#include "orx_hal_data_delivery_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

template <typename RequestMessage, typename ResponseMessage>
class OemAlwaysOnPbBuilder : public NanoappSensorClient {
  public:
    using Request = RequestMessage;
    using Response = ResponseMessage;

    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    OemAlwaysOnPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                         uint64_t nanoapp_id)
        : NanoappSensorClient(callback, lock, nanoapp_id) {}

    // request_data STOP.
    bool RequestStopAlwaysOnTracking() override { return RequestDataDeliveryType(::orx_hal::STOP); }

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // request_data with the delivery type alone.
    bool RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type) {
        Request request;
        request.mutable_request_data()->set_delivery_type(delivery_type);
        return SendRequest(&request);
    }

    // The packages carry no counter and no period: the nanoapp batches at a pace of its own.
    bool SubscribeForBatchingData(SensorCounterType, uint32_t) override {
        return RequestDataDeliveryType(::orx_hal::BATCHING);
    }
    // There is no streaming delivery: a latency up to a second keeps the batching in place.
    bool SubscribeForStreamingData(SensorCounterType) override { return true; }

    // push_configuration with a copy of `configuration`.
    bool PushConfigurationToNanoApp(const typename Request::PushConfiguration& configuration) {
        Request request;
        *request.mutable_push_configuration() = configuration;
        return SendRequest(&request);
    }

    // Stamps the next request id on `request` and sends it as kRequestMessageType.
    bool SendRequest(Request* request) {
        request->set_request_id(++request_counter_);
        return SendProtoToNanoApp(kRequestMessageType, *request);
    }

    // The response carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse as a whole.
    bool ParseResponse(const void* message, Response* response) const {
        return ParseProtoFromNanoApp(message, kResponseMessageType, response);
    }

  private:
    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
