/*
 * Checks the requests that a MetricsManagerPbBuilder sends and how it recognises the answer to a
 * flush. A fake connection records each outgoing message with its target id, type and bytes, and a
 * test subclass opens up the protocol operations and fixes the clock. One test compares the
 * serialized bytes of a table of requests with hand-encoded hex; the other two follow the request
 * counter through failed sends and pass built responses to IsFlushAck. The builder is never handed
 * the connection, so each test declares the fake first, which keeps it alive for the builder's
 * whole life.
 */
#include "clients/metrics_manager/MetricsManagerPbBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NanoappIds.h"
#include "support/FakeNanoappConnection.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace mm = ::orx_hal::metrics_manager;
using testing_support::FakeNanoappConnection;

// Serves on both sides of the check: the builder is constructed with it, and the recorded messages
// must carry it as their target.
const uint64_t kAppId = MakeNanoappId(kMetricsManagerAppNumber);
// Needs more than 32 bits. As a varint it becomes 80 E4 97 D0 12, the run of bytes to look for in
// the start and resume cases.
constexpr uint64_t kNowNs = 5000000000;

// Exposes the protocol operations and the state the client keeps in the protocol class.
class TestBuilder : public MetricsManagerPbBuilder {
  public:
    // The base constructor runs before any non-static member of this class exists, so the lock
    // passed to it has to be static. All TestBuilder objects share that one lock.
    TestBuilder() : MetricsManagerPbBuilder(nullptr, lock_, kAppId) {
        // A fixed clock makes the time spans in start and resume requests reproducible; with a
        // real clock their bytes would differ on every run.
        SetClockForTest([] { return kNowNs; });
    }
    using MetricsManagerPbBuilder::FlushBatchBuffer;
    using MetricsManagerPbBuilder::PushDurationOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushGroundContactBalanceStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushGroundContactTimeStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushHrStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushPaceSpeedStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentCaloriesOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentCardioLoadOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentDistanceOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentEbmOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentElevationGainOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentFloorsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentHeartRateZonesOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSegmentStepsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushSpmStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushStrideLengthStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushVerticalOscillationStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::PushVerticalRatioStatsOffsetToNanoApp;
    using MetricsManagerPbBuilder::RequestResumeWorkoutTracking;
    using MetricsManagerPbBuilder::RequestStartAggregationTracking;
    using MetricsManagerPbBuilder::RequestStartWorkoutTracking;
    using MetricsManagerPbBuilder::SubscribeForBatchingData;
    using MetricsManagerPbBuilder::SubscribeForStreamingData;

    // A running workout with pace/speed and the running dynamics, a first segment asking for
    // pace, exercise type 2.
    void ConfigureRunningSegment() {
        // Three of the five workout providers are switched on, so the start request shows both
        // values: 08 01 10 01 18 00 20 00 28 01, with fields 3 and 4 written as 0.
        providers_.pace_speed = true;
        providers_.workout_duration = true;
        providers_.advanced_running = true;
        // Appears as 40 01, field 8 of the segment providers.
        target_segment_providers_.set_pace(true);
        segment_aggregation_config_.set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
        segment_aggregation_config_.set_exercise_type(::exercise_type::RUNNING);
        // A value used nowhere else in this setup, so 18 04 in the expected bytes can only be the
        // segment id.
        segment_aggregation_config_.set_segment_id(4);
        // Being non-zero, this makes the start request carry a workout description (12 04 08 00 10
        // 02) ahead of the segment's. Left at 0, that description is missing.
        workout_config_.hal_exercise_type = 2;
    }

  private:
    static inline const GlobalLock lock_;
};

// Gives two uppercase digits per byte with single spaces between and none at the ends, which is
// the exact format of the expected strings. Empty input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The bytes must be read as unsigned: where char is signed, 0x90 would be negative and the
    // shift below would index before the start of kDigits.
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Builds a response that holds a request id and no data, the only shape accepted as a flush
// acknowledgement.
mm::Response Bare(uint64_t id) {
    mm::Response response;
    response.set_request_id(id);
    return response;
}

// The three statistics differ from each other so that swapped fields change the bytes. The
// timestamp appears in none of the expected strings. Also used for the other float metrics, such
// as heart rate and stride length.
const AggregateStats<float> kPace{.timestamp_ns = 1,
                                  .num_sample_data_points = 7,
                                  .active_tracking_duration_ms = 60000,
                                  .stats = {1.0f, 3.0f, 2.0f}};
// Sample count and duration deliberately differ from kPace. If the builder took them from here,
// the message would hold 99 and 1 instead of 7 (08 07) and 60000 (10 E0 D4 03).
const AggregateStats<float> kSpeed{.timestamp_ns = 1,
                                   .num_sample_data_points = 99,
                                   .active_tracking_duration_ms = 1,
                                   .stats = {4.0f, 6.0f, 5.0f}};
// All three values exceed 127, so each takes a two-byte varint: 150 is 96 01, 170 is AA 01 and 160
// is A0 01.
const AggregateStats<int32_t> kCadence{.timestamp_ns = 1,
                                       .num_sample_data_points = 7,
                                       .active_tracking_duration_ms = 60000,
                                       .stats = {150, 170, 160}};

// The wire bytes of every request kind as the nanoapp receives them (first request: id 1). The
// expected bytes were encoded by hand from the field numbers of the protocol, so a field moved
// in the .proto shows here. Float statistics are {1, 3, 2}; integer statistics {150, 170, 160};
// 7 samples over 60000 ms. The clock reads 5 s.
TEST(MetricsManagerPbBuilderTest, EncodesEveryRequestKindExactly) {
    struct Case {
        const char* name;
        // Some lambdas capture ebm, zones and cardio by reference, so those messages must be
        // declared before the table and outlive the loop that runs it.
        std::function<bool(TestBuilder&)> send;
        const char* bytes;
    };
    ::orx_hal::oem::EffortBandMinutesData ebm;
    // Different values per field expose a mix-up in the order. The zones below use the same
    // numbers, so the two payloads match and only the surrounding field tags tell the messages
    // apart.
    ebm.set_ebm_value_1(1);
    ebm.set_ebm_value_2(2);
    ebm.set_ebm_value_3(3);
    ebm.set_ebm_value_4(4);
    ::orx_hal::oem::heart_rate_zones::HeartRateZonesData zones;
    zones.set_zone_value_1(1);
    zones.set_zone_value_2(2);
    zones.set_zone_value_3(3);
    zones.set_zone_value_4(4);
    ::orx_hal::oem::cardio_load::CardioLoadData cardio;
    cardio.set_total_load(1.0f);
    cardio.set_minute_load(2.0f);
    // Each tag is field number times 8 plus wire type. In the workout duration case, 08 01 is the
    // request id, 12 02 10 01 sets a flag in the workout providers (field 2), and 22 04 10 90 BF
    // 05 is the data (field 4) with 90000 = 16 + 63*128 + 5*16384. Segment requests use 1A (field
    // 3) in place of 12. Numbers above 15 need longer tags: AA 06 is 42 + 6*128 = 810 = 101*8 + 2,
    // so field 101.
    const std::vector<Case> cases = {
            {"streaming",
             [](TestBuilder& b) {
                 return b.SubscribeForStreamingData(SensorCounterType::kWorkout);
             },
             "08 01 2A 02 08 01"},
            // The period is written even when it is 0.
            {"batching every 0 s",
             [](TestBuilder& b) {
                 return b.SubscribeForBatchingData(SensorCounterType::kAlwaysOn, 0);
             },
             "08 01 2A 06 08 02 12 02 08 00"},
            {"batching every 5 s",
             [](TestBuilder& b) {
                 // The other batching case passes a different counter type, yet the bytes differ
                 // only in the period: the counter type does not reach the message.
                 return b.SubscribeForBatchingData(SensorCounterType::kWorkout, 5);
             },
             "08 01 2A 06 08 02 12 02 08 05"},
            {"flush",
             [](TestBuilder& b) { return b.FlushBatchBuffer(SensorCounterType::kAlwaysOn); },
             "08 01 2A 02 08 03"},
            {"stop always-on", [](TestBuilder& b) { return b.RequestStopAlwaysOnTracking(); },
             "08 01 2A 02 08 04"},
            {"pause", [](TestBuilder& b) { return b.RequestPauseWorkoutTracking(); },
             "08 01 42 00"},
            {"stop", [](TestBuilder& b) { return b.RequestStopWorkoutTracking(); }, "08 01 3A 00"},
            {"workout duration",
             [](TestBuilder& b) { return b.PushDurationOffsetToNanoApp(90000, false); },
             "08 01 12 02 10 01 22 04 10 90 BF 05"},
            {"segment duration",
             [](TestBuilder& b) { return b.PushDurationOffsetToNanoApp(90000, true); },
             "08 01 1A 02 70 01 22 04 10 90 BF 05"},
            // Counts and duration come from the pace statistics; pace first, then speed.
            {"workout pace and speed",
             [](TestBuilder& b) {
                 // Lengths nest: each statistic is 15 bytes plus a 2-byte header, so the pair
                 // takes 34 (1A 22), and with its own header, count and duration the data is 42
                 // (22 2A).
                 return b.PushPaceSpeedStatsOffsetToNanoApp(kPace, kSpeed, false);
             },
             "08 01 12 02 08 01 22 2A 08 07 10 E0 D4 03 1A 22 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40 12 0F 0D 00 00 80 40 15 00 00 C0 40 1D 00 00 A0 40"},
            {"segment pace and speed",
             [](TestBuilder& b) {
                 // Sets two segment flags, 40 01 and 48 01, where the workout variant sets the
                 // single flag 08 01.
                 return b.PushPaceSpeedStatsOffsetToNanoApp(kPace, kSpeed, true);
             },
             "08 01 1A 04 40 01 48 01 22 2A 08 07 10 E0 D4 03 1A 22 0A 0F 0D 00 00 80 3F 15 00 00 "
             "40 40 1D 00 00 00 40 12 0F 0D 00 00 80 40 15 00 00 C0 40 1D 00 00 A0 40"},
            {"workout cadence",
             [](TestBuilder& b) { return b.PushSpmStatsOffsetToNanoApp(kCadence, false); },
             "08 01 12 02 18 01 22 13 08 07 10 E0 D4 03 22 0B 0A 09 08 96 01 10 AA 01 18 A0 01"},
            {"segment cadence",
             [](TestBuilder& b) { return b.PushSpmStatsOffsetToNanoApp(kCadence, true); },
             "08 01 1A 02 58 01 22 13 08 07 10 E0 D4 03 22 0B 0A 09 08 96 01 10 AA 01 18 A0 01"},
            {"workout heart rate",
             [](TestBuilder& b) { return b.PushHrStatsOffsetToNanoApp(kPace, false); },
             "08 01 12 02 20 01 22 19 08 07 10 E0 D4 03 2A 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"segment heart rate",
             [](TestBuilder& b) { return b.PushHrStatsOffsetToNanoApp(kPace, true); },
             "08 01 1A 02 30 01 22 19 08 07 10 E0 D4 03 2A 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"workout ground contact time",
             [](TestBuilder& b) {
                 // The running dynamics share one flag, 28 01 for the workout and 60 01 for the
                 // segment. Only the data field tells them apart: 32 here, then 3A, 42, 4A and 52
                 // in the cases that follow.
                 return b.PushGroundContactTimeStatsOffsetToNanoApp(kCadence, false);
             },
             "08 01 12 02 28 01 22 13 08 07 10 E0 D4 03 32 0B 0A 09 08 96 01 10 AA 01 18 A0 01"},
            {"segment ground contact balance",
             [](TestBuilder& b) {
                 return b.PushGroundContactBalanceStatsOffsetToNanoApp(kPace, true);
             },
             "08 01 1A 02 60 01 22 19 08 07 10 E0 D4 03 3A 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"workout vertical oscillation",
             [](TestBuilder& b) {
                 return b.PushVerticalOscillationStatsOffsetToNanoApp(kPace, false);
             },
             "08 01 12 02 28 01 22 19 08 07 10 E0 D4 03 42 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"segment vertical ratio",
             [](TestBuilder& b) { return b.PushVerticalRatioStatsOffsetToNanoApp(kPace, true); },
             "08 01 1A 02 60 01 22 19 08 07 10 E0 D4 03 4A 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"workout stride length",
             [](TestBuilder& b) { return b.PushStrideLengthStatsOffsetToNanoApp(kPace, false); },
             "08 01 12 02 28 01 22 19 08 07 10 E0 D4 03 52 11 0A 0F 0D 00 00 80 3F 15 00 00 40 40 "
             "1D 00 00 00 40"},
            {"effort band minutes",
             [&](TestBuilder& b) { return b.PushSegmentEbmOffsetToNanoApp(ebm); },
             "08 01 1A 02 08 01 22 0B AA 06 08 08 01 10 02 18 03 20 04"},
            {"calories", [](TestBuilder& b) { return b.PushSegmentCaloriesOffsetToNanoApp(2.5f); },
             "08 01 1A 02 10 01 22 08 B2 06 05 0D 00 00 20 40"},
            {"cardio load",
             [&](TestBuilder& b) { return b.PushSegmentCardioLoadOffsetToNanoApp(cardio); },
             "08 01 1A 02 68 01 22 0D BA 06 0A 0D 00 00 80 3F 15 00 00 00 40"},
            {"distance", [](TestBuilder& b) { return b.PushSegmentDistanceOffsetToNanoApp(2.5f); },
             "08 01 1A 02 18 01 22 08 C2 06 05 0D 00 00 20 40"},
            {"elevation gain",
             [](TestBuilder& b) { return b.PushSegmentElevationGainOffsetToNanoApp(2.5f); },
             "08 01 1A 02 20 01 22 08 CA 06 05 0D 00 00 20 40"},
            {"floors", [](TestBuilder& b) { return b.PushSegmentFloorsOffsetToNanoApp(3); },
             "08 01 1A 02 28 01 22 05 D2 06 02 08 03"},
            {"heart-rate zones",
             [&](TestBuilder& b) { return b.PushSegmentHeartRateZonesOffsetToNanoApp(zones); },
             "08 01 1A 02 38 01 22 0B DA 06 08 08 01 10 02 18 03 20 04"},
            {"steps", [](TestBuilder& b) { return b.PushSegmentStepsOffsetToNanoApp(1234); },
             "08 01 1A 02 50 01 22 06 E2 06 03 08 D2 09"},
            // All five providers written (false ones too); the workout span first; the workout
            // description, then the segment's.
            {"start with a segment",
             [](TestBuilder& b) {
                 // The setup must come before the request, which is built from the builder's
                 // current state. It cannot leak into later cases, since each one gets its own
                 // builder.
                 b.ConfigureRunningSegment();
                 return b.RequestStartWorkoutTracking();
             },
             "08 01 12 0A 08 01 10 01 18 00 20 00 28 01 1A 02 40 01 32 26 0A 0A 08 00 10 80 E4 97 "
             "D0 12 18 00 0A 0A 08 00 10 80 E4 97 D0 12 18 01 12 04 08 00 10 02 12 06 08 01 10 02 "
             "18 04"},
            // Exercise type 0: only the (empty) segment description.
            {"start without exercise type",
             [](TestBuilder& b) { return b.RequestStartWorkoutTracking(); },
             "08 01 12 0A 08 00 10 00 18 00 20 00 28 00 1A 00 32 1A 0A 0A 08 00 10 80 E4 97 D0 12 "
             "18 00 0A 0A 08 00 10 80 E4 97 D0 12 18 01 12 00"},
            {"resume", [](TestBuilder& b) { return b.RequestResumeWorkoutTracking(); },
             "08 01 12 0A 08 00 10 00 18 00 20 00 28 00 1A 00 4A 1A 0A 0A 08 00 10 80 E4 97 D0 12 "
             "18 00 0A 0A 08 00 10 80 E4 97 D0 12 18 01 12 00"},
            // Descriptions as field 1 and durations as field 2; only advanced_running among the
            // workout providers; no start known yet.
            {"start aggregation",
             [](TestBuilder& b) {
                 // Same setup as the start case, but here the false flags are left out, pace and
                 // duration do not show among the workout providers, and the only span is the
                 // segment's (18 01) without a time.
                 b.ConfigureRunningSegment();
                 return b.RequestStartAggregationTracking();
             },
             "08 01 12 02 28 01 1A 02 40 01 52 0C 0A 06 08 01 10 02 18 04 12 02 18 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNanoappConnection connection;
        // A new builder per case restarts the numbering, which is why every expected string begins
        // with 08 01.
        TestBuilder builder;
        ASSERT_TRUE(c.send(builder));
        const auto sent = connection.Sent();
        // Has to be an ASSERT: the lines below read sent[0], which does not exist if nothing was
        // recorded.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].nanoapp_id, kAppId);
        EXPECT_EQ(sent[0].message_type, MetricsManagerPbBuilder::kRequestMessageType);
        // Comparing text instead of raw bytes makes a failure print both messages in readable
        // form.
        EXPECT_EQ(Hex(sent[0].bytes), c.bytes);
    }
}

TEST(MetricsManagerPbBuilderTest, RequestIdsRiseByOneAlsoWhenSendingFails) {
    FakeNanoappConnection connection;
    TestBuilder builder;
    ASSERT_TRUE(builder.SubscribeForStreamingData(SensorCounterType::kWorkout));
    // The fake still records messages while it reports failure, so the ids of the two failed
    // requests can be read back below.
    connection.SetSendResult(false);
    EXPECT_FALSE(builder.RequestStartWorkoutTracking());
    EXPECT_FALSE(builder.PushSegmentStepsOffsetToNanoApp(1));
    connection.SetSendResult(true);
    ASSERT_TRUE(builder.RequestStopWorkoutTracking());

    std::vector<uint64_t> ids;
    for (const auto& message : connection.Sent()) {
        mm::Request request;
        ASSERT_TRUE(request.ParseFromString(message.bytes));
        ids.push_back(request.request_id());
    }
    // Ids 2 and 3 belong to the failed sends. A failed request uses up its id, and the next one
    // does not reuse it.
    EXPECT_THAT(ids, testing::ElementsAre(1u, 2u, 3u, 4u));
    // The counter holds the id handed out last, not the next free one.
    EXPECT_EQ(builder.GetRequestCounter(), 4u);
}

TEST(MetricsManagerPbBuilderTest, OnlyABareResponseWithTheFlushIdAcknowledgesIt) {
    FakeNanoappConnection connection;
    TestBuilder builder;
    // No flush outstanding: not even a bare id 0 acknowledges one.
    EXPECT_FALSE(builder.IsFlushAck(Bare(0)));
    // The next request would get id 1, but that alone does not make it a flush id.
    EXPECT_FALSE(builder.IsFlushAck(Bare(1)));

    ASSERT_TRUE(builder.SubscribeForStreamingData(SensorCounterType::kWorkout));  // id 1
    connection.SetSendResult(false);
    // A flush that could not be sent still owns its id.
    EXPECT_FALSE(builder.FlushBatchBuffer(SensorCounterType::kWorkout));  // id 2
    // The id is stored even though the send returned false, so a matching response is still
    // accepted below.
    EXPECT_EQ(builder.GetFlushRequestId(), 2u);

    EXPECT_TRUE(builder.IsFlushAck(Bare(2)));
    // Id 1 was really issued, but to the streaming subscription, so it must not pass for the
    // flush.
    EXPECT_FALSE(builder.IsFlushAck(Bare(1)));
    EXPECT_FALSE(builder.IsFlushAck(mm::Response()));

    struct Case {
        const char* name;
        std::function<void(mm::Response*)> add;
    };
    // Every response here carries the correct flush id, so the data alone causes the rejection.
    // The mutable_ calls and the empty instant entry set no values, which shows that mere presence
    // of a part is enough.
    const std::vector<Case> with_data = {
            {"instant entry", [](mm::Response* r) { r->add_instant_data()->set_timestamp_ns(3); }},
            {"empty instant entry", [](mm::Response* r) { r->add_instant_data(); }},
            {"workout statistics", [](mm::Response* r) { r->mutable_workout_stats(); }},
            {"segment statistics", [](mm::Response* r) { r->mutable_segment_stats(); }},
            {"total", [](mm::Response* r) { r->mutable_counter_data(); }},
    };
    for (const Case& c : with_data) {
        SCOPED_TRACE(c.name);
        mm::Response response = Bare(2);
        c.add(&response);
        EXPECT_FALSE(builder.IsFlushAck(response));
    }

    // A field this build does not know is ignored.
    std::string bytes = Bare(2).SerializeAsString() + std::string("\x98\x06\x01", 3);
    // The appended bytes are a valid field: 98 06 is 24 + 6*128 = 792 = 99*8 + 0, so field 99 as a
    // varint with value 1. Parsing therefore succeeds, and the unknown field does not count as
    // data.
    mm::Response with_unknown;
    ASSERT_TRUE(with_unknown.ParseFromString(bytes));
    // Id 2 was already accepted once above. IsFlushAck only compares and does not clear the stored
    // id, so the same response id matches again.
    EXPECT_TRUE(builder.IsFlushAck(with_unknown));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
