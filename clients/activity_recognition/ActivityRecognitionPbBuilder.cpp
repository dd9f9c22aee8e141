/*
 * Turns the client's operations into protobuf requests and the nanoapp's messages back into
 * responses. Each operation fills one request of a single kind and passes it to SendRequest, the
 * one place where ids are assigned and requests reach the transport. The auto-start list is the
 * exception in size: it is split over several requests, each of them complete with the user
 * parameters. The id counter is the only state kept here.
 */
#include "clients/activity_recognition/ActivityRecognitionPbBuilder.h"

#include <log/log.h>

#include <climits>
#include <optional>

#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace ar = ::orx_hal::ar;

namespace {

using PushConfiguration = ar::Request::PushConfiguration;

// A fresh push_configuration request, with the user parameters when both are known.
void StartPushConfiguration(const ::orx_hal::NanoappCalibrations& calibrations,
                            ar::Request* request) {
    // Clearing lets the caller reuse one request object for successive batches; without it,
    // entries already sent would go out again with the next batch.
    request->Clear();
    PushConfiguration* push = request->mutable_push_configuration();
    if (!calibrations.has_calories_user_parameters()) return;
    const auto& user = calibrations.calories_user_parameters();
    // Both or neither: with an age but no resting heart rate, the request carries no user
    // parameters at all.
    if (!user.has_age_years() || !user.has_resting_heart_rate_bpm()) return;
    push->mutable_user_parameters()->set_age_years(user.age_years());
    push->mutable_user_parameters()->set_resting_heart_rate_bpm(user.resting_heart_rate_bpm());
}

}  // namespace

ActivityRecognitionPbBuilder::ActivityRecognitionPbBuilder(SensorClientCallback* callback,
                                                           const GlobalLock& lock,
                                                           uint64_t nanoapp_id)
    : NanoappSensorClient(callback, lock, nanoapp_id) {}

ActivityRecognitionPbBuilder::~ActivityRecognitionPbBuilder() = default;

bool ActivityRecognitionPbBuilder::SendRequest(ar::Request* request) {
    // Every batch of a split configuration passes through here, so each gets an id of its own: 25
    // entries use three consecutive ids.
    request->set_request_id(++request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool ActivityRecognitionPbBuilder::RequestStartWorkoutTracking(const SensorTrackingConfig& config) {
    // Both refusals come before a request is built, so a rejected exercise type uses up no id.
    if (config.hal_exercise_type == 0) return false;
    const std::optional<::exercise_type::ExerciseType> type =
            MapHalExerciseTypeToExerciseType(config.hal_exercise_type);
    if (!type) return false;
    ar::Request request;
    request.mutable_start_workout()->set_exercise_type(*type);
    return SendRequest(&request);
}

bool ActivityRecognitionPbBuilder::RequestStopWorkout() {
    ar::Request request;
    // The mutable_ call is what selects the kind: it marks the empty submessage as present.
    // Without it the request would carry nothing but its id. Pause and resume work the same way.
    request.mutable_stop_workout();
    return SendRequest(&request);
}

bool ActivityRecognitionPbBuilder::RequestPauseWorkout() {
    ar::Request request;
    request.mutable_pause_workout();
    return SendRequest(&request);
}

bool ActivityRecognitionPbBuilder::RequestResumeWorkout() {
    ar::Request request;
    request.mutable_resume_workout();
    return SendRequest(&request);
}

bool ActivityRecognitionPbBuilder::SendArConfigToNanoApp(
        const std::vector<ArAutoStartConfiguration>& configs,
        const ::orx_hal::NanoappCalibrations& calibrations) {
    ar::Request request;
    StartPushConfiguration(calibrations, &request);
    for (size_t i = 0; i < configs.size(); ++i) {
        // Sends the full batch before the entry that would exceed the limit. With 25 entries it
        // sends at i = 10 and i = 20, and the last five go out after the loop; with exactly 10 the
        // loop sends nothing and the final request carries them all. The size check keeps i = 0
        // from sending an empty request first.
        if (i % kMaxAutoStartConfigsPerRequest == 0 &&
            request.push_configuration().auto_start_configs_size() > 0) {
            // Batches sent before a failure are not taken back, so the nanoapp may hold part of
            // the list until the whole of it is sent again.
            if (!SendRequest(&request)) return false;
            StartPushConfiguration(calibrations, &request);
        }
        const ArAutoStartConfiguration& config = configs[i];
        PushConfiguration::AutoStartConfiguration* entry =
                request.mutable_push_configuration()->add_auto_start_configs();
        // Entries come from the platform's exercise types, which the protocol all knows; one it
        // did not would go without a type rather than with a value its enumeration lacks.
        if (const auto type = MapHalExerciseTypeToExerciseType(config.hal_exercise_type)) {
            entry->set_exercise_type(*type);
        }
        entry->set_notification_latency_ms(config.notification_latency_ms);
        entry->set_disabled(config.disable != 0);
    }
    // Sent even without entries, so that the user parameters still reach the nanoapp.
    return SendRequest(&request);
}

bool ActivityRecognitionPbBuilder::ParseResponse(const void* message, ar::Response* response) const {
    // The response is meaningful only when this returns true, so callers must check the result
    // before reading it.
    return ParseProtoFromNanoApp(message, kResponseMessageType, response);
}

// Succeeds without sending a message or using a request id, as does the streaming variant below.
bool ActivityRecognitionPbBuilder::SubscribeForBatchingData(SensorCounterType, uint32_t) {
    return true;
}

bool ActivityRecognitionPbBuilder::SubscribeForStreamingData(SensorCounterType) { return true; }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
