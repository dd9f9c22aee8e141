/*
 * Records platform callbacks in one list per kind and lets a test wait for them. Each override
 * goes through Record, which appends, counts the call and wakes waiters. Unlike a recorder with a
 * recursive mutex, this one has a plain mutex, so WaitFor runs `done` unlocked and relies on the
 * call count to notice calls that arrive meanwhile.
 */
#include "support/RecordingListener.h"

namespace testing_support {

template <typename T>
ndk::ScopedAStatus RecordingListener::Record(std::vector<T>* calls, const T& value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls->push_back(value);
        // Raised under the same lock as the append, so a waiter that sees the new count also finds
        // the new record.
        ++calls_;
    }
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus RecordingListener::onAvailabilityUpdate(
        const std::vector<hal::AvailabilityUpdate>& updates) {
    return Record(&availability_calls_, updates);
}
ndk::ScopedAStatus RecordingListener::onDataUpdate(const std::vector<hal::DataUpdate>& updates) {
    return Record(&data_calls_, updates);
}
ndk::ScopedAStatus RecordingListener::onFlushCompleted(int32_t flush_id) {
    return Record(&flush_calls_, flush_id);
}
ndk::ScopedAStatus RecordingListener::onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) {
    return Record(&goal_calls_, goals);
}
ndk::ScopedAStatus RecordingListener::onAggregationsStarted(
        const std::vector<hal::AggregationConfigWithStartInfo>& aggregations) {
    return Record(&aggregation_calls_, aggregations);
}

std::vector<std::vector<hal::AvailabilityUpdate>> RecordingListener::AvailabilityCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availability_calls_;
}
std::vector<std::vector<hal::DataUpdate>> RecordingListener::DataCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_calls_;
}
std::vector<int32_t> RecordingListener::FlushCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flush_calls_;
}
std::vector<std::vector<hal::AchievedGoal>> RecordingListener::GoalCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return goal_calls_;
}
std::vector<std::vector<hal::AggregationConfigWithStartInfo>>
RecordingListener::AggregationCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aggregation_calls_;
}

// Reads the count before running `done`. If it reads 3 and a fourth call lands while `done` runs,
// the wait's predicate (4 != 3) is already true and `done` runs again at once.
bool RecordingListener::WaitFor(const std::function<bool(const RecordingListener&)>& done,
                                std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen = calls_;
        }
        // `done` reads through the accessors, which take the lock themselves.
        if (done(*this)) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return calls_ != seen; })) {
            // The accessors lock this mutex again, which would deadlock if it were still held
            // here.
            lock.unlock();
            return done(*this);
        }
    }
}

}  // namespace testing_support
