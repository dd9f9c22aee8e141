// Event mapping: the reverse data type lookup over every internal type, metric and statistics
// events against every payload alternative, the batch rule, detections, achieved goals and
// availability.
#include "mapping/EventMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "mapping/RequestMapping.h"
#include "orx_hal_oem_move_score.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using hal::DataType;
using hal::DataUpdate;
using S = SensorDataType;
using MetricTag = hal::MetricValue::Tag;
using GoalTag = hal::DataTypeGoal::GoalThreshold::Tag;

// Exclusive upper end of the internal type values. The loops below walk the plain integers and
// cast them, so a type added before kNumSensorDataTypes is covered without touching the loops, but
// the fixed counts (40, 33 and 9) must then be checked again.
constexpr int kNumTypes = static_cast<int>(S::kNumSensorDataTypes);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One payload of each alternative, in index order.
std::vector<SensorEventPayload> EveryPayload() {
    // The index is spelled out for each entry, so a payload can't land in another alternative
    // through conversion. The loops over this list see only what is listed here, so an alternative
    // added to the variant needs an entry too.
    return {
            SensorEventPayload(std::in_place_index<kPayloadFloat>, 1.5f),
            SensorEventPayload(std::in_place_index<kPayloadLocation>,
                               SensorLocationData{1.0, 2.0, 3.f, 4.f}),
            SensorEventPayload(std::in_place_index<kPayloadUint32>, 7u),
            SensorEventPayload(std::in_place_index<kPayloadAutoPause>, SensorAutoPauseData{true}),
            SensorEventPayload(std::in_place_index<kPayloadSleep>, SleepDetectedEvent{true}),
            SensorEventPayload(std::in_place_index<kPayloadHeartRateNotification>,
                               HeartRateNotificationEvent{true, {}}),
            SensorEventPayload(std::in_place_index<kPayloadBytes>, std::vector<uint8_t>{9, 8}),
            SensorEventPayload(std::in_place_index<kPayloadThreshold>,
                               ThresholdEvent{5, 0, 10.f, 0}),
            SensorEventPayload(std::in_place_index<kPayloadAutoStart>, SensorAutoStartData{1, 2}),
            SensorEventPayload(std::in_place_index<kPayloadIntStats>, Stats<int32_t>{1, 3, 2}),
            SensorEventPayload(std::in_place_index<kPayloadFloatStats>, Stats<float>{1, 3, 2}),
    };
}

// The defaults are part of the expectations further down: 1000 comes back as timestampNanos,
// kMedium as accuracy 4, and is_segment false means no aggregation info. Changing one of them
// breaks the tests that leave it out.
SensorEvent Event(S type, SensorEventPayload payload, uint64_t timestamp_ns = 1000,
                  bool is_segment = false, uint32_t segment_id = 0) {
    return SensorEvent{{type, segment_id, is_segment},
                       timestamp_ns,
                       SensorAccuracy::kMedium,
                       std::move(payload)};
}

// ---- Reverse lookup and type sets ---------------------------------------------------------------

TEST(ReverseDataTypeLookupTest, EveryInternalTypeRoundTrips) {
    int mapped = 0;
    // Starts below zero and ends past kNumTypes, so values that are no enumerator are looked up as
    // well; they must give nullopt rather than some neighbouring platform type.
    for (int value = -2; value <= kNumTypes + 2; ++value) {
        SCOPED_TRACE("type " + std::to_string(value));
        const auto type = static_cast<S>(value);
        const std::optional<DataType> data_type = MapSensorDataTypeToHalDataType(type);
        // Three ways to have no platform type: zero or a negative value, a value at or past the
        // count, and kActivityRecognition, which lies inside the range but has no counterpart.
        if (value <= 0 || value >= kNumTypes || type == S::kActivityRecognition) {
            EXPECT_FALSE(data_type);
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(data_type);
        EXPECT_EQ(MapDataTypeToSensorDataType(*data_type), type);
        ++mapped;
    }
    // Values 1 to kNumTypes - 1 are candidates and kActivityRecognition drops out, which leaves
    // kNumTypes - 2. With 10 types that would be 9 candidates and 8 mapped.
    EXPECT_EQ(mapped, kNumTypes - 2);
}

// Types that can't be mapped are skipped one by one and the rest keep their order: six go in,
// three come out. This differs from the event batches below, where one bad entry empties the whole
// result.
TEST(ReverseDataTypeLookupTest, SupportedTypesVectorLeavesOutTypesWithoutAPlatformType) {
    EXPECT_EQ(MapSensorDataTypeToHalDataTypeVector({S::kHeartRate, S::kActivityRecognition,
                                                    S::kUnsupported, S::kMsaAlwaysOn,
                                                    static_cast<S>(100), S::kLocation}),
              (std::vector<DataType>{DataType::HEART_RATE_BPM, static_cast<DataType>(65536 + 6),
                                     DataType::LOCATION}));
}

TEST(TypeSetsTest, MetricAndGoalSets) {
    // Written out by hand instead of derived from IsMetricDataType, so a type that enters or
    // leaves the metric set by accident shows up as a difference.
    const std::set<S> metric = {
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
    };
    // A std::set silently swallows duplicates, so a type listed twice in place of another would go
    // unnoticed without this size check.
    ASSERT_EQ(metric.size(), 40u);
    int goal_count = 0;
    // Runs from one below zero to one past the last type. Neither end is in the set or has a
    // platform type, so both predicates must answer false there.
    for (int value = -1; value <= kNumTypes; ++value) {
        SCOPED_TRACE("type " + std::to_string(value));
        const auto type = static_cast<S>(value);
        EXPECT_EQ(IsMetricDataType(type), metric.count(type) == 1);
        const std::optional<DataType> data_type = MapSensorDataTypeToHalDataType(type);
        // A type counts as a goal type exactly when its platform type has an expected threshold
        // tag. The left operand guards the dereference for types that have no platform type.
        const bool goal = data_type && GetExpectedGoalThresholdTag(*data_type);
        EXPECT_EQ(IsGoalDataType(type), goal);
        goal_count += goal;
    }
    // The comparison in the loop would still hold if IsGoalDataType and the threshold tag table
    // lost the same type together; the fixed total catches that.
    EXPECT_EQ(goal_count, 33);
}

// ---- Metric and statistics events ---------------------------------------------------------------

uint32_t PayloadIndexFor(MetricTag tag) {
    // Ties the value tag of the platform side to the sensor payload that may feed it. Other
    // payloads, such as locations or statistics, never feed a metric.
    switch (tag) {
        case MetricTag::intValue:
            return kPayloadUint32;
        case MetricTag::floatValue:
            return kPayloadFloat;
        case MetricTag::byteValue:
            return kPayloadBytes;
    }
    // Matches no payload index, so a tag without a case above makes the metric test expect a
    // refusal for every payload, and it fails as soon as one is mapped.
    return 99;
}

// Crosses every metric type with all eleven payloads: one is accepted and the other ten are
// refused. The expected alternative comes from GetExpectedMetricValueTag, so event mapping has to
// agree with that table.
TEST(MetricEventTest, EveryMetricTypeTakesOnlyItsOwnPayloadAlternative) {
    for (int value = 0; value < kNumTypes; ++value) {
        const auto type = static_cast<S>(value);
        // Also protects the next line, which dereferences the platform type unchecked: every
        // metric type must have one.
        if (!IsMetricDataType(type)) continue;
        const DataType data_type = *MapSensorDataTypeToHalDataType(type);
        const std::optional<MetricTag> tag = GetExpectedMetricValueTag(data_type);
        ASSERT_TRUE(tag) << value;
        for (const SensorEventPayload& payload : EveryPayload()) {
            SCOPED_TRACE("type " + std::to_string(value) + " payload " +
                         std::to_string(payload.index()));
            const auto update = MapSensorEventToMetricDataUpdate(Event(type, payload));
            // A mismatch is refused, not converted. A step count that arrives as the float 1.5
            // gives no update, although it could be turned into an integer.
            if (payload.index() != PayloadIndexFor(*tag)) {
                EXPECT_FALSE(update);
                continue;
            }
            ASSERT_TRUE(update);
            ASSERT_EQ(update->getTag(), DataUpdate::Tag::metricData);
            const hal::MetricData& metric = update->get<DataUpdate::Tag::metricData>();
            EXPECT_EQ(metric.dataType, data_type);
            EXPECT_EQ(metric.timestampNanos, 1000);
            // 4 is the platform number for kMedium, the accuracy Event() sets. The health event
            // test pins two more: kHigh gives 5 and kNoContact gives 1.
            EXPECT_EQ(metric.accuracy, 4);
            EXPECT_FALSE(metric.aggregationInfo);
            EXPECT_EQ(metric.value.getTag(), *tag);
        }
    }
}

TEST(MetricEventTest, ValuesAreCarriedUnchanged) {
    // The unsigned payload moves into a signed 32-bit value with its bits kept, so 0xFFFFFFFF
    // reads back as -1. It is neither clamped nor refused. Index 2 selects the uint32 alternative.
    const auto steps = MapSensorEventToMetricDataUpdate(
            Event(S::kStepCounterWorkout, SensorEventPayload(std::in_place_index<2>, 0xFFFFFFFFu)));
    ASSERT_TRUE(steps);
    EXPECT_EQ(steps->get<DataUpdate::Tag::metricData>().value, hal::MetricValue(int32_t{-1}));
    const auto bytes = MapSensorEventToMetricDataUpdate(
            Event(S::kSwim, SensorEventPayload(std::vector<uint8_t>{1, 2, 3})));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->get<DataUpdate::Tag::metricData>().value,
              hal::MetricValue(std::vector<uint8_t>{1, 2, 3}));
}

TEST(MetricEventTest, OnlyPerSegmentEventsCarryTheirSegment) {
    // Both events in this test carry segment id 7 and differ only in is_segment. The flag alone
    // decides whether aggregation info is filled in; a non-zero id without the flag is ignored.
    const auto segment = MapSensorEventToMetricDataUpdate(
            Event(S::kDistanceWorkout, SensorEventPayload(2.f), 5, true, 7));
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->get<DataUpdate::Tag::metricData>().aggregationInfo,
              (hal::AggregationInfo{hal::AggregationType::SEGMENT, 7}));
    const auto whole = MapSensorEventToMetricDataUpdate(
            Event(S::kDistanceWorkout, SensorEventPayload(2.f), 5, false, 7));
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->get<DataUpdate::Tag::metricData>().aggregationInfo);
}

// Same crossing as for metrics, but the accepted payload depends on the type alone: two types take
// integer statistics, the others float statistics. Every event is a segment event here, so
// aggregation info is expected throughout.
TEST(StatsEventTest, EveryStatsTypeTakesOnlyItsOwnStatsAlternative) {
    int stats_types = 0;
    for (int value = 0; value < kNumTypes; ++value) {
        const auto type = static_cast<S>(value);
        if (!IsStatsDataType(type)) continue;
        ++stats_types;
        // The only two integer types. A new integer statistic must be added here, or the test will
        // expect it to take the float payload.
        const bool int_stats =
                type == S::kStepsPerMinuteStats || type == S::kGroundContactTimeStats;
        const uint32_t expected_index = int_stats ? kPayloadIntStats : kPayloadFloatStats;
        for (const SensorEventPayload& payload : EveryPayload()) {
            SCOPED_TRACE("type " + std::to_string(value) + " payload " +
                         std::to_string(payload.index()));
            const auto update = MapSensorEventToStatsDataUpdate(Event(type, payload, 9, true, 3));
            if (payload.index() != expected_index) {
                EXPECT_FALSE(update);
                continue;
            }
            ASSERT_TRUE(update);
            const hal::StatsData& stats = update->get<DataUpdate::Tag::statsData>();
            EXPECT_EQ(stats.dataType, *MapSensorDataTypeToHalDataType(type));
            EXPECT_EQ(stats.timestampNanos, 9);
            EXPECT_EQ(stats.aggregationInfo,
                      (hal::AggregationInfo{hal::AggregationType::SEGMENT, 3}));
            if (int_stats) {
                // The three numbers differ from each other, so two fields swapped during the copy
                // would show. They match the statistics entries in EveryPayload().
                EXPECT_EQ(stats.value, hal::StatsValue(hal::StatsValue::IntStatsValue{1, 3, 2}));
            } else {
                EXPECT_EQ(stats.value, hal::StatsValue(hal::StatsValue::FloatStatsValue{1, 3, 2}));
            }
        }
    }
    // Two integer and seven float types. Without the total, a type dropped from IsStatsDataType
    // would simply be skipped by the loop.
    EXPECT_EQ(stats_types, 9);
    // A metric type is no statistic, whatever its payload.
    EXPECT_FALSE(MapSensorEventToStatsDataUpdate(
            Event(S::kHeartRate, SensorEventPayload(Stats<float>{1, 2, 3}))));
}

TEST(MetricsAndStatsBatchTest, BatchIsMappedWholeOrNotAtAll) {
    const SensorEvent heart_rate = Event(S::kHeartRate, SensorEventPayload(80.f));
    const SensorEvent speed_stats = Event(S::kSpeedStats, SensorEventPayload(Stats<float>{}));
    // Metrics and statistics may be mixed in one batch, and the updates come out in the order of
    // the events.
    const auto both = MapSensorEventsToMetricsAndStatsDataUpdates({heart_rate, speed_stats});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].getTag(), DataUpdate::Tag::metricData);
    EXPECT_EQ(both[1].getTag(), DataUpdate::Tag::statsData);

    // Each entry breaks the mapping for a different reason. The duration has a payload that fits
    // an integer metric, so it is the type that fails there; the step count and the speed
    // statistics have valid types and fail on the payload.
    struct Case {
        const char* name;
        SensorEvent bad;
    } cases[] = {
            {"step count with a float payload",
             Event(S::kStepCounterWorkout, SensorEventPayload(12.f))},
            {"duration is not a metric", Event(S::kDurationWorkout, SensorEventPayload(3u))},
            {"int stats payload for float stats",
             Event(S::kSpeedStats, SensorEventPayload(Stats<int32_t>{}))},
            {"unsupported type", Event(S::kUnsupported, SensorEventPayload(1.f))},
            {"type outside the enumeration", Event(static_cast<S>(77), SensorEventPayload(1.f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The heart rate event maps on its own, as shown above, yet it is dropped together with
        // the bad one. A caller must not expect a partial result.
        EXPECT_TRUE(MapSensorEventsToMetricsAndStatsDataUpdates({heart_rate, c.bad}).empty());
    }
    // An empty batch gives the same empty result as a failed one, so the return value alone
    // doesn't tell the two apart.
    EXPECT_TRUE(MapSensorEventsToMetricsAndStatsDataUpdates({}).empty());
}

// ---- Locations and detections -------------------------------------------------------------------

TEST(LocationBatchTest, LocationsOnly) {
    // The time is not part of the sensor payload. It is taken from the event, which is why 123
    // appears between the coordinates and the last two floats in the expected value.
    const SensorEvent fix = Event(
            S::kLocation, SensorEventPayload(SensorLocationData{47.5, -122.25, 5.f, 8.f}), 123);
    const auto updates = MapSensorEventsToLocationDataUpdates({fix});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].get<DataUpdate::Tag::locationData>(),
              (hal::LocationData{47.5, -122.25, 123, 5.f, 8.f}));

    // kOemLocation is a metric type and doesn't belong in this batch even with a location payload.
    // The valid fix before it is lost as well.
    EXPECT_TRUE(MapSensorEventsToLocationDataUpdates(
                        {fix, Event(S::kOemLocation, SensorEventPayload(SensorLocationData{}))})
                        .empty());
    // The right type isn't enough; the payload must also hold the location alternative.
    EXPECT_TRUE(MapSensorEventsToLocationDataUpdates({Event(S::kLocation, SensorEventPayload(1.f))})
                        .empty());
}

TEST(AutoPauseBatchTest, AutoPauseEventsOnly) {
    // The update joins two sources: 55 is the event's timestamp and true is the flag from the
    // payload.
    const auto updates = MapSensorEventsToAutoPauseDataUpdates(
            {Event(S::kAutoPause, SensorEventPayload(SensorAutoPauseData{true}), 55)});
    ASSERT_EQ(updates.size(), 1u);
    const auto& event = updates[0].get<DataUpdate::Tag::autoExerciseEvent>();
    ASSERT_EQ(event.getTag(), hal::AutoExerciseEvent::Tag::autoPause);
    EXPECT_EQ(event.get<hal::AutoExerciseEvent::Tag::autoPause>(),
              (hal::AutoExerciseEvent::AutoPauseEvent{55, true}));

    // SleepDetectedEvent also holds a single flag, but it is a different alternative and isn't
    // accepted in its place.
    EXPECT_TRUE(MapSensorEventsToAutoPauseDataUpdates(
                        {Event(S::kAutoPause, SensorEventPayload(SleepDetectedEvent{}))})
                        .empty());
    // The reverse case: a valid pause payload under another type fails too, so type and payload
    // are both checked.
    EXPECT_TRUE(MapSensorEventsToAutoPauseDataUpdates(
                        {Event(S::kAutoStop, SensorEventPayload(SensorAutoPauseData{}))})
                        .empty());
}

TEST(AutoExerciseBatchTest, DetectionStatesFollowTheCodeTable) {
    // Sensor state first, platform state second. The mapping is no plain offset: 1 becomes 0, but
    // 3 becomes 1 and 2 stays 2, so subtracting one would swap the last two.
    const std::pair<uint32_t, int8_t> states[] = {{1, 0}, {3, 1}, {2, 2}};
    for (const auto& [state, expected] : states) {
        SCOPED_TRACE("state " + std::to_string(state));
        const auto updates = MapSensorEventsToAutoExerciseDataUpdates(
                {Event(S::kAutoStart, SensorEventPayload(SensorAutoStartData{state, 2}), 66)});
        ASSERT_EQ(updates.size(), 1u);
        const auto& event = updates[0].get<DataUpdate::Tag::autoExerciseEvent>();
        ASSERT_EQ(event.getTag(), hal::AutoExerciseEvent::Tag::autoStart);
        EXPECT_EQ(event.get<hal::AutoExerciseEvent::Tag::autoStart>(),
                  (hal::AutoExerciseEvent::AutoStartDetectedEvent{66, hal::ExerciseType::RUNNING,
                                                                  expected}));
    }
    // The values on either side of the known range 1 to 3, and the largest possible one. An
    // unknown state fails the batch instead of falling back to a default state.
    for (const uint32_t unknown : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(
                MapSensorEventsToAutoExerciseDataUpdates(
                        {Event(S::kAutoStart, SensorEventPayload(SensorAutoStartData{unknown, 2}))})
                        .empty())
                << unknown;
    }
}

TEST(AutoExerciseBatchTest, StopIgnoresItsPayloadAndOtherTypesFailTheBatch) {
    // A stop carries nothing but its time, so each of the eleven payloads must give the same
    // update with timestamp 77.
    for (const SensorEventPayload& payload : EveryPayload()) {
        const auto updates =
                MapSensorEventsToAutoExerciseDataUpdates({Event(S::kAutoStop, payload, 77)});
        ASSERT_EQ(updates.size(), 1u) << payload.index();
        EXPECT_EQ(updates[0].get<DataUpdate::Tag::autoExerciseEvent>(),
                  hal::AutoExerciseEvent::make<hal::AutoExerciseEvent::Tag::autoStop>(
                          hal::AutoExerciseEvent::AutoStopEvent{77}));
    }
    // Valid despite the float payload, as the loop above shows, so in the two batches below it is
    // the second event that causes the failure.
    const SensorEvent stop = Event(S::kAutoStop, SensorEventPayload(0.f));
    // Unlike a stop, a start needs its own payload.
    EXPECT_TRUE(MapSensorEventsToAutoExerciseDataUpdates(
                        {stop, Event(S::kAutoStart, SensorEventPayload(0.f))})
                        .empty());
    // Pauses have a mapping function of their own and are refused here even with a correct
    // payload.
    EXPECT_TRUE(MapSensorEventsToAutoExerciseDataUpdates(
                        {stop, Event(S::kAutoPause, SensorEventPayload(SensorAutoPauseData{}))})
                        .empty());
}

TEST(HealthEventBatchTest, SleepAndHeartRateNotifications) {
    // Each sample has its own value, accuracy and time, so a mix-up between samples or with the
    // time of the event (4) would show.
    const HeartRateNotificationEvent notification{true,
                                                  {{60.f, SensorAccuracy::kHigh, 10},
                                                   {61.f, SensorAccuracy::kLow, 20},
                                                   {62.5f, SensorAccuracy::kNoContact, 30}}};
    const auto updates = MapSensorEventsToHealthEventDataUpdates({
            Event(S::kSleep, SensorEventPayload(SleepDetectedEvent{false}), 1),
            Event(S::kSleep, SensorEventPayload(SleepDetectedEvent{true}), 2),
            Event(S::kHeartRateNotification,
                  SensorEventPayload(HeartRateNotificationEvent{false, {}}), 3),
            Event(S::kHeartRateNotification, SensorEventPayload(notification), 4),
    });
    ASSERT_EQ(updates.size(), 4u);
    // The platform type combines the sensor type with the flag in the payload: sleep false gives 1
    // and true gives 2, notification false gives 3 and true gives 4.
    const int32_t expected_types[] = {1, 2, 3, 4};
    for (size_t i = 0; i < updates.size(); ++i) {
        const hal::HealthEvent& event = updates[i].get<DataUpdate::Tag::healthEvent>();
        EXPECT_EQ(event.type, expected_types[i]);
        // The events were stamped 1 to 4 in input order, so this also checks that the order is
        // kept.
        EXPECT_EQ(event.timestampNanos, static_cast<int64_t>(i + 1));
    }
    const auto& samples = updates[3].get<DataUpdate::Tag::healthEvent>().heartRateSamples;
    ASSERT_EQ(samples.size(), 3u);
    // A sample becomes a complete heart rate metric with its own time, 30, and accuracy 1 for
    // kNoContact. It has no aggregation info.
    EXPECT_EQ(samples[2], (hal::MetricData{DataType::HEART_RATE_BPM, 30, hal::MetricValue(62.5f), 1,
                                           std::nullopt}));
    EXPECT_EQ(samples[0].accuracy, 5);
    EXPECT_TRUE(updates[0].get<DataUpdate::Tag::healthEvent>().heartRateSamples.empty());

    // Both kinds of health event are allowed in this batch, but each only with its own payload: a
    // sleep event holding a notification is refused.
    EXPECT_TRUE(MapSensorEventsToHealthEventDataUpdates(
                        {Event(S::kSleep, SensorEventPayload(HeartRateNotificationEvent{}))})
                        .empty());
    EXPECT_TRUE(MapSensorEventsToHealthEventDataUpdates(
                        {Event(S::kHeartRate, SensorEventPayload(SleepDetectedEvent{}))})
                        .empty());
}

// ---- Achieved goals -----------------------------------------------------------------------------

SensorEvent GoalEvent(S type, float threshold, uint32_t format = 0, uint32_t goal_kind = 0) {
    // The payload takes the goal kind before the threshold, so the argument order differs from the
    // parameters above. The event is always marked as segment 3, which lets the tests show that an
    // achieved goal doesn't pass that on.
    return Event(type, SensorEventPayload(ThresholdEvent{42, goal_kind, threshold, format}), 900,
                 true, 3);
}

TEST(AchievedGoalTest, ThresholdTakesTheTypesAlternative) {
    // Steps use the integer alternative, so the sensor's float threshold 1000.5 is reported as
    // 1000. The id 42 from the payload appears twice in the result, as goalId and as the id of the
    // goal itself.
    const auto steps = MapSensorEventToAchievedGoal(GoalEvent(S::kStepCounterWorkout, 1000.5f));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].timestampNanos, 900);
    EXPECT_EQ(steps[0].goalId, 42);
    const hal::DataTypeGoal& goal = steps[0].goal;
    EXPECT_EQ(goal.dataType, DataType::EXERCISE_STEP_COUNT);
    EXPECT_EQ(goal.threshold, hal::DataTypeGoal::GoalThreshold::make<GoalTag::intValue>(1000));
    EXPECT_EQ(goal.goalKind, 0);
    EXPECT_EQ(goal.id, 42);
    EXPECT_EQ(goal.goalField3, 0);
    EXPECT_EQ(goal.goalField4, 0);
    EXPECT_FALSE(goal.aggregationInfo);  // not even for a per-segment goal

    // A negative integer threshold (the platform may set one) comes back as it was set.
    const auto negative = MapSensorEventToAchievedGoal(GoalEvent(S::kStepCounterWorkout, -7.f));
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0].goal.threshold,
              hal::DataTypeGoal::GoalThreshold::make<GoalTag::intValue>(-7));

    // Speed uses the float alternative, so 2.5 stays as it is. The last argument is the goal kind
    // and must reach goalKind unchanged.
    const auto speed = MapSensorEventToAchievedGoal(GoalEvent(S::kSpeed, 2.5f, 0, 1));
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(speed[0].goal.threshold,
              hal::DataTypeGoal::GoalThreshold::make<GoalTag::floatValue>(2.5f));
    EXPECT_EQ(speed[0].goal.goalKind, 1);

    // The move score threshold travels as a serialized protobuf message. It is parsed back instead
    // of compared byte by byte, so the test depends on the content and not on the encoding.
    const auto move = MapSensorEventToAchievedGoal(GoalEvent(S::kMoveScoreAlwaysOn, 33.f));
    ASSERT_EQ(move.size(), 1u);
    ASSERT_EQ(move[0].goal.threshold.getTag(), GoalTag::byteValue);
    const auto& bytes = move[0].goal.threshold.get<GoalTag::byteValue>();
    ::orx_hal::oem::move_score::MoveScoreGoal message;
    ASSERT_TRUE(message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(message.threshold(), 33.f);

    // A threshold the message cannot hold still reports the goal, with empty bytes.
    const auto ebm = MapSensorEventToAchievedGoal(GoalEvent(S::kEbmWorkout, -4.f));
    ASSERT_EQ(ebm.size(), 1u);
    EXPECT_EQ(ebm[0].goal.threshold,
              hal::DataTypeGoal::GoalThreshold::make<GoalTag::byteValue>(std::vector<uint8_t>{}));
}

TEST(AchievedGoalTest, UnmappableEventsYieldNoGoal) {
    struct Case {
        const char* name;
        // The step counts fail on range, not on sign: -7 is accepted above, while 5e9 and -5e9 lie
        // outside the signed 32-bit range of about ±2.1e9. NaN compares false with every limit, so
        // a check that only looks for values too large or too small would let it through.
        SensorEvent event;
    } cases[] = {
            {"other threshold format", GoalEvent(S::kSpeed, 2.f, 1)},
            {"type without goals", GoalEvent(S::kFlightsOfStairsAlwaysOn, 2.f)},
            {"unsupported type", GoalEvent(S::kUnsupported, 2.f)},
            {"type outside the enumeration", GoalEvent(static_cast<S>(-3), 2.f)},
            {"payload is not a threshold", Event(S::kSpeed, SensorEventPayload(2.f))},
            {"negative count beyond 32 bits", GoalEvent(S::kStepCounterWorkout, -5e9f)},
            {"count beyond 32 bits", GoalEvent(S::kStepCounterWorkout, 5e9f)},
            {"NaN count", GoalEvent(S::kStepCounterWorkout, kNaN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MapSensorEventToAchievedGoal(c.event).empty());
    }
}

// ---- Availability -------------------------------------------------------------------------------

TEST(AvailabilityTest, RecordsConvertByTypeAndStatus) {
    using DataStatus = hal::AvailabilityUpdate::DataTypeAvailability::DataTypeAvailabilityStatus;
    using LocationStatus =
            hal::AvailabilityUpdate::LocationAvailability::LocationAvailabilityStatus;
    const auto data = [](DataType type, DataStatus status, int64_t t) {
        return hal::AvailabilityUpdate::make<hal::AvailabilityUpdate::Tag::dataTypeAvailability>(
                hal::AvailabilityUpdate::DataTypeAvailability{type, status, t});
    };
    // Location has an availability record of its own that names no data type, with its own set of
    // status values.
    const auto location = [](LocationStatus status, int64_t t) {
        return hal::AvailabilityUpdate::make<hal::AvailabilityUpdate::Tag::locationAvailability>(
                hal::AvailabilityUpdate::LocationAvailability{status, t});
    };
    const auto off_body = AvailabilityStatus::kUnavailableDeviceOffBody;
    // Each record is judged alone: one that can't be expressed is skipped and the others stay, so
    // eleven go in and six come out. The times 1 to 11 identify the records in the expected list.
    const auto updates = BuildAvailabilityUpdates({
            {S::kSpeed, 1, AvailabilityStatus::kAcquiring},
            {S::kSpeed, 2, AvailabilityStatus::kAvailable},
            {S::kSpeed, 3, off_body},  // left out: only the heart rate knows
            {S::kHeartRate, 4, off_body},
            {S::kLocation, 5, AvailabilityStatus::kAcquiring},
            {S::kLocation, 6, AvailabilityStatus::kAvailable},
            {S::kLocation, 7, off_body},                                   // left out
            {S::kActivityRecognition, 8, AvailabilityStatus::kAvailable},  // left out
            {S::kHeartRate, 9, static_cast<AvailabilityStatus>(0)},        // left out
            {static_cast<S>(99), 10, AvailabilityStatus::kAvailable},      // left out
            {S::kMsaAlwaysOn, 11, AvailabilityStatus::kAvailable},
    });
    // Compares the order as well as the content. The same kAvailable becomes AVAILABLE for a data
    // type but ACQUIRED_UNTETHERED for the location.
    EXPECT_EQ(updates,
              (std::vector<hal::AvailabilityUpdate>{
                      data(DataType::SPEED, DataStatus::ACQUIRING, 1),
                      data(DataType::SPEED, DataStatus::AVAILABLE, 2),
                      data(DataType::HEART_RATE_BPM, DataStatus::UNAVAILABLE_DEVICE_OFF_BODY, 4),
                      location(LocationStatus::ACQUIRING, 5),
                      location(LocationStatus::ACQUIRED_UNTETHERED, 6),
                      data(static_cast<DataType>(65536 + 6), DataStatus::AVAILABLE, 11),
              }));
    EXPECT_TRUE(BuildAvailabilityUpdates({}).empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
