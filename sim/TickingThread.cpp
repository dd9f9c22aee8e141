/*
 * Paces ticks by letting a condition variable wait time out, so a stop request ends the wait at
 * once instead of after the interval.
 */
#include "sim/TickingThread.h"

#include <utility>

namespace vendor::tolvar_vesperine::healthservices::sim {

TickingThread::~TickingThread() { Stop(); }

void TickingThread::Start(std::chrono::milliseconds interval, std::function<void()> tick) {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared after the old thread is joined, or that thread could miss its stop.
        stop_requested_ = false;
    }
    thread_ = std::thread([this, interval, tick = std::move(tick)] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_cv_.wait_for(lock, interval, [this] { return stop_requested_; })) {
            // Stop can then set its flag while a tick runs.
            lock.unlock();
            tick();
            lock.lock();
        }
    });
}

void TickingThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_requested_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
