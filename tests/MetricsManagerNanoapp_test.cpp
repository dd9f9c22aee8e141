// The simulated metrics manager nanoapp answers each kind of request as the host expects: the
// instantaneous values the workout's providers ask for (pace and speed in their reversed fields),
// statistics per workout and per segment tagged with their span, per-segment totals for the
// segment's flags that restart with each new segment, offsets resumed from, streaming, batching
// and flushes acknowledged after the data; and it records what the host sends against the
// protocol. The nanoapp runs alone: what it would send is read from its record.
#include "sim/MetricsManagerNanoapp.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace mm = ::orx_hal::metrics_manager;
using Instant = mm::Response::TimestampedInstantData;
using Counter = mm::Response::TimestampedAggregationCounterData;

// Non-zero, so a timestamp built from elapsed time alone would fail the checks. After one tick a
// sample is expected at 5'000'000'000 + 1'000'000'000 ns. Start() puts the same value into its
// duration configs.
constexpr uint64_t kStartNs = 5'000'000'000;

// Running at 3 m/s and 2.7 steps/s for an hour.
PersonModel Runner() {
    PersonModel::Options options;
    // The plan outlasts the tests, which tick at most twelve seconds on one nanoapp, so the runner
    // never reaches its end.
    options.plan = {{Activity::kRunning, 3600000, 0.0}};
    return PersonModel(options);
}

MetricsManagerNanoapp::Options NanoappOptions() {
    MetricsManagerNanoapp::Options options;
    options.start_time_ns = kStartNs;
    return options;
}

// The period matters only for BATCHING and is dropped for other types. The request id is left
// unset here; whoever sends the request stamps it.
mm::Request Delivery(::orx_hal::DataDeliveryType type, uint32_t period_s = 0) {
    mm::Request request;
    request.mutable_request_data()->set_delivery_type(type);
    if (type == ::orx_hal::BATCHING) {
        request.mutable_request_data()->mutable_batching_configuration()->set_batching_period_s(
                period_s);
    }
    return request;
}

// Workout duration is set whatever the flags say, so Providers(false) still makes a workout
// request that asks for no instant values. The flags are positional: the fourth alone brings the
// running dynamics.
mm::Request::TargetProviders Providers(bool pace_speed, bool steps_per_minute = false,
                                       bool heartrate = false, bool advanced_running = false) {
    mm::Request::TargetProviders providers;
    providers.set_pace_speed(pace_speed);
    providers.set_workout_duration(true);
    providers.set_steps_per_minute(steps_per_minute);
    providers.set_heartrate(heartrate);
    providers.set_advanced_running(advanced_running);
    return providers;
}

// Per-segment pace and speed statistics, distance and steps.
mm::Request::TargetSegmentProviders SegmentProviders() {
    // Calories stay unset on purpose: SegmentsRestartTheirStatisticsAndTotals checks that no
    // calorie total arrives for a segment asked for this way.
    mm::Request::TargetSegmentProviders providers;
    providers.set_pace(true);
    providers.set_speed(true);
    providers.set_distance(true);
    providers.set_steps(true);
    return providers;
}

// A start, or a resume laid out the same way, with the workout and segment durations and, when
// given, the segment.
mm::Request Start(const mm::Request::TargetProviders& providers,
                  const mm::Request::TargetSegmentProviders& segment_providers = {},
                  std::optional<uint32_t> segment_id = {}, bool resume = false,
                  uint64_t workout_active_ms = 0) {
    mm::Request request;
    *request.mutable_target_providers() = providers;
    *request.mutable_target_segment_providers() = segment_providers;
    // Generic, so one body fills either the start or the resume message and the two cannot drift
    // apart in layout.
    auto fill = [&](auto* message) {
        auto* workout = message->add_duration_configs();
        // Milliseconds to nanoseconds in 64 bits: 10000 ms becomes 10'000'000'000 ns, which would
        // not fit in 32.
        workout->set_active_duration_ns(workout_active_ms * 1'000'000);
        workout->set_start_time_ns(kStartNs);
        workout->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_WORKOUT);
        // Active time is left unset for the segment, even on a resume; only the workout's is
        // carried over.
        auto* segment = message->add_duration_configs();
        segment->set_start_time_ns(kStartNs);
        segment->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
        // Added even without a segment, in which case it stays blank. The tests that pass no id
        // rely on a blank config not opening a segment.
        auto* config = message->add_aggregation_configs();
        if (segment_id) {
            config->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
            config->set_segment_id(*segment_id);
        }
    };
    // Calling a mutable accessor is enough to mark that message as present, so only the chosen one
    // may be touched.
    if (resume) {
        fill(request.mutable_resume_workout());
    } else {
        fill(request.mutable_start_workout());
    }
    return request;
}

mm::Request NewSegment(uint32_t segment_id,
                       const mm::Request::TargetSegmentProviders& segment_providers) {
    // Unlike Start(), the duration config here names only the aggregation type, with no start time
    // or active time. The segment test follows this request with a resume that carries the same
    // segment id.
    mm::Request request;
    *request.mutable_target_segment_providers() = segment_providers;
    auto* config = request.mutable_start_aggregation()->add_aggregation_configs();
    config->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    config->set_segment_id(segment_id);
    request.mutable_start_aggregation()->add_duration_configs()->set_aggregation_type(
            ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    return request;
}

mm::Request Stop() {
    mm::Request request;
    // The returned pointer is not needed: the call itself makes the empty message present, and
    // that presence is the whole request.
    request.mutable_stop_workout();
    return request;
}

// Tests drive the nanoapp with Send(), move its time on with Tick() and read the outcome with
// Take(). GoogleTest builds a new fixture for each test, so ids and the read position start from
// zero again.
class MetricsManagerNanoappTest : public ::testing::Test {
  protected:
    MetricsManagerNanoappTest() : nanoapp_(Runner(), NanoappOptions()) {}

    // Takes a copy because it stamps the id on it. Ids must rise, or the nanoapp records a
    // protocol error; the first one sent is 1.
    void Send(mm::Request request) {
        request.set_request_id(++request_id_);
        SendBytes(MetricsManagerNanoapp::kRequestMessageType, request.SerializeAsString());
    }
    // The raw way in, for tests that need a wrong message type, unreadable bytes or an id of their
    // own. It leaves request_id_ alone, so a later Send() goes on from the last id it stamped
    // itself.
    void SendBytes(uint32_t message_type, const std::string& bytes) {
        nanoapp_.OnMessage(message_type, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    // The responses sent since the last call.
    std::vector<mm::Response> Take() {
        // Sent() is the whole record rather than a queue, so taken_ remembers how much was already
        // handed out. This holds only while the record does not become shorter than taken_; the
        // begin offset would otherwise run past the end.
        const std::vector<mm::Response> all = nanoapp_.Sent();
        std::vector<mm::Response> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_),
                                        all.end());
        taken_ = all.size();
        return fresh;
    }
    // Keeps the order of sending, so back() is the latest running total. A response without
    // counter data reads as the default message, whose case is not set, and is skipped.
    static std::vector<Counter> Counters(const std::vector<mm::Response>& responses,
                                         Counter::DataCase alternative) {
        std::vector<Counter> found;
        for (const mm::Response& response : responses) {
            if (response.counter_data().data_case() == alternative) {
                found.push_back(response.counter_data());
            }
        }
        return found;
    }
    static std::vector<mm::Response::TimestampedStatsData> SegmentStats(
            const std::vector<mm::Response>& responses) {
        std::vector<mm::Response::TimestampedStatsData> found;
        for (const mm::Response& response : responses) {
            if (response.has_segment_stats()) found.push_back(response.segment_stats());
        }
        return found;
    }

    MetricsManagerNanoapp nanoapp_;
    // The last id stamped by Send(), not the next one; the flush test reads it to know which id
    // the acknowledgement must carry.
    uint64_t request_id_ = 0;
    // How many entries of the nanoapp's record Take() has already returned.
    size_t taken_ = 0;
};

// Which instant values each set of workout providers brings: one response per sample, with
// nothing the providers did not ask for.
TEST_F(MetricsManagerNanoappTest, InstantValuesFollowTheWorkoutsProviders) {
    struct Case {
        const char* name;
        mm::Request::TargetProviders providers;
        std::vector<Instant::DataCase> expected;
    };
    // Compared as ordered lists, so a row must name its kinds in the order the nanoapp puts them
    // into a response, not merely the right set.
    const Case cases[] = {
            {"duration only", Providers(false), {}},
            {"pace and speed", Providers(true), {Instant::kPaceSpeed}},
            {"cadence and heart rate",
             Providers(false, true, true),
             {Instant::kStepsPerMinute, Instant::kHeartRate}},
            {"running dynamics",
             Providers(false, false, false, true),
             {Instant::kGroundContactTime, Instant::kGroundContactBalance,
              Instant::kVerticalOscillation, Instant::kVerticalRatio, Instant::kStrideLength}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(Start(c.providers));
        Send(Delivery(::orx_hal::STREAMING));
        nanoapp_.Tick(2);
        const std::vector<mm::Response> sent = Take();
        // With no instant values and no segment there is nothing to send, so two ticks bring no
        // responses at all instead of two empty ones.
        ASSERT_EQ(sent.size(), c.expected.empty() ? 0u : 2u);
        for (const mm::Response& response : sent) {
            std::vector<Instant::DataCase> kinds;
            for (const Instant& entry : response.instant_data()) kinds.push_back(entry.data_case());
            EXPECT_EQ(kinds, c.expected);
            EXPECT_FALSE(response.has_counter_data()) << "no segment was asked for";
            EXPECT_FALSE(response.has_segment_stats()) << "no segment was asked for";
        }
        // The cases share one nanoapp, so the workout has to end before the next start. The stop
        // itself must bring no response.
        Send(Stop());
        EXPECT_TRUE(Take().empty());
    }
    EXPECT_TRUE(nanoapp_.ProtocolErrors().empty());
}

// Speed travels in field 1 and pace (ms per km) in field 2 of the instant pair, but pace first
// in the statistics pair; the running dynamics agree with speed and cadence.
TEST_F(MetricsManagerNanoappTest, PaceSpeedAndRunningDynamicsAreConsistent) {
    Send(Start(Providers(true, false, false, true)));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(1);
    const std::vector<mm::Response> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    const mm::Response& response = sent[0];
    // The pair comes first, followed by the five running dynamics in the order of the table above;
    // the fixed indices below depend on it: 3 is oscillation, 4 is ratio, 5 is stride.
    ASSERT_EQ(response.instant_data_size(), 6);
    // Checked on the raw bytes because the accessors would read back correctly even if the schema
    // had the two numbers swapped. A float field takes a one-byte tag and four bytes of value, so
    // the tags sit at 0 and 5. A tag is the field number times 8 plus the wire type, 5 for floats:
    // 8 + 5 = 0x0d and 16 + 5 = 0x15.
    const std::string pair = response.instant_data(0).pace_speed().SerializeAsString();
    ASSERT_GE(pair.size(), 10u);
    EXPECT_EQ(pair[0], 0x0d) << "speed is field 1";
    EXPECT_EQ(pair[5], 0x15) << "pace is field 2";
    const float speed = response.instant_data(0).pace_speed().speed();
    const float pace = response.instant_data(0).pace_speed().pace();
    EXPECT_NEAR(speed, 3.0, 0.1);
    // A kilometre is 1000 m and a second 1000 ms, hence 1e6 / speed: 3 m/s gives about 333333 ms
    // per km.
    EXPECT_NEAR(pace, 1e6 / speed, 1.0);
    const float stride = response.instant_data(5).stride_length().value();
    // Metres per second over steps per second gives metres per step: 3 / 2.7 is about 1.11.
    EXPECT_NEAR(stride, speed / 2.7, 0.05);
    EXPECT_NEAR(response.instant_data(4).vertical_ratio().value(),
                response.instant_data(3).vertical_oscillation().value() / stride, 0.01);
    for (const Instant& entry : response.instant_data()) {
        EXPECT_EQ(entry.timestamp_ns(), kStartNs + 1'000'000'000);
    }

    ASSERT_TRUE(response.has_workout_stats());
    const mm::Response::TimestampedStatsData& stats = response.workout_stats();
    EXPECT_EQ(stats.aggregation().aggregation_type(), ::orx_hal::AGGREGATION_TYPE_WORKOUT);
    ASSERT_TRUE(stats.has_pace_speed()) << "pace and speed take the first turn";
    // After a single sample the average and the maximum are that sample, so they can be compared
    // with the instant values directly.
    EXPECT_FLOAT_EQ(stats.pace_speed().pace().average(), pace);
    EXPECT_FLOAT_EQ(stats.pace_speed().speed().maximum(), speed);
    // Here the fields are nested messages, wire type 2, so field 1 has the tag 8 + 2 = 0x0a.
    EXPECT_EQ(stats.pace_speed().SerializeAsString()[0], 0x0a) << "pace is field 1";
}

// The statistics of the active metrics take turns, one metric per response.
TEST_F(MetricsManagerNanoappTest, WorkoutStatisticsTakeTurns) {
    Send(Start(Providers(true, true, true)));
    Send(Delivery(::orx_hal::STREAMING));
    // One tick more than the three active metrics, so the fourth response shows the turn coming
    // round to pace and speed again.
    nanoapp_.Tick(4);
    std::vector<mm::Response::TimestampedStatsData::StatsCase> turns;
    for (const mm::Response& response : Take()) {
        turns.push_back(response.workout_stats().stats_case());
    }
    using Stats = mm::Response::TimestampedStatsData;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(turns, (std::vector<Stats::StatsCase>{Stats::kPaceSpeed, Stats::kStepsPerMinute,
                                                    Stats::kHeartRate, Stats::kPaceSpeed}));
}

// Segment statistics and totals carry the segment's id; a new segment starts them again while
// the workout's statistics go on.
TEST_F(MetricsManagerNanoappTest, SegmentsRestartTheirStatisticsAndTotals) {
    Send(Start(Providers(true), SegmentProviders(), 3));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(10);
    std::vector<mm::Response> sent = Take();
    std::vector<Counter> distances = Counters(sent, Counter::kDistance);
    std::vector<Counter> steps = Counters(sent, Counter::kSteps);
    ASSERT_EQ(distances.size(), 10u);
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_TRUE(Counters(sent, Counter::kCalories).empty()) << "calories were not asked for";
    // Totals accumulate over the segment, so the last one covers ten seconds: 3 m/s x 10 s = 30 m
    // and 2.7 x 10 = 27 steps.
    EXPECT_NEAR(distances.back().distance().value(), 30.0, 2.0);
    EXPECT_NEAR(steps.back().steps().value(), 27.0, 1.0);
    for (const Counter& counter : distances) {
        EXPECT_EQ(counter.aggregation().aggregation_type(), ::orx_hal::AGGREGATION_TYPE_SEGMENT);
        EXPECT_EQ(counter.aggregation().segment_id(), 3u);
    }
    const auto segment_stats = SegmentStats(sent);
    ASSERT_EQ(segment_stats.size(), 10u);
    EXPECT_EQ(segment_stats.back().aggregation().segment_id(), 3u);
    EXPECT_TRUE(segment_stats.back().pace_speed().has_pace());

    // The new segment is announced first, then the workout resumes with the same id 4 and the
    // 10000 ms that the ten ticks so far amount to.
    Send(NewSegment(4, SegmentProviders()));
    Send(Start(Providers(true), SegmentProviders(), 4, /*resume=*/true, 10000));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(2);
    sent = Take();
    distances = Counters(sent, Counter::kDistance);
    ASSERT_EQ(distances.size(), 2u);
    EXPECT_EQ(distances[0].aggregation().segment_id(), 4u);
    // Two seconds at 3 m/s give 6 m; a total carried on from segment 3 would be near 36.
    EXPECT_NEAR(distances.back().distance().value(), 6.0, 1.0) << "did not start again";
    ASSERT_TRUE(nanoapp_.Segment().has_value());
    // The segment has counted only the two new samples, while the workout holds 10 + 2 = 12 and
    // 10000 + 2000 ms.
    EXPECT_EQ(nanoapp_.Segment()->stats[0].count, 2u);
    EXPECT_EQ(nanoapp_.Workout()->stats[0].count, 12u) << "the workout goes on";
    EXPECT_EQ(nanoapp_.Workout()->active_ms, 12000u);
    EXPECT_TRUE(nanoapp_.ProtocolErrors().empty());
}

// A nanoapp told to leave a total to others sends only the rest of what the segment asks for.
TEST(MetricsManagerNanoappOptionsTest, MeasuresOnlyItsOwnSegmentTotals) {
    // A plain TEST with its own nanoapp, because the fixture always builds its nanoapp from the
    // default NanoappOptions(). The segment asks for distance and steps, so the steps are what
    // must be missing.
    MetricsManagerNanoapp::Options options = NanoappOptions();
    options.segment_totals = {MetricsManagerNanoapp::Total::kDistance};
    MetricsManagerNanoapp nanoapp(Runner(), options);
    uint64_t id = 0;
    // By value, since the elements of a braced list are const and the id still has to be set.
    for (mm::Request request :
         {Start(Providers(true), SegmentProviders(), 1), Delivery(::orx_hal::STREAMING)}) {
        request.set_request_id(++id);
        const std::string bytes = request.SerializeAsString();
        nanoapp.OnMessage(MetricsManagerNanoapp::kRequestMessageType,
                          std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    nanoapp.Tick(1);
    std::vector<Counter::DataCase> totals;
    for (const mm::Response& response : nanoapp.Sent()) {
        if (response.has_counter_data()) totals.push_back(response.counter_data().data_case());
    }
    EXPECT_EQ(totals, std::vector<Counter::DataCase>{Counter::kDistance});
    // Names map to totals only: pace is a statistic of the segment, not a total, and so gives no
    // value.
    EXPECT_EQ(MetricsManagerNanoapp::TotalNamed("heart_rate_zones"),
              MetricsManagerNanoapp::Total::kHeartRateZones);
    EXPECT_FALSE(MetricsManagerNanoapp::TotalNamed("pace").has_value());
}

// A restarted nanoapp resumes from the host's offsets: durations, statistics (standing for the
// samples behind them) and segment totals, sent before the resume.
TEST_F(MetricsManagerNanoappTest, ResumesFromTheHostsOffsets) {
    Send(Start(Providers(true), SegmentProviders(), 2));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(3);
    nanoapp_.ResetState();
    // Drops the three responses from before the reset, so the counts below see only what follows
    // the resume.
    Take();

    // Each offset travels in its own request, where the single provider set says which value it is
    // and whether it belongs to the workout or the segment. Naming both spans is recorded as a
    // protocol error.
    mm::Request duration;
    duration.mutable_target_providers()->set_workout_duration(true);
    // Besides setting the active time, the duration gives the average its weight: at one sample a
    // second, (600 x 300000 + 333333) / 601 is about 300055, inside the tolerance of 100 below.
    duration.mutable_set_initial_value()->set_active_tracking_duration_ms(600000);
    Send(duration);
    mm::Request pace;
    pace.mutable_target_providers()->set_pace_speed(true);
    auto* pace_stats = pace.mutable_set_initial_value()->mutable_pace_speed_stats();
    pace_stats->mutable_pace()->set_minimum(250000);
    pace_stats->mutable_pace()->set_maximum(400000);
    pace_stats->mutable_pace()->set_average(300000);
    pace_stats->mutable_speed()->set_minimum(2.5f);
    pace_stats->mutable_speed()->set_maximum(4.0f);
    pace_stats->mutable_speed()->set_average(3.3f);
    Send(pace);
    mm::Request distance;
    distance.mutable_target_segment_providers()->set_distance(true);
    distance.mutable_set_initial_value()->mutable_distance()->set_value(500);
    Send(distance);
    // The resume itself carries an active time of 0, so the 601000 ms expected at the end can only
    // come from the offset plus one tick.
    Send(Start(Providers(true), SegmentProviders(), 2, /*resume=*/true));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(1);

    const std::vector<mm::Response> sent = Take();
    const std::vector<Counter> distances = Counters(sent, Counter::kDistance);
    ASSERT_EQ(distances.size(), 1u);
    // The offset of 500 m plus one second at 3 m/s.
    EXPECT_NEAR(distances[0].distance().value(), 503.0, 0.5);
    ASSERT_TRUE(sent[0].workout_stats().has_pace_speed());
    const mm::StatsDataFloat& resumed = sent[0].workout_stats().pace_speed().pace();
    // The new sample of about 333000 lies between the offsets' bounds, so neither the minimum nor
    // the maximum may move.
    EXPECT_FLOAT_EQ(resumed.minimum(), 250000);
    EXPECT_FLOAT_EQ(resumed.maximum(), 400000);
    // Ten minutes of samples at 300000 weigh far more than one at about 333000.
    EXPECT_NEAR(resumed.average(), 300000, 100);
    EXPECT_EQ(nanoapp_.Workout()->active_ms, 601000u);
}

// Offsets sent just before a start are what the new workout starts from; offsets followed by any
// other workout request are not carried further.
TEST_F(MetricsManagerNanoappTest, OffsetsCountForTheNextWorkoutRequestOnly) {
    mm::Request steps;
    steps.mutable_target_segment_providers()->set_steps(true);
    steps.mutable_set_initial_value()->mutable_steps()->set_value(1000);
    Send(steps);
    Send(Start(Providers(false), SegmentProviders(), 1));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(1);
    std::vector<Counter> counted = Counters(Take(), Counter::kSteps);
    ASSERT_EQ(counted.size(), 1u);
    // One second at 2.7 steps/s adds two whole steps to the offset of 1000.
    EXPECT_EQ(counted[0].steps().value(), 1002u);

    Send(Stop());
    Send(Start(Providers(false), SegmentProviders(), 1));
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(1);
    counted = Counters(Take(), Counter::kSteps);
    ASSERT_EQ(counted.size(), 1u);
    // A loose bound is enough: had the old offset been kept, the count would be above 1000.
    EXPECT_LT(counted[0].steps().value(), 10u) << "a new workout starts from nothing";
}

// Batching holds the responses of a period; a flush sends what is held, then the bare
// acknowledgement; pausing stops the data.
TEST_F(MetricsManagerNanoappTest, BatchingFlushAndPause) {
    Send(Start(Providers(true)));
    Send(Delivery(::orx_hal::BATCHING, 3));
    nanoapp_.Tick(2);
    EXPECT_TRUE(Take().empty());
    nanoapp_.Tick(1);
    // Released together when the third second completes the period, yet still as one response per
    // sample.
    EXPECT_EQ(Take().size(), 3u);

    // Puts a single response into a new, unfinished period, so that the flush has something to
    // send early.
    nanoapp_.Tick(1);
    Send(Delivery(::orx_hal::FLUSH));
    // Read straight after the Send(), before another request moves the counter on.
    const uint64_t flush_id = request_id_;
    std::vector<mm::Response> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].instant_data_size(), 1);
    // Comparing bytes proves that nothing but the id is set, since any other field would lengthen
    // the message.
    EXPECT_EQ(sent[1].SerializeAsString(), [&] {
        mm::Response ack;
        ack.set_request_id(flush_id);
        return ack.SerializeAsString();
    }()) << "the acknowledgement is bare and comes last";

    mm::Request pause;
    pause.mutable_pause_workout();
    Send(pause);
    // Six seconds are two full batching periods, so data merely being held would have come out by
    // now. Active time stands still as well: 2 + 1 + 1 ticks before the pause make 4000 ms.
    nanoapp_.Tick(6);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(nanoapp_.Workout()->active_ms, 4000u);
    Send(Start(Providers(true), {}, {}, /*resume=*/true, 4000));
    // Streaming takes over from the earlier batching, so a single tick is enough to bring a
    // response.
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(1);
    EXPECT_EQ(Take().size(), 1u);
}

// Without a workout a subscription is the always-on heart rate, alone; the stop ends it.
TEST_F(MetricsManagerNanoappTest, AlwaysOnHeartRate) {
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(2);
    std::vector<mm::Response> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].instant_data_size(), 1);
    const auto& heart_rate = sent[0].instant_data(0).heart_rate().heart_rate();
    EXPECT_GT(heart_rate.heart_rate_bpm(), 40);
    EXPECT_EQ(heart_rate.accuracy(), ::orx_hal::hr::HeartRateData::ACCURACY_HIGH);
    // This is the delivery type that ends a subscription, not the workout request made by Stop();
    // no workout was started here.
    Send(Delivery(::orx_hal::STOP));
    nanoapp_.Tick(2);
    EXPECT_TRUE(Take().empty());
}

// What the host sends against the protocol is recorded, one entry per breach.
TEST_F(MetricsManagerNanoappTest, RecordsProtocolErrors) {
    struct Case {
        const char* name;
        std::function<void()> send;
        const char* expected;
    };
    // The rows run in order on one nanoapp and depend on it: "no kind" uses up id 1 through
    // Send(), which is what makes the id 1 of the next row a repeat. The expected texts are
    // fragments of the recorded message.
    const Case cases[] = {
            {"message type", [&] { SendBytes(2, Delivery(::orx_hal::FLUSH).SerializeAsString()); },
             "message type 2"},
            {"not a request", [&] { SendBytes(1, "\xff\xff\xff"); }, "does not parse"},
            {"no kind", [&] { Send(mm::Request()); }, "without a kind"},
            {"id not rising",
             [&] {
                 mm::Request request = Delivery(::orx_hal::STREAMING);
                 request.set_request_id(1);
                 SendBytes(1, request.SerializeAsString());
             },
             "request id 1 after"},
            {"offset for both spans",
             [&] {
                 mm::Request offset;
                 offset.mutable_target_providers()->set_workout_duration(true);
                 offset.mutable_target_segment_providers()->set_duration(true);
                 offset.mutable_set_initial_value()->set_active_tracking_duration_ms(5);
                 Send(offset);
             },
             "naming both"},
            {"delivery type", [&] { Send(Delivery(::orx_hal::PAUSE)); }, "delivery type 5"},
            {"start without durations",
             [&] {
                 // Built by hand because Start() always adds both durations, whose absence is the
                 // breach here.
                 mm::Request start;
                 *start.mutable_target_providers() = Providers(true);
                 start.mutable_start_workout();
                 Send(start);
             },
             "without the workout and segment durations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors accumulate over the rows, so the count is taken before sending; exactly one more
        // must follow, which also catches a breach recorded twice.
        const size_t before = nanoapp_.ProtocolErrors().size();
        c.send();
        const std::vector<std::string> errors = nanoapp_.ProtocolErrors();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_NE(errors.back().find(c.expected), std::string::npos) << errors.back();
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
