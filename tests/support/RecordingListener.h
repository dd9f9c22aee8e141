// A platform listener that records every call, with waits bounded by a time limit.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace testing_support {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

class RecordingListener : public hal::BnHealthServicesCallback {
public:
    ndk::ScopedAStatus onAvailabilityUpdate(
            const std::vector<hal::AvailabilityUpdate>& updates) override;
    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override;
    ndk::ScopedAStatus onFlushCompleted(int32_t flush_id) override;
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) override;
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>& aggregations) override;

    // Each call's argument, in arrival order.
    std::vector<std::vector<hal::AvailabilityUpdate>> AvailabilityCalls() const;
    std::vector<std::vector<hal::DataUpdate>> DataCalls() const;
    std::vector<int32_t> FlushCalls() const;
    std::vector<std::vector<hal::AchievedGoal>> GoalCalls() const;
    std::vector<std::vector<hal::AggregationConfigWithStartInfo>> AggregationCalls() const;

    // Waits until `done` holds (checked under the recorder's lock after every call), or the
    // limit passes. Returns whether it holds.
    bool WaitFor(const std::function<bool(const RecordingListener&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    template <typename T>
    ndk::ScopedAStatus Record(std::vector<T>* calls, const T& value);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t calls_ = 0;  // every recorded call, to wake waiters without missing one
    std::vector<std::vector<hal::AvailabilityUpdate>> availability_calls_;
    std::vector<std::vector<hal::DataUpdate>> data_calls_;
    std::vector<int32_t> flush_calls_;
    std::vector<std::vector<hal::AchievedGoal>> goal_calls_;
    std::vector<std::vector<hal::AggregationConfigWithStartInfo>> aggregation_calls_;
};

}  // namespace testing_support
