/*
 * Runs a SocketClient against a simulated context hub and checks how it connects, exchanges
 * datagrams, reconnects and shuts down. The client works in the background and reports to
 * RecordingCallbacks, whose event list is guarded by a mutex because its receive thread writes
 * while the test reads. Hub traffic is watched separately through the simulator, and the two sides
 * notice a change at different moments, so tests wait on the side they are about to check. The
 * client may be started before or after the hub. Strong reference counts on the callbacks show
 * whether the client has let go of them.
 */
#include <chre_host/host_protocol_host.h>
#include <chre_host/socket_client.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ContextHubSimulator.h"
#include "support/TempHostRoot.h"

namespace {

using android::chre::HostProtocolCommon;
using android::chre::HostProtocolHost;
using android::chre::SocketClient;
using vendor::tolvar_vesperine::healthservices::sim::ContextHubSimulator;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// An upper limit, not a delay: the waits return as soon as their condition holds, so a long value
// costs time just when a test fails.
constexpr auto kTimeout = 5s;

// Records every callback in order: "connected", "disconnected", "aborted" or the received bytes.
class RecordingCallbacks : public SocketClient::ICallbacks {
  public:
    void onMessageReceived(const void* data, size_t length) override {
        // The bytes are copied during the call, so the record does not depend on the caller's
        // buffer afterwards.
        const auto* bytes = static_cast<const uint8_t*>(data);
        Add("message", Bytes(bytes, bytes + length));
    }
    void onConnected() override { Add("connected"); }
    void onConnectionAborted() override { Add("aborted"); }
    void onDisconnected() override { Add("disconnected"); }

    // Waits until `count` events named `name` were recorded.
    bool WaitFor(const std::string& name, size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so events recorded earlier count too, and a
        // spurious wake-up does no harm. The result is false when the time runs out.
        return cv_.wait_for(lock, kTimeout, [&] { return CountLocked(name) >= count; });
    }
    size_t Count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return CountLocked(name);
    }
    std::vector<Bytes> Messages() {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> messages;
        for (const auto& [name, bytes] : events_) {
            if (name == "message") messages.push_back(bytes);
        }
        return messages;
    }

  private:
    void Add(const std::string& name, Bytes bytes = {}) {
        // Runs on the client's receive thread while the test thread may be waiting or reading.
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, std::move(bytes));
        cv_.notify_all();
    }
    // The caller must hold mutex_. It is not recursive, so WaitFor's predicate has to use this
    // function; calling Count there would lock it twice.
    size_t CountLocked(const std::string& name) {
        size_t count = 0;
        for (const auto& event : events_) count += event.first == name;
        return count;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Bytes>> events_;
};

// Encodes a real nanoapp list request, which the hub both counts and answers. The bytes are copied
// because the buffer belongs to the builder and goes away with it.
Bytes ListRequest() {
    flatbuffers::FlatBufferBuilder builder;
    HostProtocolHost::encodeNanoappListRequest(builder);
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

class SocketClientTest : public ::testing::Test {
  protected:
    // Declared before the hub so that the temporary root exists when the hub is built and is
    // removed after the hub is gone.
    testing_support::TempHostRoot root_;
    ContextHubSimulator hub_;
    // The fixture holds one strong reference, so a count of 1 later on means that the client holds
    // none.
    android::sp<RecordingCallbacks> callbacks_ = new RecordingCallbacks();

    // Waits until the client reported its `count`th connection and the hub accepted it.
    void WaitUntilConnected(size_t count) {
        ASSERT_TRUE(callbacks_->WaitFor("connected", count));
        // The client can report its connection before the hub has accepted it, so both sides are
        // awaited. The hub's number is a running total: after one drop and one reconnection it is
        // 2, and one connection too many would fail the equality.
        ASSERT_TRUE(hub_.WaitUntil(
                [&](const auto& t) { return t.connected && t.connections == count; }, kTimeout));
    }
};

TEST_F(SocketClientTest, ConnectsWhenTheSocketAppearsThenCarriesDatagramsBothWays) {
    SocketClient client;
    // Succeeds although the hub is not running yet: the call starts the attempts and does not wait
    // for a connection.
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    const Bytes request = ListRequest();
    EXPECT_FALSE(client.isConnected());
    // A message sent without a connection is refused, not queued. The hub's count of exactly one
    // list request further down confirms that this one was not delivered later.
    EXPECT_FALSE(client.sendMessage(request.data(), request.size()));

    ASSERT_TRUE(hub_.Start());
    ASSERT_TRUE(callbacks_->WaitFor("connected", 1));
    EXPECT_TRUE(client.isConnected());

    ASSERT_TRUE(client.sendMessage(request.data(), request.size()));
    // The hub answers the list request; its answer arrives as one datagram.
    ASSERT_TRUE(callbacks_->WaitFor("message", 1));
    EXPECT_EQ(hub_.GetTraffic().list_requests, 1u);

    ASSERT_TRUE(hub_.SendNanoappMessage(77, 2, {9, 8, 7}));
    ASSERT_TRUE(callbacks_->WaitFor("message", 2));
    // Overrides the one handler needed here; it keeps the payload, so the message can be checked
    // after decoding.
    struct : android::chre::IChreMessageHandlers {
        void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
            payload = message.message;
        }
        Bytes payload;
    } handlers;
    // Index 0 is the answer to the list request, so the nanoapp message is at index 1.
    const Bytes received = callbacks_->Messages()[1];
    ASSERT_TRUE(
            HostProtocolHost::decodeMessageFromChre(received.data(), received.size(), handlers));
    EXPECT_EQ(handlers.payload, (Bytes{9, 8, 7}));
}

TEST_F(SocketClientTest, RefusesInvalidConnectionRequests) {
    SocketClient client;
    // A Unix socket address on Linux has room for 108 bytes of path, so 200 characters cannot fit.
    const std::string too_long(200, 'x');
    for (const char* name :
         {static_cast<const char*>(nullptr), "", "dir/chre", "../chre", too_long.c_str()}) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_FALSE(client.connectInBackground(name, callbacks_));
    }
    EXPECT_FALSE(client.connectInBackground("chre", nullptr));

    // The refusals must leave the client usable, so a valid request still works. The same request
    // again is refused because the first is still active.
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    EXPECT_FALSE(client.connectInBackground("chre", callbacks_));
}

TEST_F(SocketClientTest, ReconnectsAfterTheHubDropsTheConnection) {
    ASSERT_TRUE(hub_.Start());
    SocketClient client;
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    WaitUntilConnected(1);

    // The hub ends the connection and the test makes no new request: the client has to come back
    // by itself. Losing an established connection counts as disconnected, not as aborted.
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(callbacks_->WaitFor("disconnected", 1));
    WaitUntilConnected(2);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(callbacks_->Count("aborted"), 0u);
}

TEST_F(SocketClientTest, DropsOversizedAndEmptyDatagramsAndKeepsReceiving) {
    ASSERT_TRUE(hub_.Start());
    SocketClient client;
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    WaitUntilConnected(1);

    // One byte over the limit is dropped, while the datagram of exactly kMaxMessageSize below must
    // arrive, which pins the limit from both sides.
    const Bytes oversized(HostProtocolCommon::kMaxMessageSize + 1, 0x5A);
    ASSERT_TRUE(hub_.SendRaw(oversized.data(), oversized.size()));
    // An empty datagram is received with length 0, which is also how a closed peer reads, so the
    // client has to tell the two apart and stay connected.
    ASSERT_TRUE(hub_.SendRaw(nullptr, 0));
    const Bytes largest(HostProtocolCommon::kMaxMessageSize, 0x33);
    ASSERT_TRUE(hub_.SendRaw(largest.data(), largest.size()));
    const Bytes last = {1, 2, 3};
    ASSERT_TRUE(hub_.SendRaw(last.data(), last.size()));

    // The last datagram was sent after the dropped ones, so once it has arrived they have been
    // dealt with and no extra waiting is needed.
    ASSERT_TRUE(callbacks_->WaitFor("message", 2));
    EXPECT_EQ(callbacks_->Messages(), (std::vector<Bytes>{largest, last}));
    EXPECT_EQ(callbacks_->Count("disconnected"), 0u);
    EXPECT_TRUE(client.isConnected());

    // The client does not send what the hub would have to drop either.
    EXPECT_FALSE(client.sendMessage(oversized.data(), oversized.size()));
    EXPECT_FALSE(client.sendMessage(last.data(), 0));
}

// Datagrams that queue up while the reader is busy (more than one receive takes) all arrive, in
// order, each with its own bytes; an empty one among them is dropped without ending the
// connection.
TEST_F(SocketClientTest, DatagramsQueuedWhileBusyAllArriveInOrder) {
    // Holds the receive thread inside its first message until the test releases it, so that the
    // later datagrams pile up in the socket. The wait has a limit, so a failing test cannot hang
    // there.
    struct GatedCallbacks : RecordingCallbacks {
        void onMessageReceived(const void* data, size_t length) override {
            if (first) {
                first = false;
                EXPECT_EQ(released.wait_for(kTimeout), std::future_status::ready);
            }
            RecordingCallbacks::onMessageReceived(data, length);
        }
        bool first = true;  // receive thread only
        std::shared_future<void> released;
    };
    std::promise<void> release;
    android::sp<GatedCallbacks> gated = new GatedCallbacks();
    // The gate has to be set before connecting, because the receive thread reads it without a
    // lock.
    gated->released = release.get_future().share();
    callbacks_ = gated;

    ASSERT_TRUE(hub_.Start());
    SocketClient client;
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    WaitUntilConnected(1);

    std::vector<Bytes> sent;
    // Three full batches and one more, so the backlog needs at least four receives and the last
    // one is not full.
    const size_t count = 3 * SocketClient::kDatagramsPerWakeUp + 1;
    for (size_t i = 0; i < count; ++i) {
        // Goes in just before datagram 5 and is left out of sent, since it must not reach the
        // callbacks.
        if (i == 5) {
            ASSERT_TRUE(hub_.SendRaw(nullptr, 0));
        }
        // Sizes vary between 1 and 5000 and are never 0: i = 0 gives 1, i = 5 gives 4986, and i =
        // 6 wraps round to 983. The fill byte is i, so mixed-up lengths or contents would show.
        Bytes datagram(1 + i * 997 % 5000, static_cast<uint8_t>(i));
        ASSERT_TRUE(hub_.SendRaw(datagram.data(), datagram.size()));
        sent.push_back(std::move(datagram));
    }
    // Released after the last send, so the whole backlog is waiting when the reader goes on.
    release.set_value();
    ASSERT_TRUE(callbacks_->WaitFor("message", count));
    EXPECT_EQ(callbacks_->Messages(), sent);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(callbacks_->Count("disconnected"), 0u);
}

TEST_F(SocketClientTest, DisconnectStopsTheConnectionAndReleasesTheCallbacks) {
    ASSERT_TRUE(hub_.Start());
    {
        SocketClient client;
        ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
        WaitUntilConnected(1);
        client.disconnect();
        EXPECT_FALSE(client.isConnected());
        // Checked without waiting: when disconnect returns, the callbacks must already have been
        // released. The hub notices the closed socket in its own time, so that check does wait.
        EXPECT_EQ(callbacks_->getStrongCount(), 1);
        EXPECT_TRUE(hub_.WaitUntil([](const auto& t) { return !t.connected; }, kTimeout));

        // A disconnected client can start again.
        ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
        WaitUntilConnected(2);
    }  // destroyed while connected
    // Destroying a connected client has to release the callbacks just as disconnect does.
    EXPECT_EQ(callbacks_->getStrongCount(), 1);
    EXPECT_TRUE(hub_.WaitUntil([](const auto& t) { return !t.connected; }, kTimeout));
    // Closing on purpose, by either way, is not reported as a disconnection.
    EXPECT_EQ(callbacks_->Count("disconnected"), 0u);
}

// A hub that stops reading: the socket's buffer fills, then every send gives up (the first after
// its bounded wait, the next ones at once) instead of blocking its caller, and sends go through
// again once the hub reads.
TEST_F(SocketClientTest, SendsGiveUpWhileTheHubDoesNotReadAndResumeAfterwards) {
    ASSERT_TRUE(hub_.Start());
    SocketClient client;
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    WaitUntilConnected(1);
    hub_.SetReading(false);

    const Bytes request = ListRequest();
    // The sends run on a second thread so that the test thread can put a time limit on them.
    auto sends = std::async(std::launch::async, [&] {
        int accepted = 0;
        // The cap ends the loop even if sends are never refused; the check that accepted stays
        // below it then fails.
        while (accepted < 1000000 && client.sendMessage(request.data(), request.size())) {
            ++accepted;
        }
        const bool next_refused = !client.sendMessage(request.data(), request.size());
        return std::make_pair(accepted, next_refused);
    });
    ASSERT_EQ(sends.wait_for(kTimeout), std::future_status::ready) << "a send blocked";
    const auto [accepted, next_refused] = sends.get();
    EXPECT_LT(accepted, 1000000);
    EXPECT_TRUE(next_refused);
    // A full buffer refuses the message but does not end the connection.
    EXPECT_TRUE(client.isConnected());

    hub_.SetReading(true);
    // The hub must end up with exactly the accepted number: a smaller one means that an accepted
    // message was lost, a larger one that a refused message went out after all.
    EXPECT_TRUE(hub_.WaitUntil(
            [&](const auto& t) { return t.list_requests == static_cast<uint32_t>(accepted); },
            kTimeout));
    EXPECT_TRUE(client.sendMessage(request.data(), request.size()));
}

// A hub that accepts and closes every connection at once is retried with the back-off, not in
// a busy loop.
TEST_F(SocketClientTest, HubThatClosesEveryConnectionAtOnceIsRetriedWithTheBackOff) {
    // Set before the hub starts, so that the very first connection is already closed at once.
    hub_.SetCloseOnAccept(true);
    ASSERT_TRUE(hub_.Start());
    SocketClient client;
    ASSERT_TRUE(client.connectInBackground("chre", callbacks_));
    ASSERT_TRUE(hub_.WaitUntil([](const auto& t) { return t.connections >= 2; }, kTimeout));
    // Sampling a rate: the back-off allows about eight attempts in the first second.
    std::this_thread::sleep_for(1s);
    // The limit of 20 leaves room above the expected eight or so for slow machines, while a loop
    // without pauses would go far beyond it.
    EXPECT_LT(hub_.GetTraffic().connections, 20u);

    // Once the hub keeps the connection, the client is connected as usual.
    hub_.SetCloseOnAccept(false);
    ASSERT_TRUE(hub_.WaitUntil([](const auto& t) { return t.connected; }, kTimeout));
}

TEST_F(SocketClientTest, DestroyingWhileRetryingStopsTheRetries) {
    auto client = std::make_unique<SocketClient>();
    ASSERT_TRUE(client->connectInBackground("chre", callbacks_));
    // The hub was never started, so the client is destroyed in the middle of its attempts. The
    // count is read right afterwards, which requires the destructor to have ended the thread
    // before it returns.
    client.reset();
    // The receive thread has ended: it no longer holds the callbacks.
    EXPECT_EQ(callbacks_->getStrongCount(), 1);
    EXPECT_EQ(callbacks_->Count("connected"), 0u);
}

}  // namespace
