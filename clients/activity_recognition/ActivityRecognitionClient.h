// The client of the activity recognition nanoapp: automatic exercise detection. It configures
// which exercise types the nanoapp may auto-start (with their notification latency), feeds it
// the user's age and resting heart rate from the calibration store, tells it when a workout
// starts, pauses, resumes and stops, and turns its auto-start and auto-stop reports into
// activity-recognition events.
//
// Owns: the merged auto-start configuration (one entry per exercise type, in the order the types
// were first configured; entries change but are never removed, and the whole list is sent again
// on every connection), the last auto-start report with a state (so that an auto-start the
// platform may still be waiting on is reported as lost when the nanoapp goes away), and the
// callback its events go to. Reads the user parameters from the calibration store.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: configuration and workout requests on binder threads,
// connection changes and nanoapp messages on the context hub receive thread, all under
// GlobalLock, which guards every member below (the dump too reads under it).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "clients/activity_recognition/ActivityRecognitionPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ActivityRecognitionClient : public ActivityRecognitionPbBuilder {
  public:
    static constexpr const char* kName = "ActivityRecognition";
    // The auto-start state that means "detected, waiting for the platform", and the one that
    // tells the platform such a detection was lost.
    static constexpr uint32_t kAutoStartStateDetected = 1;
    static constexpr uint32_t kAutoStartStateLost = 2;

    // Creates the instance on the first call; later calls reuse it. Every call sets the callback
    // the events go to. The lock and the store are those of the first call. Never null.
    static ActivityRecognitionClient* MakeInstance(SensorClientCallback* callback,
                                                   const GlobalLock& lock,
                                                   const CalibrationManager& calibration_manager);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~ActivityRecognitionClient() override;

    // Only kAutoStop can be tracked; kAutoStart is reported, never tracked.
    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;

    // Merges `configs` into the configuration (an entry of a known exercise type is replaced,
    // a new one appended) and, when connected, sends the whole configuration. True when stored
    // and, if connected, sent; false on a lock timeout or a failed send (the configuration stays
    // stored and is sent again on the next connection or update).
    [[nodiscard]] bool ConfigAutoStartDetection(
            const std::vector<ArAutoStartConfiguration>& configs);
    // Sends the whole configuration again when connected (after the user's profile or resting
    // heart rate changed). True when there was nothing to send or it was sent.
    [[nodiscard]] bool UpdateNanoAppArConfig();

    // Marks the nanoapp connected and sends what it must know: a stop still owed from the time
    // without connection, then the whole configuration. A running workout is not resumed.
    void OnNanoappConnected() override;
    // Reports a pending auto-start as lost, then the base's disconnection handling.
    void OnNanoappDisconnected() override;

    // The configuration as stored (for tests and the dump).
    std::vector<ArAutoStartConfiguration> GetAutoStartConfigs() const;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    ActivityRecognitionClient(SensorClientCallback* callback, const GlobalLock& lock,
                              const CalibrationManager& calibration_manager);

    // True when `exercise_type` has an entry with auto-start enabled (lock held).
    bool IsAutoStartEnabledLocked(int32_t exercise_type) const;
    // The lost-auto-start rule (lock held).
    void HandlePossibleMcuCrash();
    void ReportEvents(const std::vector<SensorEvent>& events);
    static SensorEvent MakeAutoStartEvent(uint64_t timestamp_ns, uint32_t state,
                                          uint32_t exercise_type);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    std::vector<ArAutoStartConfiguration> auto_start_configs_;
    std::optional<SensorAutoStartData> last_auto_start_event_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
