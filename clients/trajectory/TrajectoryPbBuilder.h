// The protocol layer of the trajectory client: builds and sends every request of the
// orx_hal.oem.trajectory package (each one a delivery request) and recognises the acknowledgement
// of a flush.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request, never reset, so a reconnection continues the sequence) and the id of the last
// flush (`flush_request_id_`, 0 before the first flush).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); both counters are guarded by it.
#pragma once

#include <cstdint>

#include "NanoappSensorClient.h"
#include "orx_hal_data_delivery_type.pb.h"
#include "orx_hal_oem_trajectory.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class TrajectoryPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    TrajectoryPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                        uint64_t nanoapp_id);
    ~TrajectoryPbBuilder() override;

    // Delivery requests STOP and PAUSE.
    bool RequestStopWorkoutTracking() override;
    bool RequestPauseWorkoutTracking() override;

    // True when `response` is exactly the acknowledgement of the last flush: a flush was sent
    // and the response carries its request id and nothing else (no fix, no loss, no unknown
    // field).
    bool IsFlushAck(const ::orx_hal::oem::trajectory::Response& response) const;

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // One delivery request, with the batching period for BATCHING with a period other than 0.
    // A subscription change (STREAMING or BATCHING) that does not come from a workout start or
    // resume is not sent while the workout is paused: the nanoapp would start delivering again.
    // It answers true then, and the resume subscribes with the configuration of that time.
    bool RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                 uint32_t batching_period_s, bool from_workout_start);
    // The counter kind is not sent: the nanoapp has only the workout.
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;
    // FLUSH; the request's id becomes the flush id.
    bool FlushBatchBuffer(SensorCounterType counter) override;
    // BATCHING every latency / 1000 s above 1000 ms of maximum report latency, else STREAMING,
    // sent also while paused (a start or resume).
    bool RequestStartWorkoutTracking(const SensorTrackingConfig& config);

    // The response carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse as a whole (so no half-read fix is ever
    // delivered).
    bool ParseResponse(const void* message, ::orx_hal::oem::trajectory::Response* response) const;

  private:
    // Stamps the next request id on `request` and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::oem::trajectory::Request* request);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
    uint64_t flush_request_id_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
