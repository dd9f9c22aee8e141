// Lets a test wait until a simulated nanoapp's state meets a condition. The nanoapp bumps the
// counter after every change of its state, with its own mutex held; a waiter checks its condition
// again after each change, until it holds or the time-out passes.
//
// Threads and lock: Bump is called by the nanoapp's threads, WaitUntil by test threads; the
// counter is guarded by the owner's mutex, the one given to WaitUntil.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vendor::tolvar_vesperine::healthservices::sim {

class ChangeCounter {
  public:
    // With the owner's mutex held.
    void Bump() {
        ++changes_;
        changed_.notify_all();
    }

    // With `mutex` (the owner's) not held: `condition` takes it itself. True once `condition`
    // holds, false when `timeout` passes first.
    [[nodiscard]] bool WaitUntil(std::mutex& mutex, const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout);

  private:
    std::condition_variable changed_;
    uint64_t changes_ = 0;  // guarded by the owner's mutex
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
