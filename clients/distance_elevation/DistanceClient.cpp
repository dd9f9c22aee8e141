/*
 * Turns the distance nanoapp's messages into distance events for the platform and keeps the last
 * distance of the workout counter and of the always-on counter. Messages enter at
 * HandleSensorData, which parses them, runs samples through the range tests of HandleSamples,
 * hands on a learned calibration model and checks last for a flush acknowledgement. The stored
 * distances also travel the other way: SetOffset fills them and the Push methods send them, beside
 * the stored model, for the nanoapp to count on from. These members are shared under GlobalLock,
 * while a separate mutex guards the instance pointer.
 */
#include "clients/distance_elevation/DistanceClient.h"

#include <log/log.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <variant>

#include "NanoappIds.h"
#include "mapping/ProtoDebugString.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace de = ::distance_elevation;

namespace {

std::mutex g_instance_mutex;
DistanceClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

void LogStepCalibration(const char* direction, const de::CalibrationModel& model) {
    ALOGI("StepCalibration (%s): %s", direction, ProtoDebugString(model).c_str());
}

}  // namespace

DistanceClient* DistanceClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                             const CalibrationManager& calibration_manager,
                                             CalibrationUpdateFunction update_function) {
    // Taken before GlobalLock and held to the end, so two threads cannot both find the pointer
    // null and create two clients. Code that already holds GlobalLock must not wait for this
    // mutex, or the two orders could deadlock.
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance = new DistanceClient(callback, lock, calibration_manager);
    }
    // The function is read while nanoapp messages are handled, under GlobalLock.
    auto client_lock = g_instance->AcquireLock();
    // Without the lock the instance is returned with its functions as they were. On a first call
    // it then has the constructor's event callback but an empty update function, which
    // HandleSensorData tests for before calling.
    if (!client_lock.owns_lock()) return g_instance;
    g_instance->SetCallback(callback);
    g_instance->calibration_update_callback_ = std::move(update_function);
    return g_instance;
}

void DistanceClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    // Pointers handed out by MakeInstance dangle from here on. Deleting null does nothing, so a
    // call without an instance has no effect.
    delete g_instance;
    g_instance = nullptr;
}

DistanceClient::DistanceClient(SensorClientCallback* callback, const GlobalLock& lock,
                               const CalibrationManager& calibration_manager)
    : DistanceElevationPbBuilder(callback, lock, MakeNanoappId(kDistanceAppNumber)),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

DistanceClient::~DistanceClient() = default;

// ---- What the client can do --------------------------------------------------------------------

bool DistanceClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kDistanceWorkout;
}

bool DistanceClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kDistanceAlwaysOn;
}

std::vector<SensorDataType> DistanceClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kDistanceWorkout};
}

std::vector<SensorDataType> DistanceClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kDistanceAlwaysOn};
}

// Decided from the type alone: the event and the configuration are ignored, so no shared member is
// read and no lock is needed, unlike in ElevationClient.
bool DistanceClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                const std::optional<SensorTrackingConfig>&) {
    return type == SensorDataType::kSpeed || type == SensorDataType::kPace;
}

// ---- Tracking ----------------------------------------------------------------------------------

bool DistanceClient::StartWorkoutTracking(const SensorTrackingConfig& config,
                                          const std::vector<SensorDataType>& types,
                                          uint64_t start_ms, uint64_t previous_duration_ms,
                                          bool resume) {
    // Checked before the base class is called, so a refused start leaves the tracking state alone
    // and uses up no request id.
    if (config.hal_exercise_type == kPreparingExerciseType) return false;
    return DistanceElevationPbBuilder::StartWorkoutTracking(config, types, start_ms,
                                                            previous_duration_ms, resume);
}

void DistanceClient::ClearWorkoutOffset() {
    // Called by the routing layer outside any client operation, while nanoapp messages may be
    // handled on the receive thread.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // With no stored distance the rise test in HandleSamples is skipped once, so the next sample
    // may start at any finite value from 0 up. last_workout_timestamp_ is kept, and samples older
    // than it are still dropped.
    last_workout_distance_.reset();
}

bool DistanceClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_, true); }

// Sends the same two requests as a new workout, but with is_new_workout false.
bool DistanceClient::ResumeWorkout() { return RequestStartWorkoutTracking(workout_config_, false); }

bool DistanceClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

bool DistanceClient::StopWorkout() { return RequestStopWorkoutTracking(); }

bool DistanceClient::StopAggregation() { return RequestStopWorkoutTracking(); }

bool DistanceClient::StartAlwaysOn() {
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

bool DistanceClient::StopAlwaysOn() { return RequestStopAlwaysOnTracking(); }

void DistanceClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        if (type == SensorDataType::kDistanceWorkout) last_workout_distance_.reset();
        if (type == SensorDataType::kDistanceAlwaysOn) last_always_on_distance_.reset();
    }
}

// ---- Offsets and calibration -------------------------------------------------------------------

bool DistanceClient::SetOffset(const SensorDataOffset& offset) {
    // Points at the distance the type selects, so the value handling below is written once. The
    // type is settled first: an unsupported one returns false with both distances untouched.
    std::optional<float>* last_distance;
    switch (offset.data_type.data_type) {
        case SensorDataType::kDistanceWorkout:
            last_distance = &last_workout_distance_;
            break;
        case SensorDataType::kDistanceAlwaysOn:
            last_distance = &last_always_on_distance_;
            break;
        default:
            return false;
    }
    if (!offset.value) return false;
    if (const float* distance = std::get_if<float>(&*offset.value)) {
        *last_distance = *distance;
    } else {
        last_distance->reset();
    }
    return true;
}

bool DistanceClient::PushCalibration() {
    const ::orx_hal::NanoappCalibrations& calibrations = calibration_manager_.calibrations();
    // Having no stored model counts as success, since false would report a failed push although
    // there was nothing to send.
    if (!calibrations.has_distance_calibration_model()) return true;
    LogStepCalibration("read", calibrations.distance_calibration_model());
    return PushDistanceCalibrationToNanoApp(calibrations.distance_calibration_model());
}

bool DistanceClient::PushAlwaysOnOffset() {
    // Tests for presence, not for the value: an absent distance sends nothing and succeeds, while
    // a stored 0.0 is pushed.
    if (!last_always_on_distance_) return true;
    return PushDistanceOffsetToNanoApp(de::ALWAYS_ON, *last_always_on_distance_);
}

bool DistanceClient::PushWorkoutOffset() {
    if (!last_workout_distance_) return true;
    return PushDistanceOffsetToNanoApp(de::WORKOUT, *last_workout_distance_);
}

// ---- Nanoapp messages --------------------------------------------------------------------------

void DistanceClient::HandleSensorData(const void* message) {
    de::Response response;
    if (!ParseResponse(message, &response)) return;

    if (response.timestamped_data_size() > 0) {
        std::vector<SensorEvent> events;
        HandleSamples(response, &events);
        ReportMetricEvents(events);
    }
    if (response.has_calibration_model()) {
        LogStepCalibration("write", response.calibration_model());
        if (calibration_update_callback_) {
            (void)calibration_update_callback_(response.calibration_model());
        }
    }
    // A message that carries samples or a model is not a bare acknowledgement, so it ends here
    // without reaching HandleFlushAck.
    if (IsFlushAck(response)) HandleFlushAck();
}

void DistanceClient::HandleSamples(const de::Response& response, std::vector<SensorEvent>* events) {
    if (!response.has_counter_type()) return;
    const bool workout = response.counter_type() == de::WORKOUT;
    if (!workout && response.counter_type() != de::ALWAYS_ON) return;

    // Counts the message before the tracking test, so workout batches that arrive while no workout
    // distance is wanted are counted too.
    ++(workout ? workout_batches_ : always_on_batches_);
    if (workout && !TracksWorkoutDataType(SensorDataType::kDistanceWorkout)) return;

    uint64_t& last_timestamp = workout ? last_workout_timestamp_ : last_always_on_timestamp_;
    uint64_t& samples = workout ? workout_samples_ : always_on_samples_;
    std::optional<float>& last_distance =
            workout ? last_workout_distance_ : last_always_on_distance_;
    const SensorDataType type =
            workout ? SensorDataType::kDistanceWorkout : SensorDataType::kDistanceAlwaysOn;

    for (const de::Response::TimestampedData& entry : response.timestamped_data()) {
        if (!entry.has_distance() || !entry.distance().has_distance_m()) continue;
        // An equal timestamp passes and an older one is dropped. The time moves on and the sample
        // is counted before its value is judged, so a sample with a rejected value still sets the
        // earliest time for later ones.
        if (entry.timestamp() < last_timestamp) continue;
        last_timestamp = entry.timestamp();
        ++samples;
        const float distance = entry.distance().distance_m();
        // A value that is not a number would pass every range test below and, once stored,
        // disable them for every later sample: it fails them instead.
        if (!std::isfinite(distance) || distance < 0.0f) continue;
        if (last_distance) {
            const float rise = distance - *last_distance;
            // Example: after 500.0 m, a sample of 12000.0 m rises by 11500.0 and is dropped, as is
            // 499.0 m with a rise of -1.0. The stored distance stays 500.0, so a following 510.0 m
            // is accepted with a rise of 10.0; an unchanged 500.0 passes too.
            if (rise < 0.0f || rise > kMaxDistanceJumpM) continue;
        }
        last_distance = distance;
        events->push_back(MakeFloatEvent(type, entry.timestamp(), distance));
    }
}

// A kind without a stored distance prints no line, which tells "none" apart from a distance of
// 0.0.
void DistanceClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    if (last_always_on_distance_) {
        dprintf(fd, "last received always on distance: %.1f\n", *last_always_on_distance_);
    }
    if (last_workout_distance_) {
        dprintf(fd, "last received workout distance: %.1f\n", *last_workout_distance_);
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
