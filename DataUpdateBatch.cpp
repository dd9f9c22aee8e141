#include "DataUpdateBatch.h"

#include <time.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "TimedLock.h"
#include "Timer.h"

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

// Boot time, the clock the Timer counts on, so that an expiry is never early by this clock.
class BootTimeSource : public DataUpdateBatch::TimeSource {
public:
    explicit BootTimeSource(std::function<void()> on_expiry) : timer_(std::move(on_expiry)) {}

    std::chrono::nanoseconds Now() override {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    bool Start(std::chrono::nanoseconds delay) override { return timer_.Start(delay); }
    bool Cancel() override { return timer_.Cancel(); }

private:
    Timer timer_;
};

}  // namespace

DataUpdateBatch::DataUpdateBatch()
    : DataUpdateBatch([](std::function<void()> on_expiry) -> std::unique_ptr<TimeSource> {
          return std::make_unique<BootTimeSource>(std::move(on_expiry));
      }) {}

DataUpdateBatch::DataUpdateBatch(const TimeSourceFactory& make_time_source)
    : time_(make_time_source([this] { OnTimer(); })) {
    batch_.reserve(kReservedUpdates);
}

DataUpdateBatch::~DataUpdateBatch() = default;

void DataUpdateBatch::SetDataListener(std::shared_ptr<hal::IHealthServicesCallback> listener) {
    auto lock = AcquireBatchLock();
    if (!lock.owns_lock()) return;
    listener_ = std::move(listener);
}

void DataUpdateBatch::OnDataUpdate(std::vector<hal::DataUpdate> updates) {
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

    // The batch never grows past the threshold, so it never outgrows its reserved room: what
    // it holds goes out first, and a list that alone passes the threshold goes out as it is.
    if (batch_.size() + updates.size() > kBatchFlushThreshold) {
        Flush();
        if (updates.size() > kBatchFlushThreshold) {
            Send(updates);
            return;
        }
    }

    const bool was_empty = batch_.empty();
    batch_.insert(batch_.end(), std::make_move_iterator(updates.begin()),
                  std::make_move_iterator(updates.end()));
    if (!was_empty) return;  // the timer armed for the first update sends these too
    const auto now = time_->Now();
    due_ = now + kGatherMargin;
    if (last_delivery_) due_ = std::max(due_, *last_delivery_ + kBatchPeriod);
    (void)time_->Start(due_ - now);
}

void DataUpdateBatch::Flush() {
    auto lock = AcquireBatchLock();
    // Without the lock the batch keeps its contents; it goes out with the next flush.
    if (!lock.owns_lock()) return;
    if (batch_.empty()) return;
    Send(batch_);
    (void)time_->Cancel();
    // clear() keeps the reserved capacity.
    batch_.clear();
}

void DataUpdateBatch::OnTimer() {
    auto lock = AcquireBatchLock();
    if (!lock.owns_lock() || batch_.empty()) return;
    // An expiry that was on its way when a flush emptied the batch and a new update re-armed
    // the timer must not send the new batch early; the re-armed timer sends it.
    const auto now = time_->Now();
    if (now < due_) return;
    Flush();
}

void DataUpdateBatch::Send(const std::vector<hal::DataUpdate>& updates) {
    last_delivery_ = time_->Now();
    if (listener_) (void)listener_->onDataUpdate(updates);
}

size_t DataUpdateBatch::PendingCount() const {
    auto lock = AcquireBatchLock();
    return lock.owns_lock() ? batch_.size() : 0;
}

size_t DataUpdateBatch::Capacity() const {
    auto lock = AcquireBatchLock();
    return lock.owns_lock() ? batch_.capacity() : 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
