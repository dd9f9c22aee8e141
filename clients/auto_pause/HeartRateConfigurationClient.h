// The client of the heart-rate configuration nanoapp. It produces no data: it follows every
// workout so that its nanoapp learns when a workout starts, pauses, resumes and stops, with the
// workout's mode, exercise type and GPS flag. Every message from the nanoapp is ignored.
//
// Owns nothing beyond the protocol layer's request ids.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient; every hook runs under GlobalLock.
#pragma once

#include <optional>

#include "SingleClientInstance.h"
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class HeartRateConfigurationClient : public DistanceElevationPbBuilder {
  public:
    static constexpr const char* kName = "HeartRateConfiguration";

    // Creates the instance on the first call; later calls reuse it and replace the event
    // callback; the lock is that of the first call. Never null.
    static HeartRateConfigurationClient* MakeInstance(SensorClientCallback* callback,
                                                      const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~HeartRateConfigurationClient() override;

    // Takes part in every workout that tracks any workout data type.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;

  private:
    friend class SingleClientInstance<HeartRateConfigurationClient>;
    HeartRateConfigurationClient(SensorClientCallback* callback, const GlobalLock& lock);
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
