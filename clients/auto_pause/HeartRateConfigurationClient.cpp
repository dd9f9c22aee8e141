/*
 * Forwards workout starts, pauses, resumes and stops to the nanoapp through the protocol layer,
 * and keeps no state between calls. The always-on hooks succeed without sending anything.
 */
#include "clients/auto_pause/HeartRateConfigurationClient.h"

#include "NanoappIds.h"
#include "SingleClientInstance.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

using Instance = SingleClientInstance<HeartRateConfigurationClient>;

HeartRateConfigurationClient* HeartRateConfigurationClient::MakeInstance(
        SensorClientCallback* callback, const GlobalLock& lock) {
    return Instance::Get(callback,
                         [&] { return new HeartRateConfigurationClient(callback, lock); });
}

void HeartRateConfigurationClient::ResetInstanceForTest() { Instance::ResetForTest(); }

HeartRateConfigurationClient::HeartRateConfigurationClient(SensorClientCallback* callback,
                                                           const GlobalLock& lock)
    : DistanceElevationPbBuilder(callback, lock, MakeNanoappId(kHeartRateConfigurationAppNumber)) {
    // Assigned in the body because name_ belongs to a base class and cannot stand in this
    // initializer list.
    name_ = kName;
}

HeartRateConfigurationClient::~HeartRateConfigurationClient() = default;

bool HeartRateConfigurationClient::ShouldReceiveWorkoutEvents(
        SensorDataType type, WorkoutEvent, const std::optional<SensorTrackingConfig>&) {
    // The type alone decides; the event and the configuration are not looked at.
    return IsWorkoutDataType(type);
}

bool HeartRateConfigurationClient::StartWorkout() {
    return RequestStartWorkoutTracking(workout_config_, true);
}

bool HeartRateConfigurationClient::ResumeWorkout() {
    // Differs from StartWorkout in the flag alone: true for a fresh start, false for a resume.
    return RequestStartWorkoutTracking(workout_config_, false);
}

bool HeartRateConfigurationClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

bool HeartRateConfigurationClient::StopWorkout() { return RequestStopWorkoutTracking(); }

// The same request as StopWorkout, as there is no state here that one of them would have to keep
// or clear.
bool HeartRateConfigurationClient::StopAggregation() { return RequestStopWorkoutTracking(); }

// True rather than false, so that having nothing to send does not look like a failed request.
bool HeartRateConfigurationClient::StartAlwaysOn() { return true; }

bool HeartRateConfigurationClient::StopAlwaysOn() { return true; }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
