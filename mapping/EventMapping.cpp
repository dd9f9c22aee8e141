/*
 * Translates what the clients produce in internal types (sensor events, reached goals,
 * availability records) into the platform's DataUpdate, AchievedGoal and AvailabilityUpdate
 * values. Each batch function runs a one-event mapper through MapBatch, and that mapper checks
 * both the data type and the payload alternative before it reads the payload. The row in the data
 * type table supplies the platform type and the value alternative for metrics and statistics. An
 * event that does not fit empties its whole batch, whereas an availability record that does not
 * fit is merely left out. The functions share constant tables and no mutable state.
 */
#include "mapping/EventMapping.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <variant>

#include "mapping/DataTypeTable.h"
#include "mapping/FloatConversion.h"
#include "mapping/GoalMapping.h"
#include "mapping/RequestMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using S = SensorDataType;
using MetricTag = hal::MetricValue::Tag;
using GoalTag = hal::DataTypeGoal::GoalThreshold::Tag;
using DataTypeStatus = hal::AvailabilityUpdate::DataTypeAvailability::DataTypeAvailabilityStatus;
using LocationStatus = hal::AvailabilityUpdate::LocationAvailability::LocationAvailabilityStatus;

// The enumerator after the last real type, used as the size of the sets below: a type's number is
// its index, and kNumSensorDataTypes itself has no slot.
constexpr std::size_t kNumSensorDataTypes = static_cast<std::size_t>(S::kNumSensorDataTypes);

using TypeSet = std::array<bool, kNumSensorDataTypes>;

// The index is not checked here. It need not be for a constexpr set such as kMetricDataTypes,
// because an out-of-range index during constant evaluation stops the build.
constexpr TypeSet MakeTypeSet(std::initializer_list<SensorDataType> types) {
    TypeSet set{};
    for (SensorDataType type : types) set[static_cast<std::size_t>(type)] = true;
    return set;
}

// The range test has to come first, as the right-hand side of && indexes the array. Values outside
// the enumeration, and kNumSensorDataTypes itself, count as not contained.
constexpr bool Contains(const TypeSet& set, SensorDataType type) {
    const auto value = static_cast<int>(type);
    return value >= 0 && value < static_cast<int>(set.size()) &&
           set[static_cast<std::size_t>(value)];
}

// The types whose single values reach the platform as MetricData. Statistics go as StatsData;
// locations, detections and durations have deliveries of their own.
constexpr TypeSet kMetricDataTypes = MakeTypeSet({
        S::kAbsoluteElevation,
        S::kAveragePace,
        S::kEbmAlwaysOn,
        S::kEbmWorkout,
        S::kBreathingQualityMetrics,
        S::kCaloriesTotalAlwaysOn,
        S::kCaloriesTotalWorkout,
        S::kCardioLoadAlwaysOn,
        S::kCardioLoadWorkout,
        S::kDistanceAlwaysOn,
        S::kDistanceWorkout,
        S::kElevationGainAlwaysOn,
        S::kElevationGainWorkout,
        S::kTrovikSiteData,
        S::kFlightsOfStairsAlwaysOn,
        S::kFlightsofStairsWorkout,
        S::kGroundContactBalance,
        S::kGroundContactTime,
        S::kHeartRate,
        S::kHeartRateZones,
        S::kIbi,
        S::kMoveScoreAlwaysOn,
        S::kMsaAlwaysOn,
        S::kNightTimeSpO2,
        S::kOemLocation,
        S::kPace,
        S::kPpgFoundation,
        S::kSensorCompression,
        S::kSkinTempAlwaysOn,
        S::kSpeed,
        S::kStepCounterAlwaysOn,
        S::kStepCounterWorkout,
        S::kStepsPerMinute,
        S::kStrideLength,
        S::kSwim,
        S::kSwimLapCount,
        S::kSwimmingStrokeCount,
        S::kUdpa,
        S::kVerticalOscillation,
        S::kVerticalRatio,
});

// The health event type codes the platform knows.
constexpr int32_t kHealthEventSleep = 1;
// Chosen over plain sleep when the sleep event's classifier_flag is set.
constexpr int32_t kHealthEventSleepClassified = 2;
// The two heart rate codes are chosen by the notification's is_kind_two flag.
constexpr int32_t kHealthEventHeartRateKindOne = 3;
constexpr int32_t kHealthEventHeartRateKindTwo = 4;

// The activity recognition nanoapp's detection state and the platform's code for it.
constexpr std::array<std::pair<uint32_t, int8_t>, 3> kDetectionStates = {{
        {1, 0},
        {3, 1},
        {2, 2},
}};

// The two numberings differ in order as well as in offset (3 becomes 1, 2 stays 2), so a cast or a
// subtraction cannot replace the table. A state without an entry, such as 0, gives nothing, and
// the auto start event that carries it is then refused.
std::optional<int8_t> MapDetectionState(uint32_t state) {
    for (const auto& [nanoapp_state, platform_state] : kDetectionStates) {
        if (nanoapp_state == state) return platform_state;
    }
    return std::nullopt;
}

std::optional<hal::AggregationInfo> AggregationInfoOf(const AggregatedDataType& type) {
    // segment_id is read just for segment types, so whatever it holds otherwise does not reach the
    // platform.
    if (!type.is_segment) return std::nullopt;
    return hal::AggregationInfo{hal::AggregationType::SEGMENT,
                                static_cast<int32_t>(type.segment_id)};
}

// The value of a metric event in the alternative its platform data type expects.
std::optional<hal::MetricValue> MetricValueOf(const SensorEventPayload& payload, MetricTag tag) {
    // The payload must already hold the alternative that belongs to the tag; there is no
    // conversion between alternatives. A float payload for a step count, whose row asks for
    // intValue, gives nothing instead of a rounded number.
    switch (tag) {
        case MetricTag::intValue:
            if (const auto* value = std::get_if<kPayloadUint32>(&payload)) {
                // The platform's int carries the unsigned count bit for bit, so 3000000000 goes
                // out as -1294967296 and the receiver gets the count back by reading it as
                // unsigned.
                return hal::MetricValue::make<MetricTag::intValue>(static_cast<int32_t>(*value));
            }
            return std::nullopt;
        case MetricTag::floatValue:
            if (const auto* value = std::get_if<kPayloadFloat>(&payload)) {
                return hal::MetricValue::make<MetricTag::floatValue>(*value);
            }
            return std::nullopt;
        case MetricTag::byteValue:
            if (const auto* value = std::get_if<kPayloadBytes>(&payload)) {
                return hal::MetricValue::make<MetricTag::byteValue>(*value);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Maps every event with `map`; the empty list as soon as one cannot be mapped.
template <typename MapOne>
std::vector<hal::DataUpdate> MapBatch(const std::vector<SensorEvent>& events, MapOne map) {
    // A batch is delivered whole or not at all. If the second of three events cannot be mapped,
    // the update already built for the first is discarded too and the third is not looked at. The
    // caller cannot tell this result from that of an empty input.
    std::vector<hal::DataUpdate> updates;
    updates.reserve(events.size());
    for (const SensorEvent& event : events) {
        std::optional<hal::DataUpdate> update = map(event);
        if (!update) return {};
        updates.push_back(std::move(*update));
    }
    return updates;
}

std::optional<hal::DataUpdate> MapLocationEvent(const SensorEvent& event) {
    // The type and the payload are separate fields of the event, so both are checked: a location
    // payload under another type is refused, and so is kLocation with another payload.
    if (event.data_type.data_type != S::kLocation) return std::nullopt;
    const auto* location = std::get_if<kPayloadLocation>(&event.payload);
    if (!location) return std::nullopt;
    return hal::DataUpdate::make<hal::DataUpdate::Tag::locationData>(hal::LocationData{
            .latitude = location->latitude_deg,
            .longitude = location->longitude_deg,
            .timestampNanos = static_cast<int64_t>(event.timestamp_ns),
            .gnssField5 = location->gnss_field5,
            .gnssField8 = location->gnss_field8,
    });
}

std::optional<hal::DataUpdate> MapAutoPauseEvent(const SensorEvent& event) {
    if (event.data_type.data_type != S::kAutoPause) return std::nullopt;
    const auto* pause = std::get_if<kPayloadAutoPause>(&event.payload);
    if (!pause) return std::nullopt;
    // The state flag is passed on as it came, in contrast to the detection state of an auto start,
    // which is translated.
    return hal::DataUpdate::make<hal::DataUpdate::Tag::autoExerciseEvent>(
            hal::AutoExerciseEvent::make<hal::AutoExerciseEvent::Tag::autoPause>(
                    hal::AutoExerciseEvent::AutoPauseEvent{
                            .timestampNanos = static_cast<int64_t>(event.timestamp_ns),
                            .stateFlag = pause->state_flag,
                    }));
}

std::optional<hal::DataUpdate> MapAutoExerciseEvent(const SensorEvent& event) {
    const auto timestamp = static_cast<int64_t>(event.timestamp_ns);
    // Stops are handled before any payload is read. Moving the payload check of the start branch
    // above this would refuse stops, since their payload is a placeholder.
    if (event.data_type.data_type == S::kAutoStop) {
        // The activity recognition client sends a placeholder payload with a stop; it means
        // nothing and is not looked at.
        return hal::DataUpdate::make<hal::DataUpdate::Tag::autoExerciseEvent>(
                hal::AutoExerciseEvent::make<hal::AutoExerciseEvent::Tag::autoStop>(
                        hal::AutoExerciseEvent::AutoStopEvent{.timestampNanos = timestamp}));
    }
    if (event.data_type.data_type != S::kAutoStart) return std::nullopt;
    const auto* start = std::get_if<kPayloadAutoStart>(&event.payload);
    if (!start) return std::nullopt;
    const std::optional<int8_t> detection_state = MapDetectionState(start->detection_state);
    // An unknown detection state refuses the event, and through MapBatch the whole batch it came
    // in.
    if (!detection_state) return std::nullopt;
    return hal::DataUpdate::make<hal::DataUpdate::Tag::autoExerciseEvent>(
            hal::AutoExerciseEvent::make<hal::AutoExerciseEvent::Tag::autoStart>(
                    hal::AutoExerciseEvent::AutoStartDetectedEvent{
                            .timestampNanos = timestamp,
                            // The nanoapps number exercise types as the platform does.
                            .exerciseType = static_cast<hal::ExerciseType>(start->exercise_type),
                            .detectionState = *detection_state,
                    }));
}

// Fills one HealthEvent according to the data type. Sleep sets just the code and leaves the heart
// rate samples at their default, while a heart rate notification sets both. The early returns drop
// the half-filled event, so a payload that does not match its type leaves nothing behind.
std::optional<hal::DataUpdate> MapHealthEvent(const SensorEvent& event) {
    hal::HealthEvent health;
    health.timestampNanos = static_cast<int64_t>(event.timestamp_ns);
    if (event.data_type.data_type == S::kSleep) {
        const auto* sleep = std::get_if<kPayloadSleep>(&event.payload);
        if (!sleep) return std::nullopt;
        health.type = sleep->classifier_flag ? kHealthEventSleepClassified : kHealthEventSleep;
    } else if (event.data_type.data_type == S::kHeartRateNotification) {
        const auto* notification = std::get_if<kPayloadHeartRateNotification>(&event.payload);
        if (!notification) return std::nullopt;
        health.type = notification->is_kind_two ? kHealthEventHeartRateKindTwo
                                                : kHealthEventHeartRateKindOne;
        // The samples keep their own timestamps; the one set above is that of the notification
        // event.
        health.heartRateSamples = MapHeartRateNotificationEventToMetricDataType(*notification);
    } else {
        return std::nullopt;
    }
    return hal::DataUpdate::make<hal::DataUpdate::Tag::healthEvent>(std::move(health));
}

// Pairs an internal status with the platform's. With heart_rate_only set, a record of that status
// for a type other than kHeartRate produces no update.
struct DataTypeStatusRow {
    AvailabilityStatus status;
    DataTypeStatus platform_status;
    bool heart_rate_only;
};

constexpr std::array<DataTypeStatusRow, 3> kDataTypeStatuses = {{
        {AvailabilityStatus::kAcquiring, DataTypeStatus::ACQUIRING, false},
        {AvailabilityStatus::kAvailable, DataTypeStatus::AVAILABLE, false},
        // Only the heart rate knows whether the watch is worn.
        {AvailabilityStatus::kUnavailableDeviceOffBody, DataTypeStatus::UNAVAILABLE_DEVICE_OFF_BODY,
         true},
}};

// Location has a status enumeration of its own on the platform. There is no entry for
// kUnavailableDeviceOffBody, so such a record for kLocation is dropped.
constexpr std::array<std::pair<AvailabilityStatus, LocationStatus>, 2> kLocationStatuses = {{
        {AvailabilityStatus::kAcquiring, LocationStatus::ACQUIRING},
        {AvailabilityStatus::kAvailable, LocationStatus::ACQUIRED_UNTETHERED},
}};

std::optional<hal::AvailabilityUpdate> MapAvailability(const Availability& record) {
    const auto timestamp = static_cast<int64_t>(record.timestamp_ns);
    // Location must branch off before the table lookup. It has a platform data type as well, so
    // without this branch it would go out as an ordinary data type availability.
    if (record.data_type == S::kLocation) {
        for (const auto& [status, platform_status] : kLocationStatuses) {
            if (status != record.status) continue;
            return hal::AvailabilityUpdate::make<
                    hal::AvailabilityUpdate::Tag::locationAvailability>(
                    hal::AvailabilityUpdate::LocationAvailability{
                            .locationAvailabilityStatus = platform_status,
                            .elapsedTimeSinceBootNanos = timestamp,
                    });
        }
        return std::nullopt;
    }
    const std::optional<hal::DataType> data_type = MapSensorDataTypeToHalDataType(record.data_type);
    // Types without a platform counterpart, such as kActivityRecognition, have no availability to
    // report.
    if (!data_type) return std::nullopt;
    for (const DataTypeStatusRow& row : kDataTypeStatuses) {
        if (row.status != record.status) continue;
        if (row.heart_rate_only && record.data_type != S::kHeartRate) return std::nullopt;
        return hal::AvailabilityUpdate::make<hal::AvailabilityUpdate::Tag::dataTypeAvailability>(
                hal::AvailabilityUpdate::DataTypeAvailability{
                        .dataType = *data_type,
                        .dataTypeAvailabilityStatus = row.platform_status,
                        .elapsedTimeSinceBootNanos = timestamp,
                });
    }
    return std::nullopt;
}

// The threshold of an achieved goal in the alternative its data type expects; nothing when a
// count cannot be represented.
std::optional<hal::DataTypeGoal::GoalThreshold> AchievedGoalThreshold(GoalTag tag,
                                                                      SensorDataType type,
                                                                      float value) {
    // The tag comes from the goal's data type, not from the event, since the nanoapp reports the
    // threshold as a float whatever the type. A step goal of 10000.0 therefore goes back as the
    // int 10000, a distance goal as the float it came as.
    switch (tag) {
        case GoalTag::floatValue:
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::floatValue>(value);
        case GoalTag::intValue: {
            // A negative threshold is the platform's own (it accepts any non-zero int) and goes
            // back unchanged; otherwise the platform's int is the nanoapp's unsigned count, bit
            // for bit.
            if (value < 0.0f) {
                const std::optional<int32_t> threshold = FloatToInteger<int32_t>(value);
                if (!threshold) return std::nullopt;
                return hal::DataTypeGoal::GoalThreshold::make<GoalTag::intValue>(*threshold);
            }
            // A plain cast of a float outside the target's range is undefined in C++, hence the
            // checked conversion. NaN compares false with zero above, so it arrives here and not
            // in the negative branch.
            const std::optional<uint32_t> count = FloatToInteger<uint32_t>(value);
            if (!count) return std::nullopt;
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::intValue>(
                    static_cast<int32_t>(*count));
        }
        case GoalTag::byteValue:
            // The goal was reached all the same: a threshold that cannot be encoded is sent as
            // an empty message rather than dropping the goal.
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::byteValue>(
                    EncodeByteArrayThreshold(type, value).value_or(std::vector<uint8_t>{}));
    }
    return std::nullopt;
}

}  // namespace

// Looks up the table in the direction from internal to platform type, for example kHeartRate to
// HEART_RATE_BPM. Nothing is returned for a type without a row.
std::optional<hal::DataType> MapSensorDataTypeToHalDataType(SensorDataType type) {
    const DataTypeRow* row = FindDataTypeRow(type);
    if (!row) return std::nullopt;
    return row->data_type;
}

// Types without a platform data type are skipped, so the result can be shorter than the input and
// its positions need not line up with it. Order and duplicates are kept.
std::vector<hal::DataType> MapSensorDataTypeToHalDataTypeVector(
        const std::vector<SensorDataType>& types) {
    std::vector<hal::DataType> data_types;
    data_types.reserve(types.size());
    for (const SensorDataType type : types) {
        if (const std::optional<hal::DataType> data_type = MapSensorDataTypeToHalDataType(type)) {
            data_types.push_back(*data_type);
        }
    }
    return data_types;
}

// Having a metric value in the table is not enough to be in this set: kDurationWorkout and
// kAutoPause have an int alternative there for their offsets, yet are not delivered as MetricData.
bool IsMetricDataType(const SensorDataType& type) { return Contains(kMetricDataTypes, type); }

// Statistics types can be goal types as well: kHeartRateStats has a float threshold, while
// kFlightsOfStairsAlwaysOn has none although it is a metric.
bool IsGoalDataType(const SensorDataType& type) {
    const DataTypeRow* row = FindDataTypeRow(type);
    return row && row->goal_threshold.has_value();
}

std::optional<hal::DataUpdate> MapSensorEventToMetricDataUpdate(const SensorEvent& event) {
    if (!IsMetricDataType(event.data_type.data_type)) return std::nullopt;
    // The one row of the type gives both its platform data type and its value alternative.
    const DataTypeRow* row = FindDataTypeRow(event.data_type.data_type);
    // The set and the table are maintained separately. This check keeps a type added to the set,
    // but lacking a value alternative in its row, from dereferencing an empty optional.
    if (!row || !row->metric_value) return std::nullopt;
    std::optional<hal::MetricValue> value = MetricValueOf(event.payload, *row->metric_value);
    if (!value) return std::nullopt;
    return hal::DataUpdate::make<hal::DataUpdate::Tag::metricData>(hal::MetricData{
            .dataType = row->data_type,
            .timestampNanos = static_cast<int64_t>(event.timestamp_ns),
            .value = std::move(*value),
            .accuracy = static_cast<int32_t>(event.accuracy),
            .aggregationInfo = AggregationInfoOf(event.data_type),
    });
}

std::optional<hal::DataUpdate> MapSensorEventToStatsDataUpdate(const SensorEvent& event) {
    // The offset column also serves to recognise statistics: kFloatStats and kIntStats occur just
    // on the statistics rows, and they tell which payload to expect. kSpeedStats needs float
    // statistics, kStepsPerMinuteStats integer ones.
    const DataTypeRow* row = FindDataTypeRow(event.data_type.data_type);
    if (!row) return std::nullopt;
    hal::StatsValue value;
    if (row->offset == OffsetKind::kFloatStats) {
        const auto* stats = std::get_if<kPayloadFloatStats>(&event.payload);
        if (!stats) return std::nullopt;
        // The values are given by position, so minimum, maximum and average must stay in the field
        // order of the platform's structure.
        value.set<hal::StatsValue::Tag::floatStatsValue>(
                hal::StatsValue::FloatStatsValue{stats->minimum, stats->maximum, stats->average});
    } else if (row->offset == OffsetKind::kIntStats) {
        const auto* stats = std::get_if<kPayloadIntStats>(&event.payload);
        if (!stats) return std::nullopt;
        value.set<hal::StatsValue::Tag::intStatsValue>(
                hal::StatsValue::IntStatsValue{stats->minimum, stats->maximum, stats->average});
    } else {
        return std::nullopt;  // not a statistics type
    }
    return hal::DataUpdate::make<hal::DataUpdate::Tag::statsData>(hal::StatsData{
            .dataType = row->data_type,
            .timestampNanos = static_cast<int64_t>(event.timestamp_ns),
            .value = std::move(value),
            .aggregationInfo = AggregationInfoOf(event.data_type),
    });
}

std::vector<hal::DataUpdate> MapSensorEventsToMetricsAndStatsDataUpdates(
        const std::vector<SensorEvent>& events) {
    // Metrics and statistics may be mixed in one batch, and the updates keep the order of the
    // events. Any other kind, such as a location, is refused by the metric mapper and so empties
    // the batch.
    return MapBatch(events, [](const SensorEvent& event) {
        return IsStatsDataType(event.data_type.data_type) ? MapSensorEventToStatsDataUpdate(event)
                                                          : MapSensorEventToMetricDataUpdate(event);
    });
}

std::vector<hal::DataUpdate> MapSensorEventsToLocationDataUpdates(
        const std::vector<SensorEvent>& events) {
    return MapBatch(events, MapLocationEvent);
}

// Takes kAutoPause events alone; an automatic start or stop among them empties the result.
std::vector<hal::DataUpdate> MapSensorEventsToAutoPauseDataUpdates(
        const std::vector<SensorEvent>& events) {
    return MapBatch(events, MapAutoPauseEvent);
}

// Takes starts and stops, in any mix. Pauses have to go through
// MapSensorEventsToAutoPauseDataUpdates, because one of them here would empty the batch.
std::vector<hal::DataUpdate> MapSensorEventsToAutoExerciseDataUpdates(
        const std::vector<SensorEvent>& events) {
    return MapBatch(events, MapAutoExerciseEvent);
}

std::vector<hal::DataUpdate> MapSensorEventsToHealthEventDataUpdates(
        const std::vector<SensorEvent>& events) {
    return MapBatch(events, MapHealthEvent);
}

// Gives one heart rate metric for each sample, in the same order. No sample can be refused, so an
// empty result means that the notification carried none.
std::vector<hal::MetricData> MapHeartRateNotificationEventToMetricDataType(
        const HeartRateNotificationEvent& event) {
    std::vector<hal::MetricData> samples;
    samples.reserve(event.samples.size());
    for (const HeartRateSample& sample : event.samples) {
        samples.push_back(hal::MetricData{
                .dataType = hal::DataType::HEART_RATE_BPM,
                .timestampNanos = static_cast<int64_t>(sample.timestamp_ns),
                .value = hal::MetricValue::make<MetricTag::floatValue>(sample.bpm),
                .accuracy = static_cast<int32_t>(sample.accuracy),
                .aggregationInfo = std::nullopt,
        });
    }
    return samples;
}

// Returns one goal or an empty list. The checks run from the type to the payload to the threshold,
// and the first that fails ends the mapping.
std::vector<hal::AchievedGoal> MapSensorEventToAchievedGoal(const SensorEvent& event) {
    const SensorDataType type = event.data_type.data_type;
    if (!IsGoalDataType(type)) return {};
    const std::optional<hal::DataType> data_type = MapSensorDataTypeToHalDataType(type);
    if (!data_type) return {};
    const auto* threshold_event = std::get_if<kPayloadThreshold>(&event.payload);
    // Thresholds in a format other than 0 are not interpreted, and the event yields no goal.
    if (!threshold_event || threshold_event->threshold_format != 0) return {};
    const std::optional<GoalTag> tag = GetExpectedGoalThresholdTag(*data_type);
    if (!tag) return {};

    std::optional<hal::DataTypeGoal::GoalThreshold> threshold =
            AchievedGoalThreshold(*tag, type, threshold_event->threshold);
    if (!threshold) return {};
    // Rebuilds the goal from what the event reports. Any non-zero goal_kind becomes 1, and the
    // goal's id is repeated in the AchievedGoal below.
    hal::DataTypeGoal goal{
            .dataType = *data_type,
            .threshold = std::move(*threshold),
            .goalKind = static_cast<int8_t>(threshold_event->goal_kind != 0 ? 1 : 0),
            .id = threshold_event->goal_id,
            .goalField3 = 0,
            .goalField4 = 0,
            .aggregationInfo = std::nullopt,
    };

    return {hal::AchievedGoal{
            .goal = std::move(goal),
            .timestampNanos = static_cast<int64_t>(event.timestamp_ns),
            .goalId = threshold_event->goal_id,
    }};
}

std::vector<hal::AvailabilityUpdate> BuildAvailabilityUpdates(
        const std::vector<Availability>& records) {
    std::vector<hal::AvailabilityUpdate> updates;
    updates.reserve(records.size());
    for (const Availability& record : records) {
        // Records are independent of each other here, unlike the events in MapBatch: one that
        // cannot be mapped is left out and the rest still go to the platform.
        if (std::optional<hal::AvailabilityUpdate> update = MapAvailability(record)) {
            updates.push_back(std::move(*update));
        }
    }
    return updates;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
