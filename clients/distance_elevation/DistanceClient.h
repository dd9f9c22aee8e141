// The client of the distance nanoapp: cumulative distance of the running workout
// (kDistanceWorkout) and of the always-on counters (kDistanceAlwaysOn), and the step-length
// calibration the nanoapp learns, which it has stored and pushes back on every (re)connection.
//
// Owns: the last accepted distance of each counter kind (also the offset the nanoapp continues
// from after a reconnection), the newest accepted sample time of each kind, and the function
// that stores a received calibration model (bound to the calibration store by the registry).
// Reads the stored model from the calibration store.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages on the context
// hub receive thread, all under GlobalLock, which guards every member below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DistanceClient : public DistanceElevationPbBuilder {
  public:
    // Stores a model received from the nanoapp; true when stored.
    using CalibrationUpdateFunction =
            std::function<bool(const ::distance_elevation::CalibrationModel&)>;

    static constexpr const char* kName = "Distance";
    // The largest rise of a counter between two accepted samples.
    static constexpr float kMaxDistanceJumpM = 10000.0f;
    // The exercise type for which no workout distance is tracked.
    static constexpr int32_t kPreparingExerciseType = 95;

    // Creates the instance on the first call; later calls reuse it. Every call replaces the
    // event callback and the update function; the lock and the store are those of the first
    // call. Never null.
    static DistanceClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                        const CalibrationManager& calibration_manager,
                                        CalibrationUpdateFunction update_function);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~DistanceClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    // Takes part in workouts that ask for speed or pace, which the platform derives from
    // distance.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

    // Refused (false, nothing sent) for the exercise type PREPARING.
    [[nodiscard]] bool StartWorkoutTracking(const SensorTrackingConfig& config,
                                            const std::vector<SensorDataType>& types,
                                            uint64_t start_ms, uint64_t previous_duration_ms,
                                            bool resume) override;
    void ClearWorkoutOffset() override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // Accepts kDistanceWorkout and kDistanceAlwaysOn with a value; a value that is not a float
    // leaves the kind without a valid offset (still true).
    bool SetOffset(const SensorDataOffset& offset) override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    bool PushWorkoutOffset() override;
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    DistanceClient(SensorClientCallback* callback, const GlobalLock& lock,
                   const CalibrationManager& calibration_manager);

    // Appends the event of every acceptable sample of `response` (one counter kind) to `events`.
    void HandleSamples(const ::distance_elevation::Response& response,
                       std::vector<SensorEvent>* events);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    CalibrationUpdateFunction calibration_update_callback_;
    uint64_t last_always_on_timestamp_ = 0;
    uint64_t last_workout_timestamp_ = 0;
    std::optional<float> last_workout_distance_;
    std::optional<float> last_always_on_distance_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
