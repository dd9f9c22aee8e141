// The site data client of the algorithm-library nanoapp: passes the nanoapp's opaque site data
// to the platform (always-on kTrovikSiteData), tells the nanoapp about every workout (it takes
// part in the start, pause, resume and stop of any workout data type), and pushes the host's
// boot time, which the nanoapp needs to stamp its data.
//
// Owns: the boot time last pushed (`last_host_boot_timestamp_`, empty at creation and after
// every connection, so that each connection pushes it again).
// One process-wide instance (MakeInstance), kept until exit; provider id 0.
// Threads and lock: as SensorClient; every member is guarded by GlobalLock. The clock listener
// calls PushCalibrationIfNeeded when the wall clock is set.
#pragma once

#include <cstdint>
#include <vector>

#include "SingleClientInstance.h"
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class TrovikSiteDataClient : public TrovikAlgoLibPbBuilder {
  public:
    static constexpr const char* kName = "TrovikSiteData";

    // Creates the instance on the first call; later calls reuse it and set the callback. Never
    // null.
    static TrovikSiteDataClient* MakeInstance(SensorClientCallback* callback,
                                              const GlobalLock& lock);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~TrovikSiteDataClient() override;

    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    // Every workout, whatever it tracks.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

    // Forgets the boot time pushed, then the base's connection replay.
    void OnNanoappConnected() override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // Pushes the host's boot time unless this connection already has it.
    bool PushCalibration() override;
    void HandleResponseData(const ::orx_hal::trovik::Response& response) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    friend class SingleClientInstance<TrovikSiteDataClient>;
    TrovikSiteDataClient(SensorClientCallback* callback, const GlobalLock& lock);

    // Guarded by GlobalLock; its field is present once a boot time was pushed.
    ::orx_hal::trovik::Request::TimestampConfiguration last_host_boot_timestamp_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
