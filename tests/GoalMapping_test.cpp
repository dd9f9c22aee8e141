// Goals in both directions: platform goals to goal configurations, the serialized threshold
// messages, and goal configurations back to platform goals.
#include "mapping/GoalMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mapping/RequestMapping.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_move_score.pb.h"
#include "orx_hal_oem_msa.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using hal::DataType;
using S = SensorDataType;
using Threshold = hal::DataTypeGoal::GoalThreshold;
using GoalTag = Threshold::Tag;

// NaN compares false with everything, so a range check written as `value <= 0` would let it
// through. That is why the refusal cases below list it apart from zero and the negatives.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// These goal types are written as base plus offset and cast, not taken from named enumerators. The
// round-trip list at the end holds the same three as plain numbers: 65541, 65537 and 65542.
constexpr auto kMoveScore = static_cast<DataType>(65536 + 5);
constexpr auto kEbmPassive = static_cast<DataType>(65536 + 1);
constexpr auto kMsa = static_cast<DataType>(65536 + 6);

// Turns a protobuf message into the byte vector that the goal threshold's byte alternative
// carries. A message with no field set serializes to zero bytes, so the result can be empty.
template <typename Message>
std::vector<uint8_t> Bytes(const Message& message) {
    const std::string serialized = message.SerializeAsString();
    return {serialized.begin(), serialized.end()};
}

// Builds a platform goal whose other fields hold distinct fixed values, so a mapping that swaps
// two of them shows up. `goalField3` is negative on purpose, to pin down its conversion to
// unsigned. `aggregationInfo` stays unset, which makes the goal a non-segment one until a test
// fills it in.
hal::DataTypeGoal Goal(DataType type, Threshold threshold) {
    hal::DataTypeGoal goal;
    goal.dataType = type;
    goal.threshold = std::move(threshold);
    goal.goalKind = 1;
    goal.id = 77;
    goal.goalField3 = -2;
    goal.goalField4 = 9;
    return goal;
}

// Passing `std::nullopt` leaves the field unset, which is a different input from a threshold of 0.
// The refusal test relies on that difference.
std::vector<uint8_t> MoveScoreGoal(std::optional<float> threshold) {
    ::orx_hal::oem::move_score::MoveScoreGoal message;
    if (threshold) message.set_threshold(*threshold);
    return Bytes(message);
}

// The sign rule differs by alternative: an int threshold of -5 is accepted here, while a float of
// -1 is refused in the next test. Whatever alternative or message the goal came with, the
// configuration holds its threshold as a float, so the integer 30 inside the effort band message
// is expected back as 30.0.
TEST(GoalToGoalConfigTest, AcceptedThresholds) {
    ::orx_hal::oem::EffortBandMinutesThreshold ebm;
    ebm.set_threshold(30);
    ::orx_hal::oem::msa::StressCueNotificationGoal msa;
    msa.set_threshold(7);
    struct Case {
        const char* name;
        hal::DataTypeGoal goal;
        SensorDataType type;
        float threshold;
    } cases[] = {
            {"float", Goal(DataType::HEART_RATE_BPM, Threshold(150.f)), S::kHeartRate, 150.f},
            {"int", Goal(DataType::PASSIVE_STEP_COUNT, Threshold(int32_t{10000})),
             S::kStepCounterAlwaysOn, 10000.f},
            {"negative int", Goal(DataType::PASSIVE_STEP_COUNT, Threshold(int32_t{-5})),
             S::kStepCounterAlwaysOn, -5.f},
            {"move score", Goal(kMoveScore, Threshold(MoveScoreGoal(12.5f))), S::kMoveScoreAlwaysOn,
             12.5f},
            {"effort band minutes", Goal(kEbmPassive, Threshold(Bytes(ebm))), S::kEbmAlwaysOn,
             30.f},
            {"stress cue", Goal(kMsa, Threshold(Bytes(msa))), S::kMsaAlwaysOn, 7.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GoalConfig> config = MapGoalToGoalConfig(c.goal);
        // Must be an ASSERT, since the lines after it dereference the optional. The size check
        // below guards `thresholds[0]` in the same way.
        ASSERT_TRUE(config);
        EXPECT_EQ(config->data_type.data_type, c.type);
        EXPECT_FALSE(config->data_type.is_segment);
        ASSERT_EQ(config->thresholds.size(), 1u);
        const GoalThreshold& threshold = config->thresholds[0];
        EXPECT_EQ(threshold.threshold, c.threshold);
        EXPECT_EQ(threshold.goal_kind, 1u);
        EXPECT_EQ(threshold.goal_id, 77);
        // The signed -2 from `Goal` keeps its bit pattern as an unsigned value: 2^32 - 2 =
        // 0xFFFFFFFE.
        EXPECT_EQ(threshold.goal_field_3, 0xFFFFFFFEu);
        EXPECT_EQ(threshold.goal_field_4, 9u);
    }
}

// A goal is refused when its threshold is not the alternative its data type expects, even if the
// number itself would be fine, as with the int 150 for heart rate. The three 0xFF bytes fail to
// parse because each has the varint continuation bit set, so the first field tag never ends.
TEST(GoalToGoalConfigTest, RefusedGoals) {
    struct Case {
        const char* name;
        hal::DataTypeGoal goal;
    } cases[] = {
            {"zero float", Goal(DataType::HEART_RATE_BPM, Threshold(0.f))},
            {"negative float", Goal(DataType::HEART_RATE_BPM, Threshold(-1.f))},
            {"NaN float", Goal(DataType::HEART_RATE_BPM, Threshold(kNaN))},
            {"int for a float type", Goal(DataType::HEART_RATE_BPM, Threshold(int32_t{150}))},
            {"zero int", Goal(DataType::PASSIVE_STEP_COUNT, Threshold(int32_t{0}))},
            {"type without goals", Goal(DataType::PASSIVE_FLOORS, Threshold(3.f))},
            {"unknown type", Goal(static_cast<DataType>(999), Threshold(3.f))},
            {"field 1 absent", Goal(kMoveScore, Threshold(MoveScoreGoal(std::nullopt)))},
            {"not a message", Goal(kMoveScore, Threshold(std::vector<uint8_t>{0xFF, 0xFF, 0xFF}))},
            {"bytes for a float type",
             Goal(DataType::HEART_RATE_BPM, Threshold(MoveScoreGoal(12.f)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MapGoalToGoalConfig(c.goal));
    }
}

// The presence of `aggregationInfo` is what turns the goal into a segment one, and its number, 4,
// becomes the segment id. Without it, as in the accepted cases above, `is_segment` is false.
TEST(GoalToGoalConfigTest, AggregationMakesTheGoalPerSegment) {
    hal::DataTypeGoal goal = Goal(DataType::EXERCISE_DISTANCE, Threshold(1000.f));
    goal.goalKind = 2;  // only 1 is "less or equal"
    goal.aggregationInfo = hal::AggregationInfo{hal::AggregationType::SEGMENT, 4};
    const std::optional<GoalConfig> config = MapGoalToGoalConfig(goal);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->data_type.is_segment);
    EXPECT_EQ(config->data_type.segment_id, 4u);
    EXPECT_EQ(config->thresholds[0].goal_kind, 0u);
}

// The threshold messages by data type, each read back with its own generated class.
TEST(ByteArrayThresholdTest, EncodesEachMessageWithItsField) {
    // Despite its name this returns the whole parsed message, not a float. The first argument is
    // an empty instance that merely selects the generated class. It uses EXPECT because gtest's
    // ASSERT macros need a function returning void; after a failed parse the caller still gets a
    // message to compare.
    auto parsed_float = [](auto message, const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        return message;
    };
    const auto pace = EncodeByteArrayThreshold(S::kAveragePace, 5.25f);
    ASSERT_TRUE(pace);
    EXPECT_EQ(parsed_float(::orx_hal::oem::AvgPaceThreshold{}, *pace).threshold(), 5.25f);
    for (const S type : {S::kEbmAlwaysOn, S::kEbmWorkout}) {
        // The fraction is dropped, not rounded: 30.9 is stored as 30. The stress cue message below
        // does the same with 3.99, which becomes 3, while the pace and cardio load messages keep
        // 5.25 and 80.5 exactly.
        const auto ebm = EncodeByteArrayThreshold(type, 30.9f);
        ASSERT_TRUE(ebm);
        EXPECT_EQ(parsed_float(::orx_hal::oem::EffortBandMinutesThreshold{}, *ebm).threshold(),
                  30u);
    }
    for (const S type : {S::kCardioLoadAlwaysOn, S::kCardioLoadWorkout}) {
        const auto load = EncodeByteArrayThreshold(type, 80.5f);
        ASSERT_TRUE(load);
        EXPECT_EQ(parsed_float(::orx_hal::oem::cardio_load::CardioLoadGoal{}, *load).goal_value(),
                  80.5f);
    }
    const auto move = EncodeByteArrayThreshold(S::kMoveScoreAlwaysOn, 12.f);
    ASSERT_TRUE(move);
    EXPECT_EQ(*move, MoveScoreGoal(12.f));
    const auto msa = EncodeByteArrayThreshold(S::kMsaAlwaysOn, 3.99f);
    ASSERT_TRUE(msa);
    EXPECT_EQ(parsed_float(::orx_hal::oem::msa::StressCueNotificationGoal{}, *msa).threshold(), 3u);
}

// Encodes a threshold, wraps it in a goal and decodes it again, so encoder and decoder must agree
// on the message for each type. The value 42 is whole, so it survives the integer fields as well
// as the float ones and can be compared exactly.
TEST(ByteArrayThresholdTest, RoundTripsThroughTheGoalMapping) {
    for (const auto& [data_type, type] : std::initializer_list<std::pair<DataType, S>>{
                 {kMoveScore, S::kMoveScoreAlwaysOn},
                 {kEbmPassive, S::kEbmAlwaysOn},
                 {static_cast<DataType>(131072 + 2), S::kAveragePace},
                 {static_cast<DataType>(131072 + 6), S::kCardioLoadWorkout}}) {
        SCOPED_TRACE(hal::toString(data_type));
        const auto bytes = EncodeByteArrayThreshold(type, 42.f);
        ASSERT_TRUE(bytes);
        const auto config = MapGoalToGoalConfig(Goal(data_type, Threshold(*bytes)));
        ASSERT_TRUE(config);
        EXPECT_EQ(config->thresholds[0].threshold, 42.f);
    }
}

TEST(ByteArrayThresholdTest, ValuesTheFieldCannotHoldAndOtherTypesYieldNothing) {
    // Converting a float that is NaN, infinite or out of range to an integer is undefined
    // behaviour in C++, so these have to be turned away before the cast. 1e30 is far above even
    // the uint64 maximum of about 1.8e19.
    for (const float bad : {-1.f, kNaN, kInf, -kInf, 1e30f}) {
        SCOPED_TRACE(std::to_string(bad));
        EXPECT_FALSE(EncodeByteArrayThreshold(S::kEbmWorkout, bad));
        EXPECT_FALSE(EncodeByteArrayThreshold(S::kMsaAlwaysOn, bad));
    }
    // One value separates the two field widths: 4.3e9 is above the uint32 maximum of 4,294,967,295
    // but fits easily in 64 bits.
    EXPECT_FALSE(EncodeByteArrayThreshold(S::kMsaAlwaysOn, 4.3e9f));  // beyond uint32
    EXPECT_TRUE(EncodeByteArrayThreshold(S::kEbmWorkout, 4.3e9f));    // within uint64
    EXPECT_FALSE(EncodeByteArrayThreshold(S::kHeartRate, 1.f));
    EXPECT_FALSE(EncodeByteArrayThreshold(S::kUnsupported, 1.f));
}

// ---- Goal configurations back to platform goals -------------------------------------------------

GoalConfig Config(SensorDataType type, std::vector<float> thresholds, bool segment = false) {
    GoalConfig config;
    // The segment id is 5 for a segment configuration and 0 otherwise, so a test can tell a
    // carried id from a default one.
    config.data_type = {type, segment ? 5u : 0u, segment};
    // Ids restart at 1 for every configuration and follow the order of the thresholds, which lets
    // the tests below check order through the id.
    int32_t id = 1;
    for (const float threshold : thresholds) {
        config.thresholds.push_back({1, id++, threshold, 0xFFFFFFFFu, 3});
    }
    return config;
}

// One configuration yields one goal per threshold, in order, and the data type decides the
// alternative. For step counts the float is cut towards zero, so 1000.7 becomes 1000, and a
// negative value such as -3 is allowed.
TEST(GoalConfigToDataTypeGoalTest, EachThresholdTakesTheTypesAlternative) {
    const auto steps = MapGoalConfigToDataTypeGoal(Config(S::kStepCounterWorkout, {1000.7f, -3.f}));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].dataType, DataType::EXERCISE_STEP_COUNT);
    EXPECT_EQ(steps[0].threshold, Threshold::make<GoalTag::intValue>(1000));
    EXPECT_EQ(steps[1].threshold, Threshold::make<GoalTag::intValue>(-3));
    EXPECT_EQ(steps[0].goalKind, 1);
    EXPECT_EQ(steps[0].id, 1);
    EXPECT_EQ(steps[1].id, 2);
    // 0xFFFFFFFF read back as a signed 32-bit value is -1, the reverse of the -2 to 0xFFFFFFFE
    // conversion checked earlier.
    EXPECT_EQ(steps[0].goalField3, -1);
    EXPECT_EQ(steps[0].goalField4, 3);
    EXPECT_FALSE(steps[0].aggregationInfo);

    const auto speed = MapGoalConfigToDataTypeGoal(Config(S::kSpeed, {2.5f}, true));
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(speed[0].threshold, Threshold::make<GoalTag::floatValue>(2.5f));
    EXPECT_EQ(speed[0].aggregationInfo, (hal::AggregationInfo{hal::AggregationType::SEGMENT, 5}));

    // A placeholder of zero bytes, as long as the threshold says.
    const auto ebm = MapGoalConfigToDataTypeGoal(Config(S::kEbmAlwaysOn, {1.f, 3.f}));
    ASSERT_EQ(ebm.size(), 2u);
    EXPECT_EQ(ebm[0].threshold, Threshold::make<GoalTag::byteValue>(std::vector<uint8_t>{0}));
    EXPECT_EQ(ebm[1].threshold, Threshold::make<GoalTag::byteValue>(std::vector<uint8_t>{0, 0, 0}));
}

// A single bad threshold drops the whole configuration. In "int beyond range" the 5 could be
// mapped on its own, but 3e9 exceeds the int32 maximum of 2,147,483,647, so no goal at all is
// expected.
TEST(GoalConfigToDataTypeGoalTest, UnmappableConfigurationsYieldNoGoal) {
    struct Case {
        const char* name;
        GoalConfig config;
    } cases[] = {
            {"no thresholds", Config(S::kHeartRate, {})},
            {"no platform type", Config(S::kActivityRecognition, {1.f})},
            {"no goal alternative", Config(S::kFlightsOfStairsAlwaysOn, {1.f})},
            {"outside the enumeration", Config(static_cast<S>(90), {1.f})},
            {"int beyond range", Config(S::kStepCounterAlwaysOn, {5.f, 3e9f})},
            {"int NaN", Config(S::kStepCounterAlwaysOn, {kNaN})},
            {"negative length", Config(S::kMoveScoreAlwaysOn, {-1.f})},
            {"infinite length", Config(S::kMoveScoreAlwaysOn, {kInf})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MapGoalConfigToDataTypeGoal(c.config).empty());
    }
}

TEST(GoalConfigToDataTypeGoalTest, VectorConcatenatesInOrderAndSkipsUnmappable) {
    const auto goals = MapGoalConfigVectorToDataTypeGoals({Config(S::kHeartRate, {100.f}),
                                                           Config(S::kActivityRecognition, {1.f}),
                                                           Config(S::kPace, {6.f, 7.f})});
    // One heart rate goal, none from activity recognition and two pace goals make three.
    // `goals[2]` has id 2 because it is the second threshold of its own configuration.
    ASSERT_EQ(goals.size(), 3u);
    EXPECT_EQ(goals[0].dataType, DataType::HEART_RATE_BPM);
    EXPECT_EQ(goals[1].dataType, DataType::PACE);
    EXPECT_EQ(goals[2].id, 2);
}

// Every goal-capable data type: a platform goal becomes a configuration that maps back to a
// platform goal on the same data type with the same threshold alternative.
TEST(GoalRoundTripTest, EveryGoalDataTypeRoundTrips) {
    int goal_types = 0;
    for (int32_t value :
         {1,     2,     3,     4096,  4097,  4098,  4105,  4107,  20482,  20483,  20492,
          20496, 20501, 20502, 20503, 20504, 20506, 20507, 20508, 20509,  20510,  20511,
          20512, 20513, 20514, 20515, 65537, 65541, 65542, 65545, 131073, 131074, 131078}) {
        const auto data_type = static_cast<DataType>(value);
        SCOPED_TRACE(hal::toString(data_type));
        const std::optional<GoalTag> tag = GetExpectedGoalThresholdTag(data_type);
        ASSERT_TRUE(tag);
        ++goal_types;
        // Needed for the byte alternative, where the sensor type selects which message to encode.
        const SensorDataType type = MapDataTypeToThresholdingDataType(data_type);
        Threshold threshold;
        switch (*tag) {
            case GoalTag::floatValue:
                threshold.set<GoalTag::floatValue>(60.f);
                break;
            case GoalTag::intValue:
                threshold.set<GoalTag::intValue>(60);
                break;
            case GoalTag::byteValue:
                threshold.set<GoalTag::byteValue>(*EncodeByteArrayThreshold(type, 60.f));
                break;
        }
        const auto config = MapGoalToGoalConfig(Goal(data_type, threshold));
        ASSERT_TRUE(config);
        EXPECT_EQ(config->thresholds[0].threshold, 60.f);
        const auto back = MapGoalConfigToDataTypeGoal(*config);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].dataType, data_type);
        EXPECT_EQ(back[0].threshold.getTag(), *tag);
        // Byte goals are compared by tag alone, because the way back gives a zero-filled
        // placeholder instead of the encoded message, as the effort band minutes check above
        // shows.
        if (*tag != GoalTag::byteValue) {
            EXPECT_EQ(back[0].threshold, threshold);
        }
    }
    // Ties the count to the list above, so adding or removing a data type there means changing
    // this number too. A failed ASSERT inside the loop leaves the test before reaching this line.
    EXPECT_EQ(goal_types, 33);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
