// Goal bookkeeping and the table of supported goals.
#include "GoalsManager.h"

#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include "HealthServices.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using T = SensorDataType;

// Builds a config holding exactly one threshold. The braces are positional, with the kind ahead of
// the id, so Goal(T::kSpeed, false, 1, 2, 1) has goal_kind 1 and goal_id 2.
GoalConfig Goal(T type, bool segment, uint32_t kind, int32_t id, float threshold) {
    return {{type, 0, segment}, {{kind, id, threshold, 0, 0}}};
}

// Within one data type the kind is the key, not the id: goal 2 overwrites goal 1 because both have
// kind 0, while goal 3 of kind 1 sits beside it.
TEST(GoalsManagerTest, SameKindReplacesOtherKindIsKept) {
    GoalsManager goals;
    goals.AddGoal(Goal(T::kHeartRate, false, 0, 1, 150));
    goals.AddGoal(Goal(T::kHeartRate, false, 0, 2, 160));
    // AddGoal returns the merged config of the data type, so the result holds both surviving
    // thresholds and not just the one passed in.
    GoalConfig after = goals.AddGoal(Goal(T::kHeartRate, false, 1, 3, 60));
    ASSERT_EQ(after.thresholds.size(), 2u);
    EXPECT_EQ(after.thresholds[0].goal_id, 2);
    EXPECT_EQ(after.thresholds[0].threshold, 160);
    EXPECT_EQ(after.thresholds[1].goal_id, 3);
    // Both thresholds belong to one data type, yet the count is 2, because the list holds one
    // config per threshold here. The lookup by id below is likewise cut down to the matching
    // threshold.
    EXPECT_EQ(goals.GetActivelyTrackedGoalConfigs().size(), 2u);
    EXPECT_EQ(goals.GetGoalConfigForGoalId(3)->thresholds.size(), 1u);
    EXPECT_FALSE(goals.GetGoalConfigForGoalId(1).has_value()) << "replaced";
}

TEST(GoalsManagerTest, RemovingMatchesByKindAndAnAbsentEntryChangesNothing) {
    GoalsManager goals;
    EXPECT_TRUE(goals.RemoveGoal(Goal(T::kSpeed, false, 0, 1, 3)).thresholds.empty());
    EXPECT_TRUE(goals.GetActivelyTrackedGoalConfigs().empty());
    goals.AddGoal(Goal(T::kSpeed, false, 0, 1, 3));
    goals.AddGoal(Goal(T::kSpeed, false, 1, 2, 1));
    // Id 99 and threshold 0 match nothing stored, so kind 0 alone selects goal 1. The result is
    // what remains, the single threshold of kind 1.
    EXPECT_EQ(goals.RemoveGoal(Goal(T::kSpeed, false, 0, 99, 0)).thresholds.size(), 1u);
    // Taking the last threshold also drops the entry, so the lookup below finds no value rather
    // than an empty config.
    EXPECT_TRUE(goals.RemoveGoal(Goal(T::kSpeed, false, 1, 99, 0)).thresholds.empty());
    EXPECT_FALSE(goals.GetGoalConfigForDataType({T::kSpeed, 0, false}).has_value());
}

TEST(GoalsManagerTest, LookupsBySegmentFlagAndPaceStatsStandsForAveragePace) {
    GoalsManager goals;
    goals.AddGoal(Goal(T::kPaceStats, true, 0, 1, 300));
    goals.AddGoal(Goal(T::kDistanceWorkout, false, 0, 2, 5000));
    goals.AddGoal(Goal(T::kDistanceWorkout, true, 0, 3, 1000));
    EXPECT_TRUE(goals.GetGoalConfigForDataType({T::kAveragePace, 0, true}).has_value());
    EXPECT_FALSE(goals.GetGoalConfigForDataType({T::kAveragePace, 0, false}).has_value());
    // Removal by bare type ignores the segment flag and returns both distance configs, the
    // whole-workout one first. Of the three goals added, only the pace goal is left.
    const auto removed = goals.RemoveAllGoalsForDataType(T::kDistanceWorkout);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_FALSE(removed[0].data_type.is_segment);
    EXPECT_TRUE(removed[1].data_type.is_segment);
    EXPECT_EQ(goals.GetActivelyTrackedGoalConfigs().size(), 1u);
}

TEST(GoalsManagerTest, GoalWithoutThresholdsChangesNothing) {
    GoalsManager goals;
    goals.AddGoal({{T::kHeartRate, 0, false}, {}});
    EXPECT_TRUE(goals.GetActivelyTrackedGoalConfigs().empty());
}

TEST(SupportedGoalsTest, TableAndPlatformListAgree) {
    const std::vector<GoalConfig> table = GoalsManager::GetSupportedGoals();
    ASSERT_EQ(table.size(), 49u);
    size_t thresholds = 0;
    size_t segments = 0;
    for (const GoalConfig& config : table) {
        ASSERT_TRUE(config.thresholds.size() == 1 || config.thresholds.size() == 2);
        for (size_t i = 0; i < config.thresholds.size(); ++i) {
            const GoalThreshold& t = config.thresholds[i];
            // A threshold's position must equal its kind: a config with one threshold supports
            // kind 0 only, one with two supports kinds 0 and 1.
            EXPECT_EQ(t.goal_kind, i);
            EXPECT_EQ(t.goal_id, 0);
            EXPECT_TRUE(t.threshold == 0.1f || t.threshold == 1.0f);
            EXPECT_EQ(t.threshold, config.thresholds[0].threshold);
        }
        thresholds += config.thresholds.size();
        segments += config.data_type.is_segment ? 1 : 0;
    }
    EXPECT_EQ(segments, 16u);
    EXPECT_EQ(table.front().data_type.data_type, T::kHeartRate);
    EXPECT_EQ(table.back().data_type.data_type, T::kSwimLapCount);

    binder_test::ResetServiceManager();
    auto service = ndk::SharedRefBase::make<HealthServices>();
    ASSERT_TRUE(service->InitializeWithClientsManager(SensorClientsManager::CreateForTest({})));
    std::vector<hal::DataTypeGoal> goals;
    ASSERT_TRUE(service->getSupportedGoals(&goals).isOk());
    // The platform list is flat, with one entry per threshold instead of one per config, so the
    // first heart rate config fills entries 0 and 1.
    ASSERT_EQ(goals.size(), thresholds);
    EXPECT_EQ(goals[0].dataType, hal::DataType::HEART_RATE_BPM);
    EXPECT_EQ(goals[0].goalKind, 0);
    EXPECT_EQ(goals[1].dataType, hal::DataType::HEART_RATE_BPM);
    EXPECT_EQ(goals[1].goalKind, 1);
    EXPECT_EQ(goals[0].threshold.get<hal::DataTypeGoal::GoalThreshold::Tag::floatValue>(), 0.1f);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
