// Nanoapp numbering of data types: hmo canonical types and derivations in both directions, the
// device-private and streaming numbers, and the threshold nanoapp's sensor types.
#include "mapping/NanoappTypeMapping.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mapping/EventMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using S = SensorDataType;
using ::hmo::msg::CanonicalType;
using ::hmo::msg::DataTypeDerivation;

// The enumerator after the last type doubles as the count, so valid types run from 0 to kNumTypes
// - 1.
constexpr int kNumTypes = static_cast<int>(S::kNumSensorDataTypes);

// These casts let the tables use plain numbers, including ones that belong to no listed pair.
CanonicalType C(int value) { return static_cast<CanonicalType>(value); }
DataTypeDerivation D(int value) { return static_cast<DataTypeDerivation>(value); }

// Pairs that map in both directions. `segment` equals `whole` for types without a per-segment
// view.
struct BothWays {
    // The canonical type alone does not name a sensor type, the pair does: 102 with 10 is
    // kHeartRate, while 102 with 11 or 12 is kHeartRateStats.
    int canonical;
    int whole;
    int segment;
    SensorDataType type;
};

// Where a type has both views, the segment number is the whole number plus one: 11 and 12, 21 and
// 22, 41 and 42. Both numbers read back as the same type, so the view itself is lost in that
// direction and has to be taken from the derivation.
constexpr BothWays kBothWays[] = {
        {101, 10, 10, S::kAbsoluteElevation},
        {102, 10, 10, S::kHeartRate},
        {102, 11, 12, S::kHeartRateStats},
        {103, 10, 10, S::kSpeed},
        {103, 11, 12, S::kSpeedStats},
        {104, 10, 10, S::kPace},
        {104, 11, 12, S::kPaceStats},
        {105, 10, 10, S::kStepsPerMinute},
        {105, 11, 12, S::kStepsPerMinuteStats},
        {106, 10, 10, S::kGroundContactTime},
        {106, 11, 12, S::kGroundContactTimeStats},
        {107, 10, 10, S::kGroundContactBalance},
        {107, 11, 12, S::kGroundContactBalanceStats},
        {108, 10, 10, S::kVerticalOscillation},
        {108, 11, 12, S::kVerticalOscillationStats},
        {109, 10, 10, S::kVerticalRatio},
        {109, 11, 12, S::kVerticalRatioStats},
        {110, 10, 10, S::kStrideLength},
        {110, 11, 12, S::kStrideLengthStats},
        {301, 20, 20, S::kStepCounterAlwaysOn},
        {301, 21, 22, S::kStepCounterWorkout},
        {302, 20, 20, S::kDistanceAlwaysOn},
        {302, 21, 22, S::kDistanceWorkout},
        {303, 20, 20, S::kCaloriesTotalAlwaysOn},
        {303, 21, 22, S::kCaloriesTotalWorkout},
        {304, 20, 20, S::kFlightsOfStairsAlwaysOn},
        {304, 21, 22, S::kFlightsofStairsWorkout},
        {305, 20, 20, S::kElevationGainAlwaysOn},
        {305, 21, 22, S::kElevationGainWorkout},
        {308, 21, 22, S::kSwimLapCount},
        {401, 20, 20, S::kEbmAlwaysOn},
        {401, 21, 22, S::kEbmWorkout},
        {402, 20, 20, S::kMoveScoreAlwaysOn},
        {403, 20, 20, S::kCardioLoadAlwaysOn},
        {403, 21, 22, S::kCardioLoadWorkout},
        {404, 21, 22, S::kHeartRateZones},
        {501, 30, 30, S::kLocation},
        {504, 30, 30, S::kSleep},
        {505, 30, 30, S::kAutoPause},
        {506, 30, 30, S::kAutoStop},
        {507, 30, 30, S::kAutoStart},
        {701, 41, 42, S::kDurationWorkout},
        {901, 50, 50, S::kTrovikSiteData},
        {902, 50, 50, S::kNightTimeSpO2},
        {903, 50, 50, S::kSkinTempAlwaysOn},
        {904, 50, 50, S::kMsaAlwaysOn},
        {905, 50, 50, S::kUdpa},
        {906, 50, 50, S::kIbi},
        {907, 50, 50, S::kBreathingQualityMetrics},
        {908, 50, 50, S::kPpgFoundation},
        {909, 50, 50, S::kSensorCompression},
};

// Types named toward the nanoapps whose pair is read back as something else.
constexpr BothWays kForwardOnly[] = {
        {104, 0, 0, S::kAveragePace},
        {308, 21, 22, S::kSwim},
        {309, 21, 22, S::kSwimmingStrokeCount},
        {501, 50, 50, S::kOemLocation},
        {503, 50, 50, S::kHeartRateNotification},
        {0, 30, 30, S::kActivityRecognition},
        {0, 0, 0, S::kUnsupported},
};

TEST(CanonicalTypeTest, BothWayPairsRoundTrip) {
    for (const BothWays& row : kBothWays) {
        SCOPED_TRACE("canonical " + std::to_string(row.canonical) + " derivation " +
                     std::to_string(row.whole));
        EXPECT_EQ(MapSensorDataTypeToCanonicalType(row.type), C(row.canonical));
        EXPECT_EQ(MapSensorDataTypeToDerivationType(row.type, false), D(row.whole));
        // Rows with equal numbers, such as kSleep with 30 and 30, also check that asking for the
        // segment view of a type without one falls back to its ordinary derivation.
        EXPECT_EQ(MapSensorDataTypeToDerivationType(row.type, true), D(row.segment));
        EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(row.canonical), D(row.whole)), row.type);
        EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(row.canonical), D(row.segment)), row.type);
    }
}

TEST(CanonicalTypeTest, ForwardOnlyPairs) {
    for (const BothWays& row : kForwardOnly) {
        SCOPED_TRACE("type " + std::to_string(static_cast<int>(row.type)));
        EXPECT_EQ(MapSensorDataTypeToCanonicalType(row.type), C(row.canonical));
        EXPECT_EQ(MapSensorDataTypeToDerivationType(row.type, false), D(row.whole));
        EXPECT_EQ(MapSensorDataTypeToDerivationType(row.type, true), D(row.segment));
        // kUnsupported is left out because its pair of zeros does read back as kUnsupported, and
        // the inequality would fail.
        if (row.type != S::kUnsupported) {
            // For example, kSwim maps to 308 with 21, but that pair reads back as kSwimLapCount.
            EXPECT_NE(MapCanonicalTypeToSensorDataType(C(row.canonical), D(row.whole)), row.type);
        }
    }
    // Their pairs read back as named.
    EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(308), D(22)), S::kSwimLapCount);
    // This type uses different derivations in the two directions: it is sent with 50 but read with
    // 30, and 503 with 50 is unsupported, as the loop below checks.
    EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(503), D(30)), S::kHeartRateNotification);
    // Stroke count (309) cannot be read back, and 501 is understood with 30 as kLocation but not
    // with 50.
    for (const auto& [canonical, derivation] : std::initializer_list<std::pair<int, int>>{
                 {104, 0}, {309, 21}, {501, 50}, {503, 50}, {0, 30}, {0, 0}}) {
        EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(canonical), D(derivation)), S::kUnsupported);
    }
}

TEST(CanonicalTypeTest, EveryTypeIsCoveredAndUnlistedPairsAreUnsupported) {
    // A set, so that a type occurring in several rows would count once.
    std::set<int> covered;
    for (const BothWays& row : kBothWays) covered.insert(static_cast<int>(row.type));
    for (const BothWays& row : kForwardOnly) covered.insert(static_cast<int>(row.type));
    // A new enumerator raises kNumTypes and fails this check until one of the two tables has a row
    // for it.
    EXPECT_EQ(covered.size(), static_cast<size_t>(kNumTypes));

    // A listed canonical type with a derivation it does not have, and types never read.
    for (const auto& [canonical, derivation] : std::initializer_list<std::pair<int, int>>{
                 {102, 20}, {301, 10}, {701, 21}, {402, 21}, {111, 10}, {502, 30}, {999, 50}}) {
        SCOPED_TRACE(std::to_string(canonical) + "/" + std::to_string(derivation));
        // The first four pairs use a known canonical type with a foreign derivation: 701, for
        // instance, has 41 and 42 but not 21. The last three use canonical types that have no row
        // in the tables.
        EXPECT_EQ(MapCanonicalTypeToSensorDataType(C(canonical), D(derivation)), S::kUnsupported);
    }
}

TEST(CanonicalTypeTest, ValuesOutsideTheEnumerationYieldUnspecified) {
    // The values just outside both ends of the enumeration, plus the limits of a signed byte. They
    // must yield the unspecified value and not, say, an access past a lookup table.
    for (const int value : {-1, kNumTypes, 127, -128}) {
        const auto type = static_cast<S>(value);
        EXPECT_EQ(MapSensorDataTypeToCanonicalType(type), ::hmo::msg::CANONICAL_TYPE_UNSPECIFIED);
        EXPECT_EQ(MapSensorDataTypeToDerivationType(type, true),
                  ::hmo::msg::DATA_TYPE_DERIVATION_UNSPECIFIED);
    }
}

TEST(CanonicalTypeTest, SegmentDerivations) {
    // These are the derivation numbers that occur in the two tables above. The true ones are the
    // second of each whole and segment pair; numbers shared by both views, such as 10 or 30, count
    // as not per segment.
    for (const int value : {0, 10, 11, 12, 20, 21, 22, 30, 41, 42, 50}) {
        EXPECT_EQ(IsSegmentDerivation(D(value)), value == 12 || value == 22 || value == 42)
                << value;
    }
}

TEST(OemAndRtsNumberingTest, EveryMappedTypeHasExactlyOneOfTheTwo) {
    int oem_count = 0;
    // Walks the whole enumeration, so a newly added type is checked without touching this test.
    for (int value = 0; value < kNumTypes; ++value) {
        SCOPED_TRACE("type " + std::to_string(value));
        const auto type = static_cast<S>(value);
        const auto oem = MapSensorDataTypeToOemMetricDataType(type);
        const auto rts = MapSensorDataTypeToRtsDataType(type);
        const auto hal_type = MapSensorDataTypeToHalDataType(type);
        // Without a HAL type there is no number to divide between the two, so both mappings must
        // be empty.
        if (!hal_type) {
            EXPECT_FALSE(oem);
            EXPECT_FALSE(rts);
            continue;
        }
        const auto number = static_cast<int32_t>(*hal_type);
        // The HAL number decides which mapping applies: from 65536 up the type has an OEM metric,
        // below that an RTS number, and in both cases the number is carried over unchanged.
        if (number >= 65536) {
            // ASSERT and not EXPECT, because the value is dereferenced below.
            ASSERT_TRUE(oem);
            EXPECT_FALSE(rts);
            EXPECT_EQ(static_cast<int32_t>(*oem), number);
            EXPECT_TRUE(::orx_hal::oem::OemMetricDataType_IsValid(*oem));
            ++oem_count;
        } else {
            EXPECT_FALSE(oem);
            // An empty result does not equal a number, so this also checks that the mapping
            // exists.
            EXPECT_EQ(rts, number);
        }
    }
    // The loop accepts types that map to nothing, so a mapping lost by mistake could pass
    // unnoticed there. The fixed count catches that for OEM types and must be raised when one is
    // added.
    EXPECT_EQ(oem_count, 18);
    EXPECT_EQ(MapSensorDataTypeToOemMetricDataType(S::kMsaAlwaysOn),
              ::orx_hal::oem::OEM_METRIC_DATA_TYPE_MSA);
    EXPECT_EQ(MapSensorDataTypeToRtsDataType(S::kHeartRate), 20482);
    // A value below the enumeration gives an empty result, not a number.
    EXPECT_FALSE(MapSensorDataTypeToRtsDataType(static_cast<S>(-5)));
}

TEST(AggregationTypeTest, EveryValueButTheWholeWorkoutIsPerSegment) {
    EXPECT_FALSE(GetAggregationInfoType(::orx_hal::AGGREGATION_TYPE_WORKOUT));
    EXPECT_TRUE(GetAggregationInfoType(::orx_hal::AGGREGATION_TYPE_SEGMENT));
    // A number outside the two constants used above is treated like a segment, so only the workout
    // value selects the whole-workout view.
    EXPECT_TRUE(GetAggregationInfoType(static_cast<::orx_hal::AggregationType>(7)));
}

TEST(ThresholdSensorTypeTest, EverySensorTypeMapsAsTheTableSays) {
    struct Expected {
        SensorDataType type;
        bool is_segment;
    };
    // The index is the numeric ThresholdSensorType, so the order of the rows is part of the
    // expectation. Index 7 is kDurationWorkout for the whole workout and index 17 the same type
    // per segment. The segment rows form two blocks, 17 to 21 and 33 to 42; inserting a row in the
    // middle would shift the meaning of those after it.
    const Expected kExpected[47] = {
            {S::kUnsupported, false},
            {S::kStepCounterAlwaysOn, false},
            {S::kStepCounterWorkout, false},
            {S::kDistanceAlwaysOn, false},
            {S::kDistanceWorkout, false},
            {S::kCaloriesTotalAlwaysOn, false},
            {S::kCaloriesTotalWorkout, false},
            {S::kDurationWorkout, false},
            {S::kHeartRate, false},
            {S::kSpeed, false},
            {S::kPace, false},
            {S::kEbmAlwaysOn, false},
            {S::kEbmWorkout, false},
            {S::kAveragePace, false},
            {S::kMoveScoreAlwaysOn, false},
            {S::kCardioLoadAlwaysOn, false},
            {S::kCardioLoadWorkout, false},
            {S::kDurationWorkout, true},
            {S::kAveragePace, true},
            {S::kCaloriesTotalWorkout, true},
            {S::kCardioLoadWorkout, true},
            {S::kDistanceWorkout, true},
            {S::kStepsPerMinute, false},
            {S::kGroundContactBalanceStats, false},
            {S::kGroundContactTimeStats, false},
            {S::kHeartRateStats, false},
            {S::kSpeedStats, false},
            {S::kStepsPerMinuteStats, false},
            {S::kStrideLengthStats, false},
            {S::kVerticalOscillationStats, false},
            {S::kVerticalRatioStats, false},
            {S::kGroundContactBalance, false},
            {S::kGroundContactTime, false},
            {S::kGroundContactBalanceStats, true},
            {S::kGroundContactTimeStats, true},
            {S::kHeartRateStats, true},
            {S::kSpeedStats, true},
            {S::kStepsPerMinuteStats, true},
            {S::kStrideLengthStats, true},
            {S::kVerticalOscillationStats, true},
            {S::kVerticalRatioStats, true},
            {S::kEbmWorkout, true},
            {S::kStepCounterWorkout, true},
            {S::kStrideLength, false},
            {S::kVerticalOscillation, false},
            {S::kVerticalRatio, false},
            {S::kSwimLapCount, false},
    };
    for (int value = 0; value < 47; ++value) {
        // Adds the enumerator's name to a failure message, since the loop index alone says little.
        SCOPED_TRACE(::orx_hal::threshold::ThresholdSensorType_Name(
                static_cast<::orx_hal::threshold::ThresholdSensorType>(value)));
        const AggregatedDataType mapped = MapThresholdSensorTypeToAggregatedDataType(
                static_cast<::orx_hal::threshold::ThresholdSensorType>(value));
        EXPECT_EQ(mapped.data_type, kExpected[value].type);
        EXPECT_EQ(mapped.is_segment, kExpected[value].is_segment);
        // The sensor type tells that a value is per segment but not which segment, so the id stays
        // 0 even in rows where is_segment is true.
        EXPECT_EQ(mapped.segment_id, 0u);
    }
    // -1 and 47 are the nearest values outside the table and 1000 lies far from it. They must come
    // back as unsupported and without the segment flag, the same result as for value 0.
    for (const int value : {-1, 47, 1000}) {
        const AggregatedDataType mapped = MapThresholdSensorTypeToAggregatedDataType(
                static_cast<::orx_hal::threshold::ThresholdSensorType>(value));
        EXPECT_EQ(mapped.data_type, S::kUnsupported) << value;
        EXPECT_FALSE(mapped.is_segment);
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
