#include "GlobalLock.h"

#include <chrono>

#include "TimedLock.h"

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
    return TryLockFor(SharedMutex(), std::chrono::milliseconds(timeout_ms));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
