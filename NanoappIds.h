// Identifiers of the context hub nanoapps this service talks to. A nanoapp id is 64 bits: the
// vendor prefix in the upper 40 bits and the nanoapp's app number in the lower 24 bits.
#pragma once

#include <cstdint>

namespace vendor::tolvar_vesperine::healthservices::implementation {

inline constexpr uint64_t kNanoappVendorPrefix = 0x546F6C7661;
inline constexpr unsigned kNanoappAppNumberBits = 24;
inline constexpr uint32_t kNanoappAppNumberMask = (1u << kNanoappAppNumberBits) - 1;

// The nanoapp id of app number `app_number` (only its lower 24 bits are used).
constexpr uint64_t MakeNanoappId(uint32_t app_number) {
    return (kNanoappVendorPrefix << kNanoappAppNumberBits) | (app_number & kNanoappAppNumberMask);
}

// App numbers. Several clients share one nanoapp; the comment names the clients of each.

// hmo "Calories" and "Effort Band Minutes", sleep, heart-rate notification, site data, swim,
// stress cue.
inline constexpr uint32_t kWellnessAppNumber = 0x003000;
inline constexpr uint32_t kNighttimeSpo2AppNumber = 0x003001;
inline constexpr uint32_t kSkinTemperatureAppNumber = 0x003003;
inline constexpr uint32_t kActivityRecognitionAppNumber = 0x003004;
// hmo "Heartrate Zones".
inline constexpr uint32_t kHeartRateZonesAppNumber = 0x003005;
inline constexpr uint32_t kDistanceAppNumber = 0x001023;
inline constexpr uint32_t kElevationAppNumber = 0x001024;
inline constexpr uint32_t kAutoPauseAppNumber = 0x001034;
inline constexpr uint32_t kThresholdingAppNumber = 0x001029;
inline constexpr uint32_t kMetricsManagerAppNumber = 0x00102E;
inline constexpr uint32_t kOffloadingAppNumber = 0x00102C;
inline constexpr uint32_t kHeartRateConfigurationAppNumber = 0x001035;
inline constexpr uint32_t kUdpaAppNumber = 0x00103A;
inline constexpr uint32_t kTrajectoryAppNumber = 0x00103D;
// hmo "Move Score".
inline constexpr uint32_t kMoveScoreAppNumber = 0x001039;
inline constexpr uint32_t kCardioLoadAppNumber = 0x001042;
inline constexpr uint32_t kWaterDetectionAppNumber = 0x001045;
// hmo "Ground Contact Time", "Vertical Oscillation", "Vertical Ratio".
inline constexpr uint32_t kRunningDynamicsAppNumber = 0x001040;
// hmo "Steps", "Sensor Publisher Heart Rate", "Sensor Publisher Cadence".
inline constexpr uint32_t kSensorPublisherAppNumber = 0x001049;
// hmo "BQM".
inline constexpr uint32_t kBqmAppNumber = 0x001051;
// hmo "PPG Foundation".
inline constexpr uint32_t kPpgFoundationAppNumber = 0x001057;
// hmo "SensorCompression".
inline constexpr uint32_t kSensorCompressionAppNumber = 0x001058;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
