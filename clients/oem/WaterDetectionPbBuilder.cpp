/*
 * Builds the protobuf requests that tell the nanoapp a workout started or stopped. Both request
 * methods fill a local message and pass it to SendRequest, which numbers it and hands it to the
 * base class transport. Request ids rise across both kinds of request, so callers must hold the
 * lock that guards the counter.
 */
#include "clients/oem/WaterDetectionPbBuilder.h"

#include "exercise_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace wd = ::orx_hal::water_detection_exercise_type;

WaterDetectionPbBuilder::WaterDetectionPbBuilder(SensorClientCallback* callback,
                                                 const GlobalLock& lock, uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

WaterDetectionPbBuilder::~WaterDetectionPbBuilder() = default;

bool WaterDetectionPbBuilder::SendRequest(wd::Request* request) {
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool WaterDetectionPbBuilder::RequestStartWorkout(int32_t hal_exercise_type) {
    wd::Request request;
    wd::Request::StartWorkout* start = request.mutable_start_workout();
    // For a number outside the enumeration, start_workout still goes out, with its exercise type
    // unset.
    if (::exercise_type::ExerciseType_IsValid(hal_exercise_type)) {
        start->set_exercise_type(static_cast<::exercise_type::ExerciseType>(hal_exercise_type));
    }
    return SendRequest(&request);
}

bool WaterDetectionPbBuilder::RequestStopWorkout() {
    wd::Request request;
    // Called only to mark stop_workout as present, since the message has no fields to fill.
    request.mutable_stop_workout();
    return SendRequest(&request);
}

bool WaterDetectionPbBuilder::RequestStopWorkoutTracking() { return RequestStopWorkout(); }

bool WaterDetectionPbBuilder::SubscribeForBatchingData(SensorCounterType, uint32_t) { return true; }

bool WaterDetectionPbBuilder::SubscribeForStreamingData(SensorCounterType) { return true; }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
