// The protocol layer of the water detection client: builds and sends the requests of the
// orx_hal.water_detection_exercise_type package. The nanoapp answers nothing, so there is no
// response to parse and no flush to acknowledge.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request, never reset, so a reconnection continues the sequence).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); the counter is guarded by it.
#pragma once

#include <cstdint>

#include "NanoappSensorClient.h"
#include "orx_hal_water_detection_exercise_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class WaterDetectionPbBuilder : public NanoappSensorClient {
  public:
    static constexpr uint32_t kRequestMessageType = 1;

    WaterDetectionPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                            uint64_t nanoapp_id);
    ~WaterDetectionPbBuilder() override;

    // stop_workout: the nanoapp stops looking for water.
    bool RequestStopWorkoutTracking() override;

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // start_workout with `hal_exercise_type` (the exercise_type.ExerciseType number); a number
    // outside that enumeration is left out rather than sent as a value the nanoapp cannot read.
    bool RequestStartWorkout(int32_t hal_exercise_type);
    bool RequestStopWorkout();

    // The nanoapp has no subscriptions: it looks for water while a workout runs.
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;

  private:
    // Stamps the next request id on `request` and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::water_detection_exercise_type::Request* request);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
