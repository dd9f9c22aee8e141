// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub: a steps goal set during a workout is achieved, and a flush delivers the buffered samples
// before its completion.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "NanoappIds.h"
#include "ServiceStartup.h"
#include "sim/ContextHubSimulator.h"
#include "sim/HmoNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace msg = ::hmo::msg;
using namespace std::chrono_literals;
using testing_support::RecordingListener;

// Each test starts with a workout already running and the steps nanoapp subscribed, but with no
// samples made yet. The nanoapp's clock moves only when a test calls Tick or StartTicking, so a
// test decides when data begins to flow.
class GoalsAndFlushEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        sim::HmoNanoapp::Options options;
        options.sample_period_ms = 1000;
        options.persistent_configuration_interval_samples = 0;
        options.geoid_poll_interval_samples = 0;
        publisher_ = std::make_shared<sim::HmoNanoapp>(
                MakeNanoappId(kSensorPublisherAppNumber),
                std::vector<msg::CanonicalType>{msg::CANONICAL_TYPE_STEPS,
                                                msg::CANONICAL_TYPE_HEART_RATE},
                sim::PersonModel(), options);
        ASSERT_TRUE(hub_.AddNanoapp(publisher_));
        // The nanoapp is added before the hub starts, and the hub runs before the daemon does, so
        // both are there when the daemon connects.
        ASSERT_TRUE(hub_.Start());

        ASSERT_NE(StartHealthServices(), nullptr);
        // The service is fetched by its registered name, not taken from the value
        // StartHealthServices returns, so the tests go through the same lookup as a real caller.
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());

        hal::TrackingConfig config;
        config.exerciseType = hal::ExerciseType::RUNNING;
        config.maxReportLatencyMs = 1000;
        ASSERT_TRUE(service_->startTracking(config,
                                            {hal::DataType::EXERCISE_STEP_COUNT,
                                             hal::DataType::HEART_RATE_BPM},
                                            {}, false)
                            .isOk());
        // A successful startTracking does not show that the request has reached the nanoapp.
        // Without this wait a test could tick before the nanoapp tracks the workout total.
        ASSERT_TRUE(publisher_->WaitUntil(
                [&] {
                    return publisher_->IsTracking(msg::CANONICAL_TYPE_STEPS,
                                                  msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
                },
                10s));
    }
    void TearDown() override {
        // Samples stop first, then the connection goes, and the clients that use it go last.
        publisher_->StopTicking();
        NanoappConnectionsManager::ResetInstanceForTest();
        // The next test's service makes its clients afresh, with its own lock.
        SensorClientsManager::ResetClientInstancesForTest();
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::HmoNanoapp> publisher_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(GoalsAndFlushEndToEndTest, StepsGoalIsAchievedDuringTheWorkout) {
    hal::DataTypeGoal goal;
    goal.dataType = hal::DataType::EXERCISE_STEP_COUNT;
    // Steps carry an integer threshold. At roughly 18 steps in ten one-second samples, 20 steps
    // take about a dozen samples, which at 20 ms a tick is well under a second of real time.
    goal.threshold = hal::DataTypeGoal::GoalThreshold::make<
            hal::DataTypeGoal::GoalThreshold::Tag::intValue>(20);
    goal.id = 42;
    ASSERT_TRUE(service_->addGoal(goal).isOk());
    // The goal has to be on the nanoapp before ticking starts, or the total could pass 20 with
    // nothing there to notice it.
    ASSERT_TRUE(publisher_->WaitUntil([&] { return !publisher_->GoalIds().empty(); }, 10s));

    publisher_->StartTicking(20ms);
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.GoalCalls().empty(); }, 20s));
    const auto achieved = listener_->GoalCalls().front();
    // One call can carry several achieved goals; here the first call must hold just the one that
    // was added.
    ASSERT_EQ(achieved.size(), 1u);
    EXPECT_EQ(achieved[0].goalId, 42);
    EXPECT_EQ(achieved[0].goal.dataType, hal::DataType::EXERCISE_STEP_COUNT);
}

TEST_F(GoalsAndFlushEndToEndTest, FlushDeliversBufferedSamplesThenCompletes) {
    // Batch for a long while, so the samples wait on the nanoapp until the flush.
    hal::TrackingConfig batching;
    batching.exerciseType = hal::ExerciseType::RUNNING;
    // Ten minutes is far longer than any wait in this test, so the latency limit cannot run out
    // and deliver the samples in place of the flush.
    batching.maxReportLatencyMs = 600000;
    ASSERT_TRUE(service_->updateTrackingConfig(batching, {hal::DataType::EXERCISE_STEP_COUNT})
                        .isOk());
    publisher_->Tick(5);
    // Calls from this index on are the ones credited to the flush. Anything delivered earlier, for
    // example during SetUp, is left out of the search below.
    const size_t updates_before = listener_->DataCalls().size();

    ASSERT_TRUE(service_->flush(77, {hal::DataType::EXERCISE_STEP_COUNT}).isOk());
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.FlushCalls().empty(); }, 10s));
    // The caller's own flush id comes back with the completion, which ties it to this request.
    EXPECT_EQ(listener_->FlushCalls().front(), 77);
    // The buffered step totals arrived, and before the completion (the batch is sent first).
    const auto calls = listener_->DataCalls();
    // There is no wait for data here: once the completion has been seen, the samples must already
    // have been recorded.
    ASSERT_GT(calls.size(), updates_before);
    bool saw_steps = false;
    for (size_t i = updates_before; i < calls.size(); ++i) {
        for (const auto& update : calls[i]) {
            // The tag is tested before the value is read, because a call may also carry other
            // kinds of update and get aborts when the union holds another member.
            if (update.getTag() == hal::DataUpdate::Tag::metricData &&
                update.get<hal::DataUpdate::Tag::metricData>().dataType ==
                        hal::DataType::EXERCISE_STEP_COUNT) {
                saw_steps = true;
            }
        }
    }
    EXPECT_TRUE(saw_steps);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
