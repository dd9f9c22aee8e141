// The context hub as seen from the host socket, for running the daemon on a host.
#pragma once

#include <android-base/unique_fd.h>
#include <chre_host/host_message_handlers.h>
#include <chre_host/host_protocol_common.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimulatedNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// A server on the context hub socket ("/dev/socket/<name>" under the host root): it accepts one
// host connection at a time (further ones are closed at once), answers the nanoapp list request
// from its nanoapps, hands each nanoapp message to the nanoapp with that app id (a message for
// an unknown or disabled nanoapp is dropped; see ShareNanoappId for several nanoapps playing one
// id), sends nanoapp messages to the host on request, and
// injects faults: dropping the connection, refusing connections for a while, disabling a
// nanoapp, and sending malformed, truncated or raw datagrams. It records the host's traffic for
// tests (every nanoapp message, the list requests, connections).
//
// Owns the listening socket, the connection and one server thread, which blocks in poll on
// them and on a wake-up event; nanoapp handlers run on that thread. Every other operation may be
// called from any thread. mutex_ guards the nanoapp list, the connection handle, the fault
// state and the recorded traffic; no lock is held while a nanoapp runs.
class ContextHubSimulator : private android::chre::IHostMessageHandlers {
  public:
    // One nanoapp message from the host, as received.
    struct ReceivedMessage {
        uint64_t app_id = 0;
        uint32_t message_type = 0;
        uint16_t host_endpoint = 0;
        std::vector<uint8_t> payload;
        uint32_t permissions = 0;
        uint32_t message_permissions = 0;
        bool is_reliable = false;
        uint32_t sequence_number = 0;
    };

    // What the host has done so far.
    struct Traffic {
        bool connected = false;
        uint32_t connections = 0;    // accepted host connections, including the current one
        uint32_t list_requests = 0;  // nanoapp list requests answered
        std::vector<ReceivedMessage> messages;
    };

    explicit ContextHubSimulator(std::string socket_name = "chre");
    // Stops the server and detaches the nanoapps.
    ~ContextHubSimulator() override;
    ContextHubSimulator(const ContextHubSimulator&) = delete;
    ContextHubSimulator& operator=(const ContextHubSimulator&) = delete;

    // Which host messages (type, payload) a nanoapp sharing an id takes.
    using MessageFilter = std::function<bool(uint32_t, const std::vector<uint8_t>&)>;

    // Adds a nanoapp at the end of the list. False when its app id is already listed.
    [[nodiscard]] bool AddNanoapp(std::shared_ptr<SimulatedNanoapp> nanoapp, bool enabled = true);
    // Lets `nanoapp` play a part of a nanoapp already listed with its app id, as one nanoapp on
    // the watch runs several protocols: the id stays listed once (with the first nanoapp's
    // version and enabled state), and each host message for it goes to every sharing nanoapp
    // whose `takes` accepts it, and to the listed nanoapp when none did. The filter runs on the
    // server thread without the simulator's lock. False when no nanoapp has that id yet or this
    // one is already part of it.
    [[nodiscard]] bool ShareNanoappId(std::shared_ptr<SimulatedNanoapp> nanoapp,
                                      MessageFilter takes);
    // Lists the nanoapp as enabled or disabled in later list responses; a disabled nanoapp
    // receives no messages. False when no nanoapp has that id.
    [[nodiscard]] bool SetNanoappEnabled(uint64_t app_id, bool enabled);

    // Creates the socket (and its directory) under the current host root and starts serving.
    // False when already started or the socket cannot be created.
    [[nodiscard]] bool Start();
    // Closes the connection and the socket and joins the server thread.
    void Stop();
    const std::string& SocketPath() const { return socket_path_; }

    // Sends a message from nanoapp `app_id` to the host. False when no host is connected.
    [[nodiscard]] bool SendNanoappMessage(
            uint64_t app_id, uint32_t message_type, const std::vector<uint8_t>& payload,
            uint16_t host_endpoint = android::chre::HostProtocolCommon::kHostEndpointBroadcast);
    // Sends `size` bytes as one datagram, whatever they are.
    [[nodiscard]] bool SendRaw(const void* data, size_t size);
    // Sends a buffer with the right identifier whose root offset points outside the buffer.
    [[nodiscard]] bool SendMalformed();
    // Sends the first half of an otherwise valid nanoapp message.
    [[nodiscard]] bool SendTruncated(uint64_t app_id, uint32_t message_type,
                                     const std::vector<uint8_t>& payload);

    // Closes the current host connection from the hub's side. False when none is open.
    bool DropConnection();
    // Refuses new connections for `duration` from now: the socket disappears at once (so a
    // connection attempt made after this returns fails) and comes back when the time is up.
    void RefuseConnectionsFor(std::chrono::milliseconds duration);
    // A stalled hub: while `reading` is false, nothing the host sends is read (the socket's
    // buffer fills and the host's sends cannot go), though the connection stays open and the
    // nanoapps keep sending. Reading again takes everything queued.
    void SetReading(bool reading);
    // A flapping hub: while set, every accepted connection is counted and closed at once.
    void SetCloseOnAccept(bool close);

    // Sees every nanoapp message sent to the host (app id, message type, payload) before it is
    // sent, on the sending thread; an empty function removes it. For recording what the
    // simulated nanoapps say (the fuzzers' seeds). The tap must not call the simulator.
    using HostMessageTap =
            std::function<void(uint64_t, uint32_t, const std::vector<uint8_t>&)>;
    void SetHostMessageTap(HostMessageTap tap);

    Traffic GetTraffic() const;
    // Waits until `condition` holds for the recorded traffic or `timeout` passes; returns
    // whether it holds. `condition` runs under the simulator's lock and must not call it.
    [[nodiscard]] bool WaitUntil(const std::function<bool(const Traffic&)>& condition,
                                 std::chrono::milliseconds timeout) const;

  private:
    using SharedFd = std::shared_ptr<android::base::unique_fd>;
    struct Sharer {
        std::shared_ptr<SimulatedNanoapp> nanoapp;
        MessageFilter takes;
    };
    struct Entry {
        std::shared_ptr<SimulatedNanoapp> nanoapp;
        bool enabled;
        std::vector<Sharer> sharers;  // further nanoapps playing this id
    };

    void ServerThreadMain(android::base::unique_fd listener);
    // Creates, binds and listens on the socket; -1 on failure. Requires mutex_.
    android::base::unique_fd ListenLocked();
    void Accept(android::base::unique_fd& listener);
    // Receives one datagram from the host; false when the connection has ended.
    bool ReceiveOne(const SharedFd& connection, std::vector<uint8_t>& buffer);
    void CloseConnection();
    void Wake();

    // IHostMessageHandlers, on the server thread.
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override;
    void handleNanoappListRequest(const ::chre::fbs::NanoappListRequestT& request) override;

    // Constant after construction / Start().
    const std::string socket_name_;
    std::string socket_path_;
    android::base::unique_fd wake_fd_;
    std::thread server_thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable traffic_cv_;
    std::vector<Entry> nanoapps_;                         // guarded by mutex_
    SharedFd connection_;                                 // guarded by mutex_
    bool stop_requested_ = false;                         // guarded by mutex_
    std::chrono::steady_clock::time_point refuse_until_;  // guarded by mutex_
    bool reading_ = true;                                 // guarded by mutex_
    bool close_on_accept_ = false;                        // guarded by mutex_
    Traffic traffic_;                                     // guarded by mutex_
    std::shared_ptr<const HostMessageTap> tap_;           // guarded by mutex_
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
