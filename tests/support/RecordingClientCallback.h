// A SensorClientCallback that records every report a client makes, with waits bounded by a time
// limit. Clients report from any thread (often holding GlobalLock); the records have a mutex of
// their own, so reading them never needs GlobalLock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "mapping/SensorClientCallback.h"

namespace testing_support {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;

class RecordingClientCallback : public impl::SensorClientCallback {
  public:
    using EventCall = std::pair<impl::SensorEventType, std::vector<impl::SensorEvent>>;

    void OnSensorEvent(impl::SensorEventType type,
                       const std::vector<impl::SensorEvent>& events) override;
    void OnFlushCompleted(const std::vector<impl::SensorDataType>& data_types) override;
    void OnAvailabilityUpdate(const std::vector<impl::Availability>& updates) override;

    // Each call's arguments, in arrival order.
    std::vector<EventCall> EventCalls() const;
    std::vector<std::vector<impl::SensorDataType>> FlushCalls() const;
    std::vector<std::vector<impl::Availability>> AvailabilityCalls() const;
    void Clear();

    // Waits until `done` holds (checked under the recorder's lock after every call), or the
    // limit passes. Returns whether it holds.
    bool WaitFor(const std::function<bool(const RecordingClientCallback&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  private:
    template <typename T>
    void Record(std::vector<T>* calls, T value);

    mutable std::recursive_mutex mutex_;  // recursive: `done` of WaitFor reads the records
    mutable std::condition_variable_any changed_;
    std::vector<EventCall> event_calls_;
    std::vector<std::vector<impl::SensorDataType>> flush_calls_;
    std::vector<std::vector<impl::Availability>> availability_calls_;
};

}  // namespace testing_support
