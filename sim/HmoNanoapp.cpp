/*
 * Plays a tracker of canonical data types against a person model, in simulated time. OnMessage
 * turns host requests into views (one per derivation), offsets and goals, with a Stream for each
 * type. Each tick moves the person by one sample period and, while some view is active, runs every
 * stream through ProduceLocked, CheckGoalsLocked and SendDueLocked, which buffer samples, report
 * reached goals and send the buffer in chunks. mutex_ guards this state and stays held while
 * sending, so messages leave in the order they were made. changed_mutex_ guards only the change
 * counter that WaitUntil sleeps on.
 */
#include "sim/HmoNanoapp.h"

#include <utils/SystemClock.h>

#include <algorithm>
#include <cmath>
#include <utility>

#undef LOG_TAG
#define LOG_TAG "chre_sim"
#include <log/log.h>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

namespace msg = ::hmo::msg;

// How a canonical type's values are represented.
enum class ValueKind { kInt, kFloat, kNone };

// kNone marks a type that yields no values here: ProduceLocked skips it and no persistent
// configuration is sent, though its views can still be started and its flushes are acknowledged.
ValueKind ValueKindOf(msg::CanonicalType type) {
    switch (type) {
        case msg::CANONICAL_TYPE_STEPS:
        case msg::CANONICAL_TYPE_STEPS_PER_MINUTE:
        case msg::CANONICAL_TYPE_GROUND_CONTACT_TIME:
            return ValueKind::kInt;
        case msg::CANONICAL_TYPE_CALORIES:
        case msg::CANONICAL_TYPE_DISTANCE:
        case msg::CANONICAL_TYPE_ELEVATION_GAIN:
        case msg::CANONICAL_TYPE_HEART_RATE:
        case msg::CANONICAL_TYPE_VERTICAL_OSCILLATION:
        case msg::CANONICAL_TYPE_VERTICAL_RATIO:
            return ValueKind::kFloat;
        default:
            return ValueKind::kNone;
    }
}

// Energy spent per second.
double KcalPerSecond(Activity activity) {
    switch (activity) {
        case Activity::kWalking:
            return 4.5 / 60.0;
        case Activity::kRunning:
            return 12.0 / 60.0;
        case Activity::kResting:
            break;
    }
    // Resting leaves the switch and lands here, so time at rest still burns energy: 0.02 kcal in a
    // one-second sample, against 0.2 when running.
    return 1.2 / 60.0;
}

// What a cumulative type gained between two states.
double Increase(msg::CanonicalType type, const PersonState& before, const PersonState& after,
                double seconds) {
    switch (type) {
        case msg::CANONICAL_TYPE_STEPS:
            // Flooring both ends keeps each gain whole without losing fractions over time: 10.4 to
            // 12.7 steps gives 2 and 12.7 to 13.1 gives 1, the same 3 as from 10.4 straight to
            // 13.1.
            return std::floor(after.steps) - std::floor(before.steps);
        case msg::CANONICAL_TYPE_CALORIES:
            return KcalPerSecond(after.activity) * seconds;
        case msg::CANONICAL_TYPE_DISTANCE:
            return after.distance_m - before.distance_m;
        case msg::CANONICAL_TYPE_ELEVATION_GAIN:
            return after.elevation_gain_m - before.elevation_gain_m;
        default:
            return 0;
    }
}

// The instantaneous value of a volatile type, if the person yields one now.
std::optional<double> Instantaneous(msg::CanonicalType type, const PersonState& person) {
    const bool moving = person.cadence_steps_per_s > 0;
    const bool running = person.activity == Activity::kRunning;
    switch (type) {
        case msg::CANONICAL_TYPE_HEART_RATE:
            return person.heart_rate_bpm;
        case msg::CANONICAL_TYPE_STEPS_PER_MINUTE:
            return std::round(person.cadence_steps_per_s * 60.0);
        case msg::CANONICAL_TYPE_GROUND_CONTACT_TIME:
            if (!moving) return std::nullopt;
            return running ? 245.0 : 640.0;  // ms
        case msg::CANONICAL_TYPE_VERTICAL_OSCILLATION:
            if (!moving) return std::nullopt;
            return running ? 8.6 : 4.1;  // cm
        case msg::CANONICAL_TYPE_VERTICAL_RATIO:
            if (!moving) return std::nullopt;
            return running ? 7.8 : 5.6;  // percent of the step length
        default:
            return std::nullopt;
    }
}

bool IsSegmentView(int view) {
    return view == msg::DATA_TYPE_DERIVATION_SEGMENT_STATS ||
           view == msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL ||
           view == msg::DATA_TYPE_DERIVATION_SEGMENT_DURATION;
}

// Segment views count as workout views, so stopping one of them alone also ends a workout in
// HandleSetTrackingLocked.
bool IsWorkoutView(int view) {
    return view == msg::DATA_TYPE_DERIVATION_WORKOUT_STATS ||
           view == msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL ||
           view == msg::DATA_TYPE_DERIVATION_WORKOUT_DURATION || IsSegmentView(view);
}

double ValueOf(const msg::MetricValue& value) {
    if (value.has_int_value()) return value.int_value();
    if (value.has_float_value()) return value.float_value();
    return 0;
}

void SetValue(ValueKind kind, double value, msg::DataUpdate* update) {
    if (kind == ValueKind::kInt) {
        update->set_int_value(static_cast<int32_t>(std::lround(value)));
    } else {
        update->set_float_value(static_cast<float>(value));
    }
}

}  // namespace

void HmoNanoapp::StatsAccumulator::Add(double value) {
    minimum = count == 0 ? value : std::min(minimum, value);
    maximum = count == 0 ? value : std::max(maximum, value);
    sum += value;
    ++count;
}

HmoNanoapp::HmoNanoapp(uint64_t app_id, std::vector<msg::CanonicalType> types)
    : HmoNanoapp(app_id, std::move(types), PersonModel(), Options()) {}

HmoNanoapp::HmoNanoapp(uint64_t app_id, std::vector<msg::CanonicalType> types, PersonModel person,
                       Options options)
    : SimulatedNanoapp(app_id),
      types_(std::move(types)),
      person_(std::move(person)),
      options_(std::move(options)) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
    // Creates an empty stream per type up front. FindLocked never adds one, so the set fixed here
    // decides which types the nanoapp reacts to; tracking, goals and flushes for others are
    // ignored.
    for (msg::CanonicalType type : types_) streams_[type];
}

// The ticking thread calls Tick on this object, so it has to end before the members go away.
HmoNanoapp::~HmoNanoapp() { StopTicking(); }

// ---- Host messages ------------------------------------------------------------------------------

void HmoNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload, uint16_t) {
    // Held to the end, including the NotifyChanged call below, so the lock order is mutex_ first
    // and changed_mutex_ second. Code that nests them the other way round could deadlock with
    // this.
    std::lock_guard<std::mutex> lock(mutex_);
    const int size = static_cast<int>(payload.size());
    bool decoded = true;
    switch (message_type) {
        case msg::CHRE_HOST_TAG_SET_TRACKING: {
            msg::SetTracking request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (decoded) HandleSetTrackingLocked(request);
            break;
        }
        case msg::CHRE_HOST_TAG_ADD_GOAL: {
            msg::AddGoal request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (!decoded || !FindLocked(request.canonical_type())) break;
            Goal goal{request.canonical_type(), request.derivation(),
                      request.has_int_threshold() ? request.int_threshold()
                                                  : request.float_threshold(),
                      request.threshold_kind() == msg::GOAL_THRESHOLD_KIND_LTE};
            // A goal under an id already in use replaces the earlier one; an id whose goal was
            // achieved and erased can be added again.
            goals_[request.goal_id()] = goal;
            break;
        }
        case msg::CHRE_HOST_TAG_REMOVE_GOAL: {
            msg::RemoveGoal request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (decoded) goals_.erase(request.goal_id());
            break;
        }
        case msg::CHRE_HOST_TAG_FLUSH: {
            msg::Flush request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (decoded) HandleFlushLocked(request.canonical_type());
            break;
        }
        case msg::CHRE_HOST_TAG_SET_CONFIGURATIONS: {
            msg::SetConfigurations request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (decoded) configurations_.push_back(std::move(request));
            break;
        }
        case msg::CHRE_HOST_TAG_SET_GEOID_HEIGHT: {
            msg::SetGeoidHeight request;
            decoded = request.ParseFromArray(payload.data(), size);
            if (decoded) geoid_heights_.push_back(std::move(request));
            break;
        }
        default:
            // Not an hmo request (the host's "enabled" notice, for example).
            break;
    }
    if (!decoded) {
        ALOGW("hmo nanoapp 0x%016llx: undecodable message of type %u",
              static_cast<unsigned long long>(AppId()), message_type);
    }
    NotifyChanged();
}

void HmoNanoapp::HandleSetTrackingLocked(const msg::SetTracking& request) {
    Stream* stream = FindLocked(request.canonical_type());
    if (!stream) return;
    // Offsets come first because segment_offset_pending, set there, decides below whether a new
    // segment id may clear the segment values. They also apply when the message carries no
    // command.
    ApplyOffsetsLocked(request, stream);
    const uint32_t latency_ms =
            static_cast<uint32_t>(std::max(request.tracking_config().report_interval(), 0));
    if (!request.has_command()) {
        // A batch rate change: the period comes in whole seconds.
        if (!request.tracking_config().has_report_interval()) return;
        // A report_interval of 5 is stored as 5000 ms here, while with a command it means 5 ms.
        // Samples already buffered keep their deadline; the new latency applies from the next
        // sample.
        for (int view : request.derivations()) {
            stream->views[view].report_latency_ms = latency_ms * 1000;
        }
        return;
    }
    // A new segment starts from zero unless the host has just supplied its starting value. With
    // segment 1 at 300 m, a start for segment 2 without an offset begins at 0; with an offset of
    // 40 m it goes on from 40.
    if (request.segment_id() != stream->segment_id) {
        stream->segment_id = request.segment_id();
        if (!stream->segment_offset_pending) {
            stream->segment_total = 0;
            stream->segment_stats = StatsAccumulator();
        }
    }
    // The offset excuses one command only, so the next change of segment clears the values again.
    stream->segment_offset_pending = false;
    bool workout_stopped = false;
    for (int view : request.derivations()) {
        View& v = stream->views[view];
        switch (request.command()) {
            case msg::TRACKING_COMMAND_START:
            case msg::TRACKING_COMMAND_RESUME:
                v.active = true;
                v.paused = false;
                v.report_latency_ms = latency_ms;
                break;
            case msg::TRACKING_COMMAND_PAUSE:
                // active stays set, so a paused view still counts as tracked and has its goals
                // checked; ProduceLocked just stops adding to it.
                v.paused = true;
                break;
            case msg::TRACKING_COMMAND_STOP:
                // Clears the latency too, and the matching total or statistics go with it below,
                // so a later start begins at zero unless it brings an offset.
                v = View();
                workout_stopped = workout_stopped || IsWorkoutView(view);
                if (view == msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL) stream->always_on_total = 0;
                if (view == msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL) stream->workout_total = 0;
                if (view == msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL) stream->segment_total = 0;
                if (view == msg::DATA_TYPE_DERIVATION_WORKOUT_STATS) {
                    stream->workout_stats = StatsAccumulator();
                }
                if (view == msg::DATA_TYPE_DERIVATION_SEGMENT_STATS) {
                    stream->segment_stats = StatsAccumulator();
                }
                break;
            default:
                break;
        }
    }
    if (workout_stopped) {
        // What the algorithm learned in the workout is handed to the host for safekeeping.
        ++stream->workouts;
        SendPersistentConfigurationLocked(request.canonical_type(), stream);
    }
}

// Offsets replace the running values rather than add to them, and an absent field leaves its value
// alone.
void HmoNanoapp::ApplyOffsetsLocked(const msg::SetTracking& request, Stream* stream) {
    if (request.has_always_on_offset()) {
        stream->always_on_total = ValueOf(request.always_on_offset());
    }
    if (request.has_workout_offset()) stream->workout_total = ValueOf(request.workout_offset());
    if (request.has_segment_offset()) {
        stream->segment_total = ValueOf(request.segment_offset());
        stream->segment_offset_pending = true;
    }
    const auto seed = [](const msg::StatsData& data, StatsAccumulator* stats) {
        const msg::StatsValue& value = data.stats_value();
        *stats = StatsAccumulator();
        stats->count = data.num_sample_data_points();
        if (value.has_int_stats()) {
            stats->minimum = value.int_stats().minimum();
            stats->maximum = value.int_stats().maximum();
            // The message holds an average and the accumulator a sum, so the sum is rebuilt: 10
            // points averaging 120 give 1200, and a further sample of 131 makes 1331 over 11, an
            // average of 121.
            stats->sum = static_cast<double>(value.int_stats().average()) * stats->count;
        } else if (value.has_float_stats()) {
            stats->minimum = value.float_stats().minimum();
            stats->maximum = value.float_stats().maximum();
            stats->sum = static_cast<double>(value.float_stats().average()) * stats->count;
        }
    };
    if (request.has_workout_stats_offset()) {
        seed(request.workout_stats_offset(), &stream->workout_stats);
    }
    if (request.has_segment_stats_offset()) {
        seed(request.segment_stats_offset(), &stream->segment_stats);
    }
}

void HmoNanoapp::HandleFlushLocked(msg::CanonicalType type) {
    Stream* stream = FindLocked(type);
    if (!stream) return;
    // Samples go out before the acknowledgement, so it follows the data it covers. An empty buffer
    // is acknowledged too; a type without a stream gets no answer.
    SendDueLocked(type, stream, /*everything=*/true);
    msg::FlushCompleted ack;
    ack.set_canonical_type(type);
    if (SendLocked(msg::HMO_MSG_FLUSH_COMPLETED, ack)) ++flushes_answered_;
}

// ---- Simulated time -----------------------------------------------------------------------------

void HmoNanoapp::Tick(uint32_t samples) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint32_t i = 0; i < samples; ++i) TickLocked();
    }
    NotifyChanged();
}

void HmoNanoapp::TickLocked() {
    const PersonState before = person_.StateAt(elapsed_ms_);
    elapsed_ms_ += options_.sample_period_ms;
    const PersonState after = person_.StateAt(elapsed_ms_);
    // Time and the person have already moved on by now, but a stretch without tracking is not made
    // up later: the next increase is measured over one period, not from the last sample produced.
    if (!AnyTrackingLocked()) return;
    // Counts ticks with some active view, not elapsed time, so the two intervals below stand still
    // while nothing is tracked.
    ++tracking_ticks_;
    // The order within a stream matters: goals are checked against the totals this tick just
    // updated, and an achieved goal is sent before the batch holding the sample that reached it.
    for (auto& [type, stream] : streams_) {
        ProduceLocked(type, &stream, before, after);
        CheckGoalsLocked(type, stream);
        SendDueLocked(type, &stream, /*everything=*/false);
    }
    const uint32_t persist_every = options_.persistent_configuration_interval_samples;
    // An interval of 0 switches the message off and keeps the modulo from dividing by zero. With
    // 60, it is sent at tracking ticks 60, 120 and so on.
    if (persist_every != 0 && tracking_ticks_ % persist_every == 0) {
        for (auto& [type, stream] : streams_) SendPersistentConfigurationLocked(type, &stream);
    }
    const uint32_t poll_every = options_.geoid_poll_interval_samples;
    if (poll_every != 0 && tracking_ticks_ % poll_every == 0) SendGeoidPollLocked(after);
}

void HmoNanoapp::ProduceLocked(msg::CanonicalType type, Stream* stream, const PersonState& before,
                               const PersonState& after) {
    const ValueKind kind = ValueKindOf(type);
    if (kind == ValueKind::kNone) return;
    // Computed once and added to each running total separately, so a paused or inactive view
    // misses this increase for good while the others go on.
    const double increase = Increase(type, before, after, options_.sample_period_ms / 1000.0);
    stream->instantaneous = Instantaneous(type, after);
    const uint64_t now_us = NowUsLocked();
    for (const auto& [view, state] : stream->views) {
        if (!state.active || state.paused) continue;
        msg::DataUpdate update;
        update.set_derivation(static_cast<msg::DataTypeDerivation>(view));
        if (IsSegmentView(view)) update.set_segment_id(static_cast<int32_t>(stream->segment_id));
        switch (view) {
            case msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
                stream->always_on_total += increase;
                SetValue(kind, stream->always_on_total, &update);
                break;
            case msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
                stream->workout_total += increase;
                SetValue(kind, stream->workout_total, &update);
                break;
            case msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL:
                stream->segment_total += increase;
                SetValue(kind, stream->segment_total, &update);
                break;
            case msg::DATA_TYPE_DERIVATION_INSTANTANEOUS:
                // No reading, no sample: a resting person gives no ground contact time, for
                // example, and continue skips the push below.
                if (!stream->instantaneous) continue;
                SetValue(kind, *stream->instantaneous, &update);
                break;
            case msg::DATA_TYPE_DERIVATION_WORKOUT_STATS:
            case msg::DATA_TYPE_DERIVATION_SEGMENT_STATS: {
                if (!stream->instantaneous) continue;
                StatsAccumulator& stats = view == msg::DATA_TYPE_DERIVATION_WORKOUT_STATS
                                                  ? stream->workout_stats
                                                  : stream->segment_stats;
                stats.Add(*stream->instantaneous);
                msg::StatsData* data = update.mutable_stats();
                data->set_num_sample_data_points(stats.count);
                const double average = stats.sum / stats.count;
                if (kind == ValueKind::kInt) {
                    auto* s = data->mutable_stats_value()->mutable_int_stats();
                    s->set_minimum(static_cast<int32_t>(std::lround(stats.minimum)));
                    s->set_maximum(static_cast<int32_t>(std::lround(stats.maximum)));
                    s->set_average(static_cast<int32_t>(std::lround(average)));
                } else {
                    auto* s = data->mutable_stats_value()->mutable_float_stats();
                    s->set_minimum(static_cast<float>(stats.minimum));
                    s->set_maximum(static_cast<float>(stats.maximum));
                    s->set_average(static_cast<float>(average));
                }
                break;
            }
            default:
                // Derivations with no case, the duration views among them, produce nothing even
                // while active.
                continue;
        }
        if (type == msg::CANONICAL_TYPE_HEART_RATE) {
            update.set_metric_accuracy(off_body_ ? msg::METRIC_ACCURACY_NO_CONTACT
                                                 : msg::METRIC_ACCURACY_HIGH);
        }
        // Streamed values go out with this tick; batched ones may wait their latency.
        const uint64_t wait_ms = state.report_latency_ms <= 1000 ? 0 : state.report_latency_ms;
        stream->buffered.push_back({now_us, elapsed_ms_ + wait_ms, std::move(update)});
    }
}

void HmoNanoapp::CheckGoalsLocked(msg::CanonicalType type, const Stream& stream) {
    // The iterator advances by hand because a reached goal is erased inside the loop, and erase
    // returns the next element.
    for (auto it = goals_.begin(); it != goals_.end();) {
        const Goal& goal = it->second;
        const auto view = stream.views.find(goal.view);
        if (goal.type != type || view == stream.views.end() || !view->second.active) {
            ++it;
            continue;
        }
        std::optional<double> value;
        switch (goal.view) {
            case msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
                value = stream.always_on_total;
                break;
            case msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
                value = stream.workout_total;
                break;
            case msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL:
                value = stream.segment_total;
                break;
            case msg::DATA_TYPE_DERIVATION_INSTANTANEOUS:
                value = stream.instantaneous;
                break;
            case msg::DATA_TYPE_DERIVATION_WORKOUT_STATS:
                // Statistics goals compare the average. Without samples there is none, so value
                // stays empty and the goal cannot be reached, not even an at-most one.
                if (stream.workout_stats.count > 0) {
                    value = stream.workout_stats.sum / stream.workout_stats.count;
                }
                break;
            case msg::DATA_TYPE_DERIVATION_SEGMENT_STATS:
                if (stream.segment_stats.count > 0) {
                    value = stream.segment_stats.sum / stream.segment_stats.count;
                }
                break;
            default:
                break;
        }
        // Tests the level and not the crossing, so a goal already met when it is added fires at
        // the next tick of its active view: a total of 10250 reaches a threshold of 10000 at once.
        const bool reached =
                value && (goal.at_most ? *value <= goal.threshold : *value >= goal.threshold);
        if (!reached) {
            ++it;
            continue;
        }
        msg::AchievedGoal achieved;
        achieved.set_goal_id(it->first);
        achieved.set_timestamp_ns(static_cast<int64_t>(NowUsLocked() * 1000));
        (void)SendLocked(msg::HMO_MSG_ACHIEVED_GOAL, achieved);
        // Goals are one-shot.
        it = goals_.erase(it);
    }
}

void HmoNanoapp::SendDueLocked(msg::CanonicalType type, Stream* stream, bool everything) {
    if (stream->buffered.empty()) return;
    // One overdue sample releases the whole buffer, including samples whose own deadline lies
    // ahead. With 1000 ms samples and a latency of 5000, the sample of 10000 ms falls due at 15000
    // and takes along the five made after it.
    const bool due = everything || std::any_of(stream->buffered.begin(), stream->buffered.end(),
                                               [this](const Buffered& b) {
                                                   return b.deadline_ms <= elapsed_ms_;
                                               });
    if (!due) return;
    // Everything buffered goes out together, as the coprocessor empties its queue when it wakes
    // the host.
    msg::DataUpdates batch;
    batch.set_canonical_type(type);
    const uint64_t base_us = stream->buffered.front().timestamp_us;
    batch.set_base_timestamp_us(static_cast<int64_t>(base_us));
    uint64_t previous_us = base_us;
    // Each delta counts from the update before it, not from the base. Samples at 5, 6 and 8
    // seconds give a base of 5 s and deltas of 0, 1 and 2 s; views sampled in the same tick differ
    // by 0.
    for (Buffered& buffered : stream->buffered) {
        buffered.update.set_timestamp_delta_us(
                static_cast<int64_t>(buffered.timestamp_us - previous_us));
        previous_us = buffered.timestamp_us;
        *batch.add_updates() = std::move(buffered.update);
    }
    stream->buffered.clear();

    const std::string bytes = batch.SerializeAsString();
    // At least 1, since with a chunk size of 0 offset would never advance and the loop would not
    // end.
    const size_t chunk = std::max<size_t>(options_.max_chunk_bytes, 1);
    size_t offset = 0;
    // Stops while 1 to chunk bytes remain, so the END message carries data as well. 250 bytes with
    // a chunk of 100 become two chunks and an END of 50; exactly 200 become one chunk and an END
    // of 100.
    while (bytes.size() - offset > chunk) {
        if (!SendToHost(
                    msg::HMO_MSG_DATA_UPDATES_CHUNK,
                    std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + chunk))) {
            return;  // no host: the batch is lost, as on the watch
        }
        offset += chunk;
    }
    (void)SendToHost(msg::HMO_MSG_DATA_UPDATES_END,
                     std::vector<uint8_t>(bytes.begin() + offset, bytes.end()));
}

void HmoNanoapp::SendPersistentConfigurationLocked(msg::CanonicalType type, Stream* stream) {
    if (ValueKindOf(type) == ValueKind::kNone) return;
    msg::PersistentConfiguration state;
    state.set_canonical_type(type);
    state.set_data(msg::CanonicalType_Name(type) + " workouts=" + std::to_string(stream->workouts));
    (void)SendLocked(msg::HMO_MSG_PERSISTENT_CONFIGURATION, state);
}

void HmoNanoapp::SendGeoidPollLocked(const PersonState& person) {
    const bool has_gain = streams_.contains(msg::CANONICAL_TYPE_ELEVATION_GAIN);
    // streams_ and types_ hold the same types, so this keeps front() below from running on an
    // empty list.
    if (!has_gain && types_.empty()) return;
    msg::PollGeoidHeight poll;
    poll.set_canonical_type(has_gain ? msg::CANONICAL_TYPE_ELEVATION_GAIN : types_.front());
    // Scaled to ten-millionths of a degree: 47.5 becomes 475000000. Even 180 degrees gives
    // 1800000000, which fits an int32_t.
    poll.set_lat_deg_e7(static_cast<int32_t>(person.latitude_deg * 1e7));
    poll.set_lng_deg_e7(static_cast<int32_t>(person.longitude_deg * 1e7));
    (void)SendLocked(msg::HMO_MSG_POLL_GEOID_HEIGHT, poll);
}

bool HmoNanoapp::SendLocked(uint32_t message_type, const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    return SendToHost(message_type, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

HmoNanoapp::Stream* HmoNanoapp::FindLocked(msg::CanonicalType type) {
    const auto found = streams_.find(type);
    return found == streams_.end() ? nullptr : &found->second;
}

bool HmoNanoapp::AnyTrackingLocked() const {
    for (const auto& [type, stream] : streams_) {
        for (const auto& [view, state] : stream.views) {
            if (state.active) return true;
        }
    }
    return false;
}

// Simulated time moves only with ticks. A start of 2500000000 ns and 3000 ms elapsed give 2500000
// + 3000000 = 5500000 microseconds.
uint64_t HmoNanoapp::NowUsLocked() const { return start_time_ns_ / 1000 + elapsed_ms_ * 1000; }

// ---- Ticking thread -----------------------------------------------------------------------------

void HmoNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // The real interval and sample_period_ms are independent, so simulated time can outrun the
    // clock. Tick takes mutex_ itself.
    ticking_.Start(interval, [this] { Tick(); });
}

void HmoNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void HmoNanoapp::SetOffBody(bool off_body) {
    std::lock_guard<std::mutex> lock(mutex_);
    off_body_ = off_body;
}

void HmoNanoapp::ResetState() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces the contents but keeps the keys, so the nanoapp still knows its types.
        // elapsed_ms_ is left alone, so timestamps keep rising across the reset.
        for (auto& [type, stream] : streams_) stream = Stream();
        goals_.clear();
        configurations_.clear();
        tracking_ticks_ = 0;
    }
    NotifyChanged();
}

bool HmoNanoapp::IsTracking(msg::CanonicalType type, msg::DataTypeDerivation view) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto stream = streams_.find(type);
    if (stream == streams_.end()) return false;
    const auto found = stream->second.views.find(view);
    return found != stream->second.views.end() && found->second.active;
}

// Returns the unrounded running total; a type the nanoapp lacks and a derivation that is not a
// total both give 0.
double HmoNanoapp::Total(msg::CanonicalType type, msg::DataTypeDerivation view) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto stream = streams_.find(type);
    if (stream == streams_.end()) return 0;
    switch (view) {
        case msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
            return stream->second.always_on_total;
        case msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
            return stream->second.workout_total;
        case msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL:
            return stream->second.segment_total;
        default:
            return 0;
    }
}

std::vector<int32_t> HmoNanoapp::GoalIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> ids;
    for (const auto& [id, goal] : goals_) ids.push_back(id);
    return ids;
}

std::vector<msg::SetConfigurations> HmoNanoapp::ReceivedConfigurations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return configurations_;
}

std::vector<msg::SetGeoidHeight> HmoNanoapp::ReceivedGeoidHeights() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return geoid_heights_;
}

uint32_t HmoNanoapp::FlushesAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_answered_;
}

void HmoNanoapp::NotifyChanged() {
    {
        std::lock_guard<std::mutex> lock(changed_mutex_);
        // Changes under the lock so that a waiter cannot miss it between testing changes_ and
        // falling asleep.
        ++changes_;
    }
    changed_cv_.notify_all();
}

bool HmoNanoapp::WaitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(changed_mutex_);
    while (true) {
        // Remembered before the condition runs: a change that arrives during the check makes
        // changes_ differ from seen, so the wait below returns at once instead of sleeping through
        // it.
        const uint64_t seen = changes_;
        // The condition may call accessors that take mutex_, and OnMessage takes changed_mutex_
        // while holding mutex_, so keeping this lock here could deadlock.
        lock.unlock();
        if (condition()) return true;
        lock.lock();
        if (!changed_cv_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
            lock.unlock();
            // On timeout the condition gets one last check, so a change made just before the
            // deadline still counts.
            return condition();
        }
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
