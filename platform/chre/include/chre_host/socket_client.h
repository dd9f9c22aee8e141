// Client of the context hub's host socket: a SOCK_SEQPACKET Unix socket named by the platform
// ("/dev/socket/<name>", rooted under the host root on a host), one datagram per message.
#pragma once

#include <android-base/unique_fd.h>
#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace android::chre {

// Owns the socket and one receive thread. connectInBackground() starts the thread, which connects
// (retrying with a back-off from 10 ms doubling to 1 s while the socket is absent or refuses),
// then blocks in recv and hands every datagram to the callbacks (all those queued when it wakes,
// up to kDatagramsPerWakeUp, taken at once); after a lost connection it
// reports onDisconnected() and reconnects the same way, at once after a connection that stayed up
// for a while, after the back-off when it was lost soon after it was made (a hub that accepts
// and closes at once). Every callback runs on that thread.
//
// Threads: any thread may call sendMessage() and isConnected(); connectInBackground() and
// disconnect() (and the destructor) from any thread but the receive thread itself.
// control_mutex_ serializes starting and stopping (and guards the thread handle); mutex_ guards
// the socket handle and the stop request; connected_ is atomic.
class SocketClient {
  public:
    // Connection events and received datagrams, delivered on the receive thread.
    class ICallbacks : public VirtualLightRefBase {
      public:
        // One received datagram of at most HostProtocolCommon::kMaxMessageSize bytes, unparsed.
        virtual void onMessageReceived(const void* data, size_t length) = 0;
        // The socket is connected; sendMessage() already succeeds here.
        virtual void onConnected() {}
        // The client gave up connecting. The host client keeps retrying until disconnect(), so
        // it never reports this; it exists for platform clients that give up.
        virtual void onConnectionAborted() {}
        // The peer closed the connection or it failed; a reconnection follows.
        virtual void onDisconnected() {}
    };

    SocketClient() = default;
    // Stops the receive thread (see disconnect()).
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Starts connecting to the socket `socket_name` in the background and returns at once.
    // False (with an error log) when the name is empty, contains '/', gives a path too long for
    // a Unix socket, `callbacks` is null, or a connection is already running or being retried.
    [[nodiscard]] bool connectInBackground(const char* socket_name, sp<ICallbacks> callbacks);

    // Closes the connection, stops retrying and joins the receive thread; no callback runs once
    // this returns and onDisconnected() is not reported for this local close. The callbacks
    // object is released. A later connectInBackground() starts afresh.
    void disconnect();

    bool isConnected() const { return connected_.load(std::memory_order_acquire); }

    // The most datagrams one receive takes.
    static constexpr size_t kDatagramsPerWakeUp = 8;

    // The longest a send waits for a hub that does not read.
    static constexpr std::chrono::milliseconds kSendTimeout{250};

    // Sends one message as one datagram. False when not connected, when the message is empty or
    // larger than HostProtocolCommon::kMaxMessageSize, when the socket refuses it, or when the
    // hub has not made room for it within kSendTimeout (at once while the hub is known to be
    // stalled, until a send goes through again).
    [[nodiscard]] bool sendMessage(const void* data, size_t length);

  private:
    using SharedFd = std::shared_ptr<base::unique_fd>;

    void ReceiveThreadMain(std::string path, sp<ICallbacks> callbacks);
    // Connects once; on success publishes the socket in socket_ and returns it.
    SharedFd TryConnect(const std::string& path);
    // Receives until the connection ends or a stop is requested.
    void ReceiveLoop(const SharedFd& socket, ICallbacks& callbacks);
    // Waits up to `delay` or until a stop is requested; true when a stop was requested.
    bool WaitForStop(std::chrono::milliseconds delay);
    bool StopRequested();

    std::mutex control_mutex_;
    std::thread receive_thread_;  // guarded by control_mutex_

    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_requested_ = false;  // guarded by mutex_
    // The connected socket, shared with senders so that closing it never pulls the descriptor
    // out from under a send in progress. Guarded by mutex_.
    SharedFd socket_;
    std::atomic<bool> connected_{false};
    // The last send found the hub not reading.
    std::atomic<bool> stalled_{false};
};

}  // namespace android::chre
