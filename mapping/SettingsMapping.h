// The messages that carry the platform's settings to the calibration store and the nanoapps:
// the user profile and heart-rate alert parameters in both protocols' forms, and the auto-start
// configurations of the activity recognition nanoapp.
//
// Pure functions: no state, no lock, no log; safe from any thread.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/Gender.h>

#include <cstdint>
#include <vector>

#include "hmo_msg.pb.h"
#include "mapping/SensorClientTypes.h"
#include "orx_hal.pb.h"
#include "orx_hal_trovik.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The algorithm library's profile, every field set.
::orx_hal::UserProfile BuildUserProfile(float height_cm, float weight_kg, uint32_t age_years,
                                        hal::Gender gender);
// The hmo nanoapps' profile, every field set.
::hmo::msg::Profile BuildHmoUserProfile(float height_cm, float weight_kg, uint32_t age_years,
                                        hal::Gender gender);
// Heart-rate alert parameters for the algorithm library: `first` is the duration in seconds,
// `second` the threshold in beats per minute.
::orx_hal::trovik::Request_HeartRateNotificationParameters BuildHrAlertParams(uint32_t first,
                                                                              uint32_t second);
// The same parameters for the hmo nanoapps, with the alert type the host always writes (0).
::hmo::msg::HeartRateAlertConfiguration BuildHmoHrAlertParams(uint32_t first, uint32_t second);

// One enabling entry per configuration, in order. Empty when the list is empty or names an
// exercise type the nanoapps do not know, so that such a request fails as a whole.
std::vector<ArAutoStartConfiguration> BuildArAutoStartConfigurationForEnable(
        const std::vector<hal::AutoStartConfig>& configs);
// One disabling entry per exercise type, in order; empty on the same conditions.
std::vector<ArAutoStartConfiguration> BuildArAutoStartConfigurationForDisable(
        const std::vector<hal::ExerciseType>& exercise_types);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
