/*
 * Simulates four kinds of nanoapp that share one request and response protocol: distance,
 * elevation, auto-pause and heart-rate configuration. Host requests arrive in OnMessage and change
 * the workout state, the delivery modes or the totals; ticks move simulated time, add the person's
 * movement to an always-on and a workout counter, and send what is due. Both paths meet in
 * SendLocked, which records each response and passes it to the host. mutex_ guards this state and
 * stays held while sending, so methods ending in Locked expect the caller to hold it.
 */
#include "sim/DistanceElevationNanoapp.h"

#include <log/log.h>
#include <utils/SystemClock.h>

#include <algorithm>
#include <cmath>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace de = ::distance_elevation;

namespace {

constexpr uint64_t kVendorPrefix = 0x546F6C7661;
constexpr uint32_t kDistanceAppNumber = 0x001023;
constexpr uint32_t kElevationAppNumber = 0x001024;
constexpr uint32_t kAutoPauseAppNumber = 0x001034;
constexpr uint32_t kHeartRateConfigurationAppNumber = 0x001035;
// Responses kept for Sent().
constexpr size_t kMaxSentKept = 4096;
// The batching period of a batching request that names none.
constexpr uint32_t kDefaultBatchingPeriodS = 10;

// Rounds to the nearest unit instead of cutting off. A longitude of 180 degrees gives 1800000000,
// which still fits 32 signed bits.
int32_t ToE7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }

}  // namespace

uint64_t DistanceElevationNanoapp::AppIdOf(Kind kind) {
    uint32_t app_number = kDistanceAppNumber;
    switch (kind) {
        case Kind::kDistance:
            break;
        case Kind::kElevation:
            app_number = kElevationAppNumber;
            break;
        case Kind::kAutoPause:
            app_number = kAutoPauseAppNumber;
            break;
        case Kind::kHeartRateConfiguration:
            app_number = kHeartRateConfigurationAppNumber;
            break;
    }
    // The prefix fills the upper 40 bits and the app number the lower 24, so an app number must
    // stay below 2^24. The distance kind gives 0x546F6C7661001023.
    return (kVendorPrefix << 24) | app_number;
}

const char* DistanceElevationNanoapp::WorkoutRequestName(WorkoutRequest::Kind kind) {
    switch (kind) {
        case WorkoutRequest::Kind::kStart:
            return "start";
        case WorkoutRequest::Kind::kResume:
            return "resume";
        case WorkoutRequest::Kind::kPause:
            return "pause";
        case WorkoutRequest::Kind::kStop:
            return "stop";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// The result depends on the version alone, so a caller can rebuild the model sent for a given
// version and compare. Four buckets of 0.5 Hz from 1.5 Hz reach up to 3.5 Hz.
de::CalibrationModel DistanceElevationNanoapp::LearnedCalibrationModel(uint32_t version) {
    // Step length grows with step frequency, from a walker's to a runner's, and lengthens a
    // little with every version as the nanoapp learns the person's stride.
    constexpr uint32_t kBuckets = 4;
    constexpr uint32_t kEntriesPerBucket = 2;
    de::CalibrationModel model;
    model.set_min_freq_hz(1.5f);
    model.set_bucket_size_hz(0.5f);
    model.set_num_buckets(kBuckets);
    model.set_entries_per_bucket(kEntriesPerBucket);
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
        de::CalibrationModel::CalibrationBucket* added = model.add_buckets();
        for (uint32_t entry = 0; entry < kEntriesPerBucket; ++entry) {
            de::CalibrationModel::CalibrationBucket::CalibrationEntry* e = added->add_entries();
            // Version 1, bucket 2, entry 1 gives tag 100 + 4 + 1 = 105 and a step of 0.70 + 0.24 +
            // 0.01 + 0.001 = 0.951 m. A version uses only eight tags, so the factor of 100 keeps
            // versions apart.
            e->set_entry_tag(static_cast<uint64_t>(version) * 100 + bucket * kEntriesPerBucket +
                             entry);
            e->set_step_length_m(0.70f + 0.12f * bucket + 0.01f * entry + 0.001f * version);
        }
    }
    return model;
}

// Each version adds an eighth, which a float holds exactly for small versions: version 1 gives
// 0.625.
float DistanceElevationNanoapp::LearnedPressureBiasHpa(uint32_t version) {
    return 0.5f + 0.125f * static_cast<float>(version);
}

DistanceElevationNanoapp::DistanceElevationNanoapp(Kind kind)
    : DistanceElevationNanoapp(kind, PersonModel(), Options()) {}

DistanceElevationNanoapp::DistanceElevationNanoapp(Kind kind, PersonModel person, Options options)
    : SimulatedNanoapp(AppIdOf(kind)),
      kind_(kind),
      person_(std::move(person)),
      options_(std::move(options)) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// Ticking has to end before the members go, because the ticking callback uses this object.
DistanceElevationNanoapp::~DistanceElevationNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void DistanceElevationNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                         uint16_t) {
    if (message_type != kRequestMessageType) return;
    de::Request request;
    if (!request.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
        ALOGW("Simulated nanoapp 0x%llx: dropped a request that does not parse",
              static_cast<unsigned long long>(AppId()));
        return;
    }
    // Recording, waking the waiters and handling happen under one lock. A waiter in
    // WaitForRequests needs the same lock to go on, so by the time it sees the request, the
    // request's effects are in place as well.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(request);
    requests_changed_.notify_all();
    HandleRequestLocked(request);
}

void DistanceElevationNanoapp::HandleRequestLocked(const de::Request& request) {
    if (kind_ == Kind::kHeartRateConfiguration &&
        (request.has_start_workout() || request.has_stop_workout())) {
        // The heart-rate configuration nanoapp confirms each workout request it takes.
        de::Response taken;
        taken.set_request_id(request.request_id());
        SendLocked(taken);
    }
    switch (request.request_case()) {
        case de::Request::kRequestData:
            HandleRequestDataLocked(request.request_id(), request.request_data());
            break;
        case de::Request::kStartWorkout:
            workout_started_ = true;
            workout_paused_ = false;
            // A resume keeps the sample count. A new workout zeroes it but leaves workout_ alone:
            // that counter is cleared by the final stop, so totals the host pushed before the
            // start survive.
            if (request.start_workout().is_new_workout()) {
                workout_samples_ = 0;
                if (kind_ == Kind::kElevation) SendGeoidPollLocked();
            }
            // A stop while auto-paused counts from the (re)start on.
            still_ms_ = 0;
            break;
        case de::Request::kStopWorkout:
            // A pause only raises a flag, and the totals and the sample count stay for a resume. A
            // final stop replaces the whole workout counter, and with it the delivery settings and
            // the samples not yet sent.
            if (request.stop_workout().is_pause()) {
                workout_paused_ = true;
            } else {
                workout_started_ = false;
                workout_paused_ = false;
                workout_ = Counter();
                auto_paused_ = false;
                still_ms_ = 0;
            }
            break;
        case de::Request::kPushConfiguration:
            HandlePushLocked(request.push_configuration());
            break;
        default:
            break;
    }
}

void DistanceElevationNanoapp::HandleRequestDataLocked(uint64_t request_id,
                                                       const de::Request::RequestData& data) {
    // CounterOf maps whatever is not WORKOUT to the always-on counter, so other types must be
    // turned away here or they would change that one. Such a request gets no answer, not even to a
    // flush.
    if (data.counter_type() != de::ALWAYS_ON && data.counter_type() != de::WORKOUT) return;
    Counter& counter = CounterOf(data.counter_type());
    switch (data.delivery_type()) {
        case de::Request::STREAMING:
            // Samples left over from batching go out before streaming begins, which keeps them
            // ahead of newer ones.
            SendBufferedLocked(data.counter_type());
            counter.delivery = Delivery::kStreaming;
            break;
        case de::Request::BATCHING:
            counter.delivery = Delivery::kBatching;
            counter.batching_period_s = data.batching_configuration().batching_period_s();
            // A period of zero would make the batch count as full on each tick, which amounts to
            // streaming.
            if (counter.batching_period_s == 0) counter.batching_period_s = kDefaultBatchingPeriodS;
            break;
        case de::Request::FLUSH: {
            // The data goes first and the acknowledgement last, so the host has been sent the
            // buffered samples by the time it sees its request id. The delivery mode stays as it
            // was.
            SendBufferedLocked(data.counter_type());
            de::Response ack;
            ack.set_request_id(request_id);
            SendLocked(ack);
            break;
        }
        case de::Request::STOP:
            counter.delivery = Delivery::kNone;
            // Samples not yet sent are discarded; a host that wants them has to flush before it
            // stops.
            counter.buffered.clear();
            break;
        default:
            break;
    }
}

// Takes over only the parts present in the push and leaves the others as they are. A counter state
// replaces the total instead of adding to it, and later ticks count on from there: a pushed
// distance of 500 m followed by 3 m of movement reads 503 m. No response is sent.
void DistanceElevationNanoapp::HandlePushLocked(const de::Request::PushConfiguration& push) {
    if (push.has_calibration_model()) active_model_ = push.calibration_model();
    if (push.has_auto_pause_configuration()) {
        auto_paused_ = push.auto_pause_configuration().auto_paused();
    }
    for (const de::Request::CounterState& state : push.counter_states()) {
        if (state.counter_type() != de::ALWAYS_ON && state.counter_type() != de::WORKOUT) continue;
        Counter& counter = CounterOf(state.counter_type());
        switch (state.data_case()) {
            case de::Request::CounterState::kDistance:
                counter.distance_m = state.distance().distance_m();
                break;
            case de::Request::CounterState::kElevationGain:
                counter.elevation_gain_m = state.elevation_gain().elevation_gain_m();
                break;
            case de::Request::CounterState::kFlightsOfStairs:
                counter.flights = state.flights_of_stairs().flights();
                // The part climbed toward the old count's next flight no longer applies, so the
                // next flight needs a full kFlightHeightM.
                counter.climb_toward_next_flight_m = 0.0;
                break;
            default:
                break;
        }
    }
}

// ---- Simulated time ----------------------------------------------------------------------------

void DistanceElevationNanoapp::Tick(uint32_t samples) {
    // The lock covers the whole run of samples, so readers see the state before or after all of
    // them, and host requests wait until the run ends.
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
}

// Only upward movement counts: a descent neither lowers the gain nor eats into the climb toward
// the next flight. The rest carries over between calls, and the loop allows several flights in one
// step. From a rest of zero, a climb of 2.5 flight heights adds two flights and keeps half a
// height.
void DistanceElevationNanoapp::Advance(Counter* counter, double distance_m, double climb_m) {
    counter->distance_m += distance_m;
    if (climb_m <= 0.0) return;
    counter->elevation_gain_m += climb_m;
    counter->climb_toward_next_flight_m += climb_m;
    while (counter->climb_toward_next_flight_m >= kFlightHeightM) {
        counter->climb_toward_next_flight_m -= kFlightHeightM;
        ++counter->flights;
    }
}

// Advances simulated time by one sample. The counters grow by the difference between two states of
// the person model and do not copy its totals, which is what lets them continue from values the
// host pushed or from zero after a reset.
void DistanceElevationNanoapp::TickLocked() {
    const PersonState before = person_.StateAt(elapsed_ms_);
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState now = person_.StateAt(elapsed_ms_);
    const double distance_m = now.distance_m - before.distance_m;
    const double climb_m = now.altitude_m - before.altitude_m;

    // Read once, so that the whole tick works with one answer even when the auto-pause detection
    // below changes auto_paused_.
    const bool workout_running = WorkoutRunningLocked();
    Advance(&always_on_, distance_m, climb_m);
    if (workout_running) {
        Advance(&workout_, distance_m, climb_m);
        ++workout_samples_;
    }

    // Runs after the counters have advanced, so a sample holds the totals at the end of this tick.
    // A counter without delivery still counts but buffers nothing, and a workout that is not
    // running adds no samples and keeps those it has buffered.
    for (de::CounterType counter_type : {de::ALWAYS_ON, de::WORKOUT}) {
        Counter& counter = CounterOf(counter_type);
        if (counter.delivery == Delivery::kNone) continue;
        if (counter_type == de::WORKOUT && !workout_running) continue;
        AppendSamplesLocked(counter_type, now, &counter.buffered);
        const bool batch_full = counter.buffered.size() * options_.sample_period_ms >=
                                static_cast<uint64_t>(counter.batching_period_s) * 1000;
        if (counter.delivery == Delivery::kStreaming || batch_full) {
            SendBufferedLocked(counter_type);
        }
    }

    // Tests workout_started_ and not workout_running, so detection goes on while a started workout
    // is not running; otherwise movement after a pause could go unnoticed.
    if (kind_ == Kind::kAutoPause && workout_started_) DetectAutoPauseLocked(now);
    if (!workout_running || (kind_ != Kind::kDistance && kind_ != Kind::kElevation)) return;
    const uint32_t learn_every = options_.calibration_interval_samples;
    // The count was raised above, so it is at least 1 here: an interval of 60 fires at samples 60,
    // 120 and so on, not at the start. Zero turns learning off and must be tested first, since a
    // remainder by zero is undefined.
    if (learn_every != 0 && workout_samples_ % learn_every == 0) {
        de::Response learned;
        if (kind_ == Kind::kDistance) {
            *learned.mutable_calibration_model() = LearnedCalibrationModel(++learned_versions_);
        } else {
            learned.mutable_elevation_configuration()->set_pressure_bias_hpa(
                    LearnedPressureBiasHpa(++learned_versions_));
        }
        // What was learned only goes to the host. active_model_ does not change here; it takes a
        // model when the host pushes one.
        SendLocked(learned);
    }
    const uint32_t poll_every = options_.geoid_poll_interval_samples;
    // Comes on top of the poll sent when a new workout starts. As above, an interval of zero turns
    // the polling off.
    if (kind_ == Kind::kElevation && poll_every != 0 && workout_samples_ % poll_every == 0) {
        SendGeoidPollLocked();
    }
}

void DistanceElevationNanoapp::AppendSamplesLocked(
        de::CounterType counter_type, const PersonState& person,
        std::vector<de::Response::TimestampedData>* out) const {
    const Counter& counter = CounterOf(counter_type);
    // Milliseconds become nanoseconds: 2500 ms after the start adds 2500000000. Entries made in
    // one tick share this timestamp.
    const uint64_t timestamp_ns = start_time_ns_ + elapsed_ms_ * 1000000;
    // The returned pointer is good only until the next add(), because growing the vector may move
    // its elements. Each use below therefore fills its entry in the same statement.
    auto add = [&] {
        out->emplace_back();
        out->back().set_timestamp(timestamp_ns);
        return &out->back();
    };
    // These kinds have no counter samples. Their buffers stay empty, and SendBufferedLocked then
    // sends nothing.
    if (kind_ == Kind::kAutoPause || kind_ == Kind::kHeartRateConfiguration) return;
    if (kind_ == Kind::kDistance) {
        add()->mutable_distance()->set_distance_m(static_cast<float>(counter.distance_m));
        return;
    }
    add()->mutable_elevation_gain()->set_elevation_gain_m(
            static_cast<float>(counter.elevation_gain_m));
    add()->mutable_flights_of_stairs()->set_flights(counter.flights);
    // Only the workout counter carries the altitude itself, and it comes from the person model, so
    // pushed totals do not affect it.
    if (counter_type == de::WORKOUT) {
        add()->mutable_absolute_elevation()->set_elevation_m(static_cast<float>(person.altitude_m));
    }
}

void DistanceElevationNanoapp::SendBufferedLocked(de::CounterType counter_type) {
    Counter& counter = CounterOf(counter_type);
    // Without this, a flush or a switch to streaming with nothing buffered would send a response
    // that has no data.
    if (counter.buffered.empty()) return;
    de::Response response;
    response.set_counter_type(counter_type);
    for (auto& sample : counter.buffered) *response.add_timestamped_data() = std::move(sample);
    counter.buffered.clear();
    SendLocked(response);
}

void DistanceElevationNanoapp::SendGeoidPollLocked() {
    const PersonState person = person_.StateAt(elapsed_ms_);
    de::Response response;
    de::Response::ElevationConfigurationPoll::DistanceBasedExpiringGeoidHeightPoll* poll =
            response.mutable_single_event()
                    ->mutable_elevation_configuration_poll()
                    ->mutable_geoid_height_poll();
    poll->set_lat_deg_e7(ToE7(person.latitude_deg));
    poll->set_lng_deg_e7(ToE7(person.longitude_deg));
    SendLocked(response);
}

// Pausing needs an unbroken standstill, while resuming takes a single moving sample. With samples
// of 1000 ms and a limit of 3000 ms, still_ms_ reads 1000, 2000, 3000 and the third still sample
// pauses; one moving sample sets it back to 0. A response goes out only on a change.
void DistanceElevationNanoapp::DetectAutoPauseLocked(const PersonState& person) {
    const bool still = person.speed_mps <= 0.0;
    still_ms_ = still ? still_ms_ + options_.sample_period_ms : 0;
    const bool pause = still && !auto_paused_ && still_ms_ >= options_.auto_pause_after_ms;
    const bool resume = !still && auto_paused_;
    if (!pause && !resume) return;
    // Exactly one of the two flags is true here, so pause alone gives the new state.
    auto_paused_ = pause;
    de::Response response;
    response.set_counter_type(de::WORKOUT);
    de::Response::TimestampedData* entry = response.add_timestamped_data();
    entry->set_timestamp(start_time_ns_ + elapsed_ms_ * 1000000);
    entry->mutable_auto_pause()->set_state(pause ? de::PAUSED : de::RESUMED);
    SendLocked(response);
}

void DistanceElevationNanoapp::SendLocked(const de::Response& response) {
    // Drops the oldest response once the limit is reached, so Sent() returns the latest 4096 at
    // most. A response is recorded whether or not it reaches the host.
    if (sent_.size() == kMaxSentKept) sent_.erase(sent_.begin());
    sent_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the message.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// ---- Ticking thread ----------------------------------------------------------------------------

void DistanceElevationNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // The interval sets how often ticks come, while the simulated time of a sample is
    // sample_period_ms, so simulated time can run faster or slower than the clock.
    ticking_.Start(interval, [this] { Tick(); });
}

void DistanceElevationNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records -------------------------------------------------------------------------

void DistanceElevationNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    always_on_ = Counter();
    workout_ = Counter();
    workout_started_ = false;
    workout_paused_ = false;
    workout_samples_ = 0;
    active_model_.reset();
    auto_paused_ = false;
    still_ms_ = 0;
}

DistanceElevationNanoapp::Counter& DistanceElevationNanoapp::CounterOf(de::CounterType type) {
    return type == de::WORKOUT ? workout_ : always_on_;
}

const DistanceElevationNanoapp::Counter& DistanceElevationNanoapp::CounterOf(
        de::CounterType type) const {
    return type == de::WORKOUT ? workout_ : always_on_;
}

std::vector<de::Request> DistanceElevationNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool DistanceElevationNanoapp::WaitForRequests(
        const std::function<bool(const std::vector<de::Request>&)>& condition,
        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with mutex_ held, so it must not call methods of this object that take
    // the lock. It is checked before waiting, so requests already received count, and once more
    // when the time is up.
    return requests_changed_.wait_for(lock, timeout, [&] { return condition(received_); });
}

// Derived anew from the recorded requests, in order of arrival and without those of other types.
// Pauses and stops leave the mode, exercise type and GNSS fields at their defaults.
std::vector<DistanceElevationNanoapp::WorkoutRequest> DistanceElevationNanoapp::WorkoutRequests()
        const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WorkoutRequest> requests;
    for (const de::Request& request : received_) {
        WorkoutRequest seen;
        if (request.has_start_workout()) {
            const de::Request::StartWorkout& start = request.start_workout();
            seen.kind = start.is_new_workout() ? WorkoutRequest::Kind::kStart
                                               : WorkoutRequest::Kind::kResume;
            seen.workout_mode = static_cast<int32_t>(start.workout_mode());
            seen.exercise_type = start.exercise_type();
            seen.gnss_enabled = start.gnss_enabled();
        } else if (request.has_stop_workout()) {
            seen.kind = request.stop_workout().is_pause() ? WorkoutRequest::Kind::kPause
                                                          : WorkoutRequest::Kind::kStop;
        } else {
            continue;
        }
        requests.push_back(seen);
    }
    return requests;
}

std::vector<de::Response> DistanceElevationNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

bool DistanceElevationNanoapp::IsAutoPaused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return auto_paused_;
}

// Empty until the host pushes a model, and again after ResetState.
std::optional<de::CalibrationModel> DistanceElevationNanoapp::ActiveCalibrationModel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_model_;
}

// As in CounterOf, a type other than WORKOUT reads the always-on counter.
double DistanceElevationNanoapp::DistanceM(de::CounterType counter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CounterOf(counter).distance_m;
}

double DistanceElevationNanoapp::ElevationGainM(de::CounterType counter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CounterOf(counter).elevation_gain_m;
}

int32_t DistanceElevationNanoapp::Flights(de::CounterType counter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CounterOf(counter).flights;
}

std::optional<DistanceElevationNanoapp::WorkoutTotals> DistanceElevationNanoapp::Workout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workout_started_) return std::nullopt;
    // The duration comes from counted samples, so time in which the workout was not running is
    // left out: 90 samples of 1000 ms give 90000 ms. A paused workout is still started and returns
    // its totals.
    return WorkoutTotals{workout_samples_ * options_.sample_period_ms, workout_.distance_m};
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
