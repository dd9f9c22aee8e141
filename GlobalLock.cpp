#include "GlobalLock.h"

#include <chrono>

#if defined(__SANITIZE_THREAD__)
#define GLOBAL_LOCK_WALL_CLOCK_WAIT 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLOBAL_LOCK_WALL_CLOCK_WAIT 1
#endif
#endif

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// Heap-allocated and never freed: detached timer threads may still take the lock while static
// destructors run at exit.
std::recursive_timed_mutex& SharedMutex() {
    static auto* const mutex = new std::recursive_timed_mutex();
    return *mutex;
}

// Creates the mutex before main runs, so the first client entry point does not pay for it.
[[maybe_unused]] const bool kSharedMutexCreated = (SharedMutex(), true);

}  // namespace

std::unique_lock<std::recursive_timed_mutex> GlobalLock::Acquire(uint32_t timeout_ms) const {
    std::unique_lock<std::recursive_timed_mutex> lock(SharedMutex(), std::defer_lock);
    const auto timeout = std::chrono::milliseconds(timeout_ms);
    // The handle reports the outcome through owns_lock(); the bool is not needed here.
#if GLOBAL_LOCK_WALL_CLOCK_WAIT
    // ThreadSanitizer does not see the steady-clock wait (pthread_mutex_clocklock), so it would
    // take every lock taken that way as never taken. Its builds wait on the wall clock instead,
    // which differs only if the clock is set during the wait.
    (void)lock.try_lock_until(std::chrono::system_clock::now() + timeout);
#else
    (void)lock.try_lock_until(std::chrono::steady_clock::now() + timeout);
#endif
    return lock;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
