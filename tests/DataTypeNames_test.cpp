// Names of internal and platform data types, and the data type lists the request logs print.
#include "mapping/DataTypeNames.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

TEST(SensorDataTypeNameTest, NamesEveryValueInNumberOrder) {
    // The dump names, by value; "kFlightsofStairsWorkout" keeps its lower-case "of".
    constexpr std::array<const char*, 59> kExpected = {
            "kUnsupported",
            "kAbsoluteElevation",
            "kActivityRecognition",
            "kAutoPause",
            "kAutoStart",
            "kAutoStop",
            "kAveragePace",
            "kEbmAlwaysOn",
            "kEbmWorkout",
            "kBreathingQualityMetrics",
            "kCaloriesTotalAlwaysOn",
            "kCaloriesTotalWorkout",
            "kCardioLoadAlwaysOn",
            "kCardioLoadWorkout",
            "kDistanceAlwaysOn",
            "kDistanceWorkout",
            "kDurationWorkout",
            "kElevationGainAlwaysOn",
            "kElevationGainWorkout",
            "kTrovikSiteData",
            "kFlightsOfStairsAlwaysOn",
            "kFlightsofStairsWorkout",
            "kGroundContactBalance",
            "kGroundContactBalanceStats",
            "kGroundContactTime",
            "kGroundContactTimeStats",
            "kHeartRate",
            "kHeartRateNotification",
            "kHeartRateStats",
            "kHeartRateZones",
            "kIbi",
            "kLocation",
            "kMoveScoreAlwaysOn",
            "kMsaAlwaysOn",
            "kNightTimeSpO2",
            "kOemLocation",
            "kPace",
            "kPaceStats",
            "kPpgFoundation",
            "kSensorCompression",
            "kSkinTempAlwaysOn",
            "kSleep",
            "kSpeed",
            "kSpeedStats",
            "kStepCounterAlwaysOn",
            "kStepCounterWorkout",
            "kStepsPerMinute",
            "kStepsPerMinuteStats",
            "kStrideLength",
            "kStrideLengthStats",
            "kSwim",
            "kSwimLapCount",
            "kSwimmingStrokeCount",
            "kUdpa",
            "kVerticalOscillation",
            "kVerticalOscillationStats",
            "kVerticalRatio",
            "kVerticalRatioStats",
            "kNumSensorDataTypes",
    };
    // The position in the list is the value: kHeartRate is entry 26. A new data type must be
    // inserted at its own number, or every name after it is compared with the wrong value. The
    // last entry, at 58, is the count enumerator itself, which has a name too.
    for (size_t value = 0; value < kExpected.size(); ++value) {
        EXPECT_STREQ(SensorDataTypeName(static_cast<SensorDataType>(value)), kExpected[value])
                << "value " << value;
    }
    // The loop casts plain numbers; these two checks go through the enumerators, so they tie a
    // spelling to its number.
    EXPECT_STREQ(SensorDataTypeName(SensorDataType::kFlightsofStairsWorkout),
                 "kFlightsofStairsWorkout");
    EXPECT_STREQ(SensorDataTypeName(SensorDataType::kNumSensorDataTypes), "kNumSensorDataTypes");
}

// 59 is the first number past the last name, and -1 checks the far end. EXPECT_STREQ tells a null
// pointer from text, so the function has to return a real string even for these.
TEST(SensorDataTypeNameTest, ValuesOutsideTheTableYieldEmptyText) {
    EXPECT_STREQ(SensorDataTypeName(static_cast<SensorDataType>(59)), "");
    EXPECT_STREQ(SensorDataTypeName(static_cast<SensorDataType>(-1)), "");
}

TEST(GetDataTypeNameTest, NamesOrNumbers) {
    const struct {
        // Kept as a plain number because several cases have no enumerator. The cases sit on the
        // edges of the ranges: 65536 and 131072 are bases, 65537 is the first number above its
        // base, and 65549 is named while 65550 is not.
        int32_t value;
        const char* expected;
    } cases[] = {
            // Device-private types carry the device's own names.
            {65537, "OEM_METRIC_DATA_TYPE_EBM_PASSIVE"},
            {65549, "OEM_METRIC_DATA_TYPE_SENSOR_COMPRESSION"},
            {131073, "OEM_METRIC_DATA_TYPE_EBM_ACTIVE"},
            {131079, "OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE_TOTAL"},
            // The bases themselves and unnamed device-private numbers print as numbers, even
            // where the interface has a name for the base.
            {65536, "65536"},
            {65550, "65550"},
            {131072, "131072"},
            {196608, "196608"},
            {262144, "262144"},
            {2147483647, "2147483647"},
            // Below the device-private range: the interface's names, else the signed number.
            {1, "PASSIVE_STEP_COUNT"},
            {4115, "EXERCISE_REP_COUNT"},
            {20481, "LOCATION"},
            {40967, "GOLF_SHOT_DETECTION_TYPE_CLASSIFIED"},
            {0, "0"},
            {4, "4"},
            {4099, "4099"},
            {-1, "-1"},
    };
    for (const auto& c : cases) {
        // The number goes in as the enum and must come back as its signed decimal when nothing
        // names it, so -1 prints as -1 and not as 4294967295.
        EXPECT_EQ(GetDataTypeName(static_cast<hal::DataType>(c.value)), c.expected)
                << "value " << c.value;
    }
}

TEST(BuildDataTypeStringTest, EveryNameFollowedByOneBlank) {
    EXPECT_EQ(BuildDataTypeString({}), "");
    // One name comes from the interface and one from the device-private names, so the list uses
    // the same naming as GetDataTypeName. The blank after the last name belongs to the result;
    // text that follows needs no separator of its own.
    EXPECT_EQ(BuildDataTypeString({hal::DataType::LOCATION, static_cast<hal::DataType>(131079)}),
              "LOCATION OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE_TOTAL ");

    EXPECT_EQ(BuildSensorDataTypeString({}), "");
    // The internal types follow the same rule with the names of SensorDataTypeName, including the
    // lower-case "of".
    EXPECT_EQ(BuildSensorDataTypeString(
                      {SensorDataType::kHeartRate, SensorDataType::kFlightsofStairsWorkout}),
              "kHeartRate kFlightsofStairsWorkout ");
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
