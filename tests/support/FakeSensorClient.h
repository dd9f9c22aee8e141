// A sensor client whose nanoapp side is scripted by the test: what it supports, how it answers
// the workout-event question, what each nanoapp-facing hook returns. It records every hook call
// in order ("StartWorkout", "SetOffset(kHeartRate)", "UpdateSubscription(kWorkout)",
// "FlushBatchBuffer(kAlwaysOn)", ...) and every routed call the base lets a client override
// ("StartWorkoutTracking(kStepCounterWorkout; resume=0)", "SetAggregation(kPace; segment)" when
// a segment configuration came along, ...), and gives read-only access to the bookkeeping the
// base keeps.
//
// Threads: any, like a real client. Lock: the scripted behaviour, the records and the base's
// state are all guarded by the GlobalLock handed in (recursive, so the accessors may also be used
// from a hook or a message handler).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GlobalLock.h"
#include "SensorClient.h"

namespace testing_support {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;

class FakeSensorClient : public impl::SensorClient {
  public:
    // The hooks whose result the test chooses. Every one answers true until told otherwise,
    // except SetOffset, which by default accepts exactly the offsets that carry a value.
    enum class Hook {
        kStartWorkout,
        kStopWorkout,
        kPauseWorkout,
        kResumeWorkout,
        kStopAggregation,
        kStartAlwaysOn,
        kStopAlwaysOn,
        kUpdateSubscriptionForCounter,
        kFlushBatchBuffer,
        kSetOffset,
        kPushCalibration,
        kPushAlwaysOnOffset,
        kPushWorkoutOffset,
        kCount,
    };

    using WorkoutEventRule = std::function<bool(impl::SensorDataType, impl::WorkoutEvent,
                                                const std::optional<impl::SensorTrackingConfig>&)>;
    using MessageHandler = std::function<void(FakeSensorClient&, const void* message)>;

    // A snapshot of the base's counters, in the order the dump prints them.
    struct Counters {
        uint32_t lock_failures = 0;
        uint32_t start_workout_failures = 0;
        uint32_t pause_workout_failures = 0;
        uint32_t resume_workout_failures = 0;
        uint32_t stop_workout_failures = 0;
        uint32_t update_workout_failures = 0;
        uint32_t push_workout_offset_failures = 0;
        uint32_t start_always_on_failures = 0;
        uint32_t stop_always_on_failures = 0;
        uint32_t update_always_on_failures = 0;
        uint32_t push_always_on_offset_failures = 0;
        uint32_t push_calibration_failures = 0;
        uint64_t flush_failures = 0;
        uint32_t connected_events = 0;
        uint32_t disconnected_events = 0;
        uint32_t start_workout_requests = 0;
        uint32_t pause_workout_requests = 0;
        uint32_t resume_workout_requests = 0;
        uint32_t stop_workout_requests = 0;
        uint64_t always_on_batches = 0;
        uint64_t always_on_samples = 0;
        uint64_t workout_batches = 0;
        uint64_t workout_samples = 0;
        uint64_t aborted_flushes = 0;
    };

    FakeSensorClient(std::string name, impl::SensorClientCallback* callback,
                     const impl::GlobalLock& lock);

    // ---- Scripting ----
    void SetWorkoutTypes(std::vector<impl::SensorDataType> types);
    void SetAlwaysOnTypes(std::vector<impl::SensorDataType> types);
    void SetAggregatedCounterTypes(std::vector<impl::SensorDataType> types);
    // ShouldReceiveWorkoutEvents answers true for these pairs (whatever the configuration)...
    void AddWorkoutEvent(impl::SensorDataType type, impl::WorkoutEvent event);
    // ...or, once set, as this rule says.
    void SetWorkoutEventRule(WorkoutEventRule rule);
    void SetHookResult(Hook hook, bool result);
    // SetOffset answers `result` for offsets of `type`, whatever kSetOffset is set to.
    void SetOffsetResult(impl::SensorDataType type, bool result);
    // Runs inside HandleSensorData (lock held) for every message fed in.
    void SetMessageHandler(MessageHandler handler);

    // ---- Simulated nanoapp side ----
    void Connect() { OnConnected(); }
    void Disconnect() { OnDisconnected(); }
    // The nanoapp confirms the pending flush.
    void AckFlush();
    // A message from the nanoapp, delivered like the receive thread does.
    void FeedMessage(const void* message) { OnSensorData(message); }
    // Reports events as a concrete client does: availability first, then the batch.
    void EmitEvents(impl::SensorEventType type, const std::vector<impl::SensorEvent>& events);

    // ---- Records ----
    std::vector<std::string> HookCalls() const;
    std::vector<std::string> RoutedCalls() const;
    void ClearCalls();
    // The offsets SetOffset received, in order.
    std::vector<impl::SensorDataOffset> ReceivedOffsets() const;

    // ---- The base's state, read under the lock ----
    bool is_connected() const;
    bool is_workout_active() const;
    bool is_workout_paused() const;
    bool has_workout_started() const;
    bool is_flush_pending() const;
    bool is_stop_workout_pending() const;
    bool is_stop_always_on_pending() const;
    impl::SensorTrackingConfig workout_config() const;
    impl::SensorTrackingConfig always_on_config() const;
    std::optional<impl::SensorTrackingConfig> aggregation_config() const;
    std::optional<uint64_t> active_stretch_start_ms() const;
    std::optional<uint64_t> total_active_duration_ms() const;
    std::optional<uint64_t> accumulated_duration_ms() const;
    std::vector<impl::SensorDataType> always_on_data_types() const;
    std::vector<impl::SensorDataType> flush_data_types() const;
    std::vector<impl::SensorDataType> workout_offset_data_types() const;
    Counters counters() const;

    // ---- SensorClient: support queries ----
    bool IsWorkoutDataTypeSupported(impl::SensorDataType type) const override;
    bool IsAlwaysOnDataTypeSupported(impl::SensorDataType type) const override;
    std::vector<impl::SensorDataType> GetSupportedWorkoutDataTypes() const override;
    std::vector<impl::SensorDataType> GetSupportedAlwaysOnDataTypes() const override;
    bool ShouldReceiveWorkoutEvents(
            impl::SensorDataType type, impl::WorkoutEvent event,
            const std::optional<impl::SensorTrackingConfig>& config) override;
    bool IsAggregatedCounterDataTypeSupported(impl::SensorDataType type) override;

    // ---- SensorClient: routed operations, recorded and then handled by the base ----
    [[nodiscard]] bool SetAggregation(
            const impl::SensorClientConfig& config,
            std::optional<impl::SensorClientConfig> segment_config) override;
    [[nodiscard]] bool StartWorkoutTracking(const impl::SensorTrackingConfig& config,
                                            const std::vector<impl::SensorDataType>& types,
                                            uint64_t start_ms, uint64_t previous_duration_ms,
                                            bool resume) override;
    [[nodiscard]] bool StartAggregationTracking(
            const std::vector<impl::SensorClientConfig>& configs,
            const std::vector<impl::SensorDataType>& types, uint64_t start_ns) override;
    [[nodiscard]] bool PauseAggregationTracking(const std::vector<impl::SensorDataType>& types,
                                                uint64_t now_ms) override;
    [[nodiscard]] bool StopAggregationTracking(
            const std::vector<impl::SensorDataType>& types) override;
    void ClearWorkoutOffset() override;

  protected:
    bool StartWorkout() override;
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    bool UpdateSubscriptionForCounter(impl::SensorCounterType counter) override;
    bool FlushBatchBuffer(impl::SensorCounterType counter) override;
    bool SetOffset(const impl::SensorDataOffset& offset) override;
    void ClearSegmentOffsets() override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    bool PushWorkoutOffset() override;
    void HandleSensorData(const void* message) override;

  private:
    // Records `call` and returns the scripted result of `hook` (lock held by the caller's
    // caller, taken again here so the fake stays safe if a hook is ever reached without it).
    bool Hooked(Hook hook, std::string call);
    void Route(std::string call);

    // Guarded by lock_.
    std::vector<impl::SensorDataType> workout_types_;
    std::vector<impl::SensorDataType> always_on_types_;
    std::vector<impl::SensorDataType> aggregated_counter_types_;
    std::set<std::pair<impl::SensorDataType, impl::WorkoutEvent>> workout_events_;
    WorkoutEventRule workout_event_rule_;
    MessageHandler message_handler_;
    std::array<bool, static_cast<size_t>(Hook::kCount)> hook_results_;
    bool set_offset_result_forced_ = false;
    std::map<impl::SensorDataType, bool> offset_results_;
    std::vector<std::string> hook_calls_;
    std::vector<std::string> routed_calls_;
    std::vector<impl::SensorDataOffset> received_offsets_;
};

// "kA kB" for a list of data types ("" when empty).
std::string TypeList(const std::vector<impl::SensorDataType>& types);

}  // namespace testing_support

namespace vendor::tolvar_vesperine::healthservices::implementation {
// Lets GoogleTest print data types by name ("kHeartRate") in failure messages.
void PrintTo(SensorDataType type, std::ostream* os);
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
