// The protocol layer of the cardio load client: builds and sends every request of the
// orx_hal.oem.cardio_load package and recognises the acknowledgement of a flush.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, never reset, so a reconnection continues the sequence) and the id
// of the last flush (`flush_request_id_`, 0 before the first flush).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); both counters are guarded by it.
#pragma once

#include <cstdint>

#include "NanoappSensorClient.h"
#include "orx_hal_data_delivery_type.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class CardioLoadPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    CardioLoadPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                        uint64_t nanoapp_id);
    ~CardioLoadPbBuilder() override;

    // request_data (STOP, [ALWAYS_ON]).
    bool RequestStopAlwaysOnTracking() override;

    // True when `response` is exactly the acknowledgement of the last flush: a flush was sent
    // and the response carries its request id and nothing else (no data, no unknown fields).
    bool IsFlushAck(const ::orx_hal::oem::cardio_load::Response& response) const;

    // The protocol's data type for an internal counter kind.
    static ::orx_hal::oem::cardio_load::DataType MapCounterType(SensorCounterType counter);

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // request_data with the delivery type and the one data type; there is no batching period.
    bool RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                 ::orx_hal::oem::cardio_load::DataType data_type);
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;
    // request_data (FLUSH, [counter]); the request's id becomes the flush id.
    bool FlushBatchBuffer(SensorCounterType counter) override;

    // The workout requests, each without an exercise type.
    bool RequestStartWorkout();
    bool RequestResumeWorkout();
    bool RequestPauseWorkout();
    bool RequestStopWorkout();

    // push_configuration with `configuration` as it is.
    bool PushCardioLoadCalibrationToNanoApp(
            const ::orx_hal::oem::cardio_load::Request::PushConfiguration& configuration);
    // set_initial_value with `data` as the always-on or the workout value.
    bool PushInitialValue(::orx_hal::oem::cardio_load::DataType data_type,
                          const ::orx_hal::oem::cardio_load::CardioLoadData& data);

    // The response carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse as a whole (so no half-read sample is ever
    // delivered).
    bool ParseResponse(const void* message, ::orx_hal::oem::cardio_load::Response* response) const;

  private:
    // Stamps the next request id on `request` and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::oem::cardio_load::Request* request);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
    uint64_t flush_request_id_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
