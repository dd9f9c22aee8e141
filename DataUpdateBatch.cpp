#include "DataUpdateBatch.h"

#include <mutex>

#include "TimedLock.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

namespace {

// Large opaque payloads: delivered at once, never held in the batch.
constexpr int32_t kOemMetricDataTypePpgFoundation = 65548;

std::unique_lock<std::recursive_timed_mutex> AcquireBatchLock() {
    // Created at program start and never destroyed: timer threads may still use it at exit.
    static auto* batch_lock = new std::recursive_timed_mutex();
    return TryLockFor(*batch_lock, std::chrono::seconds(5));
}

bool IsPpgFoundationMetric(const hal::DataUpdate& update) {
    return update.getTag() == hal::DataUpdate::Tag::metricData &&
           static_cast<int32_t>(update.get<hal::DataUpdate::Tag::metricData>().dataType) ==
                   kOemMetricDataTypePpgFoundation;
}

}  // namespace

DataUpdateBatch::DataUpdateBatch() : timer_([this] { Flush(); }) {
    batch_.reserve(kReservedUpdates);
}

DataUpdateBatch::~DataUpdateBatch() = default;

void DataUpdateBatch::SetDataListener(std::shared_ptr<hal::IHealthServicesCallback> listener) {
    auto lock = AcquireBatchLock();
    if (!lock.owns_lock()) return;
    listener_ = std::move(listener);
}

void DataUpdateBatch::OnDataUpdate(const std::vector<hal::DataUpdate>& updates) {
    if (updates.empty()) return;
    const auto first_tag = updates.front().getTag();
    if (first_tag != hal::DataUpdate::Tag::metricData &&
        first_tag != hal::DataUpdate::Tag::locationData &&
        first_tag != hal::DataUpdate::Tag::statsData) {
        return;
    }
    auto lock = AcquireBatchLock();
    if (!lock.owns_lock()) return;

    if (IsPpgFoundationMetric(updates.front())) {
        if (listener_) (void)listener_->onDataUpdate(updates);
        return;
    }

    const bool was_empty = batch_.empty();
    batch_.insert(batch_.end(), updates.begin(), updates.end());
    if (batch_.size() > kBatchFlushThreshold) {
        Flush();
    } else if (was_empty) {
        (void)timer_.Start(kBatchPeriod);
    }
}

void DataUpdateBatch::Flush() {
    auto lock = AcquireBatchLock();
    // Without the lock the batch keeps its contents; it goes out with the next flush.
    if (!lock.owns_lock()) return;
    if (batch_.empty()) return;
    if (listener_) (void)listener_->onDataUpdate(batch_);
    (void)timer_.Cancel();
    // clear() keeps the reserved capacity.
    batch_.clear();
}

size_t DataUpdateBatch::PendingCount() const {
    auto lock = AcquireBatchLock();
    return lock.owns_lock() ? batch_.size() : 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
