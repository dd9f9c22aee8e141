/*
 * Plays a nanoapp that turns a modelled person's activity into auto-start and auto-stop reports.
 * Host messages are parsed, recorded and applied to the configuration and the workout flags; each
 * tick advances a simulated clock, looks up the person's activity and sends a report if those
 * flags and the time spent in the activity call for one. Both paths run under one mutex, which the
 * functions ending in Locked expect to be held. A flag limits the reports to one per stretch of
 * activity.
 */
#include "sim/ActivityRecognitionNanoapp.h"

#include <log/log.h>
#include <utils/SystemClock.h>

#include <algorithm>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace ar = ::orx_hal::ar;

namespace {

// The exercise type the nanoapp recognises in an activity of the person, if any.
std::optional<::exercise_type::ExerciseType> RecognisedExercise(Activity activity) {
    // Resting leaves the switch and yields nullopt, which TickLocked takes as nothing to start.
    switch (activity) {
        case Activity::kWalking:
            return ::exercise_type::WALKING;
        case Activity::kRunning:
            return ::exercise_type::RUNNING;
        case Activity::kResting:
            break;
    }
    return std::nullopt;
}

}  // namespace

uint64_t ActivityRecognitionNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kActivityRecognitionAppNumber);
}

ActivityRecognitionNanoapp::ActivityRecognitionNanoapp()
    : ActivityRecognitionNanoapp(PersonModel(), Options{}) {}

ActivityRecognitionNanoapp::ActivityRecognitionNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()), person_(std::move(person)), options_(options) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
    // Taken from the model so that the first tick sees no change: a person walking from the start
    // is dated from 0, and a latency of 5000 ms is met at the fifth 1000 ms tick, not the sixth.
    activity_ = person_.StateAt(0).activity;
}

ActivityRecognitionNanoapp::~ActivityRecognitionNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void ActivityRecognitionNanoapp::OnMessage(uint32_t message_type,
                                           const std::vector<uint8_t>& payload, uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bumped ahead of the parse because a refused message returns early. The lock is still held,
    // so a condition that calls an accessor blocks until the handling is finished.
    changes_.Bump();
    ar::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    received_.push_back(request);
    HandleRequestLocked(request);
}

void ActivityRecognitionNanoapp::HandleRequestLocked(const ar::Request& request) {
    // The outcome is not used here: a request with a bad id is still carried out.
    requests_.CheckId(request.has_request_id(), request.request_id());
    switch (request.request_case()) {
        case ar::Request::kPushConfiguration: {
            const ar::Request::PushConfiguration& push = request.push_configuration();
            // Ten entries pass and eleven are noted as an error, yet the loop below applies them
            // all.
            if (push.auto_start_configs_size() > kMaxEntriesPerRequest) {
                requests_.Error(std::to_string(push.auto_start_configs_size()) +
                                " auto-start entries in one request");
            }
            for (const auto& entry : push.auto_start_configs()) {
                if (!entry.has_exercise_type()) {
                    requests_.Error("an auto-start entry without exercise type");
                    continue;
                }
                // Pushes merge by exercise type: named types are replaced, the others stay.
                // Leaving a type out therefore does not turn it off; an entry with `disabled` set
                // does. If a type comes twice, the later entry wins.
                configuration_[entry.exercise_type()] = {entry.notification_latency_ms(),
                                                         entry.disabled()};
            }
            if (push.has_user_parameters()) {
                const auto& user = push.user_parameters();
                if (!user.has_age_years() || !user.has_resting_heart_rate_bpm()) {
                    requests_.Error("user parameters with only one of their values");
                }
                user_parameters_ = user;
            }
            break;
        }
        case ar::Request::kStartWorkout:
            if (!request.start_workout().has_exercise_type() ||
                request.start_workout().exercise_type() == ::exercise_type::NONE) {
                requests_.Error("a workout start without exercise type");
            }
            workout_running_ = true;
            workout_paused_ = false;
            break;
        case ar::Request::kStopWorkout:
            workout_running_ = false;
            workout_paused_ = false;
            break;
        case ar::Request::kPauseWorkout:
            // TickLocked reads this only while a workout runs, and both start and resume clear it,
            // so a pause without a workout has no effect.
            workout_paused_ = true;
            break;
        case ar::Request::kResumeWorkout:
            // A resume after a restart of the nanoapp brings the workout back too.
            workout_running_ = true;
            workout_paused_ = false;
            break;
        case ar::Request::REQUEST_NOT_SET:
            requests_.Error("a request without content");
            break;
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void ActivityRecognitionNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    changes_.Bump();
}

void ActivityRecognitionNanoapp::TickLocked() {
    // Time moves first, so the person is judged at the end of the sample.
    elapsed_ms_ += options_.sample_period_ms;
    const Activity activity = person_.StateAt(elapsed_ms_).activity;
    if (activity != activity_) {
        activity_ = activity;
        activity_since_ms_ = elapsed_ms_;
        reported_this_activity_ = false;
    }
    if (reported_this_activity_) return;
    const uint64_t lasted_ms = elapsed_ms_ - activity_since_ms_;

    ar::ArEvent event;
    if (workout_running_) {
        // With the defaults, a person first seen resting at 20000 ms is still passed over at 24000
        // and gets the auto-stop at 25000.
        if (workout_paused_ || activity_ != Activity::kResting ||
            lasted_ms < options_.auto_stop_after_ms) {
            return;
        }
        event.mutable_auto_stop();
        ++auto_stops_sent_;
    } else {
        const std::optional<::exercise_type::ExerciseType> exercise = RecognisedExercise(activity_);
        if (!exercise) return;
        const auto entry = configuration_.find(*exercise);
        // An exercise type that was never pushed counts as off. A latency of 0 reports at the
        // first sample of the activity.
        if (entry == configuration_.end() || entry->second.disabled ||
            lasted_ms < entry->second.notification_latency_ms) {
            return;
        }
        ar::ArEvent::AutoStartEvent* start = event.mutable_auto_start();
        start->set_state(ar::ArEvent::AutoStartEvent::STATE_1);
        start->set_exercise_type(*exercise);
        ++auto_starts_sent_;
    }
    // Set whatever becomes of the sending, so a report the host misses is not repeated during the
    // same stretch.
    reported_this_activity_ = true;
    SendEventLocked(event);
}

void ActivityRecognitionNanoapp::SendEventLocked(const ar::ArEvent& event) {
    ar::Response response;
    // Reports are unsolicited, so they carry the id of the latest request rather than that of one
    // they answer.
    response.set_response_id(requests_.last_request_id());
    *response.mutable_timestamped_data()->mutable_event() = event;
    response.mutable_timestamped_data()->set_timestamp(NowNsLocked());
    const std::string bytes = response.SerializeAsString();
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ActivityRecognitionNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // Each call advances one sample period whatever the interval: 100 ms with a 1000 ms period
    // runs ten times as fast as real time.
    ticking_.Start(interval, [this] { Tick(); });
}

void ActivityRecognitionNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void ActivityRecognitionNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.clear();
    user_parameters_.reset();
    workout_running_ = false;
    workout_paused_ = false;
    reported_this_activity_ = false;
    // The activity itself goes on but is dated from now, so a person who keeps walking must fulfil
    // the latency again after a new push, and can then be reported anew.
    activity_since_ms_ = elapsed_ms_;
    // The host's request ids go on across a restart of the nanoapp.
    changes_.Bump();
}

std::vector<ar::Request> ActivityRecognitionNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::map<int32_t, ActivityRecognitionNanoapp::AutoStartEntry>
ActivityRecognitionNanoapp::AutoStartConfiguration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return configuration_;
}

std::optional<ar::Request::PushConfiguration::UserParameters>
ActivityRecognitionNanoapp::UserParameters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_parameters_;
}

bool ActivityRecognitionNanoapp::WorkoutRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workout_running_;
}

uint32_t ActivityRecognitionNanoapp::AutoStartsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return auto_starts_sent_;
}

uint32_t ActivityRecognitionNanoapp::AutoStopsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return auto_stops_sent_;
}

std::vector<std::string> ActivityRecognitionNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

bool ActivityRecognitionNanoapp::WaitUntil(const std::function<bool()>& condition,
                                           std::chrono::milliseconds timeout) const {
    // The mutex is passed on unlocked, because accessors called by the condition lock it
    // themselves and std::mutex is not recursive.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
