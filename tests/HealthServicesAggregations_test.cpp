// Aggregations: a workout started with segments, switches asked by the platform, automatic
// switches when the transition goal is reached (reported by the real thresholding client), the
// service's own flush around each switch and the window statistics.
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "CalibrationManager.h"
#include "HealthServices.h"
#include "NanoappIds.h"
#include "clients/thresholding/ThresholdingClient.h"
#include "host_messages_generated.h"
#include "mapping/TimeUtils.h"
#include "orx_hal_threshold.pb.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/FakeSensorClient.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"
#include "support/WaitUntil.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace th = ::orx_hal::threshold;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::DumpText;
using testing_support::FakeNanoappConnection;
using testing_support::FakeSensorClient;
using testing_support::RecordingListener;
using testing_support::TempHostRoot;
using testing_support::WaitUntil;
using T = SensorDataType;
using namespace std::chrono_literals;

hal::AggregationConfig Segment(hal::ExerciseType exercise_type,
                               std::vector<hal::DataType> types = {
                                       hal::DataType::EXERCISE_STEP_COUNT}) {
    hal::AggregationConfig config;
    config.dataTypes = std::move(types);
    config.aggregationType = hal::AggregationType::SEGMENT;
    config.optionalSegmentExerciseType = exercise_type;
    return config;
}

hal::TrackingConfig Running() {
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 5000;
    return config;
}

// A per-segment distance goal of `meters` on segment `segment_id`.
hal::DataTypeGoal SegmentDistanceGoal(float meters, int32_t segment_id) {
    hal::DataTypeGoal goal;
    goal.dataType = hal::DataType::EXERCISE_DISTANCE;
    goal.threshold = hal::DataTypeGoal::GoalThreshold(meters);
    goal.id = 5;
    goal.aggregationInfo = hal::AggregationInfo{hal::AggregationType::SEGMENT, segment_id};
    return goal;
}

// Also notes, at every onAggregationsStarted, how many data deliveries had arrived before it.
class OrderListener : public RecordingListener {
  public:
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>& aggregations) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            data_calls_before_.push_back(DataCalls().size());
        }
        return RecordingListener::onAggregationsStarted(aggregations);
    }
    std::vector<size_t> DataCallsBeforeEachStart() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_calls_before_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<size_t> data_calls_before_;
};

uint64_t DumpNumber(const std::string& dump, const std::string& label) {
    const size_t at = dump.find(label);
    if (at == std::string::npos) return 0;
    return std::stoull(dump.substr(at + label.size()));
}

// A service over one connected fake client tracking heart rate and steps for a run, and the real
// thresholding client watching the transition goal. The workout runs with segment 1.
class HealthServicesAggregationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        service_ = ndk::SharedRefBase::make<HealthServices>();
        client_ = std::make_unique<FakeSensorClient>("Fake", service_.get(), lock_);
        client_->SetWorkoutTypes({T::kHeartRate, T::kStepCounterWorkout});
        client_->Connect();
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        (void)store_->Init();
        thresholding_ = ThresholdingClient::MakeInstance(service_.get(), lock_, *store_);
        ASSERT_NE(thresholding_, nullptr);
        thresholding_->OnNanoappConnected();
        ASSERT_TRUE(service_->InitializeWithClientsManager(
                SensorClientsManager::CreateForTest({client_.get()}, thresholding_)));
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());

        hal::AggregationConfigWithStartInfo first;
        first.id = 1;
        first.aggregationConfig = Segment(hal::ExerciseType::RUNNING);
        ASSERT_TRUE(service_->startTrackingWithAggregations(Running(),
                                                            {hal::DataType::HEART_RATE_BPM,
                                                             hal::DataType::EXERCISE_STEP_COUNT},
                                                            {}, false, {first})
                            .isOk());
        ASSERT_EQ(listener_->AggregationCalls().size(), 1u);
        client_->ClearCalls();
    }
    void TearDown() override {
        service_.reset();
        ThresholdingClient::ResetInstanceForTest();
    }

    // Runs `call` on a thread of its own while the fake nanoapp answers every flush, as the
    // receive thread would.
    ndk::ScopedAStatus WithFlushesAnswered(std::function<ndk::ScopedAStatus()> call) {
        auto result = std::async(std::launch::async, std::move(call));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (result.wait_for(1ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            if (client_->is_flush_pending()) client_->AckFlush();
        }
        return result.get();
    }
    // Answers flushes until `done` holds; false when it does not within the limit.
    bool AnswerFlushesUntil(const std::function<bool()>& done) {
        return WaitUntil([&] {
            if (client_->is_flush_pending()) client_->AckFlush();
            return done();
        });
    }

    ndk::ScopedAStatus Schedule(hal::AggregationConfig next, float meters = 400) {
        hal::AggregationTransitionConfig transition;
        transition.goal = SegmentDistanceGoal(meters, 1);
        transition.nextAggregationConfig = std::move(next);
        return service_->scheduleAggregationTransition(transition);
    }
    // The threshold nanoapp reports the transition goal crossed, stamped `timestamp_ns`; on the
    // context hub's receive thread this runs with GlobalLock held, as here.
    void ReachTransition(uint64_t timestamp_ns, float value = 400) {
        th::Response response;
        response.set_timestamp_ns(timestamp_ns);
        response.mutable_threshold_crossed()->set_sensor_type(th::SEGMENT_DISTANCE);
        response.mutable_threshold_crossed()->set_crossed_value(value);
        response.mutable_threshold_crossed()->set_segment_transition(true);
        const std::string bytes = response.SerializeAsString();
        ::chre::fbs::NanoappMessageT message;
        message.app_id = MakeNanoappId(kThresholdingAppNumber);
        message.message_type = ThresholdPbBuilder::kResponseMessageType;
        message.message.assign(bytes.begin(), bytes.end());
        auto lock = lock_.Acquire(5000);
        thresholding_->OnSensorData(&message);
    }
    void HeartRateSample(uint64_t timestamp_ns) {
        service_->OnSensorEvent(
                SensorEventType::kMetricDataEvent,
                {{{T::kHeartRate, 0, false}, timestamp_ns, SensorAccuracy::kHigh, 80.0f}});
    }
    std::string Dump() { return DumpText(*service_); }

    TempHostRoot root_;
    FakeNanoappConnection connection_;
    GlobalLock lock_;
    std::shared_ptr<HealthServices> service_;
    std::unique_ptr<FakeSensorClient> client_;
    std::unique_ptr<CalibrationManager> store_;
    ThresholdingClient* thresholding_ = nullptr;
    std::shared_ptr<OrderListener> listener_ = ndk::SharedRefBase::make<OrderListener>();
};

TEST_F(HealthServicesAggregationsTest, StartWithAggregationsConfiguresTheSegmentThenTracks) {
    // Done in SetUp: the segment configuration went to the client before its workout started,
    // and the platform heard of the segments once they ran.
    const auto started = listener_->AggregationCalls().at(0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].id, 1);
    EXPECT_TRUE(client_->is_workout_active());
    ASSERT_TRUE(client_->aggregation_config());
    EXPECT_EQ(client_->aggregation_config()->hal_exercise_type,
              static_cast<int32_t>(hal::ExerciseType::RUNNING));

    // The workout's segment id is what goals on a segment must name.
    hal::DataTypeGoal goal = SegmentDistanceGoal(100, 2);
    goal.dataType = hal::DataType::EXERCISE_STEP_COUNT;
    goal.threshold = hal::DataTypeGoal::GoalThreshold(int32_t{100});
    EXPECT_EQ(service_->addGoal(goal).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
}

TEST_F(HealthServicesAggregationsTest, PlatformSwitchDeliversTheOldSegmentFirst) {
    // A transition that was pending (its goal reached, no switch run) is ended by the platform.
    service_->SetSegmentSwitchStateForTest(false, 1000, 0);
    HeartRateSample(2000);  // waits in the batch
    ASSERT_TRUE(WithFlushesAnswered([&] {
                    return service_->startNewAggregations({Segment(hal::ExerciseType::RUNNING)});
                }).isOk());

    EXPECT_THAT(client_->RoutedCalls(),
                ElementsAre(HasSubstr("PauseAggregationTracking"), HasSubstr("SetAggregation"),
                            HasSubstr("StartAggregationTracking")));
    const auto calls = listener_->AggregationCalls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[1].size(), 1u);
    EXPECT_EQ(calls[1][0].id, 2);
    EXPECT_EQ(calls[1][0].aggregationConfig, Segment(hal::ExerciseType::RUNNING));
    EXPECT_GT(calls[1][0].elapsedTimeSinceBootNanos, 0);
    // The batched sample went out before the new segment was announced; the service's own
    // flush was not reported.
    EXPECT_THAT(listener_->DataCallsBeforeEachStart(), ElementsAre(0u, 1u));
    EXPECT_TRUE(listener_->FlushCalls().empty());

    HeartRateSample(3000);
    const std::string dump = Dump();
    EXPECT_THAT(dump, Not(HasSubstr("stray"))) << "no switch is pending any more";
    EXPECT_THAT(dump, Not(HasSubstr("segment transitions"))) << "only automatic switches count";
    EXPECT_THAT(dump, HasSubstr("Failed requests: 0\n"));
}

TEST_F(HealthServicesAggregationsTest, RefusedSwitchLeavesTheRunningSegmentRunning) {
    const struct {
        const char* name;
        std::vector<hal::AggregationConfig> configs;
    } cases[] = {
            {"no configuration", {}},
            {"no data types", {Segment(hal::ExerciseType::RUNNING, {})}},
            {"unknown segment exercise type", {Segment(static_cast<hal::ExerciseType>(96 + 4))}},
    };
    uint32_t failures = 0;
    for (const auto& c : cases) {
        // As if a transition goal had just been reached.
        service_->SetSegmentSwitchStateForTest(true, 1000, 0);
        EXPECT_EQ(service_->startNewAggregations(c.configs).getExceptionCode(), EX_ILLEGAL_ARGUMENT)
                << c.name;
        EXPECT_TRUE(client_->RoutedCalls().empty()) << c.name << ": nothing paused or stopped";
        EXPECT_THAT(Dump(), HasSubstr("Failed requests: " + std::to_string(++failures) + "\n"));
    }
    EXPECT_TRUE(client_->is_workout_active());
    EXPECT_FALSE(client_->is_flush_pending());
    EXPECT_EQ(listener_->AggregationCalls().size(), 1u);
    // The refused switch is not pending any more: later samples are not stray.
    HeartRateSample(5000);
    EXPECT_THAT(Dump(), Not(HasSubstr("stray")));
}

TEST_F(HealthServicesAggregationsTest, AutomaticSwitchesMeasureTheirWindows) {
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::WALKING)).isOk());
    const uint64_t first_goal_ns = GetElapsedRealtimeNano() - 1'000'000'000;
    ReachTransition(first_goal_ns);
    ASSERT_TRUE(AnswerFlushesUntil([&] { return listener_->AggregationCalls().size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] {
        return Dump().find("Number of segment transitions: 1\n") != std::string::npos;
    }));
    std::string dump = Dump();
    const uint64_t first_window = DumpNumber(dump, "min window length ns: ");
    const uint64_t started_ns =
            static_cast<uint64_t>(listener_->AggregationCalls()[1][0].elapsedTimeSinceBootNanos);
    EXPECT_EQ(first_window, started_ns - first_goal_ns);
    EXPECT_EQ(DumpNumber(dump, "max window length ns: "), first_window);
    EXPECT_EQ(DumpNumber(dump, "avg window length ns: "), first_window);
    EXPECT_EQ(listener_->AggregationCalls()[1][0].id, 2);
    EXPECT_EQ(listener_->AggregationCalls()[1][0].aggregationConfig,
              Segment(hal::ExerciseType::WALKING));

    // The goal was spent: the next segment needs a new schedule. Its window is longer.
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::RUNNING)).isOk());
    const uint64_t second_goal_ns = GetElapsedRealtimeNano() - 3'000'000'000;
    ReachTransition(second_goal_ns);
    ASSERT_TRUE(AnswerFlushesUntil([&] { return listener_->AggregationCalls().size() == 3; }));
    ASSERT_TRUE(WaitUntil([&] {
        return Dump().find("Number of segment transitions: 2\n") != std::string::npos;
    }));
    dump = Dump();
    const uint64_t second_window =
            static_cast<uint64_t>(listener_->AggregationCalls()[2][0].elapsedTimeSinceBootNanos) -
            second_goal_ns;
    EXPECT_EQ(DumpNumber(dump, "min window length ns: "), first_window);
    EXPECT_EQ(DumpNumber(dump, "max window length ns: "), second_window);
    EXPECT_EQ(DumpNumber(dump, "avg window length ns: "), (first_window + second_window) / 2);
    EXPECT_EQ(listener_->AggregationCalls()[2][0].id, 3);

    // The transition goal itself is never reported as achieved, and no flush was reported.
    EXPECT_TRUE(listener_->GoalCalls().empty());
    EXPECT_TRUE(listener_->FlushCalls().empty());
    EXPECT_THAT(dump, HasSubstr("Failed requests: 0\n"));
}

TEST_F(HealthServicesAggregationsTest, GoalStampedAheadOfOurClockCountsAsNoWait) {
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::WALKING)).isOk());
    ReachTransition(GetElapsedRealtimeNano() + 60'000'000'000);
    ASSERT_TRUE(AnswerFlushesUntil([&] { return listener_->AggregationCalls().size() == 2; }));
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("Number of segment transitions: 1\n"));
    EXPECT_THAT(dump, HasSubstr("min window length ns: 0\n"));
    EXPECT_THAT(dump, HasSubstr("avg window length ns: 0\n"));
}

TEST_F(HealthServicesAggregationsTest, ScheduleRefusesUnusableGoals) {
    hal::AggregationTransitionConfig transition;
    transition.nextAggregationConfig = Segment(hal::ExerciseType::WALKING);
    // A threshold of the wrong kind for the data type cannot become a goal.
    transition.goal = SegmentDistanceGoal(400, 1);
    transition.goal.threshold = hal::DataTypeGoal::GoalThreshold(int32_t{400});
    EXPECT_EQ(service_->scheduleAggregationTransition(transition).getExceptionCode(),
              EX_ILLEGAL_ARGUMENT);
    // A goal on the whole workout is not a segment's end: the thresholding client refuses it.
    transition.goal = SegmentDistanceGoal(400, 1);
    transition.goal.aggregationInfo.reset();
    EXPECT_EQ(service_->scheduleAggregationTransition(transition).getExceptionCode(),
              EX_SERVICE_SPECIFIC);
    // Neither is recorded as a failed request; neither was scheduled.
    EXPECT_THAT(Dump(), HasSubstr("Failed requests: 0\n"));
    ReachTransition(GetElapsedRealtimeNano());
    EXPECT_TRUE(client_->RoutedCalls().empty());

    // The goal id -1 is the transition goal's alone.
    hal::DataTypeGoal goal = SegmentDistanceGoal(400, 1);
    goal.id = -1;
    EXPECT_EQ(service_->addGoal(goal).getExceptionCode(), EX_ILLEGAL_ARGUMENT);
}

TEST_F(HealthServicesAggregationsTest, SecondScheduleReplacesTheFirstAndCancelDisarms) {
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::WALKING)).isOk());
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::BIKING), 200).isOk());
    ASSERT_EQ(thresholding_->GetSegmentTransitionGoalForTest().thresholds.size(), 1u);
    EXPECT_EQ(thresholding_->GetSegmentTransitionGoalForTest().thresholds[0].threshold, 200);
    EXPECT_EQ(thresholding_->GetSegmentTransitionGoalForTest().thresholds[0].goal_id, -1);
    ReachTransition(GetElapsedRealtimeNano(), 200);
    ASSERT_TRUE(AnswerFlushesUntil([&] { return listener_->AggregationCalls().size() == 2; }));
    EXPECT_EQ(listener_->AggregationCalls()[1][0].aggregationConfig,
              Segment(hal::ExerciseType::BIKING));

    // Cancelled: a late report of the crossing starts nothing.
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::WALKING)).isOk());
    ASSERT_TRUE(service_->cancelScheduledAggregationTransition().isOk());
    ReachTransition(GetElapsedRealtimeNano());
    EXPECT_FALSE(WaitUntil([&] { return listener_->AggregationCalls().size() > 2; }, 200ms));
}

TEST_F(HealthServicesAggregationsTest, OwnFlushQueuedBehindPlatformFlushIsNotTakenForIt) {
    ASSERT_TRUE(service_->flush(7, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(client_->is_flush_pending());
    auto switched = std::async(std::launch::async, [&] {
        return service_->startNewAggregations({Segment(hal::ExerciseType::RUNNING)});
    });
    ASSERT_TRUE(WaitUntil([&] {
        return Dump().find("Number of requests in flush queue: 1\n") != std::string::npos;
    })) << "the service's own flush waits behind the platform's";
    // The platform's flush completes first and is reported under its id...
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(7));
    EXPECT_EQ(switched.wait_for(50ms), std::future_status::timeout) << "its own still runs";
    // ...then the service's own one, which ends the wait without a report.
    ASSERT_TRUE(WaitUntil([&] { return client_->is_flush_pending(); }));
    client_->AckFlush();
    ASSERT_EQ(switched.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(switched.get().isOk());
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(7));

    EXPECT_EQ(listener_->AggregationCalls().size(), 2u);
}

TEST_F(HealthServicesAggregationsTest, TransitionDuringARunningSwitchFollowsIt) {
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::WALKING)).isOk());
    ReachTransition(GetElapsedRealtimeNano());
    // The switch now waits for its flush, which the nanoapp has not answered yet.
    ASSERT_TRUE(WaitUntil([&] { return client_->is_flush_pending(); }));
    ASSERT_TRUE(Schedule(Segment(hal::ExerciseType::BIKING)).isOk());
    // The second report arrives on the receive thread with GlobalLock held: it must not wait
    // for the running switch (which needs that lock and that thread to finish).
    auto reported =
            std::async(std::launch::async, [&] { ReachTransition(GetElapsedRealtimeNano()); });
    ASSERT_EQ(reported.wait_for(2s), std::future_status::ready);

    ASSERT_TRUE(AnswerFlushesUntil([&] { return listener_->AggregationCalls().size() == 3; }));
    const auto calls = listener_->AggregationCalls();
    EXPECT_EQ(calls[1][0].id, 2);
    EXPECT_EQ(calls[2][0].id, 3);
    EXPECT_EQ(calls[2][0].aggregationConfig, Segment(hal::ExerciseType::BIKING));
    ASSERT_TRUE(WaitUntil([&] {
        return Dump().find("Number of segment transitions: 2\n") != std::string::npos;
    }));
}

TEST(HealthServicesAggregationsStartTest, UnusableAggregationsAreRefusedBeforeTracking) {
    binder_test::ResetServiceManager();
    GlobalLock lock;
    auto service = ndk::SharedRefBase::make<HealthServices>();
    FakeSensorClient client("Fake", service.get(), lock);
    client.SetWorkoutTypes({T::kHeartRate});
    client.Connect();
    ASSERT_TRUE(
            service->InitializeWithClientsManager(SensorClientsManager::CreateForTest({&client})));
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    ASSERT_TRUE(service->setDataListener(listener).isOk());

    const struct {
        const char* name;
        std::vector<hal::AggregationConfigWithStartInfo> aggregations;
    } cases[] = {
            {"none", {}},
            {"no data types", {{1, 0, Segment(hal::ExerciseType::RUNNING, {})}}},
            {"unknown segment exercise type",
             {{1, 0, Segment(static_cast<hal::ExerciseType>(500))}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service->startTrackingWithAggregations(Running(), {hal::DataType::HEART_RATE_BPM},
                                                         {}, false, c.aggregations)
                          .getExceptionCode(),
                  EX_ILLEGAL_ARGUMENT)
                << c.name;
    }
    EXPECT_FALSE(client.is_workout_active());
    EXPECT_TRUE(listener->AggregationCalls().empty());
    EXPECT_THAT(DumpText(*service), HasSubstr("Failed requests: 3\n"));
    service.reset();
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
