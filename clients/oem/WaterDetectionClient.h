// The client of the water detection nanoapp: it produces no data type of its own, but hears of
// every workout so that the nanoapp knows when to look for water and for which exercise. A start
// or resume sends start_workout with the workout's exercise type, a pause or stop sends
// stop_workout, so the nanoapp hears each pause and resume as a stop and a new start.
//
// Owns nothing beyond its protocol layer's request ids.
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, connection events on the context
// hub receive thread, all under GlobalLock.
#pragma once

#include <optional>

#include "SingleClientInstance.h"
#include "clients/oem/WaterDetectionPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class WaterDetectionClient : public WaterDetectionPbBuilder {
  public:
    static constexpr const char* kName = "WaterDetection";

    // Creates the instance on the first call; later calls reuse it and replace the callback
    // only; the lock is that of the first call. Never null.
    static WaterDetectionClient* MakeInstance(SensorClientCallback* callback,
                                              const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~WaterDetectionClient() override;

    // Takes part in every workout, whatever it measures.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;

  private:
    friend class SingleClientInstance<WaterDetectionClient>;

    WaterDetectionClient(SensorClientCallback* callback, const GlobalLock& lock);
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
