#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// A one-shot timer on the boot-time clock (it keeps counting while the device is suspended).
// Expiries of every timer of the process run on one long-lived dispatcher thread, one after the
// other, in deadline order: no thread is started per expiry. The dispatcher sleeps in the kernel
// until the earliest armed deadline and not at all while no timer is armed. A callable that
// blocks (on GlobalLock, for instance) delays the expiries due after it; the callable takes
// GlobalLock (or its owner's lock) before touching shared state, since Timer serialises nothing
// around it.
//
// Owns: its entry in the process-wide dispatcher and, shared with an expiry running it, the
// callable.
// Threads: constructed and destroyed by its owner; Start and Cancel may be called from any
// thread, including the dispatcher thread (a callable may start its own timer again, or start,
// cancel or destroy another). Cancel does not wait for a callable that is already running. The
// destructor does: once it returns, the callable is not running and never runs again, so the
// owner may free what the callable uses. Destroying the timer from within its own callable is
// allowed; the callable is then kept alive until it returns. Do not destroy a timer while
// holding a lock that its running callable waits for: the destructor waits as long as the
// callable does.
//
// The dispatcher finds a due timer by id in a process-wide registry (guarded by the registry's
// mutex, which also guards each timer's deadline and running count), so an expiry that falls due
// as the timer is destroyed finds nothing and does nothing.
class Timer {
  public:
    explicit Timer(std::function<void()> callable);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Timer(Timer&&) = delete;
    Timer& operator=(Timer&&) = delete;

    // Arms the timer once, `delay` from now; starting an armed timer replaces the pending expiry.
    // A zero delay disarms it. False when the timer is invalid or the delay negative.
    [[nodiscard]] bool Start(std::chrono::nanoseconds delay);

    // Disarms the timer. False when the timer is invalid.
    [[nodiscard]] bool Cancel();

    // False when the process's timer dispatcher could not be set up (no file descriptor for its
    // kernel timer, for instance): Start and Cancel then fail and the callable never runs. A
    // later timer tries again.
    bool IsValid() const { return valid_; }

  private:
    struct State;
    class Dispatcher;

    // Constant after construction.
    bool valid_ = false;
    Dispatcher* dispatcher_ = nullptr;  // null when invalid
    uintptr_t id_ = 0;              // key of state_ in the registry; never reused
    std::shared_ptr<State> state_;  // the callable (null when invalid); shared with an expiry
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
