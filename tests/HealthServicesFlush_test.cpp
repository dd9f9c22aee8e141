// Flush requests: served one at a time, completed after the batch, by the clients or by timeout.
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "HealthServices.h"
#include "support/DumpText.h"
#include "support/FakeSensorClient.h"
#include "support/RecordingListener.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using testing_support::DumpText;
using testing_support::FakeSensorClient;
using testing_support::RecordingListener;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using T = SensorDataType;

// Drives flush requests through a HealthServices instance built over fake sensor clients, and
// checks which ids the listener hears, in which order and at which moment. A fixture's SetUp adds
// its clients first and then starts the service, because adding the first client is what creates
// the service. A test then calls flush and lets an answer come in one of three ways: AckFlush on a
// fake, a direct call to the service's callback, or waiting for the timeout. The results are read
// from the listener's recorded calls, the fakes' pending state and counters, and the text dump.
hal::TrackingConfig Running() {
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 5000;
    return config;
}

// A service over connected fake clients, each supporting the workout types given, tracking
// heart rate and steps. The fakes report through the service: it is their callback.
class FlushFixture : public ::testing::Test {
protected:
    // The service is created on the first call because each fake needs its pointer at
    // construction. The returned reference stays valid when more clients are added: the vector may
    // move its unique_ptrs, but the fakes they own keep their addresses, which the SetUp methods
    // below store.
    FakeSensorClient& AddClient(const char* name, std::vector<SensorDataType> types) {
        if (!service_) service_ = ndk::SharedRefBase::make<HealthServices>();
        clients_.push_back(std::make_unique<FakeSensorClient>(name, service_.get(), lock_));
        clients_.back()->SetWorkoutTypes(std::move(types));
        clients_.back()->Connect();
        return *clients_.back();
    }
    // Needs at least one earlier AddClient, since service_ is null until then. The ASSERT macros
    // only return from this helper, but GoogleTest skips the test body after a fatal failure
    // during SetUp, so no test runs on a half-started service.
    void StartService() {
        binder_test::ResetServiceManager();
        std::vector<SensorClient*> clients;
        // The manager gets plain pointers, and clients_ stays the owner. Clients added after this
        // loop would not be known to the service.
        for (const auto& client : clients_) clients.push_back(client.get());
        ASSERT_TRUE(service_->InitializeWithClientsManager(
                SensorClientsManager::CreateForTest(clients)));
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
        ASSERT_TRUE(service_->startTracking(Running(),
                                            {hal::DataType::HEART_RATE_BPM,
                                             hal::DataType::EXERCISE_STEP_COUNT},
                                            {}, false)
                            .isOk());
    }

    // Members are destroyed in reverse order of declaration, so the fakes go before the service
    // whose raw pointer they were given, and the lock goes last. Keep this order when adding
    // members.
    GlobalLock lock_;
    std::shared_ptr<HealthServices> service_;
    std::vector<std::unique_ptr<FakeSensorClient>> clients_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

// One client for both types.
class HealthServicesFlushWithCallbackTest : public FlushFixture {
protected:
    void SetUp() override {
        client_ = &AddClient("Fake", {T::kHeartRate, T::kStepCounterWorkout});
        StartService();
    }
    FakeSensorClient* client_ = nullptr;
};

TEST_F(HealthServicesFlushWithCallbackTest, FlushesCompleteOneAtATimeInRequestOrder) {
    ASSERT_TRUE(service_->flush(1, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(service_->flush(2, {hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_TRUE(listener_->FlushCalls().empty());
    // Only waiting requests are counted. Request 1 is already with the client, so two flushes give
    // a queue of 1.
    EXPECT_THAT(DumpText(*service_), HasSubstr("Number of requests in flush queue: 1\n"));

    // One answer does two things before it returns: it completes request 1 and hands request 2 to
    // the client. That is why the next checks need no waiting.
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(1));
    EXPECT_TRUE(client_->is_flush_pending()) << "the second request went to the client";
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(1, 2));
}

TEST_F(HealthServicesFlushWithCallbackTest, BatchGoesOutBeforeTheCompletion) {
    service_->OnSensorEvent(SensorEventType::kMetricDataEvent,
                            {{{T::kHeartRate, 0, false}, 5, SensorAccuracy::kHigh, 80.0f}});
    // The flush request alone does not push the event out. The sample stays in the batch until the
    // client answers, so the listener has still seen nothing on the next line.
    ASSERT_TRUE(service_->flush(7, {hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_TRUE(listener_->DataCalls().empty()) << "still batched";
    client_->AckFlush();
    // Sent by the completion, long before the batch period would have ended.
    EXPECT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(7));
}

TEST_F(HealthServicesFlushWithCallbackTest, PartialCompletionWaitsForTheRest) {
    // Two types are outstanding here. The service's callback is called directly so that each can
    // be reported on its own: heart rate leaves the step counter open, speed changes nothing, and
    // the step counter empties the set and completes id 3.
    ASSERT_TRUE(service_->flush(3, {hal::DataType::HEART_RATE_BPM,
                                    hal::DataType::EXERCISE_STEP_COUNT})
                        .isOk());
    service_->OnFlushCompleted({T::kHeartRate});
    EXPECT_TRUE(listener_->FlushCalls().empty());
    service_->OnFlushCompleted({T::kSpeed});
    EXPECT_TRUE(listener_->FlushCalls().empty()) << "a type not outstanding is ignored";
    service_->OnFlushCompleted({T::kStepCounterWorkout});
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(3));
}

TEST_F(HealthServicesFlushWithCallbackTest, ReportThatEmptiesTheRequestAlsoWithExtraTypesCompletes) {
    ASSERT_TRUE(service_->flush(4, {hal::DataType::HEART_RATE_BPM}).isOk());
    // Completion depends on nothing being left outstanding, not on the report matching the request
    // exactly. Taking both reported types away from the single requested one leaves none, so the
    // surplus speed type does no harm.
    service_->OnFlushCompleted({T::kHeartRate, T::kSpeed});
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(4));
}

TEST_F(HealthServicesFlushWithCallbackTest, FlushOfNothingCompletesBeforeFlushReturns) {
    // Neither type has anything to flush.
    ASSERT_TRUE(service_->flush(9, {hal::DataType::PASSIVE_WHEELCHAIR_PUSHES,
                                    static_cast<hal::DataType>(4099)})
                        .isOk());
    // No AckFlush comes before this check: with no type to wait for, the id has to be reported
    // from inside flush itself, or the caller would wait for an answer that no client will give.
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(9));
}

TEST_F(HealthServicesFlushWithCallbackTest, SilentClientIsCompletedByTheTimeout) {
    ASSERT_TRUE(service_->flush(5, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(service_->flush(6, {hal::DataType::HEART_RATE_BPM}).isOk());
    // Eight seconds is only the upper limit of the wait, which ends at the first completion. It
    // has to stay longer than the service's own flush timeout, or this fails before the timeout
    // can act.
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.FlushCalls().empty(); },
                                   std::chrono::seconds(8)));
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(5));
    // The one abort belongs to request 5. Request 6 was handed out afterwards and is still open,
    // so the AckFlush below answers it in the normal way.
    EXPECT_EQ(client_->counters().aborted_flushes, 1u);
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(5, 6));
}

TEST_F(HealthServicesFlushWithCallbackTest, TypeNoClientReportsIsGivenUpAtTheTimeout) {
    // Speed maps to a flushable type, but no client supports it: nothing will ever report it.
    ASSERT_TRUE(service_->flush(8, {hal::DataType::SPEED}).isOk());
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.FlushCalls().empty(); },
                                   std::chrono::seconds(8)));
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(8));
    // The queue moves on.
    ASSERT_TRUE(service_->flush(10, {hal::DataType::HEART_RATE_BPM}).isOk());
    // Answers request 10. Had request 8 stayed outstanding after its timeout, request 10 would
    // still be queued and its id would not appear.
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(8, 10));
}

TEST_F(HealthServicesFlushWithCallbackTest, RequestThatCannotBeQueuedIsRefusedNotLost) {
    std::promise<void> held, release;
    // The first promise makes sure the lock is taken before flush is called, and the second keeps
    // it taken until flush has returned. flush must therefore give up by itself: if it waited
    // without limit for the lock, the release below would never be reached.
    std::thread holder([&] {
        auto lock = lock_.Acquire(0);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    const ndk::ScopedAStatus status = service_->flush(11, {hal::DataType::HEART_RATE_BPM});
    release.set_value();
    // Joined before the results are checked, because leaving the test with a joinable thread would
    // terminate the process.
    holder.join();
    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_THAT(DumpText(*service_), HasSubstr("Last request failed in func flush line#"));
}

TEST_F(HealthServicesFlushWithCallbackTest, DumpListsTheWaitingRequests) {
    ASSERT_TRUE(service_->flush(1, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(service_->flush(2, {hal::DataType::HEART_RATE_BPM,
                                    hal::DataType::EXERCISE_STEP_COUNT})
                        .isOk());
    ASSERT_TRUE(service_->flush(3, {hal::DataType::EXERCISE_STEP_COUNT}).isOk());
    const std::string dump = DumpText(*service_);
    // The dump is checked in two pieces because the timestamp between them changes from run to
    // run.
    EXPECT_THAT(dump, HasSubstr("#######################\nFlushController\n"
                                "Number of requests in flush queue: 2\n"
                                "Last flush request timestamp: "));
    // The numbers are positions in the queue, not flush ids: Request 0 is id 2 and Request 1 is id
    // 3. Id 1 is with the client and so is not listed.
    EXPECT_THAT(dump, HasSubstr("Pending flush requests:\n"
                                "  Request 0: kHeartRate kStepCounterWorkout \n"
                                "  Request 1: kStepCounterWorkout \n\n"));
}

// The answer to request 1 arrives just as its timer fires: the expiry, running late, must not
// abort request 2, which the answer started.
TEST_F(HealthServicesFlushWithCallbackTest, LateExpiryOfAnAnsweredRequestLeavesTheNextAlone) {
    ASSERT_TRUE(service_->flush(1, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(service_->flush(2, {hal::DataType::HEART_RATE_BPM}).isOk());
    client_->AckFlush();
    ASSERT_TRUE(client_->is_flush_pending());

    // Stands in for the late timer of request 1. Request 2 is the current one by now, so a handler
    // that aborted whatever is outstanding would raise the abort counter to 1 and report id 2 too
    // early.
    service_->OnFlushTimeout();

    EXPECT_TRUE(client_->is_flush_pending());
    EXPECT_EQ(client_->counters().aborted_flushes, 0u);
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(1));
}

TEST_F(HealthServicesFlushWithCallbackTest, LongListIsFlushedOncePerType) {
    std::vector<hal::DataType> types;
    for (int i = 0; i < 100000; ++i) {
        // Even positions ask for steps and odd ones for heart rate, so each type occurs 50,000
        // times.
        types.push_back(i % 2 ? hal::DataType::HEART_RATE_BPM : hal::DataType::EXERCISE_STEP_COUNT);
    }
    // Drops the calls recorded while the fixture started tracking, so that the exact match below
    // sees only what flush caused. Both types belong to this one client, hence a single hook call.
    client_->ClearCalls();
    ASSERT_TRUE(service_->flush(3, types).isOk());
    EXPECT_THAT(client_->HookCalls(), ElementsAre("FlushBatchBuffer(kWorkout)"));
    client_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(3));
}

TEST_F(HealthServicesFlushWithCallbackTest, QueueBeyondItsBoundIsRefusedAndRecorded) {
    ASSERT_TRUE(service_->flush(0, {hal::DataType::HEART_RATE_BPM}).isOk());  // outstanding
    // Id 0 is outstanding and takes no place in the queue, so ids 1 up to the bound fill it
    // exactly. With a bound of 4, ids 1 to 4 would be accepted and the next request refused.
    for (size_t i = 1; i <= FlushController::kMaxQueuedRequests; ++i) {
        ASSERT_TRUE(service_->flush(static_cast<int32_t>(i), {hal::DataType::HEART_RATE_BPM})
                            .isOk());
    }
    const ndk::ScopedAStatus refused = service_->flush(9999, {hal::DataType::HEART_RATE_BPM});
    EXPECT_EQ(refused.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_THAT(DumpText(*service_), HasSubstr("Last request failed in func flush line#"));
}

// Two clients, each with a flush of its own.
class HealthServicesTwoClientFlushTest : public FlushFixture {
protected:
    void SetUp() override {
        heart_rate_ = &AddClient("HR", {T::kHeartRate});
        steps_ = &AddClient("Steps", {T::kStepCounterWorkout});
        StartService();
    }
    FakeSensorClient* heart_rate_ = nullptr;
    FakeSensorClient* steps_ = nullptr;
};

// Request 1 times out; request 2 waits behind it. Every client is aborted before request 2 is
// handed out, so the abort cannot cancel request 2's fresh flush: it completes only when its own
// client answers.
TEST_F(HealthServicesTwoClientFlushTest, TimeoutAbortsEveryClientBeforeServingTheNext) {
    ASSERT_TRUE(service_->flush(1, {hal::DataType::HEART_RATE_BPM}).isOk());
    ASSERT_TRUE(service_->flush(2, {hal::DataType::EXERCISE_STEP_COUNT}).isOk());
    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.FlushCalls().empty(); },
                                   std::chrono::seconds(8)));
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(1));
    EXPECT_TRUE(steps_->is_flush_pending());
    // A count of 1 would mean that the abort reached this client after request 2 had been handed
    // to it.
    EXPECT_EQ(steps_->counters().aborted_flushes, 0u);

    steps_->AckFlush();
    EXPECT_THAT(listener_->FlushCalls(), ElementsAre(1, 2));
}

// A listener that notes how deep the stack is at each completion.
class StackDepthListener : public RecordingListener {
public:
    // Frame addresses stand for stack depth: completions made from the same depth give the same
    // address, while nested ones move further apart. The call is passed on to the base class so
    // that FlushCalls still records the id.
    ndk::ScopedAStatus onFlushCompleted(int32_t flush_id) override {
        const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        lowest_frame_ = std::min(lowest_frame_, frame);
        highest_frame_ = std::max(highest_frame_, frame);
        return RecordingListener::onFlushCompleted(flush_id);
    }
    // The two start values are the opposite extremes, so the first completion replaces both.
    uintptr_t lowest_frame_ = UINTPTR_MAX;
    uintptr_t highest_frame_ = 0;
};

// Requests that complete at once (their client is disconnected) are served one after the other
// at the same stack depth: a long queue cannot overflow the stack.
TEST_F(HealthServicesTwoClientFlushTest, QueueIsServedInALoopNotByRecursion) {
    auto listener = ndk::SharedRefBase::make<StackDepthListener>();
    ASSERT_TRUE(service_->setDataListener(listener).isOk());
    // Left unanswered on purpose: it holds up the queue so that the requests below pile up behind
    // it, although their client is disconnected and they could complete at once.
    ASSERT_TRUE(service_->flush(1, {hal::DataType::HEART_RATE_BPM}).isOk());
    steps_->Disconnect();
    // Id 1 is outstanding, so ids 2 to bound + 1 are exactly as many requests as the queue takes.
    // One more would be refused and fail the loop.
    const int32_t last = static_cast<int32_t>(FlushController::kMaxQueuedRequests) + 1;
    for (int32_t id = 2; id <= last; ++id) {
        ASSERT_TRUE(service_->flush(id, {hal::DataType::EXERCISE_STEP_COUNT}).isOk());
    }

    // This single answer completes request 1 and then drains the whole queue before it returns.
    heart_rate_->AckFlush();

    const std::vector<int32_t> calls = listener->FlushCalls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(last));
    EXPECT_EQ(calls.back(), last);
    // The limit covers the spread over all completions together. Recursion would add at least one
    // frame per request and grow with the queue, while a loop stays within a small fixed distance.
    EXPECT_LT(listener->highest_frame_ - listener->lowest_frame_, 4096u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
