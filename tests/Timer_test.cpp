#include "Timer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every run of a timer's callable. Declare it before the Timer that uses it: the timer's
// destructor waits for a running callable, so the recorder outlives every run.
class Expiries {
  public:
    std::function<void()> Callable() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
            thread_ = std::this_thread::get_id();
            last_ = Clock::now();
            cv_.notify_all();
        };
    }

    // True once the callable has run at least `n` times; false if `limit` passes first.
    bool WaitFor(int n, Clock::duration limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
    }

    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return thread_;
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    std::thread::id thread_;
    Clock::time_point last_;
};

TEST(TimerTest, FiresOnceAfterDelayOnItsOwnThreadAndCanBeStartedAgain) {
    Expiries expiries;
    Timer timer(expiries.Callable());
    ASSERT_TRUE(timer.IsValid());

    const auto start = Clock::now();
    ASSERT_TRUE(timer.Start(50ms));
    ASSERT_TRUE(expiries.WaitFor(1, 5s));
    EXPECT_GE(expiries.last() - start, 50ms);
    EXPECT_NE(expiries.thread(), std::this_thread::get_id());
    EXPECT_FALSE(expiries.WaitFor(2, 200ms)) << "a one-shot timer fired again";

    ASSERT_TRUE(timer.Start(10ms));
    EXPECT_TRUE(expiries.WaitFor(2, 5s));
}

TEST(TimerTest, RestartReplacesPendingExpiry) {
    Expiries expiries;
    Timer timer(expiries.Callable());

    ASSERT_TRUE(timer.Start(300ms));
    const auto restart = Clock::now();
    ASSERT_TRUE(timer.Start(600ms));

    ASSERT_TRUE(expiries.WaitFor(1, 5s));
    EXPECT_GE(expiries.last() - restart, 600ms) << "the first expiry was not replaced";
    EXPECT_FALSE(expiries.WaitFor(2, 300ms));
}

TEST(TimerTest, CancelAndZeroDelayDisarm) {
    const struct {
        const char* name;
        bool (*disarm)(Timer&);
    } cases[] = {
            {"Cancel", [](Timer& t) { return t.Cancel(); }},
            {"Start(0)", [](Timer& t) { return t.Start(0ns); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Expiries expiries;
        Timer timer(expiries.Callable());
        EXPECT_TRUE(c.disarm(timer)) << "disarming an idle timer";

        ASSERT_TRUE(timer.Start(200ms));
        EXPECT_TRUE(c.disarm(timer));
        EXPECT_FALSE(expiries.WaitFor(1, 500ms)) << "a disarmed timer fired";
    }
}

TEST(TimerTest, NegativeDelayIsRefused) {
    Expiries expiries;
    Timer timer(expiries.Callable());
    EXPECT_FALSE(timer.Start(-1ms));
}

// Without a file descriptor for the kernel timer no timer works; the next one tried once a
// descriptor is free does. Run in a fresh process, where no timer exists yet.
TEST(TimerDeathTest, TimerThatCannotBeSetUpRefusesEverythingAndALaterOneWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                rlimit saved{};
                if (getrlimit(RLIMIT_NOFILE, &saved) != 0) _exit(2);
                rlimit none = saved;
                none.rlim_cur = 0;
                if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(2);
                Expiries expiries;
                Timer refused(expiries.Callable());
                if (setrlimit(RLIMIT_NOFILE, &saved) != 0) _exit(2);
                if (refused.IsValid() || refused.Start(1ms) || refused.Cancel()) _exit(3);
                if (expiries.WaitFor(1, 100ms)) _exit(4);
                Timer later(expiries.Callable());
                if (!later.Start(1ms) || !expiries.WaitFor(1, 5s)) _exit(5);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
}

// Every expiry of every timer runs on one long-lived thread: none is started per expiry.
TEST(TimerTest, ExpiriesOfAllTimersRunOnOneThread) {
    Expiries first_expiries;
    Expiries second_expiries;
    Timer first(first_expiries.Callable());
    Timer second(second_expiries.Callable());
    ASSERT_TRUE(first.Start(5ms));
    ASSERT_TRUE(first_expiries.WaitFor(1, 5s));
    const std::thread::id dispatcher = first_expiries.thread();
    for (int round = 2; round <= 4; ++round) {
        ASSERT_TRUE(first.Start(1ms));
        ASSERT_TRUE(second.Start(2ms));
        ASSERT_TRUE(first_expiries.WaitFor(round, 5s));
        ASSERT_TRUE(second_expiries.WaitFor(round - 1, 5s));
        EXPECT_EQ(first_expiries.thread(), dispatcher);
        EXPECT_EQ(second_expiries.thread(), dispatcher);
    }
}

// A callable may start its own timer again and cancel or destroy other timers, including ones
// due at the same moment: those then never run.
TEST(TimerTest, CallableMayRestartItselfAndStopOtherTimers) {
    Expiries cancelled_expiries;
    Expiries destroyed_expiries;
    Timer cancelled(cancelled_expiries.Callable());
    auto destroyed = std::make_unique<Timer>(destroyed_expiries.Callable());
    std::atomic<int> runs{0};
    std::promise<void> done;
    std::unique_ptr<Timer> self;
    self = std::make_unique<Timer>([&] {
        if (++runs == 1) {
            EXPECT_TRUE(cancelled.Cancel());
            destroyed.reset();
        }
        if (runs < 3) {
            EXPECT_TRUE(self->Start(1ms));
        } else {
            done.set_value();
        }
    });
    ASSERT_TRUE(self->Start(20ms));
    ASSERT_TRUE(cancelled.Start(20ms));
    ASSERT_TRUE(destroyed->Start(20ms));
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(runs.load(), 3);
    EXPECT_FALSE(cancelled_expiries.WaitFor(1, 100ms)) << "a cancelled timer fired";
    EXPECT_EQ(destroyed_expiries.count(), 0) << "a destroyed timer fired";
}

// The owner frees what the callable uses right after destroying the timer, so the destructor
// must not return while the callable still runs on its thread.
TEST(TimerTest, DestructorWaitsForRunningCallable) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    // Read after the wait: freed memory if the callable were destroyed while it runs.
    auto payload = std::make_shared<std::string>("payload read after the destructor started");

    auto timer = std::make_unique<Timer>([&entered, &finished, released, payload] {
        entered.set_value();
        released.wait_for(10s);
        finished = payload->size() > 10;
    });
    ASSERT_TRUE(timer->Start(1ms));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    auto destroyer = std::async(std::launch::async, [&] {
        timer.reset();
        return finished.load();
    });
    EXPECT_EQ(destroyer.wait_for(100ms), std::future_status::timeout)
            << "the destructor returned while the callable was running";

    release.set_value();
    ASSERT_EQ(destroyer.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(destroyer.get()) << "the callable had not finished when the destructor returned";
}

TEST(TimerTest, CallableMayDestroyItsOwnTimer) {
    std::unique_ptr<Timer> timer;
    std::promise<bool> done;
    auto payload = std::make_shared<std::string>("payload read after the timer is gone");
    timer = std::make_unique<Timer>([&timer, &done, payload] {
        timer.reset();  // must neither deadlock nor free this callable under it
        done.set_value(payload->size() > 10);
    });
    ASSERT_TRUE(timer->Start(1ms));

    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "deadlocked in the destructor";
    EXPECT_TRUE(result.get());
    EXPECT_EQ(timer, nullptr);
}

// Destroys timers just as they expire: an expiry that the platform delivers during or after the
// destruction must not run the callable once the destructor has returned.
TEST(TimerTest, ExpiryRacingDestructionNeverRunsAfterDestructor) {
    struct Shared {
        std::atomic<int> destroyed_upto{-1};
        std::atomic<int> ran{0};
        std::atomic<int> late{0};
    };
    auto shared = std::make_shared<Shared>();
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        {
            Timer timer([shared, i] {
                if (shared->destroyed_upto.load() >= i) ++shared->late;
                ++shared->ran;
            });
            ASSERT_TRUE(timer.Start(std::chrono::microseconds(1 + i % 50)));
            // Sweep the moment of destruction across the expiry (0 to 4 ms, for slow builds too).
            const auto until = Clock::now() + std::chrono::microseconds(i * 20);
            while (Clock::now() < until) {
            }
        }
        shared->destroyed_upto = i;
    }
    // How many callables ran depends on the build's speed; whichever ran must have run before
    // their destructor returned.
    EXPECT_EQ(shared->late.load(), 0) << shared->ran.load() << " callables ran";
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
