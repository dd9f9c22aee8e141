// The client of the trajectory nanoapp: the GNSS location fixes of a workout. Every complete fix
// becomes a location event (kLocation); when the workout also asks for kOemLocation, it becomes
// an OEM location record too, whose altitude is referred to mean sea level with the geoid height
// the platform altitude service gives for the place. Location availability is reported with a
// grace period: "acquiring" only when no fix came within it.
//
// Owns: the altitude service client with its worker thread; the last geoid answer (`msl_data_`)
// and the fixes held until an answer covers them (`pending_locations_`); the availability grace
// timer; the counters the dump prints. Every fix and every OEM record is written to the log as a
// CSV line at debug level only (they are personal data; a user build does not log them), and the
// dump shows the place of the last geoid answer rounded to 0.01 degree.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and locks:
// - requests on binder threads and nanoapp messages on the context hub receive thread, under
//   GlobalLock, as SensorClient; GlobalLock guards the base's members, the workout counters and
//   `altitude_service_client_`;
// - geoid answers on the altitude worker thread: it takes GlobalLock, then `msl_mutex_`, builds
//   the records of the held fixes, releases `msl_mutex_` and reports them with GlobalLock held;
// - the grace timer's expiry on the timer dispatcher thread: it takes GlobalLock and reports
//   "acquiring" only while the grace it was armed for is still running and kLocation tracked.
// Lock order: GlobalLock, then `msl_mutex_`, then the altitude client's own mutex (taken inside
// RequestMslConversion). Nothing takes GlobalLock while holding `msl_mutex_`, and nothing reports
// while holding `msl_mutex_`.
// The destructor stops the altitude worker and then the timer; neither may be destroyed with
// GlobalLock held (both may be waiting for it), so the instance is never destroyed under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Timer.h"
#include "clients/distance_elevation/AltitudeServiceClient.h"
#include "clients/trajectory/TrajectoryPbBuilder.h"
#include "orx_hal_oem_location.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class TrajectoryClient : public TrajectoryPbBuilder {
  public:
    static constexpr const char* kName = "Trajectory";
    // The exercise type for which no location is tracked.
    static constexpr int32_t kPreparingExerciseType = 95;
    // How long kLocation may go without a fix after tracking starts before "acquiring" is
    // reported.
    static constexpr std::chrono::milliseconds kLocationAvailabilityGrace{10000};
    // The most fixes held while a geoid lookup runs; beyond it the oldest is dropped. A healthy
    // service answers within a few seconds (the lookup waits at most 5 s for the service, then
    // retries once), so this is only reached while the service hangs: ten minutes of fixes at
    // 1 Hz (some 60 KB) keeps a long stall recoverable without letting the queue grow for the
    // whole workout.
    static constexpr size_t kMaxPendingLocations = 600;
    // After a failed lookup the fixes use the ellipsoid altitude as sea-level altitude, and the
    // next fix asks again once this interval has passed (not at every fix: a missing service
    // would otherwise cost a lookup, an error line and a failure report every second).
    static constexpr std::chrono::milliseconds kFailedLookupRetryInterval{30000};
    // The dump shows the place of the last geoid answer rounded to this many 1e-7 degree
    // (0.01 degree, about 1 km): enough to tell where a conversion went wrong, not where the
    // user was.
    static constexpr int32_t kDumpCoordinateStepE7 = 100000;

    // Creates the instance on the first call; later calls reuse it. Every call replaces the
    // event callback and the altitude service client (the previous one is stopped, without
    // GlobalLock). The lock is that of the first call. Never null.
    static TrajectoryClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();
    // For tests only: the grace period of every instance from now on (kLocationAvailabilityGrace
    // until set; a value <= 0 restores it).
    static void SetLocationAvailabilityGraceForTest(std::chrono::milliseconds grace);
    // For tests only: the retry interval after a failed lookup (kFailedLookupRetryInterval until
    // set; a negative value restores it, 0 asks again at the next fix).
    static void SetFailedLookupRetryIntervalForTest(std::chrono::milliseconds interval);

    // Stops the altitude worker, then the grace timer.
    ~TrajectoryClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;

    // Refused (false, nothing sent) for the exercise type PREPARING and for kOemLocation without
    // kLocation. A failed geoid answer is forgotten (a new workout asks again); a start that
    // begins a new workout drops the fixes still held from the last one.
    [[nodiscard]] bool StartWorkoutTracking(const SensorTrackingConfig& config,
                                            const std::vector<SensorDataType>& types,
                                            uint64_t start_ms, uint64_t previous_duration_ms,
                                            bool resume) override;

    // The altitude service's answer, on the altitude worker thread: stores it and releases the
    // held fixes it covers, in order, as OEM location records. A failed lookup (0 m, valid for
    // 10000 m) releases them with the ellipsoid altitude. Nothing is released once the workout no
    // longer tracks kOemLocation.
    void OnGeoidHeightReceivedCallback(bool success, double geoid_height_m, double latitude_deg,
                                       double longitude_deg, float expiration_distance_m);

    // Geoid lookups asked for over the life of the process.
    uint32_t GetNumMslConversions() const { return num_msl_conversions_.load(); }
    // Fixes held for a geoid answer.
    size_t GetNumPendingLocations() const;

  protected:
    // A delivery request with the stored workout configuration (BATCHING or STREAMING).
    bool StartWorkout() override;
    bool ResumeWorkout() override;
    bool PauseWorkout() override;
    // Zeroes the workout counters, then STOP.
    bool StopWorkout() override;
    bool StopAggregation() override;
    // Stopping kLocation ends its grace; stopping kOemLocation drops the held fixes.
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;
    // "Acquiring" at once for every type but kLocation, which gets the grace period instead.
    void PublishAvailabilityAcquiring(const std::vector<SensorDataType>& types) override;

  private:
    // The last geoid answer and the place it was asked for.
    struct MslData {
        bool success = false;
        int32_t lat_deg_e7 = 0;
        int32_t lng_deg_e7 = 0;
        float expiration_distance_m = 0.0f;
        float geoid_height_m = 0.0f;
    };
    using GnssLocation = ::orx_hal::oem::trajectory::Response::GnssLocation;

    TrajectoryClient(SensorClientCallback* callback, const GlobalLock& lock);

    // The fixes of one response (GlobalLock held).
    void HandleLocations(const ::orx_hal::oem::trajectory::Response& response);
    // Makes the OEM record of `fix` into `events` when the last geoid answer covers it; else
    // asks for the geoid height at the fix and returns false. `from_callback`: the fix was held
    // and is released by an answer that has just arrived. `msl_mutex_` held.
    bool GenerateOemLocationDataLocked(const GnssLocation& fix, std::vector<SensorEvent>* events,
                                       bool from_callback);
    void RequestMslConversionLocked(const GnssLocation& fix);
    // Makes the records of the held fixes in order, up to the first one the geoid data does not
    // cover. `msl_mutex_` held.
    void ReleasePendingLocationsLocked(std::vector<SensorEvent>* events);
    // Holds `fix`, dropping the oldest when the queue is full. `msl_mutex_` held.
    void HoldLocationLocked(const GnssLocation& fix);
    void ClearPendingLocations();
    // Reports "available" for the events, then the events as `type` (GlobalLock held).
    void ReportEvents(SensorEventType type, const std::vector<SensorEvent>& events);
    void StartLocationGrace();
    void CancelLocationGrace();
    // The grace timer's expiry (timer dispatcher thread).
    void OnLocationGraceExpired();

    // Guarded by GlobalLock. Replaced under it; the replaced one is destroyed without it (its
    // worker may be waiting for the lock to deliver an answer).
    std::unique_ptr<AltitudeServiceClient> altitude_service_client_;
    uint32_t num_location_messages_received_in_workout_ = 0;
    uint32_t num_location_data_points_received_in_workout_ = 0;
    // Armed grace: set when the timer is started, cleared when it is cancelled or expires, so
    // that an expiry that ran into a fix (or a stop) already holding the lock reports nothing.
    bool location_grace_armed_ = false;
    // When the armed grace ends, on the boot-time clock of the timer.
    uint64_t location_grace_deadline_ns_ = 0;

    // Counted under `msl_mutex_`, read by the dump and tests without it.
    std::atomic<uint32_t> num_msl_conversions_{0};

    mutable std::mutex msl_mutex_;
    // Guarded by msl_mutex_.
    std::optional<MslData> msl_data_;
    std::deque<GnssLocation> pending_locations_;
    // A lookup was asked for and its answer has not arrived. While it runs, new fixes queue
    // behind the held ones; with none running, held fixes (left by an answer that could not
    // take GlobalLock) are released by the next fix.
    bool lookup_in_flight_ = false;
    // When the last failed answer arrived (boot-time clock); a fix asks again once the retry
    // interval has passed since.
    uint64_t failed_lookup_at_ns_ = 0;
    bool pending_overflow_logged_ = false;

    // Declared last, so destroyed first among the members: its expiry reads the base's state.
    Timer location_availability_timer_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
