#pragma once

#include <cstdint>
#include <mutex>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The lock that serialises the sensor clients, the calibration store, the goals bookkeeping and
// the flush queue. Every instance shares one process-wide recursive timed mutex, so the service
// can own one GlobalLock and hand each client a const reference to it; a test may substitute its
// own implementation of Acquire.
//
// Threads: any (binder thread, context-hub receive thread, timer threads, clock listener, ...).
// State: none per instance; the shared mutex is created during static initialisation and never
// destroyed, so threads still running while the process exits can take it safely.
class GlobalLock {
  public:
    GlobalLock() = default;
    virtual ~GlobalLock() = default;

    // Tries to lock the shared mutex until the steady clock reaches now + timeout_ms. The
    // returned handle owns the mutex (owns_lock()) only on success and unlocks it when destroyed.
    // A thread that already holds the mutex succeeds at once, whatever the timeout.
    [[nodiscard]] virtual std::unique_lock<std::recursive_timed_mutex> Acquire(
            uint32_t timeout_ms) const;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
