// The clock of a simulated nanoapp: one thread that calls a tick function at a fixed interval of
// real time until it is stopped.
//
// Owns the thread. Start and Stop are called by the nanoapp's owner (the scenario runner, a test)
// and by the nanoapp's destructor, never from the tick itself; the tick runs without any lock of
// this class held. mutex_ guards the stop request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vendor::tolvar_vesperine::healthservices::sim {

class TickingThread {
  public:
    TickingThread() = default;
    // Stops the thread.
    ~TickingThread();
    TickingThread(const TickingThread&) = delete;
    TickingThread& operator=(const TickingThread&) = delete;

    // Calls `tick` every `interval` from a thread of its own (a running one is stopped first).
    void Start(std::chrono::milliseconds interval, std::function<void()> tick);
    // Stops and joins the thread; returns once no tick runs. Does nothing when none runs.
    void Stop();

  private:
    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_requested_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
