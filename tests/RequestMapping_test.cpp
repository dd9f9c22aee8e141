// Request mapping: the data type table walked row by row, exercise types over their whole range,
// offsets, tracking and aggregation configurations.
#include "mapping/RequestMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using hal::DataType;
using hal::ExerciseType;
using S = SensorDataType;
using MetricTag = hal::MetricValue::Tag;
using GoalTag = hal::DataTypeGoal::GoalThreshold::Tag;

// How the platform's data types are expected to behave, row by row. Columns: metric value
// ('i' int, 'f' float, 'b' bytes, '-' none); offset ("none", "int", "float", "bytes" for a metric
// offset, "istats"/"fstats" for statistics, "rejected"); goal threshold ('f', 'i', 'b', '-');
// flushable.
struct Row {
    // Held as a plain integer and cast to DataType inside the tests, so a row can also cover a
    // number that maps to kUnsupported, such as 17 or 4103.
    int32_t data_type;
    // A kUnsupported entry goes with "rejected", no metric, no goal and no flushing. The reverse
    // does not hold: row 40965 expects kAutoStart here and still has its offsets rejected.
    SensorDataType sensor_data_type;
    // Independent of the offset column: 20482 carries a float metric but takes no offset, while
    // 20501 has no metric value and takes float statistics.
    char metric;
    // The tests copy this into a std::string before comparing, because == on two char pointers
    // would compare addresses. The spelling has to match exactly: an unknown word gets the float
    // sample from SampleOffset but no expected value from ExpectedOffsetValue.
    const char* offset;
    // Besides the threshold's tag, this decides the thresholding type: any letter expects the
    // row's own sensor type back, and '-' expects kUnsupported even where the type itself is
    // mapped, as for 4101.
    char goal;
    // When false, GetSensorDataTypeForFlushing is expected to answer kUnsupported although the
    // sensor type may exist, as for kSwimLapCount.
    bool flush;
};

// Added to a small number to form a row's data type, so kPassive + 5 is 65541. The bare base has
// no row and is listed in kUnknownDataTypes, as is kExercise.
constexpr int32_t kPassive = 65536;
constexpr int32_t kExercise = 131072;

// Both table tests loop over the whole array, so a new row is checked without further edits. A
// number that gains a row must leave kUnknownDataTypes, which holds the values just past each run:
// 40968, kPassive + 14 and kExercise + 8.
constexpr Row kRows[] = {
        {1, S::kStepCounterAlwaysOn, 'i', "int", 'i', true},
        {2, S::kDistanceAlwaysOn, 'f', "float", 'f', true},
        {3, S::kCaloriesTotalAlwaysOn, 'f', "float", 'f', true},
        {6, S::kFlightsOfStairsAlwaysOn, 'f', "float", '-', true},
        {7, S::kElevationGainAlwaysOn, 'f', "float", '-', true},
        {17, S::kUnsupported, '-', "rejected", '-', false},
        {4096, S::kStepCounterWorkout, 'i', "int", 'i', true},
        {4097, S::kDistanceWorkout, 'f', "float", 'f', true},
        {4098, S::kCaloriesTotalWorkout, 'f', "float", 'f', true},
        {4101, S::kFlightsofStairsWorkout, 'f', "float", '-', true},
        {4102, S::kElevationGainWorkout, 'f', "float", '-', true},
        {4103, S::kUnsupported, '-', "rejected", '-', false},
        {4104, S::kUnsupported, '-', "rejected", '-', false},
        {4105, S::kSwimLapCount, 'i', "int", 'i', false},
        {4106, S::kSwimmingStrokeCount, 'i', "int", '-', false},
        {4107, S::kDurationWorkout, 'i', "int", 'i', false},
        {4108, S::kUnsupported, '-', "rejected", '-', false},
        {4115, S::kUnsupported, '-', "rejected", '-', false},
        {20480, S::kAbsoluteElevation, 'f', "float", '-', true},
        {20481, S::kLocation, '-', "none", '-', true},
        {20482, S::kHeartRate, 'f', "none", 'f', true},
        {20483, S::kSpeed, 'f', "none", 'f', true},
        {20492, S::kPace, 'f', "none", 'f', true},
        {20496, S::kStepsPerMinute, 'i', "int", 'i', false},
        {20501, S::kHeartRateStats, '-', "fstats", 'f', false},
        {20502, S::kSpeedStats, '-', "fstats", 'f', false},
        {20503, S::kPaceStats, '-', "fstats", 'f', false},
        {20504, S::kStepsPerMinuteStats, '-', "istats", 'i', false},
        {20505, S::kUnsupported, '-', "rejected", '-', false},
        {20506, S::kGroundContactTime, 'i', "none", 'i', false},
        {20507, S::kGroundContactBalance, 'f', "none", 'f', false},
        {20508, S::kVerticalOscillation, 'f', "none", 'f', false},
        {20509, S::kVerticalRatio, 'f', "none", 'f', false},
        {20510, S::kStrideLength, 'f', "none", 'f', false},
        {20511, S::kGroundContactTimeStats, '-', "istats", 'i', false},
        {20512, S::kGroundContactBalanceStats, '-', "fstats", 'f', false},
        {20513, S::kVerticalOscillationStats, '-', "fstats", 'f', false},
        {20514, S::kVerticalRatioStats, '-', "fstats", 'f', false},
        {20515, S::kStrideLengthStats, '-', "fstats", 'f', false},
        {40960, S::kUnsupported, '-', "rejected", '-', false},
        {40961, S::kHeartRateNotification, '-', "none", '-', false},
        {40962, S::kSleep, '-', "none", '-', false},
        {40963, S::kAutoPause, 'i', "int", '-', false},
        {40964, S::kAutoStop, '-', "none", '-', false},
        {40965, S::kAutoStart, '-', "rejected", '-', false},
        {40966, S::kUnsupported, '-', "rejected", '-', false},
        {40967, S::kUnsupported, '-', "rejected", '-', false},
        {kPassive + 1, S::kEbmAlwaysOn, 'b', "bytes", 'b', true},
        {kPassive + 2, S::kNightTimeSpO2, 'b', "none", '-', false},
        {kPassive + 3, S::kTrovikSiteData, 'b', "none", '-', true},
        {kPassive + 4, S::kSkinTempAlwaysOn, 'b', "none", '-', false},
        {kPassive + 5, S::kMoveScoreAlwaysOn, 'b', "bytes", 'b', true},
        {kPassive + 6, S::kMsaAlwaysOn, 'b', "bytes", 'b', false},
        {kPassive + 7, S::kUdpa, 'b', "none", '-', false},
        {kPassive + 8, S::kIbi, 'b', "none", '-', false},
        {kPassive + 9, S::kCardioLoadAlwaysOn, 'b', "bytes", 'b', true},
        {kPassive + 10, S::kUnsupported, '-', "rejected", '-', false},
        {kPassive + 11, S::kBreathingQualityMetrics, 'b', "bytes", '-', true},
        {kPassive + 12, S::kPpgFoundation, 'b', "bytes", '-', false},
        {kPassive + 13, S::kSensorCompression, 'b', "bytes", '-', true},
        {kExercise + 1, S::kEbmWorkout, 'b', "bytes", 'b', true},
        {kExercise + 2, S::kAveragePace, 'b', "bytes", 'b', false},
        {kExercise + 3, S::kOemLocation, 'b', "none", '-', true},
        {kExercise + 4, S::kHeartRateZones, 'b', "bytes", '-', true},
        {kExercise + 5, S::kSwim, 'b', "bytes", '-', false},
        {kExercise + 6, S::kCardioLoadWorkout, 'b', "bytes", 'b', true},
        {kExercise + 7, S::kUnsupported, '-', "rejected", '-', false},
};

// Values the table does not hold: they behave like a kUnsupported row.
constexpr int32_t kUnknownDataTypes[] = {0,
                                         -1,
                                         4,
                                         5000,
                                         40968,
                                         kPassive,
                                         kPassive + 14,
                                         kExercise,
                                         kExercise + 8,
                                         196608,
                                         262145,
                                         INT32_MAX,
                                         INT32_MIN};

// The '-' code falls to the default and gives nullopt, which compares equal to the empty result
// expected for a type without a metric value. A mistyped letter in a row ends up there too and
// reads as "no metric value".
std::optional<MetricTag> MetricTagOf(char code) {
    switch (code) {
        case 'i':
            return MetricTag::intValue;
        case 'f':
            return MetricTag::floatValue;
        case 'b':
            return MetricTag::byteValue;
        default:
            return std::nullopt;
    }
}

// Uses the same letters as MetricTagOf but returns the tag of the goal threshold union, a separate
// enum, so the two results cannot be exchanged.
std::optional<GoalTag> GoalTagOf(char code) {
    switch (code) {
        case 'i':
            return GoalTag::intValue;
        case 'f':
            return GoalTag::floatValue;
        case 'b':
            return GoalTag::byteValue;
        default:
            return std::nullopt;
    }
}

// The type is stored inside the offset, apart from the type later passed to the mapping call.
// Tests use this to build an offset that names a different type from the one requested.
hal::DataTypeOffset MetricOffset(DataType type, hal::MetricValue value) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::metricOffset>(
            hal::MetricOffset{type, std::move(value)});
}

// Arguments run min, max, avg, so 1, 3, 2 means an average of 2. Points and duration come last
// here but precede the statistics in StatsOffset; they default to zero for cases where only
// acceptance matters.
hal::DataTypeOffset FloatStatsOffset(DataType type, float min, float max, float avg,
                                     int32_t points = 0, int64_t duration_ms = 0) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::statsOffset>(
            hal::StatsOffset{type, points, duration_ms,
                             hal::StatsValue::make<hal::StatsValue::Tag::floatStatsValue>(
                                     hal::StatsValue::FloatStatsValue{min, max, avg})});
}

// Differs from FloatStatsOffset in the alternative it selects inside StatsValue. That choice alone
// makes the offset unfit for a float statistics type such as SPEED_STATS.
hal::DataTypeOffset IntStatsOffset(DataType type, int32_t min, int32_t max, int32_t avg,
                                   int32_t points = 0, int64_t duration_ms = 0) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::statsOffset>(
            hal::StatsOffset{type, points, duration_ms,
                             hal::StatsValue::make<hal::StatsValue::Tag::intStatsValue>(
                                     hal::StatsValue::IntStatsValue{min, max, avg})});
}

// An offset of the right shape for a row, so that the row's offset handling can be checked.
std::optional<hal::DataTypeOffset> SampleOffset(const Row& row) {
    // The offset names the row's own type, so a refusal in the row test cannot come from a type
    // mismatch.
    const auto type = static_cast<DataType>(row.data_type);
    const std::string offset = row.offset;
    // The explicit int32_t picks the integer alternative of the metric value. The sample numbers
    // here reappear in ExpectedOffsetValue, so both functions have to change together.
    if (offset == "int") return MetricOffset(type, hal::MetricValue(int32_t{42}));
    if (offset == "float") return MetricOffset(type, hal::MetricValue(4.5f));
    if (offset == "bytes") return MetricOffset(type, hal::MetricValue(std::vector<uint8_t>{1, 2}));
    // The 10 points and 2000 ms are not part of the expected value;
    // EveryRowBuildsItsOffsetAsTheTableSays compares them separately as 10u and 2000u.
    if (offset == "istats") return IntStatsOffset(type, 1, 3, 2, 10, 2000);
    if (offset == "fstats") return FloatStatsOffset(type, 1.f, 3.f, 2.f, 10, 2000);
    // For "none" and "rejected": an offset that would be accepted for a float metric.
    return MetricOffset(type, hal::MetricValue(4.5f));
}

// Gives what the offset from SampleOffset should turn into. Alternatives are chosen by index, so
// this depends on their order in OffsetValue: 0 float, 1 unsigned integer, 2 bytes, 3 integer
// statistics, 4 float statistics. Reordering that variant means renumbering here.
std::optional<OffsetValue> ExpectedOffsetValue(const Row& row) {
    const std::string offset = row.offset;
    if (offset == "int") return OffsetValue(std::in_place_index<1>, 42u);
    if (offset == "float") return OffsetValue(std::in_place_index<0>, 4.5f);
    if (offset == "bytes") return OffsetValue(std::in_place_index<2>, std::vector<uint8_t>{1, 2});
    if (offset == "istats") return OffsetValue(std::in_place_index<3>, Stats<int32_t>{1, 3, 2});
    if (offset == "fstats") return OffsetValue(std::in_place_index<4>, Stats<float>{1.f, 3.f, 2.f});
    // Reached for "none", where the built offset must exist but hold no value, and for "rejected",
    // where the caller moves on before asking.
    return std::nullopt;
}

// Checks each lookup function against the row's columns. The expectations are non-fatal, so one
// wrong column does not hide the others or the rows after it.
TEST(DataTypeTableTest, EveryRowMapsAsTheTableSays) {
    for (const Row& row : kRows) {
        // Adds the data type to any failure message raised in this pass of the loop; without it a
        // failure would show only the shared source line.
        SCOPED_TRACE("data type " + std::to_string(row.data_type));
        const auto type = static_cast<DataType>(row.data_type);
        const bool goal = row.goal != '-';
        EXPECT_EQ(MapDataTypeToSensorDataType(type), row.sensor_data_type);
        // Both sides are optionals, so this one comparison covers the tag as well as its absence.
        EXPECT_EQ(GetExpectedMetricValueTag(type), MetricTagOf(row.metric));
        EXPECT_EQ(GetExpectedGoalThresholdTag(type), GoalTagOf(row.goal));
        EXPECT_EQ(MapDataTypeToThresholdingDataType(type),
                  goal ? row.sensor_data_type : S::kUnsupported);
        EXPECT_EQ(GetSensorDataTypeForFlushing(type),
                  row.flush ? row.sensor_data_type : S::kUnsupported);
        // A "rejected" row must answer false here. Having no offset means that the type is
        // supported and its offset is left without a value, which is different from being refused.
        EXPECT_EQ(HasNoOffset(type), std::string(row.offset) == "none");
        const std::string offset = row.offset;
        // Takes the mapped sensor type rather than the request's data type, so it is checked
        // against the offset column: only "istats" and "fstats" rows may answer true.
        EXPECT_EQ(IsStatsDataType(row.sensor_data_type), offset == "istats" || offset == "fstats");
    }
}

// Maps every row twice, once with no offset and once with a sample of the fitting shape, because a
// supported type must yield a sensor offset in both cases.
TEST(DataTypeTableTest, EveryRowBuildsItsOffsetAsTheTableSays) {
    for (const Row& row : kRows) {
        SCOPED_TRACE("data type " + std::to_string(row.data_type));
        const auto type = static_cast<DataType>(row.data_type);
        const std::string offset = row.offset;
        const std::optional<SensorDataOffset> without =
                MapDataTypeOffsetToSensorDataOffset(type, std::nullopt);
        const std::optional<SensorDataOffset> with =
                MapDataTypeOffsetToSensorDataOffset(type, SampleOffset(row));
        // Rejected rows stop here: the fatal assertions below would otherwise end the test at the
        // first one, leaving the remaining rows unchecked.
        if (offset == "rejected") {
            EXPECT_FALSE(without);
            EXPECT_FALSE(with);
            continue;
        }
        // These two must be fatal, since the lines below dereference both optionals and doing that
        // on an empty one is undefined.
        ASSERT_TRUE(without);
        ASSERT_TRUE(with);
        // Whether or not an offset was supplied, the result names the sensor type and is not yet
        // tied to a segment. Segment marking is expected only from BuildSensorClientConfigs.
        for (const SensorDataOffset& built : {*without, *with}) {
            EXPECT_EQ(built.data_type.data_type, row.sensor_data_type);
            EXPECT_EQ(built.data_type.segment_id, 0u);
            EXPECT_FALSE(built.data_type.is_segment);
        }
        EXPECT_FALSE(without->value);
        // Compares optional with optional: for a "none" row both sides are empty, although
        // SampleOffset did supply a 4.5 float metric.
        EXPECT_EQ(with->value, ExpectedOffsetValue(row));
        const bool stats = offset == "istats" || offset == "fstats";
        // Points and duration are expected only from statistics offsets; metric offsets leave both
        // at zero.
        EXPECT_EQ(with->num_sample_data_points, stats ? 10u : 0u);
        EXPECT_EQ(with->active_tracking_duration_ms, stats ? 2000u : 0u);
    }
}

// No call may fail hard or pick a neighbouring entry for these numbers. HasNoOffset must be false
// as well, otherwise an unknown type would pass as a supported one that merely lacks an offset.
TEST(DataTypeTableTest, UnknownDataTypesBehaveLikeUnsupportedRows) {
    for (const int32_t value : kUnknownDataTypes) {
        SCOPED_TRACE("data type " + std::to_string(value));
        const auto type = static_cast<DataType>(value);
        EXPECT_EQ(MapDataTypeToSensorDataType(type), S::kUnsupported);
        EXPECT_EQ(MapDataTypeToThresholdingDataType(type), S::kUnsupported);
        EXPECT_EQ(GetSensorDataTypeForFlushing(type), S::kUnsupported);
        EXPECT_FALSE(GetExpectedMetricValueTag(type));
        EXPECT_FALSE(GetExpectedGoalThresholdTag(type));
        EXPECT_FALSE(HasNoOffset(type));
        EXPECT_FALSE(MapDataTypeOffsetToSensorDataOffset(type, std::nullopt));
    }
}

// The plain conversion keeps one output per input, with kUnsupported holding the place, so
// positions still line up with the request. The thresholding and flushing conversions drop what
// they cannot map, so their results can be shorter and must not be indexed by request position.
TEST(DataTypeTableTest, VectorsKeepOrDropUnmappedTypes) {
    EXPECT_EQ(MapDataTypeVector({DataType::HEART_RATE_BPM, static_cast<DataType>(17)}),
              (std::vector<S>{S::kHeartRate, S::kUnsupported}));
    EXPECT_EQ(MapDataTypeVectorToThresholdingTypes(
                      {DataType::PASSIVE_FLOORS, DataType::PASSIVE_STEP_COUNT}),
              (std::vector<S>{S::kStepCounterAlwaysOn}));
    // SPEED_STATS is a known type that is not flushable and -3 is unknown; both vanish, and the
    // two remaining types keep their request order.
    EXPECT_EQ(GetSensorDataTypesForFlushing({DataType::SPEED_STATS, DataType::LOCATION,
                                             static_cast<DataType>(-3), DataType::SPEED}),
              (std::vector<S>{S::kLocation, S::kSpeed}));
    EXPECT_TRUE(MapDataTypeVector({}).empty());
}

// ---- Offsets ------------------------------------------------------------------------------------

TEST(OffsetMappingTest, SuppliedOffsetsThatDoNotFitAreRefused) {
    // The requested type is kept apart from the offset because the offset carries its own type,
    // and two of the cases depend on the two disagreeing.
    struct Case {
        const char* name;
        DataType data_type;
        hal::DataTypeOffset offset;
    } cases[] = {
            {"int value for a float metric", DataType::EXERCISE_DISTANCE,
             MetricOffset(DataType::EXERCISE_DISTANCE, hal::MetricValue(int32_t{3}))},
            {"float value for an int metric", DataType::EXERCISE_STEP_COUNT,
             MetricOffset(DataType::EXERCISE_STEP_COUNT, hal::MetricValue(3.f))},
            {"offset naming another type", DataType::EXERCISE_DISTANCE,
             MetricOffset(DataType::PASSIVE_DISTANCE, hal::MetricValue(3.f))},
            {"int stats for float stats", DataType::SPEED_STATS,
             IntStatsOffset(DataType::SPEED_STATS, 1, 2, 3)},
            {"float stats for int stats", DataType::STEPS_PER_MINUTE_STATS,
             FloatStatsOffset(DataType::STEPS_PER_MINUTE_STATS, 1, 2, 3)},
            {"stats naming another type", DataType::SPEED_STATS,
             FloatStatsOffset(DataType::PACE_STATS, 1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each requested type is valid by itself, so the empty result comes from the offset. A
        // refusal is not softened into an offset without a value.
        EXPECT_FALSE(MapDataTypeOffsetToSensorDataOffset(c.data_type, c.offset));
    }
}

// A metric offset for a statistics type, or the reverse, is treated as if none had been supplied:
// the mapping succeeds with an empty value. This is milder than the right kind of offset with the
// wrong number type, which is refused altogether.
TEST(OffsetMappingTest, OffsetOfTheOtherKindLeavesTheValueAbsent) {
    const auto metric = MapDataTypeOffsetToSensorDataOffset(
            DataType::EXERCISE_DISTANCE,
            FloatStatsOffset(DataType::EXERCISE_DISTANCE, 1, 2, 3, 9, 9));
    ASSERT_TRUE(metric);
    EXPECT_FALSE(metric->value);

    const auto stats = MapDataTypeOffsetToSensorDataOffset(
            DataType::SPEED_STATS, MetricOffset(DataType::SPEED_STATS, hal::MetricValue(1.f)));
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->value);
    // The counters stay zero because only a statistics offset carries them.
    EXPECT_EQ(stats->num_sample_data_points, 0u);
    EXPECT_EQ(stats->active_tracking_duration_ms, 0u);
}

// The statistics offset supplied here names PACE rather than the requested type. For a type that
// does take offsets, such a mismatch leads to refusal.
TEST(OffsetMappingTest, TypesWithoutOffsetIgnoreWhateverIsSupplied) {
    // Not even the offset's data type or alternative is looked at.
    const auto offset = MapDataTypeOffsetToSensorDataOffset(
            DataType::HEART_RATE_BPM, IntStatsOffset(DataType::PACE, 1, 2, 3));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->data_type.data_type, S::kHeartRate);
    EXPECT_FALSE(offset->value);
}

// A negative count is neither refused nor clamped. The signed 32-bit value is carried over into
// the unsigned alternative, so -1 becomes 0xFFFFFFFF, which is 4294967295.
TEST(OffsetMappingTest, IntMetricOffsetKeepsItsBits) {
    const auto offset = MapDataTypeOffsetToSensorDataOffset(
            DataType::EXERCISE_STEP_COUNT,
            MetricOffset(DataType::EXERCISE_STEP_COUNT, hal::MetricValue(int32_t{-1})));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->value, OffsetValue(std::in_place_index<1>, 0xFFFFFFFFu));
}

// Calls the two builders directly, without an offset, so the refusal can only come from the data
// type. LOCATION is refused by the metric builder as well: its row has neither a metric value nor
// statistics.
TEST(OffsetMappingTest, BuildersRefuseTypesOfTheOtherKind) {
    EXPECT_FALSE(BuildStatsSensorDataOffset(DataType::EXERCISE_DISTANCE, std::nullopt));
    EXPECT_FALSE(BuildMetricSensorDataOffset(DataType::SPEED_STATS, std::nullopt));
    EXPECT_FALSE(BuildMetricSensorDataOffset(DataType::LOCATION, std::nullopt));
}

// ---- Exercise types -----------------------------------------------------------------------------

// Workout modes 0, 1, 2 and 4 by exercise type; every other value from 0 to 96 has mode 3.
constexpr int kMode0[] = {0, 95, 96};
// The four lists must not overlap. ExpectedWorkoutMode takes the first match, so a number entered
// twice would shorten the union and break the count of mode 3 types in
// EveryExerciseTypeMapsAsTheTablesSay.
constexpr int kMode1[] = {1,  2,  8,  10, 12, 14, 15, 22, 37, 38, 39, 41,
                          47, 48, 49, 58, 64, 69, 75, 76, 77, 86, 88};
constexpr int kMode2[] = {4, 9, 23, 43, 50, 57, 59, 60, 66, 67, 70, 72, 73, 74, 84, 91, 94};
constexpr int kMode4[] = {6, 7};

// Meant for 0 to 96 only. Any other number would also fall through to 3, whereas the real mapping
// yields nothing there, which ValuesOutsideTheTableYieldNothing checks without this helper.
int ExpectedWorkoutMode(int exercise_type) {
    // Generic because the arrays differ in length and so in type; std::begin and std::end work
    // only while the array arrives by reference and has not decayed to a pointer.
    auto in = [exercise_type](const auto& list) {
        return std::find(std::begin(list), std::end(list), exercise_type) != std::end(list);
    };
    if (in(kMode0)) return 0;
    if (in(kMode1)) return 1;
    if (in(kMode2)) return 2;
    if (in(kMode4)) return 4;
    return 3;
}

// The default is by far the largest group, so only the exceptions are listed. Running, value 2,
// gives 3, and biking, value 4, gives 1; the tracking and aggregation tests rely on both.
int ExpectedTrovikType(int exercise_type) {
    switch (exercise_type) {
        case 1:
        case 41:
        case 47:
            return 4;
        case 2:
        case 3:
            return 3;
        case 4:
            return 1;
        case 6:
            return 6;
        case 46:
            return 2;
        default:
            return 5;
    }
}

TEST(ExerciseTypeMappingTest, EveryExerciseTypeMapsAsTheTablesSay) {
    int mode3_count = 0;
    for (int value = 0; value <= 96; ++value) {
        SCOPED_TRACE("exercise type " + std::to_string(value));
        const auto type = static_cast<ExerciseType>(value);
        // The number passes through unchanged except for the last one: 96 becomes 0 and so shares
        // its result with exercise type 0.
        EXPECT_EQ(MapExerciseTypeToHalExerciseType(type), value == 96 ? 0 : value);
        EXPECT_EQ(MapExerciseTypeToWorkoutMode(type), ExpectedWorkoutMode(value));
        EXPECT_EQ(MapExerciseTypeToTrovikExerciseType(type), ExpectedTrovikType(value));
        // The comparison adds 1 when true and 0 otherwise.
        mode3_count += ExpectedWorkoutMode(value) == 3;
    }
    // Subtracts the lengths of the four mode lists from the 97 values, leaving 52. This guards the
    // lists themselves: a number present in two of them would leave 53 values in mode 3.
    EXPECT_EQ(mode3_count, 97 - 3 - 23 - 17 - 2);
}

// 97 is the first value past the table. Two of the mappings report such values as empty, but the
// third has no empty result and answers 5, its ordinary default, so it cannot be used to detect an
// unknown exercise type.
TEST(ExerciseTypeMappingTest, ValuesOutsideTheTableYieldNothing) {
    for (const int value : {-1, 97, 200, INT_MAX, INT_MIN}) {
        SCOPED_TRACE("exercise type " + std::to_string(value));
        const auto type = static_cast<ExerciseType>(value);
        EXPECT_FALSE(MapExerciseTypeToHalExerciseType(type));
        EXPECT_FALSE(MapExerciseTypeToWorkoutMode(type));
        EXPECT_EQ(MapExerciseTypeToTrovikExerciseType(type), 5);
    }
}

// ---- Tracking configurations --------------------------------------------------------------------

hal::TrackingConfig Running() {
    // Every setting differs from zero or false. A test can therefore tell a value copied from the
    // request from one left at its default, which the empty request test depends on.
    return hal::TrackingConfig{ExerciseType::RUNNING, true, 5000, true};
}

// The offsets are supplied in a different order from the types, and heart rate has none. Results
// follow the list of types, and each offset is matched by the type it names rather than by
// position.
TEST(TrackingConfigTest, BuildsOffsetsInRequestOrderAndTheTrackingConfig) {
    const auto config = BuildSensorClientConfig(
            Running(),
            {DataType::EXERCISE_DISTANCE, DataType::HEART_RATE_BPM, DataType::SPEED_STATS},
            {FloatStatsOffset(DataType::SPEED_STATS, 1, 2, 3, 4, 5),
             MetricOffset(DataType::EXERCISE_DISTANCE, hal::MetricValue(12.5f))});
    ASSERT_TRUE(config);
    ASSERT_EQ(config->offsets.size(), 3u);
    EXPECT_EQ(config->offsets[0].data_type.data_type, S::kDistanceWorkout);
    EXPECT_EQ(config->offsets[0].value, OffsetValue(12.5f));
    EXPECT_EQ(config->offsets[1].data_type.data_type, S::kHeartRate);
    EXPECT_FALSE(config->offsets[1].value);
    EXPECT_EQ(config->offsets[2].data_type.data_type, S::kSpeedStats);
    // The 4 is the points argument of FloatStatsOffset, after min 1, max 2 and avg 3.
    EXPECT_EQ(config->offsets[2].num_sample_data_points, 4u);

    const SensorTrackingConfig& tracking = config->tracking_config;
    // RUNNING has the number 2, which stands in the mode 1 list and gives 3 in ExpectedTrovikType.
    // The remaining fields are the request's own settings.
    EXPECT_EQ(tracking.workout_mode, 1);
    EXPECT_TRUE(tracking.enable_gps_control);
    EXPECT_EQ(tracking.max_report_latency_ms, 5000u);
    EXPECT_EQ(tracking.hal_exercise_type, 2);
    EXPECT_EQ(tracking.trovik_exercise_type, 3);
    EXPECT_TRUE(tracking.config_flag);
}

// HEART_RATE_BPM maps without trouble, so the empty result is due to the second type. Nothing
// partial is returned: a caller gets offsets for all requested types or no configuration.
TEST(TrackingConfigTest, OneUnmappableTypeFailsTheWholeRequest) {
    for (const auto bad : {DataType::AUTO_START_DETECTION, DataType::PASSIVE_WHEELCHAIR_PUSHES,
                           static_cast<DataType>(12345)}) {
        SCOPED_TRACE(hal::toString(bad));
        EXPECT_FALSE(BuildSensorClientConfig(Running(), {DataType::HEART_RATE_BPM, bad}, {}));
    }
    // A supplied offset that does not fit fails it too.
    EXPECT_FALSE(BuildSensorClientConfig(
            Running(), {DataType::EXERCISE_DISTANCE},
            {MetricOffset(DataType::EXERCISE_DISTANCE, hal::MetricValue(int32_t{1}))}));
}

// The first entry is skipped because its type was not requested. The third holds an integer for a
// float type and would fail the request if it were used, so success shows that the search stops at
// the first match.
TEST(TrackingConfigTest, OnlyTheFirstOffsetForARequestedTypeCounts) {
    const auto config = BuildSensorClientConfig(
            Running(), {DataType::EXERCISE_DISTANCE},
            {MetricOffset(DataType::PASSIVE_DISTANCE, hal::MetricValue(int32_t{9})),  // unrequested
             MetricOffset(DataType::EXERCISE_DISTANCE, hal::MetricValue(1.f)),
             MetricOffset(DataType::EXERCISE_DISTANCE, hal::MetricValue(int32_t{2}))});
    ASSERT_TRUE(config);
    ASSERT_EQ(config->offsets.size(), 1u);
    EXPECT_EQ(config->offsets[0].value, OffsetValue(1.f));
}

// An empty list of types still succeeds, but Running's settings are not copied: latency is 0
// rather than 5000 and both flags stay false. An aggregation without types, by contrast, yields no
// configuration.
TEST(TrackingConfigTest, EmptyRequestSetsOnlyTheWorkoutMode) {
    const auto config = BuildSensorClientConfig(Running(), {}, {});
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->offsets.empty());
    EXPECT_EQ(config->tracking_config.workout_mode, 1);
    EXPECT_FALSE(config->tracking_config.enable_gps_control);
    EXPECT_EQ(config->tracking_config.max_report_latency_ms, 0u);
    EXPECT_EQ(config->tracking_config.hal_exercise_type, 0);
    EXPECT_EQ(config->tracking_config.trovik_exercise_type, 0);
    EXPECT_FALSE(config->tracking_config.config_flag);
}

TEST(TrackingConfigTest, ExerciseTypeDecidesWhetherAConfigExists) {
    hal::TrackingConfig config = Running();
    // This is the last known exercise type, 96. Its zeros are real mapping results and must not be
    // mistaken for a failed lookup, which gives no configuration at all, as the loop below shows.
    config.exerciseType = ExerciseType::MULTI_SEGMENT;
    const auto multi = BuildSensorClientConfig(config, {DataType::HEART_RATE_BPM}, {});
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->tracking_config.hal_exercise_type, 0);
    EXPECT_EQ(multi->tracking_config.workout_mode, 0);

    for (const int bad : {97, -1}) {
        config.exerciseType = static_cast<ExerciseType>(bad);
        EXPECT_FALSE(BuildSensorClientConfig(config, {DataType::HEART_RATE_BPM}, {}));
    }
}

// ---- Aggregations -------------------------------------------------------------------------------

hal::AggregationConfig Segment(std::vector<DataType> types, ExerciseType exercise_type,
                               std::vector<hal::DataTypeOffset> offsets = {}) {
    hal::AggregationConfig config;
    config.dataTypes = std::move(types);
    config.offsets = std::move(offsets);
    // The exercise type below takes effect only with this aggregation type;
    // OtherAggregationTypesLeaveTheTrackingConfigZero changes it afterwards to show that.
    config.aggregationType = hal::AggregationType::SEGMENT;
    config.optionalSegmentExerciseType = exercise_type;
    return config;
}

// BIKING is number 4, which gives 1 in ExpectedTrovikType and stands in the mode 2 list. An
// aggregation leaves the GPS and latency settings at their defaults.
TEST(AggregationConfigTest, SegmentCarriesItsExerciseTypeAndOffsets) {
    const auto config = BuildSensorClientConfig(
            Segment({DataType::EXERCISE_STEP_COUNT}, ExerciseType::BIKING,
                    {MetricOffset(DataType::EXERCISE_STEP_COUNT, hal::MetricValue(int32_t{7}))}));
    ASSERT_TRUE(config);
    ASSERT_EQ(config->offsets.size(), 1u);
    EXPECT_EQ(config->offsets[0].value, OffsetValue(std::in_place_index<1>, 7u));
    EXPECT_EQ(config->tracking_config.hal_exercise_type, 4);
    EXPECT_EQ(config->tracking_config.trovik_exercise_type, 1);
    EXPECT_EQ(config->tracking_config.workout_mode, 2);
    EXPECT_FALSE(config->tracking_config.enable_gps_control);
    EXPECT_EQ(config->tracking_config.max_report_latency_ms, 0u);
}

TEST(AggregationConfigTest, OtherAggregationTypesLeaveTheTrackingConfigZero) {
    hal::AggregationConfig aggregation = Segment({DataType::HEART_RATE_BPM}, ExerciseType::BIKING);
    // The segment exercise type stays set to BIKING, so the zeros below show that it is ignored;
    // under SEGMENT it would give 4, 1 and 2.
    aggregation.aggregationType = static_cast<hal::AggregationType>(1);
    const auto config = BuildSensorClientConfig(aggregation);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->tracking_config.hal_exercise_type, 0);
    EXPECT_EQ(config->tracking_config.trovik_exercise_type, 0);
    EXPECT_EQ(config->tracking_config.workout_mode, 0);
}

// An unknown exercise type is treated more strictly than an aggregation with unmappable data
// types: the latter is merely skipped by BuildSensorClientConfigs, while the former empties the
// whole result.
TEST(AggregationConfigTest, UnknownSegmentExerciseTypeIsRefused) {
    for (const auto exercise_type : {static_cast<ExerciseType>(97), static_cast<ExerciseType>(500),
                                     static_cast<ExerciseType>(-1)}) {
        SCOPED_TRACE(static_cast<int>(exercise_type));
        EXPECT_FALSE(BuildSensorClientConfig(Segment({DataType::HEART_RATE_BPM}, exercise_type)));
        // One such segment refuses the whole request rather than leaving another one first.
        const std::vector<hal::AggregationConfig> aggregations = {
                Segment({DataType::HEART_RATE_BPM}, exercise_type),
                Segment({DataType::EXERCISE_STEP_COUNT}, ExerciseType::WALKING)};
        EXPECT_TRUE(BuildSensorClientConfigs(aggregations).empty());
        std::vector<hal::AggregationConfigWithStartInfo> infos(2);
        // The order is reversed here, so the bad segment comes last. The good configuration that
        // precedes it must be discarded too.
        infos[0].aggregationConfig = aggregations[1];
        infos[1].aggregationConfig = aggregations[0];
        EXPECT_TRUE(BuildSensorClientConfigs(infos).empty());
    }
    // The last known type still maps.
    EXPECT_TRUE(BuildSensorClientConfig(
            Segment({DataType::HEART_RATE_BPM}, ExerciseType::MULTI_SEGMENT)));
}

// In the second case one of the two data types is mappable, yet the aggregation is not reduced to
// it.
TEST(AggregationConfigTest, EmptyOrUnmappableAggregationYieldsNothing) {
    EXPECT_FALSE(BuildSensorClientConfig(Segment({}, ExerciseType::RUNNING)));
    EXPECT_FALSE(BuildSensorClientConfig(
            Segment({DataType::HEART_RATE_BPM, DataType::FALL_DETECTION}, ExerciseType::RUNNING)));
}

// The middle aggregation has no data types and drops out, so three inputs give two results. A
// position in the output is therefore not a position in the input.
TEST(AggregationConfigTest, ConfigsSkipUnmappableAggregationsAndMarkOffsetsPerSegment) {
    const std::vector<hal::AggregationConfig> aggregations = {
            Segment({DataType::EXERCISE_DISTANCE, DataType::HEART_RATE_BPM}, ExerciseType::RUNNING),
            Segment({}, ExerciseType::RUNNING),
            Segment({DataType::EXERCISE_STEP_COUNT}, ExerciseType::WALKING),
    };
    const std::vector<SensorClientConfig> plain = BuildSensorClientConfigs(aggregations);
    ASSERT_EQ(plain.size(), 2u);
    // Index 1 now holds what was the third aggregation.
    EXPECT_EQ(plain[1].offsets[0].data_type.data_type, S::kStepCounterWorkout);

    std::vector<hal::AggregationConfigWithStartInfo> infos;
    for (size_t i = 0; i < aggregations.size(); ++i) {
        // The first field is the segment's id, giving 10, 11 and 12. The cast is required because
        // a size_t does not convert implicitly to int32_t inside braces.
        infos.push_back({static_cast<int32_t>(10 + i), 0, aggregations[i]});
    }
    const std::vector<SensorClientConfig> started = BuildSensorClientConfigs(infos);
    ASSERT_EQ(started.size(), 2u);

    // Without start information there is no id to pass on, so the offsets are marked as belonging
    // to a segment but keep id 0.
    for (const SensorDataOffset& offset : plain[0].offsets) {
        EXPECT_TRUE(offset.data_type.is_segment);
        EXPECT_EQ(offset.data_type.segment_id, 0u);
    }
    // Id 11 went with the skipped aggregation. Each id comes from its own entry, so the second
    // result carries 12 and not 11.
    const uint32_t expected_ids[] = {10, 12};
    for (size_t i = 0; i < started.size(); ++i) {
        for (const SensorDataOffset& offset : started[i].offsets) {
            EXPECT_TRUE(offset.data_type.is_segment);
            EXPECT_EQ(offset.data_type.segment_id, expected_ids[i]);
        }
    }
}

// RUNNING appears in the second and third mappings, but only the second is used: LOCATION was
// requested and still does not appear. The result follows the mapping's order, so PACE precedes
// SPEED although SPEED was requested first, and HEART_RATE_BPM is left out because nobody asked
// for it.
TEST(GetDataTypesForExerciseTypeTest, PicksFromTheFirstMappingInItsOrder) {
    const std::vector<hal::MetricsMapping> mappings = {
            {{ExerciseType::WALKING}, {DataType::SPEED}},
            {{ExerciseType::BIKING, ExerciseType::RUNNING},
             {DataType::PACE, DataType::HEART_RATE_BPM, DataType::SPEED}},
            {{ExerciseType::RUNNING}, {DataType::LOCATION}},
    };
    EXPECT_EQ(GetDataTypesForExerciseType(ExerciseType::RUNNING,
                                          {DataType::SPEED, DataType::LOCATION, DataType::PACE},
                                          mappings),
              (std::vector<DataType>{DataType::PACE, DataType::SPEED}));
    // An exercise type that no mapping names gives an empty list, even though the requested SPEED
    // occurs in two of the mappings.
    EXPECT_TRUE(
            GetDataTypesForExerciseType(ExerciseType::GOLF, {DataType::SPEED}, mappings).empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
