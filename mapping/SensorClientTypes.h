// Small enumerations and records shared by the clients and the request mapping.
#pragma once

#include <cstdint>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// One auto-start entry for the activity-recognition nanoapp: enable (disable 0) with a latency,
// or disable (disable 1, latency 0).
struct ArAutoStartConfiguration {
    int32_t hal_exercise_type = 0;
    uint64_t notification_latency_ms = 0;
    uint32_t disable = 0;
    bool operator==(const ArAutoStartConfiguration&) const = default;
};

// The transition a client is asked about in ShouldReceiveWorkoutEvents.
enum class WorkoutEvent : int32_t { kStart = 0, kPause = 1, kResume = 2, kStop = 3 };

// Which of a client's two kinds of tracking a subscription or batch operation concerns.
enum class SensorCounterType : int32_t { kAlwaysOn = 0, kWorkout = 1 };

// Platform settings a hmo client forwards to its nanoapp.
enum class PlatformConfig : int8_t {
    kHeartRateAlertConfig = 0,
    kUserProfile = 1,
    kSwimmingPoolLength = 2,
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
