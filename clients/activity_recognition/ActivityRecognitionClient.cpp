/*
 * Keeps one merged auto-start list and forwards it whole to the nanoapp whenever a caller changes
 * it, the user parameters change or the connection comes back. The configuration and connection
 * entry points take GlobalLock first and give up without touching state when they do not get it;
 * the workout and message hooks and the private helpers expect it held. Reports flow the other
 * way: a nanoapp message is parsed, turned into events and handed to the callback. The last
 * auto-start report links both directions: disabling its type drops it, and a disconnection may
 * turn it into a lost event.
 */
#include "clients/activity_recognition/ActivityRecognitionClient.h"

#include <log/log.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "NanoappIds.h"
#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace ar = ::orx_hal::ar;

namespace {

// Covers only the pointer below (creation, reuse, reset); the members of the instance are under
// GlobalLock instead.
std::mutex g_instance_mutex;
ActivityRecognitionClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

}  // namespace

ActivityRecognitionClient* ActivityRecognitionClient::MakeInstance(
        SensorClientCallback* callback, const GlobalLock& lock,
        const CalibrationManager& calibration_manager) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) {
        // The calibration store is held by reference, so the one passed on the first call must
        // live as long as the instance.
        g_instance = new ActivityRecognitionClient(callback, lock, calibration_manager);
    }
    g_instance->SetCallback(callback);
    return g_instance;
}

void ActivityRecognitionClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    // Deleting null does nothing, so a reset before any MakeInstance is fine. Pointers handed out
    // earlier dangle from here on.
    delete g_instance;
    g_instance = nullptr;
}

ActivityRecognitionClient::ActivityRecognitionClient(SensorClientCallback* callback,
                                                     const GlobalLock& lock,
                                                     const CalibrationManager& calibration_manager)
    : ActivityRecognitionPbBuilder(callback, lock, MakeNanoappId(kActivityRecognitionAppNumber)),
      calibration_manager_(calibration_manager) {
    name_ = kName;
}

ActivityRecognitionClient::~ActivityRecognitionClient() = default;

bool ActivityRecognitionClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kAutoStop;
}

std::vector<SensorDataType> ActivityRecognitionClient::GetSupportedWorkoutDataTypes() const {
    // Lists kAutoStart too, for which IsWorkoutDataTypeSupported returns false, so the two answers
    // are not interchangeable.
    return {SensorDataType::kAutoStart, SensorDataType::kAutoStop};
}

// ---- Auto-start configuration ------------------------------------------------------------------

bool ActivityRecognitionClient::IsAutoStartEnabledLocked(int32_t exercise_type) const {
    // A type without an entry counts as not enabled, and so does any type while the list is empty.
    // Only a `disable` of 0 means enabled.
    return std::any_of(auto_start_configs_.begin(), auto_start_configs_.end(),
                       [exercise_type](const ArAutoStartConfiguration& entry) {
                           return entry.hal_exercise_type == exercise_type && entry.disable == 0;
                       });
}

bool ActivityRecognitionClient::ConfigAutoStartDetection(
        const std::vector<ArAutoStartConfiguration>& configs) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // The list holds one entry per exercise type, so it stays small (the platform knows fewer
    // than a hundred types) however long the request is.
    for (const ArAutoStartConfiguration& config : configs) {
        // Searched afresh for each entry, so a type repeated within one request is merged too and
        // its last entry wins: latencies 1000 and then 2000 for one new type leave a single entry
        // with 2000.
        const auto existing =
                std::find_if(auto_start_configs_.begin(), auto_start_configs_.end(),
                             [&config](const ArAutoStartConfiguration& entry) {
                                 return entry.hal_exercise_type == config.hal_exercise_type;
                             });
        if (existing == auto_start_configs_.end()) {
            auto_start_configs_.push_back(config);
        } else {
            existing->notification_latency_ms = config.notification_latency_ms;
            existing->disable = config.disable;
        }
    }
    // A detection of a type that is no longer enabled is forgotten here, not just skipped at
    // disconnection. Otherwise disabling the type and enabling it again would bring the old
    // detection back, and the next disconnection would report it as lost.
    if (last_auto_start_event_ &&
        !IsAutoStartEnabledLocked(static_cast<int32_t>(last_auto_start_event_->exercise_type))) {
        last_auto_start_event_.reset();
    }
    // Without a connection, storing is all there is to do: OnNanoappConnected sends the list
    // later.
    if (!is_connected_) return true;
    return SendArConfigToNanoApp(auto_start_configs_, calibration_manager_.calibrations());
}

bool ActivityRecognitionClient::UpdateNanoAppArConfig() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Nothing needs remembering for later, because the calibrations are read from the store at
    // each send, including the one on connection.
    if (!is_connected_) return true;
    return SendArConfigToNanoApp(auto_start_configs_, calibration_manager_.calibrations());
}

std::vector<ArAutoStartConfiguration> ActivityRecognitionClient::GetAutoStartConfigs() const {
    auto lock = AcquireLock();
    // An empty result therefore means either that nothing is configured or that the lock was not
    // obtained.
    if (!lock.owns_lock()) return {};
    return auto_start_configs_;
}

// ---- Workout -----------------------------------------------------------------------------------

bool ActivityRecognitionClient::StartWorkout() {
    return RequestStartWorkoutTracking(workout_config_);
}
bool ActivityRecognitionClient::StopWorkout() { return RequestStopWorkout(); }
bool ActivityRecognitionClient::PauseWorkout() { return RequestPauseWorkout(); }
bool ActivityRecognitionClient::ResumeWorkout() { return RequestResumeWorkout(); }
// Ending aggregation and ending a workout send the same stop_workout request.
bool ActivityRecognitionClient::StopAggregation() { return RequestStopWorkout(); }

// ---- Connection --------------------------------------------------------------------------------

void ActivityRecognitionClient::OnNanoappConnected() {
    auto lock = AcquireLock();
    // A repeated connection notice is ignored, so it neither raises the counter nor sends the
    // configuration twice.
    if (!lock.owns_lock() || is_connected_) return;
    is_connected_ = true;
    ++connected_events_;
    // A workout stopped while the nanoapp was away must not stay running there (it would hold
    // back auto-start detection); unless a new one has started meanwhile.
    if (is_stop_workout_pending_) {
        // Cleared before the attempt, and also when a new workout makes the stop moot. In that
        // case the condition below ends at its first half, so nothing is sent and no failure is
        // counted.
        is_stop_workout_pending_ = false;
        if (!is_workout_active_ && !StopWorkout()) ++stop_workout_failures_;
    }
    // A failed send is only counted here; the list stays stored for the next update or connection.
    if (!SendArConfigToNanoApp(auto_start_configs_, calibration_manager_.calibrations())) {
        ++push_calibration_failures_;
    }
}

void ActivityRecognitionClient::OnNanoappDisconnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // Runs before the base's handling and does not look at is_connected_. A second notice in a row
    // reports nothing more, since the first one cleared the detection it reported.
    HandlePossibleMcuCrash();
    NanoappSensorClient::OnNanoappDisconnected();
}

void ActivityRecognitionClient::HandlePossibleMcuCrash() {
    if (!last_auto_start_event_) return;
    const SensorAutoStartData last = *last_auto_start_event_;
    // Only a detection still in state 1 is pending. If the nanoapp itself has since sent state 2,
    // the platform already has that report and a second one would be a duplicate.
    if (last.detection_state != kAutoStartStateDetected ||
        !IsAutoStartEnabledLocked(static_cast<int32_t>(last.exercise_type))) {
        return;
    }
    // No nanoapp message stands behind this event, so its timestamp is the host's current elapsed
    // realtime. The exercise type is that of the lost detection, so that the two can be matched.
    ReportEvents({MakeAutoStartEvent(GetElapsedRealtimeNano(), kAutoStartStateLost,
                                     last.exercise_type)});
    last_auto_start_event_.reset();
}

// ---- Nanoapp messages --------------------------------------------------------------------------

SensorEvent ActivityRecognitionClient::MakeAutoStartEvent(uint64_t timestamp_ns, uint32_t state,
                                                          uint32_t exercise_type) {
    // Shared by the nanoapp's own reports and the lost event made on the host, so both reach the
    // callback in the same shape.
    SensorEvent event;
    event.data_type = AggregatedDataType{SensorDataType::kAutoStart, 0, false};
    event.timestamp_ns = timestamp_ns;
    event.accuracy = SensorAccuracy::kHigh;
    event.payload = SensorAutoStartData{state, exercise_type};
    return event;
}

void ActivityRecognitionClient::ReportEvents(const std::vector<SensorEvent>& events) {
    if (callback_ == nullptr || events.empty()) return;
    // The callback runs on the calling thread with GlobalLock still held, so it must not wait for
    // another thread that needs that lock.
    callback_->OnSensorEvent(SensorEventType::kActivityRecognitionEvent, events);
}

void ActivityRecognitionClient::HandleSensorData(const void* message) {
    ar::Response response;
    if (!ParseResponse(message, &response)) return;
    if (!response.has_timestamped_data()) return;
    const ar::Response::TimestampedData& data = response.timestamped_data();
    if (!data.has_event() || !data.has_timestamp()) return;
    // Counts each message with an event and a timestamp before its kind is known, so an auto-start
    // rejected below is included.
    ++workout_batches_;

    std::vector<SensorEvent> events;
    const ar::ArEvent& event = data.event();
    if (event.has_auto_stop()) {
        SensorEvent stop;
        stop.data_type = AggregatedDataType{SensorDataType::kAutoStop, 0, false};
        stop.timestamp_ns = data.timestamp();
        stop.accuracy = SensorAccuracy::kHigh;
        // The auto-stop content of the message is not read: the event's arrival is the
        // information, and the payload is a constant.
        stop.payload = 0.0f;
        events.push_back(stop);
    } else if (event.has_auto_start()) {
        const ar::ArEvent::AutoStartEvent& start = event.auto_start();
        // Returns before the last report is replaced, so an incomplete auto-start leaves an
        // earlier pending detection in place.
        if (!start.has_state() || !start.has_exercise_type() ||
            start.state() == ar::ArEvent::AutoStartEvent::STATE_UNSPECIFIED) {
            return;
        }
        const SensorAutoStartData detected{static_cast<uint32_t>(start.state()),
                                           static_cast<uint32_t>(start.exercise_type())};
        // Stored for every specified state, not just detections: state 1 followed by state 2
        // leaves 2, which keeps HandlePossibleMcuCrash silent.
        last_auto_start_event_ = detected;
        events.push_back(MakeAutoStartEvent(data.timestamp(), detected.detection_state,
                                            detected.exercise_type));
    }
    // An event of neither kind leaves the list empty, and ReportEvents then drops it.
    ReportEvents(events);
}

void ActivityRecognitionClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    std::string text;
    for (const ArAutoStartConfiguration& entry : auto_start_configs_) {
        text += "Exercise Type: " + GetExerciseTypeName(entry.hal_exercise_type) + " (" +
                std::to_string(entry.hal_exercise_type) +
                "), Notification Latency: " + std::to_string(entry.notification_latency_ms) +
                " ms" + ", AutoStart: " + (entry.disable == 0 ? "Enabled" : "Disabled") + "\n";
    }
    // The text goes through "%s" so that a percent sign in it could not be taken as a format.
    dprintf(fd, "%s", text.c_str());
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
