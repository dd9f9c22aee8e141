/*
 * Keeps copies of the arguments of each callback in one list per kind, so that a test thread can
 * read them while clients report from others. The three overrides pass through Record, which
 * appends under the mutex and then wakes WaitFor; the accessors return copies taken under the same
 * mutex.
 */
#include "support/RecordingClientCallback.h"

namespace testing_support {

template <typename T>
void RecordingClientCallback::Record(std::vector<T>* calls, T value) {
    {
        // The lock ends with this inner block, before the notify, so a woken waiter does not run
        // straight into a held mutex.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        calls->push_back(std::move(value));
    }
    changed_.notify_all();
}

void RecordingClientCallback::OnSensorEvent(impl::SensorEventType type,
                                            const std::vector<impl::SensorEvent>& events) {
    Record(&event_calls_, EventCall{type, events});
}

void RecordingClientCallback::OnFlushCompleted(
        const std::vector<impl::SensorDataType>& data_types) {
    Record(&flush_calls_, data_types);
}

void RecordingClientCallback::OnAvailabilityUpdate(const std::vector<impl::Availability>& updates) {
    Record(&availability_calls_, updates);
}

std::vector<RecordingClientCallback::EventCall> RecordingClientCallback::EventCalls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return event_calls_;
}

std::vector<std::vector<impl::SensorDataType>> RecordingClientCallback::FlushCalls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return flush_calls_;
}

std::vector<std::vector<impl::Availability>> RecordingClientCallback::AvailabilityCalls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return availability_calls_;
}

void RecordingClientCallback::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    event_calls_.clear();
    flush_calls_.clear();
    availability_calls_.clear();
}

// The wait gives up one level of the recursive mutex, so call this from outside `done`: a nested
// call would keep recorders blocked.
bool RecordingClientCallback::WaitFor(
        const std::function<bool(const RecordingClientCallback&)>& done,
        std::chrono::milliseconds limit) const {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(*this); });
}

}  // namespace testing_support
