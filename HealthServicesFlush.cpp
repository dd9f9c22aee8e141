// Flush requests: queued by the platform, served one at a time, completed by the clients' answers
// or by the 5-second timeout.
#include <log/log.h>
#include <zarniatoms/ZarniAtoms.h>

#include <algorithm>
#include <chrono>

#include "HealthServices.h"
#include "mapping/DataTypeNames.h"
#include "mapping/RequestMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace atoms = ::android::hardware::tolvar::zarni::vendor;

namespace {

constexpr int64_t kFlushTimeoutNs = 5'000'000'000;
// How much longer than the flush timeout a segment switch waits for its own flush: the timeout
// normally ends it first.
constexpr std::chrono::seconds kInternalFlushWaitMargin{1};
constexpr uint32_t kFlushLockTimeoutMs = 5000;
// When the timer's expiry cannot have GlobalLock, it looks again this much later: a timeout that
// is dropped would hold the queue for ever.
constexpr std::chrono::milliseconds kFlushTimeoutRetry{1000};

}  // namespace

ndk::ScopedAStatus HealthServices::flush(int32_t in_flushId,
                                         const std::vector<hal::DataType>& in_dataTypes) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_FLUSH;
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "flush", __LINE__, kRequestType)) {
        return std::move(*refused);
    }
    // A request that cannot be queued would never be answered: refuse it instead.
    if (!QueueFlush(in_flushId, in_dataTypes, false, nullptr)) {
        LogFailedRequest("flush", __LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED,
                         kRequestType);
        return ndk::ScopedAStatus::fromServiceSpecificError(0);
    }
    return ndk::ScopedAStatus::ok();
}

bool HealthServices::QueueFlush(int32_t id, const std::vector<hal::DataType>& data_types,
                                bool internal, uint64_t* serial) {
    const std::vector<SensorDataType> sensor_types = GetSensorDataTypesForFlushing(data_types);
    ALOGI("Flush Request: Id = %d For: %s Mapped to: %s", id,
          BuildDataTypeString(data_types).c_str(), BuildSensorDataTypeString(sensor_types).c_str());
    return flush_controller_.AddRequest(id, sensor_types, internal, serial) &&
           ServeNextFlushRequest();
}

bool HealthServices::FlushBeforeSegmentSwitch(const std::vector<hal::DataType>& data_types) {
    uint64_t serial = 0;
    if (!QueueFlush(last_completed_flush_id_.load(), data_types, true, &serial)) return false;
    // The clients answer on the receive thread, or the flush timer gives up for them; the
    // deadline covers a timer that could not act.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(kFlushTimeoutNs) + kInternalFlushWaitMargin;
    std::unique_lock<std::mutex> lock(internal_flush_mutex_);
    const bool completed = internal_flush_done_.wait_until(
            lock, deadline, [&] { return completed_internal_flush_serial_ >= serial; });
    if (!completed) ALOGE("Flush before the segment switch not completed in time");
    return completed;
}

bool HealthServices::ServeNextFlushRequest() {
    auto lock = global_lock_.Acquire(kFlushLockTimeoutMs);
    if (!lock.owns_lock()) return false;
    if (serving_flushes_) {
        // A completion made while the loop below hands a request out (a client that answers at
        // once): the loop serves the next request when the current hand-out is over.
        serve_flushes_again_ = true;
        return true;
    }
    serving_flushes_ = true;
    std::optional<bool> accepted;
    do {
        serve_flushes_again_ = false;
        const FlushController::Request request = flush_controller_.GetNextRequest();
        if (!request.data_types) break;  // one is outstanding, or none waits
        if (request.IsFinished()) {
            // A flush of nothing completes at once.
            CompleteFlush(request);
            serve_flushes_again_ = true;
            continue;
        }
        ArmFlushTimeout(request.serial);
        flush_controller_.SetLastRequestTimestamp(static_cast<int64_t>(GetRealtimeNano()));
        const bool clients_accepted = clients_manager_->Flush(*request.data_types);
        if (!accepted) accepted = clients_accepted;
    } while (serve_flushes_again_);
    serving_flushes_ = false;
    return accepted.value_or(true);
}

void HealthServices::ArmFlushTimeout(uint64_t serial) {
    flush_deadline_serial_ = serial;
    flush_deadline_ns_ = GetElapsedRealtimeNano() + kFlushTimeoutNs;
    (void)flush_timer_.Start(std::chrono::nanoseconds(kFlushTimeoutNs));
}

void HealthServices::CompleteFlush(const FlushController::Request& request) {
    flush_deadline_serial_ = 0;
    (void)flush_timer_.Cancel();
    if (request.internal) {
        // The service's own flush before a segment switch: the platform is not told, but every
        // batched sample of the old segment goes out before the new segment is announced.
        data_update_batch_.Flush();
        {
            std::lock_guard<std::mutex> lock(internal_flush_mutex_);
            completed_internal_flush_serial_ =
                    std::max(completed_internal_flush_serial_, request.serial);
        }
        internal_flush_done_.notify_all();
        return;
    }
    auto listener = GetListener();
    if (!listener) return;
    last_completed_flush_id_ = request.id;
    // Every batched sample reaches the listener before the completion.
    data_update_batch_.Flush();
    (void)listener->onFlushCompleted(request.id);
}

void HealthServices::OnFlushTimeout() {
    auto lock = global_lock_.Acquire(kFlushLockTimeoutMs);
    if (!lock.owns_lock()) {
        (void)flush_timer_.Start(kFlushTimeoutRetry);
        return;
    }
    // The request was answered (and maybe the next one armed) after this expiry was due: the
    // expiry belongs to a request that is no longer waiting.
    if (flush_deadline_serial_ == 0 || GetElapsedRealtimeNano() < flush_deadline_ns_) return;
    AbortFlush(flush_deadline_serial_);
}

void HealthServices::AbortFlush(uint64_t serial) {
    auto lock = global_lock_.Acquire(kFlushLockTimeoutMs);
    if (!lock.owns_lock() || flush_controller_.CurrentRequestSerial() != serial) return;
    // Every client gives up before anything is served: a completion reported by one client's
    // abort must not hand the next request to the clients that are still to be aborted.
    const bool was_serving = std::exchange(serving_flushes_, true);
    if (clients_manager_) clients_manager_->AbortFlush();
    // Types that no client reports would hold the queue forever: give them up as well.
    if (const std::optional<FlushController::Request> request =
                flush_controller_.FinishCurrentRequest(serial)) {
        CompleteFlush(*request);
    }
    serving_flushes_ = was_serving;
    if (!was_serving) (void)ServeNextFlushRequest();
}

void HealthServices::OnFlushCompleted(const std::vector<SensorDataType>& data_types) {
    // Complete whenever this report emptied the request, also when it named types that were not
    // outstanding, so that a finished request is always reported.
    // Clients report with GlobalLock held; taken here too so that the report, the completion
    // and the next hand-out are one step.
    auto lock = global_lock_.Acquire(kFlushLockTimeoutMs);
    if (!lock.owns_lock()) return;
    bool finished_now = false;
    (void)flush_controller_.RemoveFlushedDataTypes(data_types, &finished_now);
    if (!finished_now) return;
    CompleteFlush(flush_controller_.CurrentRequest());
    (void)ServeNextFlushRequest();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
