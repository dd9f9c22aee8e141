/*
 * Tells the water detection nanoapp when a workout is active and of which exercise type. The
 * protocol has two messages for four transitions: start and resume both send a start, pause and
 * stop both send a stop.
 */
#include "clients/oem/WaterDetectionClient.h"

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

WaterDetectionClient* WaterDetectionClient::MakeInstance(SensorClientCallback* callback,
                                                         const GlobalLock& lock) {
    return SingleClientInstance<WaterDetectionClient>::Get(callback,
                                               [&] { return new WaterDetectionClient(callback, lock); });
}

void WaterDetectionClient::ResetInstanceForTest() { SingleClientInstance<WaterDetectionClient>::ResetForTest(); }

WaterDetectionClient::WaterDetectionClient(SensorClientCallback* callback, const GlobalLock& lock)
    : WaterDetectionPbBuilder(callback, lock, MakeNanoappId(kWaterDetectionAppNumber)) {
    name_ = kName;
}

WaterDetectionClient::~WaterDetectionClient() = default;

// The answer depends on the data type alone; the event and the configuration are ignored, and no
// state is changed.
bool WaterDetectionClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                      const std::optional<SensorTrackingConfig>&) {
    return IsWorkoutDataType(type);
}

bool WaterDetectionClient::StartWorkout() {
    return RequestStartWorkout(workout_config_.hal_exercise_type);
}

// A pause was sent as a stop, so resuming needs a full start, with the exercise type given again
// from the current workout configuration.
bool WaterDetectionClient::ResumeWorkout() {
    return RequestStartWorkout(workout_config_.hal_exercise_type);
}

bool WaterDetectionClient::StopWorkout() { return RequestStopWorkout(); }

// Sends the same request as StopWorkout, so the nanoapp cannot tell a pause from the workout's
// end.
bool WaterDetectionClient::PauseWorkout() { return RequestStopWorkout(); }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
