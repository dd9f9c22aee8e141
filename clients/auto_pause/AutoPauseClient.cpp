/*
 * Keeps one paused flag in step between the platform and the nanoapp, and reports to the platform
 * where the two differ. Offsets and nanoapp messages write the flag, stops clear it, and
 * PushWorkoutOffset sends it out. Incoming entries are compared with it one by one, so whatever an
 * offset or a clear leaves there decides whether the next entry counts as a change.
 */
#include "clients/auto_pause/AutoPauseClient.h"

#include <cstdio>
#include <variant>

#include "NanoappIds.h"
#include "SingleClientInstance.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace de = ::distance_elevation;

using Instance = SingleClientInstance<AutoPauseClient>;

AutoPauseClient* AutoPauseClient::MakeInstance(SensorClientCallback* callback,
                                               const GlobalLock& lock) {
    return Instance::Get(callback, [&] { return new AutoPauseClient(callback, lock); });
}

void AutoPauseClient::ResetInstanceForTest() { Instance::ResetForTest(); }

AutoPauseClient::AutoPauseClient(SensorClientCallback* callback, const GlobalLock& lock)
    : DistanceElevationPbBuilder(callback, lock, MakeNanoappId(kAutoPauseAppNumber)) {
    name_ = kName;
}

AutoPauseClient::~AutoPauseClient() = default;

bool AutoPauseClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kAutoPause;
}

std::vector<SensorDataType> AutoPauseClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kAutoPause};
}

// ---- Tracking ----------------------------------------------------------------------------------

bool AutoPauseClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_, true); }

bool AutoPauseClient::ResumeWorkout() {
    // The same request as a start, with the same configuration; the false flag is what sets a
    // resume apart.
    return RequestStartWorkoutTracking(workout_config_, false);
}

bool AutoPauseClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

// The state is forgotten by ClearLastValues, on every stop the platform makes, whether or not the
// hub is there to hear it. A stop owed to the nanoapp and sent on its reconnection must not
// forget the state again: a workout started meanwhile may have been given one by its offset.
bool AutoPauseClient::StopWorkout() { return RequestStopWorkoutTracking(); }

bool AutoPauseClient::StopAggregation() {
    // Cleared before the request, so the state is forgotten even when the send fails. StopWorkout,
    // in contrast, leaves the flag alone.
    is_auto_paused_ = false;
    return RequestStopWorkoutTracking();
}

bool AutoPauseClient::StartAlwaysOn() { return true; }

bool AutoPauseClient::StopAlwaysOn() { return true; }

bool AutoPauseClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    if (counter != SensorCounterType::kWorkout) return false;
    return SubscribeForStreamingData(SensorCounterType::kWorkout);
}

// A list without kAutoPause leaves the state as it is. After a clear the state is running, so a
// first PAUSED from the nanoapp is reported as a change.
void AutoPauseClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        if (type == SensorDataType::kAutoPause) is_auto_paused_ = false;
    }
}

// ---- Offsets -----------------------------------------------------------------------------------

bool AutoPauseClient::SetOffset(const SensorDataOffset& offset) {
    if (offset.data_type.data_type != SensorDataType::kAutoPause || !offset.value) return false;
    // Gives null when the value holds another type, so a float 1.0 is refused and the state stays
    // unchanged. The dereference relies on the check for a value above.
    const uint32_t* state = std::get_if<uint32_t>(&*offset.value);
    if (state == nullptr) return false;
    // No event is sent for an offset. Once it has set paused, a PAUSED from the nanoapp is a
    // repeat and is not reported.
    is_auto_paused_ = *state == de::PAUSED;
    return true;
}

bool AutoPauseClient::PushWorkoutOffset() {
    de::AutoPauseConfiguration config;
    config.set_auto_paused(is_auto_paused_);
    return PushAutoPauseOffsetToNanoApp(config);
}

// ---- Nanoapp messages --------------------------------------------------------------------------

void AutoPauseClient::HandleSensorData(const void* message) {
    de::Response response;
    if (!ParseResponse(message, &response)) return;
    // A response with entries is never tested as a flush acknowledgement, and one without entries
    // never touches the state or the counters.
    if (response.timestamped_data_size() == 0) {
        if (IsFlushAck(response)) HandleFlushAck();
        return;
    }

    ++workout_batches_;
    std::vector<SensorEvent> events;
    for (const de::Response::TimestampedData& entry : response.timestamped_data()) {
        if (!entry.has_auto_pause() || !entry.auto_pause().has_state()) continue;
        const de::AutoPauseState state = entry.auto_pause().state();
        if (state == de::AUTO_PAUSE_STATE_UNSPECIFIED) continue;
        // Counted before the comparison, so repeated states count as samples too.
        ++workout_samples_;
        const bool paused = state == de::PAUSED;
        // Only transitions reach the platform.
        if (paused == is_auto_paused_) continue;
        // Updated inside the loop, so each entry is compared with the one before it. From running,
        // the entries paused, paused, running count three samples and give two events, the first
        // and the last.
        is_auto_paused_ = paused;
        SensorEvent event;
        event.data_type = AggregatedDataType{SensorDataType::kAutoPause, 0, false};
        event.timestamp_ns = entry.timestamp();
        event.accuracy = SensorAccuracy::kUnknown;
        // The flag is inverted: true means running, false means paused.
        event.payload = SensorAutoPauseData{.state_flag = !paused};
        events.push_back(event);
    }
    // Without a callback the events are dropped but the state has already moved on, so these
    // changes are not reported later.
    if (!events.empty() && callback_ != nullptr) {
        callback_->OnSensorEvent(SensorEventType::kAutoPauseDataEvent, events);
    }
}

void AutoPauseClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    dprintf(fd, "is_auto_paused_: %s\n", is_auto_paused_ ? "true" : "false");
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
