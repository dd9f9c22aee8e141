// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub with the distance and threshold nanoapps: goals on the workout's distance and average pace
// (which no hmo client serves) are watched by the threshold nanoapp during a simulated run and
// reach the platform once each; a goal removed by value is cleared on the nanoapp.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "orx_hal_oem.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DistanceElevationNanoapp.h"
#include "sim/ThresholdNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace th = ::orx_hal::threshold;
using namespace std::chrono_literals;
using testing_support::RecordingListener;
using GoalThreshold = hal::DataTypeGoal::GoalThreshold;

// The same value tags the pace goal on its way in and identifies it in the achieved goal that
// comes back.
constexpr auto kOemAveragePace = static_cast<hal::DataType>(131074);

// The threshold travels as a plain float, unlike the pace goal's serialized message. The id is
// what the tests later compare with the achieved goal's goalId.
hal::DataTypeGoal DistanceGoal(int32_t id, float meters) {
    hal::DataTypeGoal goal;
    goal.dataType = hal::DataType::EXERCISE_DISTANCE;
    goal.threshold = GoalThreshold::make<GoalThreshold::Tag::floatValue>(meters);
    goal.goalKind = 0;
    goal.id = id;
    return goal;
}

// Average pace at or below `ms_per_km`, held for `debounce_s`.
hal::DataTypeGoal AveragePaceGoal(int32_t id, float ms_per_km, int32_t debounce_s) {
    ::orx_hal::oem::AvgPaceThreshold threshold;
    threshold.set_threshold(ms_per_km);
    // The pace threshold is a protobuf message, so it is serialized and its bytes are copied into
    // the uint8_t vector that the byteValue variant holds.
    const std::string bytes = threshold.SerializeAsString();
    hal::DataTypeGoal goal;
    goal.dataType = kOemAveragePace;
    goal.threshold = GoalThreshold::make<GoalThreshold::Tag::byteValue>(
            std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // This kind arrives at the threshold nanoapp as an at-or-below limit: the first test finds the
    // goal under `lte`.
    goal.goalKind = 1;
    goal.id = id;
    // Carries the hold time in whole seconds; a value of 3 here is seen by the nanoapp as
    // debounce_s 3.
    goal.goalField4 = debounce_s;
    return goal;
}

class ThresholdingEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        // Running all the time: 3 m/s, an average pace of about 333,333 ms per kilometre.
        sim::PersonModel::Options person;
        // One hour in milliseconds. The longest test advances 42 s, so the person never leaves
        // this leg of the plan.
        person.plan = {{sim::Activity::kRunning, 3600000, 0.0}};
        sim::DistanceElevationNanoapp::Options distance_options;
        distance_options.calibration_interval_samples = 0;
        distance_ = std::make_shared<sim::DistanceElevationNanoapp>(
                sim::DistanceElevationNanoapp::Kind::kDistance, sim::PersonModel(person),
                distance_options);
        threshold_ = std::make_shared<sim::ThresholdNanoapp>(sim::PersonModel(person),
                                                             sim::ThresholdNanoapp::Options{});
        // The threshold nanoapp takes its workout progress from the distance nanoapp, so both
        // judge the same run. Before a workout exists there is no progress to report. The lambda
        // holds its own reference to the distance nanoapp.
        threshold_->SetWorkoutSource([distance = distance_]()
                                             -> std::optional<
                                                     sim::ThresholdNanoapp::WorkoutProgress> {
            const auto workout = distance->Workout();
            if (!workout) return std::nullopt;
            return sim::ThresholdNanoapp::WorkoutProgress{workout->active_ms, workout->distance_m};
        });
        ASSERT_TRUE(hub_.AddNanoapp(distance_));
        ASSERT_TRUE(hub_.AddNanoapp(threshold_));
        ASSERT_TRUE(hub_.Start());

        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());

        hal::TrackingConfig config;
        config.exerciseType = hal::ExerciseType::RUNNING;
        config.maxReportLatencyMs = 1000;
        ASSERT_TRUE(service_->startTracking(config, {hal::DataType::EXERCISE_DISTANCE}, {}, false)
                            .isOk());
        // Ticks before the distance nanoapp has its workout would not count towards the goals, so
        // the tests' arithmetic from zero metres depends on this wait.
        ASSERT_TRUE(WaitUntil([&] { return distance_->Workout().has_value(); }));
    }
    void TearDown() override {
        threshold_->SetWorkoutSource({});
        hub_.Stop();
        NanoappConnectionsManager::ResetInstanceForTest();
        // The single-instance clients refer to the calibration store of this test's daemon.
        SensorClientsManager::ResetClientInstancesForTest();
    }

    // Polls every 5 ms. The condition is tested before the deadline, so one that already holds
    // returns at once and one that turns true during the last sleep still counts.
    static bool WaitUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Works in both directions: true waits for a goal to be set on the nanoapp, false for it to be
    // cleared. The tests wait on the nanoapp's own state, not just on the service call returning.
    bool WaitForWatched(th::ThresholdSensorType type, bool watched) {
        return threshold_->WaitUntil(
                [&] { return threshold_->Watched().contains(type) == watched; }, 10s);
    }
    // Both nanoapps move on together, one second of the run at a time.
    void Run(uint32_t seconds) {
        for (uint32_t i = 0; i < seconds; ++i) {
            // Distance moves first, so the progress read through the workout source already
            // includes this second; the other order would leave the threshold nanoapp one second
            // behind.
            distance_->Tick();
            threshold_->Tick();
        }
    }
    // One callback may carry several goals; they are flattened in order of arrival, which the
    // first test relies on when it indexes the result.
    std::vector<hal::AchievedGoal> Achieved() const {
        std::vector<hal::AchievedGoal> achieved;
        for (const auto& call : listener_->GoalCalls()) {
            achieved.insert(achieved.end(), call.begin(), call.end());
        }
        return achieved;
    }

    // Declared first and therefore destroyed last, after the hub, the nanoapps and the service
    // reference.
    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::DistanceElevationNanoapp> distance_;
    std::shared_ptr<sim::ThresholdNanoapp> threshold_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(ThresholdingEndToEndTest, DistanceAndAveragePaceGoalsAreAchievedOnceEachDuringARun) {
    ASSERT_TRUE(service_->addGoal(DistanceGoal(41, 30.0f)).isOk());
    ASSERT_TRUE(service_->addGoal(AveragePaceGoal(42, 400000.0f, 3)).isOk());
    ASSERT_TRUE(WaitForWatched(th::DISTANCE_WORKOUT, true));
    ASSERT_TRUE(WaitForWatched(th::AVG_PACE, true));
    EXPECT_EQ(threshold_->Watched().at(th::AVG_PACE).lte->debounce_s, 3u);

    // The pace goal holds from the first metres but needs three seconds; the distance goal is
    // reached after ten seconds at 3 m/s.
    Run(4);
    // After 4 s the run is at 12 m: the pace of about 333,333 has been under 400,000 for long
    // enough, but 30 m is still ahead. Waiting here before moving on fixes the order of the two
    // callbacks.
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return l.GoalCalls().size() >= 1; }, 10s));
    Run(8);
    // 12 s in all, or 36 m, which is past the 30 m goal.
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return l.GoalCalls().size() >= 2; }, 10s));
    // Long past both thresholds: nothing more arrives.
    Run(30);
    // A callback that must not come cannot be waited for, so a stray one is given a fixed time to
    // show up.
    std::this_thread::sleep_for(300ms);

    const std::vector<hal::AchievedGoal> achieved = Achieved();
    ASSERT_EQ(achieved.size(), 2u);
    EXPECT_EQ(achieved[0].goalId, 42);
    EXPECT_EQ(achieved[0].goal.dataType, kOemAveragePace);
    EXPECT_EQ(achieved[0].goal.goalKind, 1);
    EXPECT_EQ(achieved[1].goalId, 41);
    EXPECT_EQ(achieved[1].goal.dataType, hal::DataType::EXERCISE_DISTANCE);
    // Counted at the nanoapp as well as at the listener: two crossings were sent, so no repeat was
    // merely filtered out on the host.
    EXPECT_EQ(threshold_->CrossingsSent().size(), 2u);
    EXPECT_LT(achieved[0].timestampNanos, achieved[1].timestampNanos);
    EXPECT_TRUE(threshold_->Watched().empty());
    EXPECT_TRUE(threshold_->ProtocolErrors().empty());
}

TEST_F(ThresholdingEndToEndTest, AGoalRemovedByValueIsNeverAchieved) {
    const hal::DataTypeGoal goal = DistanceGoal(51, 6.0f);
    ASSERT_TRUE(service_->addGoal(goal).isOk());
    ASSERT_TRUE(WaitForWatched(th::DISTANCE_WORKOUT, true));
    ASSERT_TRUE(service_->removeGoal(goal).isOk());
    // The run must not start until the nanoapp has dropped the goal: 6 m takes only two seconds at
    // 3 m/s, and a crossing could otherwise be sent before the removal arrives.
    ASSERT_TRUE(WaitForWatched(th::DISTANCE_WORKOUT, false));
    Run(10);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listener_->GoalCalls().empty());
    // Shows that the goal was really cleared on the nanoapp, and not just that the host kept its
    // crossing from the listener.
    EXPECT_TRUE(threshold_->CrossingsSent().empty());
    EXPECT_TRUE(threshold_->ProtocolErrors().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
