/*
 * Plays the part of a nanoapp that measures workouts, with readings computed from a modelled
 * person. OnMessage parses a host request and changes the state: the workout, the segment being
 * counted, the values asked for and the way of delivery. Each sample of Tick moves the simulated
 * time on by one period, measures the person, adds to statistics and totals while a workout runs,
 * and passes responses on to be sent or buffered. Requests and ticks share that state under
 * mutex_, which methods ending in Locked expect to be held. Offsets have to arrive before the
 * workout request they belong to.
 */
#include "sim/MetricsManagerNanoapp.h"

#include <log/log.h>
#include <utils/SystemClock.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "NanoappIds.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace mm = ::orx_hal::metrics_manager;

namespace {

using Metric = MetricsManagerNanoapp::Metric;

constexpr double kMillisPerKmAtOneMps = 1000.0 * 1000.0;
constexpr uint64_t kMillisPerMinute = 60000;

// The value of a Metric is its place in a span's stats array. TickLocked fills that array from a
// plain list, so the list and the enum have to keep the same order.
size_t IndexOf(Metric metric) { return static_cast<size_t>(metric); }

// Energy spent per minute, in kcal, by a person of 70 kg.
double KcalPerMinute(Activity activity) {
    // The usual formula from metabolic equivalents: met * 3.5 * kg / 200. It gives 1.225 kcal per
    // minute at rest, 4.2875 walking and 12.005 running; an activity other than those two counts
    // as rest.
    constexpr double kWeightKg = 70.0;
    double met = 1.0;
    if (activity == Activity::kWalking) met = 3.5;
    if (activity == Activity::kRunning) met = 9.8;
    return met * 3.5 * kWeightKg / 200.0;
}

// The number of limits the value has reached, 0 to 3, so it can index an array of four. The limits
// must ascend, and a value equal to a limit belongs to the band above it: 130 with limits 100, 130
// and 160 gives 2.
size_t BandOf(double value, const std::array<double, 3>& limits) {
    size_t band = 0;
    while (band < limits.size() && value >= limits[band]) ++band;
    return band;
}

void SetFloatStats(const MetricsManagerNanoapp::Stats& stats, mm::StatsDataFloat* out) {
    out->set_minimum(static_cast<float>(stats.minimum));
    out->set_maximum(static_cast<float>(stats.maximum));
    out->set_average(static_cast<float>(stats.Average()));
}

// Rounds to the nearest whole number, where a bare cast would cut 159.6 down to 159.
void SetIntStats(const MetricsManagerNanoapp::Stats& stats, mm::StatsDataInt* out) {
    out->set_minimum(static_cast<int32_t>(std::lround(stats.minimum)));
    out->set_maximum(static_cast<int32_t>(std::lround(stats.maximum)));
    out->set_average(static_cast<int32_t>(std::lround(stats.Average())));
}

// Statistics an offset gives, standing for `weight` samples.
template <typename StatsData>
MetricsManagerNanoapp::Stats StatsFrom(const StatsData& data, uint64_t weight) {
    MetricsManagerNanoapp::Stats stats;
    stats.minimum = data.minimum();
    stats.maximum = data.maximum();
    stats.count = weight;
    // The sum is rebuilt from the average so that later samples are weighed against the offset. An
    // average of 150 standing for 10 samples gives 1500; adding a sample of 161 makes 1661 over
    // 11, which is 151 each.
    stats.sum = static_cast<double>(data.average()) * static_cast<double>(weight);
    return stats;
}

}  // namespace

void MetricsManagerNanoapp::Stats::Add(double value) {
    // The first sample sets both bounds, whatever they held before. The count must therefore go up
    // last, after both lines have looked at it.
    minimum = count == 0 ? value : std::min(minimum, value);
    maximum = count == 0 ? value : std::max(maximum, value);
    sum += value;
    ++count;
}

std::optional<MetricsManagerNanoapp::Total> MetricsManagerNanoapp::TotalNamed(
        std::string_view name) {
    static constexpr std::pair<std::string_view, Total> kNames[] = {
            {"effort_band_minutes", Total::kEffortBandMinutes},
            {"calories", Total::kCalories},
            {"cardio_load", Total::kCardioLoad},
            {"distance", Total::kDistance},
            {"elevation_gain", Total::kElevationGain},
            {"floors", Total::kFloors},
            {"heart_rate_zones", Total::kHeartRateZones},
            {"steps", Total::kSteps},
    };
    // Names have to match exactly, letter case included; an unknown one gives an empty result for
    // the caller to deal with.
    for (const auto& [known, total] : kNames) {
        if (known == name) return total;
    }
    return std::nullopt;
}

uint64_t MetricsManagerNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kMetricsManagerAppNumber);
}

MetricsManagerNanoapp::MetricsManagerNanoapp() : MetricsManagerNanoapp(PersonModel(), Options{}) {}

MetricsManagerNanoapp::MetricsManagerNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()), person_(std::move(person)), options_(options) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// The ticker calls Tick on this object, so it is stopped before the members that Tick uses are
// destroyed.
MetricsManagerNanoapp::~MetricsManagerNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void MetricsManagerNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                      uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Announced ahead of the change itself, which also covers the early returns below. The mutex
    // is held to the end, so whoever takes it afterwards finds the request fully handled.
    ChangedLocked();
    mm::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    const bool is_flush = request.has_request_data() &&
                          request.request_data().delivery_type() == ::orx_hal::FLUSH;
    // A withheld flush leaves no trace: it is not added to received_, its id is not checked and no
    // acknowledgement goes out.
    if (is_flush && withhold_flushes_.load()) return;
    received_.push_back(request);
    HandleRequestLocked(request);
}

void MetricsManagerNanoapp::HandleRequestLocked(const mm::Request& request) {
    // Comes before the switch, so the id is also checked for a request that turns out to have no
    // kind.
    requests_.CheckId(request.has_request_id(), request.request_id());

    switch (request.request_case()) {
        case mm::Request::kSetInitialValue:
            // An accepted offset takes effect at once and is also kept, because a start wipes the
            // spans and totals and must apply it again. Returning skips the clearing at the end; a
            // data request returns too, so it may come between an offset and its workout request
            // without losing the offset.
            if (ApplyOffsetLocked(request)) pending_offsets_.push_back(request);
            return;
        case mm::Request::kRequestData:
            HandleRequestDataLocked(request);
            return;
        case mm::Request::kStartWorkout: {
            // A new workout: nothing of an earlier one carries over but the offsets just sent
            // for it.
            workout_ = Span{};
            paused_ = false;
            segment_id_.reset();
            segment_ = Span{};
            totals_ = Totals{};
            workout_stats_turn_ = 0;
            segment_stats_turn_ = 0;
            providers_ = request.target_providers();
            segment_providers_ = request.target_segment_providers();
            // The order matters: this call needs workout_ to be set, may start a segment and so
            // wipe its span and totals, and sets the active times that some offsets take their
            // weight from. Offsets applied earlier would be lost or weighed wrongly. Missing
            // durations are reported, but the workout starts all the same.
            if (!TakeWorkoutConfigsLocked(request.start_workout().duration_configs(),
                                          request.start_workout().aggregation_configs())) {
                requests_.Error("a start without the workout and segment durations");
            }
            ApplyPendingOffsetsLocked();
            break;
        }
        case mm::Request::kResumeWorkout:
            // A nanoapp that knows of no workout takes a resume as well and begins with an empty
            // span. A workout that is known keeps its statistics.
            if (!workout_) workout_ = Span{};
            paused_ = false;
            providers_ = request.target_providers();
            segment_providers_ = request.target_segment_providers();
            if (!TakeWorkoutConfigsLocked(request.resume_workout().duration_configs(),
                                          request.resume_workout().aggregation_configs())) {
                requests_.Error("a resume without the workout and segment durations");
            }
            // The offsets sent with the resume are the host's word on where things stand, also
            // when a new segment has just been taken on.
            ApplyPendingOffsetsLocked();
            break;
        case mm::Request::kPauseWorkout:
            // Nothing is dropped: spans, totals and providers stay as they are for the resume.
            paused_ = true;
            break;
        case mm::Request::kStopWorkout:
            workout_.reset();
            paused_ = false;
            segment_id_.reset();
            segment_ = Span{};
            totals_ = Totals{};
            providers_.Clear();
            segment_providers_.Clear();
            // The workout and the always-on heart rate share one delivery setting and one buffer,
            // so both are left alone while the heart rate still needs them. Otherwise responses
            // not yet sent are discarded, not sent.
            if (!always_on_heart_rate_) {
                delivery_ = Delivery::kNone;
                buffered_.clear();
                buffered_ms_ = 0;
            }
            break;
        case mm::Request::kStartAggregation: {
            const mm::Request::StartAggregation& start = request.start_aggregation();
            // When several segment configurations carry an id, the last one counts. Without any,
            // the request is reported and the current segment goes on as it was, though waiting
            // offsets are still cleared after the switch.
            std::optional<uint32_t> segment_id;
            for (const mm::Request::AggregationConfig& config : start.aggregation_configs()) {
                if (config.aggregation_type() == ::orx_hal::AGGREGATION_TYPE_SEGMENT &&
                    config.has_segment_id()) {
                    segment_id = config.segment_id();
                }
            }
            if (!segment_id) {
                requests_.Error("a new segment without a segment id");
                break;
            }
            segment_providers_ = request.target_segment_providers();
            // Of the workout's own providers only this one can change with a new segment; the
            // others stay as the start or resume set them.
            if (request.target_providers().has_advanced_running()) {
                providers_.set_advanced_running(request.target_providers().advanced_running());
            }
            StartSegmentLocked(*segment_id);
            break;
        }
        case mm::Request::REQUEST_NOT_SET:
            requests_.Error("a request without a kind");
            // Returns instead of breaking, so that offsets already waiting are kept for a real
            // workout request.
            return;
    }
    // Offsets count toward the workout request that follows them, and only that one.
    pending_offsets_.clear();
}

// Statistics, active time and totals begin again together, since the totals are counted for the
// segment. The workout's own span is not touched.
void MetricsManagerNanoapp::StartSegmentLocked(uint32_t segment_id) {
    segment_id_ = segment_id;
    segment_ = Span{};
    totals_ = Totals{};
    segment_stats_turn_ = 0;
}

bool MetricsManagerNanoapp::TakeWorkoutConfigsLocked(
        const google::protobuf::RepeatedPtrField<mm::Request::AggregationDurationConfig>& durations,
        const google::protobuf::RepeatedPtrField<mm::Request::AggregationConfig>& configs) {
    // The configurations are gone through before the durations, because starting a segment empties
    // segment_ and would wipe an active time that had already been stored there.
    for (const mm::Request::AggregationConfig& config : configs) {
        if (config.aggregation_type() != ::orx_hal::AGGREGATION_TYPE_SEGMENT ||
            !config.has_segment_id()) {
            continue;
        }
        // Another segment than the one counted (or the first one the nanoapp hears of, after a
        // restart): its statistics and totals start here, unless offsets bring them back.
        if (segment_id_ != config.segment_id()) StartSegmentLocked(config.segment_id());
    }
    bool have_workout = false;
    bool have_segment = false;
    for (const mm::Request::AggregationDurationConfig& duration : durations) {
        if (duration.aggregation_type() == ::orx_hal::AGGREGATION_TYPE_WORKOUT) {
            have_workout = true;
            // The caller must have set workout_ before. Whole milliseconds are kept: 1,500,999,999
            // ns becomes 1500 ms.
            workout_->active_ms = duration.active_duration_ns() / 1000000;
        } else {
            have_segment = true;
            // A segment entry without a value still counts as given, but leaves the active time
            // alone: zero for a segment just started, or the time counted so far for one that goes
            // on.
            if (duration.has_active_duration_ns()) {
                segment_.active_ms = duration.active_duration_ns() / 1000000;
            }
        }
    }
    // Whatever was found has been applied by now; a false result only lets the caller report the
    // gap.
    return have_workout && have_segment;
}

bool MetricsManagerNanoapp::ApplyOffsetLocked(const mm::Request& request) {
    const bool workout = request.has_target_providers();
    // Exactly one of the two provider sets must be present. The flags are equal when both or
    // neither are there, and then workout alone tells which of the two it was.
    if (workout == request.has_target_segment_providers()) {
        requests_.Error("an offset naming " + std::string(workout ? "both" : "neither") +
                        " the workout's and the segment's providers");
        return false;
    }
    const mm::Request::SetInitialValue& offset = request.set_initial_value();
    const mm::Request::TargetProviders& providers = request.target_providers();
    const mm::Request::TargetSegmentProviders& segment = request.target_segment_providers();
    Span* span = &segment_;
    if (workout) {
        // An offset can arrive before its start or resume request, so a span is made to hold it. A
        // start replaces this span and applies the kept offsets again.
        if (!workout_) workout_ = Span{};
        span = &*workout_;
    }

    if (offset.data_case() == mm::Request::SetInitialValue::DATA_NOT_SET) {
        // Without other data the offset can still carry an active time, if the matching provider
        // flag says that the duration is meant. A later statistics offset that has no sample count
        // takes its weight from this time.
        if ((workout && providers.workout_duration()) || (!workout && segment.duration())) {
            span->active_ms = offset.active_tracking_duration_ms();
            return true;
        }
        requests_.Error("an offset without a value");
        return false;
    }

    // A statistics offset stands for the samples behind it; the host does not always know how
    // many, and then the span's active time tells.
    uint64_t weight = offset.num_sample_data_points();
    // With samples every 1000 ms, 600,000 ms of active time stand for 600 samples. The inner
    // maximum keeps a period of 0 from dividing by zero.
    if (weight == 0) weight = span->active_ms / std::max<uint64_t>(options_.sample_period_ms, 1);
    // With a weight of 0 the statistics would count as empty: NextStatsLocked would pass over them
    // and the next Add would overwrite their bounds.
    weight = std::max<uint64_t>(weight, 1);
    // Replaces what the metric held instead of adding to it. The totals further down are assigned
    // in the same way, so an offset applied on arrival and again with its workout request is not
    // counted twice.
    auto set = [&](Metric metric, Stats stats) { span->stats[IndexOf(metric)] = stats; };

    switch (offset.data_case()) {
        case mm::Request::SetInitialValue::kPaceSpeedStats:
            // Pace and speed are separate metrics that share one message; an offset may bring
            // either or both, and one that is absent keeps its statistics.
            if (offset.pace_speed_stats().has_pace()) {
                set(Metric::kPace, StatsFrom(offset.pace_speed_stats().pace(), weight));
            }
            if (offset.pace_speed_stats().has_speed()) {
                set(Metric::kSpeed, StatsFrom(offset.pace_speed_stats().speed(), weight));
            }
            return true;
        case mm::Request::SetInitialValue::kStepsPerMinuteStats:
            set(Metric::kStepsPerMinute,
                StatsFrom(offset.steps_per_minute_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kHeartRateStats:
            set(Metric::kHeartRate, StatsFrom(offset.heart_rate_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kGroundContactTimeStats:
            set(Metric::kGroundContactTime,
                StatsFrom(offset.ground_contact_time_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kGroundContactBalanceStats:
            set(Metric::kGroundContactBalance,
                StatsFrom(offset.ground_contact_balance_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kVerticalOscillationStats:
            set(Metric::kVerticalOscillation,
                StatsFrom(offset.vertical_oscillation_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kVerticalRatioStats:
            set(Metric::kVerticalRatio, StatsFrom(offset.vertical_ratio_stats().stats(), weight));
            return true;
        case mm::Request::SetInitialValue::kStrideLengthStats:
            set(Metric::kStrideLength, StatsFrom(offset.stride_length_stats().stats(), weight));
            return true;
        default:
            // Not a failure yet: other kinds of data go on to the second switch.
            break;
    }

    // The rest are segment totals.
    if (workout) {
        // Totals are held once, for the segment, so there is nowhere to put one meant for the
        // whole workout.
        requests_.Error("a segment total offered as a workout offset");
        return false;
    }
    switch (offset.data_case()) {
        case mm::Request::SetInitialValue::kEffortBandMinutes: {
            const auto& ebm = offset.effort_band_minutes();
            // Minutes come in but milliseconds are kept, so that ticks shorter than a minute can
            // add up: 12 minutes become 720,000 ms.
            totals_.effort_band_ms = {
                    ebm.ebm_value_1() * kMillisPerMinute, ebm.ebm_value_2() * kMillisPerMinute,
                    ebm.ebm_value_3() * kMillisPerMinute, ebm.ebm_value_4() * kMillisPerMinute};
            break;
        }
        case mm::Request::SetInitialValue::kCalories:
            totals_.calories_kcal = offset.calories().value();
            break;
        case mm::Request::SetInitialValue::kCardioLoad:
            // The total load goes on growing from here, while the minute load only stands until
            // the next counted sample works it out anew.
            totals_.cardio_load = offset.cardio_load().total_load();
            totals_.minute_load = offset.cardio_load().minute_load();
            break;
        case mm::Request::SetInitialValue::kDistance:
            totals_.distance_m = offset.distance().value();
            break;
        case mm::Request::SetInitialValue::kElevationGain:
            totals_.elevation_gain_m = offset.elevation_gain().value();
            break;
        case mm::Request::SetInitialValue::kFloors:
            totals_.floors = offset.floors().value();
            // The offset states whole floors, so a climb begun before it is dropped and the next
            // floor needs a full flight.
            totals_.climb_toward_next_floor_m = 0;
            break;
        case mm::Request::SetInitialValue::kHeartRateZones: {
            // Zone times are taken over as they come, in milliseconds, unlike the effort bands
            // above.
            const auto& zones = offset.heart_rate_zones();
            totals_.heart_rate_zone_ms = {zones.zone_value_1(), zones.zone_value_2(),
                                          zones.zone_value_3(), zones.zone_value_4()};
            break;
        }
        case mm::Request::SetInitialValue::kSteps:
            totals_.steps = offset.steps().value();
            break;
        default:
            break;
    }
    return true;
}

void MetricsManagerNanoapp::ApplyPendingOffsetsLocked() {
    // Applied in the order of arrival, so a later offset for the same value wins. Each was
    // accepted once already and the checks depend on the request alone, so the result needs no
    // second look. The caller clears the list.
    for (const mm::Request& offset : pending_offsets_) (void)ApplyOffsetLocked(offset);
}

void MetricsManagerNanoapp::HandleRequestDataLocked(const mm::Request& request) {
    const mm::Request::RequestData& data = request.request_data();
    switch (data.delivery_type()) {
        case ::orx_hal::STREAMING:
        case ::orx_hal::BATCHING:
            // The request does not say for what; without a workout it can only be the always-on
            // heart rate.
            if (!workout_) always_on_heart_rate_ = true;
            if (data.delivery_type() == ::orx_hal::STREAMING) {
                // What batching has gathered goes out first. Streaming does not use the buffer, so
                // the responses would otherwise be left there and later ones would overtake them.
                SendBufferedLocked();
                delivery_ = Delivery::kStreaming;
            } else {
                // A missing configuration is reported, but batching is switched on all the same.
                if (!data.has_batching_configuration()) {
                    requests_.Error("a batching request without its configuration");
                }
                delivery_ = Delivery::kBatching;
                batching_period_s_ = data.batching_configuration().batching_period_s();
            }
            break;
        case ::orx_hal::FLUSH: {
            // The buffered responses go ahead of the acknowledgement, so a host that has received
            // it already has the data it asked for. With an empty buffer only the acknowledgement
            // is sent.
            SendBufferedLocked();
            mm::Response ack;
            ack.set_request_id(request.request_id());
            SendLocked(ack);
            break;
        }
        case ::orx_hal::STOP:
            always_on_heart_rate_ = false;
            // A running workout still wants its data.
            if (!workout_) {
                // What is still in the buffer is thrown away; a host that wants it has to flush
                // before it stops.
                delivery_ = Delivery::kNone;
                buffered_.clear();
                buffered_ms_ = 0;
            }
            break;
        default:
            // An unknown type is reported and changes neither the delivery nor the buffer.
            requests_.Error("delivery type " + std::to_string(data.delivery_type()) +
                            " (the host sends 1 to 4)");
            break;
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void MetricsManagerNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    // All samples are taken under one hold of the mutex, so no request can fall between them, and
    // waiters are told once at the end. Zero samples change nothing, yet waiters are still told.
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    ChangedLocked();
}

MetricsManagerNanoapp::Sample MetricsManagerNanoapp::MeasureLocked(
        const PersonState& person) const {
    // Small deterministic wobbles, so that the statistics have a spread.
    const double t_s = static_cast<double>(elapsed_ms_) / 1000.0;
    Sample sample;
    // Speed swings by 3 percent over about 57 s and cadence by 2 percent over about 82 s. They
    // drift against each other, so stride length, which is one divided by the other, varies too.
    // The time is the one TickLocked has just moved on.
    sample.speed_mps = person.speed_mps * (1.0 + 0.03 * std::sin(t_s / 9.0));
    const double cadence = person.cadence_steps_per_s * (1.0 + 0.02 * std::sin(t_s / 13.0));
    sample.steps_per_minute = cadence * 60.0;
    sample.heart_rate_bpm = person.heart_rate_bpm;
    // Somebody standing still has a speed, a cadence and a heart rate, but the other readings stay
    // empty. This also keeps the divisions below away from zero.
    if (sample.speed_mps <= 0.0 || cadence <= 0.0) return sample;

    const bool running = person.activity == Activity::kRunning;
    sample.pace_ms_per_km = kMillisPerKmAtOneMps / sample.speed_mps;
    // Cadence counts steps, so this is the length of one step: 3 m/s at 2.5 steps per second gives
    // 1.2 m. A step then takes 400 ms, and the contact time when running is 0.6 of that, 240 ms.
    const double stride_m = sample.speed_mps / cadence;
    sample.stride_length_m = stride_m;
    // Feet stay on the ground for a share of each step: most of it walking, less running.
    sample.ground_contact_time_ms = 1000.0 / cadence * (running ? 0.6 : 1.2);
    sample.ground_contact_balance_pct = 50.0 + 0.8 * std::sin(t_s / 11.0);
    const double oscillation_cm = running ? 6.0 + 0.8 * sample.speed_mps : 3.0 + sample.speed_mps;
    sample.vertical_oscillation_cm = oscillation_cm;
    // Centimetres over metres is already a percentage. Running at 3 m/s gives 6.0 + 0.8 * 3 = 8.4
    // cm, and over a stride of 1.2 m that is 7 percent.
    sample.vertical_ratio_pct = oscillation_cm / stride_m;
    return sample;
}

void MetricsManagerNanoapp::AdvanceTotalsLocked(const PersonState& before, const PersonState& now,
                                                const Sample& sample) {
    const uint64_t period_ms = options_.sample_period_ms;
    // The model's figures run on from its own beginning, so only the difference across this sample
    // is added. That lets the totals start from zero or from an offset at any time.
    totals_.distance_m += now.distance_m - before.distance_m;
    totals_.steps += now.steps - before.steps;
    totals_.calories_kcal +=
            KcalPerMinute(now.activity) * static_cast<double>(period_ms) / kMillisPerMinute;
    const double climb_m = now.altitude_m - before.altitude_m;
    // Only climbing counts. A descent takes nothing back, neither from the gain nor from a floor
    // climbed in part.
    if (climb_m > 0.0) {
        totals_.elevation_gain_m += climb_m;
        totals_.climb_toward_next_floor_m += climb_m;
        // A loop, because one long sample may cover several flights, and the remainder is kept for
        // the next. If a flight were 3 m, a climb of 7 m would give two floors and leave 1 m.
        while (totals_.climb_toward_next_floor_m >= kFlightHeightM) {
            totals_.climb_toward_next_floor_m -= kFlightHeightM;
            ++totals_.floors;
        }
    }
    const double bpm = sample.heart_rate_bpm;
    // Every sample falls into one of the four bands: 142 bpm has passed two limits and adds to
    // index 2, which is sent as the third value.
    totals_.effort_band_ms[BandOf(bpm, {100.0, 130.0, 160.0})] += period_ms;
    const double share = bpm / kMaxHeartRateBpm;
    // Below half of the maximum heart rate no zone gets the time, so the zones may add up to less
    // than the bands. A share of 0.75 adds to index 2.
    if (share >= 0.5) totals_.heart_rate_zone_ms[BandOf(share, {0.6, 0.7, 0.8})] += period_ms;
    // Load grows with the effort above rest; the minute load is its pace per minute now.
    totals_.minute_load = std::max(0.0, (bpm - 60.0) / 40.0);
    // At 140 bpm the minute load is (140 - 60) / 40 = 2, so a period of 30,000 ms adds 1 to the
    // total. At 60 bpm or below nothing is added.
    totals_.cardio_load += totals_.minute_load * static_cast<double>(period_ms) / kMillisPerMinute;
}

void MetricsManagerNanoapp::TickLocked() {
    // The state is taken on both sides of the step in time, and the difference is what this sample
    // moved. Time also passes while no workout runs or one is paused, but that movement is not
    // counted, so a resumed workout does not jump ahead.
    const PersonState before = person_.StateAt(elapsed_ms_);
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState now = person_.StateAt(elapsed_ms_);
    const Sample sample = MeasureLocked(now);

    if (WorkoutRunningLocked()) {
        // The segment's time runs along even before a segment id is known; taking on the first
        // segment then resets it.
        workout_->active_ms += options_.sample_period_ms;
        segment_.active_ms += options_.sample_period_ms;
        // Position i here is stored at stats[i] and read back through IndexOf, so a metric added
        // or moved in the enum has to be added or moved here as well.
        const std::array<std::optional<double>, kMetricCount> values = {
                sample.pace_ms_per_km,          sample.speed_mps,
                sample.steps_per_minute,        sample.heart_rate_bpm,
                sample.ground_contact_time_ms,  sample.ground_contact_balance_pct,
                sample.vertical_oscillation_cm, sample.vertical_ratio_pct,
                sample.stride_length_m,
        };
        for (size_t i = 0; i < kMetricCount; ++i) {
            // Readings that do not exist while standing still are left out instead of counted as
            // zero, so the metrics of one span can have different sample counts.
            if (!values[i]) continue;
            workout_->stats[i].Add(*values[i]);
            segment_.stats[i].Add(*values[i]);
        }
        AdvanceTotalsLocked(before, now, sample);
        // Statistics and totals are gathered even when nothing is delivered. Responses are only
        // built for a delivery, since building them moves the turns of the statistics on.
        if (delivery_ != Delivery::kNone) DeliverLocked(WorkoutResponsesLocked(sample));
        return;
    }
    // Reached when no workout is running. During one, the always-on heart rate travels in the
    // workout's response instead.
    if (always_on_heart_rate_ && delivery_ != Delivery::kNone) {
        mm::Response response;
        mm::Response::TimestampedInstantData* entry = response.add_instant_data();
        entry->set_timestamp_ns(NowNsLocked());
        ::orx_hal::hr::HeartRateData* heart_rate =
                entry->mutable_heart_rate()->mutable_heart_rate();
        heart_rate->set_heart_rate_bpm(static_cast<float>(sample.heart_rate_bpm));
        heart_rate->set_accuracy(::orx_hal::hr::HeartRateData::ACCURACY_HIGH);
        DeliverLocked({std::move(response)});
    }
}

std::vector<Metric> MetricsManagerNanoapp::WorkoutStatsMetricsLocked() const {
    // The order in which metrics are added is the order in which NextStatsLocked takes its turns.
    std::vector<Metric> metrics;
    // Pace stands for the pace and speed pair, which travel together.
    if (providers_.pace_speed()) metrics.push_back(Metric::kPace);
    if (providers_.steps_per_minute()) metrics.push_back(Metric::kStepsPerMinute);
    if (providers_.heartrate()) metrics.push_back(Metric::kHeartRate);
    if (providers_.advanced_running()) {
        metrics.insert(metrics.end(), {Metric::kGroundContactTime, Metric::kGroundContactBalance,
                                       Metric::kVerticalOscillation, Metric::kVerticalRatio,
                                       Metric::kStrideLength});
    }
    return metrics;
}

std::vector<Metric> MetricsManagerNanoapp::SegmentStatsMetricsLocked() const {
    std::vector<Metric> metrics;
    // The host can ask for a segment's pace and speed separately. Either one brings in the pair,
    // and NextStatsLocked then fills in the part that was asked for.
    if (segment_providers_.pace() || segment_providers_.speed()) metrics.push_back(Metric::kPace);
    if (segment_providers_.steps_per_minute()) metrics.push_back(Metric::kStepsPerMinute);
    if (segment_providers_.heart_rate()) metrics.push_back(Metric::kHeartRate);
    if (segment_providers_.advanced_running()) {
        metrics.insert(metrics.end(), {Metric::kGroundContactTime, Metric::kGroundContactBalance,
                                       Metric::kVerticalOscillation, Metric::kVerticalRatio,
                                       Metric::kStrideLength});
    }
    return metrics;
}

// Fills in the statistics of one metric per call, so that successive responses go round all the
// metrics wanted. When none of them has data it returns false and leaves both the turn and the
// output alone.
bool MetricsManagerNanoapp::NextStatsLocked(const Span& span, const std::vector<Metric>& wanted,
                                            size_t* turn,
                                            const std::optional<mm::Aggregation>& aggregation,
                                            mm::Response::TimestampedStatsData* out) const {
    const bool is_segment =
            aggregation && aggregation->aggregation_type() == ::orx_hal::AGGREGATION_TYPE_SEGMENT;
    // With three metrics, a turn of 2 and no data at index 2, the second try reaches index 0,
    // sends it and leaves the turn at 1. The remainder also brings back into range a turn left
    // over from a longer list, and an empty list never gets as far as dividing by its size.
    for (size_t tried = 0; tried < wanted.size(); ++tried) {
        const Metric metric = wanted[(*turn + tried) % wanted.size()];
        const Stats& stats = span.stats[IndexOf(metric)];
        const Stats& speed = span.stats[IndexOf(Metric::kSpeed)];
        // Pace stands for two metrics, so data for either one is enough.
        const bool has_data =
                metric == Metric::kPace ? stats.count > 0 || speed.count > 0 : stats.count > 0;
        if (!has_data) continue;
        *turn = (*turn + tried + 1) % wanted.size();
        out->set_timestamp_ns(NowNsLocked());
        if (aggregation) *out->mutable_aggregation() = *aggregation;
        switch (metric) {
            case Metric::kPace:
            case Metric::kSpeed: {
                mm::PaceSpeedStatsData* pace_speed = out->mutable_pace_speed();
                // The workout has one flag for the pair and so gets both; only a segment has a
                // flag for each.
                const bool want_pace = !is_segment || segment_providers_.pace();
                const bool want_speed = !is_segment || segment_providers_.speed();
                if (want_pace && stats.count > 0) SetFloatStats(stats, pace_speed->mutable_pace());
                if (want_speed && speed.count > 0) {
                    SetFloatStats(speed, pace_speed->mutable_speed());
                }
                break;
            }
            case Metric::kStepsPerMinute:
                SetIntStats(stats, out->mutable_steps_per_minute()->mutable_stats());
                break;
            case Metric::kHeartRate:
                SetFloatStats(stats, out->mutable_heart_rate()->mutable_stats());
                break;
            case Metric::kGroundContactTime:
                SetIntStats(stats, out->mutable_ground_contact_time()->mutable_stats());
                break;
            case Metric::kGroundContactBalance:
                SetFloatStats(stats, out->mutable_ground_contact_balance()->mutable_stats());
                break;
            case Metric::kVerticalOscillation:
                SetFloatStats(stats, out->mutable_vertical_oscillation()->mutable_stats());
                break;
            case Metric::kVerticalRatio:
                SetFloatStats(stats, out->mutable_vertical_ratio()->mutable_stats());
                break;
            case Metric::kStrideLength:
                SetFloatStats(stats, out->mutable_stride_length()->mutable_stats());
                break;
        }
        return true;
    }
    return false;
}

void MetricsManagerNanoapp::AppendTotalsLocked(std::vector<mm::Response>* out) const {
    // A total is sent under the id of its segment, so without a segment there is nothing to send.
    if (!segment_id_) return;
    const mm::Request::TargetSegmentProviders& asked = segment_providers_;
    // A total must be asked for by the host and also be listed in the options. One that is asked
    // for but not listed is left out without a protocol error.
    const auto measured = [&](Total total) { return options_.segment_totals.count(total) != 0; };
    struct Wanted {
        bool effort_band_minutes, calories, cardio_load, distance, elevation_gain, floors,
                heart_rate_zones, steps;
    };
    const Wanted wanted{asked.effort_band_minutes() && measured(Total::kEffortBandMinutes),
                        asked.calories() && measured(Total::kCalories),
                        asked.cardio_load() && measured(Total::kCardioLoad),
                        asked.distance() && measured(Total::kDistance),
                        asked.elevation_gain() && measured(Total::kElevationGain),
                        asked.floors() && measured(Total::kFloors),
                        asked.heart_rate_zones() && measured(Total::kHeartRateZones),
                        asked.steps() && measured(Total::kSteps)};
    // Each total gets a response of its own, marked with the segment. The blocks below fill in
    // their counter before the next add(), since a growing vector may move its elements.
    auto add = [&]() {
        out->emplace_back();
        mm::Response::TimestampedAggregationCounterData* counter =
                out->back().mutable_counter_data();
        counter->set_timestamp_ns(NowNsLocked());
        counter->mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
        counter->mutable_aggregation()->set_segment_id(*segment_id_);
        return counter;
    };
    if (wanted.effort_band_minutes) {
        auto* ebm = add()->mutable_effort_band_minutes();
        // Only full minutes are reported: 119,999 ms gives 1. The rest is not lost, because
        // totals_ keeps the milliseconds.
        ebm->set_ebm_value_1(totals_.effort_band_ms[0] / kMillisPerMinute);
        ebm->set_ebm_value_2(totals_.effort_band_ms[1] / kMillisPerMinute);
        ebm->set_ebm_value_3(totals_.effort_band_ms[2] / kMillisPerMinute);
        ebm->set_ebm_value_4(totals_.effort_band_ms[3] / kMillisPerMinute);
    }
    if (wanted.calories) {
        add()->mutable_calories()->set_value(static_cast<float>(totals_.calories_kcal));
    }
    if (wanted.cardio_load) {
        auto* load = add()->mutable_cardio_load();
        load->set_total_load(static_cast<float>(totals_.cardio_load));
        load->set_minute_load(static_cast<float>(totals_.minute_load));
    }
    if (wanted.distance) {
        add()->mutable_distance()->set_value(static_cast<float>(totals_.distance_m));
    }
    if (wanted.elevation_gain) {
        add()->mutable_elevation_gain()->set_value(static_cast<float>(totals_.elevation_gain_m));
    }
    if (wanted.floors) add()->mutable_floors()->set_value(totals_.floors);
    if (wanted.heart_rate_zones) {
        auto* zones = add()->mutable_heart_rate_zones();
        // Zone times go out in milliseconds, just as an offset brings them in.
        zones->set_zone_value_1(totals_.heart_rate_zone_ms[0]);
        zones->set_zone_value_2(totals_.heart_rate_zone_ms[1]);
        zones->set_zone_value_3(totals_.heart_rate_zone_ms[2]);
        zones->set_zone_value_4(totals_.heart_rate_zone_ms[3]);
    }
    if (wanted.steps) {
        // Rounded down, so a step counts once it is complete: 1234.8 is sent as 1234, and the
        // fraction stays in totals_ for later samples.
        add()->mutable_steps()->set_value(static_cast<uint32_t>(std::floor(totals_.steps)));
    }
}

std::vector<mm::Response> MetricsManagerNanoapp::WorkoutResponsesLocked(const Sample& sample) {
    std::vector<mm::Response> responses(1);
    mm::Response& main = responses.front();
    // Read once, so that all the instant values of this sample carry the same timestamp.
    const uint64_t now_ns = NowNsLocked();
    auto entry = [&]() {
        mm::Response::TimestampedInstantData* added = main.add_instant_data();
        added->set_timestamp_ns(now_ns);
        return added;
    };
    if (providers_.pace_speed()) {
        mm::PaceSpeedInstantData* pace_speed = entry()->mutable_pace_speed();
        pace_speed->set_speed(static_cast<float>(sample.speed_mps));
        // There is no pace while standing still; the speed is then sent alone.
        if (sample.pace_ms_per_km) {
            pace_speed->set_pace(static_cast<float>(*sample.pace_ms_per_km));
        }
    }
    if (providers_.steps_per_minute()) {
        entry()->mutable_steps_per_minute()->set_value(
                static_cast<int32_t>(std::lround(sample.steps_per_minute)));
    }
    // The always-on heart rate is served from here too, because TickLocked builds no separate
    // response for it while a workout runs.
    if (providers_.heartrate() || always_on_heart_rate_) {
        ::orx_hal::hr::HeartRateData* heart_rate =
                entry()->mutable_heart_rate()->mutable_heart_rate();
        heart_rate->set_heart_rate_bpm(static_cast<float>(sample.heart_rate_bpm));
        heart_rate->set_accuracy(::orx_hal::hr::HeartRateData::ACCURACY_HIGH);
    }
    // Stride length stands for all five readings: MeasureLocked sets either all of them or none,
    // so the others can be read without a check of their own.
    if (providers_.advanced_running() && sample.stride_length_m) {
        entry()->mutable_ground_contact_time()->set_value(
                static_cast<uint32_t>(std::lround(*sample.ground_contact_time_ms)));
        entry()->mutable_ground_contact_balance()->set_value(
                static_cast<float>(*sample.ground_contact_balance_pct));
        entry()->mutable_vertical_oscillation()->set_value(
                static_cast<float>(*sample.vertical_oscillation_cm));
        entry()->mutable_vertical_ratio()->set_value(
                static_cast<float>(*sample.vertical_ratio_pct));
        entry()->mutable_stride_length()->set_value(static_cast<float>(*sample.stride_length_m));
    }

    // The calls below read workout_ directly, which holds because TickLocked only comes here while
    // a workout runs. The workout and the segment take their turns separately.
    mm::Aggregation workout_span;
    workout_span.set_aggregation_type(::orx_hal::AGGREGATION_TYPE_WORKOUT);
    (void)NextStatsLocked(*workout_, WorkoutStatsMetricsLocked(), &workout_stats_turn_,
                          workout_span, main.mutable_workout_stats());
    if (segment_id_) {
        mm::Aggregation segment_span;
        segment_span.set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
        segment_span.set_segment_id(*segment_id_);
        (void)NextStatsLocked(segment_, SegmentStatsMetricsLocked(), &segment_stats_turn_,
                              segment_span, main.mutable_segment_stats());
    }
    // Passing mutable_workout_stats() above creates the field even if nothing is filled in. It is
    // removed again, so that has_workout_stats() below is true only for real statistics, and the
    // same goes for the segment.
    if (main.workout_stats().stats_case() == mm::Response::TimestampedStatsData::STATS_NOT_SET) {
        main.clear_workout_stats();
    }
    if (main.segment_stats().stats_case() == mm::Response::TimestampedStatsData::STATS_NOT_SET) {
        main.clear_segment_stats();
    }

    const bool has_instant_data = main.instant_data_size() > 0;
    // (Adding the totals may move `main`.)
    AppendTotalsLocked(&responses);
    // The host reads statistics only from a response that also carries values or a total.
    if (!has_instant_data) {
        // The statistics move to the first total and the empty main response is dropped. Without a
        // total there is nothing to carry them, and the result is an empty list.
        if (responses.size() > 1) {
            if (responses[0].has_workout_stats()) {
                *responses[1].mutable_workout_stats() = responses[0].workout_stats();
            }
            if (responses[0].has_segment_stats()) {
                *responses[1].mutable_segment_stats() = responses[0].segment_stats();
            }
        }
        responses.erase(responses.begin());
    }
    return responses;
}

void MetricsManagerNanoapp::DeliverLocked(std::vector<mm::Response> responses) {
    if (delivery_ == Delivery::kStreaming) {
        for (const mm::Response& response : responses) SendLocked(response);
        return;
    }
    for (mm::Response& response : responses) {
        // A full buffer gives up its oldest response to make room, so a long batch keeps the
        // latest data.
        if (buffered_.size() >= options_.max_buffered_responses) buffered_.pop_front();
        buffered_.push_back(std::move(response));
    }
    // Counted once per sample, also when that sample brought no response, so the batching period
    // follows simulated time and not the number of responses.
    buffered_ms_ += options_.sample_period_ms;
    // A period of 10 s with samples of 1000 ms is reached on the tenth sample. A period of 0 is
    // reached at once, so each sample is then sent right away. The widening cast keeps a long
    // period from overflowing when it is turned into milliseconds.
    if (buffered_ms_ >= static_cast<uint64_t>(batching_period_s_) * 1000) SendBufferedLocked();
}

void MetricsManagerNanoapp::SendBufferedLocked() {
    for (const mm::Response& response : buffered_) SendLocked(response);
    buffered_.clear();
    buffered_ms_ = 0;
}

void MetricsManagerNanoapp::SendLocked(const mm::Response& response) {
    // The record holds the latest responses up to its limit and is kept whether or not the host
    // receives them, so it shows what was sent, not what arrived.
    if (sent_.size() >= options_.max_recorded_responses) sent_.pop_front();
    sent_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the response.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void MetricsManagerNanoapp::ChangedLocked() { changes_.Bump(); }

void MetricsManagerNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // The interval is real time, while a sample moves simulated time by sample_period_ms; the two
    // are independent. If each tick takes one sample of 1000 ms, an interval of 100 ms runs the
    // workout ten times as fast as real time.
    ticking_.Start(interval, [this] { Tick(); });
}

// mutex_ is deliberately not taken here. A tick under way needs it to finish, so waiting for that
// tick while holding the mutex would never end.
void MetricsManagerNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void MetricsManagerNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears what the host has set up and what was counted for it. The records of requests,
    // responses and errors stay, and so does elapsed_ms_, so the person goes on from the same
    // point in time.
    workout_.reset();
    paused_ = false;
    segment_id_.reset();
    segment_ = Span{};
    totals_ = Totals{};
    providers_.Clear();
    segment_providers_.Clear();
    pending_offsets_.clear();
    delivery_ = Delivery::kNone;
    batching_period_s_ = 0;
    always_on_heart_rate_ = false;
    buffered_.clear();
    buffered_ms_ = 0;
    workout_stats_turn_ = 0;
    segment_stats_turn_ = 0;
    ChangedLocked();
}

std::vector<mm::Request> MetricsManagerNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<mm::Response> MetricsManagerNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy made under the mutex, so the caller can go through it while ticks add further
    // responses.
    return {sent_.begin(), sent_.end()};
}

std::vector<std::string> MetricsManagerNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

std::optional<MetricsManagerNanoapp::Span> MetricsManagerNanoapp::Workout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workout_;
}

std::optional<MetricsManagerNanoapp::Span> MetricsManagerNanoapp::Segment() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // segment_ always exists and may have counted time without a segment; only a known id makes it
    // one worth reporting.
    if (!segment_id_) return std::nullopt;
    return segment_;
}

std::optional<uint32_t> MetricsManagerNanoapp::SegmentId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return segment_id_;
}

MetricsManagerNanoapp::Totals MetricsManagerNanoapp::SegmentTotals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gives the totals even when no segment is known, so a caller who needs to tell zero from
    // absent has to ask SegmentId as well.
    return totals_;
}

bool MetricsManagerNanoapp::WaitUntil(const std::function<bool()>& condition,
                                      std::chrono::milliseconds timeout) const {
    // Requests, ticks and resets bump changes_. A new method that alters the state has to call
    // ChangedLocked too, or a waiter may not notice the change.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
