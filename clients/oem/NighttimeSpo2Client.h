// The client of the night-time SpO2 nanoapp: always-on kNightTimeSpO2, delivered to the platform
// as the nanoapp's opaque payloads. The nanoapp also follows every workout (it takes part in the
// start, pause, resume and stop of any workout data type, producing none of them), so that it
// knows when the wearer is active; and it is the only one of the three OEM always-on clients that
// can flush.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as OemAlwaysOnClient; every member is guarded by GlobalLock. The clock
// listener calls PushCalibrationIfNeeded when the wall clock is set.
#pragma once

#include <optional>

#include "SingleClientInstance.h"
#include "clients/oem/NighttimeSpo2PbBuilder.h"
#include "clients/oem/OemAlwaysOnClient.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class NighttimeSpo2Client : public OemAlwaysOnClient<NighttimeSpo2PbBuilder> {
  public:
    static constexpr const char* kName = "NighttimeSpo2";

    // Creates the instance on the first call; later calls reuse it and set the callback. Never
    // null.
    static NighttimeSpo2Client* MakeInstance(SensorClientCallback* callback,
                                             const GlobalLock& lock);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~NighttimeSpo2Client() override;

    // Every workout, whatever it tracks.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    // Always-on: request_data BATCHING, whatever the latency (the nanoapp picks its own period).
    // There is no workout subscription to renew: false.
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;
    // A response that only acknowledges the pending flush completes it.
    void HandleResponseId(const Response& response) override;

  private:
    friend class SingleClientInstance<NighttimeSpo2Client>;
    NighttimeSpo2Client(SensorClientCallback* callback, const GlobalLock& lock);
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
