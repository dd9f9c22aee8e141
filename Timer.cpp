#include "Timer.h"

#include <errno.h>
#include <log/log.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TIMER_OWN_NOTIFY_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TIMER_OWN_NOTIFY_THREAD 1
#endif
#endif

#if TIMER_OWN_NOTIFY_THREAD
#include <unistd.h>

#include <future>
#include <thread>
#endif

namespace vendor::tolvar_vesperine::healthservices::implementation {

struct Timer::State {
    explicit State(std::function<void()> fn) : callable(std::move(fn)) {}

    const std::function<void()> callable;
    // Bumped by every Start and Cancel (release) and read by every expiry (acquire): the kernel
    // starts the expiry without a synchronisation the memory model can see, and this makes what
    // the owner wrote before arming visible to the callable.
    std::atomic<uint64_t> arms{0};
    int running = 0;               // expiries inside the callable; guarded by Registry::mutex
    std::condition_variable idle;  // signalled when running drops
};

// The timers that exist, by id.
struct Timer::Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<State>> states;
};

// Never destroyed: expiry threads may still look it up while the process exits.
Timer::Registry& Timer::GetRegistry() {
    static auto* const registry = new Registry();
    return *registry;
}

namespace {

std::atomic<uintptr_t> next_timer_id{1};

// The timer state whose callable the current thread is running, to let the destructor tell
// "called from my own callable" (must not wait for itself) from "called while it runs elsewhere".
thread_local const void* running_on_this_thread = nullptr;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

#if TIMER_OWN_NOTIFY_THREAD
// glibc starts its SIGEV_THREAD threads behind ThreadSanitizer's back, and the sanitizer crashes
// in them. Sanitizer builds therefore signal every expiry to one thread of ours, which starts the
// fresh expiry thread itself: the same contract, through threads the sanitizer can see.
int ExpirySignal() { return SIGRTMAX; }

// Starts the signal-receiving thread once and returns its thread id.
pid_t NotifyThreadId(void (*on_expiry)(sigval)) {
    static const pid_t tid = [on_expiry] {
        auto started = std::make_shared<std::promise<pid_t>>();
        auto future = started->get_future();
        std::thread([started, on_expiry] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, ExpirySignal());
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            started->set_value(gettid());
            for (;;) {
                siginfo_t info;
                if (sigwaitinfo(&set, &info) == ExpirySignal()) {
                    std::thread(on_expiry, info.si_value).detach();
                }
            }
        }).detach();
        return future.get();
    }();
    return tid;
}
#endif

}  // namespace

Timer::Timer(std::function<void()> callable)
    : id_(next_timer_id.fetch_add(1, std::memory_order_relaxed)),
      state_(std::make_shared<State>(std::move(callable))) {
    sigevent event{};
#if TIMER_OWN_NOTIFY_THREAD
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = ExpirySignal();
    event._sigev_un._tid = NotifyThreadId(&Timer::OnExpiry);
#else
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = &Timer::OnExpiry;
#endif
    event.sigev_value.sival_ptr = reinterpret_cast<void*>(id_);
    if (timer_create(CLOCK_BOOTTIME, &event, &timer_id_) != 0) {
        ALOGE("Timer: timer_create failed: %s", strerror(errno));
        return;
    }
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.states.emplace(id_, state_);
    valid_ = true;
}

Timer::~Timer() {
    if (!valid_) return;
    // No expiry is delivered after this; one already on its way finds no registry entry below.
    timer_delete(timer_id_);

    Registry& registry = GetRegistry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    registry.states.erase(id_);
    // Wait for callables running on other threads; one running on this thread is our caller and
    // keeps its own reference to the state until it returns.
    const int own = running_on_this_thread == state_.get() ? 1 : 0;
    state_->idle.wait(lock, [this, own] { return state_->running <= own; });
}

bool Timer::Start(std::chrono::nanoseconds delay) { return Arm(delay); }

bool Timer::Cancel() { return Arm(std::chrono::nanoseconds::zero()); }

bool Timer::Arm(std::chrono::nanoseconds delay) {
    if (!valid_) return false;
    // Members are read before the release below: once armed, the callable may destroy this timer.
    const timer_t timer_id = timer_id_;
    state_->arms.fetch_add(1, std::memory_order_release);
    // One-shot (no interval), relative to now; a zero value disarms.
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(delay.count() / kNanosPerSecond);
    expiry.it_value.tv_nsec = static_cast<long>(delay.count() % kNanosPerSecond);
    if (timer_settime(timer_id, 0, &expiry, nullptr) != 0) {
        ALOGE("Timer: timer_settime(%lld ns) failed: %s", static_cast<long long>(delay.count()),
              strerror(errno));
        return false;
    }
    return true;
}

void Timer::OnExpiry(sigval value) {
    const auto id = reinterpret_cast<uintptr_t>(value.sival_ptr);
    Registry& registry = GetRegistry();
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.states.find(id);
        if (it == registry.states.end()) return;  // the timer is gone
        state = it->second;
        ++state->running;
    }
    (void)state->arms.load(std::memory_order_acquire);

    if (state->callable) {
        const void* outer = running_on_this_thread;
        running_on_this_thread = state.get();
        state->callable();
        running_on_this_thread = outer;
    }

    std::lock_guard<std::mutex> lock(registry.mutex);
    --state->running;
    state->idle.notify_all();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
