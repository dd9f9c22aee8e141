#include "Timer.h"

#include <errno.h>
#include <log/log.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t BootTimeNanos() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

// The timer state whose callable the current thread is running, to let the destructor tell
// "called from my own callable" (must not wait for itself) from "called while it runs elsewhere".
thread_local const void* running_on_this_thread = nullptr;

}  // namespace

struct Timer::State {
    explicit State(std::function<void()> fn) : callable(std::move(fn)) {}

    const std::function<void()> callable;
    int64_t deadline = 0;          // boot time of the pending expiry, 0 when disarmed
    uint64_t arms = 0;             // bumped by every Start and Cancel
    int running = 0;               // expiries inside the callable
    std::condition_variable idle;  // signalled when running drops
};

// The process's timers, their deadlines in order, one kernel timer (a timerfd on the boot-time
// clock) armed for the earliest of them, and the thread that sleeps on it and runs what is due.
// Created with the first timer and never destroyed: the thread may still run while the process
// exits. mutex_ guards everything but the file descriptor, which is constant once set.
class Timer::Dispatcher {
  public:
    // The dispatcher, started if it is not yet; null when it cannot be started.
    static Dispatcher* Get() {
        static auto* const dispatcher = new Dispatcher();
        std::lock_guard<std::mutex> lock(dispatcher->mutex_);
        return dispatcher->StartLocked() ? dispatcher : nullptr;
    }

    void Add(uintptr_t id, std::shared_ptr<State> state) {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.emplace(id, std::move(state));
    }

    // Removes the timer and waits until its callable is no longer running elsewhere.
    void Remove(uintptr_t id, State* state) {
        std::unique_lock<std::mutex> lock(mutex_);
        DisarmLocked(id, state);
        states_.erase(id);
        // One running on this thread is our caller and keeps its own reference to the state
        // until it returns.
        const int own = running_on_this_thread == state ? 1 : 0;
        state->idle.wait(lock, [state, own] { return state->running <= own; });
    }

    // Arms (deadline > 0) or disarms (0) the timer.
    void Set(uintptr_t id, State* state, int64_t deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        DisarmLocked(id, state);
        ++state->arms;
        if (deadline > 0) {
            state->deadline = deadline;
            queue_.emplace(deadline, id);
        }
        ArmKernelTimerLocked();
    }

  private:
    Dispatcher() = default;

    bool StartLocked() {
        if (fd_ >= 0) return true;
        fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
        if (fd_ < 0) {
            ALOGE("Timer: timerfd_create failed: %s", strerror(errno));
            return false;
        }
        std::thread([this] { Run(); }).detach();
        return true;
    }

    void DisarmLocked(uintptr_t id, State* state) {
        if (state->deadline == 0) return;
        queue_.erase({state->deadline, id});
        state->deadline = 0;
    }

    // Points the kernel timer at the earliest deadline, or disarms it when none is left, so
    // that the dispatcher never wakes without something due.
    void ArmKernelTimerLocked() {
        const int64_t earliest = queue_.empty() ? 0 : queue_.begin()->first;
        if (earliest == armed_) return;
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(earliest / kNanosPerSecond);
        expiry.it_value.tv_nsec = static_cast<long>(earliest % kNanosPerSecond);
        if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &expiry, nullptr) != 0) {
            ALOGE("Timer: timerfd_settime failed: %s", strerror(errno));
            return;
        }
        armed_ = earliest;
    }

    void Run() {
        std::vector<Due> due;
        for (;;) {
            uint64_t expirations = 0;
            // Blocks until the earliest deadline; re-arming while blocked moves the wake-up.
            const ssize_t n = read(fd_, &expirations, sizeof(expirations));
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                ALOGE("Timer: reading the timerfd failed: %s", strerror(errno));
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const int64_t now = BootTimeNanos();
                while (!queue_.empty() && queue_.begin()->first <= now) {
                    const uintptr_t id = queue_.begin()->second;
                    queue_.erase(queue_.begin());
                    auto it = states_.find(id);
                    if (it == states_.end()) continue;
                    it->second->deadline = 0;
                    due.push_back({id, it->second->arms, it->second});
                }
                // Re-armed for what is left, or disarmed, either way clearing an expiry count
                // left by a deadline that was moved while this thread was awake.
                armed_ = -1;
                ArmKernelTimerLocked();
            }
            for (Due& expiry : due) RunExpiry(std::move(expiry));
            due.clear();
        }
    }

    struct Due {
        uintptr_t id;
        uint64_t arms;  // the timer's arms count when its deadline passed
        std::shared_ptr<State> state;
    };

    // Runs the callable unless the timer was destroyed, started again or cancelled meanwhile
    // (by an earlier callable of the same round).
    void RunExpiry(Due expiry) {
        const std::shared_ptr<State> state = std::move(expiry.state);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (states_.count(expiry.id) == 0 || state->arms != expiry.arms) return;
            ++state->running;
        }
        if (state->callable) {
            const void* outer = running_on_this_thread;
            running_on_this_thread = state.get();
            state->callable();
            running_on_this_thread = outer;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --state->running;
        state->idle.notify_all();
    }

    std::mutex mutex_;
    int fd_ = -1;  // guarded by mutex_ until set, constant after
    int64_t armed_ = 0;  // the deadline the kernel timer is armed for, 0 when disarmed
    std::unordered_map<uintptr_t, std::shared_ptr<State>> states_;
    std::set<std::pair<int64_t, uintptr_t>> queue_;  // (deadline, id) of the armed timers
};

namespace {
std::atomic<uintptr_t> next_timer_id{1};
}  // namespace

Timer::Timer(std::function<void()> callable)
    : id_(next_timer_id.fetch_add(1, std::memory_order_relaxed)) {
    dispatcher_ = Dispatcher::Get();
    if (dispatcher_ == nullptr) return;
    state_ = std::make_shared<State>(std::move(callable));
    dispatcher_->Add(id_, state_);
    valid_ = true;
}

Timer::~Timer() {
    if (!valid_) return;
    dispatcher_->Remove(id_, state_.get());
}

bool Timer::Start(std::chrono::nanoseconds delay) {
    if (!valid_ || delay.count() < 0) return false;
    // A zero delay disarms, as a zero expiry does for a kernel timer.
    const int64_t deadline = delay.count() == 0 ? 0 : BootTimeNanos() + delay.count();
    dispatcher_->Set(id_, state_.get(), deadline);
    return true;
}

bool Timer::Cancel() {
    if (!valid_) return false;
    dispatcher_->Set(id_, state_.get(), 0);
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
