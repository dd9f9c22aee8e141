/*
 * Ties nighttime SpO2 to the shared always-on OEM client. Workout calls are forwarded as requests
 * whose result is returned unchanged, an always-on subscription becomes a batching request, and
 * responses are checked for the acknowledgement of a flush.
 */
#include "clients/oem/NighttimeSpo2Client.h"

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using Entry = ::orx_hal::oem::nighttime_spo2::Response::TimestampedData;

constexpr OemAlwaysOnRow<Entry> kRow{SensorDataType::kNightTimeSpO2, SensorAccuracy::kUnknown,
                                     OpaquePayload<Entry>};

}  // namespace

NighttimeSpo2Client* NighttimeSpo2Client::MakeInstance(SensorClientCallback* callback,
                                                       const GlobalLock& lock) {
    // The lambda captures the callback parameter by reference, so it may run only before this call
    // returns.
    return SingleClientInstance<NighttimeSpo2Client>::Get(
            callback, [&] { return new NighttimeSpo2Client(callback, lock); });
}

void NighttimeSpo2Client::ResetInstanceForTest() {
    SingleClientInstance<NighttimeSpo2Client>::ResetForTest();
}

NighttimeSpo2Client::NighttimeSpo2Client(SensorClientCallback* callback, const GlobalLock& lock)
    : OemAlwaysOnClient(callback, lock, MakeNanoappId(kNighttimeSpo2AppNumber), kName, kRow) {}

NighttimeSpo2Client::~NighttimeSpo2Client() = default;

bool NighttimeSpo2Client::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                     const std::optional<SensorTrackingConfig>&) {
    // The data type alone decides; the event and the tracking configuration are ignored, so start,
    // pause, resume and stop are treated alike.
    return IsWorkoutDataType(type);
}

bool NighttimeSpo2Client::StartWorkout() { return RequestStartWorkout(); }
bool NighttimeSpo2Client::StopWorkout() { return RequestStopWorkoutTracking(); }
bool NighttimeSpo2Client::PauseWorkout() { return RequestPauseWorkoutTracking(); }
bool NighttimeSpo2Client::ResumeWorkout() { return RequestResumeWorkout(); }
// Ending an aggregation sends the same request as StopWorkout, so it stops the workout tracking as
// a whole.
bool NighttimeSpo2Client::StopAggregation() { return RequestStopWorkoutTracking(); }

bool NighttimeSpo2Client::UpdateSubscriptionForCounter(SensorCounterType counter) {
    // Other counters are turned down before a request is made, so a false result can mean either
    // an unsupported counter or a failed request.
    if (counter != SensorCounterType::kAlwaysOn) return false;
    return RequestDataDeliveryType(::orx_hal::BATCHING);
}

void NighttimeSpo2Client::HandleResponseId(const Response& response) {
    // A response that does not acknowledge a flush has no effect here.
    if (IsFlushAck(response)) HandleFlushAck();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
