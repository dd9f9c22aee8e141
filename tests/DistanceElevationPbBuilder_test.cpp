/*
 * Checks the requests a DistanceElevationPbBuilder sends and the responses it takes as flush
 * acknowledgements. A test calls a builder method and then reads what the fake connection recorded
 * through Sent(), either as exact hex bytes or parsed back into a de::Request. The builder's
 * request counter is the state that ties the steps together: a new builder starts at id 1 and each
 * send uses the next id, so expected bytes and acknowledgement ids depend on how many sends came
 * before. The exercise type lookups at the end need neither connection nor builder.
 */
#include "clients/distance_elevation/DistanceElevationPbBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NanoappIds.h"
#include "clients/distance_elevation/ExerciseTypeMapping.h"
#include "support/FakeNanoappConnection.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace de = ::distance_elevation;
using testing_support::FakeNanoappConnection;

const uint64_t kAppId = MakeNanoappId(kDistanceAppNumber);

// Exposes the protocol operations that the clients call from their hooks.
class TestBuilder : public DistanceElevationPbBuilder {
  public:
    // The base constructor runs before any non-static member of TestBuilder exists, so the lock
    // passed here has to be the static one below.
    TestBuilder() : DistanceElevationPbBuilder(nullptr, lock_, kAppId) {}
    using DistanceElevationPbBuilder::FlushBatchBuffer;
    using DistanceElevationPbBuilder::PushAutoPauseOffsetToNanoApp;
    using DistanceElevationPbBuilder::PushDistanceCalibrationToNanoApp;
    using DistanceElevationPbBuilder::PushDistanceOffsetToNanoApp;
    using DistanceElevationPbBuilder::PushElevationCalibrationToNanoApp;
    using DistanceElevationPbBuilder::PushElevationGainOffsetToNanoApp;
    using DistanceElevationPbBuilder::PushFlightsOfStairsOffsetToNanoApp;
    using DistanceElevationPbBuilder::RequestStartWorkoutTracking;
    using DistanceElevationPbBuilder::SubscribeForBatchingData;
    using DistanceElevationPbBuilder::SubscribeForStreamingData;

  private:
    // One lock serves all TestBuilder objects, including those that table-driven tests create
    // beside the fixture's own.
    static inline const GlobalLock lock_;
};

// Writes two uppercase digits per byte with single spaces between, the format of the expected
// strings: the bytes 08 9A become "08 9A". Empty input gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The unsigned type matters for bytes from 0x80 up: a signed 0x9A would be negative and its
    // shifted value would index before the start of kDigits.
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed parse the
// test is marked failed but carries on with whatever was decoded.
de::Request Parse(const FakeNanoappConnection::Message& message) {
    de::Request request;
    EXPECT_TRUE(request.ParseFromString(message.bytes));
    return request;
}

// gtest builds a new fixture for each test, so ids restart at 1 every time. The builder is never
// handed the connection, yet its sends appear in connection_.Sent().
class DistanceElevationPbBuilderTest : public ::testing::Test {
  protected:
    FakeNanoappConnection connection_;
    TestBuilder builder_;
};

// The wire bytes of every request kind, as the nanoapp receives them (first request: id 1).
TEST_F(DistanceElevationPbBuilderTest, EncodesEveryRequestKindExactly) {
    // The send callback takes the builder as an argument because the loop makes a new one for each
    // row.
    struct Case {
        const char* name;
        std::function<bool(TestBuilder&)> send;
        const char* bytes;
    };
    // Reading a row: 08 01 is field 1, the request id. The next tag picks the request kind, 1A for
    // request data, 12 for a pushed configuration and 2A for a workout stop, followed by the
    // payload length. In "1A 04 08 01 10 02" the four payload bytes are counter type 1 (always-on)
    // and delivery type 2 (streaming). Floats are little-endian: 00 50 9A 44 is 0x449A5000, or
    // 1234.5.
    const std::vector<Case> cases = {
            {"stream always-on",
             [](TestBuilder& b) {
                 return b.SubscribeForStreamingData(SensorCounterType::kAlwaysOn);
             },
             "08 01 1A 04 08 01 10 02"},
            {"batch workout every 5 s",
             [](TestBuilder& b) {
                 // The period is a nested message, 1A 02 08 05, so the payload grows from 4 bytes
                 // to 8.
                 return b.SubscribeForBatchingData(SensorCounterType::kWorkout, 5);
             },
             "08 01 1A 08 08 02 10 03 1A 02 08 05"},
            {"batch without a period",
             [](TestBuilder& b) {
                 // A period of 0 drops the nested message altogether instead of sending a zero,
                 // while the delivery type stays 3 (batching).
                 return b.SubscribeForBatchingData(SensorCounterType::kWorkout, 0);
             },
             "08 01 1A 04 08 02 10 03"},
            {"stop always-on", [](TestBuilder& b) { return b.RequestStopAlwaysOnTracking(); },
             "08 01 1A 04 08 01 10 05"},
            {"flush workout",
             [](TestBuilder& b) { return b.FlushBatchBuffer(SensorCounterType::kWorkout); },
             "08 01 1A 04 08 02 10 04"},
            {"pause", [](TestBuilder& b) { return b.RequestPauseWorkoutTracking(); },
             "08 01 2A 02 08 01"},
            {"stop", [](TestBuilder& b) { return b.RequestStopWorkoutTracking(); },
             "08 01 2A 02 08 00"},
            {"distance offset",
             [](TestBuilder& b) { return b.PushDistanceOffsetToNanoApp(de::WORKOUT, 1234.5f); },
             "08 01 12 0B 22 09 08 02 12 05 0D 00 50 9A 44"},
            {"elevation gain offset",
             [](TestBuilder& b) { return b.PushElevationGainOffsetToNanoApp(de::WORKOUT, 2.0f); },
             "08 01 12 0B 22 09 08 02 1A 05 0D 00 00 00 40"},
            {"flights offset",
             [](TestBuilder& b) { return b.PushFlightsOfStairsOffsetToNanoApp(de::ALWAYS_ON, 7); },
             "08 01 12 08 22 06 08 01 22 02 08 07"},
            {"pressure bias",
             [](TestBuilder& b) {
                 de::ElevationConfiguration config;
                 config.set_pressure_bias_hpa(1.0f);
                 return b.PushElevationCalibrationToNanoApp(config);
             },
             "08 01 12 07 2A 05 0D 00 00 80 3F"},
            {"auto-pause state",
             [](TestBuilder& b) {
                 de::AutoPauseConfiguration config;
                 config.set_auto_paused(true);
                 return b.PushAutoPauseOffsetToNanoApp(config);
             },
             "08 01 12 04 5A 02 08 01"},
    };
    for (const Case& c : cases) {
        // Names the row in failure output, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        FakeNanoappConnection connection;
        // Reusing one builder would raise the id with each row, and every expected string starts
        // with id 1.
        TestBuilder builder;
        ASSERT_TRUE(c.send(builder));
        const auto sent = connection.Sent();
        // Must be fatal, because sent[0] below does not exist when nothing was sent.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].nanoapp_id, kAppId);
        EXPECT_EQ(sent[0].message_type, DistanceElevationPbBuilder::kRequestMessageType);
        EXPECT_EQ(Hex(sent[0].bytes), c.bytes);
    }
}

// Pins the bytes of both messages. The start's payload is 12 bytes (0C): four scalar fields of two
// bytes each, plus the four bytes 22 02 10 01 of the nested GNSS configuration.
TEST_F(DistanceElevationPbBuilderTest, WorkoutStartIsADeliveryRequestThenTheStart) {
    SensorTrackingConfig config;
    config.workout_mode = 2;
    config.enable_gps_control = true;
    // The highest latency that still streams; the next test shows 1001 ms switching to batching.
    config.max_report_latency_ms = 1000;
    config.hal_exercise_type = 2;  // RUNNING
    ASSERT_TRUE(builder_.RequestStartWorkoutTracking(config, /*is_new_workout=*/true));

    const auto sent = connection_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Workout counter (08 02) with streaming delivery (10 02), under id 1. The start follows under
    // id 2.
    EXPECT_EQ(Hex(sent[0].bytes), "08 01 1A 04 08 02 10 02");
    EXPECT_EQ(Hex(sent[1].bytes), "08 02 22 0C 08 02 10 01 18 01 22 02 10 01 38 02");
}

TEST_F(DistanceElevationPbBuilderTest, WorkoutStartFollowsTheConfiguration) {
    struct Case {
        uint32_t latency_ms;
        bool gps;
        int32_t workout_mode;
        int32_t exercise_type;
        bool is_new;
        de::Request::DataDeliveryType delivery;
        uint32_t period_s;  // 0: no batching configuration
    };
    // Latencies up to 1000 ms stream. Above that the request batches, with the latency cut down to
    // whole seconds: 1001 ms gives 1 s and 2500 ms gives 2 s. The exercise numbers 95 and 96 sit
    // on either side of the last declared value.
    const std::vector<Case> cases = {
            {1000, false, 1, 1, true, de::Request::STREAMING, 0},
            {1001, false, 3, 47, false, de::Request::BATCHING, 1},
            {2500, true, 4, 95, true, de::Request::BATCHING, 2},
            // Values the closed enumerations do not declare are left out.
            {0, false, 7, 96, true, de::Request::STREAMING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << c.latency_ms << " mode " << c.workout_mode
                                        << " exercise " << c.exercise_type);
        FakeNanoappConnection connection;
        TestBuilder builder;
        SensorTrackingConfig config;
        config.max_report_latency_ms = c.latency_ms;
        config.enable_gps_control = c.gps;
        config.workout_mode = c.workout_mode;
        config.hal_exercise_type = c.exercise_type;
        ASSERT_TRUE(builder.RequestStartWorkoutTracking(config, c.is_new));
        const auto sent = connection.Sent();
        ASSERT_EQ(sent.size(), 2u);

        const de::Request delivery = Parse(sent[0]);
        EXPECT_EQ(delivery.request_id(), 1u);
        ASSERT_TRUE(delivery.has_request_data());
        EXPECT_EQ(delivery.request_data().counter_type(), de::WORKOUT);
        EXPECT_EQ(delivery.request_data().delivery_type(), c.delivery);
        EXPECT_EQ(delivery.request_data().has_batching_configuration(), c.period_s != 0);
        // Holds for streaming rows too: reading an absent nested message yields its default
        // instance, whose period is 0.
        EXPECT_EQ(delivery.request_data().batching_configuration().batching_period_s(), c.period_s);

        const de::Request start = Parse(sent[1]);
        EXPECT_EQ(start.request_id(), 2u);
        ASSERT_TRUE(start.has_start_workout());
        const de::Request::StartWorkout& s = start.start_workout();
        EXPECT_EQ(s.is_new_workout(), c.is_new);
        // The flag is written even when GPS control is off, so the nanoapp gets an explicit false.
        // The nested GNSS configuration is present only when it is on.
        EXPECT_TRUE(s.has_gnss_enabled());
        EXPECT_EQ(s.gnss_enabled(), c.gps);
        EXPECT_EQ(s.has_gnss_configuration(), c.gps);
        // The bound stands for "declared by the enumeration" and is enough here because the table
        // holds no negative numbers.
        EXPECT_EQ(s.has_workout_mode(), c.workout_mode <= 4);
        if (s.has_workout_mode()) {
            EXPECT_EQ(s.workout_mode(), c.workout_mode);
        }
        EXPECT_EQ(s.has_exercise_type(), c.exercise_type <= 95);
        if (s.has_exercise_type()) {
            EXPECT_EQ(s.exercise_type(), c.exercise_type);
        }
        EXPECT_FALSE(s.has_trovik_exercise_type());
        EXPECT_FALSE(s.has_metrics_configuration());
    }
}

// The fake records refused messages as well, which is why id 3 shows up in Sent() and the
// following flush has id 4.
TEST_F(DistanceElevationPbBuilderTest, RequestIdsRiseByOneWhateverTheKindOrOutcome) {
    ASSERT_TRUE(builder_.SubscribeForStreamingData(SensorCounterType::kAlwaysOn));
    ASSERT_TRUE(builder_.RequestPauseWorkoutTracking());
    connection_.SetSendResult(false);
    // A request the transport refuses reports failure and still uses its id.
    EXPECT_FALSE(builder_.PushDistanceOffsetToNanoApp(de::ALWAYS_ON, 1.0f));
    connection_.SetSendResult(true);
    ASSERT_TRUE(builder_.FlushBatchBuffer(SensorCounterType::kAlwaysOn));

    std::vector<uint64_t> ids;
    for (const auto& message : connection_.Sent()) ids.push_back(Parse(message).request_id());
    EXPECT_THAT(ids, testing::ElementsAre(1u, 2u, 3u, 4u));
    EXPECT_EQ(builder_.GetRequestCounter(), 4u);
}

// The delivery request goes first, and its failure ends the call before the start is built into a
// second message. The one recorded message is therefore request data.
TEST_F(DistanceElevationPbBuilderTest, FailedDeliveryRequestSendsNoWorkoutStart) {
    connection_.SetSendResult(false);
    EXPECT_FALSE(builder_.RequestStartWorkoutTracking(SensorTrackingConfig{}, true));
    const auto sent = connection_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(Parse(sent[0]).has_request_data());
}

TEST_F(DistanceElevationPbBuilderTest, OnlyTheBareIdOfTheLastFlushIsAnAcknowledgement) {
    // A response that carries a request id and nothing else.
    auto bare = [](uint64_t id) {
        de::Response response;
        response.set_request_id(id);
        return response;
    };
    // No flush yet: nothing acknowledges one, not even id 0.
    EXPECT_FALSE(builder_.IsFlushAck(bare(0)));
    EXPECT_FALSE(builder_.IsFlushAck(bare(1)));

    ASSERT_TRUE(builder_.SubscribeForStreamingData(SensorCounterType::kWorkout));  // id 1
    ASSERT_TRUE(builder_.FlushBatchBuffer(SensorCounterType::kWorkout));           // id 2

    EXPECT_TRUE(builder_.IsFlushAck(bare(2)));
    EXPECT_FALSE(builder_.IsFlushAck(bare(1)));
    // Without a request id there is nothing to match, even though a flush is now outstanding.
    EXPECT_FALSE(builder_.IsFlushAck(de::Response()));

    de::Response with_samples = bare(2);
    with_samples.set_counter_type(de::WORKOUT);
    // Samples can carry the flush's own id, so a matching id alone is not enough.
    with_samples.add_timestamped_data()->set_timestamp(5);
    EXPECT_FALSE(builder_.IsFlushAck(with_samples));

    de::Response with_event = bare(2);
    // Calling the mutable accessor marks the nested event as present although none of its fields
    // are set.
    with_event.mutable_single_event()->mutable_gnss_loss();
    EXPECT_FALSE(builder_.IsFlushAck(with_event));

    // Field 99 is unknown to this build; it still makes the response more than an ack.
    std::string bytes = bare(2).SerializeAsString();
    // The tag 98 06 decodes to 0x18 + (6 << 7) = 792, which is 99 * 8 + 0: field 99 as a varint,
    // with the value 1. The parser accepts it and keeps it as an unknown field.
    bytes += std::string("\x98\x06\x01", 3);
    de::Response with_unknown;
    ASSERT_TRUE(with_unknown.ParseFromString(bytes));
    EXPECT_FALSE(builder_.IsFlushAck(with_unknown));

    // A later flush moves the acknowledgement to its own id.
    ASSERT_TRUE(builder_.FlushBatchBuffer(SensorCounterType::kAlwaysOn));  // id 3
    EXPECT_FALSE(builder_.IsFlushAck(bare(2)));
    EXPECT_TRUE(builder_.IsFlushAck(bare(3)));
}

// Each entry sets a different single field, so the comparison also covers fields that must stay
// absent. The all-ones tag shows that the full 64 bits survive.
TEST_F(DistanceElevationPbBuilderTest, CalibrationPushCarriesTheWholeModel) {
    de::CalibrationModel model;
    model.set_min_freq_hz(1.5f);
    model.set_bucket_size_hz(0.25f);
    model.set_num_buckets(1);
    model.set_entries_per_bucket(2);
    auto* bucket = model.add_buckets();
    bucket->add_entries()->set_step_length_m(0.8f);
    bucket->add_entries()->set_entry_tag(0xFFFFFFFFFFFFFFFFull);
    ASSERT_TRUE(builder_.PushDistanceCalibrationToNanoApp(model));

    const auto sent = connection_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const de::Request request = Parse(sent[0]);
    ASSERT_TRUE(request.push_configuration().has_calibration_model());
    // Comparing serialized bytes covers all fields at once, including whether each one is present.
    EXPECT_EQ(request.push_configuration().calibration_model().SerializeAsString(),
              model.SerializeAsString());
    EXPECT_EQ(request.push_configuration().counter_states_size(), 0);
}

// Number 0 is a declared type (NONE) and differs from "no mapping", which is nullopt. The name
// lookup reports undeclared and negative numbers with an empty string instead.
TEST(ExerciseTypeMappingTest, MapsDeclaredNumbersAndNamesThem) {
    EXPECT_EQ(MapHalExerciseTypeToExerciseType(0), ::exercise_type::NONE);
    EXPECT_EQ(MapHalExerciseTypeToExerciseType(2), ::exercise_type::RUNNING);
    EXPECT_EQ(MapHalExerciseTypeToExerciseType(95), ::exercise_type::PREPARING);
    EXPECT_EQ(MapHalExerciseTypeToExerciseType(96), std::nullopt);
    EXPECT_EQ(MapHalExerciseTypeToExerciseType(-1), std::nullopt);

    EXPECT_EQ(GetExerciseTypeName(2), "RUNNING");
    EXPECT_EQ(GetExerciseTypeName(94), "WHEELCHAIR_OUTDOOR");
    EXPECT_EQ(GetExerciseTypeName(96), "");
    EXPECT_EQ(GetExerciseTypeName(-5), "");
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
