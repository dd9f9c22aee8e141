/*
 * Translates platform settings into the messages and records handed on to their receivers, one
 * builder per target form. The two profile builders take the same arguments and fill different
 * protobuf types, and so do the two alert builders, so a new setting has to be added to both
 * twins. The two auto-start builders produce the same record type and pass each exercise type
 * through MapExerciseTypeToHalExerciseType, giving up the whole list at the first type that has no
 * mapping.
 */
#include "mapping/SettingsMapping.h"

#include <optional>

#include "mapping/RequestMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

::orx_hal::UserProfile BuildUserProfile(float height_cm, float weight_kg, uint32_t age_years,
                                        hal::Gender gender) {
    ::orx_hal::UserProfile profile;
    switch (gender) {
        case hal::Gender::MALE:
            profile.set_gender(::orx_hal::UserProfile_Gender_GENDER_FIRST);
            break;
        case hal::Gender::FEMALE:
            profile.set_gender(::orx_hal::UserProfile_Gender_GENDER_SECOND);
            break;
        // Any value besides MALE and FEMALE lands here, so the gender field is set on every path.
        default:
            profile.set_gender(::orx_hal::UserProfile_Gender_GENDER_OTHER);
            break;
    }
    profile.set_age_years(age_years);
    profile.set_height_cm(height_cm);
    profile.set_weight_kg(weight_kg);
    return profile;
}

::hmo::msg::Profile BuildHmoUserProfile(float height_cm, float weight_kg, uint32_t age_years,
                                        hal::Gender gender) {
    ::hmo::msg::Profile profile;
    // Height goes in float 1 and weight in float 2; both are floats, so a swap would still
    // compile.
    profile.set_profile_float_1(height_cm);
    profile.set_profile_float_2(weight_kg);
    profile.set_profile_int(static_cast<int32_t>(age_years));
    switch (gender) {
        case hal::Gender::MALE:
            profile.set_gender(::hmo::msg::Profile_Gender_GENDER_FIRST);
            break;
        case hal::Gender::FEMALE:
            profile.set_gender(::hmo::msg::Profile_Gender_GENDER_SECOND);
            break;
        default:
            profile.set_gender(::hmo::msg::Profile_Gender_GENDER_OTHER);
            break;
    }
    return profile;
}

::orx_hal::trovik::Request_HeartRateNotificationParameters BuildHrAlertParams(uint32_t first,
                                                                              uint32_t second) {
    ::orx_hal::trovik::Request_HeartRateNotificationParameters params;
    params.set_duration_s(first);
    params.set_threshold_bpm(second);
    return params;
}

::hmo::msg::HeartRateAlertConfiguration BuildHmoHrAlertParams(uint32_t first, uint32_t second) {
    ::hmo::msg::HeartRateAlertConfiguration config;
    config.set_alert_type(::hmo::msg::HeartRateAlertConfiguration_AlertType_ALERT_TYPE_UNSPECIFIED);
    // Parameter 1 carries the duration and parameter 2 the threshold, in the same argument order
    // as BuildHrAlertParams.
    config.set_alert_param_1(static_cast<int32_t>(first));
    config.set_alert_param_2(static_cast<int32_t>(second));
    return config;
}

std::vector<ArAutoStartConfiguration> BuildArAutoStartConfigurationForEnable(
        const std::vector<hal::AutoStartConfig>& configs) {
    std::vector<ArAutoStartConfiguration> entries;
    entries.reserve(configs.size());
    for (const hal::AutoStartConfig& config : configs) {
        const std::optional<int32_t> exercise_type =
                MapExerciseTypeToHalExerciseType(config.exerciseType);
        // Entries built so far are dropped: with three configurations of which the second is
        // unknown, the result has no entries, not two.
        if (!exercise_type) return {};
        // The fields are filled by position; the last one is 0 for enabling and 1 in the disabling
        // builder.
        entries.push_back({*exercise_type, static_cast<uint64_t>(config.latencyMs), 0});
    }
    return entries;
}

std::vector<ArAutoStartConfiguration> BuildArAutoStartConfigurationForDisable(
        const std::vector<hal::ExerciseType>& exercise_types) {
    std::vector<ArAutoStartConfiguration> entries;
    entries.reserve(exercise_types.size());
    for (const hal::ExerciseType type : exercise_types) {
        const std::optional<int32_t> exercise_type = MapExerciseTypeToHalExerciseType(type);
        if (!exercise_type) return {};
        // The input holds only exercise types, so the latency field is filled with 0.
        entries.push_back({*exercise_type, 0, 1});
    }
    return entries;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
