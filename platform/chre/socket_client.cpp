#include "chre_host/socket_client.h"

#include <hostroot/HostRoot.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "chre_host/host_protocol_common.h"

#undef LOG_TAG
#define LOG_TAG "chre_client"
#include <log/log.h>

namespace android::chre {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kInitialRetryDelay = 10ms;
constexpr std::chrono::milliseconds kMaxRetryDelay = 1000ms;
// A connection that ends sooner than this after it was made (a hub that accepts and closes at
// once) is retried with the back-off; one that stayed up longer is retried at once.
constexpr std::chrono::milliseconds kStableConnection = 5000ms;
constexpr size_t kMaxSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;

// A zero-length read means either an empty datagram or the end of the connection; the socket's
// hang-up state tells them apart without blocking.
bool ConnectionEnded(int fd) {
    pollfd pfd{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
    int ready;
    do {
        ready = poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0 && (ready < 0 || (pfd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0);
}

}  // namespace

SocketClient::~SocketClient() { disconnect(); }

bool SocketClient::connectInBackground(const char* socket_name, sp<ICallbacks> callbacks) {
    if (socket_name == nullptr || socket_name[0] == '\0' || std::strchr(socket_name, '/')) {
        ALOGE("Refusing to connect: invalid socket name");
        return false;
    }
    if (callbacks == nullptr) {
        ALOGE("Refusing to connect to socket %s: no callbacks", socket_name);
        return false;
    }
    std::string path = hostroot::Resolve(std::string("/dev/socket/") + socket_name);
    if (path.size() > kMaxSocketPathLength) {
        ALOGE("Refusing to connect: socket path %s is too long", path.c_str());
        return false;
    }

    std::lock_guard control(control_mutex_);
    if (receive_thread_.joinable()) {
        ALOGE("Socket %s: a connection is already running", socket_name);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = false;
    }
    receive_thread_ = std::thread(&SocketClient::ReceiveThreadMain, this, std::move(path),
                                  std::move(callbacks));
    return true;
}

void SocketClient::disconnect() {
    std::lock_guard control(control_mutex_);
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        // Wakes the receive thread out of recv; the thread closes the socket itself.
        if (socket_) shutdown(socket_->get(), SHUT_RDWR);
    }
    stop_cv_.notify_all();
    if (receive_thread_.joinable()) receive_thread_.join();
}

bool SocketClient::sendMessage(const void* data, size_t length) {
    if (data == nullptr || length == 0 || length > HostProtocolCommon::kMaxMessageSize) {
        ALOGE("Not sending a message of %zu bytes (limit %zu)", length,
              HostProtocolCommon::kMaxMessageSize);
        return false;
    }
    SharedFd socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) return false;

    // Callers hold locks that every other request waits for: a hub that stops reading costs a
    // failed send after a bounded wait, never a blocked caller. While the hub is known to be
    // stalled, a send that cannot go at once fails at once.
    const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
    for (;;) {
        const ssize_t sent = send(socket->get(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            if (stalled_.exchange(false)) ALOGI("The socket takes messages again");
            return static_cast<size_t>(sent) == length;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ALOGW("Sending %zu bytes failed: %s", length, strerror(errno));
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (stalled_.load() || left.count() <= 0) {
            if (!stalled_.exchange(true)) {
                ALOGW("The socket has taken nothing for %lld ms; sends fail until it reads again",
                      static_cast<long long>(kSendTimeout.count()));
            }
            return false;
        }
        pollfd pfd{.fd = socket->get(), .events = POLLOUT, .revents = 0};
        (void)poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

void SocketClient::ReceiveThreadMain(std::string path, sp<ICallbacks> callbacks) {
    std::chrono::milliseconds delay = kInitialRetryDelay;
    bool waiting_logged = false;
    while (!StopRequested()) {
        SharedFd socket = TryConnect(path);
        if (!socket) {
            if (!waiting_logged) {
                ALOGI("Waiting for socket %s", path.c_str());
                waiting_logged = true;
            }
            if (WaitForStop(delay)) break;
            delay = std::min(delay * 2, kMaxRetryDelay);
            continue;
        }
        waiting_logged = false;

        const auto connected_at = std::chrono::steady_clock::now();
        stalled_.store(false);
        connected_.store(true, std::memory_order_release);
        ALOGI("Connected to socket %s", path.c_str());
        callbacks->onConnected();
        ReceiveLoop(socket, *callbacks);
        connected_.store(false, std::memory_order_release);
        {
            std::lock_guard lock(mutex_);
            socket_.reset();
        }
        if (StopRequested()) break;
        ALOGW("Lost the connection to socket %s; reconnecting", path.c_str());
        callbacks->onDisconnected();
        if (std::chrono::steady_clock::now() - connected_at >= kStableConnection) {
            delay = kInitialRetryDelay;
        } else {
            // A hub that drops every connection soon after accepting it is not retried in a
            // busy loop.
            if (WaitForStop(delay)) break;
            delay = std::min(delay * 2, kMaxRetryDelay);
        }
    }
    connected_.store(false, std::memory_order_release);
}

SocketClient::SharedFd SocketClient::TryConnect(const std::string& path) {
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        ALOGE("socket() failed: %s", strerror(errno));
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    do {
        result = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result < 0 && errno == EINTR);
    if (result < 0) return nullptr;

    auto shared = std::make_shared<base::unique_fd>(std::move(fd));
    std::lock_guard lock(mutex_);
    if (stop_requested_) return nullptr;
    socket_ = shared;
    return shared;
}

void SocketClient::ReceiveLoop(const SharedFd& socket, ICallbacks& callbacks) {
    // Every datagram queued when the thread wakes is taken by the same call: MSG_WAITFORONE
    // blocks for the first only. The buffers are left uninitialised, so only the pages the
    // kernel writes into become resident. One extra byte is not needed: MSG_TRUNC reports a
    // datagram that did not fit.
    constexpr size_t kSize = HostProtocolCommon::kMaxMessageSize;
    const std::unique_ptr<uint8_t[]> storage(new uint8_t[kDatagramsPerWakeUp * kSize]);
    iovec iov[kDatagramsPerWakeUp];
    mmsghdr headers[kDatagramsPerWakeUp];
    for (;;) {
        for (size_t i = 0; i < kDatagramsPerWakeUp; ++i) {
            iov[i] = {.iov_base = storage.get() + i * kSize, .iov_len = kSize};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int received =
                recvmmsg(socket->get(), headers, kDatagramsPerWakeUp, MSG_WAITFORONE, nullptr);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (!StopRequested()) ALOGE("Receiving failed: %s", strerror(errno));
            return;
        }
        for (int i = 0; i < received; ++i) {
            const mmsghdr& header = headers[i];
            if (header.msg_hdr.msg_flags & MSG_TRUNC) {
                ALOGE("Dropping a message larger than %zu bytes", kSize);
                continue;
            }
            if (header.msg_len == 0) {
                if (ConnectionEnded(socket->get())) return;
                ALOGE("Dropping an empty message");
                continue;
            }
            callbacks.onMessageReceived(iov[i].iov_base, header.msg_len);
        }
    }
}

bool SocketClient::WaitForStop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return stop_cv_.wait_for(lock, delay, [this] { return stop_requested_; });
}

bool SocketClient::StopRequested() {
    std::lock_guard lock(mutex_);
    return stop_requested_;
}

}  // namespace android::chre
