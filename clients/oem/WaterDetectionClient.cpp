#include "clients/oem/WaterDetectionClient.h"

#include <mutex>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

std::mutex g_instance_mutex;
WaterDetectionClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

}  // namespace

WaterDetectionClient* WaterDetectionClient::MakeInstance(SensorClientCallback* callback,
                                                         const GlobalLock& lock) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new WaterDetectionClient(callback, lock);
    g_instance->SetCallback(callback);
    return g_instance;
}

void WaterDetectionClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

WaterDetectionClient::WaterDetectionClient(SensorClientCallback* callback, const GlobalLock& lock)
    : WaterDetectionPbBuilder(callback, lock, MakeNanoappId(kWaterDetectionAppNumber)) {
    name_ = kName;
}

WaterDetectionClient::~WaterDetectionClient() = default;

bool WaterDetectionClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                      const std::optional<SensorTrackingConfig>&) {
    return IsWorkoutDataType(type);
}

bool WaterDetectionClient::StartWorkout() {
    return RequestStartWorkout(workout_config_.hal_exercise_type);
}

bool WaterDetectionClient::ResumeWorkout() {
    return RequestStartWorkout(workout_config_.hal_exercise_type);
}

bool WaterDetectionClient::StopWorkout() { return RequestStopWorkout(); }

bool WaterDetectionClient::PauseWorkout() { return RequestStopWorkout(); }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
