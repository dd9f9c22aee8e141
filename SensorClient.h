// The abstract base of every sensor client: the tracking bookkeeping all clients share.
//
// Owns: which data types are tracked always-on and in the workout, the tracking configurations,
// the workout's active duration, whether the client's nanoapp is connected, which stop requests
// are still owed to the nanoapp, the pending flush, and the failure and event counters the dump
// prints. A concrete client supplies the nanoapp side through the virtual hooks (what it
// supports; how to start, stop, pause, resume and re-subscribe; how to push calibration and
// offsets; how to parse incoming messages) and only decides *what* to send; this class decides
// *when*.
//
// Threads: the routing layer calls the public operations on binder threads; the connection layer
// calls OnConnected, OnDisconnected and OnSensorData on the context hub receive thread; timers
// and the clock listener may call in too.
// Lock: every public entry point takes the process-wide GlobalLock (recursive) for up to 5000 ms
// and counts a lock failure when it cannot; all members below are guarded by it. Hooks run with
// the lock held and may re-enter the client. Reports to the callback are made with it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GlobalLock.h"
#include "mapping/SensorClientCallback.h"
#include "mapping/SensorClientConfig.h"
#include "mapping/SensorClientTypes.h"
#include "mapping/SensorEvent.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SensorClient {
public:
    static constexpr uint32_t kLockTimeoutMs = 5000;

    SensorClient(SensorClientCallback* callback, const GlobalLock& lock);
    virtual ~SensorClient();
    SensorClient(const SensorClient&) = delete;
    SensorClient& operator=(const SensorClient&) = delete;

    // ---- What the client can do (used for routing) ----
    virtual bool IsWorkoutDataTypeSupported(SensorDataType type) const;
    virtual bool IsAlwaysOnDataTypeSupported(SensorDataType type) const;
    virtual std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const;
    virtual std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const;
    // True when the client takes part in a workout transition without producing `type`.
    virtual bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                            const std::optional<SensorTrackingConfig>& config);

    // ---- Aggregations (segments) ----
    [[nodiscard]] virtual bool SetAggregation(const SensorClientConfig& config,
                                              std::optional<SensorClientConfig> segment_config);
    // ---- Workout tracking ----
    [[nodiscard]] virtual bool StartWorkoutTracking(const SensorTrackingConfig& config,
                                                    const std::vector<SensorDataType>& types,
                                                    uint64_t start_ms,
                                                    uint64_t previous_duration_ms, bool resume);
    [[nodiscard]] virtual bool StartAggregationTracking(
            const std::vector<SensorClientConfig>& configs,
            const std::vector<SensorDataType>& types, uint64_t start_ns);
    [[nodiscard]] virtual bool PauseAggregationTracking(const std::vector<SensorDataType>& types,
                                                        uint64_t now_ms);
    [[nodiscard]] virtual bool StopAggregationTracking(const std::vector<SensorDataType>& types);
    virtual void ClearWorkoutOffset();
    virtual bool IsAggregatedCounterDataTypeSupported(SensorDataType type);

    [[nodiscard]] bool StopWorkoutTracking(const std::vector<SensorDataType>& types);
    [[nodiscard]] bool PauseWorkoutTracking(uint64_t now_ms);
    [[nodiscard]] bool ResumeWorkoutTracking(uint64_t now_ms);
    [[nodiscard]] bool UpdateWorkoutTracking(const SensorTrackingConfig& config);
    bool IsTrackingWorkoutDataType(SensorDataType type) const;
    std::vector<SensorDataType> GetTrackedWorkoutDataTypes() const;
    // Workout types followed by always-on types.
    std::vector<SensorDataType> GetAllTrackedDataTypes() const;
    void ClearCurrentWorkoutDataTypes();
    // Marks the workout as not started, so the next start is a start rather than a resume.
    void ClearWorkoutStarted();
    // Folds the current active stretch into the durations without ending it (lock held).
    void RecalculateWorkoutDuration(uint64_t now_ms);
    // The data types that exist only during a workout.
    static bool IsWorkoutDataType(SensorDataType type);

    // ---- Always-on tracking ----
    [[nodiscard]] bool StartAlwaysOnTracking(const SensorTrackingConfig& config,
                                             const std::vector<SensorDataType>& types);
    [[nodiscard]] bool StopAlwaysOnTracking(const std::vector<SensorDataType>& types);
    [[nodiscard]] bool UpdateAlwaysOnTracking(const SensorTrackingConfig& config);
    bool IsTrackingAlwaysOnDataType(SensorDataType type) const;
    // True while a workout is active or any always-on type is tracked.
    bool IsTrackingAnything() const;

    // ---- Offsets and calibration ----
    // `duration_ms`, when present and non-zero, becomes the total active duration.
    [[nodiscard]] bool SetDataOffset(const SensorDataOffset& offset,
                                     std::optional<uint64_t> duration_ms);
    [[nodiscard]] bool PushWorkoutOffsetsWhileTracking();
    [[nodiscard]] bool PushAlwaysOnOffsetsWhileTracking();
    [[nodiscard]] bool PushCalibrationIfNeeded();
    [[nodiscard]] bool PushAlwaysOnOffsetIfNeeded();
    [[nodiscard]] bool PushWorkoutOffsetIfNeeded(const std::vector<SensorDataType>& types);

    // ---- Flush ----
    // Asks the nanoapp to empty its buffers for `types`; completion is reported exactly once
    // through OnFlushCompleted (by the ack, AbortFlush or a disconnection).
    [[nodiscard]] bool Flush(const std::vector<SensorDataType>& types);
    void AbortFlush();

    // ---- Connection and data ----
    void OnConnected();
    void OnDisconnected();
    // `message` is the host protocol's nanoapp message record.
    void OnSensorData(const void* message);

    // Publishes "available" for the data type of each event (clients call it with every batch
    // they are about to report).
    void PublishAvailabilityAvailable(const std::vector<SensorEvent>& events);

    void DumpDebugInfo(int fd, const char** args, uint32_t num_args) const;

    const std::string& GetName() const { return name_; }

protected:
    // ---- Nanoapp-facing hooks: each sends one request (or pushes stored state) and reports
    // whether sending succeeded. Called with the lock held. ----
    virtual bool StartWorkout();
    virtual bool StopWorkout();
    virtual bool PauseWorkout();
    virtual bool ResumeWorkout();
    virtual bool StopAggregation();
    virtual bool StartAlwaysOn();
    virtual bool StopAlwaysOn();
    virtual bool UpdateSubscriptionForCounter(SensorCounterType counter);
    virtual bool FlushBatchBuffer(SensorCounterType counter);
    virtual bool SetOffset(const SensorDataOffset& offset);
    virtual void ClearSegmentOffsets();
    virtual bool PushCalibration();
    virtual bool PushAlwaysOnOffset();
    virtual bool PushWorkoutOffset();
    virtual void HandleSensorData(const void* message);
    // Forgets the last values kept for `types` (the offsets a reconnection would push), which
    // have just stopped, whether or not the stop could reach the nanoapp yet.
    virtual void ClearLastValues(const std::vector<SensorDataType>& types);
    // Called from HandleSensorData when the nanoapp confirms a flush (lock held).
    virtual void HandleFlushAck();
    virtual void HandleDebugDump(int fd, const char** args, uint32_t num_args) const;
    virtual void PublishAvailabilityAcquiring(const std::vector<SensorDataType>& types);

    // Takes the lock; counts a lock failure when it cannot.
    std::unique_lock<std::recursive_timed_mutex> AcquireLock() const;
    // Replaces where reports go (the single-instance clients take the latest caller's).
    void SetCallback(SensorClientCallback* callback);
    void ReportFlushCompleted();

    // Constant after construction.
    const GlobalLock& lock_;

    // Guarded by lock_.
    SensorClientCallback* callback_;  // may be null: nothing is reported
    SensorTrackingConfig workout_config_;
    std::optional<SensorTrackingConfig> aggregation_config_;
    SensorTrackingConfig always_on_config_;
    std::optional<uint64_t> active_stretch_start_ms_;
    std::optional<uint64_t> total_active_duration_ms_;
    std::optional<uint64_t> accumulated_duration_ms_;
    bool is_connected_ = false;
    bool is_workout_active_ = false;
    bool is_workout_paused_ = false;
    bool has_workout_started_ = false;
    std::vector<SensorDataType> flush_data_types_;
    std::vector<SensorDataType> workout_data_types_;
    std::vector<SensorDataType> always_on_data_types_;
    std::vector<SensorDataType> workout_offset_data_types_;
    bool is_flush_pending_ = false;
    bool is_stop_workout_pending_ = false;
    bool is_stop_always_on_pending_ = false;
    // A start made while the matching stop was still owed: the replay sends the stop, then a
    // start (a new workout unless the platform asked to resume one).
    bool is_workout_restart_pending_ = false;
    bool workout_restart_resumes_ = false;
    bool is_always_on_restart_pending_ = false;

    // Counters (guarded by lock_, except lock failures, counted exactly when the lock cannot be
    // had, so atomic).
    mutable std::atomic<uint32_t> lock_failures_{0};
    uint32_t start_workout_failures_ = 0;
    uint32_t pause_workout_failures_ = 0;
    uint32_t resume_workout_failures_ = 0;
    uint32_t stop_workout_failures_ = 0;
    uint32_t update_workout_failures_ = 0;
    uint32_t push_workout_offset_failures_ = 0;
    uint32_t start_always_on_failures_ = 0;
    uint32_t stop_always_on_failures_ = 0;
    uint32_t update_always_on_failures_ = 0;
    uint32_t push_always_on_offset_failures_ = 0;
    uint32_t push_calibration_failures_ = 0;
    uint64_t flush_failures_ = 0;
    uint32_t connected_events_ = 0;
    uint32_t disconnected_events_ = 0;
    uint32_t start_workout_requests_ = 0;
    uint32_t pause_workout_requests_ = 0;
    uint32_t resume_workout_requests_ = 0;
    uint32_t stop_workout_requests_ = 0;
    uint64_t always_on_batches_ = 0;
    uint64_t always_on_samples_ = 0;
    uint64_t workout_batches_ = 0;
    uint64_t workout_samples_ = 0;
    uint64_t aborted_flushes_ = 0;

    std::string name_;  // set by each concrete client
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
