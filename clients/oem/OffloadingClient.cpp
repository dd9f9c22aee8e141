/*
 * Collects the data types of a workout and names them to the nanoapp in one streaming request. The
 * routing layer's event test fills the pending list, a start or resume reads it, and a stop
 * empties it. The test must therefore have been asked about a type before the start that is to
 * stream it. The list is shared between the test, which takes the lock itself, and the hooks,
 * which already run under it.
 */
#include "clients/oem/OffloadingClient.h"

#include <algorithm>
#include "NanoappIds.h"
#include "mapping/NanoappTypeMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace rts = ::orx_hal::rts;

OffloadingClient* OffloadingClient::MakeInstance(SensorClientCallback* callback,
                                                 const GlobalLock& lock) {
    return SingleClientInstance<OffloadingClient>::Get(callback,
                                               [&] { return new OffloadingClient(callback, lock); });
}

void OffloadingClient::ResetInstanceForTest() { SingleClientInstance<OffloadingClient>::ResetForTest(); }

OffloadingClient::OffloadingClient(SensorClientCallback* callback, const GlobalLock& lock)
    : NanoappSensorClient(callback, lock, MakeNanoappId(kOffloadingAppNumber)) {
    name_ = kName;
}

OffloadingClient::~OffloadingClient() = default;

bool OffloadingClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                  const std::optional<SensorTrackingConfig>&) {
    if (!IsWorkoutDataType(type)) return false;
    // Asked by the routing layer without the lock. Without it the type cannot join the list,
    // but the client still takes part in the transition.
    auto lock = AcquireLock();
    // The search keeps one entry per type: a type asked about at start, pause and resume is still
    // listed once, at its first position.
    if (lock.owns_lock() && std::find(pending_offload_types_.begin(), pending_offload_types_.end(),
                                      type) == pending_offload_types_.end()) {
        pending_offload_types_.push_back(type);
    }
    return true;
}

std::vector<SensorDataType> OffloadingClient::GetPendingOffloadTypes() const {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return {};
    return pending_offload_types_;
}

bool OffloadingClient::SendRequest(const rts::Request& request) {
    return SendProtoToNanoApp(kRequestMessageType, request);
}

// With config_flag off there is nothing to send, which counts as success. Otherwise the list is
// read but not emptied, so that a later resume can name the same types again.
bool OffloadingClient::StartWorkout() {
    if (!workout_config_.config_flag) {
        pending_offload_types_.clear();
        return true;
    }
    rts::Request request;
    rts::Request::StartStreaming* start = request.mutable_start_streaming();
    for (SensorDataType type : pending_offload_types_) {
        // The device-private number is preferred, and the platform number is tried only when there
        // is none. DataType_IsValid guards the cast: a mapped number that the rts enum does not
        // define ends in the failure branch.
        if (const auto oem = MapSensorDataTypeToOemMetricDataType(type)) {
            start->add_oem_data_types(*oem);
        } else if (const auto platform = MapSensorDataTypeToRtsDataType(type);
                   platform && rts::DataType_IsValid(*platform)) {
            start->add_data_types(static_cast<rts::DataType>(*platform));
        } else {
            // One unmapped type fails the whole start: the request is still local here, so a
            // partly filled list is never sent.
            return false;
        }
    }
    return SendRequest(request);
}

bool OffloadingClient::ResumeWorkout() { return StartWorkout(); }

// The list is cleared before the send, so the next workout starts with an empty list even if the
// request fails.
bool OffloadingClient::StopWorkout() {
    pending_offload_types_.clear();
    rts::Request request;
    request.mutable_stop_streaming();
    return SendRequest(request);
}

// True reports success with nothing sent, since types are named only in start_streaming.
bool OffloadingClient::SubscribeForBatchingData(SensorCounterType, uint32_t) { return true; }

bool OffloadingClient::SubscribeForStreamingData(SensorCounterType) { return true; }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
