/*
 * Turns simulated time into threshold crossings. Host messages arm, replace or clear thresholds,
 * and each tick advances the clock, samples the person and the workout once, and tests what is
 * armed against those samples. A crossing is recorded, sent and then disarmed, so it is reported
 * once per arming. Requests and ticks come from different threads and meet in state guarded by one
 * mutex, which stays held through the whole of a request or a batch of ticks.
 */
#include "sim/ThresholdNanoapp.h"

#include <log/log.h>
#include <utils/SystemClock.h>

#include <algorithm>
#include <utility>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace th = ::orx_hal::threshold;

namespace {

constexpr double kMillisPerKmAtOneMps = 1000.0 * 1000.0;

}  // namespace

uint64_t ThresholdNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kThresholdingAppNumber);
}

ThresholdNanoapp::ThresholdNanoapp() : ThresholdNanoapp(PersonModel(), Options{}) {}

ThresholdNanoapp::ThresholdNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()), person_(std::move(person)), options_(options) {
    // Report timestamps are this start plus elapsed_ms_, so they advance with ticks and not with
    // real time.
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// Joins the ticking thread while the members that Tick uses still exist.
ThresholdNanoapp::~ThresholdNanoapp() { StopTicking(); }

void ThresholdNanoapp::SetWorkoutSource(WorkoutSource source) {
    // The lock keeps the source from being swapped in the middle of a tick. An empty function
    // counts as no workout.
    std::lock_guard<std::mutex> lock(mutex_);
    workout_source_ = std::move(source);
}

// ---- Host requests ------------------------------------------------------------------------------

void ThresholdNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                 uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted for rejected messages too, since a waiter may be looking for the protocol error they
    // leave.
    changes_.Bump();
    th::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    // Recorded before the content is checked, so the list also holds requests that are then
    // refused.
    received_.push_back(request);
    HandleRequestLocked(request);
}

void ThresholdNanoapp::HandleRequestLocked(const th::Request& request) {
    requests_.CheckId(request.has_request_id(), request.request_id());
    // Noted without returning: a set or clear in the same request still takes effect.
    if (request.has_push_configuration()) {
        requests_.Error("a push of configuration (the host never sends one)");
    }
    // Equal flags mean both or neither. Such a request changes no threshold.
    if (request.has_set_threshold() == request.has_clear_threshold()) {
        requests_.Error("a request with neither or both of set and clear");
        return;
    }
    if (request.has_set_threshold()) {
        const th::Request::SetThreshold& set = request.set_threshold();
        if (!set.has_sensor_type()) {
            requests_.Error("a threshold without sensor type");
            return;
        }
        if (set.segment_transition()) {
            // The segment it ends runs from now: the host arms the transition as the segment
            // starts, and per-segment values count from here.
            const std::optional<WorkoutProgress> workout =
                    workout_source_ ? workout_source_() : std::nullopt;
            // LTE is chosen by the absence of a GTE value, so a request with both bounds is
            // watched as GTE. Armed at 1200 m with a GTE of 400 on SEGMENT_DISTANCE, it is reached
            // when the workout stands at 1600 m. Without a workout the start is 0.
            SegmentTransition transition{set.sensor_type(),
                                         !set.has_gte_threshold(),
                                         {},
                                         workout ? workout->distance_m : 0.0};
            transition.threshold.value = transition.lte ? set.lte_threshold() : set.gte_threshold();
            transition.threshold.debounce_s =
                    transition.lte ? set.lte_debounce_s() : set.gte_debounce_s();
            // There is one slot: a new transition replaces the old one together with its hold
            // time.
            segment_transition_ = transition;
            return;
        }
        Watch& watch = watched_[set.sensor_type()];
        // The two bounds are replaced independently, so setting one leaves the other and its hold
        // time alone. Setting a bound again empties its hold time, and its debounce starts over.
        if (set.has_gte_threshold())
            watch.gte = Threshold{set.gte_threshold(), set.gte_debounce_s(), std::nullopt};
        if (set.has_lte_threshold())
            watch.lte = Threshold{set.lte_threshold(), set.lte_debounce_s(), std::nullopt};
        return;
    }
    const th::Request::ClearThreshold& clear = request.clear_threshold();
    if (clear.segment_transition()) {
        segment_transition_.reset();
        return;
    }
    const auto watch = watched_.find(clear.sensor_type());
    // Clearing a metric that is not watched is accepted silently, for instance when its threshold
    // has just been spent.
    if (watch == watched_.end()) return;
    if (clear.gte_flag()) watch->second.gte.reset();
    if (clear.lte_flag()) watch->second.lte.reset();
    // The entry goes with its last bound, which keeps the metric out of Watched().
    if (!watch->second.gte && !watch->second.lte) watched_.erase(watch);
}

// ---- Time ---------------------------------------------------------------------------------------

void ThresholdNanoapp::Tick(uint32_t samples) {
    // Held for the whole batch: with 60 samples, requests and accessors wait until all 60 periods
    // have passed, and waiters are woken once.
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    changes_.Bump();
}

// An unknown value is nullopt and not 0, because 0 would satisfy any LTE threshold of zero or
// more.
std::optional<double> ThresholdNanoapp::ValueLocked(
        th::ThresholdSensorType type, const PersonState& person,
        const std::optional<WorkoutProgress>& workout) const {
    switch (type) {
        case th::DISTANCE_ALWAYS_ON:
            return person.distance_m;
        case th::SPEED:
            return person.speed_mps;
        case th::PACE:
            // At rest the division below has no usable result, so there is no pace.
            if (person.speed_mps <= 0.0) return std::nullopt;
            return kMillisPerKmAtOneMps / person.speed_mps;
        case th::STEPS_PER_MINUTES:
            return person.cadence_steps_per_s * 60.0;
        case th::HEART_RATE:
            return person.heart_rate_bpm;
        case th::DISTANCE_WORKOUT:
            if (!workout) return std::nullopt;
            return workout->distance_m;
        case th::AVG_PACE:
            if (!workout || workout->distance_m <= 0.0) return std::nullopt;
            // Milliseconds times 1000 over metres gives milliseconds per kilometre: 600,000 ms
            // over 2000 m is 300,000.
            return static_cast<double>(workout->active_ms) * 1000.0 / workout->distance_m;
        // SEGMENT_DISTANCE also ends here, since it needs the start distance kept with the
        // transition; TickLocked works it out itself.
        default:
            return std::nullopt;
    }
}

// The first sample beyond the threshold starts the hold, and one sample short of it ends the hold.
// With a debounce of 3 s and ticks of 1000 ms, a value first beyond at 5000 ms counts as crossed
// at 8000 ms. A debounce of 0 is met on the first such tick.
bool ThresholdNanoapp::CrossedLocked(Threshold* threshold, bool lte, double value) const {
    const bool beyond = lte ? value <= threshold->value : value >= threshold->value;
    if (!beyond) {
        threshold->held_since_ms.reset();
        return false;
    }
    if (!threshold->held_since_ms) threshold->held_since_ms = elapsed_ms_;
    return elapsed_ms_ - *threshold->held_since_ms >=
           static_cast<uint64_t>(threshold->debounce_s) * 1000;
}

void ThresholdNanoapp::TickLocked() {
    // Time moves first, so the first tick samples the person at the end of its period.
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState person = person_.StateAt(elapsed_ms_);
    // Asked once per tick, so the transition and the metrics are judged on the same workout
    // figures.
    const std::optional<WorkoutProgress> workout =
            workout_source_ ? workout_source_() : std::nullopt;

    if (segment_transition_) {
        std::optional<double> value;
        if (segment_transition_->sensor_type == th::SEGMENT_DISTANCE) {
            if (workout)
                value = workout->distance_m - segment_transition_->segment_start_distance_m;
        } else {
            value = ValueLocked(segment_transition_->sensor_type, person, workout);
        }
        // Tested ahead of the metrics, so a transition precedes metric crossings of the same tick
        // in the records.
        if (value &&
            CrossedLocked(&segment_transition_->threshold, segment_transition_->lte, *value)) {
            SendCrossingLocked(segment_transition_->sensor_type, *value, segment_transition_->lte,
                               true);
            segment_transition_.reset();
        }
    }
    for (auto it = watched_.begin(); it != watched_.end();) {
        Watch& watch = it->second;
        const std::optional<double> value = ValueLocked(it->first, person, workout);
        if (value) {
            // A crossed threshold is spent: the host sets it again if it wants it watched.
            if (watch.gte && CrossedLocked(&*watch.gte, false, *value)) {
                SendCrossingLocked(it->first, *value, false, false);
                watch.gte.reset();
            }
            if (watch.lte && CrossedLocked(&*watch.lte, true, *value)) {
                SendCrossingLocked(it->first, *value, true, false);
                watch.lte.reset();
            }
        }
        // Erasing from a map invalidates just the erased iterator, so the loop continues from the
        // one that erase returns.
        it = watch.gte || watch.lte ? std::next(it) : watched_.erase(it);
    }
}

void ThresholdNanoapp::SendCrossingLocked(th::ThresholdSensorType type, double value, bool lte,
                                          bool segment_transition) {
    th::Response response;
    // The id comes from the request record; a threshold keeps no id of its own.
    response.set_request_id(requests_.last_request_id());
    response.set_timestamp_ns(NowNsLocked());
    th::Response::ThresholdCrossed* crossed = response.mutable_threshold_crossed();
    crossed->set_sensor_type(type);
    crossed->set_crossed_value(static_cast<float>(value));
    if (lte) crossed->set_lte_value(static_cast<float>(value));
    if (segment_transition) crossed->set_segment_transition(true);
    // Recorded before sending, so CrossingsSent also lists reports the host was away for.
    crossings_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the report.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void ThresholdNanoapp::StartTicking(std::chrono::milliseconds interval) {
    ticking_.Start(interval, [this] { Tick(); });
}

// Must not be called with mutex_ held: the join would wait for a Tick that is itself waiting for
// that mutex.
void ThresholdNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void ThresholdNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    // elapsed_ms_ and the workout source are kept, so distance and timestamps do not jump back at
    // a restart.
    watched_.clear();
    segment_transition_.reset();
    // The host's request ids go on across a restart of the nanoapp.
    changes_.Bump();
}

std::vector<th::Request> ThresholdNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::map<th::ThresholdSensorType, ThresholdNanoapp::Watch> ThresholdNanoapp::Watched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watched_;
}

std::vector<th::Response> ThresholdNanoapp::CrossingsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return crossings_;
}

std::vector<std::string> ThresholdNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

bool ThresholdNanoapp::WaitUntil(const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout) const {
    // mutex_ is passed on unlocked: it is not recursive, and the condition may call accessors that
    // lock it.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
