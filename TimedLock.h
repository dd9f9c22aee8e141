// The one way this daemon waits for its recursive timed mutexes (the service request lock,
// GlobalLock, the batch lock): at once when the mutex is free or already held by this thread,
// which is nearly always, and otherwise until the steady clock has advanced by the timeout. The
// clock is read only in the second case: an uncontended acquisition costs no clock read.
#pragma once

#include <chrono>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define HEALTHSERVICES_WALL_CLOCK_LOCK_WAIT 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HEALTHSERVICES_WALL_CLOCK_LOCK_WAIT 1
#endif
#endif

namespace vendor::tolvar_vesperine::healthservices::implementation {

// A handle that owns `mutex` when it could be had within `timeout` (at once when this thread
// already holds it), and does not otherwise.
inline std::unique_lock<std::recursive_timed_mutex> TryLockFor(std::recursive_timed_mutex& mutex,
                                                               std::chrono::nanoseconds timeout) {
    std::unique_lock<std::recursive_timed_mutex> lock(mutex, std::defer_lock);
    if (lock.try_lock()) return lock;
#if HEALTHSERVICES_WALL_CLOCK_LOCK_WAIT
    // ThreadSanitizer does not see the steady-clock wait (pthread_mutex_clocklock) and would take
    // every lock taken that way as never taken. Its builds wait on the wall clock instead, which
    // differs only if the clock is set during the wait.
    (void)lock.try_lock_until(std::chrono::system_clock::now() + timeout);
#else
    (void)lock.try_lock_until(std::chrono::steady_clock::now() + timeout);
#endif
    return lock;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
