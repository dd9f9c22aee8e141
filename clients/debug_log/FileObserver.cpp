/*
 * Waits for inotify events on a watcher thread and hands them one by one to a callback until a
 * wake-up ends the wait. StartWatching adds the watch before it launches RunPoll, which sleeps in
 * poll on both the inotify descriptor and an eventfd. Stop sets the flag, writes to the eventfd
 * and joins the thread.
 */
#include "clients/debug_log/FileObserver.h"

#include <errno.h>
#include <limits.h>
#include <log/log.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// Room for many events per read; at the very least one event with the longest name.
constexpr size_t kReadBufferBytes = 4096;
// With a NAME_MAX of 255 this needs 16 + 255 + 1 = 272 bytes.
static_assert(kReadBufferBytes >= sizeof(inotify_event) + NAME_MAX + 1,
              "the read buffer must hold one event with the longest name");

}  // namespace

FileObserver::FileObserver()
    : inotify_fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (inotify_fd_ < 0) ALOGE("FileObserver: inotify_init1 failed: %s", strerror(errno));
    if (wake_fd_ < 0) ALOGE("FileObserver: eventfd failed: %s", strerror(errno));
}

FileObserver::~FileObserver() {
    // The thread must be joined before the descriptors close, or it could poll numbers already
    // reused elsewhere.
    Stop();
    if (inotify_fd_ >= 0) close(inotify_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool FileObserver::StartWatching(std::string_view path, Callback callback, uint32_t events) {
    // A watcher that ended on an error stays joinable, so it also blocks a new start until Stop
    // has joined it.
    if (inotify_fd_ < 0 || wake_fd_ < 0 || watch_thread_.joinable()) return false;
    path_ = std::string(path);
    if (inotify_add_watch(inotify_fd_, path_.c_str(), events) < 0) {
        ALOGE("FileObserver: cannot watch %s: %s", path_.c_str(), strerror(errno));
        return false;
    }
    callback_ = std::move(callback);
    // Set before the thread exists, since a later store could overwrite the false that RunPoll
    // leaves on exit.
    watching_ = true;
    watch_thread_ = std::thread([this] { RunPoll(); });
    return true;
}

void FileObserver::Stop() {
    if (!watch_thread_.joinable()) return;
    stop_requested_ = true;
    const uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and even a write made before poll begins
    // ends the wait.
    if (write(wake_fd_, &one, sizeof(one)) < 0) {
        ALOGE("FileObserver: cannot wake the watcher: %s", strerror(errno));
    }
    watch_thread_.join();
}

void FileObserver::RunPoll() {
    alignas(inotify_event) char buffer[kReadBufferBytes];
    while (!stop_requested_) {
        pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ALOGE("FileObserver: poll failed: %s", strerror(errno));
            break;
        }
        if (stop_requested_) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = read(inotify_fd_, buffer, sizeof(buffer));
        if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (length <= 0) {
            ALOGE("FileObserver: reading %s events failed: %s", path_.c_str(),
                  length < 0 ? strerror(errno) : "end of file");
            break;
        }
        // The kernel writes whole events only.
        for (ssize_t offset = 0; offset < length && !stop_requested_;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The length includes padding NULs, which strnlen cuts off; it is 0 for events without
            // a name.
            const std::string_view name =
                    event->len > 0 ? std::string_view(event->name, strnlen(event->name, event->len))
                                   : std::string_view();
            callback_(static_cast<int>(event->mask), name);
            // Steps by the padded length: "debug_log.tag13" takes 16 bytes with its NUL, so the
            // next event starts 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    watching_ = false;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
