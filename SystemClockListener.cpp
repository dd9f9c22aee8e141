/*
 * Turns a set of the wall clock into a callback, using a cancellable kernel timer that one thread
 * polls. Each round of the thread arms a fresh timer, sleeps until the stop, simulate or timer
 * descriptor is readable, closes the timer and, on a change, runs the callback and counts it. The
 * test hook enters the same path through its own descriptor and waits for that count, while the
 * destructor ends the loop and joins.
 */
#include "SystemClockListener.h"

#include <log/log.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

constexpr time_t kArmAheadSeconds = 365 * 24 * 3600;

// A wall-clock timer a year ahead with cancel-on-set; -1 on failure.
int CreateArmedTimer() {
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0) return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec expiry{};
    expiry.it_value.tv_sec = now.tv_sec + kArmAheadSeconds;
    // Cancel-on-set takes effect only together with an absolute expiry on a realtime clock, hence
    // both flags.
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reading an eventfd resets its counter to zero. Otherwise poll would report it again at once and
// the callback would repeat.
void Drain(int fd) {
    uint64_t value;
    (void)!read(fd, &value, sizeof(value));
}

}  // namespace

SystemClockListener::SystemClockListener(std::function<void()> on_clock_changed)
    : on_clock_changed_(std::move(on_clock_changed)),
      stop_fd_(eventfd(0, EFD_CLOEXEC)),
      simulate_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // With either descriptor missing no thread starts and the callback never runs; the destructor
    // still closes the one that was created.
    if (stop_fd_ < 0 || simulate_fd_ < 0) {
        ALOGE("System clock listener: cannot create its event descriptors");
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

SystemClockListener::~SystemClockListener() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof(one));
        // Waits for a callback in progress to return, so the destructor must not run on the
        // listener's own thread.
        thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    if (simulate_fd_ >= 0) close(simulate_fd_);
}

bool SystemClockListener::SimulateClockChangeForTest() {
    std::unique_lock<std::mutex> lock(handled_mutex_);
    // Read under the mutex before the write, so the thread cannot count this change first: at 3
    // handled, the wait ends at 4.
    const uint64_t target = changes_handled_ + 1;
    const uint64_t one = 1;
    (void)!write(simulate_fd_, &one, sizeof(one));
    return handled_changed_.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return changes_handled_ >= target; });
}

void SystemClockListener::Run() {
    while (true) {
        const int timer_fd = CreateArmedTimer();
        if (timer_fd < 0) {
            // Clock changes are no longer noticed; the thread only waits to be stopped.
            ALOGE("System clock listener: cannot arm the wall-clock timer: %s", strerror(errno));
        }
        pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {simulate_fd_, POLLIN, 0}, {timer_fd, POLLIN, 0}};
        const nfds_t count = timer_fd >= 0 ? 3 : 2;
        bool changed = false;
        while (true) {
            if (poll(fds, count, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked first, so a stop wins over a simultaneous change. The descriptor is never
            // drained, so a stop written during the callback is still seen by the next poll.
            if (fds[0].revents & POLLIN) {
                if (timer_fd >= 0) close(timer_fd);
                return;
            }
            if (fds[1].revents & POLLIN) {
                Drain(simulate_fd_);
                changed = true;
                break;
            }
            if (count == 3 && (fds[2].revents & POLLIN)) {
                uint64_t expirations;
                // A set wall clock cancels the timer: the read fails with ECANCELED.
                changed = read(timer_fd, &expirations, sizeof(expirations)) < 0 &&
                          errno == ECANCELED;
                break;  // changed or expired: re-arm either way
            }
        }
        if (timer_fd >= 0) close(timer_fd);
        if (changed) {
            on_clock_changed_();
            {
                // Counted after the callback returns, so a waiter that sees the new count knows
                // the handling is done.
                std::lock_guard<std::mutex> lock(handled_mutex_);
                ++changes_handled_;
            }
            handled_changed_.notify_all();
        }
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
