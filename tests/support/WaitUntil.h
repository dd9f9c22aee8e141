// Waits, with a time limit, for something another thread does that has no notification of its
// own to wait on (a message captured by a fake, a worker's answer).
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Condition>
bool WaitUntil(Condition condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testing_support
