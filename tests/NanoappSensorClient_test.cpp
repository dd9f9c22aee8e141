#include "NanoappSensorClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobalLock.h"
#include "NanoappConnectionsManager.h"
#include "sim/ContextHubSimulator.h"
#include "sim/EchoNanoapp.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::RecordingClientCallback;
using T = SensorDataType;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint64_t kAppId = 0x546F6C7661001023;
// Requests of this client's made-up protocol: one message type, the first byte says what.
constexpr uint32_t kRequestType = 1;
constexpr uint8_t kStartAlwaysOnRequest = 0xA1;
constexpr uint8_t kFlushRequest = 0xF1;

SensorTrackingConfig Latency(uint32_t latency_ms) {
    SensorTrackingConfig config;
    config.max_report_latency_ms = latency_ms;
    return config;
}

// A nanoapp client of a minimal protocol: it starts always-on tracking and flushes by sending
// one-byte requests, takes an echoed flush request as the flush's acknowledgement, and records
// every subscription it is asked for ("stream(kWorkout)", "batch(kAlwaysOn, 2s)") together
// with whether the lock was held at that moment.
//
// Threads: as any client; its records have a mutex of their own so tests read them freely.
class StubNanoappClient : public NanoappSensorClient {
  public:
    StubNanoappClient(SensorClientCallback* callback, const GlobalLock& lock)
        : NanoappSensorClient(callback, lock, kAppId) {
        name_ = "Stub";
    }

    using NanoappSensorClient::SendMessageToNanoApp;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override {
        return type == T::kStepCounterWorkout;
    }
    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override {
        return type == T::kStepCounterAlwaysOn;
    }

    std::vector<std::string> Subscriptions() const {
        std::lock_guard lock(records_mutex_);
        return subscriptions_;
    }
    // Whether the GlobalLock was held during each subscription.
    std::vector<bool> SubscribedUnderLock() const {
        std::lock_guard lock(records_mutex_);
        return subscribed_under_lock_;
    }
    uint32_t ConnectedEvents() const {
        auto lock = AcquireLock();
        return connected_events_;
    }

  protected:
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t period_s) override {
        Record(std::string("batch(") + Name(counter) + ", " + std::to_string(period_s) + "s)");
        return true;
    }
    bool SubscribeForStreamingData(SensorCounterType counter) override {
        Record(std::string("stream(") + Name(counter) + ")");
        return true;
    }
    bool StartAlwaysOn() override { return Send(kStartAlwaysOnRequest); }
    bool FlushBatchBuffer(SensorCounterType) override { return Send(kFlushRequest); }
    void HandleSensorData(const void* data) override {
        const auto* message = static_cast<const ::chre::fbs::NanoappMessageT*>(data);
        if (message->message_type == kRequestType && message->message == Bytes{kFlushRequest}) {
            HandleFlushAck();
        }
    }

  private:
    static const char* Name(SensorCounterType counter) {
        return counter == SensorCounterType::kWorkout ? "kWorkout" : "kAlwaysOn";
    }
    bool Send(uint8_t request) { return SendMessageToNanoApp(kRequestType, &request, 1); }
    // True when another thread cannot take the lock right now.
    bool LockHeldHere() const {
        return !std::async(std::launch::async, [this] {
                    return lock_.Acquire(0).owns_lock();
                }).get();
    }
    void Record(std::string subscription) {
        const bool held = LockHeldHere();
        std::lock_guard lock(records_mutex_);
        subscriptions_.push_back(std::move(subscription));
        subscribed_under_lock_.push_back(held);
    }

    mutable std::mutex records_mutex_;
    std::vector<std::string> subscriptions_;   // guarded by records_mutex_
    std::vector<bool> subscribed_under_lock_;  // guarded by records_mutex_
};

class NanoappSensorClientTest : public testing::Test {
  protected:
    void SetUp() override { NanoappConnectionsManager::ResetInstanceForTest(); }
    void TearDown() override { NanoappConnectionsManager::ResetInstanceForTest(); }

    GlobalLock lock_;
    RecordingClientCallback callback_;
};

// ---- Subscriptions ----------------------------------------------------------------------------

TEST_F(NanoappSensorClientTest, LatencyUpToOneSecondStreamsAndLongerBatchesInWholeSeconds) {
    struct Case {
        uint32_t latency_ms;
        const char* expected_workout;
        const char* expected_always_on;
    };
    const Case cases[] = {
            {0, "stream(kWorkout)", "stream(kAlwaysOn)"},
            {1000, "stream(kWorkout)", "stream(kAlwaysOn)"},
            {1001, "batch(kWorkout, 1s)", "batch(kAlwaysOn, 1s)"},
            {1999, "batch(kWorkout, 1s)", "batch(kAlwaysOn, 1s)"},
            {2500, "batch(kWorkout, 2s)", "batch(kAlwaysOn, 2s)"},
            {std::numeric_limits<uint32_t>::max(), "batch(kWorkout, 4294967s)",
             "batch(kAlwaysOn, 4294967s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency_ms);
        // Each kind on its own client, so that reading the other kind's configuration (all
        // zero: streaming) shows up in the batching cases.
        StubNanoappClient workout(&callback_, lock_);
        ASSERT_TRUE(workout.StartWorkoutTracking(Latency(c.latency_ms), {T::kStepCounterWorkout}, 0,
                                                 0, false));
        EXPECT_TRUE(workout.PushWorkoutOffsetsWhileTracking());
        EXPECT_THAT(workout.Subscriptions(), ElementsAre(c.expected_workout));

        StubNanoappClient always_on(&callback_, lock_);
        ASSERT_TRUE(
                always_on.StartAlwaysOnTracking(Latency(c.latency_ms), {T::kStepCounterAlwaysOn}));
        EXPECT_TRUE(always_on.PushAlwaysOnOffsetsWhileTracking());
        EXPECT_THAT(always_on.Subscriptions(), ElementsAre(c.expected_always_on));
    }
}

TEST_F(NanoappSensorClientTest, SubscriptionsAreMadeUnderTheLockOnEveryPath) {
    StubNanoappClient client(&callback_, lock_);
    client.OnNanoappConnected();
    ASSERT_TRUE(client.StartWorkoutTracking(Latency(2500), {T::kStepCounterWorkout}, 0, 0, false));

    // The offset push re-subscribes after letting the lock go; the update does so holding it.
    EXPECT_TRUE(client.PushWorkoutOffsetsWhileTracking());
    EXPECT_TRUE(client.UpdateWorkoutTracking(Latency(500)));

    EXPECT_THAT(client.Subscriptions(), ElementsAre("batch(kWorkout, 2s)", "stream(kWorkout)"));
    EXPECT_THAT(client.SubscribedUnderLock(), ElementsAre(true, true));
}

// ---- Sending and connection events ------------------------------------------------------------

TEST_F(NanoappSensorClientTest, SendBeforeTheConnectionManagerExistsFails) {
    StubNanoappClient client(&callback_, lock_);
    const uint8_t payload[] = {1, 2, 3};

    EXPECT_FALSE(client.SendMessageToNanoApp(kRequestType, payload, sizeof(payload)));

    EXPECT_EQ(NanoappConnectionsManager::GetInstance(), nullptr);
}

TEST_F(NanoappSensorClientTest, RepeatedConnectionEventsReplayOnce) {
    StubNanoappClient client(&callback_, lock_);
    ASSERT_TRUE(client.StartWorkoutTracking(Latency(1000), {T::kStepCounterWorkout}, 0, 0, false));

    client.OnNanoappConnected();
    client.OnNanoappConnected();
    EXPECT_EQ(client.ConnectedEvents(), 1u);

    client.OnNanoappDisconnected();
    client.OnNanoappConnected();
    EXPECT_EQ(client.ConnectedEvents(), 2u);
}

// The client against a simulated context hub with an echoing nanoapp, through the real
// connection manager and socket.
TEST_F(NanoappSensorClientTest, TalksToItsNanoappThroughTheConnectionManager) {
    testing_support::TempHostRoot root;
    sim::ContextHubSimulator hub;
    ASSERT_TRUE(hub.AddNanoapp(std::make_shared<sim::EchoNanoapp>(kAppId)));
    ASSERT_TRUE(hub.Start());
    auto start_requests = [](const sim::ContextHubSimulator::Traffic& traffic) {
        size_t count = 0;
        for (const auto& m : traffic.messages) {
            count += m.app_id == kAppId && m.message_type == kRequestType &&
                     m.payload == Bytes{kStartAlwaysOnRequest};
        }
        return count;
    };

    StubNanoappClient client(&callback_, lock_);
    // The manager's receive thread calls the client: stop it before the client goes away.
    struct StopManager {
        ~StopManager() { NanoappConnectionsManager::ResetInstanceForTest(); }
    } stop_manager;
    ASSERT_TRUE(client.StartAlwaysOnTracking(Latency(1000), {T::kStepCounterAlwaysOn}));
    auto manager = NanoappConnectionsManager::MakeInstance([] {});
    ASSERT_NE(manager, nullptr);
    manager->Register(&client);
    const uint8_t probe = 0x55;
    EXPECT_FALSE(client.SendMessageToNanoApp(kRequestType, &probe, 1));  // not connected yet

    ASSERT_TRUE(NanoappConnectionsManager::ConnectToChre());

    // Listed as enabled: the always-on start is replayed to the nanoapp, once.
    ASSERT_TRUE(hub.WaitUntil([&](const auto& t) { return start_requests(t) == 1; }, 5s));
    client.OnNanoappConnected();
    // A flush goes to the nanoapp and its echo, arriving on the receive thread, completes it;
    // by then the hub has seen everything sent before.
    ASSERT_TRUE(client.Flush({T::kStepCounterAlwaysOn}));
    ASSERT_TRUE(callback_.WaitFor(
            [](const RecordingClientCallback& c) { return c.FlushCalls().size() == 1; }));
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(std::vector{T::kStepCounterAlwaysOn}));
    EXPECT_EQ(start_requests(hub.GetTraffic()), 1u);
    EXPECT_EQ(client.ConnectedEvents(), 1u);

    // A lost connection is a disconnection; the next connection replays again.
    ASSERT_TRUE(hub.DropConnection());
    ASSERT_TRUE(hub.WaitUntil([&](const auto& t) { return start_requests(t) == 2; }, 5s));
    EXPECT_EQ(client.ConnectedEvents(), 2u);
    EXPECT_TRUE(client.SendMessageToNanoApp(kRequestType, &probe, 1));
    EXPECT_TRUE(hub.WaitUntil(
            [&](const auto& t) {
                for (const auto& m : t.messages) {
                    if (m.app_id == kAppId && m.payload == Bytes{probe}) return true;
                }
                return false;
            },
            5s));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
