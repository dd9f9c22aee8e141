// The client of the auto-pause nanoapp: during a workout the nanoapp watches whether the wearer
// stands still, and this client reports each change between paused and running to the platform
// as an auto-pause event, delivered at once rather than with the batched metrics.
//
// Owns: the last auto-pause state (`is_auto_paused_`), set by the transitions the nanoapp reports
// and by an accepted offset, and cleared when the workout stops. It is pushed to the nanoapp
// before every (re)start of tracking, so that after a restart of this process (or of the
// nanoapp) both continue in the state the platform last saw; repeated states are not reported.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages and connection
// events on the context hub receive thread, all under GlobalLock, which guards every member.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "SingleClientInstance.h"
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class AutoPauseClient : public DistanceElevationPbBuilder {
  public:
    static constexpr const char* kName = "AutoPause";

    // Creates the instance on the first call; later calls reuse it and replace the event
    // callback; the lock is that of the first call. Never null.
    static AutoPauseClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~AutoPauseClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    // Auto-pause has no always-on side: nothing to start or stop.
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // The workout always streams: a transition must never wait for a batch. No always-on
    // subscription exists (false, nothing sent).
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;
    // Accepts kAutoPause with an integer value: 1 means paused, any other value running.
    bool SetOffset(const SensorDataOffset& offset) override;
    // Sends the current state, paused or not.
    bool PushWorkoutOffset() override;
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    friend class SingleClientInstance<AutoPauseClient>;
    AutoPauseClient(SensorClientCallback* callback, const GlobalLock& lock);

    // Guarded by GlobalLock.
    bool is_auto_paused_ = false;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
