// The one table that ties each platform data type to its internal data type and says how requests
// on it are handled: which value alternative its metrics carry, how an offset for it is read,
// which threshold alternative its goals use and whether it can be flushed. Both directions of
// the data type mapping (requests in RequestMapping, events in EventMapping) read this table, so
// they cannot drift apart. Constant data; safe from any thread.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricValue.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "mapping/SensorDataType.h"
#include "orx_hal_oem.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// How an offset supplied for a data type is read.
enum class OffsetKind : uint8_t {
    kRejected,    // no offset record can be built: a request naming the type fails
    kNone,        // tracked without an offset value, whatever the request supplies
    kMetric,      // a metricOffset of the type's metric value alternative
    kIntStats,    // a statsOffset holding intStatsValue
    kFloatStats,  // a statsOffset holding floatStatsValue
};

struct DataTypeRow {
    ::aidl::vendor::tolvar_vesperine::healthservices::DataType data_type;
    SensorDataType sensor_data_type;
    std::optional<::aidl::vendor::tolvar_vesperine::healthservices::MetricValue::Tag> metric_value;
    OffsetKind offset;
    std::optional<
            ::aidl::vendor::tolvar_vesperine::healthservices::DataTypeGoal::GoalThreshold::Tag>
            goal_threshold;
    bool flush;
};

namespace data_type_table_internal {

using ::aidl::vendor::tolvar_vesperine::healthservices::DataType;
using MetricTag = ::aidl::vendor::tolvar_vesperine::healthservices::MetricValue::Tag;
using GoalTag = ::aidl::vendor::tolvar_vesperine::healthservices::DataTypeGoal::GoalThreshold::Tag;
using S = SensorDataType;
using O = OffsetKind;

constexpr std::optional<MetricTag> kMetricNone = std::nullopt;
constexpr std::optional<MetricTag> kMetricInt = MetricTag::intValue;
constexpr std::optional<MetricTag> kMetricFloat = MetricTag::floatValue;
constexpr std::optional<MetricTag> kMetricBytes = MetricTag::byteValue;
constexpr std::optional<GoalTag> kGoalNone = std::nullopt;
constexpr std::optional<GoalTag> kGoalFloat = GoalTag::floatValue;
constexpr std::optional<GoalTag> kGoalInt = GoalTag::intValue;
constexpr std::optional<GoalTag> kGoalBytes = GoalTag::byteValue;

// The device-private platform numbers are the numbers of orx_hal.oem.OemMetricDataType.
constexpr DataType Oem(::orx_hal::oem::OemMetricDataType type) {
    return static_cast<DataType>(type);
}
static_assert(::orx_hal::oem::OEM_METRIC_DATA_TYPE_EBM_PASSIVE ==
              static_cast<int32_t>(DataType::DEVICE_PRIVATE_PASSIVE_BASE) + 1);
static_assert(::orx_hal::oem::OEM_METRIC_DATA_TYPE_EBM_ACTIVE ==
              static_cast<int32_t>(DataType::DEVICE_PRIVATE_EXERCISE_BASE) + 1);

}  // namespace data_type_table_internal

// Every platform data type the system knows. A DataType absent from this table behaves like a
// kUnsupported row: no metric value, offset rejected, no goal, no flush.
inline constexpr auto kDataTypeTable = [] {
    using namespace data_type_table_internal;
    using namespace ::orx_hal::oem;
    return std::array<DataTypeRow, 67>{{
            {DataType::PASSIVE_STEP_COUNT, S::kStepCounterAlwaysOn, kMetricInt, O::kMetric,
             kGoalInt, true},
            {DataType::PASSIVE_DISTANCE, S::kDistanceAlwaysOn, kMetricFloat, O::kMetric, kGoalFloat,
             true},
            {DataType::PASSIVE_ALL_CALORIES, S::kCaloriesTotalAlwaysOn, kMetricFloat, O::kMetric,
             kGoalFloat, true},
            {DataType::PASSIVE_FLOORS, S::kFlightsOfStairsAlwaysOn, kMetricFloat, O::kMetric,
             kGoalNone, true},
            {DataType::PASSIVE_ELEVATION_GAIN, S::kElevationGainAlwaysOn, kMetricFloat, O::kMetric,
             kGoalNone, true},
            {DataType::PASSIVE_WHEELCHAIR_PUSHES, S::kUnsupported, kMetricNone, O::kRejected,
             kGoalNone, false},
            {DataType::EXERCISE_STEP_COUNT, S::kStepCounterWorkout, kMetricInt, O::kMetric,
             kGoalInt, true},
            {DataType::EXERCISE_DISTANCE, S::kDistanceWorkout, kMetricFloat, O::kMetric, kGoalFloat,
             true},
            {DataType::EXERCISE_ALL_CALORIES, S::kCaloriesTotalWorkout, kMetricFloat, O::kMetric,
             kGoalFloat, true},
            {DataType::EXERCISE_FLOORS, S::kFlightsofStairsWorkout, kMetricFloat, O::kMetric,
             kGoalNone, true},
            {DataType::EXERCISE_ELEVATION_GAIN, S::kElevationGainWorkout, kMetricFloat, O::kMetric,
             kGoalNone, true},
            {DataType::EXERCISE_ELEVATION_LOSS, S::kUnsupported, kMetricNone, O::kRejected,
             kGoalNone, false},
            {DataType::EXERCISE_WHEELCHAIR_PUSHES, S::kUnsupported, kMetricNone, O::kRejected,
             kGoalNone, false},
            {DataType::EXERCISE_SWIM_LAP_COUNT, S::kSwimLapCount, kMetricInt, O::kMetric, kGoalInt,
             false},
            {DataType::EXERCISE_SWIMMING_STROKE_COUNT, S::kSwimmingStrokeCount, kMetricInt,
             O::kMetric, kGoalNone, false},
            {DataType::EXERCISE_ACTIVE_DURATION, S::kDurationWorkout, kMetricInt, O::kMetric,
             kGoalInt, false},
            {DataType::EXERCISE_RESTING_DURATION, S::kUnsupported, kMetricNone, O::kRejected,
             kGoalNone, false},
            {DataType::EXERCISE_REP_COUNT, S::kUnsupported, kMetricNone, O::kRejected, kGoalNone,
             false},
            {DataType::ABSOLUTE_ELEVATION, S::kAbsoluteElevation, kMetricFloat, O::kMetric,
             kGoalNone, true},
            {DataType::LOCATION, S::kLocation, kMetricNone, O::kNone, kGoalNone, true},
            {DataType::HEART_RATE_BPM, S::kHeartRate, kMetricFloat, O::kNone, kGoalFloat, true},
            {DataType::SPEED, S::kSpeed, kMetricFloat, O::kNone, kGoalFloat, true},
            {DataType::PACE, S::kPace, kMetricFloat, O::kNone, kGoalFloat, true},
            {DataType::STEPS_PER_MINUTE, S::kStepsPerMinute, kMetricInt, O::kMetric, kGoalInt,
             false},
            {DataType::HEART_RATE_BPM_STATS, S::kHeartRateStats, kMetricNone, O::kFloatStats,
             kGoalFloat, false},
            {DataType::SPEED_STATS, S::kSpeedStats, kMetricNone, O::kFloatStats, kGoalFloat, false},
            {DataType::PACE_STATS, S::kPaceStats, kMetricNone, O::kFloatStats, kGoalFloat, false},
            {DataType::STEPS_PER_MINUTE_STATS, S::kStepsPerMinuteStats, kMetricNone, O::kIntStats,
             kGoalInt, false},
            {DataType::ABSOLUTE_ELEVATION_STATS, S::kUnsupported, kMetricNone, O::kRejected,
             kGoalNone, false},
            {DataType::GROUND_CONTACT_TIME, S::kGroundContactTime, kMetricInt, O::kNone, kGoalInt,
             false},
            {DataType::GROUND_CONTACT_BALANCE, S::kGroundContactBalance, kMetricFloat, O::kNone,
             kGoalFloat, false},
            {DataType::VERTICAL_OSCILLATION, S::kVerticalOscillation, kMetricFloat, O::kNone,
             kGoalFloat, false},
            {DataType::VERTICAL_RATIO, S::kVerticalRatio, kMetricFloat, O::kNone, kGoalFloat,
             false},
            {DataType::STRIDE_LENGTH, S::kStrideLength, kMetricFloat, O::kNone, kGoalFloat, false},
            {DataType::GROUND_CONTACT_TIME_STATS, S::kGroundContactTimeStats, kMetricNone,
             O::kIntStats, kGoalInt, false},
            {DataType::GROUND_CONTACT_BALANCE_STATS, S::kGroundContactBalanceStats, kMetricNone,
             O::kFloatStats, kGoalFloat, false},
            {DataType::VERTICAL_OSCILLATION_STATS, S::kVerticalOscillationStats, kMetricNone,
             O::kFloatStats, kGoalFloat, false},
            {DataType::VERTICAL_RATIO_STATS, S::kVerticalRatioStats, kMetricNone, O::kFloatStats,
             kGoalFloat, false},
            {DataType::STRIDE_LENGTH_STATS, S::kStrideLengthStats, kMetricNone, O::kFloatStats,
             kGoalFloat, false},
            {DataType::FALL_DETECTION, S::kUnsupported, kMetricNone, O::kRejected, kGoalNone,
             false},
            {DataType::ABNORMAL_HR_DETECTION, S::kHeartRateNotification, kMetricNone, O::kNone,
             kGoalNone, false},
            {DataType::SLEEP_DETECTION, S::kSleep, kMetricNone, O::kNone, kGoalNone, false},
            {DataType::AUTO_PAUSE_DETECTION, S::kAutoPause, kMetricInt, O::kMetric, kGoalNone,
             false},
            {DataType::AUTO_STOP_DETECTION, S::kAutoStop, kMetricNone, O::kNone, kGoalNone, false},
            {DataType::AUTO_START_DETECTION, S::kAutoStart, kMetricNone, O::kRejected, kGoalNone,
             false},
            {DataType::GOLF_SHOT_DETECTION_TYPE_UNCLASSIFIED, S::kUnsupported, kMetricNone,
             O::kRejected, kGoalNone, false},
            {DataType::GOLF_SHOT_DETECTION_TYPE_CLASSIFIED, S::kUnsupported, kMetricNone,
             O::kRejected, kGoalNone, false},
            // Device-private types.
            {Oem(OEM_METRIC_DATA_TYPE_EBM_PASSIVE), S::kEbmAlwaysOn, kMetricBytes, O::kMetric,
             kGoalBytes, true},
            {Oem(OEM_METRIC_DATA_TYPE_NIGHTTIME_SPO2), S::kNightTimeSpO2, kMetricBytes, O::kNone,
             kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_TROVIK_SITE), S::kTrovikSiteData, kMetricBytes, O::kNone,
             kGoalNone, true},
            {Oem(OEM_METRIC_DATA_TYPE_SKIN_TEMP), S::kSkinTempAlwaysOn, kMetricBytes, O::kNone,
             kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_MOVE_SCORE), S::kMoveScoreAlwaysOn, kMetricBytes, O::kMetric,
             kGoalBytes, true},
            {Oem(OEM_METRIC_DATA_TYPE_MSA), S::kMsaAlwaysOn, kMetricBytes, O::kMetric, kGoalBytes,
             false},
            {Oem(OEM_METRIC_DATA_TYPE_UDPA), S::kUdpa, kMetricBytes, O::kNone, kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_IBI), S::kIbi, kMetricBytes, O::kNone, kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_CARDIO_LOAD_PASSIVE), S::kCardioLoadAlwaysOn, kMetricBytes,
             O::kMetric, kGoalBytes, true},
            {Oem(OEM_METRIC_DATA_TYPE_CARDIO_LOAD_PASSIVE_DAILY_TOTAL), S::kUnsupported,
             kMetricNone, O::kRejected, kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_BREATHING_QUALITY_METRICS), S::kBreathingQualityMetrics,
             kMetricBytes, O::kMetric, kGoalNone, true},
            {Oem(OEM_METRIC_DATA_TYPE_PPG_FOUNDATION), S::kPpgFoundation, kMetricBytes, O::kMetric,
             kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_SENSOR_COMPRESSION), S::kSensorCompression, kMetricBytes,
             O::kMetric, kGoalNone, true},
            {Oem(OEM_METRIC_DATA_TYPE_EBM_ACTIVE), S::kEbmWorkout, kMetricBytes, O::kMetric,
             kGoalBytes, true},
            {Oem(OEM_METRIC_DATA_TYPE_AVG_PACE), S::kAveragePace, kMetricBytes, O::kMetric,
             kGoalBytes, false},
            {Oem(OEM_METRIC_DATA_TYPE_LOCATION), S::kOemLocation, kMetricBytes, O::kNone, kGoalNone,
             true},
            {Oem(OEM_METRIC_DATA_TYPE_HEART_RATE_ZONES), S::kHeartRateZones, kMetricBytes,
             O::kMetric, kGoalNone, true},
            {Oem(OEM_METRIC_DATA_TYPE_SWIM), S::kSwim, kMetricBytes, O::kMetric, kGoalNone, false},
            {Oem(OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE), S::kCardioLoadWorkout, kMetricBytes,
             O::kMetric, kGoalBytes, true},
            {Oem(OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE_TOTAL), S::kUnsupported, kMetricNone,
             O::kRejected, kGoalNone, false},
    }};
}();

namespace data_type_table_internal {

// The rows ordered by platform data type (whose numbers are sparse: the device-private ones start
// at 65536), so that a platform data type is found by bisection.
constexpr auto kRowsByDataType = [] {
    std::array<uint8_t, kDataTypeTable.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint8_t>(i);
    // Insertion sort: a sort is not constexpr in every standard library this builds with.
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = i; j > 0 && kDataTypeTable[order[j]].data_type <
                                                 kDataTypeTable[order[j - 1]].data_type;
             --j) {
            const uint8_t swapped = order[j];
            order[j] = order[j - 1];
            order[j - 1] = swapped;
        }
    }
    return order;
}();

constexpr bool DataTypesAreDistinct() {
    for (std::size_t i = 1; i < kRowsByDataType.size(); ++i) {
        if (kDataTypeTable[kRowsByDataType[i]].data_type ==
            kDataTypeTable[kRowsByDataType[i - 1]].data_type) {
            return false;
        }
    }
    return true;
}
static_assert(DataTypesAreDistinct(), "a platform data type has one row");

}  // namespace data_type_table_internal

// The row of a platform data type; nullptr when the table does not know it.
constexpr const DataTypeRow* FindDataTypeRow(
        ::aidl::vendor::tolvar_vesperine::healthservices::DataType data_type) {
    using data_type_table_internal::kRowsByDataType;
    std::size_t low = 0;
    std::size_t high = kRowsByDataType.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const DataTypeRow& row = kDataTypeTable[kRowsByDataType[middle]];
        if (row.data_type == data_type) return &row;
        if (row.data_type < data_type) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

namespace data_type_table_internal {

constexpr std::size_t kNumSensorDataTypes = static_cast<std::size_t>(S::kNumSensorDataTypes);
constexpr int8_t kNoRow = -1;

// For each internal data type, the index of the one row that maps to it (kNoRow for none).
constexpr auto kRowBySensorDataType = [] {
    std::array<int8_t, kNumSensorDataTypes> index{};
    index.fill(kNoRow);
    for (std::size_t i = 0; i < kDataTypeTable.size(); ++i) {
        const SensorDataType type = kDataTypeTable[i].sensor_data_type;
        if (type == S::kUnsupported) continue;
        index[static_cast<std::size_t>(type)] = static_cast<int8_t>(i);
    }
    return index;
}();

// The mapping must be one-to-one on the rows that name an internal type, and every internal type
// but kUnsupported and kActivityRecognition must have a platform data type.
constexpr bool TableIsOneToOne() {
    std::size_t named_rows = 0;
    for (const DataTypeRow& row : kDataTypeTable) {
        if (row.sensor_data_type != S::kUnsupported) ++named_rows;
    }
    std::size_t indexed = 0;
    for (int8_t row : kRowBySensorDataType) {
        if (row != kNoRow) ++indexed;
    }
    return named_rows == indexed && indexed == kNumSensorDataTypes - 2 &&
           kRowBySensorDataType[static_cast<std::size_t>(S::kActivityRecognition)] == kNoRow;
}
static_assert(TableIsOneToOne(), "every internal data type needs exactly one platform data type");

}  // namespace data_type_table_internal

// The row that maps to an internal data type; nullptr for kUnsupported, kActivityRecognition and
// any value outside the enumeration.
constexpr const DataTypeRow* FindDataTypeRow(SensorDataType type) {
    const auto value = static_cast<int>(type);
    if (value <= 0 || value >= static_cast<int>(data_type_table_internal::kNumSensorDataTypes)) {
        return nullptr;
    }
    const int8_t row =
            data_type_table_internal::kRowBySensorDataType[static_cast<std::size_t>(value)];
    return row == data_type_table_internal::kNoRow ? nullptr : &kDataTypeTable[row];
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
