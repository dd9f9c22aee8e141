#include "GlobalLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Attempt {
    bool acquired = false;
    Clock::duration took{};
};

// Acquire on a thread of its own through a separate instance (they share one mutex); the handle
// is released when that thread ends.
std::future<Attempt> TryOnOtherThread(uint32_t timeout_ms) {
    return std::async(std::launch::async, [timeout_ms] {
        GlobalLock other;
        const auto start = Clock::now();
        const bool acquired = other.Acquire(timeout_ms).owns_lock();
        return Attempt{acquired, Clock::now() - start};
    });
}

bool AcquiredOnOtherThread(uint32_t timeout_ms) {
    return TryOnOtherThread(timeout_ms).get().acquired;
}

TEST(GlobalLockTest, HolderReentersAtOnceThroughAnyInstance) {
    GlobalLock lock;
    GlobalLock second;
    auto outer = lock.Acquire(5000);
    ASSERT_TRUE(outer.owns_lock());
    // A zero timeout leaves no time to wait: only recursion can make these succeed.
    auto inner = lock.Acquire(0);
    auto through_second = second.Acquire(0);
    EXPECT_TRUE(inner.owns_lock());
    EXPECT_TRUE(through_second.owns_lock());
}

TEST(GlobalLockTest, OtherThreadFailsOnlyAfterTimeout) {
    GlobalLock lock;
    auto held = lock.Acquire(5000);
    ASSERT_TRUE(held.owns_lock());

    const Attempt attempt = TryOnOtherThread(50).get();
    EXPECT_FALSE(attempt.acquired);
    EXPECT_GE(attempt.took, milliseconds(50));
}

TEST(GlobalLockTest, ReleasedOnlyWhenEveryHandleIsGone) {
    GlobalLock lock;
    auto first = lock.Acquire(5000);
    auto second = lock.Acquire(5000);
    ASSERT_TRUE(first.owns_lock());
    ASSERT_TRUE(second.owns_lock());
    // Moving a handle moves its ownership: the moved-from handle must not unlock.
    auto moved = std::move(second);
    EXPECT_FALSE(second.owns_lock());
    EXPECT_TRUE(moved.owns_lock());

    first.unlock();
    EXPECT_FALSE(AcquiredOnOtherThread(0)) << "one recursion level is still held";

    moved.unlock();
    EXPECT_TRUE(AcquiredOnOtherThread(0));
}

TEST(GlobalLockTest, WaiterGetsLockReleasedWithinItsTimeout) {
    GlobalLock lock;
    auto held = lock.Acquire(5000);
    ASSERT_TRUE(held.owns_lock());

    auto waiter = TryOnOtherThread(5000);
    // The waiter must still be blocked while the lock is held.
    ASSERT_EQ(waiter.wait_for(milliseconds(100)), std::future_status::timeout);

    held.unlock();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiter.get().acquired);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
