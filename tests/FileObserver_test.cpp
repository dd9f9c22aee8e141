// The inotify watcher: events reach the callback with their names, whatever the name's length;
// a full queue is reported; destruction returns at once even while nothing happens.
#include "clients/debug_log/FileObserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using namespace std::chrono_literals;

// The events a callback saw, with a wait bounded in time.
class SeenEvents {
  public:
    void Add(int mask, std::string_view name) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            events_.emplace_back(mask, std::string(name));
        }
        changed_.notify_all();
    }
    bool WaitFor(int mask, const std::string& name, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] {
            for (const auto& [seen_mask, seen_name] : events_) {
                if ((seen_mask & mask) != 0 && seen_name == name) return true;
            }
            return false;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, std::string>> events_;
};

void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// Destroys `object` on another thread; whether that finished within the limit.
template <typename T>
bool DestroyedWithin(std::unique_ptr<T> object, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([object = std::move(object), done]() mutable {
        object.reset();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

class FileObserverTest : public ::testing::Test {
  protected:
    testing_support::TempHostRoot root_;
    SeenEvents seen_;
};

TEST_F(FileObserverTest, ReportsEventsWithNamesUpToTheLongestAndKeepsWatching) {
    auto observer = std::make_unique<FileObserver>();
    ASSERT_TRUE(observer->StartWatching(
            root_.path(), [this](int mask, std::string_view name) { seen_.Add(mask, name); },
            IN_MODIFY));
    // A name of NAME_MAX bytes makes the largest event there is.
    const std::string longest(255, 'n');
    Append(root_.path() + "/" + longest, "x");
    EXPECT_TRUE(seen_.WaitFor(IN_MODIFY, longest));
    Append(root_.path() + "/after", "x");
    EXPECT_TRUE(seen_.WaitFor(IN_MODIFY, "after"));
    EXPECT_TRUE(observer->IsWatching());
}

TEST_F(FileObserverTest, CannotWatchAMissingDirectory) {
    FileObserver observer;
    EXPECT_FALSE(observer.StartWatching(root_.path() + "/missing", [](int, std::string_view) {}));
    EXPECT_FALSE(observer.IsWatching());
}

TEST_F(FileObserverTest, DestructionReturnsPromptlyWhileNothingHappens) {
    auto observer = std::make_unique<FileObserver>();
    ASSERT_TRUE(observer->StartWatching(root_.path(), [](int, std::string_view) {}));
    EXPECT_TRUE(DestroyedWithin(std::move(observer), 5s));
}

TEST_F(FileObserverTest, AFullQueueIsReported) {
    // The callback holds the watcher at its first event while the directory changes more often
    // than the kernel keeps events for.
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool held = false;
    bool gate_open = false;
    FileObserver observer;
    ASSERT_TRUE(observer.StartWatching(
            root_.path(),
            [&](int mask, std::string_view name) {
                std::unique_lock<std::mutex> hold(gate_mutex);
                if (!held) {
                    held = true;
                    gate_changed.notify_all();
                    gate_changed.wait(hold, [&] { return gate_open; });
                }
                seen_.Add(mask, name);
            },
            IN_MODIFY));
    Append(root_.path() + "/first", "x");
    {
        std::unique_lock<std::mutex> hold(gate_mutex);
        ASSERT_TRUE(gate_changed.wait_for(hold, 5s, [&] { return held; }));
    }
    int max_queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
    // Two files in turn: the kernel merges an event only with an identical one just before it.
    const int a = open((root_.path() + "/a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int b = open((root_.path() + "/b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int i = 0; i <= max_queued / 2 + 1; ++i) {
        ASSERT_EQ(write(a, "x", 1), 1);
        ASSERT_EQ(write(b, "x", 1), 1);
    }
    close(a);
    close(b);
    {
        std::lock_guard<std::mutex> hold(gate_mutex);
        gate_open = true;
    }
    gate_changed.notify_all();
    EXPECT_TRUE(seen_.WaitFor(IN_Q_OVERFLOW, "", 10s));
    // And the watcher goes on.
    Append(root_.path() + "/later", "x");
    EXPECT_TRUE(seen_.WaitFor(IN_MODIFY, "later"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
