/*
 * Lets a test drive the inherited SensorClient logic without a nanoapp. Scripting calls store
 * answers; the overridden queries and hooks return them, and the hooks also append a text entry to
 * the records. Routed operations go into a list of their own and, apart from ClearWorkoutOffset,
 * continue into the base implementation. Script, records and base state share one lock, which has
 * to be recursive because some methods take it again while holding it. Answers are looked up at
 * the moment of the call, so scripting must come before the action it is meant to influence.
 */
#include "support/FakeSensorClient.h"

#include <algorithm>

#include "mapping/DataTypeNames.h"

namespace testing_support {

using impl::SensorClientConfig;
using impl::SensorCounterType;
using impl::SensorDataOffset;
using impl::SensorDataType;
using impl::SensorTrackingConfig;
using impl::WorkoutEvent;

namespace {

bool Contains(const std::vector<SensorDataType>& types, SensorDataType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Every value other than kWorkout is written as kAlwaysOn.
const char* CounterName(SensorCounterType counter) {
    return counter == SensorCounterType::kWorkout ? "kWorkout" : "kAlwaysOn";
}

}  // namespace

// The space goes in front of each name once there is text, so none trails at the end: kHeartRate
// and kPace give "kHeartRate kPace".
std::string TypeList(const std::vector<SensorDataType>& types) {
    std::string text;
    for (SensorDataType type : types) {
        if (!text.empty()) text += ' ';
        text += impl::SensorDataTypeName(type);
    }
    return text;
}

FakeSensorClient::FakeSensorClient(std::string name, impl::SensorClientCallback* callback,
                                   const impl::GlobalLock& lock)
    : SensorClient(callback, lock) {
    // The name is an inherited member, which an initialiser list cannot set, so it is assigned
    // here in the body.
    name_ = std::move(name);
    // The array has no initialiser of its own, so its values would be indeterminate if a hook ran
    // before this fill.
    hook_results_.fill(true);
}

// ---- Scripting ---------------------------------------------------------------------------------

void FakeSensorClient::SetWorkoutTypes(std::vector<SensorDataType> types) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    workout_types_ = std::move(types);
}

void FakeSensorClient::SetAlwaysOnTypes(std::vector<SensorDataType> types) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    always_on_types_ = std::move(types);
}

void FakeSensorClient::SetAggregatedCounterTypes(std::vector<SensorDataType> types) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    aggregated_counter_types_ = std::move(types);
}

void FakeSensorClient::AddWorkoutEvent(SensorDataType type, WorkoutEvent event) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // The pairs form a set: adding the same pair twice changes nothing, and pairs accumulate over
    // the life of the fake.
    workout_events_.emplace(type, event);
}

void FakeSensorClient::SetWorkoutEventRule(WorkoutEventRule rule) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // Passing an empty function removes the rule, and the pairs from AddWorkoutEvent decide again.
    workout_event_rule_ = std::move(rule);
}

void FakeSensorClient::SetHookResult(Hook hook, bool result) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    hook_results_[static_cast<size_t>(hook)] = result;
    // Remembers that the test chose a result, because the array's initial true cannot be told from
    // a chosen true. From here on the offset's value no longer matters, even when `result` is
    // true, and no call resets this.
    if (hook == Hook::kSetOffset) set_offset_result_forced_ = true;
}

void FakeSensorClient::SetOffsetResult(SensorDataType type, bool result) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // A later call for the same type replaces the earlier answer.
    offset_results_[type] = result;
}

void FakeSensorClient::SetMessageHandler(MessageHandler handler) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    message_handler_ = std::move(handler);
}

// ---- Simulated nanoapp side --------------------------------------------------------------------

void FakeSensorClient::AckFlush() {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    HandleFlushAck();
}

void FakeSensorClient::EmitEvents(impl::SensorEventType type,
                                  const std::vector<impl::SensorEvent>& events) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // Availability is published even when there is no callback to receive the batch. The callback
    // runs with the lock held, so it may call the accessors of this fake on the same thread.
    PublishAvailabilityAvailable(events);
    if (callback_) callback_->OnSensorEvent(type, events);
}

// ---- Records -----------------------------------------------------------------------------------

std::vector<std::string> FakeSensorClient::HookCalls() const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return hook_calls_;
}

std::vector<std::string> FakeSensorClient::RoutedCalls() const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return routed_calls_;
}

// Empties the records only. Scripted answers and the base's state stay, so a test can clear after
// its setup and then check just the calls that follow.
void FakeSensorClient::ClearCalls() {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    hook_calls_.clear();
    routed_calls_.clear();
    received_offsets_.clear();
}

std::vector<SensorDataOffset> FakeSensorClient::ReceivedOffsets() const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return received_offsets_;
}

// Common path of the hooks that return a result: the call is recorded first, so it shows up even
// when the scripted answer is false. `hook` indexes the result array directly and must therefore
// be below kCount.
bool FakeSensorClient::Hooked(Hook hook, std::string call) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    hook_calls_.push_back(std::move(call));
    return hook_results_[static_cast<size_t>(hook)];
}

void FakeSensorClient::Route(std::string call) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    routed_calls_.push_back(std::move(call));
}

// ---- The base's state --------------------------------------------------------------------------

#define FAKE_SENSOR_CLIENT_READ(type, accessor, member) \
    type FakeSensorClient::accessor() const {           \
        auto guard = lock_.Acquire(kLockTimeoutMs);     \
        return member;                                  \
    }

// Each line below expands to an accessor that returns by value. The copy is made before the guard
// is released, so the caller holds a snapshot that later changes in the base do not touch.
FAKE_SENSOR_CLIENT_READ(bool, is_connected, is_connected_)
FAKE_SENSOR_CLIENT_READ(bool, is_workout_active, is_workout_active_)
FAKE_SENSOR_CLIENT_READ(bool, is_workout_paused, is_workout_paused_)
FAKE_SENSOR_CLIENT_READ(bool, has_workout_started, has_workout_started_)
FAKE_SENSOR_CLIENT_READ(bool, is_flush_pending, is_flush_pending_)
FAKE_SENSOR_CLIENT_READ(bool, is_stop_workout_pending, is_stop_workout_pending_)
FAKE_SENSOR_CLIENT_READ(bool, is_stop_always_on_pending, is_stop_always_on_pending_)
FAKE_SENSOR_CLIENT_READ(SensorTrackingConfig, workout_config, workout_config_)
FAKE_SENSOR_CLIENT_READ(SensorTrackingConfig, always_on_config, always_on_config_)
FAKE_SENSOR_CLIENT_READ(std::optional<SensorTrackingConfig>, aggregation_config,
                        aggregation_config_)
FAKE_SENSOR_CLIENT_READ(std::optional<uint64_t>, active_stretch_start_ms, active_stretch_start_ms_)
FAKE_SENSOR_CLIENT_READ(std::optional<uint64_t>, total_active_duration_ms,
                        total_active_duration_ms_)
FAKE_SENSOR_CLIENT_READ(std::optional<uint64_t>, accumulated_duration_ms, accumulated_duration_ms_)
FAKE_SENSOR_CLIENT_READ(std::vector<SensorDataType>, always_on_data_types, always_on_data_types_)
FAKE_SENSOR_CLIENT_READ(std::vector<SensorDataType>, flush_data_types, flush_data_types_)
FAKE_SENSOR_CLIENT_READ(std::vector<SensorDataType>, workout_offset_data_types,
                        workout_offset_data_types_)

#undef FAKE_SENSOR_CLIENT_READ

FakeSensorClient::Counters FakeSensorClient::counters() const {
    // All counters are copied under a single acquisition, so that the values belong together;
    // separate accessors would let another thread change some of them between two reads.
    auto guard = lock_.Acquire(kLockTimeoutMs);
    Counters c;
    c.lock_failures = lock_failures_.load();
    c.start_workout_failures = start_workout_failures_;
    c.pause_workout_failures = pause_workout_failures_;
    c.resume_workout_failures = resume_workout_failures_;
    c.stop_workout_failures = stop_workout_failures_;
    c.update_workout_failures = update_workout_failures_;
    c.push_workout_offset_failures = push_workout_offset_failures_;
    c.start_always_on_failures = start_always_on_failures_;
    c.stop_always_on_failures = stop_always_on_failures_;
    c.update_always_on_failures = update_always_on_failures_;
    c.push_always_on_offset_failures = push_always_on_offset_failures_;
    c.push_calibration_failures = push_calibration_failures_;
    c.flush_failures = flush_failures_;
    c.connected_events = connected_events_;
    c.disconnected_events = disconnected_events_;
    c.start_workout_requests = start_workout_requests_;
    c.pause_workout_requests = pause_workout_requests_;
    c.resume_workout_requests = resume_workout_requests_;
    c.stop_workout_requests = stop_workout_requests_;
    c.always_on_batches = always_on_batches_;
    c.always_on_samples = always_on_samples_;
    c.workout_batches = workout_batches_;
    c.workout_samples = workout_samples_;
    c.aborted_flushes = aborted_flushes_;
    return c;
}

// ---- Support queries ---------------------------------------------------------------------------

bool FakeSensorClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return Contains(workout_types_, type);
}

bool FakeSensorClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return Contains(always_on_types_, type);
}

std::vector<SensorDataType> FakeSensorClient::GetSupportedWorkoutDataTypes() const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return workout_types_;
}

std::vector<SensorDataType> FakeSensorClient::GetSupportedAlwaysOnDataTypes() const {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return always_on_types_;
}

bool FakeSensorClient::ShouldReceiveWorkoutEvents(
        SensorDataType type, WorkoutEvent event,
        const std::optional<SensorTrackingConfig>& config) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // A rule replaces the pairs entirely instead of adding to them, and only the rule gets to see
    // the configuration.
    if (workout_event_rule_) return workout_event_rule_(type, event, config);
    return workout_events_.count({type, event}) != 0;
}

bool FakeSensorClient::IsAggregatedCounterDataTypeSupported(SensorDataType type) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    return Contains(aggregated_counter_types_, type);
}

// ---- Routed operations -------------------------------------------------------------------------

bool FakeSensorClient::SetAggregation(const SensorClientConfig& config,
                                      std::optional<SensorClientConfig> segment_config) {
    // The entry lists the types of the main configuration's offsets. A segment configuration adds
    // just the marker: offsets for kHeartRate and kPace without a segment give
    // "SetAggregation(kHeartRate kPace)".
    std::vector<SensorDataType> types;
    for (const SensorDataOffset& offset : config.offsets)
        types.push_back(offset.data_type.data_type);
    Route("SetAggregation(" + TypeList(types) + (segment_config ? "; segment)" : ")"));
    return SensorClient::SetAggregation(config, std::move(segment_config));
}

bool FakeSensorClient::StartWorkoutTracking(const SensorTrackingConfig& config,
                                            const std::vector<SensorDataType>& types,
                                            uint64_t start_ms, uint64_t previous_duration_ms,
                                            bool resume) {
    // The entry is made before the base runs, so a start that the base turns down is recorded too.
    // The start time and previous duration are left out of the text.
    Route("StartWorkoutTracking(" + TypeList(types) + "; resume=" + (resume ? "1" : "0") + ")");
    return SensorClient::StartWorkoutTracking(config, types, start_ms, previous_duration_ms,
                                              resume);
}

bool FakeSensorClient::StartAggregationTracking(const std::vector<SensorClientConfig>& configs,
                                                const std::vector<SensorDataType>& types,
                                                uint64_t start_ns) {
    Route("StartAggregationTracking(" + TypeList(types) + ")");
    return SensorClient::StartAggregationTracking(configs, types, start_ns);
}

bool FakeSensorClient::PauseAggregationTracking(const std::vector<SensorDataType>& types,
                                                uint64_t now_ms) {
    // The time is passed on to the base but is not part of the entry.
    Route("PauseAggregationTracking(" + TypeList(types) + ")");
    return SensorClient::PauseAggregationTracking(types, now_ms);
}

bool FakeSensorClient::StopAggregationTracking(const std::vector<SensorDataType>& types) {
    Route("StopAggregationTracking(" + TypeList(types) + ")");
    return SensorClient::StopAggregationTracking(types);
}

// Only records the call; nothing is forwarded to the base here.
void FakeSensorClient::ClearWorkoutOffset() { Route("ClearWorkoutOffset"); }

// ---- Nanoapp-facing hooks ----------------------------------------------------------------------

bool FakeSensorClient::StartWorkout() { return Hooked(Hook::kStartWorkout, "StartWorkout"); }
bool FakeSensorClient::StopWorkout() { return Hooked(Hook::kStopWorkout, "StopWorkout"); }
bool FakeSensorClient::PauseWorkout() { return Hooked(Hook::kPauseWorkout, "PauseWorkout"); }
bool FakeSensorClient::ResumeWorkout() { return Hooked(Hook::kResumeWorkout, "ResumeWorkout"); }
bool FakeSensorClient::StopAggregation() {
    return Hooked(Hook::kStopAggregation, "StopAggregation");
}
bool FakeSensorClient::StartAlwaysOn() { return Hooked(Hook::kStartAlwaysOn, "StartAlwaysOn"); }
bool FakeSensorClient::StopAlwaysOn() { return Hooked(Hook::kStopAlwaysOn, "StopAlwaysOn"); }

// Both counters share one scripted result; only the recorded text tells them apart.
bool FakeSensorClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    return Hooked(Hook::kUpdateSubscriptionForCounter,
                  std::string("UpdateSubscription(") + CounterName(counter) + ")");
}

bool FakeSensorClient::FlushBatchBuffer(SensorCounterType counter) {
    return Hooked(Hook::kFlushBatchBuffer,
                  std::string("FlushBatchBuffer(") + CounterName(counter) + ")");
}

// The answer comes from the most specific script: first a result set for this type, then a forced
// kSetOffset result, then whether the offset carries a value. An offset without a value is thus
// refused by default, accepted after SetHookResult(kSetOffset, true), and refused again after
// SetOffsetResult(type, false).
bool FakeSensorClient::SetOffset(const SensorDataOffset& offset) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    received_offsets_.push_back(offset);
    const SensorDataType type = offset.data_type.data_type;
    // Called for the record in every case, even if its result is then overruled. It acquires the
    // lock a second time, which relies on the lock being recursive.
    const bool result = Hooked(Hook::kSetOffset,
                               std::string("SetOffset(") + impl::SensorDataTypeName(type) + ")");
    const auto it = offset_results_.find(type);
    if (it != offset_results_.end()) return it->second;
    return set_offset_result_forced_ ? result : offset.value.has_value();
}

void FakeSensorClient::ClearSegmentOffsets() {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // Goes straight into the list because this hook has no result to script. The offsets kept for
    // ReceivedOffsets are not affected.
    hook_calls_.push_back("ClearSegmentOffsets");
}

bool FakeSensorClient::PushCalibration() {
    return Hooked(Hook::kPushCalibration, "PushCalibration");
}
bool FakeSensorClient::PushAlwaysOnOffset() {
    return Hooked(Hook::kPushAlwaysOnOffset, "PushAlwaysOnOffset");
}
bool FakeSensorClient::PushWorkoutOffset() {
    return Hooked(Hook::kPushWorkoutOffset, "PushWorkoutOffset");
}

void FakeSensorClient::HandleSensorData(const void* message) {
    auto guard = lock_.Acquire(kLockTimeoutMs);
    // Recorded before the handler runs, so calls the handler triggers appear after this entry. The
    // message pointer is handed on without being read.
    hook_calls_.push_back("HandleSensorData");
    if (message_handler_) message_handler_(*this, message);
}

}  // namespace testing_support

namespace vendor::tolvar_vesperine::healthservices::implementation {

// Lives in the namespace of SensorDataType because GoogleTest finds PrintTo by argument-dependent
// lookup; in testing_support it would not be picked up.
void PrintTo(SensorDataType type, std::ostream* os) {
    const char* name = SensorDataTypeName(type);
    // A type without a name is printed by its number, so a failure message still identifies it: an
    // unnamed value 250 gives "SensorDataType(250)".
    if (*name != '\0') {
        *os << name;
    } else {
        *os << "SensorDataType(" << static_cast<int>(type) << ")";
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
