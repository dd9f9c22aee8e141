/*
 * Turns internal and platform data types into text for the logs. An internal type is looked up by
 * its number in a fixed table of names, while a platform type goes to the device's protobuf enum
 * from 65536 upwards and to the interface's own text form below that. The list builders join these
 * names, and PrintDataTypesWithTag logs the platform list. Nothing here keeps state between calls.
 */
#include "mapping/DataTypeNames.h"

#include <log/log.h>

#include <array>

#include "orx_hal_oem.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

namespace {

// The position of a name is the number of its enumerator. A type inserted into SensorDataType
// needs its name at the same position here and a larger array size, or the names after it shift by
// one.
constexpr std::array<const char*, 59> kSensorDataTypeNames = {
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

constexpr int32_t kDevicePrivateBase = 65536;

}  // namespace

const char* SensorDataTypeName(SensorDataType type) {
    // Being unsigned, the index needs just one comparison to guard the table: 58 still gives
    // "kNumSensorDataTypes", 59 gives the empty string. The result is a string literal, so callers
    // may append it without a null check.
    const auto index = static_cast<uint8_t>(type);
    return index < kSensorDataTypeNames.size() ? kSensorDataTypeNames[index] : "";
}

std::string GetDataTypeName(hal::DataType type) {
    const auto value = static_cast<int32_t>(type);
    if (value >= kDevicePrivateBase) {
        std::string name = ::orx_hal::oem::OemMetricDataType_Name(
                static_cast<::orx_hal::oem::OemMetricDataType>(value));
        // Protobuf returns an empty name for a number the enum does not define; the decimal number
        // then keeps the type recognisable in the log.
        return name.empty() ? std::to_string(value) : name;
    }
    // The interface's text form is the name, or the decimal number for an unnamed value.
    return hal::toString(type);
}

std::string BuildDataTypeString(const std::vector<hal::DataType>& types) {
    std::string text;
    for (hal::DataType type : types) {
        text += GetDataTypeName(type);
        text += ' ';
    }
    return text;
}

std::string BuildSensorDataTypeString(const std::vector<SensorDataType>& types) {
    std::string text;
    for (SensorDataType type : types) {
        // A value without a name adds just the blank.
        text += SensorDataTypeName(type);
        text += ' ';
    }
    return text;
}

void PrintDataTypesWithTag(const std::string& tag, const std::vector<hal::DataType>& types) {
    ALOGI("%s for these data types: %s", tag.c_str(), BuildDataTypeString(types).c_str());
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
