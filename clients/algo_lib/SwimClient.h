// The swim client of the algorithm-library nanoapp: reports the lap count of a swimming workout
// (workout kSwimLapCount), pushes the pool configuration from the calibration store, and sends
// the lap count offset to continue from before a workout (re)starts.
//
// Owns: the lap count offset (`swim_offset_`), set by an accepted SetOffset and dropped when the
// workout stops (not when only an aggregation stops) or by ClearWorkoutOffset. Reads the pool
// configuration from the calibration store.
// One process-wide instance (MakeInstance), kept until exit; provider id 4.
// Threads and lock: as SensorClient; every member is guarded by GlobalLock.
#pragma once

#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "SingleClientInstance.h"
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SwimClient : public TrovikAlgoLibPbBuilder {
  public:
    static constexpr const char* kName = "Swim";

    // Creates the instance on the first call; later calls reuse it and set the callback. The
    // lock and store are those of the first call. Never null.
    static SwimClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                    const CalibrationManager& calibration_manager);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~SwimClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    void ClearWorkoutOffset() override;

  protected:
    bool StartWorkout() override;
    // Drops the offset, then stop_workout.
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    // stop_workout; the offset is kept.
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // A lap count offset: the platform's unsigned lap count, or a serialized SwimData with all
    // four values (empty bytes: all zero). False, and nothing changed, for anything else.
    bool SetOffset(const SensorDataOffset& offset) override;
    // The pool configuration when the store holds one; true otherwise.
    bool PushCalibration() override;
    // set_initial_value with the offset when one is held; true otherwise.
    bool PushWorkoutOffset() override;
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    void HandleResponseData(const ::orx_hal::trovik::Response& response) override;

  private:
    friend class SingleClientInstance<SwimClient>;
    SwimClient(SensorClientCallback* callback, const GlobalLock& lock,
               const CalibrationManager& calibration_manager);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    std::optional<::orx_hal::oem::swim::SwimData> swim_offset_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
