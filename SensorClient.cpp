/*
 * Keeps one client's record of what is tracked, always-on and as a workout, and turns start, stop,
 * pause, update and flush requests into calls of overridable hooks. While connected, a request
 * goes to a hook at once and a refusal generally leaves the tracked lists as they were. While
 * disconnected, the request is only recorded, and OnConnected replays the result: owed stops
 * first, then calibration, offsets, starts and the pause. Workout time is kept as the start of the
 * running stretch plus two sums that a pause updates. The state is shared between threads under
 * one recursive lock with a time limit.
 */
#include "SensorClient.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AvailabilityHelper.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

bool Contains(const std::vector<SensorDataType>& list, SensorDataType type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// False for an empty `types`, so a start request with no types is never refused as a duplicate.
bool ContainsAny(const std::vector<SensorDataType>& list, const std::vector<SensorDataType>& types) {
    return std::any_of(types.begin(), types.end(),
                       [&](SensorDataType type) { return Contains(list, type); });
}

// Drops every occurrence of a listed type and ignores types that are not in the list. `types` must
// not be the same vector as `list`: remove_if moves elements while the predicate is still reading
// `types`.
void RemoveAll(std::vector<SensorDataType>* list, const std::vector<SensorDataType>& types) {
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](SensorDataType type) { return Contains(types, type); }),
                list->end());
}

// Keeps the list free of repeats even when `types` has some: adding {A, A} to an empty list leaves
// {A}, because the second A is looked up after the first was appended.
void AppendMissing(std::vector<SensorDataType>* list, const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        if (!Contains(*list, type)) list->push_back(type);
    }
}

// Elapsed milliseconds of a stretch: the difference of the low 32 bits, so a stretch of 2^32 ms
// or more wraps.
uint64_t StretchMs(const std::optional<uint64_t>& start_ms, uint64_t now_ms) {
    // No start means that no stretch is running, as after a pause, so nothing is added to the
    // sums.
    if (!start_ms) return 0;
    // Unsigned subtraction stays right across one wrap of the low 32 bits: from 4294967290 to
    // 4294967301 the low halves are 4294967290 and 5, and the result is 11. `now_ms` must not lie
    // before the start: from 1000 to 990 gives 4294967286.
    return static_cast<uint32_t>(static_cast<uint32_t>(now_ms) - static_cast<uint32_t>(*start_ms));
}

}  // namespace

// The callback is a plain pointer that is not deleted here, so its owner has to keep it alive
// until it is replaced or this client is gone.
SensorClient::SensorClient(SensorClientCallback* callback, const GlobalLock& lock)
    : lock_(lock), callback_(callback) {}

SensorClient::~SensorClient() = default;

// Null is accepted, since the code tests the pointer before each use. When the lock is not
// obtained in time the previous callback stays in place, and the caller is not told.
void SensorClient::SetCallback(SensorClientCallback* callback) {
    auto lock = AcquireLock();
    if (lock.owns_lock()) callback_ = callback;
}

// Waits at most kLockTimeoutMs, so the returned lock may be empty: a caller has to test
// owns_lock() before it touches any state. The mutex is recursive, so a thread that already holds
// it, for example inside a hook or a callback, can call back into the client without blocking
// itself.
std::unique_lock<std::recursive_timed_mutex> SensorClient::AcquireLock() const {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) ++lock_failures_;
    return lock;
}

// ---- Base behaviour of the hooks ---------------------------------------------------------------

bool SensorClient::IsWorkoutDataTypeSupported(SensorDataType) const { return false; }
// The support queries answer no by default. With only these base versions a connected Flush fails,
// because it finds no type that belongs to either kind of tracking.
bool SensorClient::IsAlwaysOnDataTypeSupported(SensorDataType) const { return false; }
std::vector<SensorDataType> SensorClient::GetSupportedWorkoutDataTypes() const { return {}; }
std::vector<SensorDataType> SensorClient::GetSupportedAlwaysOnDataTypes() const { return {}; }
bool SensorClient::ShouldReceiveWorkoutEvents(SensorDataType, WorkoutEvent,
                                              const std::optional<SensorTrackingConfig>&) {
    return false;
}
void SensorClient::ClearWorkoutOffset() {}
bool SensorClient::IsAggregatedCounterDataTypeSupported(SensorDataType) { return false; }
// The control hooks succeed by default, so a subclass that has nothing to send for a step can
// leave it out and the tracking state still moves on.
bool SensorClient::StartWorkout() { return true; }
bool SensorClient::StopWorkout() { return true; }
bool SensorClient::PauseWorkout() { return true; }
bool SensorClient::ResumeWorkout() { return true; }
bool SensorClient::StopAggregation() { return true; }
bool SensorClient::StartAlwaysOn() { return true; }
bool SensorClient::StopAlwaysOn() { return true; }
bool SensorClient::UpdateSubscriptionForCounter(SensorCounterType) { return true; }
// Unlike the control hooks, a flush and an offset are refused by default: success here would make
// Flush wait for an acknowledgement that nothing was asked to send.
bool SensorClient::FlushBatchBuffer(SensorCounterType) { return false; }
bool SensorClient::SetOffset(const SensorDataOffset&) { return false; }
void SensorClient::ClearSegmentOffsets() {}
bool SensorClient::PushCalibration() { return true; }
bool SensorClient::PushAlwaysOnOffset() { return true; }
bool SensorClient::PushWorkoutOffset() { return true; }
void SensorClient::HandleSensorData(const void*) {}
void SensorClient::ClearLastValues(const std::vector<SensorDataType>&) {}
void SensorClient::HandleDebugDump(int, const char**, uint32_t) const {}

// ---- Connection and data -----------------------------------------------------------------------

void SensorClient::OnConnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock() || is_connected_) return;
    is_connected_ = true;
    ++connected_events_;

    // An owed stop goes out first, also when tracking of its kind was started again meanwhile:
    // the nanoapp must end the old workout (or always-on run) before the new one starts, or it
    // would carry on counting the old one.
    const bool restart_workout = std::exchange(is_workout_restart_pending_, false);
    // Both restart flags are read and cleared before any hook runs, so a replay is used up by this
    // connection and is not repeated on the next one.
    const bool restart_always_on = std::exchange(is_always_on_restart_pending_, false);
    // The exchange stands first so that the flag is cleared even when no stop is sent. That
    // happens when only some types were stopped during the outage: the workout is still active
    // without a restart, and the resume below carries on with the remaining types.
    if (std::exchange(is_stop_workout_pending_, false) && (!is_workout_active_ || restart_workout)) {
        (void)StopWorkout();
    }
    if (std::exchange(is_stop_always_on_pending_, false) &&
        (always_on_data_types_.empty() || restart_always_on)) {
        (void)StopAlwaysOn();
    }
    // Only an owed stop had to go out; without tracking there is no calibration or offset to send.
    if (!is_workout_active_ && always_on_data_types_.empty()) return;

    // A failed push is counted but does not end the replay, so tracking still starts again.
    if (!PushCalibration()) ++push_calibration_failures_;
    if (!always_on_data_types_.empty()) {
        if (!PushAlwaysOnOffset()) ++push_always_on_offset_failures_;
        (void)StartAlwaysOn();
    }
    // Always-on tracking has been replayed by now, independently of the workout: a failure there
    // does not keep the workout from coming back.
    if (is_workout_active_) {
        // PushWorkoutOffset takes no arguments, so the types it is meant for are put in this
        // member before every push.
        workout_offset_data_types_ = workout_data_types_;
        if (!PushWorkoutOffset()) ++push_workout_offset_failures_;
        // A workout started during the outage is new to the nanoapp, unless the platform asked
        // to continue one.
        (void)(restart_workout && !workout_restart_resumes_ ? StartWorkout() : ResumeWorkout());
        // The pause has to follow the start or resume, otherwise a workout paused before or during
        // the outage would run on after the reconnect.
        if (is_workout_paused_) (void)PauseWorkout();
    }
}

void SensorClient::OnDisconnected() {
    auto lock = AcquireLock();
    // A repeated disconnect is ignored, so the event counter and the flush report below happen
    // once per connection. The tracked lists are left alone because OnConnected replays them.
    if (!lock.owns_lock() || !is_connected_) return;
    is_connected_ = false;
    ++disconnected_events_;
    // A flush never outlives the connection.
    if (is_flush_pending_) ReportFlushCompleted();
}

void SensorClient::OnSensorData(const void* message) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // Runs with the lock held, so a subclass can change the shared state and call HandleFlushAck,
    // which takes no lock of its own.
    HandleSensorData(message);
}

// ---- Always-on tracking ------------------------------------------------------------------------

bool SensorClient::StartAlwaysOnTracking(const SensorTrackingConfig& config,
                                         const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // One type that is already tracked refuses the whole request; the other types are not started
    // either.
    if (ContainsAny(always_on_data_types_, types)) {
        ++start_always_on_failures_;
        return false;
    }
    PublishAvailabilityAcquiring(types);
    // Example: the only always-on type is stopped and then started again while disconnected. The
    // stop stays owed and the restart flag is set, so OnConnected sends the stop before the start.
    if (!is_connected_ && is_stop_always_on_pending_ && always_on_data_types_.empty()) {
        // Replaces a stop the nanoapp has not heard of yet: both are replayed in order.
        is_always_on_restart_pending_ = true;
    } else {
        is_stop_always_on_pending_ = false;
    }
    const SensorTrackingConfig previous_config = always_on_config_;
    // StartAlwaysOn takes no arguments, so the new configuration has to be stored before the call;
    // the old one is kept to undo that on a refusal.
    always_on_config_ = config;
    if (is_connected_ && !StartAlwaysOn()) {
        // Always-on tracking that is already running keeps its configuration; with none running
        // the configuration goes back to all zero.
        always_on_config_ =
                always_on_data_types_.empty() ? SensorTrackingConfig{} : previous_config;
        ++start_always_on_failures_;
        return false;
    }
    // Reached only after the hook accepted or while disconnected, where OnConnected starts the
    // types later. During the hook call the list therefore still holds just the earlier types.
    always_on_data_types_.insert(always_on_data_types_.end(), types.begin(), types.end());
    return true;
}

bool SensorClient::StopAlwaysOnTracking(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // All or nothing: with {A, B} tracked, a stop of {B, C} fails and B stays tracked. An empty
    // request passes this test, since all_of is true for an empty range.
    const bool all_tracked = std::all_of(types.begin(), types.end(), [&](SensorDataType type) {
        return Contains(always_on_data_types_, type);
    });
    if (!all_tracked) {
        ++stop_always_on_failures_;
        return false;
    }
    // The hook runs before any state is changed, so a refused stop leaves the types tracked and
    // can be asked for again.
    if (is_connected_) {
        if (!StopAlwaysOn()) {
            ++stop_always_on_failures_;
            return false;
        }
    } else {
        is_stop_always_on_pending_ = true;
    }
    // Has to come before the removal, because the list handed over here is the one the next line
    // shrinks.
    OnAvailabilityUnknown(always_on_data_types_);
    RemoveAll(&always_on_data_types_, types);
    ClearLastValues(types);
    // With nothing left, a restart planned during the outage is cancelled, but an owed stop stays
    // recorded: after stop, start and stop while disconnected, OnConnected sends one stop and no
    // start.
    if (always_on_data_types_.empty()) {
        always_on_config_ = {};
        is_always_on_restart_pending_ = false;
    } else if (is_connected_) {
        // The stop ended every type on the nanoapp: the ones still tracked start again from
        // their last values.
        if (!PushAlwaysOnOffset()) ++push_always_on_offset_failures_;
        // A failure here is only counted. The call still returns true, because the requested types
        // have been stopped.
        if (!StartAlwaysOn()) ++start_always_on_failures_;
    }
    return true;
}

bool SensorClient::UpdateAlwaysOnTracking(const SensorTrackingConfig& config) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (always_on_data_types_.empty()) {
        ++update_always_on_failures_;
        return false;
    }
    // While disconnected the whole configuration is replaced, as the replay starts tracking afresh
    // with it. While connected only the report latency is taken over; a call that differs in other
    // fields alone returns true and changes nothing.
    if (!is_connected_) {
        always_on_config_ = config;
        return true;
    }
    if (config.max_report_latency_ms == always_on_config_.max_report_latency_ms) return true;
    always_on_config_.max_report_latency_ms = config.max_report_latency_ms;
    if (!UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn)) {
        ++update_always_on_failures_;
        return false;
    }
    return true;
}

bool SensorClient::IsTrackingAlwaysOnDataType(SensorDataType type) const {
    auto lock = AcquireLock();
    // False also when the lock was not obtained in time, so it does not prove that the type is
    // untracked. The other tracking queries share this.
    return lock.owns_lock() && Contains(always_on_data_types_, type);
}

bool SensorClient::IsTrackingAnything() const {
    auto lock = AcquireLock();
    return lock.owns_lock() && (is_workout_active_ || !always_on_data_types_.empty());
}

// ---- Workout tracking --------------------------------------------------------------------------

bool SensorClient::StartWorkoutTracking(const SensorTrackingConfig& config,
                                        const std::vector<SensorDataType>& types,
                                        uint64_t start_ms, uint64_t previous_duration_ms,
                                        bool resume) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Counted before the checks, so this number includes refused requests and can be compared with
    // the failure counter in the dump.
    ++start_workout_requests_;
    if (ContainsAny(workout_data_types_, types)) {
        // A refused duplicate start must not cost a running workout its elapsed time, so the
        // durations are only reset once the start is accepted.
        ++start_workout_failures_;
        return false;
    }
    // What a refused start must leave as it was: a workout already running keeps its
    // configuration and durations, and a client that ran none must not later replay one.
    const bool was_active = is_workout_active_;
    const SensorTrackingConfig previous_config = workout_config_;
    const std::optional<uint64_t> previous_stretch_start_ms = active_stretch_start_ms_;
    const std::optional<uint64_t> previous_total_ms = total_active_duration_ms_;
    const std::optional<uint64_t> previous_accumulated_ms = accumulated_duration_ms_;
    active_stretch_start_ms_ = start_ms;
    // The total carries on from earlier active time while the accumulated sum starts at zero. With
    // 60000 ms passed in and a first stretch of 5000 ms, a pause leaves 65000 in the total and
    // 5000 in the accumulated sum.
    total_active_duration_ms_ = previous_duration_ms;
    accumulated_duration_ms_ = 0;
    PublishAvailabilityAcquiring(types);
    // Applies when the workout was fully stopped during the outage and a new one begins before the
    // reconnect. `resume` is remembered because the choice between StartWorkout and ResumeWorkout
    // is only made in OnConnected.
    if (!is_connected_ && is_stop_workout_pending_ && !was_active) {
        // Replaces a stop the nanoapp has not heard of yet: both are replayed in order.
        is_workout_restart_pending_ = true;
        workout_restart_resumes_ = resume;
    } else {
        is_stop_workout_pending_ = false;
    }
    is_workout_active_ = true;
    workout_config_ = config;
    // The configuration and times are already stored at this point because neither hook takes
    // arguments. While disconnected no hook is called and the start counts as accepted.
    if (is_connected_ && !(resume ? ResumeWorkout() : StartWorkout())) {
        if (was_active) {
            workout_config_ = previous_config;
            active_stretch_start_ms_ = previous_stretch_start_ms;
            total_active_duration_ms_ = previous_total_ms;
            accumulated_duration_ms_ = previous_accumulated_ms;
        } else {
            workout_config_ = {};
            aggregation_config_.reset();
            is_workout_active_ = false;
        }
        ++start_workout_failures_;
        return false;
    }
    // `types` may add to a workout that is already running. They join the list only once the start
    // is accepted, so a refused request leaves the list unchanged.
    AppendMissing(&workout_data_types_, types);
    // StartAggregationTracking reads this to choose between resuming and starting; it stays set
    // after a stop until ClearWorkoutStarted.
    has_workout_started_ = true;
    return true;
}

// Does not require the types to be tracked, unlike StopAlwaysOnTracking: unknown ones are simply
// not found by the removal.
bool SensorClient::StopWorkoutTracking(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    ++stop_workout_requests_;
    // The stop request goes out without timing; a refused stop gets the running workout's
    // time back.
    const auto stretch_start = std::exchange(active_stretch_start_ms_, std::nullopt);
    const auto total = std::exchange(total_active_duration_ms_, std::nullopt);
    const auto accumulated = std::exchange(accumulated_duration_ms_, std::nullopt);
    // Used in two places: when the hook refuses the stop, and when some types remain and the
    // workout goes on. If the last type is stopped, the times stay empty.
    auto restore_durations = [&] {
        active_stretch_start_ms_ = stretch_start;
        total_active_duration_ms_ = total;
        accumulated_duration_ms_ = accumulated;
    };
    if (is_connected_) {
        if (!StopWorkout()) {
            restore_durations();
            ++stop_workout_failures_;
            return false;
        }
    } else {
        // Remembered for OnConnected, which sends the stop if the workout is still inactive by
        // then or was started anew.
        is_stop_workout_pending_ = true;
    }
    OnAvailabilityUnknown(types);
    RemoveAll(&workout_data_types_, types);
    RemoveAll(&workout_offset_data_types_, types);
    ClearLastValues(types);
    // The last type ends the workout, and its pause state must go too, or the next workout would
    // be paused by OnConnected. The owed stop is kept, while a planned restart is cancelled.
    if (workout_data_types_.empty()) {
        workout_config_ = {};
        is_workout_active_ = false;
        is_workout_paused_ = false;
        is_workout_restart_pending_ = false;
        aggregation_config_.reset();
        return true;
    }
    // Types of the workout are still tracked: it goes on with its time and pause state, and
    // when the stop reached the nanoapp (which ends every type of it), it continues from the
    // remaining types' last values.
    restore_durations();
    // While disconnected nothing more is needed: the reduced list is kept and OnConnected pushes
    // offsets for it and resumes.
    if (is_connected_) {
        workout_offset_data_types_ = workout_data_types_;
        if (!PushWorkoutOffset()) ++push_workout_offset_failures_;
        if (!ResumeWorkout()) ++resume_workout_failures_;
        // Comes after the resume because that sets a paused workout running again. Failures in
        // these steps are counted, yet the call returns true since the requested types are gone.
        if (is_workout_paused_ && !PauseWorkout()) ++pause_workout_failures_;
    }
    return true;
}

// Adds the running stretch to both sums but leaves its start in place. The caller has to clear or
// move the start afterwards, or the same time is added twice. With a start of 10000, a time of
// 25000 and a total of 60000, the new total is 75000. Takes no lock, so the caller must hold it.
void SensorClient::RecalculateWorkoutDuration(uint64_t now_ms) {
    const uint64_t stretch = StretchMs(active_stretch_start_ms_, now_ms);
    total_active_duration_ms_ = total_active_duration_ms_.value_or(0) + stretch;
    accumulated_duration_ms_ = accumulated_duration_ms_.value_or(0) + stretch;
}

bool SensorClient::PauseWorkoutTracking(uint64_t now_ms) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Done before the checks, so the hook sees sums that include the stretch just ended. For a
    // workout already paused the start is empty and this adds 0, so a repeated pause does not
    // change the time.
    RecalculateWorkoutDuration(now_ms);
    active_stretch_start_ms_.reset();
    ++pause_workout_requests_;
    if (!is_workout_active_ || is_workout_paused_) {
        ++pause_workout_failures_;
        return false;
    }
    if (is_connected_ && !PauseWorkout()) {
        // The nanoapp keeps running: so does the active time, from here on.
        active_stretch_start_ms_ = now_ms;
        ++pause_workout_failures_;
        return false;
    }
    // Also set while disconnected; OnConnected then sends the pause after it has started or
    // resumed the workout.
    is_workout_paused_ = true;
    return true;
}

bool SensorClient::ResumeWorkoutTracking(uint64_t now_ms) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    ++resume_workout_requests_;
    // Only a paused workout can be resumed, so a second resume in a row is refused and counted.
    if (!is_workout_active_ || !is_workout_paused_) {
        // Not paused: the running stretch keeps its start, so no active time is lost.
        ++resume_workout_failures_;
        return false;
    }
    // The hook reads the new stretch start (the nanoapp is told when the workout resumed).
    const std::optional<uint64_t> previous_start = active_stretch_start_ms_;
    active_stretch_start_ms_ = now_ms;
    if (is_connected_ && !ResumeWorkout()) {
        // Still paused: no active time starts.
        active_stretch_start_ms_ = previous_start;
        ++resume_workout_failures_;
        return false;
    }
    is_workout_paused_ = false;
    return true;
}

bool SensorClient::UpdateWorkoutTracking(const SensorTrackingConfig& config) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (!is_workout_active_) {
        ++update_workout_failures_;
        return false;
    }
    // While disconnected the aggregation's configuration, if there is one, is taken as the base,
    // but the report latency and the GPS setting always come from the request. The result is used
    // when OnConnected replays the workout.
    if (!is_connected_) {
        workout_config_ = aggregation_config_.value_or(config);
        workout_config_.max_report_latency_ms = config.max_report_latency_ms;
        workout_config_.enable_gps_control = config.enable_gps_control;
        ++update_workout_failures_;
        return true;
    }
    // While connected, one call applies the first difference it finds, in the order latency, GPS
    // control, workout mode. A request that changes both latency and GPS control takes over the
    // latency only. Of the three, just the latency is passed on through a hook; the others are
    // stored.
    if (config.max_report_latency_ms != workout_config_.max_report_latency_ms) {
        workout_config_.max_report_latency_ms = config.max_report_latency_ms;
        if (!UpdateSubscriptionForCounter(SensorCounterType::kWorkout)) {
            ++update_workout_failures_;
            return false;
        }
        return true;
    }
    if (config.enable_gps_control != workout_config_.enable_gps_control) {
        workout_config_.enable_gps_control = config.enable_gps_control;
        return true;
    }
    // The exercise types are copied only together with a changed mode; a request that differs in
    // them alone has no effect. An aggregation's configuration takes precedence as the source of
    // all three fields.
    if (config.workout_mode != workout_config_.workout_mode) {
        const SensorTrackingConfig& source = aggregation_config_ ? *aggregation_config_ : config;
        workout_config_.workout_mode = source.workout_mode;
        workout_config_.hal_exercise_type = source.hal_exercise_type;
        workout_config_.trovik_exercise_type = source.trovik_exercise_type;
    }
    return true;
}

bool SensorClient::IsTrackingWorkoutDataType(SensorDataType type) const {
    auto lock = AcquireLock();
    return lock.owns_lock() && Contains(workout_data_types_, type);
}

std::vector<SensorDataType> SensorClient::GetTrackedWorkoutDataTypes() const {
    auto lock = AcquireLock();
    // An empty result can mean that nothing is tracked or that the lock was not obtained; callers
    // cannot tell the two apart. Otherwise they get a copy, which later changes do not affect.
    if (!lock.owns_lock()) return {};
    return workout_data_types_;
}

std::vector<SensorDataType> SensorClient::GetAllTrackedDataTypes() const {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return {};
    std::vector<SensorDataType> all = workout_data_types_;
    // A type tracked both ways appears twice in the result.
    all.insert(all.end(), always_on_data_types_.begin(), always_on_data_types_.end());
    return all;
}

void SensorClient::ClearCurrentWorkoutDataTypes() {
    auto lock = AcquireLock();
    // Only the list is emptied; the active and paused flags, the configuration and the times
    // remain. A later StartWorkoutTracking for the same types is then no longer refused as a
    // duplicate.
    if (lock.owns_lock()) workout_data_types_.clear();
}

void SensorClient::ClearWorkoutStarted() {
    auto lock = AcquireLock();
    // Makes the next StartAggregationTracking use StartWorkout in place of ResumeWorkout.
    if (lock.owns_lock()) has_workout_started_ = false;
}

// A fixed classification that depends on neither the state nor what the client supports, so it
// needs no lock. Because of the default branch, a new workout type that is not listed here is
// silently reported as not being one.
bool SensorClient::IsWorkoutDataType(SensorDataType type) {
    using T = SensorDataType;
    switch (type) {
        case T::kAbsoluteElevation:
        case T::kEbmWorkout:
        case T::kCaloriesTotalWorkout:
        case T::kCardioLoadWorkout:
        case T::kDistanceWorkout:
        case T::kDurationWorkout:
        case T::kElevationGainWorkout:
        case T::kFlightsofStairsWorkout:
        case T::kGroundContactBalance:
        case T::kGroundContactBalanceStats:
        case T::kGroundContactTime:
        case T::kGroundContactTimeStats:
        case T::kHeartRateStats:
        case T::kHeartRateZones:
        case T::kLocation:
        case T::kOemLocation:
        case T::kPace:
        case T::kPaceStats:
        case T::kSpeed:
        case T::kSpeedStats:
        case T::kStepCounterWorkout:
        case T::kStepsPerMinute:
        case T::kStepsPerMinuteStats:
        case T::kStrideLength:
        case T::kStrideLengthStats:
        case T::kSwim:
        case T::kSwimLapCount:
        case T::kSwimmingStrokeCount:
        case T::kVerticalOscillation:
        case T::kVerticalOscillationStats:
        case T::kVerticalRatio:
        case T::kVerticalRatioStats:
            return true;
        default:
            return false;
    }
}

// ---- Aggregations ------------------------------------------------------------------------------

bool SensorClient::SetAggregation(const SensorClientConfig& config,
                                  std::optional<SensorClientConfig> segment_config) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Only the first offset is looked at. A refusal here leaves an aggregation configuration set
    // earlier in place, whereas the next check clears it.
    if (config.offsets.empty() || !config.offsets.front().data_type.is_segment) return false;
    // The limit is exclusive: 95 is accepted, 96 is refused and also drops the stored
    // configuration.
    if (config.tracking_config.hal_exercise_type >= 96) {
        aggregation_config_.reset();
        return false;
    }
    // The segment's configuration becomes the one in use for the workout, while the aggregation's
    // own is kept apart for UpdateWorkoutTracking to draw on.
    if (segment_config) workout_config_ = segment_config->tracking_config;
    aggregation_config_ = config.tracking_config;
    return true;
}

bool SensorClient::StartAggregationTracking(const std::vector<SensorClientConfig>& configs,
                                            const std::vector<SensorDataType>& types,
                                            uint64_t start_ns) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    accumulated_duration_ms_.reset();
    // Callers give nanoseconds here, while the stretch start is kept in milliseconds; the division
    // rounds down, so 5500999999 ns becomes 5500 ms.
    active_stretch_start_ms_ = start_ns / 1000000;
    if (configs.empty() || types.empty() || ContainsAny(workout_data_types_, types)) return false;
    is_workout_active_ = true;
    // Only the first configuration counts, and only its mode and exercise types are copied. Report
    // latency and GPS control keep the values the workout already had.
    const SensorTrackingConfig& first = configs.front().tracking_config;
    workout_config_.workout_mode = first.workout_mode;
    workout_config_.hal_exercise_type = first.hal_exercise_type;
    workout_config_.trovik_exercise_type = first.trovik_exercise_type;
    workout_config_.config_flag = false;
    if (is_connected_) {
        workout_offset_data_types_ = types;
        // Segment offsets are cleared before the push, so that old ones are gone by the time the
        // offsets for the new types are sent.
        ClearSegmentOffsets();
        if (!PushWorkoutOffset()) return false;
        // The result is kept and tested only after the pause, so a paused workout is paused again
        // whatever the start returned.
        const bool started = has_workout_started_ ? ResumeWorkout() : StartWorkout();
        if (is_workout_paused_) (void)PauseWorkout();
        has_workout_started_ = true;
        if (!started) return false;
    }
    // While disconnected this is reached without any hook call; the types are then picked up by
    // OnConnected, since the workout is marked active.
    AppendMissing(&workout_data_types_, types);
    return true;
}

bool SensorClient::PauseAggregationTracking(const std::vector<SensorDataType>&, uint64_t now_ms) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Closes the running stretch; clearing the start right after makes a second pause add 0. The
    // type list has no effect, because the times belong to the workout as a whole.
    RecalculateWorkoutDuration(now_ms);
    active_stretch_start_ms_.reset();
    return is_connected_ ? PauseWorkout() : true;
}

bool SensorClient::StopAggregationTracking(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // A refusal leaves the types tracked. While disconnected the hook is skipped and the types are
    // only removed from the lists, so they are not part of the next replay.
    if (is_connected_ && !StopAggregation()) return false;
    RemoveAll(&workout_data_types_, types);
    RemoveAll(&workout_offset_data_types_, types);
    if (workout_data_types_.empty()) {
        aggregation_config_.reset();
        is_workout_active_ = false;
        is_workout_paused_ = false;
    }
    return true;
}

// ---- Offsets and calibration -------------------------------------------------------------------

bool SensorClient::SetDataOffset(const SensorDataOffset& offset,
                                 std::optional<uint64_t> duration_ms) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // A missing duration and a duration of 0 both mean no change, so this call cannot set the
    // total back to zero.
    if (duration_ms && *duration_ms != 0) total_active_duration_ms_ = *duration_ms;
    return SetOffset(offset);
}

bool SensorClient::PushWorkoutOffsetsWhileTracking() {
    {
        // The inner block limits how long the lock is held: it is released before the subscription
        // update, unless the calling thread already held it.
        auto lock = AcquireLock();
        if (!lock.owns_lock() || !is_workout_active_) return false;
        if (is_connected_) {
            workout_offset_data_types_ = workout_data_types_;
            if (!PushWorkoutOffset()) {
                ++push_workout_offset_failures_;
                return false;
            }
        }
    }
    // Reached while disconnected as well. Other callers run this hook with the lock held, so an
    // override has to work either way.
    return UpdateSubscriptionForCounter(SensorCounterType::kWorkout);
}

bool SensorClient::PushAlwaysOnOffsetsWhileTracking() {
    {
        auto lock = AcquireLock();
        if (!lock.owns_lock() || always_on_data_types_.empty()) return false;
        // The push is skipped while disconnected, but the subscription update below still runs; a
        // failed push stops before it.
        if (is_connected_ && !PushAlwaysOnOffset()) {
            ++push_always_on_offset_failures_;
            return false;
        }
    }
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

bool SensorClient::PushCalibrationIfNeeded() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // True while disconnected, without sending anything: OnConnected pushes the calibration itself
    // when there is tracking to replay.
    if (is_connected_ && !PushCalibration()) {
        ++push_calibration_failures_;
        return false;
    }
    return true;
}

bool SensorClient::PushAlwaysOnOffsetIfNeeded() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (is_connected_ && !PushAlwaysOnOffset()) {
        ++push_always_on_offset_failures_;
        return false;
    }
    return true;
}

bool SensorClient::PushWorkoutOffsetIfNeeded(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Returns before the list is changed; OnConnected fills it with all tracked workout types
    // before its own push.
    if (!is_connected_) return true;
    workout_offset_data_types_ = types;
    if (!PushWorkoutOffset()) {
        ++push_workout_offset_failures_;
        return false;
    }
    return true;
}

// ---- Flush -------------------------------------------------------------------------------------

bool SensorClient::Flush(const std::vector<SensorDataType>& types) {
    // Has three outcomes: true with the completion reported before returning, true with it
    // reported later, or false with no report. A caller that waits for OnFlushCompleted must
    // therefore not wait after a false.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    std::vector<SensorDataType> flushed;
    for (SensorDataType type : types) {
        // Aggregated counter types are left out of the completion report only. The checks below go
        // through the full `types`, so such a type can still cause a flush.
        if (!IsAggregatedCounterDataTypeSupported(type)) flushed.push_back(type);
    }
    if (!is_connected_) {
        if (callback_) callback_->OnFlushCompleted(flushed);
        return true;
    }
    // One flush at a time: there is a single pending flag and a single list of types to report,
    // which a second request would overwrite.
    if (is_flush_pending_) {
        ++flush_failures_;
        return false;
    }
    const bool always_on = std::any_of(types.begin(), types.end(), [&](SensorDataType type) {
        return IsAlwaysOnDataTypeSupported(type);
    });
    const bool workout = std::any_of(types.begin(), types.end(), [&](SensorDataType type) {
        return IsWorkoutDataTypeSupported(type);
    });
    if (!always_on && !workout) {
        ++flush_failures_;
        return false;
    }
    // Only running tracking has data buffered on the nanoapp. A type the client offers both ways
    // is flushed in whichever kind is running, so a workout heart rate flush is not skipped for
    // want of always-on tracking (and the other way round).
    const bool flush_always_on = always_on && !always_on_data_types_.empty();
    const bool flush_workout = workout && is_workout_active_;
    // Nothing that is running matches the request, so no acknowledgement would come; the
    // completion is reported right away.
    if (!flush_always_on && !flush_workout) {
        if (callback_) callback_->OnFlushCompleted(flushed);
        return true;
    }
    // Always-on goes first, and if it is refused the workout buffer is not asked. After any
    // refusal nothing is marked as pending, so an acknowledgement that still arrives is ignored by
    // HandleFlushAck.
    if ((flush_always_on && !FlushBatchBuffer(SensorCounterType::kAlwaysOn)) ||
        (flush_workout && !FlushBatchBuffer(SensorCounterType::kWorkout))) {
        ++flush_failures_;
        return false;
    }
    is_flush_pending_ = true;
    flush_data_types_ = std::move(flushed);
    return true;
}

void SensorClient::ReportFlushCompleted() {
    // Cleared before the callback, so that a call to AbortFlush from within it finds nothing
    // pending and does not report the same flush twice.
    is_flush_pending_ = false;
    if (callback_) callback_->OnFlushCompleted(flush_data_types_);
}

void SensorClient::AbortFlush() {
    auto lock = AcquireLock();
    if (!lock.owns_lock() || !is_flush_pending_) return;
    // The callback gets the same report as for a finished flush; only this counter shows the
    // difference.
    ++aborted_flushes_;
    ReportFlushCompleted();
}

// Takes no lock, so the caller must hold it, as is the case inside HandleSensorData when it runs
// through OnSensorData. An acknowledgement with no flush pending, for example after an abort, is
// dropped.
void SensorClient::HandleFlushAck() {
    if (is_flush_pending_) ReportFlushCompleted();
}

// ---- Availability ------------------------------------------------------------------------------

void SensorClient::PublishAvailabilityAcquiring(const std::vector<SensorDataType>& types) {
    const std::vector<Availability> records =
            OnAvailabilityAcquiring(types, GetElapsedRealtimeNano());
    // No callback is made for an empty result, so the receiver does not get updates without
    // records.
    if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
}

void SensorClient::PublishAvailabilityAvailable(const std::vector<SensorEvent>& events) {
    std::vector<SensorDataType> types;
    types.reserve(events.size());
    // Types are passed on as they come: two events of the same type put it in the list twice.
    for (const SensorEvent& event : events) types.push_back(event.data_type.data_type);
    const std::vector<Availability> records =
            OnAvailabilityAvailable(types, GetElapsedRealtimeNano());
    if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
}

// ---- Dump --------------------------------------------------------------------------------------

void SensorClient::DumpDebugInfo(int fd, const char** args, uint32_t num_args) const {
    auto lock = AcquireLock();
    // Prints one line and gives up when the lock is busy for too long, so a dump cannot hang and
    // does not read state that is being changed.
    if (!lock.owns_lock()) {
        dprintf(fd, "lock_.Acquire() failed");
        return;
    }
    using ull = unsigned long long;
    dprintf(fd, "#######################\n");
    dprintf(fd, "%s Client \n", name_.c_str());
    // Read with load() because AcquireLock raises this counter exactly when it does not hold the
    // lock.
    dprintf(fd, "Lock failures: %u\n", lock_failures_.load());
    dprintf(fd, "StartWorkout failures: %u, StopWorkout failures: %u\n", start_workout_failures_,
            stop_workout_failures_);
    dprintf(fd, "PauseWorkout failures: %u, ResumeWorkout failures: %u\n",
            pause_workout_failures_, resume_workout_failures_);
    dprintf(fd, "UpdateWorkout failures: %u, PushWorkoutOffset failures: %u\n",
            update_workout_failures_, push_workout_offset_failures_);
    dprintf(fd, "StartAlwaysOn failures: %u, StopAlwaysOn failures: %u\n",
            start_always_on_failures_, stop_always_on_failures_);
    dprintf(fd, "UpdateAlwaysOn failures: %u, PushAlwaysOnOffset failures: %u\n",
            update_always_on_failures_, push_always_on_offset_failures_);
    dprintf(fd, "PushCalibration failures: %u\n", push_calibration_failures_);
    // The casts make the arguments match %llu on platforms where a 64-bit integer is declared as
    // unsigned long.
    dprintf(fd, "Aborted flushes: %llu, Flush failures: %llu\n", static_cast<ull>(aborted_flushes_),
            static_cast<ull>(flush_failures_));
    dprintf(fd, "Connected events: %u. Disconnected events: %u\n", connected_events_,
            disconnected_events_);
    dprintf(fd, "Start workout requests: %u. Stop workout requests: %u\n", start_workout_requests_,
            stop_workout_requests_);
    dprintf(fd, "Pause workout requests: %u. Resume workout requests: %u\n",
            pause_workout_requests_, resume_workout_requests_);
    dprintf(fd, "Total Always-On batches: %llu, Samples: %llu\n",
            static_cast<ull>(always_on_batches_), static_cast<ull>(always_on_samples_));
    dprintf(fd, "Total Workout batches: %llu, Samples: %llu\n", static_cast<ull>(workout_batches_),
            static_cast<ull>(workout_samples_));
    // Comes last and still under the lock, so a subclass can print its own state consistently with
    // the figures above.
    HandleDebugDump(fd, args, num_args);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
