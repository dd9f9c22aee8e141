/*
 * Tests a condition with the owner's mutex released, then sleeps on that mutex until the counter
 * moves.
 */
#include "sim/ChangeCounter.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

bool ChangeCounter::WaitUntil(std::mutex& mutex, const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        // Read before the condition is tested, so a change made during the test ends the next wait
        // at once.
        const uint64_t seen = changes_;
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
