/*
 * Translates internal data types to and from the numberings used toward the nanoapps, by way of
 * constant tables. The canonical table is read forward by type, through an index computed at
 * compile time, and backward by a scan for a (canonical type, derivation) pair. Static assertions
 * stop the build when a type has no row or a pair could be read back as two types, and the lookups
 * rely on that instead of checking again. Threshold sensor types have their own table, indexed by
 * their number; device-private and streaming numbers come from the row that FindDataTypeRow
 * returns.
 */
#include "mapping/NanoappTypeMapping.h"

#include <array>
#include <cstddef>

#include "mapping/DataTypeTable.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

namespace {

using ::hmo::msg::CanonicalType;
using ::hmo::msg::DataTypeDerivation;
using S = SensorDataType;

// The enumerator doubles as a count: it sizes the canonical table and its index, and it is the
// upper bound that CanonicalRowOf checks. Types must therefore be numbered from 0 without gaps; an
// unused number in between would have no row and fail the assertion below.
constexpr std::size_t kNumSensorDataTypes = static_cast<std::size_t>(S::kNumSensorDataTypes);

// ---- hmo canonical types ------------------------------------------------------------------------

struct CanonicalRow {
    // Rows may stand in any order, because lookups by type go through kCanonicalRowByType and not
    // through the row's position.
    SensorDataType type;
    CanonicalType canonical;
    DataTypeDerivation whole;    // the derivation of the whole-workout (or only) view
    // Filled in even for types without a per-segment view, so a caller may pass is_segment for any
    // type: kSpeed gives the instantaneous derivation either way, kSpeedStats gives workout or
    // segment statistics.
    DataTypeDerivation segment;  // the derivation of the per-segment view (= whole if none)
    // False keeps the row usable from type to pair but hides it from the reverse lookup. kSwim and
    // kSwimLapCount both name (SWIM_LAPS, WORKOUT_TOTAL), so only one of them can be true; it is
    // kSwimLapCount, and a kSwim pair is read back as that type.
    bool maps_back;              // whether the pair maps back to `type`
};

// Given to kAveragePace as well as to kUnsupported, so an unspecified derivation alone does not
// show that a type was unknown.
constexpr DataTypeDerivation kUnspecified = ::hmo::msg::DATA_TYPE_DERIVATION_UNSPECIFIED;
constexpr DataTypeDerivation kInstant = ::hmo::msg::DATA_TYPE_DERIVATION_INSTANTANEOUS;
constexpr DataTypeDerivation kWorkoutStats = ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_STATS;
constexpr DataTypeDerivation kSegmentStats = ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_STATS;
// Always-on totals have no segment counterpart; their rows repeat this value in both columns.
constexpr DataTypeDerivation kAlwaysOnTotal = ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL;
constexpr DataTypeDerivation kWorkoutTotal = ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL;
constexpr DataTypeDerivation kSegmentTotal = ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL;
constexpr DataTypeDerivation kEvent = ::hmo::msg::DATA_TYPE_DERIVATION_EVENT;
constexpr DataTypeDerivation kWorkoutDuration = ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_DURATION;
constexpr DataTypeDerivation kSegmentDuration = ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_DURATION;
constexpr DataTypeDerivation kOpaque = ::hmo::msg::DATA_TYPE_DERIVATION_OPAQUE;

// One row per internal data type.
constexpr std::array<CanonicalRow, kNumSensorDataTypes> kCanonicalTable = {{
        {S::kAbsoluteElevation, ::hmo::msg::CANONICAL_TYPE_ABSOLUTE_ELEVATION, kInstant, kInstant,
         true},
        {S::kHeartRate, ::hmo::msg::CANONICAL_TYPE_HEART_RATE, kInstant, kInstant, true},
        {S::kHeartRateStats, ::hmo::msg::CANONICAL_TYPE_HEART_RATE, kWorkoutStats, kSegmentStats,
         true},
        {S::kSpeed, ::hmo::msg::CANONICAL_TYPE_SPEED, kInstant, kInstant, true},
        {S::kSpeedStats, ::hmo::msg::CANONICAL_TYPE_SPEED, kWorkoutStats, kSegmentStats, true},
        {S::kPace, ::hmo::msg::CANONICAL_TYPE_PACE, kInstant, kInstant, true},
        {S::kPaceStats, ::hmo::msg::CANONICAL_TYPE_PACE, kWorkoutStats, kSegmentStats, true},
        {S::kStepsPerMinute, ::hmo::msg::CANONICAL_TYPE_STEPS_PER_MINUTE, kInstant, kInstant, true},
        {S::kStepsPerMinuteStats, ::hmo::msg::CANONICAL_TYPE_STEPS_PER_MINUTE, kWorkoutStats,
         kSegmentStats, true},
        {S::kGroundContactTime, ::hmo::msg::CANONICAL_TYPE_GROUND_CONTACT_TIME, kInstant, kInstant,
         true},
        {S::kGroundContactTimeStats, ::hmo::msg::CANONICAL_TYPE_GROUND_CONTACT_TIME, kWorkoutStats,
         kSegmentStats, true},
        {S::kGroundContactBalance, ::hmo::msg::CANONICAL_TYPE_GROUND_CONTACT_BALANCE, kInstant,
         kInstant, true},
        {S::kGroundContactBalanceStats, ::hmo::msg::CANONICAL_TYPE_GROUND_CONTACT_BALANCE,
         kWorkoutStats, kSegmentStats, true},
        {S::kVerticalOscillation, ::hmo::msg::CANONICAL_TYPE_VERTICAL_OSCILLATION, kInstant,
         kInstant, true},
        {S::kVerticalOscillationStats, ::hmo::msg::CANONICAL_TYPE_VERTICAL_OSCILLATION,
         kWorkoutStats, kSegmentStats, true},
        {S::kVerticalRatio, ::hmo::msg::CANONICAL_TYPE_VERTICAL_RATIO, kInstant, kInstant, true},
        {S::kVerticalRatioStats, ::hmo::msg::CANONICAL_TYPE_VERTICAL_RATIO, kWorkoutStats,
         kSegmentStats, true},
        {S::kStrideLength, ::hmo::msg::CANONICAL_TYPE_STEP_LENGTH, kInstant, kInstant, true},
        {S::kStrideLengthStats, ::hmo::msg::CANONICAL_TYPE_STEP_LENGTH, kWorkoutStats,
         kSegmentStats, true},
        {S::kStepCounterAlwaysOn, ::hmo::msg::CANONICAL_TYPE_STEPS, kAlwaysOnTotal, kAlwaysOnTotal,
         true},
        {S::kStepCounterWorkout, ::hmo::msg::CANONICAL_TYPE_STEPS, kWorkoutTotal, kSegmentTotal,
         true},
        {S::kDistanceAlwaysOn, ::hmo::msg::CANONICAL_TYPE_DISTANCE, kAlwaysOnTotal, kAlwaysOnTotal,
         true},
        {S::kDistanceWorkout, ::hmo::msg::CANONICAL_TYPE_DISTANCE, kWorkoutTotal, kSegmentTotal,
         true},
        {S::kCaloriesTotalAlwaysOn, ::hmo::msg::CANONICAL_TYPE_CALORIES, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kCaloriesTotalWorkout, ::hmo::msg::CANONICAL_TYPE_CALORIES, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kFlightsOfStairsAlwaysOn, ::hmo::msg::CANONICAL_TYPE_FLOORS, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kFlightsofStairsWorkout, ::hmo::msg::CANONICAL_TYPE_FLOORS, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kElevationGainAlwaysOn, ::hmo::msg::CANONICAL_TYPE_ELEVATION_GAIN, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kElevationGainWorkout, ::hmo::msg::CANONICAL_TYPE_ELEVATION_GAIN, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kSwimLapCount, ::hmo::msg::CANONICAL_TYPE_SWIM_LAPS, kWorkoutTotal, kSegmentTotal,
         true},
        {S::kEbmAlwaysOn, ::hmo::msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kEbmWorkout, ::hmo::msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kMoveScoreAlwaysOn, ::hmo::msg::CANONICAL_TYPE_MOVE_SCORE, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kCardioLoadAlwaysOn, ::hmo::msg::CANONICAL_TYPE_CARDIO_LOAD, kAlwaysOnTotal,
         kAlwaysOnTotal, true},
        {S::kCardioLoadWorkout, ::hmo::msg::CANONICAL_TYPE_CARDIO_LOAD, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kHeartRateZones, ::hmo::msg::CANONICAL_TYPE_HEART_RATE_ZONES, kWorkoutTotal,
         kSegmentTotal, true},
        {S::kLocation, ::hmo::msg::CANONICAL_TYPE_LOCATION, kEvent, kEvent, true},
        {S::kSleep, ::hmo::msg::CANONICAL_TYPE_SLEEP_DETECTION, kEvent, kEvent, true},
        {S::kAutoPause, ::hmo::msg::CANONICAL_TYPE_AUTO_PAUSE_DETECTION, kEvent, kEvent, true},
        {S::kAutoStop, ::hmo::msg::CANONICAL_TYPE_AUTO_STOP_DETECTION, kEvent, kEvent, true},
        {S::kAutoStart, ::hmo::msg::CANONICAL_TYPE_AUTO_START_DETECTION, kEvent, kEvent, true},
        {S::kDurationWorkout, ::hmo::msg::CANONICAL_TYPE_ACTIVE_DURATION, kWorkoutDuration,
         kSegmentDuration, true},
        {S::kTrovikSiteData, ::hmo::msg::CANONICAL_TYPE_TROVIK_SITE_DATA, kOpaque, kOpaque, true},
        {S::kNightTimeSpO2, ::hmo::msg::CANONICAL_TYPE_NIGHTTIME_SPO2, kOpaque, kOpaque, true},
        {S::kSkinTempAlwaysOn, ::hmo::msg::CANONICAL_TYPE_SKIN_TEMPERATURE, kOpaque, kOpaque, true},
        {S::kMsaAlwaysOn, ::hmo::msg::CANONICAL_TYPE_STRESS_CUE, kOpaque, kOpaque, true},
        {S::kUdpa, ::hmo::msg::CANONICAL_TYPE_UNDETECTED_PULSE_ALERTS, kOpaque, kOpaque, true},
        {S::kIbi, ::hmo::msg::CANONICAL_TYPE_INTERBEAT_INTERVALS, kOpaque, kOpaque, true},
        {S::kBreathingQualityMetrics, ::hmo::msg::CANONICAL_TYPE_BREATHING_QUALITY_METRICS, kOpaque,
         kOpaque, true},
        {S::kPpgFoundation, ::hmo::msg::CANONICAL_TYPE_PPG_FOUNDATION, kOpaque, kOpaque, true},
        {S::kSensorCompression, ::hmo::msg::CANONICAL_TYPE_SENSOR_COMPRESSION, kOpaque, kOpaque,
         true},
        // Named toward the nanoapps, but the pair is read back as another type or not at all.
        {S::kAveragePace, ::hmo::msg::CANONICAL_TYPE_PACE, kUnspecified, kUnspecified, false},
        {S::kSwim, ::hmo::msg::CANONICAL_TYPE_SWIM_LAPS, kWorkoutTotal, kSegmentTotal, false},
        {S::kSwimmingStrokeCount, ::hmo::msg::CANONICAL_TYPE_SWIM_STROKES, kWorkoutTotal,
         kSegmentTotal, false},
        {S::kOemLocation, ::hmo::msg::CANONICAL_TYPE_LOCATION, kOpaque, kOpaque, false},
        {S::kHeartRateNotification, ::hmo::msg::CANONICAL_TYPE_ABNORMAL_HEART_RATE_DETECTION,
         kOpaque, kOpaque, false},
        {S::kActivityRecognition, ::hmo::msg::CANONICAL_TYPE_UNSPECIFIED, kEvent, kEvent, false},
        {S::kUnsupported, ::hmo::msg::CANONICAL_TYPE_UNSPECIFIED, kUnspecified, kUnspecified,
         false},
}};

// Pairs read back as a type whose own pair differs: the nanoapp reports abnormal heart-rate
// detections as events.
constexpr std::array<CanonicalRow, 1> kReadOnlyPairs = {{
        {S::kHeartRateNotification, ::hmo::msg::CANONICAL_TYPE_ABNORMAL_HEART_RATE_DETECTION,
         kEvent, kEvent, true},
}};

// Position of each type's row in kCanonicalTable, built at compile time so that a lookup by type
// needs no search. The element type is signed to leave room for -1 as "no row", which also limits
// row positions to 127.
constexpr auto kCanonicalRowByType = [] {
    std::array<int8_t, kNumSensorDataTypes> index{};
    // Zero would be a valid position, the first row, so a type left without a row could not be
    // told apart without this fill.
    index.fill(-1);
    for (std::size_t i = 0; i < kCanonicalTable.size(); ++i) {
        // If two rows named the same type, the later one would overwrite the earlier. A row whose
        // type lies outside the enumeration would index past the array, which is an error in a
        // constant expression and stops the build.
        index[static_cast<std::size_t>(kCanonicalTable[i].type)] = static_cast<int8_t>(i);
    }
    return index;
}();

// Looks for a remaining -1. It detects duplicates only indirectly: a type listed twice uses up the
// row of another type, and that other type then stays at -1.
constexpr bool EveryTypeHasOneCanonicalRow() {
    for (int8_t row : kCanonicalRowByType) {
        if (row < 0) return false;
    }
    return true;  // with as many rows as types, no type can appear twice
}
// CanonicalRowOf depends on this: it casts the stored position to an unsigned index without
// testing it, and -1 would turn into a huge index far outside the table.
static_assert(EveryTypeHasOneCanonicalRow());

// Tests a row for the reverse lookup. Either derivation column may match, so (DISTANCE,
// WORKOUT_TOTAL) and (DISTANCE, SEGMENT_TOTAL) both match the kDistanceWorkout row; a row that
// does not map back matches nothing, whatever its pair.
constexpr bool Matches(const CanonicalRow& row, CanonicalType canonical,
                       DataTypeDerivation derivation) {
    return row.maps_back && row.canonical == canonical &&
           (row.whole == derivation || row.segment == derivation);
}

// No (canonical type, derivation) pair may be read back as two types.
constexpr bool PairsMapBackUniquely() {
    // Takes both derivations of each row that maps back and counts the rows of both tables that
    // would accept the pair. For (HEART_RATE, INSTANTANEOUS) only kHeartRate matches, since
    // kHeartRateStats has the statistics derivations, so the count is 1. Where both columns are
    // equal the same pair is simply tested twice.
    for (const CanonicalRow& row : kCanonicalTable) {
        for (DataTypeDerivation d : {row.whole, row.segment}) {
            if (!row.maps_back) continue;
            int matches = 0;
            for (const CanonicalRow& other : kCanonicalTable)
                matches += Matches(other, row.canonical, d);
            // The read-only pairs take part in the count so that none of them can claim a pair
            // that a row of the main table already answers.
            for (const CanonicalRow& other : kReadOnlyPairs)
                matches += Matches(other, row.canonical, d);
            // A row always matches its own pairs, so the count is at least 1 and any other value
            // means that a second row accepts the pair too.
            if (matches != 1) return false;
        }
    }
    return true;
}
// Makes the order of rows irrelevant to MapCanonicalTypeToSensorDataType, which returns the first
// match it meets.
static_assert(PairsMapBackUniquely());

// Turns any value, even one cast from a number outside the enumeration, into a row, so the callers
// need no error path. The reference points into a constant table and stays valid for the life of
// the program.
const CanonicalRow& CanonicalRowOf(SensorDataType type) {
    const auto value = static_cast<int>(type);
    const std::size_t unsupported = static_cast<std::size_t>(
            kCanonicalRowByType[static_cast<std::size_t>(S::kUnsupported)]);
    // Has to come before the indexing below, because the index array has entries only for 0 up to
    // kNumSensorDataTypes - 1. The count enumerator itself is rejected here as well and gets the
    // kUnsupported row.
    if (value < 0 || value >= static_cast<int>(kNumSensorDataTypes)) {
        return kCanonicalTable[unsupported];
    }
    return kCanonicalTable[static_cast<std::size_t>(kCanonicalRowByType[value])];
}

// ---- Threshold sensor types ---------------------------------------------------------------------

struct ThresholdSensorRow {
    SensorDataType type;
    bool is_segment;
};

// Indexed by orx_hal.threshold.ThresholdSensorType.
constexpr std::array<ThresholdSensorRow, ::orx_hal::threshold::ThresholdSensorType_ARRAYSIZE>
        kThresholdSensorTypes = {{
                {S::kUnsupported, false},                // 0 THRESHOLD_SENSOR_UNSPECIFIED
                {S::kStepCounterAlwaysOn, false},        // 1 STEP_COUNT_ALWAYS_ON
                {S::kStepCounterWorkout, false},         // 2 STEP_COUNT_WORKOUT
                {S::kDistanceAlwaysOn, false},           // 3 DISTANCE_ALWAYS_ON
                {S::kDistanceWorkout, false},            // 4 DISTANCE_WORKOUT
                {S::kCaloriesTotalAlwaysOn, false},      // 5 CALORIES_TOTAL_ALWAYS_ON
                {S::kCaloriesTotalWorkout, false},       // 6 CALORIES_TOTAL_WORKOUT
                {S::kDurationWorkout, false},            // 7 WORKOUT_DURATION
                {S::kHeartRate, false},                  // 8 HEART_RATE
                {S::kSpeed, false},                      // 9 SPEED
                {S::kPace, false},                       // 10 PACE
                {S::kEbmAlwaysOn, false},                // 11 EBM_ALWAYS_ON
                {S::kEbmWorkout, false},                 // 12 EBM_WORKOUT
                {S::kAveragePace, false},                // 13 AVG_PACE
                {S::kMoveScoreAlwaysOn, false},          // 14 MOVE_SCORE
                {S::kCardioLoadAlwaysOn, false},         // 15 CARDIO_LOAD_ALWAYS_ON
                {S::kCardioLoadWorkout, false},          // 16 CARDIO_LOAD_WORKOUT
                {S::kDurationWorkout, true},             // 17 SEGMENT_DURATION
                {S::kAveragePace, true},                 // 18 SEGMENT_AVG_PACE
                {S::kCaloriesTotalWorkout, true},        // 19 SEGMENT_CALORIES
                {S::kCardioLoadWorkout, true},           // 20 SEGMENT_CARDIO_LOAD
                {S::kDistanceWorkout, true},             // 21 SEGMENT_DISTANCE
                {S::kStepsPerMinute, false},             // 22 STEPS_PER_MINUTES
                {S::kGroundContactBalanceStats, false},  // 23 AVG_GROUND_CONTACT_BALANCE
                {S::kGroundContactTimeStats, false},     // 24 AVG_GROUND_CONTACT_TIME
                {S::kHeartRateStats, false},             // 25 AVG_HEART_RATE
                {S::kSpeedStats, false},                 // 26 AVG_SPEED
                {S::kStepsPerMinuteStats, false},        // 27 AVG_STEPS_PER_MINUTES
                {S::kStrideLengthStats, false},          // 28 AVG_STRIDE_LENGTH
                {S::kVerticalOscillationStats, false},   // 29 AVG_VERTICAL_OSCILLATION
                {S::kVerticalRatioStats, false},         // 30 AVG_VERTICAL_RATIO
                {S::kGroundContactBalance, false},       // 31 GROUND_CONTACT_BALANCE
                {S::kGroundContactTime, false},          // 32 GROUND_CONTACT_TIME
                {S::kGroundContactBalanceStats, true},   // 33 SEGMENT_AVG_GROUND_CONTACT_BALANCE
                {S::kGroundContactTimeStats, true},      // 34 SEGMENT_AVG_GROUND_CONTACT_TIME
                {S::kHeartRateStats, true},              // 35 SEGMENT_AVG_HEART_RATE
                {S::kSpeedStats, true},                  // 36 SEGMENT_AVG_SPEED
                {S::kStepsPerMinuteStats, true},         // 37 SEGMENT_AVG_STEPS_PER_MINUTES
                {S::kStrideLengthStats, true},           // 38 SEGMENT_AVG_STRIDE_LENGTH
                {S::kVerticalOscillationStats, true},    // 39 SEGMENT_AVG_VERTICAL_OSCILLATION
                {S::kVerticalRatioStats, true},          // 40 SEGMENT_AVG_VERTICAL_RATIO
                {S::kEbmWorkout, true},                  // 41 SEGMENT_EBM
                {S::kStepCounterWorkout, true},          // 42 SEGMENT_STEP_COUNT
                {S::kStrideLength, false},               // 43 STRIDE_LENGTH
                {S::kVerticalOscillation, false},        // 44 VERTICAL_OSCILLATION
                {S::kVerticalRatio, false},              // 45 VERTICAL_RATIO
                {S::kSwimLapCount, false},               // 46 SWIM_LAP_COUNT
        }};

}  // namespace

::hmo::msg::CanonicalType MapSensorDataTypeToCanonicalType(const SensorDataType& type) {
    // Several types can share one canonical type: kSpeed and kSpeedStats both give SPEED. Only
    // together with the derivation does the result identify the type.
    return CanonicalRowOf(type).canonical;
}

::hmo::msg::DataTypeDerivation MapSensorDataTypeToDerivationType(const SensorDataType& type,
                                                                 bool is_segment) {
    const CanonicalRow& row = CanonicalRowOf(type);
    // With kDurationWorkout, false gives the workout duration and true the segment duration. For a
    // type without a segment view the flag has no effect and no error is reported.
    return is_segment ? row.segment : row.whole;
}

// Scans the tables for the row that accepts the pair. The answer does not say which derivation
// column matched: (STEPS, WORKOUT_TOTAL) and (STEPS, SEGMENT_TOTAL) both give kStepCounterWorkout,
// and IsSegmentDerivation is what tells the two apart.
SensorDataType MapCanonicalTypeToSensorDataType(const ::hmo::msg::CanonicalType& canonical,
                                                const ::hmo::msg::DataTypeDerivation& derivation) {
    for (const CanonicalRow& row : kCanonicalTable) {
        if (Matches(row, canonical, derivation)) return row.type;
    }
    // Reached only when no row of the main table accepts the pair. It turns an abnormal heart-rate
    // detection with the event derivation into kHeartRateNotification; the opaque derivation,
    // which is what that type maps to in the other direction, is not read back and ends as
    // kUnsupported.
    for (const CanonicalRow& row : kReadOnlyPairs) {
        if (Matches(row, canonical, derivation)) return row.type;
    }
    return S::kUnsupported;
}

// Names exactly the derivations that occur in the segment column of kCanonicalTable with a
// different value in the whole column. No assertion ties the two together, so a new segment
// derivation in the table has to be added here too.
bool IsSegmentDerivation(::hmo::msg::DataTypeDerivation derivation) {
    return derivation == kSegmentStats || derivation == kSegmentTotal ||
           derivation == kSegmentDuration;
}

namespace {

// Splits the platform numbers at one base value: the base and everything above it count as
// device-private. The two functions below use it in opposite senses, so a type with a platform row
// gets a number from exactly one of them.
bool IsDevicePrivate(hal::DataType data_type) {
    return static_cast<int32_t>(data_type) >=
           static_cast<int32_t>(hal::DataType::DEVICE_PRIVATE_PASSIVE_BASE);
}

}  // namespace

std::optional<::orx_hal::oem::OemMetricDataType> MapSensorDataTypeToOemMetricDataType(
        SensorDataType type) {
    const DataTypeRow* row = FindDataTypeRow(type);
    // The null test has to stay first, since a type without a platform row has no number to
    // classify. Such a type gives nothing here and nothing from MapSensorDataTypeToRtsDataType.
    if (!row || !IsDevicePrivate(row->data_type)) return std::nullopt;
    // The device-private platform numbers are the OemMetricDataType numbers.
    return static_cast<::orx_hal::oem::OemMetricDataType>(row->data_type);
}

std::optional<int32_t> MapSensorDataTypeToRtsDataType(SensorDataType type) {
    const DataTypeRow* row = FindDataTypeRow(type);
    if (!row || IsDevicePrivate(row->data_type)) return std::nullopt;
    // The platform number is passed on unchanged, so renumbering the platform enumeration would
    // change what the streaming protocol sees.
    return static_cast<int32_t>(row->data_type);
}

// Compares the number instead of naming enumerators, so an aggregation type added later counts as
// per-segment without a change here.
bool GetAggregationInfoType(::orx_hal::AggregationType type) { return static_cast<int>(type) != 0; }

AggregatedDataType MapThresholdSensorTypeToAggregatedDataType(
        ::orx_hal::threshold::ThresholdSensorType type) {
    const auto value = static_cast<int>(type);
    // The sensor type is used as an array index, so a number outside the table has to be turned
    // away first. Number 0 passes this test and reaches kUnsupported through its own row.
    if (value < 0 || value >= static_cast<int>(kThresholdSensorTypes.size())) {
        return {S::kUnsupported, 0, false};
    }
    // The position in the table is the sensor type's number, so rows must not be reordered or left
    // out in the middle. Number 13 gives kAveragePace for the whole workout, number 18 the same
    // type with is_segment set.
    const ThresholdSensorRow& row = kThresholdSensorTypes[static_cast<std::size_t>(value)];
    return {row.type, 0, row.is_segment};
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
