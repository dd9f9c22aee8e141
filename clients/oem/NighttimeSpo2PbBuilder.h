// The protocol layer of the night-time SpO2 client: the requests of the
// orx_hal.oem.nighttime_spo2 package. Beside the delivery requests and the host's boot time that
// every OemAlwaysOnPbBuilder sends, the nanoapp hears of each workout (start, pause, resume and
// stop, each an empty request) and can be asked to flush its buffer, which it acknowledges with
// a response carrying only the flush's request id.
//
// Owns: the id of the last flush (`flush_request_id_`, 0 before the first flush), beside the
// request id sequence of the base.
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller; the
// flush id is guarded by it.
#pragma once

#include <cstdint>

#include "clients/oem/OemAlwaysOnPbBuilder.h"
#include "orx_hal_oem_nighttime_spo2.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

extern template class OemAlwaysOnPbBuilder<::orx_hal::oem::nighttime_spo2::Request,
                                           ::orx_hal::oem::nighttime_spo2::Response>;

class NighttimeSpo2PbBuilder
    : public OemAlwaysOnPbBuilder<::orx_hal::oem::nighttime_spo2::Request,
                                  ::orx_hal::oem::nighttime_spo2::Response> {
  public:
    NighttimeSpo2PbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                           uint64_t nanoapp_id);
    ~NighttimeSpo2PbBuilder() override;

    // stop_workout and pause_workout.
    bool RequestStopWorkoutTracking() override;
    bool RequestPauseWorkoutTracking() override;

    // True when `response` is exactly the acknowledgement of the last flush: a flush was sent
    // and the response carries its request id and nothing else (no data, no unknown fields).
    bool IsFlushAck(const Response& response) const;

  protected:
    // request_data FLUSH (the counter is not sent); the request's id becomes the flush id.
    bool FlushBatchBuffer(SensorCounterType counter) override;

    bool RequestStartWorkout();
    bool RequestResumeWorkout();

  private:
    // Guarded by GlobalLock.
    uint64_t flush_request_id_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
