// The metrics manager's statistics handlers (one table row per handler: what each reads from a
// statistics message, which span it updates, how it stores an offset, its dump lines) and the
// per-segment totals handler (which totals make events under which flags, the totals offsets
// and their log lines).
#include <android/log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/metrics_manager/AggregationCountingMetricsHandler.h"
#include "clients/metrics_manager/GroundContactBalanceHandler.h"
#include "clients/metrics_manager/GroundContactTimeHandler.h"
#include "clients/metrics_manager/HeartRateHandler.h"
#include "clients/metrics_manager/PaceHandler.h"
#include "clients/metrics_manager/SpeedHandler.h"
#include "clients/metrics_manager/StepsPerMinuteHandler.h"
#include "clients/metrics_manager/StrideLengthHandler.h"
#include "clients/metrics_manager/VerticalOscillationHandler.h"
#include "clients/metrics_manager/VerticalRatioHandler.h"
#include "mapping/DataTypeNames.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace mm = ::orx_hal::metrics_manager;
using StatsMessage = mm::Response::TimestampedStatsData;
using CounterData = mm::Response::TimestampedAggregationCounterData;
using Providers = mm::Request::TargetSegmentProviders;
using ::orx_hal::oem::EffortBandMinutesData;
using ::orx_hal::oem::cardio_load::CardioLoadData;
using ::orx_hal::oem::heart_rate_zones::HeartRateZonesData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Statistics handlers -----------------------------------------------------------------------

// The values every test message and offset carries; float handlers get fractions so that a
// handler reading or printing them as whole numbers shows.
const Stats<float> kFloatStats{1.5f, 7.2f, 4.8f};
// The initialisers run minimum, maximum, average, so the average 5 stands last. Three different
// numbers make a handler that swaps two of them fail, and ValuesSpan repeats the same 2, 9 and 5
// as literals, so the two places must change together.
const Stats<int32_t> kIntStats{2, 9, 5};
// What pace and speed put in the other half of their shared message.
const Stats<float> kOtherHalfStats{11.0f, 13.0f, 12.0f};

// Sets each of the three fields explicitly, so a filled message differs from one whose statistics
// are absent, the case MessageWithoutTheStatisticsReadsAsZeros checks. The overload is picked by
// the message type, and the stats must have the matching value type.
void Fill(mm::StatsDataFloat* message, const Stats<float>& stats) {
    message->set_minimum(stats.minimum);
    message->set_maximum(stats.maximum);
    message->set_average(stats.average);
}
void Fill(mm::StatsDataInt* message, const Stats<int32_t>& stats) {
    message->set_minimum(stats.minimum);
    message->set_maximum(stats.maximum);
    message->set_average(stats.average);
}

// A span of either value type, for comparing spans across the table.
struct Span {
    // The defaults describe a span that is present but has received nothing. Tests compare against
    // Span{} for that state and against std::nullopt for a span that does not exist, and the two
    // must not be confused.
    uint64_t timestamp_ns = 0;
    uint32_t num_sample_data_points = 0;
    uint64_t active_tracking_duration_ms = 0;
    // A double holds any float and any int32_t exactly, so widening both kinds of statistics to
    // double loses nothing and exact comparison stays valid.
    double minimum = 0;
    double maximum = 0;
    double average = 0;
    // Compares all six members exactly, without tolerance. That works because the expected values
    // are widened from the same floats the messages carry.
    bool operator==(const Span&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages,
// also for a Span inside a std::optional. Minimum, maximum and average appear in that order,
// separated by slashes.
void PrintTo(const Span& span, std::ostream* os) {
    *os << "{ts " << span.timestamp_ns << ", n " << span.num_sample_data_points << ", ms "
        << span.active_tracking_duration_ms << ", " << span.minimum << "/" << span.maximum << "/"
        << span.average << "}";
}

// Converts a handler's typed span to the common form while keeping absence visible: an empty
// optional stays empty instead of turning into a span of zeros.
template <typename T>
std::optional<Span> ToSpan(const std::optional<AggregateStats<T>>& stats) {
    if (!stats) return std::nullopt;
    return Span{stats->timestamp_ns,
                stats->num_sample_data_points,
                stats->active_tracking_duration_ms,
                double(stats->stats.minimum),
                double(stats->stats.maximum),
                double(stats->stats.average)};
}

// Finds the handler's value type at run time, because the table hands out handlers through their
// base class and the span accessors belong to the typed StatsHandler template.
std::optional<Span> WorkoutSpan(const StatsHandlerBase& handler) {
    if (auto* typed = dynamic_cast<const StatsHandler<float>*>(&handler)) {
        return ToSpan(typed->last_received_stats());
    }
    // Reached when the float cast gave null. This is a reference cast, which has no null result: a
    // handler with a third value type would end in std::bad_cast rather than in a wrong span.
    return ToSpan(dynamic_cast<const StatsHandler<int32_t>&>(handler).last_received_stats());
}

// Does for the segment span what WorkoutSpan does for the workout span. Tests read both after one
// step to see that the span not addressed stayed as it was.
std::optional<Span> SegmentSpan(const StatsHandlerBase& handler) {
    if (auto* typed = dynamic_cast<const StatsHandler<float>*>(&handler)) {
        return ToSpan(typed->last_received_segment_stats());
    }
    // As in WorkoutSpan, float and int32_t are the two value types handled, so a handler with
    // another type needs a branch of its own in both functions.
    return ToSpan(
            dynamic_cast<const StatsHandler<int32_t>&>(handler).last_received_segment_stats());
}

// An initialised span with the test values and the given timestamp and sample count.
Span ValuesSpan(bool is_int, uint64_t timestamp_ns, uint32_t num_sample_data_points) {
    // The duration is fixed at 0 in both branches, so each comparison made with this span also
    // checks that the handler has kept no tracking duration.
    if (is_int) {
        return {timestamp_ns, num_sample_data_points, 0, 2, 9, 5};
    }
    // Widens the float constants instead of writing decimal literals. 7.2f widened to double is
    // not equal to the double 7.2, so a literal here would fail the exact comparison.
    return {timestamp_ns,
            num_sample_data_points,
            0,
            double(kFloatStats.minimum),
            double(kFloatStats.maximum),
            double(kFloatStats.average)};
}

// How an accepted offset leaves the sample count of a span that had 3 when the offset says 7.
constexpr uint32_t kSpanCount = 3;
// Differs from kSpanCount and from 0, so the count found after an offset tells which rule the
// handler follows: 0 means reset, 3 means kept and 7 means taken from the offset.
constexpr uint32_t kOffsetCount = 7;

// The table fills this struct by position, so a member added or moved here has to be added or
// moved in each row. Two neighbouring bools or strings swapped by mistake would still compile.
struct HandlerCase {
    const char* name;
    // A factory rather than a handler, since the tests, some of them inside loops, need a new
    // handler with both spans absent for each scenario.
    std::function<std::unique_ptr<StatsHandlerBase>()> make;
    // The type expected in the event made from a statistics message. The same type is put into the
    // offsets given to this handler.
    SensorDataType event_type;
    // Selects which constants are expected and which OffsetValue alternative the handler must
    // accept: Stats<int32_t> when true, Stats<float> when false.
    bool is_int;
    // Puts the test values in the handler's statistics of a message (and, for pace and speed,
    // other values in the other half).
    std::function<void(StatsMessage*)> fill;
    // A refused offset still leaves its target span present.
    bool refused_offset_creates_span;
    // Takes three values in the table: 0 for pace and speed, kSpanCount for steps per minute,
    // which leaves its count alone, and kOffsetCount for the other rows.
    uint32_t count_after_offset;  // kSpanCount before, kOffsetCount in the offset
    // True for steps per minute alone. There, starting a new segment also resets the workout span,
    // while the other handlers leave the workout span untouched.
    bool segment_init_clears_workout;
    // Expected while the workout span is absent, that is, before any initialisation, statistics
    // message or offset has created it.
    std::string empty_line;
    // Expected when the workout span is present but still has timestamp 0, the state right after
    // InitializeLastReceivedStats.
    std::string invalid_line;
    // With timestamp 123456789012, 3 samples, duration 0 and the test values.
    std::string value_line;
};

// Without this overload GoogleTest would print the parameter as raw bytes, since a struct holding
// std::function members has no readable form of its own.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// Turns a handler class into a table entry. The lambda captures nothing and builds a new object
// per call, so handlers made from the same row share no spans.
template <typename Handler>
std::function<std::unique_ptr<StatsHandlerBase>()> Make() {
    return [] { return std::make_unique<Handler>(); };
}

const std::vector<HandlerCase>& HandlerCases() {
    // Built on the first call, which comes from the suite instantiation further down, and then
    // kept. Being local to the function, it does not depend on the order in which namespace-scope
    // objects are initialised.
    static const std::vector<HandlerCase> cases = {
            {"Pace", Make<PaceHandler>(), SensorDataType::kPaceStats, false,
             [](StatsMessage* m) {
                 // Pace and speed travel in one pace_speed message. With 1.5/7.2/4.8 in this half
                 // and 11/13/12 in the other, a handler that reads the wrong half yields visibly
                 // wrong numbers.
                 Fill(m->mutable_pace_speed()->mutable_pace(), kFloatStats);
                 Fill(m->mutable_pace_speed()->mutable_speed(), kOtherHalfStats);
             },
             true, 0, false, "last_received_pace_stats_: empty\n",
             "last_received_pace_stats_: invalid\n",
             "last_received_pace_stats_: timestamp_ns 123456789012, num_sample_data_points: 3, "
             "active_tracking_duration_ms: 0, min_pace: 1.5, max_pace: 7.2, avg_pace: 4.8\n"},
            {"Speed", Make<SpeedHandler>(), SensorDataType::kSpeedStats, false,
             [](StatsMessage* m) {
                 // The mirror image of the pace row: the expected values sit in the speed half and
                 // the distracting ones in the pace half.
                 Fill(m->mutable_pace_speed()->mutable_pace(), kOtherHalfStats);
                 Fill(m->mutable_pace_speed()->mutable_speed(), kFloatStats);
             },
             true, 0, false, "last_received_speed_stats_: empty\n",
             "last_received_speed_stats_: invalid\n",
             "last_received_speed_stats_: timestamp_ns 123456789012, num_sample_data_points: 3, "
             "active_tracking_duration_ms: 0, min_speed: 1.5, max_speed: 7.2, avg_speed: 4.8\n"},
            {"StepsPerMinute", Make<StepsPerMinuteHandler>(), SensorDataType::kStepsPerMinuteStats,
             true,
             [](StatsMessage* m) {
                 // An integer handler, so the message type is StatsDataInt and the other Fill
                 // overload is chosen.
                 Fill(m->mutable_steps_per_minute()->mutable_stats(), kIntStats);
             },
             false, kSpanCount, true, "last_received_spm_stats_: empty\n",
             "last_received_spm_stats_: invalid\n",
             "last_received_spm_stats_: timestamp_ns 123456789012, num_sample_data_points: 3, "
             "active_tracking_duration_ms: 0, min_spm: 2, max_spm: 9, avg_spm: 5\n"},
            {"HeartRate", Make<HeartRateHandler>(), SensorDataType::kHeartRateStats, false,
             [](StatsMessage* m) { Fill(m->mutable_heart_rate()->mutable_stats(), kFloatStats); },
             true, kOffsetCount, false, "last_received_heart_rate_stats_: empty\n",
             "last_received_heart_rate_stats_: invalid\n",
             "last received HeartRateStats: timestamp_ns: 123456789012, num_sample_data_points: "
             "3, active_tracking_duration_ms: 0, min_value 1.5, max_value: 7.2, avg_value: 4.8\n"},
            {"GroundContactTime", Make<GroundContactTimeHandler>(),
             SensorDataType::kGroundContactTimeStats, true,
             [](StatsMessage* m) {
                 // The second of the two integer rows. Unlike steps per minute it takes the sample
                 // count from the offset and leaves the workout span alone when a segment starts.
                 Fill(m->mutable_ground_contact_time()->mutable_stats(), kIntStats);
             },
             false, kOffsetCount, false, "last_received_ground_contact_time_stats_: empty\n",
             "last_received_ground_contact_time_stats_: invalid\n",
             "last received GroundContactTimeStats: timestamp_ns: 123456789012, "
             "num_sample_data_points: 3, min_value 2, max_value: 9, avg_value: 5\n"},
            {"GroundContactBalance", Make<GroundContactBalanceHandler>(),
             SensorDataType::kGroundContactBalanceStats, false,
             [](StatsMessage* m) {
                 // The expected dump line of this row shows six decimals, 1.500000 rather than
                 // 1.5, so its number formatting must not be merged with that of the other float
                 // handlers.
                 Fill(m->mutable_ground_contact_balance()->mutable_stats(), kFloatStats);
             },
             false, kOffsetCount, false, "last_received_ground_contact_balance_stats_: empty\n",
             "last_received_ground_contact_balance_stats_: invalid\n",
             "last received GroundContactBalanceStats: timestamp_ns: 123456789012, "
             "num_sample_data_points: 3, min_value 1.500000, max_value: 7.200000, "
             "avg_value: 4.800000\n"},
            {"StrideLength", Make<StrideLengthHandler>(), SensorDataType::kStrideLengthStats, false,
             [](StatsMessage* m) {
                 Fill(m->mutable_stride_length()->mutable_stats(), kFloatStats);
             },
             false, kOffsetCount, false, "last_received_stats_: empty\n",
             "last_received_stats_: invalid\n",
             "last received StrideLengthStats: timestamp_ns: 123456789012, "
             "num_sample_data_points: 3, min_value 1.5, max_value: 7.2, avg_value: 4.8\n"},
            {"VerticalOscillation", Make<VerticalOscillationHandler>(),
             SensorDataType::kVerticalOscillationStats, false,
             [](StatsMessage* m) {
                 Fill(m->mutable_vertical_oscillation()->mutable_stats(), kFloatStats);
             },
             false, kOffsetCount, false, "last_received_vertical_oscillation_stats_: empty\n",
             "last_received_vertical_oscillation_stats_: invalid\n",
             "last received VerticalOscillationStats: timestamp_ns: 123456789012, "
             "num_sample_data_points: 3, min_value 1.5, max_value: 7.2, avg_value: 4.8\n"},
            {"VerticalRatio", Make<VerticalRatioHandler>(), SensorDataType::kVerticalRatioStats,
             false,
             [](StatsMessage* m) {
                 Fill(m->mutable_vertical_ratio()->mutable_stats(), kFloatStats);
             },
             false, kOffsetCount, false, "last_received_vertical_ratio_stats_: empty\n",
             "last_received_vertical_ratio_stats_: invalid\n",
             "last received VerticalRatioStats: timestamp_ns: 123456789012, "
             "num_sample_data_points: 3, min_value 1.5, max_value: 7.2, avg_value: 4.8\n"},
    };
    return cases;
}

// A response with `entries` instant entries of mixed metrics.
mm::Response InstantResponse(int entries) {
    // The handlers count entries regardless of the metric inside. InstantResponse(3) holds pace,
    // ground contact time and pace, and each handler is expected to add 3, not just the entries of
    // its own metric.
    mm::Response response;
    for (int i = 0; i < entries; ++i) {
        auto* entry = response.add_instant_data();
        entry->set_timestamp_ns(100 + i);
        // Even entries carry pace and odd ones ground contact time, so for most rows of the table
        // none of the entries belongs to the handler under test.
        if (i % 2 == 0) {
            entry->mutable_pace_speed()->set_pace(300.0f);
        } else {
            entry->mutable_ground_contact_time()->set_value(250);
        }
    }
    return response;
}

std::string DumpOf(const StatsHandlerBase& handler) {
    // An anonymous in-memory file gives HandleDebugDump a real descriptor to write to, with
    // nothing left on disk once it is closed.
    const int fd = memfd_create("handler-dump", MFD_CLOEXEC);
    // The returned text matches no expected dump line, so a failed setup appears as a test failure
    // with its cause in the message.
    if (fd < 0) return "<memfd_create failed>";
    handler.HandleDebugDump(fd, nullptr, 0);
    // After the handler has written, the file position equals the number of bytes written, which
    // gives the size of the buffer. If nothing was written the text is empty.
    std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
    // Reads from offset 0 with pread because the file position still stands at the end, where a
    // plain read would return nothing. A short read is reported and would leave zero bytes in the
    // text.
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    return text;
}

// Builds the offset given to the statistics handlers. Passing std::nullopt as the value produces
// an offset that is present but has nothing in it, which is a different case from an absent
// offset.
SensorDataOffset StatsOffset(SensorDataType type, bool is_segment,
                             std::optional<OffsetValue> value) {
    SensorDataOffset offset;
    // The members are data type, segment id and segment flag. A workout offset uses id 0, and the
    // flag decides which of the two spans the offset goes to.
    offset.data_type = {type, is_segment ? 4u : 0u, is_segment};
    offset.num_sample_data_points = kOffsetCount;
    // Not zero, so that a handler copying the duration would be noticed: the spans expected after
    // an accepted offset have duration 0.
    offset.active_tracking_duration_ms = 90000;
    offset.value = std::move(value);
    return offset;
}

class StatsHandlerTest : public ::testing::TestWithParam<HandlerCase> {
  protected:
    const HandlerCase& c() const { return GetParam(); }

    // The message has no aggregation, which makes it a workout message. Tests that want the
    // segment span add the segment type and an id afterwards.
    StatsMessage Message(uint64_t timestamp_ns) const {
        StatsMessage message;
        message.set_timestamp_ns(timestamp_ns);
        c().fill(&message);
        return message;
    }
    OffsetValue RightStats() const {
        return c().is_int ? OffsetValue(kIntStats) : OffsetValue(kFloatStats);
    }
    // Statistics in the value type the handler does not use: Stats<float> for an integer handler
    // and the reverse. Handlers have to refuse them rather than convert them.
    OffsetValue OtherStats() const {
        return c().is_int ? OffsetValue(kFloatStats) : OffsetValue(kIntStats);
    }
    Span Values(uint64_t timestamp_ns, uint32_t count) const {
        return ValuesSpan(c().is_int, timestamp_ns, count);
    }
};

// Follows the plain workout path: initialise, count two instant entries, then receive statistics.
// Validity must change from false to true through the statistics message and not through the
// counting.
TEST_P(StatsHandlerTest, FirstStatisticsMakeTheEventAndTheWorkoutValid) {
    auto handler = c().make();
    // Creates both the workout and the segment span, with timestamp 0. The later check of the
    // segment span, which has count 2 but no statistics, relies on both being present here.
    handler->InitializeLastReceivedStats();
    EXPECT_FALSE(handler->IsLastReceivedStatsValid());
    handler->IncrementNumSampleDataPoints(InstantResponse(2));

    const SensorEvent event = handler->GetStatsSensorEvent(Message(5000));

    EXPECT_EQ(event.data_type.data_type, c().event_type);
    EXPECT_FALSE(event.data_type.is_segment);
    EXPECT_EQ(event.data_type.segment_id, 0u);
    EXPECT_EQ(event.timestamp_ns, 5000u);
    EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
    // The payload variant must hold the alternative of the handler's own value type. Equal numbers
    // in the other alternative would not compare equal.
    const SensorEventPayload expected =
            c().is_int ? SensorEventPayload(kIntStats) : SensorEventPayload(kFloatStats);
    EXPECT_EQ(event.payload, expected);
    // The statistics are remembered; the sample count stays as it was.
    EXPECT_EQ(WorkoutSpan(*handler), Values(5000, 2));
    // The segment span took part in the counting but received no statistics, so it stays at
    // timestamp 0 and is not valid.
    EXPECT_EQ(SegmentSpan(*handler), (Span{0, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(handler->IsLastReceivedStatsValid());
    EXPECT_FALSE(handler->IsLastReceivedSegmentStatsValid());
}

// Missing statistics are no error here: an event is still made, with a payload of zeros, and the
// workout span takes the message's timestamp 77. The handler was not initialised, so this message
// also creates the span.
TEST_P(StatsHandlerTest, MessageWithoutTheStatisticsReadsAsZeros) {
    auto handler = c().make();
    StatsMessage message;
    message.set_timestamp_ns(77);
    // Another metric's statistics only (heart rate's, or pace's for the heart-rate handler).
    if (c().event_type == SensorDataType::kHeartRateStats) {
        // Calling the mutable accessor is enough to make pace_speed present, although neither of
        // its halves is set.
        message.mutable_pace_speed();
    } else {
        Fill(message.mutable_heart_rate()->mutable_stats(), kOtherHalfStats);
    }
    const SensorEvent event = handler->GetStatsSensorEvent(message);
    const SensorEventPayload zeros =
            c().is_int ? SensorEventPayload(Stats<int32_t>{}) : SensorEventPayload(Stats<float>{});
    EXPECT_EQ(event.payload, zeros);
    EXPECT_EQ(WorkoutSpan(*handler), (Span{77, 0, 0, 0, 0, 0}));
}

// A message goes to the segment span when its aggregation has both the segment type and a segment
// id. In the other five combinations it falls back to the workout span.
TEST_P(StatsHandlerTest, AggregationSelectsTheSpan) {
    struct AggregationCase {
        const char* name;
        std::optional<int> type;  // absent: no aggregation_type
        std::optional<uint32_t> segment_id;
        bool has_aggregation;
        bool expect_segment;
    };
    const AggregationCase cases[] = {
            {"no aggregation", std::nullopt, std::nullopt, false, false},
            {"segment", 1, 4, true, true},
            {"whole workout", 0, 4, true, false},
            {"segment without id", 1, std::nullopt, true, false},
            {"id without type", std::nullopt, 4, true, false},
            {"empty aggregation", std::nullopt, std::nullopt, true, false},
    };
    for (const AggregationCase& a : cases) {
        SCOPED_TRACE(a.name);
        auto handler = c().make();  // both spans absent: the target is created on demand
        StatsMessage message = Message(6000);
        if (a.has_aggregation) {
            auto* aggregation = message.mutable_aggregation();
            // Set only when the case supplies a type, so "id without type" leaves the field unset
            // instead of giving it the value 0, which the "whole workout" case covers separately.
            if (a.type) aggregation->set_aggregation_type(::orx_hal::AggregationType(*a.type));
            if (a.segment_id) aggregation->set_segment_id(*a.segment_id);
        }
        const SensorEvent event = handler->GetStatsSensorEvent(message);
        EXPECT_EQ(event.data_type.is_segment, a.expect_segment);
        if (a.expect_segment) {
            EXPECT_EQ(event.data_type.segment_id, 4u);
            // The count is 0 because no instant data was counted. A statistics message does not
            // raise the sample count itself.
            EXPECT_EQ(SegmentSpan(*handler), Values(6000, 0));
            // Creating the addressed span on demand must not create the other one as well, so it
            // still has to be absent and not merely zero.
            EXPECT_EQ(WorkoutSpan(*handler), std::nullopt);
            EXPECT_TRUE(handler->IsLastReceivedSegmentStatsValid());
            EXPECT_FALSE(handler->IsLastReceivedStatsValid());
        } else {
            EXPECT_EQ(WorkoutSpan(*handler), Values(6000, 0));
            EXPECT_EQ(SegmentSpan(*handler), std::nullopt);
        }
    }
}

// A refusal returns false and makes neither span valid. The rows differ in when the target span is
// created: pace, speed and heart rate do it before looking at the value, the others leave it
// absent.
TEST_P(StatsHandlerTest, RefusedOffsetsChangeNothingButTheEarlyCreatedSpan) {
    struct RefusedCase {
        const char* name;
        bool absent_offset;
        std::optional<OffsetValue> value;
    };
    const RefusedCase cases[] = {
            {"absent offset", true, std::nullopt},
            {"absent value", false, std::nullopt},
            {"plain float", false, OffsetValue(3.0f)},
            {"plain integer", false, OffsetValue(uint32_t{3})},
            {"bytes", false, OffsetValue(std::vector<uint8_t>{1, 2})},
            {"the other statistics type", false, OtherStats()},
    };
    for (bool is_segment : {false, true}) {
        for (const RefusedCase& r : cases) {
            // Twelve scenarios run per handler, six values for each of two spans, so the trace
            // names both the value and the span.
            SCOPED_TRACE(std::string(r.name) + (is_segment ? " (segment)" : " (workout)"));
            auto handler = c().make();
            std::optional<SensorDataOffset> offset;
            // For the "absent offset" case the optional stays empty. The handler then cannot know
            // which span is meant, and no span is created in any row.
            if (!r.absent_offset) offset = StatsOffset(c().event_type, is_segment, r.value);

            EXPECT_FALSE(handler->ValidateAndSaveStatsOffset(offset));

            const std::optional<Span> target =
                    is_segment ? SegmentSpan(*handler) : WorkoutSpan(*handler);
            const std::optional<Span> other =
                    is_segment ? WorkoutSpan(*handler) : SegmentSpan(*handler);
            // The span the offset did not address must stay absent, also in the handlers that
            // create their target early.
            EXPECT_EQ(other, std::nullopt);
            if (c().refused_offset_creates_span && !r.absent_offset) {
                // Equal to Span{} means that timestamp and count are both 0, so neither the 7
                // samples nor the 90000 ms of the refused offset has leaked into the span.
                EXPECT_EQ(target, Span{});  // present, and not valid
            } else {
                EXPECT_EQ(target, std::nullopt);
            }
            EXPECT_FALSE(handler->IsLastReceivedStatsValid());
            EXPECT_FALSE(handler->IsLastReceivedSegmentStatsValid());
        }
    }
}

// An offset alone makes its span valid, before any statistics message has arrived, because the
// handler stores it with timestamp 1 instead of the 0 that marks a span without data.
TEST_P(StatsHandlerTest, AcceptedOffsetIsValidAtOnce) {
    for (bool is_segment : {false, true}) {
        SCOPED_TRACE(is_segment ? "segment" : "workout");
        auto handler = c().make();
        handler->InitializeLastReceivedStats();
        // Gives both spans a count of 3 first. Without it, a handler that keeps the count and one
        // that resets it to 0 would give the same result.
        handler->IncrementNumSampleDataPoints(InstantResponse(kSpanCount));

        EXPECT_TRUE(handler->ValidateAndSaveStatsOffset(
                StatsOffset(c().event_type, is_segment, RightStats())));

        // Worked through the table: pace ends with count 0, steps per minute keeps 3 and heart
        // rate takes 7. The statistics come from the offset and the timestamp is 1 in each row.
        const Span stored = Values(1, c().count_after_offset);
        // What initialising and counting left behind: present, 3 samples, no statistics and
        // therefore not valid.
        const Span untouched{0, kSpanCount, 0, 0, 0, 0};
        EXPECT_EQ(WorkoutSpan(*handler), is_segment ? untouched : stored);
        EXPECT_EQ(SegmentSpan(*handler), is_segment ? stored : untouched);
        EXPECT_EQ(handler->IsLastReceivedStatsValid(), !is_segment);
        EXPECT_EQ(handler->IsLastReceivedSegmentStatsValid(), is_segment);
    }
}

// An offset before any initialisation (a workout started with offsets) creates its span.
TEST_P(StatsHandlerTest, AcceptedOffsetOnAbsentSpanCreatesIt) {
    auto handler = c().make();
    EXPECT_TRUE(
            handler->ValidateAndSaveStatsOffset(StatsOffset(c().event_type, false, RightStats())));
    // A span created by the offset has no earlier count to keep, so steps per minute, which
    // expects 3 in the previous test, ends with 0 here. Handlers that take the offset's count
    // still store 7.
    const uint32_t count = c().count_after_offset == kOffsetCount ? kOffsetCount : 0;
    EXPECT_EQ(WorkoutSpan(*handler), Values(1, count));
    EXPECT_EQ(SegmentSpan(*handler), std::nullopt);
}

// Counting must not create a span. Entries that arrive while a span is absent are lost to it and
// are not added when the span is created later.
TEST_P(StatsHandlerTest, SampleCountsGrowOnPresentSpansOnly) {
    auto handler = c().make();
    handler->IncrementNumSampleDataPoints(InstantResponse(3));
    EXPECT_EQ(WorkoutSpan(*handler), std::nullopt);
    EXPECT_EQ(SegmentSpan(*handler), std::nullopt);

    // Steps per minute initialises its workout span with the segment's.
    handler->InitializeLastReceivedSegmentStats();
    handler->IncrementNumSampleDataPoints(InstantResponse(3));
    // A response without instant entries adds nothing, so the count stays at 3.
    handler->IncrementNumSampleDataPoints(mm::Response());
    EXPECT_EQ(SegmentSpan(*handler), (Span{0, 3, 0, 0, 0, 0}));
    if (c().segment_init_clears_workout) {
        EXPECT_EQ(WorkoutSpan(*handler), (Span{0, 3, 0, 0, 0, 0}));
    } else {
        EXPECT_EQ(WorkoutSpan(*handler), std::nullopt);
    }

    // Initialising again resets both spans. The segment span falls from 3 to 0 and then gets 3 +
    // 1, so the expected count is 4 for both and not 7 for the segment.
    handler->InitializeLastReceivedStats();
    handler->IncrementNumSampleDataPoints(InstantResponse(3));
    handler->IncrementNumSampleDataPoints(InstantResponse(1));
    EXPECT_EQ(WorkoutSpan(*handler), (Span{0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(SegmentSpan(*handler), (Span{0, 4, 0, 0, 0, 0}));
}

// Starts with valid data in both spans and then begins a new segment. The segment span must be
// present and zeroed, and the workout span must survive unless the row says otherwise.
TEST_P(StatsHandlerTest, SegmentInitialisation) {
    auto handler = c().make();
    handler->InitializeLastReceivedStats();
    (void)handler->GetStatsSensorEvent(Message(5000));
    // Carries the same timestamp and statistics as the workout message, so after this step the two
    // spans differ only in which message filled them.
    StatsMessage segment = Message(5000);
    segment.mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    segment.mutable_aggregation()->set_segment_id(2);
    (void)handler->GetStatsSensorEvent(segment);
    ASSERT_TRUE(handler->IsLastReceivedSegmentStatsValid());

    handler->InitializeLastReceivedSegmentStats();

    EXPECT_EQ(SegmentSpan(*handler), Span{});
    // For most handlers the workout statistics from timestamp 5000 outlive the new segment. Steps
    // per minute loses them and goes back to a zeroed, invalid span.
    EXPECT_EQ(WorkoutSpan(*handler), c().segment_init_clears_workout ? Span{} : Values(5000, 0));

    // Resetting removes both spans altogether, unlike the initialising calls, which leave them
    // present with zeros. Entries counted after a reset would therefore go nowhere.
    handler->ResetLastReceivedStats();
    EXPECT_EQ(WorkoutSpan(*handler), std::nullopt);
    EXPECT_EQ(SegmentSpan(*handler), std::nullopt);
}

// Takes the workout span through its three printed states in order: absent, present but invalid,
// and valid. The steps build on each other, because one handler is used throughout.
TEST_P(StatsHandlerTest, DumpLines) {
    auto handler = c().make();
    EXPECT_EQ(DumpOf(*handler), c().empty_line);
    handler->InitializeLastReceivedStats();
    EXPECT_EQ(DumpOf(*handler), c().invalid_line);
    // Only the workout span is printed.
    StatsMessage segment = Message(42);
    segment.mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    segment.mutable_aggregation()->set_segment_id(1);
    (void)handler->GetStatsSensorEvent(segment);
    EXPECT_EQ(DumpOf(*handler), c().invalid_line);

    (void)handler->GetStatsSensorEvent(Message(123456789012));
    // Comes after the statistics message, so the expected 3 samples also show that counts are
    // added to a span that already has data. The message itself left the count at 0.
    handler->IncrementNumSampleDataPoints(InstantResponse(3));
    // The value lines are not uniform. Some rows print the tracking duration and others leave it
    // out, and the wording of the labels differs too, so the whole text is compared.
    EXPECT_EQ(DumpOf(*handler), c().value_line);
}

// ValuesIn copies the rows, and each TEST_P above runs once for each row.
INSTANTIATE_TEST_SUITE_P(AllHandlers, StatsHandlerTest, ::testing::ValuesIn(HandlerCases()),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) {
                             // The row name becomes part of the test name, for instance
                             // AllHandlers/StatsHandlerTest.DumpLines/Pace. GoogleTest requires
                             // these names to be unique and free of spaces, so new rows must keep
                             // to that.
                             return std::string(info.param.name);
                         });

// The two offset-count rules that only show with real counts: pace stores 0 whatever the offset
// says, heart rate stores the offset's count, and counts wrap at 32 bits.
TEST(StatsHandlerCountsTest, OffsetCountsAndWrap) {
    HeartRateHandler heart_rate;
    SensorDataOffset offset = StatsOffset(SensorDataType::kHeartRateStats, false, kFloatStats);
    // The largest 32-bit count, 4294967295. Adding the 3 entries below passes the limit and wraps:
    // one step leads to 0 and two more lead to 2.
    offset.num_sample_data_points = std::numeric_limits<uint32_t>::max();
    // An ASSERT, because the lines after it dereference last_received_stats(), which is present
    // here only if the offset was accepted and created the span.
    ASSERT_TRUE(heart_rate.ValidateAndSaveStatsOffset(offset));
    heart_rate.IncrementNumSampleDataPoints(InstantResponse(3));
    EXPECT_EQ(heart_rate.last_received_stats()->num_sample_data_points, 2u);
    // The offset's duration is not the handler's to keep.
    EXPECT_EQ(heart_rate.last_received_stats()->active_tracking_duration_ms, 0u);

    PaceHandler pace;
    pace.InitializeLastReceivedStats();
    // Gives both spans 5 samples. The workout offset then sets the workout count to 0, although it
    // says 7 itself, while the segment span keeps its 5.
    pace.IncrementNumSampleDataPoints(InstantResponse(5));
    ASSERT_TRUE(pace.ValidateAndSaveStatsOffset(
            StatsOffset(SensorDataType::kPaceStats, false, kFloatStats)));
    EXPECT_EQ(pace.last_received_stats()->num_sample_data_points, 0u);
    EXPECT_EQ(pace.last_received_stats()->active_tracking_duration_ms, 0u);
    EXPECT_EQ(pace.last_received_segment_stats()->num_sample_data_points, 5u);
}

// ---- Segment totals ----------------------------------------------------------------------------

// The error lines logged with the service's tag while a test runs.
std::mutex g_log_mutex;
// Kept at namespace scope because the logging library takes a plain function pointer, which cannot
// carry a reference to the fixture.
std::vector<std::string> g_error_lines;  // guarded by g_log_mutex

// Replaces the process's logger during a CountingHandlerTest, so messages that do not match the
// filter are dropped and not printed. The null check on the tag has to come before the std::string
// is built from it.
void CaptureErrors(const __android_logger_data* data, const char* message) {
    if (data->priority != ANDROID_LOG_ERROR || data->tag == nullptr ||
        std::string(data->tag) != "ORXHAL") {
        return;
    }
    // The logger may be called from any thread that logs, so the list is changed under the same
    // mutex TakeErrors uses.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_error_lines.emplace_back(message);
}

class CountingHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // The list is emptied before the logger is installed, so lines left by an earlier test
            // are not counted. The inner block releases the mutex again before the logger changes.
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_error_lines.clear();
        }
        __android_log_set_logger(CaptureErrors);
    }
    // Ends the capture by installing the library's stderr logger, so later messages no longer
    // reach g_error_lines.
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }

    // Returns the captured lines and leaves the list empty in one locked step, so each call
    // reports just what was logged since the previous one. The tests rely on this to tie a line to
    // a single SetOffset call.
    std::vector<std::string> TakeErrors() {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        std::vector<std::string> lines;
        lines.swap(g_error_lines);
        return lines;
    }

    // GoogleTest builds a new fixture for each test, so this handler starts without remembered
    // values. Tests that loop over cases use a local handler instead.
    AggregationCountingMetricsHandler handler_;
};

// The names of the members that hold a value.
std::string Present(const AggregationCountingMetricsHandler& h) {
    std::string names;
    auto add = [&names](bool present, const char* name) {
        if (!present) return;
        // Puts the comma before each name but the first, so an empty handler gives "" and the
        // order follows the calls below. ClearOffsetsEmptiesEveryMember spells out that order.
        if (!names.empty()) names += ",";
        names += name;
    };
    add(h.ebm_data().has_value(), "ebm");
    add(h.calories().has_value(), "calories");
    add(h.cardio_load_data().has_value(), "cardio_load");
    add(h.distance().has_value(), "distance");
    add(h.elevation_gain().has_value(), "elevation_gain");
    add(h.floors().has_value(), "floors");
    add(h.heart_rate_zones_data().has_value(), "heart_rate_zones");
    add(h.steps().has_value(), "steps");
    return names;
}

// Sets the first `fields` values and leaves the rest unset. Ebm(3) lacks value 4 and serves as the
// incomplete message, while Ebm() is complete.
EffortBandMinutesData Ebm(int fields = 4) {
    EffortBandMinutesData data;
    if (fields > 0) data.set_ebm_value_1(11);
    // An explicit 0 still counts as a value that is there. Ebm() must be accepted as complete, so
    // a check for nonzero values in place of presence would fail the tests.
    if (fields > 1) data.set_ebm_value_2(0);
    if (fields > 2) data.set_ebm_value_3(33);
    if (fields > 3) data.set_ebm_value_4(44);
    return data;
}

// Works like Ebm: Zones(3) leaves the fourth value unset, and the third value is an explicit 0
// that must not be taken for a missing one.
HeartRateZonesData Zones(int fields = 4) {
    HeartRateZonesData data;
    if (fields > 0) data.set_zone_value_1(600);
    if (fields > 1) data.set_zone_value_2(1200);
    if (fields > 2) data.set_zone_value_3(0);
    if (fields > 3) data.set_zone_value_4(60);
    return data;
}

// The two flags are separate because totals and offsets need different parts. A total without its
// total load is refused, whereas an offset with just the minute load is accepted.
CardioLoadData CardioLoad(bool total, bool minute) {
    CardioLoadData data;
    if (total) data.set_total_load(12.5f);
    if (minute) data.set_minute_load(0.25f);
    return data;
}

// The serialized form serves two purposes: it is the payload expected in events and offsets, and
// it allows two messages to be compared, which MessageLite has no operator for.
std::vector<uint8_t> Bytes(const google::protobuf::MessageLite& message) {
    const std::string text = message.SerializeAsString();
    return {text.begin(), text.end()};
}

// One row per kind of total. As with HandlerCase the members are filled by position, so their
// order here and in the rows must agree.
struct TotalCase {
    const char* name;
    std::function<void(CounterData*)> fill;             // a complete total
    std::function<void(CounterData*)> fill_incomplete;  // the same total, incomplete
    // Sets the one provider flag that enables this total. The bool allows the flag to be set to
    // false explicitly, which is tested apart from a flag that was not set at all.
    std::function<void(Providers*, bool)> set_flag;
    // For floors this is kUnsupported, so even a complete total with its flag on must yield no
    // event.
    SensorDataType event_type;  // kUnsupported: never an event
    SensorEventPayload payload;
    // Must match the name Present uses for the same member, since the two strings are compared
    // directly.
    const char* member;  // "" for floors: never remembered
    // The remembered value equals the one received.
    std::function<bool(const AggregationCountingMetricsHandler&)> remembered;
};

// Tests pick rows by index, calories at 1 and steps at 7, so reordering the rows or inserting one
// in front would change what those tests check.
const std::vector<TotalCase>& TotalCases() {
    static const std::vector<TotalCase> cases = {
            {"effort band minutes",
             [](CounterData* d) { *d->mutable_effort_band_minutes() = Ebm(); },
             [](CounterData* d) { *d->mutable_effort_band_minutes() = Ebm(3); },
             [](Providers* p, bool v) { p->set_effort_band_minutes(v); },
             SensorDataType::kEbmWorkout, SensorEventPayload(Bytes(Ebm())), "ebm",
             [](const AggregationCountingMetricsHandler& h) {
                 // Compares serialized bytes, so a value that was lost or changed on its way into
                 // the handler shows, not just a missing message.
                 return Bytes(*h.ebm_data()) == Bytes(Ebm());
             }},
            {"calories", [](CounterData* d) { d->mutable_calories()->set_value(321.5f); },
             [](CounterData* d) { d->mutable_calories(); },
             [](Providers* p, bool v) { p->set_calories(v); },
             SensorDataType::kCaloriesTotalWorkout, SensorEventPayload(321.5f), "calories",
             [](const AggregationCountingMetricsHandler& h) { return *h.calories() == 321.5f; }},
            {"cardio load",
             [](CounterData* d) { *d->mutable_cardio_load() = CardioLoad(true, true); },
             [](CounterData* d) { *d->mutable_cardio_load() = CardioLoad(false, true); },
             [](Providers* p, bool v) { p->set_cardio_load(v); },
             SensorDataType::kCardioLoadWorkout, SensorEventPayload(Bytes(CardioLoad(true, true))),
             "cardio_load",
             [](const AggregationCountingMetricsHandler& h) {
                 return Bytes(*h.cardio_load_data()) == Bytes(CardioLoad(true, true));
             }},
            {"distance", [](CounterData* d) { d->mutable_distance()->set_value(1234.5f); },
             [](CounterData* d) { d->mutable_distance(); },
             [](Providers* p, bool v) { p->set_distance(v); }, SensorDataType::kDistanceWorkout,
             SensorEventPayload(1234.5f), "distance",
             [](const AggregationCountingMetricsHandler& h) { return *h.distance() == 1234.5f; }},
            {"elevation gain",
             [](CounterData* d) { d->mutable_elevation_gain()->set_value(17.25f); },
             [](CounterData* d) { d->mutable_elevation_gain(); },
             [](Providers* p, bool v) { p->set_elevation_gain(v); },
             SensorDataType::kElevationGainWorkout, SensorEventPayload(17.25f), "elevation_gain",
             [](const AggregationCountingMetricsHandler& h) {
                 return *h.elevation_gain() == 17.25f;
             }},
            {"floors", [](CounterData* d) { d->mutable_floors()->set_value(3); },
             [](CounterData* d) { d->mutable_floors(); },
             [](Providers* p, bool v) { p->set_floors(v); }, SensorDataType::kUnsupported,
             SensorEventPayload(), "", nullptr},
            {"heart rate zones", [](CounterData* d) { *d->mutable_heart_rate_zones() = Zones(); },
             [](CounterData* d) { *d->mutable_heart_rate_zones() = Zones(3); },
             [](Providers* p, bool v) { p->set_heart_rate_zones(v); },
             SensorDataType::kHeartRateZones, SensorEventPayload(Bytes(Zones())),
             "heart_rate_zones",
             [](const AggregationCountingMetricsHandler& h) {
                 return Bytes(*h.heart_rate_zones_data()) == Bytes(Zones());
             }},
            {"steps", [](CounterData* d) { d->mutable_steps()->set_value(4321); },
             [](CounterData* d) { d->mutable_steps(); },
             [](Providers* p, bool v) { p->set_steps(v); }, SensorDataType::kStepCounterWorkout,
             SensorEventPayload(uint32_t{4321}), "steps",
             [](const AggregationCountingMetricsHandler& h) { return *h.steps() == 4321u; }},
    };
    return cases;
}

// Every flag of the segment providers set to `value`.
Providers AllFlags(bool value) {
    Providers providers;
    // Covers the flags that belong to the totals in the table. The setters below add those without
    // a row there, so a new provider flag has to be added in one of the two places.
    for (const TotalCase& t : TotalCases()) t.set_flag(&providers, value);
    providers.set_pace(value);
    providers.set_speed(value);
    providers.set_steps_per_minute(value);
    providers.set_heart_rate(value);
    providers.set_advanced_running(value);
    providers.set_duration(value);
    return providers;
}

// Builds a total for segment 3 that meets the conditions for an event, apart from the value itself
// when `complete` is false. Tests then take away one part at a time.
CounterData Total(const TotalCase& t, bool complete = true) {
    CounterData data;
    data.set_timestamp_ns(900000);
    data.mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    data.mutable_aggregation()->set_segment_id(3);
    (complete ? t.fill : t.fill_incomplete)(&data);
    return data;
}

// Each total depends on its own provider flag being true. A flag that is absent, or false while
// the others are true, gives no event and also leaves nothing remembered.
TEST_F(CountingHandlerTest, TotalsNeedTheirOwnFlagTrue) {
    enum class Flag { kAbsent, kFalse, kTrue, kOnlyOthersTrue };
    for (const TotalCase& t : TotalCases()) {
        for (Flag flag : {Flag::kAbsent, Flag::kFalse, Flag::kTrue, Flag::kOnlyOthersTrue}) {
            SCOPED_TRACE(std::string(t.name) + " flag " + std::to_string(int(flag)));
            AggregationCountingMetricsHandler handler;
            Providers providers;
            if (flag == Flag::kFalse) t.set_flag(&providers, false);
            if (flag == Flag::kTrue) t.set_flag(&providers, true);
            if (flag == Flag::kOnlyOthersTrue) {
                // The order matters: AllFlags replaces the whole message, so the total's own flag
                // must be switched off afterwards.
                providers = AllFlags(true);
                t.set_flag(&providers, false);
            }

            const std::vector<SensorEvent> events = handler.GetSensorEvent(Total(t), providers);

            // Floors take this branch even when their flag is true. The `continue` also keeps the
            // test from calling their `remembered` function, which is null.
            if (flag != Flag::kTrue || t.event_type == SensorDataType::kUnsupported) {
                EXPECT_THAT(events, IsEmpty());
                EXPECT_EQ(Present(handler), "");
                continue;
            }
            // An ASSERT, since events[0] is read next and an empty vector has no first element.
            ASSERT_EQ(events.size(), 1u);
            const SensorEvent& event = events[0];
            EXPECT_EQ(event.data_type.data_type, t.event_type);
            EXPECT_TRUE(event.data_type.is_segment);
            EXPECT_EQ(event.data_type.segment_id, 3u);
            EXPECT_EQ(event.timestamp_ns, 900000u);
            EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
            EXPECT_EQ(event.payload, t.payload);
            // Equality with a single name shows that the total was stored in its own member and in
            // no other.
            EXPECT_EQ(Present(handler), t.member);
            EXPECT_TRUE(t.remembered(handler));
        }
    }
}

// Takes a total that would produce an event and removes or changes one thing. Each damage must
// suppress the event and also keep the value from being remembered.
TEST_F(CountingHandlerTest, IncompleteTotalsYieldNothing) {
    struct Damage {
        const char* name;
        std::function<void(CounterData*)> apply;
        bool incomplete_value;
    };
    const Damage damages[] = {
            {"no timestamp", [](CounterData* d) { d->clear_timestamp_ns(); }, false},
            {"no aggregation", [](CounterData* d) { d->clear_aggregation(); }, false},
            {"no aggregation type",
             [](CounterData* d) { d->mutable_aggregation()->clear_aggregation_type(); }, false},
            {"no segment id", [](CounterData* d) { d->mutable_aggregation()->clear_segment_id(); },
             false},
            {"whole workout",
             [](CounterData* d) {
                 d->mutable_aggregation()->set_aggregation_type(
                         ::orx_hal::AGGREGATION_TYPE_WORKOUT);
             },
             false},
            {"incomplete value", [](CounterData*) {}, true},
    };
    // With each flag on, an empty result must come from the damage and cannot be explained by a
    // disabled provider.
    const Providers providers = AllFlags(true);
    for (const TotalCase& t : TotalCases()) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(t.name) + ": " + damage.name);
            AggregationCountingMetricsHandler handler;
            // The incomplete value is chosen here while the total is built, because it differs by
            // row. The other damages apply to any total and are made by the next line.
            CounterData data = Total(t, !damage.incomplete_value);
            damage.apply(&data);
            EXPECT_THAT(handler.GetSensorEvent(data, providers), IsEmpty());
            EXPECT_EQ(Present(handler), "");
        }
    }
    AggregationCountingMetricsHandler handler;
    EXPECT_THAT(handler.GetSensorEvent(CounterData(), providers), IsEmpty());
    // Row 1 is calories. After clearing it the message still has its timestamp and segment but no
    // total at all, unlike the "incomplete value" case, where the total is present without its
    // value.
    CounterData no_total = Total(TotalCases()[1]);
    no_total.clear_calories();
    EXPECT_THAT(handler.GetSensorEvent(no_total, providers), IsEmpty());
}

// Sends two totals through one handler, 4321 steps and then 5000. The second must replace the
// first and not be added to it, which would give 9321.
TEST_F(CountingHandlerTest, NewTotalReplacesTheRememberedOne) {
    const Providers providers = AllFlags(true);
    CounterData data = Total(TotalCases()[7]);  // steps 4321
    ASSERT_EQ(handler_.GetSensorEvent(data, providers).size(), 1u);
    data.mutable_steps()->set_value(5000);
    ASSERT_EQ(handler_.GetSensorEvent(data, providers).size(), 1u);
    // Compares the optional with a plain number, which is true only if the member is present and
    // equal.
    EXPECT_EQ(handler_.steps(), 5000u);
}

// Builds the offset for the totals handler, addressed to segment 2. The sample count and duration
// are left at their defaults, unlike in StatsOffset.
SensorDataOffset TotalOffset(SensorDataType type, std::optional<OffsetValue> value) {
    SensorDataOffset offset;
    offset.data_type = {type, 2, true};
    offset.value = std::move(value);
    return offset;
}

// An offset is stored when both its data type and the alternative in its value fit. No conversion
// takes place: an integer 42 for distance is refused although a float could hold it.
TEST_F(CountingHandlerTest, SetOffsetByDataTypeAndAlternative) {
    const OffsetValue kFloat = 42.5f;
    const OffsetValue kUint = uint32_t{42};
    const OffsetValue kEbmBytes = Bytes(Ebm());
    const OffsetValue kStats = Stats<float>{1, 2, 3};
    struct OffsetCase {
        SensorDataType type;
        OffsetValue value;
        const char* stored;  // the member that holds it; "" when refused
    };
    // Floors are accepted here, although a floors total is neither reported nor remembered. The
    // always-on types and pace statistics are refused even with an alternative that would fit a
    // similar type.
    const OffsetCase cases[] = {
            {SensorDataType::kEbmWorkout, kEbmBytes, "ebm"},
            {SensorDataType::kEbmWorkout, kFloat, ""},
            {SensorDataType::kCaloriesTotalWorkout, kFloat, "calories"},
            {SensorDataType::kCaloriesTotalWorkout, kUint, ""},
            {SensorDataType::kCardioLoadWorkout, Bytes(CardioLoad(true, true)), "cardio_load"},
            {SensorDataType::kCardioLoadWorkout, kFloat, ""},
            {SensorDataType::kDistanceWorkout, kFloat, "distance"},
            {SensorDataType::kDistanceWorkout, kUint, ""},
            {SensorDataType::kElevationGainWorkout, kFloat, "elevation_gain"},
            {SensorDataType::kElevationGainWorkout, kStats, ""},
            {SensorDataType::kFlightsofStairsWorkout, kUint, "floors"},
            {SensorDataType::kFlightsofStairsWorkout, kFloat, ""},
            {SensorDataType::kHeartRateZones, Bytes(Zones()), "heart_rate_zones"},
            {SensorDataType::kHeartRateZones, kUint, ""},
            {SensorDataType::kStepCounterWorkout, kUint, "steps"},
            {SensorDataType::kStepCounterWorkout, kFloat, ""},
            {SensorDataType::kStepCounterAlwaysOn, kUint, ""},
            {SensorDataType::kDistanceAlwaysOn, kFloat, ""},
            {SensorDataType::kPaceStats, kStats, ""},
    };
    for (const OffsetCase& o : cases) {
        SCOPED_TRACE(std::string(SensorDataTypeName(o.type)) + " alternative " +
                     std::to_string(o.value.index()));
        AggregationCountingMetricsHandler handler;
        // An empty `stored` string marks a refusal, so one column holds both the expected return
        // value and the member expected to be set.
        const bool accepted = *o.stored != '\0';
        EXPECT_EQ(handler.SetOffset(TotalOffset(o.type, o.value)), accepted);
        EXPECT_EQ(Present(handler), o.stored);
        if (accepted) {
            EXPECT_THAT(TakeErrors(), IsEmpty());
        } else {
            // A refusal must log exactly one line, with the name of the data type. TakeErrors
            // empties the list, so lines from earlier cases cannot hide a missing one.
            EXPECT_THAT(TakeErrors(),
                        ElementsAre(std::string("SetOffset with unsupported DataType ") +
                                    SensorDataTypeName(o.type)));
        }
    }
    // The stored values themselves.
    AggregationCountingMetricsHandler handler;
    // The offsets go into one handler one after another, with a different value for each number,
    // so one stored in the wrong member or overwriting another would show below.
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kCaloriesTotalWorkout, 1.25f)));
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kDistanceWorkout, 2.5f)));
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kElevationGainWorkout, 3.75f)));
    // The `u` suffix matters: it selects the uint32_t alternative that floors and steps require.
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kFlightsofStairsWorkout, 4u)));
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kStepCounterWorkout, 5u)));
    ASSERT_TRUE(handler.SetOffset(TotalOffset(SensorDataType::kEbmWorkout, Bytes(Ebm()))));
    EXPECT_EQ(handler.calories(), 1.25f);
    EXPECT_EQ(handler.distance(), 2.5f);
    EXPECT_EQ(handler.elevation_gain(), 3.75f);
    EXPECT_EQ(handler.floors(), 4u);
    EXPECT_EQ(handler.steps(), 5u);
    EXPECT_EQ(Bytes(*handler.ebm_data()), Bytes(Ebm()));
}

// An offset without a value returns false like a wrong alternative does, but it logs nothing and
// leaves the 9 stored before in place.
TEST_F(CountingHandlerTest, OffsetWithoutValueIsRefusedQuietly) {
    ASSERT_TRUE(handler_.SetOffset(TotalOffset(SensorDataType::kStepCounterWorkout, 9u)));
    EXPECT_FALSE(handler_.SetOffset(TotalOffset(SensorDataType::kStepCounterWorkout, {})));
    EXPECT_EQ(handler_.steps(), 9u);
    EXPECT_THAT(TakeErrors(), IsEmpty());
}

// Covers the three offsets that arrive as serialized messages. Beyond the alternative check they
// can fail in two more ways, by not parsing or by lacking a required value, and each has its own
// log line.
TEST_F(CountingHandlerTest, MessageValuedOffsets) {
    struct MessageCase {
        const char* name;
        SensorDataType type;
        std::vector<uint8_t> complete;
        std::vector<uint8_t> incomplete;
        const char* parse_failed_line;
        const char* incomplete_line;
        // The stored message, serialized; nothing when absent.
        std::function<std::optional<std::vector<uint8_t>>(const AggregationCountingMetricsHandler&)>
                stored;
    };
    const MessageCase cases[] = {
            {"ebm", SensorDataType::kEbmWorkout, Bytes(Ebm()), Bytes(Ebm(3)),
             "Parsing opaque EBM offset data failed.", "Incomplete EBM offset data received.",
             [](const AggregationCountingMetricsHandler& h) {
                 // Keeps an absent message apart from a stored message without fields: the first
                 // gives std::nullopt and the second an empty vector.
                 return h.ebm_data() ? std::optional(Bytes(*h.ebm_data())) : std::nullopt;
             }},
            // Cardio load needs only its minute load.
            {"cardio load", SensorDataType::kCardioLoadWorkout, Bytes(CardioLoad(false, true)),
             Bytes(CardioLoad(true, false)), "Parsing opaque cardio load offset data failed.",
             "Incomplete CardioLoadData offset data received.",
             [](const AggregationCountingMetricsHandler& h) {
                 return h.cardio_load_data() ? std::optional(Bytes(*h.cardio_load_data()))
                                             : std::nullopt;
             }},
            {"heart rate zones", SensorDataType::kHeartRateZones, Bytes(Zones()), Bytes(Zones(3)),
             "Parsing opaque HeartRateZones offset data failed.",
             "Incomplete HeartRateZones offset data received.",
             [](const AggregationCountingMetricsHandler& h) {
                 return h.heart_rate_zones_data() ? std::optional(Bytes(*h.heart_rate_zones_data()))
                                                  : std::nullopt;
             }},
    };
    // A field 1 of wire type 2 whose length runs past the end.
    const std::vector<uint8_t> garbage = {0x0a, 0x7f, 0x01};
    for (const MessageCase& m : cases) {
        SCOPED_TRACE(m.name);
        AggregationCountingMetricsHandler handler;

        // Empty bytes: a message without fields.
        EXPECT_TRUE(handler.SetOffset(TotalOffset(m.type, std::vector<uint8_t>{})));
        EXPECT_EQ(m.stored(handler), std::vector<uint8_t>{});

        // Replaces the fieldless message stored just before, so an accepted offset overwrites and
        // is not limited to an empty member.
        EXPECT_TRUE(handler.SetOffset(TotalOffset(m.type, m.complete)));
        EXPECT_EQ(m.stored(handler), m.complete);
        EXPECT_THAT(TakeErrors(), IsEmpty());

        // Refusals keep what was stored.
        EXPECT_FALSE(handler.SetOffset(TotalOffset(m.type, garbage)));
        EXPECT_THAT(TakeErrors(), ElementsAre(m.parse_failed_line));
        EXPECT_FALSE(handler.SetOffset(TotalOffset(m.type, m.incomplete)));
        EXPECT_THAT(TakeErrors(), ElementsAre(m.incomplete_line));
        // Checked after both refusals, so neither the failed parse nor the incomplete message may
        // have touched the stored one, for example by parsing straight into the member.
        EXPECT_EQ(m.stored(handler), m.complete);

        // A refusal on an empty member leaves it empty.
        AggregationCountingMetricsHandler fresh;
        EXPECT_FALSE(fresh.SetOffset(TotalOffset(m.type, m.incomplete)));
        EXPECT_EQ(m.stored(fresh), std::nullopt);
        // Discards the line logged by the refusal on `fresh`. Left in the list, it would make the
        // check for no errors fail in the next case.
        TakeErrors();
    }
}

TEST_F(CountingHandlerTest, ClearOffsetsEmptiesEveryMember) {
    const Providers providers = AllFlags(true);
    // Feeds each total in turn to one handler, which fills seven of the eight members. Floors are
    // not remembered from a total, so the next line sets them through an offset.
    for (const TotalCase& t : TotalCases()) (void)handler_.GetSensorEvent(Total(t), providers);
    ASSERT_TRUE(handler_.SetOffset(TotalOffset(SensorDataType::kFlightsofStairsWorkout, 2u)));
    // Makes sure that each member really holds a value before the clearing, since otherwise the
    // final check could pass for a member that was empty all along.
    ASSERT_EQ(Present(handler_),
              "ebm,calories,cardio_load,distance,elevation_gain,floors,heart_rate_zones,steps");
    handler_.ClearOffsets();
    EXPECT_EQ(Present(handler_), "");
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
