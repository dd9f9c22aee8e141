// The one record in which every client reports data, and the kinds of event batches.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

template <typename T>
struct Stats {
    T minimum{};
    T maximum{};
    T average{};
    bool operator==(const Stats&) const = default;
};

struct SensorLocationData {
    double latitude_deg = 0;
    double longitude_deg = 0;
    float gnss_field5 = 0;
    float gnss_field8 = 0;
    bool operator==(const SensorLocationData&) const = default;
};

struct SensorAutoPauseData {
    bool state_flag = false;
    bool operator==(const SensorAutoPauseData&) const = default;
};

struct SleepDetectedEvent {
    bool classifier_flag = false;  // false when the sleep classifier reported state 2
    bool operator==(const SleepDetectedEvent&) const = default;
};

struct HeartRateSample {
    float bpm = 0;
    SensorAccuracy accuracy = SensorAccuracy::kUnknown;
    uint64_t timestamp_ns = 0;
    bool operator==(const HeartRateSample&) const = default;
};

struct HeartRateNotificationEvent {
    bool is_kind_two = false;  // notification kind 2 (else kind 1)
    std::vector<HeartRateSample> samples;
    bool operator==(const HeartRateNotificationEvent&) const = default;
};

// An achieved goal as a nanoapp reports it.
struct ThresholdEvent {
    int32_t goal_id = 0;
    uint32_t goal_kind = 0;  // 0 or 1
    float threshold = 0;
    uint32_t threshold_format = 0;  // always 0; other formats are not mapped to the platform
    bool operator==(const ThresholdEvent&) const = default;
};

struct SensorAutoStartData {
    uint32_t detection_state = 0;  // the activity-recognition state, 0..3
    uint32_t exercise_type = 0;    // a platform exercise type number, 0..95
    bool operator==(const SensorAutoStartData&) const = default;
};

// Alternatives in a fixed index order; consumers check the index before reading.
using SensorEventPayload =
        std::variant<float,                       // 0: float metric values
                     SensorLocationData,          // 1: kLocation
                     uint32_t,                    // 2: integer metric values
                     SensorAutoPauseData,         // 3: kAutoPause
                     SleepDetectedEvent,          // 4: kSleep
                     HeartRateNotificationEvent,  // 5: kHeartRateNotification
                     std::vector<uint8_t>,        // 6: opaque serialized values
                     ThresholdEvent,              // 7: achieved goals
                     SensorAutoStartData,         // 8: kAutoStart, kAutoStop
                     Stats<int32_t>,              // 9: integer statistics
                     Stats<float>>;               // 10: float statistics

enum SensorEventPayloadIndex : uint32_t {
    kPayloadFloat = 0,
    kPayloadLocation = 1,
    kPayloadUint32 = 2,
    kPayloadAutoPause = 3,
    kPayloadSleep = 4,
    kPayloadHeartRateNotification = 5,
    kPayloadBytes = 6,
    kPayloadThreshold = 7,
    kPayloadAutoStart = 8,
    kPayloadIntStats = 9,
    kPayloadFloatStats = 10,
};

struct SensorEvent {
    AggregatedDataType data_type;  // is_segment marks a per-segment value
    uint64_t timestamp_ns = 0;     // copied from the nanoapp message that produced the event
    SensorAccuracy accuracy = SensorAccuracy::kUnknown;
    SensorEventPayload payload;
};

// The kind of a batch handed to SensorClientCallback::OnSensorEvent; a batch holds one kind.
enum class SensorEventType : int32_t {
    kGoalEvent = 0,
    kMetricDataEvent = 1,
    kLocationDataEvent = 2,
    kAutoPauseDataEvent = 3,
    kHealthEvent = 4,
    kActivityRecognitionEvent = 5,
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
