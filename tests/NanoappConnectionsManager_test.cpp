/*
 * Runs the connection manager against a simulated context hub over a real socket and checks what
 * its clients and the hub get to see. The fixture owns the hub, the fake clients and one shared
 * event log; callbacks from the receive thread append strings to that log while the test thread
 * waits on it and compares the order. A test adds nanoapps and clients first, then starts the hub,
 * then makes the manager, registers the clients and connects. Since work crosses threads in both
 * directions, exact comparisons come after a round trip through the hub that flushes what is still
 * under way.
 */
#include "NanoappConnectionsManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NanoappIds.h"
#include "sim/ContextHubSimulator.h"
#include "sim/EchoNanoapp.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using sim::ContextHubSimulator;
using sim::EchoNanoapp;
using sim::SimulatedNanoapp;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// An upper bound for a wait, not a delay: the waits return as soon as their condition holds, so
// the full 5 s is spent only when something expected fails to happen.
constexpr auto kTimeout = 5s;
// The low 24 bits carry the app number (0x001023 here) and the bits above them are the vendor
// prefix, the layout that MakeNanoappId is tested for below.
constexpr uint64_t kAppA = 0x546F6C7661001023;
constexpr uint64_t kAppB = 0x546F6C7661001024;
constexpr uint64_t kAppC = 0x546F6C7661001029;
// Neither added to the hub nor given to a client, so a message carrying this id has no receiver.
constexpr uint64_t kUnknownApp = 0x546F6C7661FFFFFF;
// Carried by a client used only to synchronize with the receive thread; the hub does not list it.
constexpr uint64_t kSyncApp = 0x546F6C7661FFFFFE;
constexpr uint32_t kMarkerType = 99;

// Every event of the test, in the order it happened, across all clients.
class EventLog {
  public:
    void Add(std::string event) {
        // Clients record from the receive thread while the test thread reads, so each access to
        // events_ goes through this mutex.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    // Waits until `event` was recorded `count` times.
    bool WaitFor(const std::string& event, size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first sleep, so an event recorded before the call
        // also counts. Reaching more than `count` satisfies it too, which is why exact numbers
        // need a separate check. The result is false on timeout.
        return cv_.wait_for(lock, kTimeout, [&] { return CountLocked(event) >= count; });
    }
    size_t Count(const std::string& event) {
        std::lock_guard lock(mutex_);
        return CountLocked(event);
    }
    // Returns a copy, so a caller can loop over it without the lock while the receive thread keeps
    // adding events.
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Events of the clients under test (not of the "sync" client).
    std::vector<std::string> ClientEvents() {
        std::vector<std::string> result;
        for (const auto& event : Events()) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test; "sync:" further inside an event would not exclude it.
            if (event.rfind("sync:", 0) != 0) result.push_back(event);
        }
        return result;
    }
    // Client events other than received nanoapp data.
    std::vector<std::string> ConnectionEvents() {
        std::vector<std::string> result;
        for (const auto& event : ClientEvents()) {
            // Only data events are removed. A ":route:" event would stay in the result, so exact
            // comparisons with this list suit tests whose nanoapps send nothing back.
            if (event.find(":data:") == std::string::npos) result.push_back(event);
        }
        return result;
    }

  private:
    // The caller must hold mutex_. It is not recursive, so calling Count() from the wait predicate
    // instead would lock it a second time on the same thread.
    size_t CountLocked(const std::string& event) {
        size_t count = 0;
        for (const auto& e : events_) count += e == event;
        return count;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Records "<name>:connected", "<name>:disconnected" and "<name>:data:<type>:<payload bytes>".
class FakeClient : public NanoappSensorClient {
  public:
    FakeClient(std::string name, uint64_t nanoapp_id, EventLog* log)
        : NanoappSensorClient(nullptr, lock_, nanoapp_id), name_(std::move(name)), log_(log) {}

    // The pointer is untyped, so the cast relies on the manager passing a NanoappMessageT.
    void HandleSensorData(const void* data) override {
        const auto* message = static_cast<const ::chre::fbs::NanoappMessageT*>(data);
        log_->Add(DataEvent(name_, message->message_type, message->message));
    }
    bool SubscribeForBatchingData(SensorCounterType, uint32_t) override { return true; }
    bool SubscribeForStreamingData(SensorCounterType) override { return true; }
    // Records "<name>:route:<peer>,<peer>,..." and hands the message to every peer.
    void RouteSharedMessage(const void* message,
                            const std::vector<NanoappSensorClient*>& peers) override {
        // The event is logged before the base class hands the message on, so the route entry
        // precedes the data entries it leads to. The downcast holds because the clients registered
        // in these tests are all FakeClients.
        std::string event = name_ + ":route:";
        for (NanoappSensorClient* peer : peers) event += static_cast<FakeClient*>(peer)->name_ + ",";
        log_->Add(event);
        NanoappSensorClient::RouteSharedMessage(message, peers);
    }
    void OnNanoappConnected() override { log_->Add(name_ + ":connected"); }
    void OnNanoappDisconnected() override { log_->Add(name_ + ":disconnected"); }

    // Shared by the recording side and the expectations so that both use one format. For name
    // "a2", type 1 and payload {10, 20, 30} it gives "a2:data:1:10,20,30,"; an empty payload
    // leaves nothing after the last colon.
    static std::string DataEvent(const std::string& name, uint32_t type, const Bytes& payload) {
        std::string event = name + ":data:" + std::to_string(type) + ":";
        for (uint8_t byte : payload) event += std::to_string(byte) + ",";
        return event;
    }

  private:
    // Static because the constructor passes it to the base class, which is initialized before any
    // non-static member of this class would exist. All fake clients therefore share one lock.
    static inline const GlobalLock lock_;
    const std::string name_;
    EventLog* const log_;
};

// A nanoapp that ignores every message.
class SilentNanoapp : public SimulatedNanoapp {
  public:
    using SimulatedNanoapp::SimulatedNanoapp;
    void OnMessage(uint32_t, const Bytes&, uint16_t) override {}
};

// Members are destroyed in reverse order of declaration: the manager reference goes first, then
// the clients, the log and the hub, and the temporary root last.
class NanoappConnectionsManagerTest : public ::testing::Test {
  protected:
    // The instance is process-wide. One left over from an earlier test would make MakeInstance
    // return null here.
    void SetUp() override { NanoappConnectionsManager::ResetInstanceForTest(); }
    // Runs before the fixture's members are destroyed, so the receive thread is stopped while the
    // clients and the log it calls into still exist.
    void TearDown() override { NanoappConnectionsManager::ResetInstanceForTest(); }

    // A failed ASSERT leaves just this helper, not the test that called it; the test is marked as
    // failed but goes on.
    void AddNanoapp(std::shared_ptr<SimulatedNanoapp> nanoapp, bool enabled = true) {
        ASSERT_TRUE(hub_.AddNanoapp(std::move(nanoapp), enabled));
    }
    // The fixture keeps ownership. The returned pointer stays valid when clients_ grows, because
    // the vector moves the unique_ptrs and not the clients. A client added after StartManager()
    // would not be registered.
    FakeClient* AddClient(const std::string& name, uint64_t nanoapp_id) {
        clients_.push_back(std::make_unique<FakeClient>(name, nanoapp_id, &log_));
        return clients_.back().get();
    }
    // The start-up sequence: make the instance, register every client, connect.
    NanoappConnectionsManager* StartManager() {
        manager_ = NanoappConnectionsManager::MakeInstance([this] { log_.Add("on_connected"); });
        // ASSERT macros need a function returning void, so the null case is reported with EXPECT
        // and then left by hand.
        EXPECT_NE(manager_, nullptr);
        if (manager_ == nullptr) return nullptr;
        // Registration follows the order of the AddClient calls, which the tests rely on when they
        // expect a1 before a2.
        for (auto& client : clients_) manager_->Register(client.get());
        sync_client_ = std::make_unique<FakeClient>("sync", kSyncApp, &log_);
        manager_->Register(sync_client_.get());
        EXPECT_TRUE(NanoappConnectionsManager::ConnectToChre());
        return manager_.get();
    }
    // Waits until the manager has finished with everything the hub sent so far and the hub has
    // received everything the manager sent so far: a token goes from the hub through the receive
    // thread to the "sync" client, then from the test through the socket to the hub.
    void SyncWithHub() {
        // Gives each sync a new token, so a wait cannot be satisfied by the token of an earlier
        // one. The first call sends {1}; the byte wraps to 0 after 255, which would matter only
        // with 256 syncs in a single test.
        static uint8_t sequence = 0;
        const Bytes token = {++sequence};
        ASSERT_TRUE(hub_.SendNanoappMessage(kSyncApp, kMarkerType, token));
        ASSERT_TRUE(log_.WaitFor(FakeClient::DataEvent("sync", kMarkerType, token), 1));
        ASSERT_TRUE(
                manager_->SendMessageToNanoApp(kSyncApp, kMarkerType, token.data(), token.size()));
        ASSERT_TRUE(hub_.WaitUntil(
                [&](const auto& traffic) {
                    for (const auto& m : traffic.messages) {
                        // The payload is compared as well as the id, since earlier syncs of the
                        // same test left their own messages in the recorded traffic.
                        if (m.app_id == kSyncApp && m.payload == token) return true;
                    }
                    return false;
                },
                kTimeout));
    }
    // App ids of the type-7 messages the hub received, in order.
    std::vector<uint64_t> EnabledNotifications() {
        // The traffic record spans reconnections, so greetings of an earlier connection stay at
        // the front of the result.
        std::vector<uint64_t> ids;
        for (const auto& m : hub_.GetTraffic().messages) {
            if (m.message_type == NanoappConnectionsManager::kNanoappEnabledMessageType) {
                ids.push_back(m.app_id);
            }
        }
        return ids;
    }

    testing_support::TempHostRoot root_;
    ContextHubSimulator hub_;
    EventLog log_;
    std::vector<std::unique_ptr<FakeClient>> clients_;
    std::unique_ptr<FakeClient> sync_client_;
    android::sp<NanoappConnectionsManager> manager_;
};

TEST(NanoappIdsTest, IdIsVendorPrefixThenTwentyFourBitAppNumber) {
    EXPECT_EQ(MakeNanoappId(kMetricsManagerAppNumber), 0x546F6C766100102Eu);
    EXPECT_EQ(MakeNanoappId(kWellnessAppNumber), 0x546F6C7661003000u);
    // The top byte 0xAB lies outside the 24 bits of the app number and must be dropped instead of
    // spilling into the vendor prefix.
    EXPECT_EQ(MakeNanoappId(0xAB001049), MakeNanoappId(kSensorPublisherAppNumber));
}

TEST_F(NanoappConnectionsManagerTest, KeepsOneInstance) {
    EXPECT_EQ(NanoappConnectionsManager::GetInstance(), nullptr);
    EXPECT_FALSE(NanoappConnectionsManager::ConnectToChre());
    // An empty callback is refused, and the refusal must not occupy the single slot: the next call
    // with a real callback succeeds.
    EXPECT_EQ(NanoappConnectionsManager::MakeInstance(nullptr), nullptr);

    auto first = NanoappConnectionsManager::MakeInstance([] {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NanoappConnectionsManager::GetInstance(), first.get());
    // A second instance is refused while the first remains the registered one.
    EXPECT_EQ(NanoappConnectionsManager::MakeInstance([] {}), nullptr);
    EXPECT_EQ(NanoappConnectionsManager::GetInstance(), first.get());
}

TEST_F(NanoappConnectionsManagerTest, SharedEnabledNanoappGetsOneGreetingAndEveryClientInOrder) {
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));
    AddClient("a1", kAppA);
    AddClient("a2", kAppA);
    AddClient("a3", kAppA);
    ASSERT_TRUE(hub_.Start());
    ASSERT_NE(StartManager(), nullptr);

    // a3 is registered last, so its event implies that a1 and a2 were already notified.
    ASSERT_TRUE(log_.WaitFor("a3:connected", 1));
    // The greeting to C may still be in flight at this point, and a surplus event could still
    // arrive. The round trip settles both before the exact comparisons.
    SyncWithHub();
    EXPECT_EQ(log_.ConnectionEvents(), (std::vector<std::string>{"on_connected", "a1:connected",
                                                                 "a2:connected", "a3:connected"}));
    EXPECT_EQ(hub_.GetTraffic().list_requests, 1u);

    // One greeting per enabled nanoapp, in list order, each empty and sent as every message is.
    EXPECT_EQ(EnabledNotifications(), (std::vector<uint64_t>{kAppA, kAppC}));
    for (const auto& m : hub_.GetTraffic().messages) {
        SCOPED_TRACE(m.message_type);
        EXPECT_EQ(m.host_endpoint, 0x9026);
        EXPECT_EQ(m.permissions, 0xFFFFFFFFu);
        EXPECT_EQ(m.message_permissions, 0xFFFFFFFFu);
        EXPECT_FALSE(m.is_reliable);
        EXPECT_EQ(m.sequence_number, 0u);
        // The traffic also holds the sync token, whose payload is one byte, so emptiness is
        // required of greetings alone.
        if (m.message_type == NanoappConnectionsManager::kNanoappEnabledMessageType) {
            EXPECT_TRUE(m.payload.empty());
        }
    }
}

TEST_F(NanoappConnectionsManagerTest, DisabledNanoappGetsNeitherGreetingNorConnection) {
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppB), /*enabled=*/false);
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));  // enabled, used by no client
    // Registered ahead of a1, so a missing "b1:connected" cannot be explained by its turn not
    // having come yet.
    AddClient("b1", kAppB);
    AddClient("a1", kAppA);
    ASSERT_TRUE(hub_.Start());
    ASSERT_NE(StartManager(), nullptr);

    ASSERT_TRUE(log_.WaitFor("a1:connected", 1));
    SyncWithHub();
    EXPECT_EQ(log_.ConnectionEvents(), (std::vector<std::string>{"on_connected", "a1:connected"}));
    EXPECT_EQ(EnabledNotifications(), (std::vector<uint64_t>{kAppA, kAppC}));

    // Once the hub lists it as enabled, the next connection brings its client up.
    ASSERT_TRUE(hub_.SetNanoappEnabled(kAppB, true));
    // The manager asks for the nanoapp list again on a new connection, so dropping this one makes
    // it see B as enabled.
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(log_.WaitFor("b1:connected", 1));
    SyncWithHub();
    // The first two entries belong to the first connection; the other three are the new greetings
    // in list order, now with B between A and C.
    EXPECT_EQ(EnabledNotifications(), (std::vector<uint64_t>{kAppA, kAppC, kAppA, kAppB, kAppC}));
}

TEST_F(NanoappConnectionsManagerTest, LostConnectionDisconnectsEveryClientAndReconnectionReplays) {
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppB));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));
    AddClient("a1", kAppA);
    AddClient("b1", kAppB);
    AddClient("a2", kAppA);
    ASSERT_TRUE(hub_.Start());
    ASSERT_NE(StartManager(), nullptr);
    ASSERT_TRUE(log_.WaitFor("b1:connected", 1));
    SyncWithHub();

    constexpr auto kRefusal = 300ms;
    // Refusal starts before the drop, so the manager cannot reconnect at once and the failing send
    // below has a window in which to run.
    hub_.RefuseConnectionsFor(kRefusal);
    const auto dropped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(hub_.DropConnection());
    // a2 was registered last of the three, so the others have been told by now.
    ASSERT_TRUE(log_.WaitFor("a2:disconnected", 1));
    EXPECT_FALSE(manager_->SendMessageToNanoApp(kAppA, 1, "x", 1));

    // The count is 2 because the first connection already logged this event once. B follows A in
    // the list, which makes b1 the last client to come back.
    ASSERT_TRUE(log_.WaitFor("b1:connected", 2));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, kRefusal);
    SyncWithHub();
    // Connections follow the list (A, then B), disconnections the registration order.
    EXPECT_EQ(log_.ConnectionEvents(),
              (std::vector<std::string>{"on_connected", "a1:connected", "a2:connected",
                                        "b1:connected", "a1:disconnected", "b1:disconnected",
                                        "a2:disconnected", "on_connected", "a1:connected",
                                        "a2:connected", "b1:connected"}));
    const ContextHubSimulator::Traffic traffic = hub_.GetTraffic();
    EXPECT_EQ(traffic.connections, 2u);
    EXPECT_EQ(traffic.list_requests, 2u);
    EXPECT_EQ(EnabledNotifications(),
              (std::vector<uint64_t>{kAppA, kAppB, kAppC, kAppA, kAppB, kAppC}));
}

TEST_F(NanoappConnectionsManagerTest, SendingFailsUntilTheFirstConnection) {
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));
    AddClient("a1", kAppA);
    const Bytes payload = {1, 2};

    // Done by hand because StartManager() would also connect, and the state between registering
    // and connecting is what is checked first.
    manager_ = NanoappConnectionsManager::MakeInstance([this] { log_.Add("on_connected"); });
    ASSERT_NE(manager_, nullptr);
    manager_->Register(clients_[0].get());
    EXPECT_FALSE(manager_->SendMessageToNanoApp(kAppA, 1, payload.data(), payload.size()));

    // Connecting in the background while the hub is not there yet.
    ASSERT_TRUE(NanoappConnectionsManager::ConnectToChre());
    // A true result from ConnectToChre() means that connecting is under way, not that a connection
    // exists, so sending still fails.
    EXPECT_FALSE(manager_->SendMessageToNanoApp(kAppA, 1, payload.data(), payload.size()));

    ASSERT_TRUE(hub_.Start());
    ASSERT_TRUE(log_.WaitFor("a1:connected", 1));
    // Calling it again once connected also reports success.
    EXPECT_TRUE(NanoappConnectionsManager::ConnectToChre());
    ASSERT_TRUE(manager_->SendMessageToNanoApp(kAppA, 1, payload.data(), payload.size()));
    ASSERT_TRUE(hub_.WaitUntil(
            [&](const auto& traffic) {
                for (const auto& m : traffic.messages) {
                    if (m.app_id == kAppA && m.message_type == 1 && m.payload == payload) {
                        return true;
                    }
                }
                return false;
            },
            kTimeout));
}

TEST_F(NanoappConnectionsManagerTest, RoutesNanoappMessagesByAppId) {
    AddNanoapp(std::make_shared<EchoNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppB));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));
    AddClient("a1", kAppA);
    AddClient("b1", kAppB);
    AddClient("a2", kAppA);
    ASSERT_TRUE(hub_.Start());
    ASSERT_NE(StartManager(), nullptr);
    ASSERT_TRUE(log_.WaitFor("a2:connected", 1));

    // A request to nanoapp A comes back (echoed) to A's clients only, in registration order.
    const Bytes request = {10, 20, 30};
    ASSERT_TRUE(manager_->SendMessageToNanoApp(kAppA, 1, request.data(), request.size()));
    // a2 comes second in registration order, so a1's copy is already in the log when this returns.
    ASSERT_TRUE(log_.WaitFor(FakeClient::DataEvent("a2", 1, request), 1));
    // Messages for an app id no client carries are dropped; the next message still arrives.
    ASSERT_TRUE(hub_.SendNanoappMessage(kUnknownApp, 2, {1}));
    // Sent after the message without a receiver; its arrival shows that the manager got past that
    // one.
    ASSERT_TRUE(hub_.SendNanoappMessage(kAppB, 2, {4, 5}));
    ASSERT_TRUE(log_.WaitFor(FakeClient::DataEvent("b1", 2, {4, 5}), 1));

    std::vector<std::string> data;
    for (const auto& event : log_.Events()) {
        // The echoed greetings are not part of this check.
        if (event.find(":data:") != std::string::npos &&
            event.find(":data:7:") == std::string::npos) {
            data.push_back(event);
        }
    }
    EXPECT_EQ(data, (std::vector<std::string>{FakeClient::DataEvent("a1", 1, request),
                                              FakeClient::DataEvent("a2", 1, request),
                                              FakeClient::DataEvent("b1", 2, {4, 5})}));
    // A's messages went to its first client to route among both (the echoed greeting and the
    // request); B's lone client got its message directly.
    size_t routed = 0;
    for (const auto& event : log_.Events()) {
        if (event.find(":route:") == std::string::npos) continue;
        ++routed;
        EXPECT_EQ(event, "a1:route:a1,a2,");
    }
    // The greeting went to A before the request did, so its echo was routed before the request's
    // echo that was awaited above.
    EXPECT_EQ(routed, 2u);
}

TEST_F(NanoappConnectionsManagerTest, BadMessagesFromTheHubDoNotStopTheReceiveThread) {
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppA));
    AddNanoapp(std::make_shared<SilentNanoapp>(kAppC));
    AddClient("a1", kAppA);
    ASSERT_TRUE(hub_.Start());
    ASSERT_NE(StartManager(), nullptr);
    ASSERT_TRUE(log_.WaitFor("a1:connected", 1));

    const Bytes garbage = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    // 100 bytes above the largest message size the protocol allows.
    const Bytes oversized(android::chre::HostProtocolCommon::kMaxMessageSize + 100, 0);
    ASSERT_TRUE(hub_.SendMalformed());
    ASSERT_TRUE(hub_.SendTruncated(kAppA, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(hub_.SendRaw(garbage.data(), garbage.size()));
    ASSERT_TRUE(hub_.SendRaw(oversized.data(), oversized.size()));
    ASSERT_TRUE(hub_.SendRaw(nullptr, 0));
    // A valid message queued behind the five bad ones: its delivery proves that the receive thread
    // survived them.
    ASSERT_TRUE(hub_.SendNanoappMessage(kAppA, 2, {42}));

    ASSERT_TRUE(log_.WaitFor(FakeClient::DataEvent("a1", 2, {42}), 1));
    // An exact match, so it also rules out a partial delivery of the truncated message and a
    // disconnection.
    EXPECT_EQ(log_.ClientEvents(),
              (std::vector<std::string>{"on_connected", "a1:connected",
                                        FakeClient::DataEvent("a1", 2, {42})}));
    // A manager that recovered by reconnecting would show 2 here.
    EXPECT_EQ(hub_.GetTraffic().connections, 1u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
