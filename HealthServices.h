// The binder service and the receiver of every client report.
//
// HealthServices is created once by the process entry and lives as long as the process. It is the
// IHealthServices binder object the platform's health service talks to, and the
// SensorClientCallback every sensor client reports through.
//
// Threads: binder threads call the IHealthServices operations and deliver the listener's death
// notice; client, timer and worker threads call the SensorClientCallback operations.
//
// Locks: operations that change tracking run under the process-wide service request lock
// (AcquireServiceRequestLock, recursive, tried for 5 s). The listener reference has its own small
// mutex because setDataListener replaces it on a binder thread while other threads read it;
// readers always take a local copy (GetListener). The failure record has a small mutex of its own
// too, since failures are recorded from several threads and dump reads it.
//
// Segments: an automatic segment switch runs on the service's segment thread (one at a time; a
// switch that comes due while one runs is performed by that thread when the running one ends),
// so that the context hub's receive thread, which reports the transition goal with GlobalLock
// held, never waits for a switch. segment_mutex_ guards the thread handle, the scheduled
// configuration and the exercise's data types; it is taken after GlobalLock, never before.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>
#include <android/binder_auto_utils.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataUpdateBatch.h"
#include "FlushController.h"
#include "GlobalLock.h"
#include "SensorClientsManager.h"
#include "Timer.h"
#include "mapping/SensorClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The instance name the service is registered under.
inline constexpr char kHealthServicesInstance[] =
        "vendor.tolvar_vesperine.healthservices.IHealthServices/default";

// How long an operation waits for the service request lock.
inline constexpr int64_t kServiceRequestLockTimeoutNs = 5'000'000'000;

// The process-wide service request lock: locked when the guard owns it, not locked when the
// 5-second attempt timed out. The mutex is recursive, so a thread holding it gets it again at once.
std::unique_lock<std::recursive_timed_mutex> AcquireServiceRequestLock();

// Reports the OrxHalRequestFailed vendor atom to the statistics service, synchronously. Returns
// true when the service accepted it; false (atom dropped) when the service is not declared or
// cannot be reached.
bool LogOrxHalRequestFailedAtom(uint64_t timestamp_ns, int32_t error_code, int32_t request_type,
                                uint32_t line);

class HealthServices : public hal::BnHealthServices, public SensorClientCallback {
public:
    HealthServices();
    ~HealthServices() override;

    // Brings up everything below the service. `on_connected` runs each time the connection to
    // the context hub is established; it must not be empty. Returns false when the service
    // cannot work (the process then exits without registering).
    [[nodiscard]] bool Initialize(std::function<void()> on_connected);
    // The rest of Initialize once the clients manager exists (tests hand in their own).
    [[nodiscard]] bool InitializeWithClientsManager(std::unique_ptr<SensorClientsManager> manager);

    // Runs when the listener's process dies: forgets the listener and stops everything tracked.
    void HandleSystemServiceDeath();

    // Records a refused request (the failure record and the vendor atom). `function` may be null.
    void LogFailedRequest(const char* function, uint32_t line, int32_t error_code,
                          int32_t request_type);

    // Hands the queued flush requests to the clients, one at a time, in a loop: requests that
    // complete at once are finished and the next one is served, until one is outstanding or the
    // queue is empty. Called again from within a completion that this loop caused, it only
    // tells the loop to go on. True when nothing was served or the clients accepted the first
    // request served.
    [[nodiscard]] bool ServeNextFlushRequest();
    // Flush timeout of request `serial`: every client gives up first, then whatever is still
    // outstanding is given up, the request completes, and only then is the next one served.
    // Does nothing when another request is current by now.
    void AbortFlush(uint64_t serial);
    // The flush timer's expiry: aborts the request the timer was armed for once its deadline has
    // passed; an expiry of an earlier arming (the request was answered meanwhile) does nothing.
    void OnFlushTimeout();

    // Starts the scheduled segment on the segment thread (the transition goal was reached at
    // `transition_ns`, coprocessor time). Does nothing without a scheduled configuration. Never
    // waits: when a switch is still running, this one is recorded and follows it.
    void StartNewSegmentFromAnotherThread(uint64_t transition_ns);

    // Test hook: the segment-switch state the data path checks for stray samples (the switch
    // itself sets it in production).
    void SetSegmentSwitchStateForTest(bool in_progress, uint64_t transition_ns,
                                      uint64_t new_segment_start_ns);

    // The current listener (a copy: safe to call while setDataListener replaces it).
    std::shared_ptr<hal::IHealthServicesCallback> GetListener() const;

    // ndk::ICInterface
    binder_status_t dump(int fd, const char** args, uint32_t num_args) override;

    // IHealthServices
    ndk::ScopedAStatus getSupportedGoals(std::vector<hal::DataTypeGoal>* _aidl_return) override;
    ndk::ScopedAStatus getSupportedMetrics(std::vector<hal::DataType>* _aidl_return) override;
    ndk::ScopedAStatus getAutoStartCapabilities(
            hal::AutoStartCapabilities* _aidl_return) override;
    ndk::ScopedAStatus getAutoPauseAndResumeEnabledExerciseTypes(
            std::vector<hal::ExerciseType>* _aidl_return) override;
    ndk::ScopedAStatus getAutoStopEnabledExerciseTypes(
            std::vector<hal::ExerciseType>* _aidl_return) override;
    ndk::ScopedAStatus startAutomaticExerciseDetection(
            const std::vector<hal::AutoStartConfig>& in_configs,
            const std::optional<hal::AutoStartEvent>& in_event) override;
    ndk::ScopedAStatus stopAutomaticExerciseDetection(
            const std::vector<hal::ExerciseType>& in_exerciseTypes) override;
    ndk::ScopedAStatus startTracking(const hal::TrackingConfig& in_config,
                                     const std::vector<hal::DataType>& in_dataTypes,
                                     const std::vector<hal::DataTypeOffset>& in_offsets,
                                     bool in_isPaused) override;
    ndk::ScopedAStatus pauseTracking(const std::vector<hal::DataType>& in_dataTypes) override;
    ndk::ScopedAStatus resumeTracking(const std::vector<hal::DataType>& in_dataTypes) override;
    ndk::ScopedAStatus stopTracking(const std::vector<hal::DataType>& in_dataTypes) override;
    ndk::ScopedAStatus flush(int32_t in_flushId,
                             const std::vector<hal::DataType>& in_dataTypes) override;
    ndk::ScopedAStatus updateTrackingConfig(
            const hal::TrackingConfig& in_config,
            const std::vector<hal::DataType>& in_dataTypes) override;
    ndk::ScopedAStatus resetDataTypeOffsets(
            const std::vector<hal::DataTypeOffset>& in_offsets) override;
    ndk::ScopedAStatus addGoal(const hal::DataTypeGoal& in_goal) override;
    ndk::ScopedAStatus removeGoal(const hal::DataTypeGoal& in_goal) override;
    ndk::ScopedAStatus setDataListener(
            const std::shared_ptr<hal::IHealthServicesCallback>& in_listener) override;
    ndk::ScopedAStatus setHeartRateAlertParams(const hal::HrAlertParams& in_params) override;
    ndk::ScopedAStatus setProfile(float in_heightCm, float in_weightKg, int32_t in_ageYears,
                                  hal::Gender in_gender) override;
    ndk::ScopedAStatus setSwimmingPoolLength(int32_t in_lengthMeters) override;
    ndk::ScopedAStatus setGolfShotDetectionParams(
            const hal::GolfShotDetectionParams& in_params) override;
    ndk::ScopedAStatus setOemCustomConfiguration(int32_t in_configId,
                                                 const std::vector<uint8_t>& in_payload) override;
    ndk::ScopedAStatus setTestMode(bool in_enabled) override;
    ndk::ScopedAStatus getSupportedMetricsMapping(
            std::vector<hal::MetricsMapping>* _aidl_return) override;
    ndk::ScopedAStatus startTrackingWithAggregations(
            const hal::TrackingConfig& in_config, const std::vector<hal::DataType>& in_dataTypes,
            const std::vector<hal::DataTypeOffset>& in_offsets, bool in_isPaused,
            const std::vector<hal::AggregationConfigWithStartInfo>& in_aggregations) override;
    ndk::ScopedAStatus startNewAggregations(
            const std::vector<hal::AggregationConfig>& in_aggregations) override;
    ndk::ScopedAStatus setSwimmingPoolLengthMeters(float in_lengthMeters) override;
    ndk::ScopedAStatus removeGoalById(int32_t in_goalId) override;
    ndk::ScopedAStatus scheduleAggregationTransition(
            const hal::AggregationTransitionConfig& in_config) override;
    ndk::ScopedAStatus cancelScheduledAggregationTransition() override;
    ndk::ScopedAStatus getConnectedDevicesCapabilities(
            hal::ConnectedDevicesCapabilities* _aidl_return) override;
    ndk::ScopedAStatus getAggregationCapabilities(
            hal::AggregationCapabilities* _aidl_return) override;

    // SensorClientCallback
    void OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) override;
    void OnFlushCompleted(const std::vector<SensorDataType>& data_types) override;
    void OnAvailabilityUpdate(const std::vector<Availability>& availabilities) override;

private:
    static void OnSystemServiceDeath(void* cookie);

    // Delivery of one batch of client events by kind.
    void HandleGoalEvent(const std::vector<SensorEvent>& events);
    void HandleMetricDataEvents(const std::vector<SensorEvent>& events);
    void HandleLocationDataEvents(const std::vector<SensorEvent>& events);
    void HandleAutoPauseDataEvents(const std::vector<SensorEvent>& events);
    void HandleHealthEvents(const std::vector<SensorEvent>& events);
    void HandleArEvents(const std::vector<SensorEvent>& events);
    // Shared tail of the data handlers: the stray-sample check, then delivery through the batch
    // (`batched`) or straight to the listener.
    void DeliverDataUpdates(const std::vector<SensorEvent>& events,
                            std::vector<hal::DataUpdate> updates, bool batched);
    // The shared body of addGoal and removeGoal (after the request lock).
    ndk::ScopedAStatus ChangeGoal(const hal::DataTypeGoal& goal, bool add);
    // Reports the completion of `request`: to the listener after the batch, or, for the
    // service's own flush, to the segment switch waiting for it. GlobalLock held.
    void CompleteFlush(const FlushController::Request& request);
    // Logs and queues a flush of `data_types` (the service's own when `internal`) and serves the
    // queue. False when it could not be queued or the clients refused it.
    [[nodiscard]] bool QueueFlush(int32_t id, const std::vector<hal::DataType>& data_types,
                                  bool internal, uint64_t* serial);
    // The service's own flush before a segment switch: queued behind any platform flush, never
    // reported to the platform; returns once it completed (true) or its deadline, the flush
    // timeout plus a margin, passed (false). Service request lock held, GlobalLock not.
    [[nodiscard]] bool FlushBeforeSegmentSwitch(const std::vector<hal::DataType>& data_types);
    // The segment thread: switches to the scheduled segment, then to the next while one came
    // due meanwhile.
    void RunSegmentSwitches();
    // The body of startNewAggregations under the service request lock.
    ndk::ScopedAStatus SwitchSegment(const std::vector<hal::AggregationConfig>& configs);
    // Arms the flush timer for request `serial`. GlobalLock held.
    void ArmFlushTimeout(uint64_t serial);
    // Whether the device reports AUTO_START_DETECTION among its supported data types.
    bool SupportsAutoStartDetection() const;
    // Counts events stamped inside a pending segment switch; they are still delivered.
    void CountStraySamples(const std::vector<SensorEvent>& events);

    // Shared head of the operations that change tracking: takes the service request lock, and
    // when it cannot, records OPERATION_FAILED with `request_type` and yields the refusal.
    // `function` names the operation in the failure record.
    std::optional<ndk::ScopedAStatus> LockOrRefuse(std::unique_lock<std::recursive_timed_mutex>* lock,
                                                   const char* function, uint32_t line,
                                                   int32_t request_type);

    mutable std::mutex listener_mutex_;
    std::shared_ptr<hal::IHealthServicesCallback> callback_;  // guarded by listener_mutex_
    DataUpdateBatch data_update_batch_;                       // synchronised by itself
    ndk::ScopedAIBinder_DeathRecipient death_recipient_;      // set once in Initialize
    std::unique_ptr<SensorClientsManager> clients_manager_;   // set once in Initialize
    GlobalLock global_lock_;
    FlushController flush_controller_{global_lock_};      // synchronised by GlobalLock
    Timer flush_timer_{[this] { OnFlushTimeout(); }};     // the 5-second flush timeout
    // The flush being served (guarded by GlobalLock): the serving loop runs, a completion asked
    // it to go on, and the request the timer is armed for with its deadline (boot time).
    bool serving_flushes_ = false;
    bool serve_flushes_again_ = false;
    uint64_t flush_deadline_serial_ = 0;
    uint64_t flush_deadline_ns_ = 0;
    std::vector<hal::DataType> supported_data_types_;  // filled once by Initialize
    std::atomic<int32_t> last_completed_flush_id_{0};
    // Completions of the service's own flushes, for the segment switch that waits for one.
    std::mutex internal_flush_mutex_;
    std::condition_variable internal_flush_done_;
    uint64_t completed_internal_flush_serial_ = 0;    // guarded by internal_flush_mutex_
    std::atomic<int32_t> current_aggregation_id_{0};  // the segment currently running

    mutable std::mutex failure_mutex_;
    uint32_t failed_requests_count_ = 0;                 // guarded by failure_mutex_
    std::string last_failed_request_function_;          // guarded by failure_mutex_
    uint32_t last_failed_request_line_ = 0;              // guarded by failure_mutex_
    uint64_t last_failed_request_timestamp_ns_ = 0;      // guarded by failure_mutex_

    // The automatic segment switch.
    std::mutex segment_mutex_;
    std::thread segment_thread_;           // guarded by segment_mutex_
    bool segment_thread_running_ = false;  // guarded by segment_mutex_
    // A transition reached while a switch ran, with its timestamp: the thread performs it next.
    std::optional<uint64_t> next_transition_ns_;  // guarded by segment_mutex_
    bool shutting_down_ = false;                  // guarded by segment_mutex_
    std::optional<hal::AggregationConfig> scheduled_aggregation_config_;  // segment_mutex_
    std::vector<hal::DataType> exercise_data_types_;  // guarded by segment_mutex_

    // Segment switching bookkeeping, read by dump and by the data path.
    std::atomic<bool> segment_switch_in_progress_{false};
    std::atomic<uint64_t> segment_transition_timestamp_ns_{0};
    std::atomic<uint64_t> new_segment_start_ns_{0};
    std::atomic<uint64_t> min_window_length_ns_{UINT64_MAX};
    std::atomic<uint64_t> max_window_length_ns_{0};
    std::atomic<uint64_t> avg_window_length_ns_{0};
    std::atomic<uint32_t> segment_transitions_count_{0};
    std::atomic<uint32_t> stray_samples_count_{0};
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
