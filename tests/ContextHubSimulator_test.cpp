// Several simulated nanoapps playing one app id, as the algorithm library and an hmo nanoapp do on
// the watch: the hub lists the id once, gives each host message to the nanoapp whose filter takes
// it (the listed one gets the rest), and disabling the id silences all of them.
#include "sim/ContextHubSimulator.h"

#include <chre_host/host_protocol_host.h>
#include <chre_host/socket_client.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using android::chre::HostProtocolCommon;
using android::chre::HostProtocolHost;
using android::chre::SocketClient;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Bounds each wait below, so a message that fails to arrive ends in a failed check and not in a
// test that hangs.
constexpr auto kTimeout = 5s;
constexpr uint64_t kSharedApp = 0x546F6C7661003000;
constexpr uint64_t kMarkerApp = 0x546F6C7661001023;

// What every nanoapp of the test received, in order: "<name>:<type>:<first payload byte>".
class Log {
  public:
    // The lock is needed because WaitFor blocks the test's thread, so the entries it waits for
    // have to come from another one.
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        cv_.notify_all();
    }
    // Waits until `count` entries were recorded; returns them.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // On timeout this gives up without an error and returns the entries so far, so callers
        // compare the contents. The result can also hold more than `count` entries.
        cv_.wait_for(lock, kTimeout, [&] { return entries_.size() >= count; });
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// Writes each message it is handed to a Log shared by the nanoapps of the test, which keeps their
// relative order. The log is not owned and must outlive the nanoapp; the test declares it before
// the hub for that reason.
class RecordingNanoapp : public SimulatedNanoapp {
  public:
    RecordingNanoapp(uint64_t app_id, std::string name, Log* log)
        : SimulatedNanoapp(app_id), name_(std::move(name)), log_(log) {}
    void OnMessage(uint32_t type, const Bytes& payload, uint16_t) override {
        // Type 1 with payload "S" sent to "sharer" becomes "sharer:1:S". An empty payload has no
        // first byte to read and is written as "-".
        log_->Add(name_ + ":" + std::to_string(type) + ":" +
                  (payload.empty() ? std::string("-") : std::string(1, char(payload[0]))));
    }

  private:
    const std::string name_;
    Log* const log_;
};

class ListedApps : public android::chre::IChreMessageHandlers {
  public:
    void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& response) override {
        // Keeps the order and any duplicates of the response, so an id listed twice would show up
        // in the comparison.
        for (const auto& entry : response.nanoapps) ids.push_back(entry->app_id);
    }
    std::vector<uint64_t> ids;
};

class Callbacks : public SocketClient::ICallbacks {
  public:
    void onMessageReceived(const void* data, size_t length) override {
        std::lock_guard lock(mutex_);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copies the bytes, so the test can read them after the callback has returned.
        messages_.emplace_back(bytes, bytes + length);
        cv_.notify_all();
    }
    void onConnected() override {
        std::lock_guard lock(mutex_);
        connected_ = true;
        cv_.notify_all();
    }
    bool WaitForConnection() {
        std::unique_lock lock(mutex_);
        // The flag remembers a connection made before the wait began; a bare notification would be
        // missed. False means the timeout passed first.
        return cv_.wait_for(lock, kTimeout, [&] { return connected_; });
    }
    Bytes WaitForMessage() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, kTimeout, [&] { return !messages_.empty(); });
        // The message stays in the queue, so a second call would return the same first one. Empty
        // bytes mean that nothing came in time.
        return messages_.empty() ? Bytes{} : messages_.front();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Bytes> messages_;
    bool connected_ = false;
};

Bytes NanoappMessage(uint64_t app_id, uint32_t type, const std::string& payload) {
    flatbuffers::FlatBufferBuilder builder;
    EXPECT_TRUE(HostProtocolCommon::encodeNanoappMessage(
            builder, app_id, type, 0x9026, payload.data(), payload.size(), 0, 0, false, 0));
    // Copied out because the builder owns its buffer and is destroyed on return.
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

TEST(ContextHubSimulatorTest, NanoappsSharingAnIdTakeTheirOwnMessages) {
    testing_support::TempHostRoot root;
    Log log;
    ContextHubSimulator hub;
    auto listed = std::make_shared<RecordingNanoapp>(kSharedApp, "listed", &log);
    auto sharer = std::make_shared<RecordingNanoapp>(kSharedApp, "sharer", &log);
    ASSERT_TRUE(hub.AddNanoapp(listed));
    ASSERT_TRUE(hub.AddNanoapp(std::make_shared<RecordingNanoapp>(kMarkerApp, "marker", &log)));
    EXPECT_FALSE(hub.AddNanoapp(sharer)) << "a second nanoapp of an id must say what it takes";
    const auto takes = [](uint32_t type, const Bytes& payload) {
        // The size is checked before the first byte is read, since payloads may be empty.
        return type == 1 && !payload.empty() && payload[0] == 'S';
    };
    EXPECT_FALSE(hub.ShareNanoappId(
            std::make_shared<RecordingNanoapp>(0x546F6C7661FFFFFF, "x", &log), takes))
            << "no nanoapp to share with";
    ASSERT_TRUE(hub.ShareNanoappId(sharer, takes));
    EXPECT_FALSE(hub.ShareNanoappId(sharer, takes)) << "already sharing";
    ASSERT_TRUE(hub.Start());

    SocketClient client;
    android::sp<Callbacks> callbacks = new Callbacks();
    // The connection is made in the background, so the test has to wait for it before sending.
    ASSERT_TRUE(client.connectInBackground("chre", callbacks));
    ASSERT_TRUE(callbacks->WaitForConnection());
    flatbuffers::FlatBufferBuilder list_request;
    HostProtocolHost::encodeNanoappListRequest(list_request);
    ASSERT_TRUE(client.sendMessage(list_request.GetBufferPointer(), list_request.GetSize()));
    const Bytes list = callbacks->WaitForMessage();
    ListedApps apps;
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(list.data(), list.size(), apps));
    // Two nanoapps share the first id, yet it appears once, and the ids come in the order they
    // were added.
    EXPECT_EQ(apps.ids, (std::vector<uint64_t>{kSharedApp, kMarkerApp}));

    // Only {1, "S"} passes the filter. {1, "L"} fails on the byte, {4, "S"} and {7, ""} on the
    // type, so those three go to the listed nanoapp.
    for (const auto& [type, payload] :
         std::vector<std::pair<uint32_t, std::string>>{{1, "S"}, {1, "L"}, {4, "S"}, {7, ""}}) {
        const Bytes message = NanoappMessage(kSharedApp, type, payload);
        ASSERT_TRUE(client.sendMessage(message.data(), message.size()));
    }
    EXPECT_EQ(log.WaitFor(4),
              (std::vector<std::string>{"sharer:1:S", "listed:1:L", "listed:4:S", "listed:7:-"}));

    ASSERT_TRUE(hub.SetNanoappEnabled(kSharedApp, false));
    // Type 1 with "S" is what the sharer's filter takes, so this checks that disabling the id
    // silences the sharer and not just the listed nanoapp.
    for (const auto& [app, payload] :
         std::vector<std::pair<uint64_t, std::string>>{{kSharedApp, "S"}, {kMarkerApp, "M"}}) {
        const Bytes message = NanoappMessage(app, 1, payload);
        ASSERT_TRUE(client.sendMessage(message.data(), message.size()));
    }
    // Handled in order: once the marker is in, the disabled id's message was dropped.
    EXPECT_EQ(log.WaitFor(5).back(), "marker:1:M");
    // Four earlier entries plus the marker make five; a sixth would mean the disabled id still
    // received its message.
    EXPECT_EQ(log.WaitFor(5).size(), 5u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
