// The client of the cardio load nanoapp: the training load of the day (kCardioLoadAlwaysOn) and
// of the running workout (kCardioLoadWorkout), delivered to the platform as opaque events (a
// serialized CardioLoadData each). It feeds the nanoapp the user's gender, age and resting heart
// rate and the host's boot time, and gives it back its counters after a restart.
//
// Owns: the last always-on and workout results (also the offsets the nanoapp continues from), the
// configuration last pushed since the nanoapp connected (so that only changes are pushed again),
// and the last always-on value file. The file is what a restart of the process starts from: it is
// written in the background by PersistentFileWriter (temporary file, sync, rename), so a message
// never waits for storage under GlobalLock and a crash leaves the old value or the new one, and is
// read back only while no value is held in memory, so a missing, unreadable or older file never
// takes back a newer value. Reads the user parameters from the calibration store.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages and connection
// events on the context hub receive thread, clock changes on the clock listener, all under
// GlobalLock, which guards every member below that is not constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "clients/cardio_load/CardioLoadPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class CardioLoadClient : public CardioLoadPbBuilder {
  public:
    static constexpr const char* kName = "CardioLoad";
    static constexpr const char* kLastAlwaysOnFilePath =
            "/data/vendor/orxhal/last_cardio_load_always_on.data";

    // Creates the instance on the first call; later calls reuse it and replace the event
    // callback only; the lock, the store and the path are those of the first call. Never null.
    static CardioLoadClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                          const CalibrationManager& calibration_manager,
                                          const std::string& last_always_on_file_path);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~CardioLoadClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    // Hears of every workout, whatever it measures.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;
    void ClearWorkoutOffset() override;
    // Forgets what was pushed, so that the nanoapp gets the whole configuration again, then
    // replays the tracking state.
    void OnNanoappConnected() override;

    // A saved value is refused unless it is exactly one CardioLoadData with a total load and
    // nothing beyond its two fields, each a finite number of at least 0.
    static std::optional<::orx_hal::oem::cardio_load::CardioLoadData> ParseSavedAlwaysOn(
            const std::string& content);

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // Accepts kCardioLoadAlwaysOn and kCardioLoadWorkout with bytes: none stand for {0, 0},
    // others must be a CardioLoadData with a minute load.
    bool SetOffset(const SensorDataOffset& offset) override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    bool PushWorkoutOffset() override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    CardioLoadClient(SensorClientCallback* callback, const GlobalLock& lock,
                     const CalibrationManager& calibration_manager, std::string path);

    void HandleSamples(const ::orx_hal::oem::cardio_load::Response& response);
    // Keeps `data` as the last value of its kind; an always-on value also goes to the file.
    // False when an always-on value cannot be serialized.
    bool SetLastCardioLoadDataSample(::orx_hal::oem::cardio_load::DataType data_type,
                                     const ::orx_hal::oem::cardio_load::CardioLoadData& data);
    // The saved always-on value (the newest one handed to the writer, else the file's), or
    // nothing when there is none or it is refused.
    std::optional<::orx_hal::oem::cardio_load::CardioLoadData> ReadLastAlwaysOnFromFile() const;

    // Constant after construction.
    const CalibrationManager& calibration_manager_;
    const std::string last_always_on_file_path_;

    // Guarded by GlobalLock.
    std::optional<::orx_hal::oem::cardio_load::CardioLoadData> last_always_on_sample_;
    std::optional<::orx_hal::oem::cardio_load::CardioLoadData> last_workout_sample_;
    ::orx_hal::oem::cardio_load::Request::PushConfiguration last_pushed_configuration_;
    // The content last handed to the writer: an unchanged value is not written again.
    std::string last_saved_content_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
