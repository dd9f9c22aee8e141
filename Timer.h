#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// A one-shot timer on the boot-time clock (it keeps counting while the device is suspended).
// Each expiry runs the callable on a fresh thread started by the platform, concurrently with
// everything else; the callable takes GlobalLock (or its owner's lock) before touching shared
// state, since Timer itself serialises nothing around it.
//
// Owns: the POSIX timer and, shared with any expiry thread running it, the callable.
// Threads: constructed and destroyed by its owner; Start and Cancel may be called from any
// thread, including the expiry thread. Cancel does not wait for a callable that is already
// running. The destructor does: once it returns, the callable is not running and never runs
// again, so the owner may free what the callable uses. Destroying the timer from within its own
// callable is allowed; the callable is then kept alive until it returns. Do not destroy a timer
// while holding a lock that its running callable waits for: the destructor waits as long as the
// callable does.
//
// The platform hands each expiry an id, not a pointer: the expiry looks the id up in a
// process-wide registry (guarded by the registry's mutex, which also guards State::running), so
// an expiry that the platform delivers after the timer is gone finds nothing and does nothing.
class Timer {
  public:
    explicit Timer(std::function<void()> callable);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Timer(Timer&&) = delete;
    Timer& operator=(Timer&&) = delete;

    // Arms the timer once, `delay` from now; starting an armed timer replaces the pending expiry.
    // A zero delay disarms it. False when the timer is invalid or the platform refuses the delay
    // (a negative one, for instance).
    [[nodiscard]] bool Start(std::chrono::nanoseconds delay);

    // Disarms the timer. False when the timer is invalid or the platform refuses.
    [[nodiscard]] bool Cancel();

    // False when the platform could not create the timer: Start and Cancel then fail and the
    // callable never runs.
    bool IsValid() const { return valid_; }

  private:
    struct State;
    struct Registry;

    static Registry& GetRegistry();
    static void OnExpiry(sigval value);
    [[nodiscard]] bool Arm(std::chrono::nanoseconds delay);

    // Constant after construction.
    bool valid_ = false;
    timer_t timer_id_{};
    uintptr_t id_ = 0;              // key of state_ in the registry; never reused
    std::shared_ptr<State> state_;  // holds the callable; shared with running expiries
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
