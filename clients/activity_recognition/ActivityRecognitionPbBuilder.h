// The protocol layer of the activity recognition client: builds and sends every request of the
// orx_hal.ar package and reads the nanoapp's responses.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, never reset, so a reconnection continues the sequence).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); the counter is guarded by it.
#pragma once

#include <cstdint>
#include <vector>

#include "NanoappSensorClient.h"
#include "mapping/SensorClientTypes.h"
#include "orx_hal.pb.h"
#include "orx_hal_ar.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ActivityRecognitionPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    // The most auto-start entries one push_configuration request carries.
    static constexpr size_t kMaxAutoStartConfigsPerRequest = 10;

    ActivityRecognitionPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                                 uint64_t nanoapp_id);
    ~ActivityRecognitionPbBuilder() override;

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when every request was serialized and handed to the
    // transport, false otherwise (the request ids stay consumed).

    // start_workout with the configuration's exercise type; false, and nothing sent, for the
    // exercise type NONE or a number the protocol does not know.
    bool RequestStartWorkoutTracking(const SensorTrackingConfig& config);
    bool RequestStopWorkout();
    bool RequestPauseWorkout();
    bool RequestResumeWorkout();
    // The whole auto-start configuration in requests of at most ten entries, the last one sent
    // even when it holds none. Every request carries the user parameters when `calibrations`
    // holds both the age and the resting heart rate. Stops at the first failure.
    bool SendArConfigToNanoApp(const std::vector<ArAutoStartConfiguration>& configs,
                               const ::orx_hal::NanoappCalibrations& calibrations);

    // The response carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse.
    bool ParseResponse(const void* message, ::orx_hal::ar::Response* response) const;

    // The nanoapp delivers events on its own: there is nothing to subscribe to.
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;

  private:
    // Stamps the next request id on `request`, serializes it into a buffer of exactly its size
    // and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::ar::Request* request);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
