// The internal data types every client and nanoapp request speaks in, their accuracy, and the
// map key that narrows a data type to one segment of a workout.
#pragma once

#include <cstdint>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// Numbering is shared by every client, every dump and the nanoapp requests: never reorder.
enum class SensorDataType : int8_t {
    kUnsupported = 0,
    kAbsoluteElevation = 1,
    kActivityRecognition = 2,
    kAutoPause = 3,
    kAutoStart = 4,
    kAutoStop = 5,
    kAveragePace = 6,
    kEbmAlwaysOn = 7,
    kEbmWorkout = 8,
    kBreathingQualityMetrics = 9,
    kCaloriesTotalAlwaysOn = 10,
    kCaloriesTotalWorkout = 11,
    kCardioLoadAlwaysOn = 12,
    kCardioLoadWorkout = 13,
    kDistanceAlwaysOn = 14,
    kDistanceWorkout = 15,
    kDurationWorkout = 16,
    kElevationGainAlwaysOn = 17,
    kElevationGainWorkout = 18,
    kTrovikSiteData = 19,
    kFlightsOfStairsAlwaysOn = 20,
    kFlightsofStairsWorkout = 21,
    kGroundContactBalance = 22,
    kGroundContactBalanceStats = 23,
    kGroundContactTime = 24,
    kGroundContactTimeStats = 25,
    kHeartRate = 26,
    kHeartRateNotification = 27,
    kHeartRateStats = 28,
    kHeartRateZones = 29,
    kIbi = 30,
    kLocation = 31,
    kMoveScoreAlwaysOn = 32,
    kMsaAlwaysOn = 33,
    kNightTimeSpO2 = 34,
    kOemLocation = 35,
    kPace = 36,
    kPaceStats = 37,
    kPpgFoundation = 38,
    kSensorCompression = 39,
    kSkinTempAlwaysOn = 40,
    kSleep = 41,
    kSpeed = 42,
    kSpeedStats = 43,
    kStepCounterAlwaysOn = 44,
    kStepCounterWorkout = 45,
    kStepsPerMinute = 46,
    kStepsPerMinuteStats = 47,
    kStrideLength = 48,
    kStrideLengthStats = 49,
    kSwim = 50,
    kSwimLapCount = 51,
    kSwimmingStrokeCount = 52,
    kUdpa = 53,
    kVerticalOscillation = 54,
    kVerticalOscillationStats = 55,
    kVerticalRatio = 56,
    kVerticalRatioStats = 57,
    kNumSensorDataTypes = 58,  // the count, not a data type
};

enum class SensorAccuracy : int8_t {
    kUnknown = 0,
    kNoContact = 1,
    kUnreliable = 2,
    kLow = 3,
    kMedium = 4,
    kHigh = 5,
};

// A data type, optionally narrowed to one workout segment. As a map key it orders by data type,
// then whole-workout before per-segment; the segment id takes no part, so a map holds at most
// two entries per data type.
struct AggregatedDataType {
    SensorDataType data_type = SensorDataType::kUnsupported;
    uint32_t segment_id = 0;  // the platform's aggregation id; carried only when is_segment
    bool is_segment = false;

    bool operator<(const AggregatedDataType& other) const {
        const auto lhs = static_cast<uint8_t>(data_type);
        const auto rhs = static_cast<uint8_t>(other.data_type);
        if (lhs != rhs) return lhs < rhs;
        return !is_segment && other.is_segment;
    }
    // Equality as a map key: the segment id is ignored.
    bool operator==(const AggregatedDataType& other) const {
        return data_type == other.data_type && is_segment == other.is_segment;
    }
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
