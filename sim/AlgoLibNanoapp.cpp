/*
 * Plays a nanoapp that serves site data, sleep states, heart rate alerts, stress cues and swim
 * laps. Host requests open and close subscriptions, keyed by provider and counter, and workouts,
 * keyed by provider. Each tick advances a simulated clock, lets every feature look at the person
 * model and finally sends the batches that are due. Features pass most entries to AddLocked, which
 * sends, buffers or drops them as the subscription demands; alerts, stress windows and workout
 * summaries are sent directly. Requests and ticks share one mutex, which the functions ending in
 * Locked expect to be held.
 */
#include "sim/AlgoLibNanoapp.h"

#include <utils/SystemClock.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

namespace trovik = ::orx_hal::trovik;
using Entry = trovik::Response::TimestampedData;

constexpr int kSiteDataProvider = trovik::PROVIDER_ID_DEFAULT;
constexpr int kStressCueProvider = trovik::PROVIDER_ID_STRESS_CUE;
constexpr int kSwimProvider = trovik::PROVIDER_ID_SWIM;
// The sleep classifier's entries belong to no counter.
constexpr int kNoCounter = trovik::COUNTER_TYPE_UNSPECIFIED;

constexpr uint64_t kMinuteMs = 60000;
constexpr double kYardM = 0.9144;
constexpr double kDefaultPoolM = 25.0;
// Strokes per metre swum.
constexpr double kStrokesPerM = 0.7;

// Site data payloads are the algorithm's own; the simulated one packs a version, a sequence
// number, the heart rate in tenths and the steps, little-endian.
std::string SiteDataPayload(uint8_t version, uint32_t sequence, double heart_rate_bpm,
                            double steps) {
    std::string bytes;
    const auto put = [&bytes](uint64_t value, int size) {
        // The lowest byte goes first, and bits beyond `size` bytes are cut off: 70.5 bpm becomes
        // 705, or 0x02C1, and is stored as C1 02. The four fields make 11 bytes.
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(version, 1);
    put(sequence, 4);
    put(static_cast<uint64_t>(std::lround(std::max(heart_rate_bpm, 0.0) * 10)), 2);
    // Raised to zero before the cast, as converting a negative double to an unsigned type is
    // undefined. The fraction is dropped: 12.9 steps give 12.
    put(static_cast<uint64_t>(std::max(steps, 0.0)), 4);
    return bytes;
}

// The provider's responses name their counter type only where its client reads one: the site
// data client drops data carrying a counter type, and sleep and alerts belong to none.
std::optional<trovik::CounterType> ResponseCounter(int provider, int counter) {
    if (provider == kSiteDataProvider || counter == kNoCounter) return std::nullopt;
    return static_cast<trovik::CounterType>(counter);
}

}  // namespace

uint64_t AlgoLibNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kWellnessAppNumber);
}

// Judges a message without touching any instance, so asking leaves no trace in the received
// requests or the protocol errors. The size limit comes before the parse because ParseFromArray
// takes its length as an int.
bool AlgoLibNanoapp::IsRequest(uint32_t message_type, const std::vector<uint8_t>& payload) {
    if (message_type != kRequestMessageType || payload.size() > INT_MAX) return false;
    trovik::Request request;
    return request.ParseFromArray(payload.data(), static_cast<int>(payload.size())) &&
           request.has_provider_id();
}

AlgoLibNanoapp::AlgoLibNanoapp() : AlgoLibNanoapp(PersonModel(), Options{}) {}

AlgoLibNanoapp::AlgoLibNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()), person_(std::move(person)), options_(options) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// The ticking callback uses this object, so ticking is stopped before the members go.
AlgoLibNanoapp::~AlgoLibNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void AlgoLibNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                               uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    trovik::Request request;
    if (requests_.Parse(message_type, payload, kRequestMessageType, &request)) {
        received_.push_back(request);
        HandleRequestLocked(request);
    }
    // Runs for a refused message as well, since that may have added a protocol error someone waits
    // for.
    ChangedLocked();
}

void AlgoLibNanoapp::HandleRequestLocked(const trovik::Request& request) {
    if (!request.has_provider_id()) {
        requests_.Error("a request without provider id");
        return;
    }
    const int provider = request.provider_id();
    // Turned away before the map lookup below, which would otherwise create an id record for a
    // provider that is not served.
    if (provider != kSiteDataProvider && provider != kStressCueProvider &&
        provider != kSwimProvider) {
        requests_.Error("provider id " + std::to_string(provider) + ", which it does not serve");
        return;
    }
    // Ids rise within a provider; the features sharing a provider may draw from one sequence,
    // so gaps are fine.
    uint64_t& last_id = last_request_ids_[provider];
    // The map starts a new provider at 0, so its first id must be at least 1. After 7, an id of 9
    // is fine, while 7 again or 5 is an error; the request is carried out all the same.
    if (!request.has_request_id() || request.request_id() <= last_id) {
        requests_.Error("provider " + std::to_string(provider) + ": request id " +
                        std::to_string(request.request_id()) + " after " + std::to_string(last_id));
    }
    // The maximum keeps a late id from lowering the bar: after 9 and then 5, the next one must
    // still exceed 9.
    last_id = std::max(last_id, request.request_id());

    switch (request.request_case()) {
        case trovik::Request::kPushConfiguration:
            HandlePushLocked(request);
            break;
        case trovik::Request::kRequestData:
            HandleRequestDataLocked(request);
            break;
        case trovik::Request::kSetInitialValue:
            if (request.set_initial_value().has_swim_data()) {
                if (provider != kSwimProvider) {
                    requests_.Error("swim data for provider " + std::to_string(provider));
                    break;
                }
                const auto& data = request.set_initial_value().swim_data();
                // Remembered apart from swim_ because a workout start replaces swim_ and then
                // copies this value in. It lasts until the swim workout stops or the state is
                // reset.
                pending_initial_laps_ = data.lap_count();
                // A workout that goes on (a replay after a lost connection) keeps what it counted
                // and takes the count it started from.
                if (workouts_.count(kSwimProvider) != 0) swim_.initial_laps = data.lap_count();
            }
            break;
        case trovik::Request::kStartWorkout:
        case trovik::Request::kResumeWorkout:
        case trovik::Request::kStopWorkout:
        case trovik::Request::kPauseWorkout:
            HandleWorkoutLocked(request);
            break;
        case trovik::Request::kAlgolibMessage:
            requests_.Error("an algorithm-library message from the host");
            break;
        case trovik::Request::REQUEST_NOT_SET:
            requests_.Error("a request without content");
            break;
    }
}

void AlgoLibNanoapp::HandlePushLocked(const trovik::Request& request) {
    const trovik::Request::PushConfiguration& push = request.push_configuration();
    // Serves both alerts. Absent parameters leave the watch alone and incomplete ones are refused
    // as a whole. Complete ones restart it even if they are unchanged: the stretch is timed anew,
    // and an alert already sent can be sent again.
    const auto take = [&](bool present, const trovik::Request::HeartRateNotificationParameters& in,
                          const char* name, AlertWatch* watch) {
        if (!present) return;
        if (!in.has_duration_s() || !in.has_threshold_bpm()) {
            requests_.Error(std::string(name) + " alert parameters lacking a value");
            return;
        }
        watch->parameters = in;
        watch->since_ms.reset();
        watch->sent = false;
        watch->samples.clear();
    };
    take(push.has_low_heart_rate_alert_params(), push.low_heart_rate_alert_params(), "low",
         &low_alert_);
    take(push.has_elevated_heart_rate_alert_params(), push.elevated_heart_rate_alert_params(),
         "elevated", &elevated_alert_);
    // A push without a swim configuration keeps the earlier one.
    if (push.has_swim_configuration()) swim_configuration_ = push.swim_configuration();
    // The boot time and the stress normalisation change nothing the simulation produces.
}

void AlgoLibNanoapp::HandleRequestDataLocked(const trovik::Request& request) {
    const int provider = request.provider_id();
    const trovik::Request::RequestData& data = request.request_data();
    const int counter = data.counter_type();
    const StreamKey key{provider, counter};
    switch (data.delivery_type()) {
        case ::orx_hal::UNSPECIFIED:
            // The sleep classifier's subscription.
            if (provider != kSiteDataProvider || counter != kNoCounter) {
                requests_.Error("an unspecified delivery for provider " + std::to_string(provider) +
                                ", counter " + std::to_string(counter));
                break;
            }
            sleep_subscribed_ = true;
            // Forgetting the last state makes the next tick report the current one even if it has
            // not changed, so a new subscriber need not wait for the person to wake or fall
            // asleep.
            last_sleep_state_.reset();
            streams_[key].delivery = Delivery::kStreaming;
            break;
        case ::orx_hal::STREAMING:
        case ::orx_hal::BATCHING: {
            if (counter == kNoCounter) {
                requests_.Error("a subscription without counter type");
                break;
            }
            Stream& stream = streams_[key];
            // Widened before the multiplication, so that a long period in seconds does not
            // overflow 32 bits as milliseconds.
            const uint64_t period_ms =
                    static_cast<uint64_t>(data.batching_configuration().batching_period_s()) * 1000;
            // Batching with a period of 0 is treated as streaming.
            const bool batching = data.delivery_type() == ::orx_hal::BATCHING && period_ms > 0;
            // Only a stream without a delivery so far gets a first due time. A later request for
            // the same key, such as a change from streaming to batching, keeps the running
            // schedule.
            if (stream.delivery == Delivery::kNone) {
                if (provider == kSiteDataProvider && counter == trovik::ALWAYS_ON) {
                    next_site_data_ms_ = elapsed_ms_ + options_.site_data_interval_ms;
                }
                if (provider == kStressCueProvider) {
                    next_stress_minute_ms_ = elapsed_ms_ + kMinuteMs;
                }
            }
            // On a change to streaming, what was buffered must leave first, or newer entries would
            // overtake it. A change between batching periods keeps the buffer.
            if (!batching) SendPendingLocked(key);
            stream.delivery = batching ? Delivery::kBatching : Delivery::kStreaming;
            stream.batching_period_ms = batching ? period_ms : 0;
            break;
        }
        case ::orx_hal::FLUSH: {
            // A withheld flush sends neither the data nor the acknowledgement, and the buffer
            // stays as it was.
            if (withhold_flushes_.load()) break;
            // The data precedes the acknowledgement, so by the time the request id comes back the
            // buffered entries have been sent. A flush of an empty or unknown stream is
            // acknowledged too.
            SendPendingLocked(key);
            trovik::Response ack;
            ack.set_request_id(request.request_id());
            ack.set_provider_id(request.provider_id());
            SendLocked(ack);
            ++flushes_answered_;
            break;
        }
        case ::orx_hal::STOP:
            // Just the always-on streams end this way; a workout stream is erased by the workout's
            // own stop in HandleWorkoutLocked.
            if (counter != trovik::ALWAYS_ON) {
                requests_.Error("a stop of counter " + std::to_string(counter));
                break;
            }
            // What was buffered goes with the subscription.
            streams_.erase(key);
            break;
        default:
            requests_.Error("delivery type " + std::to_string(data.delivery_type()) +
                            ", which the host never sends");
            break;
    }
}

void AlgoLibNanoapp::HandleWorkoutLocked(const trovik::Request& request) {
    const int provider = request.provider_id();
    if (provider == kStressCueProvider) {
        requests_.Error("a workout request for the stress cue");
        return;
    }
    const StreamKey key{provider, trovik::WORKOUT};
    switch (request.request_case()) {
        case trovik::Request::kStartWorkout:
            if (!request.start_workout().has_exercise_type()) {
                requests_.Error("a workout start without exercise type");
            }
            // A start during a workout replaces its record, and for swimming the laps and strokes
            // counted so far, without a summary.
            workouts_[provider] = Workout{false, elapsed_ms_, 0};
            if (provider == kSwimProvider) {
                swim_ = Swim();
                swim_.initial_laps = pending_initial_laps_.value_or(0);
                swim_.lap_started_ms = elapsed_ms_;
            }
            break;
        case trovik::Request::kResumeWorkout:
            if (!request.resume_workout().has_exercise_type()) {
                requests_.Error("a workout resume without exercise type");
            }
            // A resume after a restart of the nanoapp brings the workout back, counting anew
            // from the initial value.
            if (workouts_.count(provider) == 0) {
                workouts_[provider] = Workout{false, elapsed_ms_, 0};
                if (provider == kSwimProvider) {
                    swim_ = Swim();
                    swim_.initial_laps = pending_initial_laps_.value_or(0);
                    swim_.lap_started_ms = elapsed_ms_;
                }
            }
            workouts_[provider].paused = false;
            break;
        case trovik::Request::kPauseWorkout:
            // Looked up with find because operator[] would create a record, and the mere presence
            // of a record means that a workout runs.
            if (auto found = workouts_.find(provider); found != workouts_.end()) {
                found->second.paused = true;
            }
            break;
        case trovik::Request::kStopWorkout: {
            const auto found = workouts_.find(provider);
            // Buffered entries must go before the summary, to keep their order, and before the
            // stream is erased below, which would discard them. For a stop without a workout this
            // still empties the stream, but no summary follows.
            SendPendingLocked(key);
            if (found != workouts_.end() && provider == kSiteDataProvider) {
                // The workout's summary, outside the counters.
                const PersonState now = person_.StateAt(elapsed_ms_);
                Entry entry = EntryLocked();
                // Version 2 carries the active seconds where version 1 has the steps: 90500 ms
                // become 90.5 and are stored as 90. Both versions draw on the same sequence
                // number.
                entry.mutable_opaque_data()->set_payload(
                        SiteDataPayload(2, ++site_data_count_, now.heart_rate_bpm,
                                        static_cast<double>(found->second.active_ms) / 1000.0));
                SendNowLocked(key, {std::move(entry)});
            }
            if (found != workouts_.end()) workouts_.erase(found);
            streams_.erase(key);
            if (provider == kSwimProvider) pending_initial_laps_.reset();
            break;
        }
        default:
            break;
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void AlgoLibNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole run holds the lock, so no host request takes effect between its samples.
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    ChangedLocked();
}

void AlgoLibNanoapp::TickLocked() {
    // Swimming needs the state on both sides of the step, because the distance of a tick is their
    // difference; the other features look at the new state alone.
    const PersonState before = person_.StateAt(elapsed_ms_);
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState now = person_.StateAt(elapsed_ms_);
    for (auto& [provider, workout] : workouts_) {
        // Paused time is left out, so the summary reports active time rather than the time since
        // the start.
        if (!workout.paused) workout.active_ms += options_.sample_period_ms;
    }
    TickSiteDataLocked(now);
    TickSleepLocked(now);
    TickAlertsLocked(now);
    TickStressLocked(now);
    TickSwimLocked(before, now);
    // Comes last so that an entry added in this tick still travels with a batch that falls due
    // now.
    SendDueLocked();
}

void AlgoLibNanoapp::TickSiteDataLocked(const PersonState& now) {
    const StreamKey key{kSiteDataProvider, trovik::ALWAYS_ON};
    const auto stream = streams_.find(key);
    if (stream == streams_.end() || elapsed_ms_ < next_site_data_ms_) return;
    // Advancing from the due time instead of the present keeps the average rate when the interval
    // is no multiple of the sample period: with 2500 ms and 1000 ms ticks from 0, entries come at
    // 3000, 5000 and 8000.
    next_site_data_ms_ += options_.site_data_interval_ms;
    Entry entry = EntryLocked();
    entry.mutable_opaque_data()->set_payload(
            SiteDataPayload(1, ++site_data_count_, now.heart_rate_bpm, now.steps));
    AddLocked(key, std::move(entry));
}

void AlgoLibNanoapp::TickSleepLocked(const PersonState& now) {
    if (!sleep_subscribed_) return;
    std::pair<int, int> state{0, static_cast<int>(kAwake)};
    if (now.pursuit == Pursuit::kSleeping) {
        // The min keeps the unsigned subtraction from wrapping if the segment's start lies ahead
        // of the clock.
        const uint64_t asleep_ms = elapsed_ms_ - std::min(now.segment_start_ms, elapsed_ms_);
        const uint64_t cycle = std::max<uint64_t>(options_.sleep_cycle_ms, 1);
        // The first value alternates between 1 and 2 with each cycle: for a cycle of 60000 ms,
        // 59000 ms asleep gives 1, 60000 gives 2 and 120000 gives 1 again. The second value stays
        // at kAsleep throughout.
        state = {(asleep_ms / cycle) % 2 == 0 ? 1 : 2, static_cast<int>(kAsleep)};
    }
    // Only changes are reported, so a steady state produces one entry.
    if (last_sleep_state_ == state) return;
    last_sleep_state_ = state;
    Entry entry = EntryLocked();
    auto* sleep = entry.mutable_sleep_classifier();
    sleep->set_sleep_state_1(
            static_cast<trovik::Response::SleepClassifierData::SleepState>(state.first));
    sleep->set_sleep_state_2(
            static_cast<trovik::Response::SleepClassifierData::SleepState>(state.second));
    AddLocked({kSiteDataProvider, kNoCounter}, std::move(entry));
}

void AlgoLibNanoapp::TickAlertsLocked(const PersonState& now) {
    const double bpm = now.heart_rate_bpm;
    const bool still = now.activity == Activity::kResting && now.pursuit != Pursuit::kSwimming;
    // The test for parameters stands before the comparison because it guards the dereference. Both
    // comparisons are strict: a rate equal to the threshold ends a stretch. The low alert applies
    // in any activity, the elevated one only at rest and out of the water.
    TickAlertLocked(&low_alert_,
                    low_alert_.parameters && bpm < low_alert_.parameters->threshold_bpm(),
                    kLowHeartRateAlert, bpm);
    TickAlertLocked(&elevated_alert_,
                    still && elevated_alert_.parameters &&
                            bpm > elevated_alert_.parameters->threshold_bpm(),
                    kElevatedHeartRateAlert, bpm);
}

void AlgoLibNanoapp::TickAlertLocked(AlertWatch* watch, bool beyond, uint32_t notification_type,
                                     double bpm) {
    // A single sample back within the threshold ends the stretch and arms the alert again; the
    // next one needs the full duration from its own beginning.
    if (!beyond) {
        watch->since_ms.reset();
        watch->sent = false;
        watch->samples.clear();
        return;
    }
    if (watch->sent) return;
    if (!watch->since_ms) watch->since_ms = elapsed_ms_;
    // A long stretch keeps every other sample once it holds twice what an alert carries: the
    // samples stay spread over the whole stretch in bounded memory.
    const size_t limit = 2 * std::max<size_t>(options_.max_alert_samples, 1);
    if (watch->samples.size() >= limit) {
        // Copying in place works because the source index 2i is never behind the target i, so no
        // sample is overwritten before it is read. With 10 samples per alert, the buffer is halved
        // from 20 to 10 and then takes the new one.
        for (size_t i = 0; i < limit / 2; ++i) watch->samples[i] = watch->samples[2 * i];
        watch->samples.resize(limit / 2);
    }
    watch->samples.emplace_back(NowNsLocked(), bpm);
    // The first sample of a stretch counts as time 0: with 3 s and 1 s ticks, a stretch seen from
    // 10000 ms is reported at 13000 with four samples. A duration of 0 reports at once.
    if (elapsed_ms_ - *watch->since_ms < watch->parameters->duration_s() * 1000ull) return;

    Entry entry = EntryLocked();
    auto* alert = entry.mutable_heart_rate_notification();
    alert->set_notification_type(
            static_cast<trovik::Response::HeartRateNotificationData::NotificationType>(
                    notification_type));
    const size_t count = watch->samples.size();
    // At least one sample is present, as one was just added, and the lower bound of 1 keeps the
    // index calculation from dividing by zero. Since keep never exceeds count, no sample is taken
    // twice: of 5 samples with room for 3, the loop takes indices 0, 2 and 4.
    const size_t keep = std::max<size_t>(std::min(count, options_.max_alert_samples), 1);
    for (size_t i = 0; i < keep; ++i) {
        // Evenly spread over the stretch, its last sample included.
        const auto& [timestamp_ns, sample_bpm] = watch->samples[(i + 1) * count / keep - 1];
        auto* point = alert->add_data_points();
        point->set_timestamp(timestamp_ns);
        point->mutable_heart_rate()->set_heart_rate_bpm(static_cast<float>(sample_bpm));
        point->mutable_heart_rate()->set_accuracy(::orx_hal::hr::HeartRateData::ACCURACY_HIGH);
    }
    // Blocks further alerts and sampling until the rate has been back within the threshold.
    watch->sent = true;
    watch->samples.clear();
    ++alerts_sent_[notification_type];
    // Alerts belong to no subscription: they go out at once.
    SendNowLocked({kSiteDataProvider, kNoCounter}, {std::move(entry)});
}

void AlgoLibNanoapp::TickStressLocked(const PersonState& now) {
    const StreamKey key{kStressCueProvider, trovik::ALWAYS_ON};
    // Without a subscription the stressed stretch is forgotten, so a new subscriber's cue needs
    // the full time again.
    if (streams_.count(key) == 0) {
        stressed_since_ms_.reset();
        stress_cue_sent_ = false;
        return;
    }
    if (elapsed_ms_ >= next_stress_minute_ms_) {
        next_stress_minute_ms_ += kMinuteMs;
        // Numbers the minutes of the simulated clock, not those of the subscription: subscribed at
        // 30000 ms, the first record comes at 90000 and has the number 1.
        const uint32_t minute = static_cast<uint32_t>(elapsed_ms_ / kMinuteMs);
        const double bpm = now.heart_rate_bpm;
        Entry entry = EntryLocked();
        auto* cue = entry.mutable_stress_cue_data();
        auto* msa = cue->add_msa_minute_records();
        msa->set_value_1(minute);
        msa->set_value_2(static_cast<float>(bpm));
        msa->set_value_3(static_cast<float>(bpm - options_.resting_heart_rate_bpm));
        msa->set_value_4(static_cast<float>(now.cadence_steps_per_s * 60.0));
        msa->set_value_5(static_cast<int32_t>(std::lround(bpm - options_.resting_heart_rate_bpm)));
        msa->set_value_6(0);
        // The remaining counters of the minute (fields 7 to 19): a steady pattern of its number.
        using Counter = void (::orx_hal::oem::msa::MsaMinuteRecord::*)(uint32_t);
        using Record = ::orx_hal::oem::msa::MsaMinuteRecord;
        // Must stay in field order, because the loop counts the field number along with the table.
        constexpr Counter kCounters[] = {
                &Record::set_value_7,  &Record::set_value_8,  &Record::set_value_9,
                &Record::set_value_10, &Record::set_value_11, &Record::set_value_12,
                &Record::set_value_13, &Record::set_value_14, &Record::set_value_15,
                &Record::set_value_16, &Record::set_value_17, &Record::set_value_18,
                &Record::set_value_19};
        // For minute 3, field 7 gets (21 + 7) % 100 = 28 and field 19 gets 40. The values repeat
        // from run to run, so a receiver can calculate what to expect.
        uint32_t field = 7;
        for (const Counter counter : kCounters) (msa->*counter)((minute * 7u + field++) % 100u);
        auto* ceda = cue->add_ceda_minute_records();
        ceda->set_value_1(minute);
        ceda->set_value_2(static_cast<int32_t>(std::lround(bpm)));
        ceda->set_value_3(-1);
        ceda->set_value_4(2);
        ceda->set_value_5(-3);
        ceda->set_value_6(60);
        ceda->set_value_7(minute % 60);
        ceda->set_value_8(now.activity == Activity::kResting);
        ceda->set_value_9(now.pursuit == Pursuit::kSleeping);
        ceda->set_value_10(false);
        ceda->set_value_11(1);
        ceda->set_value_12(2);
        ceda->set_value_13(3);
        AddLocked(key, std::move(entry));
    }

    // A raised rate counts only when nothing else explains it: moving, sleeping or swimming ends
    // the stretch. Unlike the heart rate alerts, this comparison includes the limit itself.
    const bool stressed =
            now.activity == Activity::kResting && now.pursuit == Pursuit::kNone &&
            now.heart_rate_bpm >= options_.resting_heart_rate_bpm + options_.stress_margin_bpm;
    if (!stressed) {
        stressed_since_ms_.reset();
        stress_cue_sent_ = false;
        return;
    }
    if (!stressed_since_ms_) stressed_since_ms_ = elapsed_ms_;
    // One cue per stretch; the flag is cleared once the person is no longer stressed or the
    // subscription ends.
    if (stress_cue_sent_ || elapsed_ms_ - *stressed_since_ms_ < options_.stress_after_ms) return;
    stress_cue_sent_ = true;
    ++stress_cues_sent_;
    Entry entry = EntryLocked();
    auto* window = entry.mutable_stress_cue_data()->add_msa_window_records();
    // Start and length of the stretch in whole seconds: stressed since 120000 ms and reported at
    // 180000 gives 120 and 60.
    window->set_value_1(static_cast<uint32_t>(*stressed_since_ms_ / 1000));
    window->set_value_2(static_cast<uint32_t>((elapsed_ms_ - *stressed_since_ms_) / 1000));
    window->set_value_3(static_cast<uint32_t>(std::lround(now.heart_rate_bpm)));
    window->set_value_4(true);
    window->set_value_5(1);
    // The host handles a window-only entry and drops the rest of its response: what was
    // buffered goes first, in a response of its own.
    SendPendingLocked(key);
    SendNowLocked(key, {std::move(entry)});
}

void AlgoLibNanoapp::TickSwimLocked(const PersonState& before, const PersonState& now) {
    const auto workout = workouts_.find(kSwimProvider);
    // Distance is taken tick by tick, so what the model swims during a pause is never added later.
    if (workout == workouts_.end() || workout->second.paused) return;
    // A model distance that falls from one state to the next counts as nothing, which keeps the
    // total from shrinking and the cast to unsigned strokes valid.
    const double swum = std::max(now.swim_distance_m - before.swim_distance_m, 0.0);
    swim_.swum_m += swum;
    swim_.stroke_carry += swum * kStrokesPerM;
    // Whole strokes are counted and the fraction is carried over. At 1 m per tick the carry runs
    // 0.7, then 1.4, which counts one stroke and leaves 0.4, then 1.1, which counts another and
    // leaves 0.1.
    const double whole_strokes = std::floor(swim_.stroke_carry);
    swim_.strokes += static_cast<uint32_t>(whole_strokes);
    swim_.stroke_carry -= whole_strokes;
    const double pool_m = PoolLengthMLocked();
    // A loop, since one long tick can finish several laps: going from 24 m to 51 m in a 25 m pool
    // completes two. The second then has 0 s and 0 strokes, because the first has just moved both
    // starting points.
    while (swim_.swum_m >= (swim_.laps + 1) * pool_m) {
        ++swim_.laps;
        const uint32_t lap_s = static_cast<uint32_t>((elapsed_ms_ - swim_.lap_started_ms) / 1000);
        const uint32_t lap_strokes = swim_.strokes - swim_.lap_strokes_start;
        swim_.lap_started_ms = elapsed_ms_;
        swim_.lap_strokes_start = swim_.strokes;
        Entry entry = EntryLocked();
        auto* data = entry.mutable_swim_data();
        data->set_lap_count(SwimLapsLocked());
        data->set_swim_value_2(swim_.strokes);
        data->set_swim_value_3(lap_s);
        data->set_swim_value_4(lap_s + lap_strokes);  // the lap's swolf
        // Laps are counted even if nobody subscribed; AddLocked then merely drops the entry.
        AddLocked({kSwimProvider, trovik::WORKOUT}, std::move(entry));
    }
}

double AlgoLibNanoapp::PoolLengthMLocked() const {
    // A length of 0 counts as not set. Passed on, it would keep the lap loop in TickSwimLocked
    // from ending, as any distance reaches a multiple of 0.
    if (!swim_configuration_ || swim_configuration_->pool_length() == 0) return kDefaultPoolM;
    const double length = swim_configuration_->pool_length();
    // Units other than yards are taken as metres. A pool of 25 yards becomes 22.86 m.
    return swim_configuration_->pool_length_unit() ==
                           ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS
                   ? length * kYardM
                   : length;
}

// ---- Delivery -----------------------------------------------------------------------------------

Entry AlgoLibNanoapp::EntryLocked() const {
    Entry entry;
    // Stamped on creation, so a batched entry tells when it arose and not when it was sent.
    entry.set_timestamp_ns(NowNsLocked());
    return entry;
}

void AlgoLibNanoapp::AddLocked(StreamKey key, Entry entry) {
    const auto found = streams_.find(key);
    // Entries without a subscriber are dropped here, which lets the features produce them without
    // asking first.
    if (found == streams_.end() || found->second.delivery == Delivery::kNone) return;
    Stream& stream = found->second;
    if (stream.delivery == Delivery::kStreaming) {
        SendNowLocked(key, {std::move(entry)});
        return;
    }
    // The batching period runs from the first entry put into an empty buffer, not from the
    // previous delivery.
    if (stream.pending.empty()) stream.pending_since_ms = elapsed_ms_;
    // A full buffer loses its oldest entry. The lower bound of 1 makes sure there is one to erase
    // even when the option is 0.
    if (stream.pending.size() >= std::max<size_t>(options_.max_buffered_entries, 1)) {
        stream.pending.erase(stream.pending.begin());
    }
    stream.pending.push_back(std::move(entry));
}

void AlgoLibNanoapp::SendNowLocked(StreamKey key, std::vector<Entry> entries) {
    // The lower bound matters: with a step of 0 the loop would never advance. With a limit of 10,
    // 25 entries leave as responses of 10, 10 and 5, each naming its provider.
    const size_t per_response = std::max<size_t>(options_.max_entries_per_response, 1);
    for (size_t first = 0; first < entries.size(); first += per_response) {
        trovik::Response response;
        response.set_provider_id(static_cast<trovik::ProviderId>(key.first));
        if (const auto counter = ResponseCounter(key.first, key.second)) {
            response.set_counter_type(*counter);
        }
        const size_t end = std::min(entries.size(), first + per_response);
        for (size_t i = first; i < end; ++i) *response.add_data() = std::move(entries[i]);
        SendLocked(response);
    }
}

void AlgoLibNanoapp::SendPendingLocked(StreamKey key) {
    const auto found = streams_.find(key);
    if (found == streams_.end() || found->second.pending.empty()) return;
    std::vector<Entry> pending = std::move(found->second.pending);
    // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly
    // before the stream buffers again.
    found->second.pending.clear();
    SendNowLocked(key, std::move(pending));
}

void AlgoLibNanoapp::SendDueLocked() {
    for (auto& [key, stream] : streams_) {
        // The buffer is tested first because pending_since_ms is out of date while it is empty.
        // Sending changes the stream's buffer but not the map, so the iteration stays valid.
        if (stream.delivery == Delivery::kBatching && !stream.pending.empty() &&
            elapsed_ms_ - stream.pending_since_ms >= stream.batching_period_ms) {
            SendPendingLocked(key);
        }
    }
}

void AlgoLibNanoapp::SendLocked(const trovik::Response& response) {
    if (sent_.size() >= options_.max_recorded_responses) sent_.pop_front();
    // Recorded before the sending and whatever its result, so Sent() also lists responses that
    // never reached a host. The oldest records give way to new ones.
    sent_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the response.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void AlgoLibNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // Each interval advances one sample period, so the ratio of the two sets how fast simulated
    // time runs.
    ticking_.Start(interval, [this] { Tick(); });
}

void AlgoLibNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void AlgoLibNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Buffered entries vanish unsent along with their streams. The clock, the last request ids,
    // the records and the counters remain, so the host's ids must go on rising after a reset.
    streams_.clear();
    workouts_.clear();
    sleep_subscribed_ = false;
    last_sleep_state_.reset();
    low_alert_ = AlertWatch();
    elevated_alert_ = AlertWatch();
    stressed_since_ms_.reset();
    stress_cue_sent_ = false;
    swim_configuration_.reset();
    pending_initial_laps_.reset();
    swim_ = Swim();
    ChangedLocked();
}

std::vector<trovik::Request> AlgoLibNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<trovik::Response> AlgoLibNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

std::vector<std::string> AlgoLibNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

uint32_t AlgoLibNanoapp::LapCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return SwimLapsLocked();
}

bool AlgoLibNanoapp::WorkoutRunning(trovik::ProviderId provider) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A paused workout counts as running, since only a stop or a reset removes its record.
    return workouts_.count(provider) != 0;
}

uint32_t AlgoLibNanoapp::AlertsSent(uint32_t notification_type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A type that was never sent has no entry and reads as 0; operator[] would insert one and is
    // not available on a const map.
    const auto found = alerts_sent_.find(notification_type);
    return found == alerts_sent_.end() ? 0 : found->second;
}

uint32_t AlgoLibNanoapp::StressCuesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stress_cues_sent_;
}

uint32_t AlgoLibNanoapp::FlushesAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_answered_;
}

bool AlgoLibNanoapp::WaitUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) const {
    // Does not lock the mutex itself, as the condition may call accessors that do.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
