/*
 * Moves each flush request from the waiting deque into a single current slot, where its list of
 * data types shrinks as clients report them. Queuing starts nothing: a caller must ask
 * GetNextRequest, and ask again once the current request has finished. A request ends when
 * RemoveFlushedDataTypes empties its list or FinishCurrentRequest gives up on the rest. The
 * methods take the shared lock themselves and return copies, so no reference to the queue leaves
 * the lock.
 */
#include "FlushController.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <string>

#include "mapping/DataTypeNames.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

constexpr uint32_t kLockTimeoutMs = 5000;

// A set of data types: the enumeration has at most 256 values, so membership is one bit.
class DataTypeSet {
  public:
    // Adds `type`; false when it was there already.
    bool Insert(SensorDataType type) {
        // The cast to an unsigned byte keeps the index within 0 to 255, so test() and set() cannot
        // throw for a range error.
        const size_t index = static_cast<uint8_t>(type);
        if (bits_.test(index)) return false;
        bits_.set(index);
        return true;
    }
    bool Contains(SensorDataType type) const { return bits_.test(static_cast<uint8_t>(type)); }

  private:
    std::bitset<256> bits_;
};

}  // namespace

// The absent list makes IsFinished() false, so this value is never mistaken for a completed
// request, whose list is present but empty.
const FlushController::Request FlushController::kNoRequest{0, 0, std::nullopt, false};

FlushController::FlushController(const GlobalLock& lock) : lock_(lock) {}

bool FlushController::AddRequest(int32_t id, const std::vector<SensorDataType>& types,
                                 bool internal, uint64_t* serial) {
    // Each type once, in the order asked: a list of any length costs one pass from here on.
    std::vector<SensorDataType> unique;
    DataTypeSet seen;
    for (SensorDataType type : types) {
        // A type stored twice would be erased twice for one report, and the count in
        // RemoveFlushedDataTypes would not match: heart rate, speed, heart rate is queued as heart
        // rate, speed.
        if (seen.Insert(type)) unique.push_back(type);
    }
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock() || requests_.size() >= kMaxQueuedRequests) return false;
    if (serial) *serial = next_serial_;
    requests_.push_back({id, next_serial_++, std::move(unique), internal});
    return true;
}

FlushController::Request FlushController::GetNextRequest() {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) return kNoRequest;
    // The initial current request has an empty list and counts as finished, which lets the first
    // queued request start. A request queued without types is likewise finished as soon as it
    // becomes current, so the next call moves past it.
    if (!current_request_.IsFinished() || requests_.empty()) return kNoRequest;
    current_request_ = std::move(requests_.front());
    requests_.pop_front();
    return current_request_;
}

bool FlushController::RemoveFlushedDataTypes(const std::vector<SensorDataType>& types,
                                             bool* finished_now) {
    if (finished_now) *finished_now = false;
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) return false;
    if (types.empty()) return true;
    if (!current_request_.data_types) return false;
    std::vector<SensorDataType>& outstanding = *current_request_.data_types;
    DataTypeSet reported;
    for (SensorDataType type : types) reported.Insert(type);
    const size_t before = outstanding.size();
    outstanding.erase(std::remove_if(outstanding.begin(), outstanding.end(),
                                     [&](SensorDataType type) { return reported.Contains(type); }),
                      outstanding.end());
    const size_t removed = before - outstanding.size();
    // Something must have been removed: a late report against an already empty list does not
    // signal completion a second time.
    if (finished_now) *finished_now = removed != 0 && outstanding.empty();
    // Compares with the raw length of the report. With heart rate and speed outstanding, a report
    // of heart rate and pace removes one of two and returns false, yet heart rate is gone from the
    // list.
    return removed == types.size();
}

std::optional<FlushController::Request> FlushController::FinishCurrentRequest(uint64_t serial) {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock() || current_request_.serial != serial || current_request_.IsFinished()) {
        return std::nullopt;
    }
    // The list must be empty, not absent: without a list IsFinished() stays false and
    // GetNextRequest would keep returning kNoRequest.
    current_request_.data_types = std::vector<SensorDataType>{};
    return current_request_;
}

FlushController::Request FlushController::CurrentRequest() const {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    return lock.owns_lock() ? current_request_ : kNoRequest;
}

int32_t FlushController::CurrentRequestId() const {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    return lock.owns_lock() ? current_request_.id : 0;
}

uint64_t FlushController::CurrentRequestSerial() const {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    return lock.owns_lock() ? current_request_.serial : 0;
}

void FlushController::SetLastRequestTimestamp(int64_t timestamp_ns) {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (lock.owns_lock()) last_request_timestamp_ns_ = timestamp_ns;
}

bool FlushController::DumpDebugInfo(int fd, const char**, uint32_t) const {
    dprintf(fd, "#######################\n");
    dprintf(fd, "FlushController\n");
    // The queue changes on other threads: read it only under the lock.
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) return true;
    // The copies let the lock go before anything more is formatted or written, so a slow reader of
    // fd does not hold up the clients.
    const std::deque<Request> requests = requests_;
    const int64_t last_request_timestamp_ns = last_request_timestamp_ns_;
    lock.unlock();
    dprintf(fd, "Number of requests in flush queue: %zu\n", requests.size());
    if (requests.empty()) return true;
    dprintf(fd, "Last flush request timestamp: %lld\n",
            static_cast<long long>(last_request_timestamp_ns));
    std::string text;
    for (size_t i = 0; i < requests.size(); ++i) {
        text += "  Request " + std::to_string(i) + ": ";
        if (requests[i].data_types) {
            for (SensorDataType type : *requests[i].data_types) {
                text += SensorDataTypeName(type);
                text += ' ';
            }
        }
        text += '\n';
    }
    dprintf(fd, "Pending flush requests:\n%s\n", text.c_str());
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
