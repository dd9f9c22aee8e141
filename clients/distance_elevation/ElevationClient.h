// The client of the elevation nanoapp: cumulative elevation gain and flights of stairs (workout
// and always-on) and the absolute elevation during a workout; the barometer pressure bias the
// nanoapp learns, which it has stored and pushes back on every (re)connection; and the
// nanoapp's questions for the geoid height, which it forwards to the platform altitude service
// and answers when the service does.
//
// Owns: the last accepted flights and gain of each counter kind (also the offsets the nanoapp
// continues from), the message counters the dump prints, the function that stores a received
// pressure bias (bound to the calibration store by the registry), and the altitude service
// client with its worker thread. Reads the stored configuration from the calibration store.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages on the context
// hub receive thread, all under GlobalLock, which guards every member below. Geoid answers
// arrive on the altitude worker thread, which takes GlobalLock before it pushes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "clients/distance_elevation/AltitudeServiceClient.h"
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ElevationClient : public DistanceElevationPbBuilder {
  public:
    // Stores a configuration received from the nanoapp; true when stored.
    using ElevationUpdateFunction =
            std::function<bool(const ::distance_elevation::ElevationConfiguration&)>;

    static constexpr const char* kName = "Elevation";
    // The workout mode in which the nanoapp takes part in every workout.
    static constexpr int32_t kAllWorkoutsMode = 4;
    // The largest rise of a counter between two accepted samples.
    static constexpr uint32_t kMaxWorkoutFlightsJump = 1000;
    static constexpr uint32_t kMaxAlwaysOnFlightsJump = 30000;
    static constexpr float kMaxWorkoutGainJumpM = 1000.0f;
    static constexpr float kMaxAlwaysOnGainJumpM = 30000.0f;

    // Creates the instance on the first call; later calls reuse it. Every call replaces the
    // event callback, the update function and the altitude service client (the previous one is
    // stopped). The lock and the store are those of the first call. Never null.
    static ElevationClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                         const CalibrationManager& calibration_manager,
                                         ElevationUpdateFunction update_function);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    // Stops the altitude worker first.
    ~ElevationClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    // In workout mode 4 (taken from `config`, else from the stored workout configuration) the
    // nanoapp takes part in every workout, whatever it tracks.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;
    void ClearWorkoutOffset() override;

    // The altitude service's answer to a geoid height question, on the altitude worker thread:
    // pushed to the nanoapp as it is, a failed lookup included (0 m, valid for 10000 m).
    void OnGeoidHeightReceivedCallback(bool success, double geoid_height_m, double latitude_deg,
                                       double longitude_deg, float expiration_distance_m);

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // Accepts a float value for the gain and flights types; flights must be a whole number's
    // worth (finite and within the 32-bit range), else the offset is refused.
    bool SetOffset(const SensorDataOffset& offset) override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    bool PushWorkoutOffset() override;
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    ElevationClient(SensorClientCallback* callback, const GlobalLock& lock,
                    const CalibrationManager& calibration_manager);

    // Appends the event of every acceptable sample of `response` (one counter kind) to `events`.
    void HandleSamples(const ::distance_elevation::Response& response,
                       std::vector<SensorEvent>* events);
    void ClearWorkoutValues();
    // Pushes the valid values of one counter kind; true when every push made succeeded.
    bool PushOffsets(::distance_elevation::CounterType counter_type,
                     const std::optional<int32_t>& flights,
                     const std::optional<float>& elevation_gain);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    std::optional<int32_t> last_always_on_flights_;
    std::optional<int32_t> last_workout_flights_;
    std::optional<float> last_always_on_elevation_gain_;
    std::optional<float> last_workout_elevation_gain_;
    ElevationUpdateFunction elevation_update_callback_;
    // Replaced under GlobalLock; the replaced one is destroyed without it (its worker may be
    // waiting for the lock to deliver an answer).
    std::unique_ptr<AltitudeServiceClient> altitude_service_client_;
    uint32_t num_flight_of_stairs_messages_in_workout_ = 0;
    uint32_t num_elevation_gain_messages_in_workout_ = 0;
    uint32_t num_absolute_elevation_messages_in_workout_ = 0;
    uint32_t num_flight_of_stairs_messages_always_on_ = 0;
    uint32_t num_elevation_gain_messages_always_on_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
