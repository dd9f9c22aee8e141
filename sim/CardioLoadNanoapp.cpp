/*
 * Keeps a training load that grows with heart rate, as one always-on total and one workout total,
 * and reports both to the host. Host messages enter through OnMessage, which changes the
 * parameters, totals and delivery modes. Each tick moves simulated time on by one sample period,
 * turns the person model's heart rate into load, and adds an entry to the buffer of each counter
 * that is being delivered. Buffers leave through SendBufferedLocked, when streaming, when a
 * batching period is full or on a flush. The methods ending in Locked rely on their caller holding
 * mutex_, which the public entry points take.
 */
#include "sim/CardioLoadNanoapp.h"

#include <utils/SystemClock.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace cl = ::orx_hal::oem::cardio_load;

namespace {

constexpr double kMillisPerMinute = 60000.0;

// Wording for protocol errors; every value other than WORKOUT reads as always-on.
const char* CounterName(cl::DataType type) { return type == cl::WORKOUT ? "workout" : "always-on"; }

}  // namespace

uint64_t CardioLoadNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kCardioLoadAppNumber);
}

// Load per minute at a steady heart rate, from the share of the range between resting and maximum
// heart rate in use. Age 40 and rest 60 give a maximum of 180, so 120 bpm is a reserve of 0.5:
// about 0.84 with the first weighting, 0.99 with the second.
double CardioLoadNanoapp::MinuteLoad(double heart_rate_bpm, uint32_t age_years,
                                     uint32_t resting_heart_rate_bpm, bool first_gender) {
    const double maximum = 220.0 - static_cast<double>(age_years);
    const double rest = static_cast<double>(resting_heart_rate_bpm);
    // Also keeps the division below from a zero or negative range, which a high age or resting
    // rate would give.
    if (maximum <= rest || heart_rate_bpm <= rest) return 0.0;
    // A heart rate above the age-based maximum counts as the maximum, so the exponential stays
    // bounded.
    const double reserve = std::min(1.0, (heart_rate_bpm - rest) / (maximum - rest));
    // Training impulse per minute: the reserve weighted more the harder the effort.
    return first_gender ? reserve * 0.64 * std::exp(1.92 * reserve)
                        : reserve * 0.86 * std::exp(1.67 * reserve);
}

CardioLoadNanoapp::CardioLoadNanoapp() : CardioLoadNanoapp(PersonModel(), Options{}) {}

CardioLoadNanoapp::CardioLoadNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()), person_(std::move(person)), options_(options) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// The ticking callback uses this object, so it has to stop before the members are destroyed.
CardioLoadNanoapp::~CardioLoadNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void CardioLoadNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                  uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Placed before the early returns, so a message that is rejected or withheld counts as a
    // change too.
    changes_.Bump();
    cl::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    const bool is_flush = request.has_request_data() &&
                          request.request_data().delivery_type() == ::orx_hal::FLUSH;
    // A withheld flush leaves no trace: it is not recorded as received and its request id is not
    // checked.
    if (is_flush && withhold_flushes_.load()) return;
    received_.push_back(request);
    HandleRequestLocked(request);
}

void CardioLoadNanoapp::HandleRequestLocked(const cl::Request& request) {
    // The check does not stop the request: one with a bad id is still carried out.
    requests_.CheckId(request.has_request_id(), request.request_id());
    switch (request.request_case()) {
        case cl::Request::kPushConfiguration: {
            const cl::Request::PushConfiguration& push = request.push_configuration();
            // The new parameters replace the old set as a whole. A field the host leaves out falls
            // back to its default on the next tick, not to the value pushed earlier.
            if (push.has_user_parameters()) user_parameters_ = push.user_parameters();
            if (push.has_timestamp_configuration()) {
                host_boot_ns_ = push.timestamp_configuration().host_boot_timestamp_ns();
            }
            if (!push.has_user_parameters() && !push.has_timestamp_configuration()) {
                requests_.Error("an empty push_configuration");
            }
            break;
        }
        case cl::Request::kSetInitialValue: {
            const auto& init = request.set_initial_value().init_data();
            if (init.has_always_on()) {
                always_on_total_ = init.always_on().total_load();
                minute_load_ = init.always_on().minute_load();
            }
            if (init.has_workout()) {
                // A running or paused workout takes the value at once, in place of its total.
                // Otherwise the value waits for the next start or resume.
                if (workout_total_) {
                    workout_total_ = init.workout().total_load();
                } else {
                    workout_initial_value_ = init.workout().total_load();
                }
            }
            if (!init.has_always_on() && !init.has_workout()) {
                requests_.Error("a set_initial_value without a value");
            }
            break;
        }
        case cl::Request::kRequestData:
            HandleRequestDataLocked(request.request_id(), request.request_data());
            break;
        case cl::Request::kStartWorkout:
            if (request.start_workout().has_exercise_type()) {
                requests_.Error("a start_workout with an exercise type");
            }
            // Uses up the waiting initial value: after an initial 12.5 the workout counts from
            // 12.5, and the next start without a new value counts from 0. A start during a workout
            // begins the total afresh.
            workout_total_ = workout_initial_value_.value_or(0.0);
            workout_initial_value_.reset();
            workout_paused_ = false;
            break;
        case cl::Request::kResumeWorkout:
            if (request.resume_workout().has_exercise_type()) {
                requests_.Error("a resume_workout with an exercise type");
            }
            // A resume after a restart continues from the workout's initial value.
            if (!workout_total_) workout_total_ = workout_initial_value_.value_or(0.0);
            workout_initial_value_.reset();
            workout_paused_ = false;
            break;
        case cl::Request::kPauseWorkout:
            workout_paused_ = true;
            break;
        case cl::Request::kStopWorkout:
            // Ends the total but leaves the workout counter's delivery mode and buffer alone.
            // Entries still buffered can be fetched with a flush; without a total, ticks add no
            // more.
            workout_total_.reset();
            workout_initial_value_.reset();
            workout_paused_ = false;
            break;
        case cl::Request::kStartSegment:
            requests_.Error("a start_segment (never sent by the host)");
            break;
        default:
            requests_.Error("a request without a kind");
            break;
    }
}

// Applies one delivery type to each listed counter, so a single request can change both.
void CardioLoadNanoapp::HandleRequestDataLocked(uint64_t request_id,
                                                const cl::Request::RequestData& data) {
    if (data.data_types_size() == 0) requests_.Error("a request_data without a data type");
    for (int value : data.data_types()) {
        const auto type = static_cast<cl::DataType>(value);
        Counter& counter = CounterOf(type);
        switch (data.delivery_type()) {
            case ::orx_hal::STREAMING:
                // Sends what batching or a pause left behind now, rather than together with the
                // first streamed entry.
                SendBufferedLocked(type);
                counter.delivery = Delivery::kStreaming;
                break;
            case ::orx_hal::BATCHING:
                counter.delivery = Delivery::kBatching;
                break;
            case ::orx_hal::FLUSH:
                SendBufferedLocked(type);
                break;
            case ::orx_hal::PAUSE:
                // Buffered entries are kept through a pause, and a flush still sends them.
                counter.delivery = Delivery::kPaused;
                break;
            case ::orx_hal::STOP:
                // Unsent entries are discarded along with the subscription.
                counter = Counter{};
                break;
            default:
                requests_.Error(std::string("delivery type ") +
                                ::orx_hal::DataDeliveryType_Name(data.delivery_type()) + " for " +
                                CounterName(type));
                break;
        }
    }
    // One bare response with the request id follows the data of all the listed counters, so the
    // host can take it as the end of the flush. It goes out even when nothing was buffered.
    if (data.delivery_type() == ::orx_hal::FLUSH) {
        cl::Response ack;
        ack.set_request_id(request_id);
        SendLocked(ack);
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void CardioLoadNanoapp::Tick(uint32_t samples) {
    // The lock is held for the whole run of samples, so no host request takes effect between two
    // of them.
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    changes_.Bump();
}

void CardioLoadNanoapp::TickLocked() {
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState person = person_.StateAt(elapsed_ms_);
    // Tests for presence because an absent protobuf field would read as 0 rather than as the
    // default.
    const uint32_t age = user_parameters_ && user_parameters_->has_age_years()
                                 ? user_parameters_->age_years()
                                 : kDefaultAgeYears;
    const uint32_t rest = user_parameters_ && user_parameters_->has_resting_heart_rate_bpm()
                                  ? user_parameters_->resting_heart_rate_bpm()
                                  : kDefaultRestingHeartRateBpm;
    const bool first_gender = user_parameters_ &&
                              user_parameters_->gender() ==
                                      cl::Request::PushConfiguration::UserParameters::GENDER_FIRST;
    minute_load_ = MinuteLoad(person.heart_rate_bpm, age, rest, first_gender);
    // The sample's share of the per-minute load: at 1.2 per minute, a 1000 ms sample adds 1.2 *
    // 1000 / 60000 = 0.02.
    const double load =
            minute_load_ * static_cast<double>(options_.sample_period_ms) / kMillisPerMinute;
    always_on_total_ += load;
    if (workout_total_ && !workout_paused_) *workout_total_ += load;

    DeliverLocked(cl::ALWAYS_ON, always_on_total_);
    // A paused workout still delivers entries, with an unchanged total and the current minute
    // load.
    if (workout_total_) DeliverLocked(cl::WORKOUT, *workout_total_);
}

void CardioLoadNanoapp::DeliverLocked(cl::DataType type, double total) {
    Counter& counter = CounterOf(type);
    if (counter.delivery == Delivery::kNone || counter.delivery == Delivery::kPaused) return;
    cl::Response::TimestampedData entry;
    entry.set_timestamp(NowNsLocked());
    entry.mutable_data()->set_total_load(static_cast<float>(total));
    entry.mutable_data()->set_minute_load(static_cast<float>(minute_load_));
    counter.buffered.push_back(std::move(entry));
    // Counts the time covered by buffered entries, not time passed, so a pause does not bring the
    // batch closer. With 1000 ms samples and a 60000 ms period, the 60th entry sends all 60 in one
    // response.
    counter.buffered_ms += options_.sample_period_ms;
    if (counter.delivery == Delivery::kStreaming ||
        counter.buffered_ms >= options_.batching_period_ms) {
        SendBufferedLocked(type);
    }
}

void CardioLoadNanoapp::SendBufferedLocked(cl::DataType type) {
    Counter& counter = CounterOf(type);
    if (!counter.buffered.empty()) {
        cl::Response response;
        response.set_data_type(type);
        for (auto& entry : counter.buffered) *response.add_timestamped_data() = std::move(entry);
        SendLocked(response);
    }
    // Needed after the entries were moved out, since the vector still holds their emptied shells.
    // The batching period starts over here too, after a flush as well.
    counter.buffered.clear();
    counter.buffered_ms = 0;
}

// Records the response before trying to send it, so Sent() lists it whether or not a host receives
// it. Beyond the limit the oldest record makes room.
void CardioLoadNanoapp::SendLocked(const cl::Response& response) {
    if (sent_.size() >= options_.max_recorded_responses) sent_.pop_front();
    sent_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the response.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void CardioLoadNanoapp::StartTicking(std::chrono::milliseconds interval) {
    ticking_.Start(interval, [this] { Tick(); });
}

void CardioLoadNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void CardioLoadNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    user_parameters_.reset();
    host_boot_ns_.reset();
    always_on_total_ = 0;
    minute_load_ = 0;
    workout_total_.reset();
    workout_initial_value_.reset();
    workout_paused_ = false;
    always_on_counter_ = Counter{};
    workout_counter_ = Counter{};
    changes_.Bump();
}

std::vector<cl::Request> CardioLoadNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<cl::Response> CardioLoadNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

std::vector<std::string> CardioLoadNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

double CardioLoadNanoapp::AlwaysOnTotal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return always_on_total_;
}

// Empty when no workout is under way; a paused one still has its total.
std::optional<double> CardioLoadNanoapp::WorkoutTotal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workout_total_;
}

std::optional<cl::Request::PushConfiguration::UserParameters> CardioLoadNanoapp::UserParameters()
        const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_parameters_;
}

// Does not lock mutex_ here: the accessors a condition calls take it themselves, and a std::mutex
// cannot be locked twice by one thread.
bool CardioLoadNanoapp::WaitUntil(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout) const {
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
