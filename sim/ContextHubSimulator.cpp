/*
 * Plays the hub's end of a Unix socket on which the host exchanges encoded messages with simulated
 * nanoapps. One server thread owns the listener, holds at most one host connection, decodes what
 * arrives and hands it to the nanoapp registered under the app id or to those sharing that id.
 * Messages to the host go out on the calling thread through SendRaw. mutex_ guards the state both
 * sides share and is released before a nanoapp is called or data is sent. The setters that change
 * what the server thread polls wake it through an eventfd.
 */
#include "sim/ContextHubSimulator.h"

#include <chre_host/host_protocol_chre.h>
#include <hostroot/HostRoot.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#undef LOG_TAG
#define LOG_TAG "chre_sim"
#include <log/log.h>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

using android::base::unique_fd;
using android::chre::HostProtocolChre;
using android::chre::HostProtocolCommon;

constexpr int kListenBacklog = 4;
constexpr int kListenRetryMs = 1000;

// See SocketClient: a zero-length read is an empty datagram unless the connection has ended.
bool ConnectionEnded(int fd) {
    // POLLIN is asked for but not counted below: waiting data alone does not mean the end. The
    // zero time-out makes this a check, not a wait, and a failing poll counts as ended.
    pollfd pfd{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
    int ready;
    do {
        ready = poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0 && (ready < 0 || (pfd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0);
}

}  // namespace

ContextHubSimulator::ContextHubSimulator(std::string socket_name)
    : socket_name_(std::move(socket_name)) {}

ContextHubSimulator::~ContextHubSimulator() {
    // The server thread must be gone first, so that it delivers no message while the nanoapps are
    // being detached. The list is copied so that AttachTo runs without mutex_.
    Stop();
    std::vector<Entry> nanoapps;
    {
        std::lock_guard lock(mutex_);
        nanoapps = nanoapps_;
    }
    for (auto& entry : nanoapps) {
        entry.nanoapp->AttachTo(nullptr);
        for (auto& sharer : entry.sharers) sharer.nanoapp->AttachTo(nullptr);
    }
}

bool ContextHubSimulator::AddNanoapp(std::shared_ptr<SimulatedNanoapp> nanoapp, bool enabled) {
    if (nanoapp == nullptr) return false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : nanoapps_) {
            if (entry.nanoapp->AppId() == nanoapp->AppId()) return false;
        }
    }
    // Attached before it is listed, so that it can answer its first message.
    nanoapp->AttachTo(this);
    std::lock_guard lock(mutex_);
    nanoapps_.push_back(Entry{std::move(nanoapp), enabled, {}});
    return true;
}

// Adds a second nanoapp behind an app id that AddNanoapp has already registered. Fails without a
// filter, for an unknown id, or when this same object is already listed there.
bool ContextHubSimulator::ShareNanoappId(std::shared_ptr<SimulatedNanoapp> nanoapp,
                                         MessageFilter takes) {
    if (nanoapp == nullptr || !takes) return false;
    // Call with mutex_ held. Null covers both refusals: no entry has this id, or the nanoapp is
    // already its main one or a sharer.
    const auto find = [&]() -> Entry* {
        for (auto& entry : nanoapps_) {
            if (entry.nanoapp->AppId() != nanoapp->AppId()) continue;
            if (entry.nanoapp == nanoapp) return nullptr;
            for (const auto& sharer : entry.sharers) {
                if (sharer.nanoapp == nanoapp) return nullptr;
            }
            return &entry;
        }
        return nullptr;
    };
    {
        std::lock_guard lock(mutex_);
        if (find() == nullptr) return false;
    }
    // Attached before it takes messages, as in AddNanoapp.
    nanoapp->AttachTo(this);
    std::lock_guard lock(mutex_);
    // Looked up again because mutex_ was released for AttachTo: a nanoapp added meanwhile may have
    // moved the entries, and another call may have listed this one.
    Entry* entry = find();
    if (entry == nullptr) return false;
    entry->sharers.push_back(Sharer{std::move(nanoapp), std::move(takes)});
    return true;
}

// The flag belongs to the whole entry, so disabling an id also cuts off its sharers. The nanoapp
// stays in the list response, marked as disabled.
bool ContextHubSimulator::SetNanoappEnabled(uint64_t app_id, bool enabled) {
    std::lock_guard lock(mutex_);
    for (auto& entry : nanoapps_) {
        if (entry.nanoapp->AppId() == app_id) {
            entry.enabled = enabled;
            return true;
        }
    }
    return false;
}

bool ContextHubSimulator::Start() {
    // Joinable until Stop has joined it, so a second Start fails, while a Start after Stop works.
    if (server_thread_.joinable()) return false;
    socket_path_ = hostroot::Resolve("/dev/socket/" + socket_name_);
    // The terminating zero must fit too, hence >=: with a sun_path of 108 bytes the longest usable
    // path has 107 characters.
    if (socket_path_.size() >= sizeof(sockaddr_un::sun_path)) {
        ALOGE("Socket path %s is too long", socket_path_.c_str());
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(socket_path_).parent_path(), error);
    if (error) {
        ALOGE("Cannot create the directory of %s: %s", socket_path_.c_str(),
              error.message().c_str());
        return false;
    }
    wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd_.ok()) {
        ALOGE("eventfd() failed: %s", strerror(errno));
        return false;
    }
    unique_fd listener;
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = false;
        // Opened here rather than on the new thread, so that a failure reaches the caller and the
        // host can already queue a connection when Start returns.
        listener = ListenLocked();
    }
    if (!listener.ok()) return false;
    server_thread_ = std::thread(&ContextHubSimulator::ServerThreadMain, this, std::move(listener));
    return true;
}

// Must not be called on the server thread, as from a nanoapp's OnMessage there, because a thread
// cannot join itself.
void ContextHubSimulator::Stop() {
    if (!server_thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    Wake();
    server_thread_.join();
}

bool ContextHubSimulator::SendNanoappMessage(uint64_t app_id, uint32_t message_type,
                                             const std::vector<uint8_t>& payload,
                                             uint16_t host_endpoint) {
    // The copied pointer keeps the tap alive while it runs unlocked, even if SetHostMessageTap
    // replaces it meanwhile. The tap sees the message before it is sent, so also when no host is
    // connected.
    std::shared_ptr<const HostMessageTap> tap;
    {
        std::lock_guard lock(mutex_);
        tap = tap_;
    }
    if (tap) (*tap)(app_id, message_type, payload);
    flatbuffers::FlatBufferBuilder builder(payload.size() + 128);
    if (!HostProtocolCommon::encodeNanoappMessage(builder, app_id, message_type, host_endpoint,
                                                  payload.data(), payload.size(),
                                                  /*permissions=*/0, /*message_permissions=*/0,
                                                  /*is_reliable=*/false, /*sequence_number=*/0)) {
        return false;
    }
    return SendRaw(builder.GetBufferPointer(), builder.GetSize());
}

void ContextHubSimulator::SetHostMessageTap(HostMessageTap tap) {
    std::lock_guard lock(mutex_);
    // An empty function becomes a null pointer, which is what SendNanoappMessage checks. A send
    // that has already copied the old tap may still call it after this returns.
    tap_ = tap ? std::make_shared<const HostMessageTap>(std::move(tap)) : nullptr;
}

bool ContextHubSimulator::SendRaw(const void* data, size_t size) {
    // Sharing the descriptor keeps it open during the send even if the server thread drops the
    // connection, so its number cannot be reused under us. The send may block until the host
    // reads, which is why mutex_ is not held.
    SharedFd connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (!connection) return false;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a host that has gone away into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        sent = send(connection->get(), data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        ALOGW("Sending %zu bytes to the host failed: %s", size, strerror(errno));
        return false;
    }
    return static_cast<size_t>(sent) == size;
}

// Encodes a proper message first, so that the root offset is the only thing wrong with it. For 200
// bytes the offset becomes 264, written as 08 01 00 00.
bool ContextHubSimulator::SendMalformed() {
    flatbuffers::FlatBufferBuilder builder;
    const std::vector<uint8_t> payload = {1, 2, 3, 4};
    if (!HostProtocolCommon::encodeNanoappMessage(builder, 0, 0, 0, payload.data(), payload.size(),
                                                  0, 0, false, 0)) {
        return false;
    }
    std::vector<uint8_t> bytes(builder.GetBufferPointer(),
                               builder.GetBufferPointer() + builder.GetSize());
    // The root offset (first four bytes, little-endian) now points past the end.
    uint32_t bad_offset = static_cast<uint32_t>(bytes.size()) + 64;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bad_offset >> (8 * i));
    return SendRaw(bytes.data(), bytes.size());
}

bool ContextHubSimulator::SendTruncated(uint64_t app_id, uint32_t message_type,
                                        const std::vector<uint8_t>& payload) {
    flatbuffers::FlatBufferBuilder builder;
    if (!HostProtocolCommon::encodeNanoappMessage(builder, app_id, message_type,
                                                  HostProtocolCommon::kHostEndpointBroadcast,
                                                  payload.data(), payload.size(), 0, 0, false, 0)) {
        return false;
    }
    // Half of the encoded bytes go out as a complete datagram, so 121 bytes become 60. The minimum
    // of 1 keeps it from being an empty one.
    return SendRaw(builder.GetBufferPointer(), std::max<size_t>(1, builder.GetSize() / 2));
}

void ContextHubSimulator::SetReading(bool reading) {
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    // A poll already under way still uses the old event mask; waking the thread makes it build a
    // new one.
    Wake();
}

void ContextHubSimulator::SetCloseOnAccept(bool close) {
    std::lock_guard lock(mutex_);
    // Applies to connections accepted from now on; one that is already open stays.
    close_on_accept_ = close;
}

// Returns before the server thread has acted, so the traffic may still show the host as connected
// for a moment.
bool ContextHubSimulator::DropConnection() {
    std::lock_guard lock(mutex_);
    if (!connection_) return false;
    // The server thread sees the end of the connection and closes it.
    shutdown(connection_->get(), SHUT_RDWR);
    return true;
}

void ContextHubSimulator::RefuseConnectionsFor(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(mutex_);
        // The later deadline wins: asking for 1 s during a refusal of 5 s does not shorten it. A
        // connection that is already open is left alone.
        refuse_until_ = std::max(refuse_until_, std::chrono::steady_clock::now() + duration);
        // Without the socket file no connection can be made; the server thread closes the
        // listener and creates the socket again when the time is up.
        if (!socket_path_.empty()) unlink(socket_path_.c_str());
    }
    Wake();
}

ContextHubSimulator::Traffic ContextHubSimulator::GetTraffic() const {
    std::lock_guard lock(mutex_);
    return traffic_;
}

bool ContextHubSimulator::WaitUntil(const std::function<bool(const Traffic&)>& condition,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, so it must judge by the Traffic it is given and not
    // call this object's locking methods.
    return traffic_cv_.wait_for(lock, timeout, [&] { return condition(traffic_); });
}

void ContextHubSimulator::ServerThreadMain(unique_fd listener) {
    std::vector<uint8_t> buffer(HostProtocolCommon::kMaxMessageSize);
    SharedFd connection;  // the server thread's reference to connection_
    for (;;) {
        // Waits without limit unless a refusal is running or the listener could not be created.
        int timeout_ms = -1;
        bool reading;
        {
            std::lock_guard lock(mutex_);
            if (stop_requested_) break;
            reading = reading_;
            auto now = std::chrono::steady_clock::now();
            if (now < refuse_until_) {
                listener.reset();
                // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin
                // until the time is reached.
                timeout_ms = static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(refuse_until_ - now).count());
            } else if (!listener.ok()) {
                // Reached after a refusal has ended or an earlier attempt has failed; a new
                // failure is tried again after kListenRetryMs.
                listener = ListenLocked();
                if (!listener.ok()) timeout_ms = kListenRetryMs;
            }
        }

        // The wake descriptor is always at 0. The others take the next free places, and an index
        // of -1 means not polled in this round.
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{.fd = wake_fd_.get(), .events = POLLIN, .revents = 0};
        int listener_index = -1;
        int connection_index = -1;
        if (listener.ok()) {
            listener_index = static_cast<int>(count);
            fds[count++] = pollfd{.fd = listener.get(), .events = POLLIN, .revents = 0};
        }
        if (connection) {
            // A stalled hub still notices the end of the connection (reported whatever is
            // asked for), but reads nothing.
            connection_index = static_cast<int>(count);
            fds[count++] = pollfd{.fd = connection->get(),
                                  .events = static_cast<short>(reading ? POLLIN : 0),
                                  .revents = 0};
        }
        int ready = poll(fds, count, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ALOGE("poll() failed: %s", strerror(errno));
            break;
        }
        if (fds[0].revents != 0) {
            // Reading sets the eventfd back to zero, so several wakes count as one. Left unread,
            // it would make each later poll return at once.
            uint64_t wakes;
            (void)!read(wake_fd_.get(), &wakes, sizeof(wakes));
        }
        // Handled before the listener, so that when a host closes and reconnects within one round,
        // the old connection is gone before the new one is judged a second one.
        if (connection_index >= 0 && fds[connection_index].revents != 0) {
            // While not reading, no events were asked for, so whatever is reported is a hang-up or
            // an error and closes the connection. Otherwise one datagram is read per round, and
            // ReceiveOne decides.
            if (!reading || !ReceiveOne(connection, buffer)) {
                connection.reset();
                CloseConnection();
            }
        }
        if (listener_index >= 0 && (fds[listener_index].revents & POLLIN) != 0) {
            unique_fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.ok()) {
                std::lock_guard lock(mutex_);
                if (connection_) {
                    ALOGW("Closing a second host connection; one is already open");
                } else if (close_on_accept_) {
                    // Counted although it never becomes connection_; the descriptor closes when
                    // `accepted` leaves its scope.
                    ++traffic_.connections;
                    traffic_cv_.notify_all();
                } else {
                    connection_ = std::make_shared<unique_fd>(std::move(accepted));
                    connection = connection_;
                    traffic_.connected = true;
                    ++traffic_.connections;
                    traffic_cv_.notify_all();
                }
            }
        }
    }
    connection.reset();
    CloseConnection();
    listener.reset();
    std::lock_guard lock(mutex_);
    unlink(socket_path_.c_str());
}

// Call with mutex_ held. Returns an empty descriptor on failure.
unique_fd ContextHubSimulator::ListenLocked() {
    // bind() fails if the path exists, for instance when an earlier run has left its socket file
    // behind.
    unlink(socket_path_.c_str());
    // SOCK_SEQPACKET keeps message boundaries, so each receive yields one whole message and no
    // length prefix is needed.
    unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) {
        ALOGE("socket() failed: %s", strerror(errno));
        return {};
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating zero too; Start has checked that it fits.
    std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd.get(), kListenBacklog) != 0) {
        ALOGE("Cannot listen on %s: %s", socket_path_.c_str(), strerror(errno));
        return {};
    }
    return fd;
}

// Returns false only when the connection should be closed. A message that is dropped or cannot be
// decoded returns true, and the connection goes on.
bool ContextHubSimulator::ReceiveOne(const SharedFd& connection, std::vector<uint8_t>& buffer) {
    iovec iov{.iov_base = buffer.data(), .iov_len = buffer.size()};
    msghdr header{};
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    ssize_t received;
    do {
        // recvmsg rather than read, because msg_flags tells whether the datagram was cut to the
        // buffer's size.
        received = recvmsg(connection->get(), &header, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        ALOGW("Receiving from the host failed: %s", strerror(errno));
        return false;
    }
    if (header.msg_flags & MSG_TRUNC) {
        ALOGE("Dropping a host message larger than %zu bytes", buffer.size());
        return true;
    }
    if (received == 0) {
        if (ConnectionEnded(connection->get())) return false;
        ALOGE("Dropping an empty host message");
        return true;
    }
    // Failures are logged by the decoder.
    (void)HostProtocolChre::decodeMessageFromHost(buffer.data(), static_cast<size_t>(received),
                                                  *this);
    return true;
}

void ContextHubSimulator::CloseConnection() {
    std::lock_guard lock(mutex_);
    if (!connection_) return;
    // Drops only this reference: the socket closes once a SendRaw still using it has finished.
    connection_.reset();
    traffic_.connected = false;
    traffic_cv_.notify_all();
}

// The eventfd keeps its count, so a wake written before the server thread reaches poll is not
// lost.
void ContextHubSimulator::Wake() {
    uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof(one));
}

// Runs on the server thread, called by the decoder from ReceiveOne.
void ContextHubSimulator::handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) {
    std::shared_ptr<SimulatedNanoapp> nanoapp;
    std::vector<Sharer> sharers;
    bool enabled = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so tests also see messages for nanoapps that are unknown or
        // disabled.
        traffic_.messages.push_back(ReceivedMessage{
                .app_id = message.app_id,
                .message_type = message.message_type,
                .host_endpoint = message.host_endpoint,
                .payload = message.message,
                .permissions = message.permissions,
                .message_permissions = message.message_permissions,
                .is_reliable = message.is_reliable,
                .sequence_number = message.message_sequence_number,
        });
        traffic_cv_.notify_all();
        for (const auto& entry : nanoapps_) {
            if (entry.nanoapp->AppId() == message.app_id) {
                nanoapp = entry.nanoapp;
                // Copied so that filters and OnMessage run without mutex_; a nanoapp answering
                // from OnMessage takes it again in SendNanoappMessage.
                sharers = entry.sharers;
                enabled = entry.enabled;
                break;
            }
        }
    }
    if (nanoapp == nullptr) {
        ALOGW("Dropping a message for nanoapp 0x%016llx, which is not loaded",
              static_cast<unsigned long long>(message.app_id));
        return;
    }
    if (!enabled) {
        ALOGW("Dropping a message for nanoapp 0x%016llx, which is disabled",
              static_cast<unsigned long long>(message.app_id));
        return;
    }
    // Each sharer whose filter accepts the message gets it, so two may receive the same one. The
    // main nanoapp gets it only if none did.
    bool taken = false;
    for (const Sharer& sharer : sharers) {
        if (!sharer.takes(message.message_type, message.message)) continue;
        sharer.nanoapp->OnMessage(message.message_type, message.message, message.host_endpoint);
        taken = true;
    }
    if (!taken) nanoapp->OnMessage(message.message_type, message.message, message.host_endpoint);
}

// Lists one entry per app id, taken from the main nanoapp; sharers do not appear.
void ContextHubSimulator::handleNanoappListRequest(const ::chre::fbs::NanoappListRequestT&) {
    std::vector<::chre::fbs::NanoappListEntryT> entries;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : nanoapps_) {
            ::chre::fbs::NanoappListEntryT listed;
            listed.app_id = entry.nanoapp->AppId();
            listed.version = entry.nanoapp->Version();
            listed.enabled = entry.enabled;
            entries.push_back(listed);
        }
        ++traffic_.list_requests;
        traffic_cv_.notify_all();
    }
    flatbuffers::FlatBufferBuilder builder;
    HostProtocolChre::encodeNanoappListResponse(builder, entries);
    // Sent after the lock's scope has ended, because SendRaw locks mutex_ itself and would
    // otherwise deadlock.
    if (!SendRaw(builder.GetBufferPointer(), builder.GetSize())) {
        ALOGW("Could not answer the nanoapp list request");
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
