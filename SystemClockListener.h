// Notices when someone sets the wall clock, without waking up otherwise.
//
// Owns one thread that blocks in poll() on a timer descriptor armed on the wall clock with
// cancel-on-set, and on an event descriptor that stops it. Setting the wall clock cancels the
// timer, which wakes the thread; it calls `on_clock_changed` and re-arms. The timer is armed a
// year ahead and re-armed when it expires, so it never lies in the past.
//
// Threads: constructed and destroyed by its owner (the destructor wakes and joins the thread);
// `on_clock_changed` runs on the listener's own thread. No shared state besides the descriptors.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <thread>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SystemClockListener {
public:
    explicit SystemClockListener(std::function<void()> on_clock_changed);
    ~SystemClockListener();
    SystemClockListener(const SystemClockListener&) = delete;
    SystemClockListener& operator=(const SystemClockListener&) = delete;

    // Behaves as if the wall clock had been set (tests must not set the machine's clock), and
    // returns once the change has been handled (false when that took longer than 5 s).
    bool SimulateClockChangeForTest();

private:
    void Run();

    const std::function<void()> on_clock_changed_;
    int stop_fd_ = -1;       // eventfd: the destructor writes it to stop the thread
    int simulate_fd_ = -1;   // eventfd: the test hook writes it
    std::mutex handled_mutex_;
    std::condition_variable handled_changed_;
    uint64_t changes_handled_ = 0;  // guarded by handled_mutex_
    std::thread thread_;     // declared last: started after the descriptors exist
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
