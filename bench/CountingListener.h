// The platform's listener as a measurement needs it: counts the onDataUpdate calls, the updates
// and (unless told not to, to stay cheap) the metric updates per data type, and lets the caller
// wait, with a time limit, until a count is reached.
//
// Threads: the daemon calls it from its delivery threads (batch timer, receive thread); the
// measurement reads and waits on its own thread. `mutex_` guards every count.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::bench {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

class CountingListener : public hal::BnHealthServicesCallback {
  public:
    struct Counts {
        uint64_t data_calls = 0;
        uint64_t updates = 0;
        std::map<hal::DataType, uint64_t> metric_updates;
    };

    explicit CountingListener(bool by_data_type = true) : by_data_type_(by_data_type) {}

    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override {
        std::lock_guard lock(mutex_);
        ++counts_.data_calls;
        counts_.updates += updates.size();
        if (!by_data_type_) {
            changed_.notify_all();
            return ndk::ScopedAStatus::ok();
        }
        for (const hal::DataUpdate& update : updates) {
            if (update.getTag() == hal::DataUpdate::Tag::metricData) {
                ++counts_.metric_updates[update.get<hal::DataUpdate::Tag::metricData>().dataType];
            }
        }
        changed_.notify_all();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onAvailabilityUpdate(const std::vector<hal::AvailabilityUpdate>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onFlushCompleted(int32_t) override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<hal::AchievedGoal>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>&) override {
        return ndk::ScopedAStatus::ok();
    }

    Counts Get() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    // Waits until `done` holds for the counts, or `limit` passes. Returns whether it holds.
    bool WaitFor(const std::function<bool(const Counts&)>& done,
                 std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(counts_); });
    }

  private:
    const bool by_data_type_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Counts counts_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
