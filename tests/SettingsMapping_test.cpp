// Settings messages: both profiles with their gender codes, both heart-rate alert forms, and the
// auto-start configurations.
#include "mapping/SettingsMapping.h"

#include <gtest/gtest.h>

#include <string>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using hal::ExerciseType;
using hal::Gender;

TEST(ProfileTest, BothProfilesCarryEveryFieldWithTheirOwnGenderCodes) {
    // Each row gives the code expected in either message. MALE and FEMALE share their codes, while
    // OTHER is 3 in one and 0 in the other. The cast -4 is no enumerator and has to be treated
    // like OTHER.
    struct Case {
        Gender gender;
        int algorithm_code;
        int hmo_code;
    } cases[] = {
            {Gender::MALE, 1, 1},
            {Gender::FEMALE, 2, 2},
            {Gender::OTHER, 3, 0},
            {static_cast<Gender>(-4), 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("gender " + std::to_string(static_cast<int>(c.gender)));
        // 181.5 and 72.25 have exact binary forms, so the floats can be compared with plain
        // equality below.
        const ::orx_hal::UserProfile profile = BuildUserProfile(181.5f, 72.25f, 41, c.gender);
        EXPECT_TRUE(profile.has_gender());
        EXPECT_EQ(profile.gender(), c.algorithm_code);
        ASSERT_TRUE(profile.has_age_years() && profile.has_height_cm() && profile.has_weight_kg());
        EXPECT_EQ(profile.age_years(), 41u);
        EXPECT_EQ(profile.height_cm(), 181.5f);
        EXPECT_EQ(profile.weight_kg(), 72.25f);

        const ::hmo::msg::Profile hmo = BuildHmoUserProfile(181.5f, 72.25f, 41, c.gender);
        // Present even when it holds the enumeration's default, 0.
        EXPECT_TRUE(hmo.has_gender());
        EXPECT_EQ(hmo.gender(), c.hmo_code);
        // The hmo fields have neutral names, so their meaning lies in the order: height first,
        // weight second, and the age in the integer.
        ASSERT_TRUE(hmo.has_profile_float_1() && hmo.has_profile_float_2() &&
                    hmo.has_profile_int());
        EXPECT_EQ(hmo.profile_float_1(), 181.5f);
        EXPECT_EQ(hmo.profile_float_2(), 72.25f);
        EXPECT_EQ(hmo.profile_int(), 41);
    }
}

TEST(HeartRateAlertTest, BothFormsCarryDurationThenThreshold) {
    // Two clearly different numbers are used so that swapped arguments would be noticed.
    const auto params = BuildHrAlertParams(600, 40);
    ASSERT_TRUE(params.has_duration_s() && params.has_threshold_bpm());
    EXPECT_EQ(params.duration_s(), 600u);
    EXPECT_EQ(params.threshold_bpm(), 40u);

    const auto hmo = BuildHmoHrAlertParams(600, 40);
    // The alert type is 0, which reads the same as an unset field, so its presence is checked on
    // its own.
    ASSERT_TRUE(hmo.has_alert_type() && hmo.has_alert_param_1() && hmo.has_alert_param_2());
    EXPECT_EQ(hmo.alert_type(), 0);
    EXPECT_EQ(hmo.alert_param_1(), 600);
    EXPECT_EQ(hmo.alert_param_2(), 40);
}

TEST(AutoStartConfigurationTest, EnableAndDisableEntries) {
    // An entry holds the exercise code, the given value and a 0 for enabling: PREPARING with 5
    // becomes {95, 5, 0}. MULTI_SEGMENT maps to code 0, so a zero code is a valid entry and no
    // sign of failure.
    EXPECT_EQ(BuildArAutoStartConfigurationForEnable({{ExerciseType::RUNNING, 1000},
                                                      {ExerciseType::MULTI_SEGMENT, 0},
                                                      {ExerciseType::PREPARING, 5}}),
              (std::vector<ArAutoStartConfiguration>{{2, 1000, 0}, {0, 0, 0}, {95, 5, 0}}));
    // Disabling puts 0 in the value and 1 in the last place, so WALKING becomes {1, 0, 1}.
    EXPECT_EQ(BuildArAutoStartConfigurationForDisable(
                      {ExerciseType::WALKING, ExerciseType::INDOOR_SWIMMING}),
              (std::vector<ArAutoStartConfiguration>{{1, 0, 1}, {6, 0, 1}}));
    // Empty input also gives an empty list, the same result as a failed one, so a caller cannot
    // tell the two apart by the result.
    EXPECT_TRUE(BuildArAutoStartConfigurationForEnable({}).empty());
    EXPECT_TRUE(BuildArAutoStartConfigurationForDisable({}).empty());
}

TEST(AutoStartConfigurationTest, UnknownExerciseTypeFailsTheWholeList) {
    // The values lie below zero and above 95, the highest code accepted in the test above.
    for (const int bad : {-1, 97, 1000}) {
        SCOPED_TRACE("exercise type " + std::to_string(bad));
        const auto type = static_cast<ExerciseType>(bad);
        // The bad type comes after a good one, so RUNNING has already been seen when the mapping
        // fails, and it must not come back in a partial list.
        EXPECT_TRUE(BuildArAutoStartConfigurationForEnable(
                            {{ExerciseType::RUNNING, 1000}, {type, 1000}})
                            .empty());
        EXPECT_TRUE(BuildArAutoStartConfigurationForDisable({ExerciseType::RUNNING, type}).empty());
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
