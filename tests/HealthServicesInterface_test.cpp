// Tests of the host build of the IHealthServices interface package: text forms, union tags,
// binder conversion and version.
#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ConnectedDevicesCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HrAlertParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace aidl::vendor::tolvar_vesperine::healthservices;
using DataTypeAvailability = AvailabilityUpdate::DataTypeAvailability;
using LocationAvailability = AvailabilityUpdate::LocationAvailability;
using Status = DataTypeAvailability::DataTypeAvailabilityStatus;
using LocationStatus = LocationAvailability::LocationAvailabilityStatus;

// Checks how the interface's data types behave as text, as numbers and as tagged unions, and then
// how service and listener objects convert to binders and back. The value tests are tables of
// actual and expected results, run in a loop that reports a failing row and goes on. The binder
// tests use two small fakes, one for each interface, and call them through the pointer that
// fromBinder returns. The tests share no state, since each builds its own objects.
struct TextCase {
    const char* label;
    std::string actual;
    std::string expected;
};

// The integer selects the intValue alternative of offsetValue. The result also converts to a
// DataTypeOffset holding metricOffset, which lets the tests below put it straight into an offsets
// list or compare it with a union.
MetricOffset DistanceOffset(int32_t meters) {
    return MetricOffset{.dataType = DataType::EXERCISE_DISTANCE, .offsetValue = meters};
}

TEST(HealthServicesInterfaceTest, EnumerationTextFormsNameKnownValuesAndNumberTheRest) {
    // A value without a name must come out as its decimal number rather than as an empty or
    // failing text. Casting such numbers is well defined because these enumerations have a fixed
    // underlying type. The rows probe the edges: MULTI_SEGMENT is 96 and prints its name, 97
    // prints as a number, and -128 shows that a byte enumeration is printed neither as a character
    // nor as 128.
    const std::vector<TextCase> cases = {
            {"first data type", toString(DataType::PASSIVE_STEP_COUNT), "PASSIVE_STEP_COUNT"},
            {"last named data type", toString(DataType::DEVICE_PRIVATE_HEALTH_EVENT_BASE),
             "DEVICE_PRIVATE_HEALTH_EVENT_BASE"},
            {"device-private data type", toString(DataType(65537)), "65537"},
            {"data type 0", toString(DataType(0)), "0"},
            {"negative data type", toString(DataType(-3)), "-3"},
            {"last exercise type", toString(ExerciseType::MULTI_SEGMENT), "MULTI_SEGMENT"},
            {"exercise type past the table", toString(ExerciseType(97)), "97"},
            {"negative exercise type", toString(ExerciseType(-1)), "-1"},
            {"aggregation type 0", toString(AggregationType::SEGMENT), "SEGMENT"},
            {"unnamed aggregation type", toString(AggregationType(1)), "1"},
            {"byte enum is signed", toString(AggregationType(-128)), "-128"},
            {"availability status", toString(Status::UNAVAILABLE_DEVICE_OFF_BODY),
             "UNAVAILABLE_DEVICE_OFF_BODY"},
            {"availability status outside the table", toString(Status(5)), "5"},
            {"location status", toString(LocationStatus::ACQUIRED_UNTETHERED),
             "ACQUIRED_UNTETHERED"},
            {"location status outside the table", toString(LocationStatus(-1)), "-1"},
            {"gender outside the names", toString(Gender(7)), "7"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    for (const TextCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

// The numbers are written out by hand because both sides of a binder call must agree on them.
// Reordering an enumeration or the alternatives of a union would still compile, yet the other side
// would read a different meaning.
TEST(HealthServicesInterfaceTest, EnumerationNumbersMatchTheWire) {
    // Both columns are plain integers so that enumerations and union tags of different types fit
    // into one table.
    struct NumberCase {
        int32_t actual;
        int32_t expected;
    };
    // Tags count from zero in the order of the alternatives, so statsOffset with tag 1 is the
    // second one. Inserting an alternative ahead of it would shift the number and fail here.
    const std::vector<NumberCase> cases = {
            {static_cast<int32_t>(ExerciseType::WALKING), 1},
            {static_cast<int32_t>(ExerciseType::RUNNING), 2},
            {static_cast<int32_t>(ExerciseType::BIKING), 4},
            {static_cast<int32_t>(ExerciseType::BIKING_STATIONARY), 5},
            {static_cast<int32_t>(ExerciseType::ELLIPTICAL), 34},
            {static_cast<int32_t>(ExerciseType::HIKING), 47},
            {static_cast<int32_t>(ExerciseType::ROWING_MACHINE), 68},
            {static_cast<int32_t>(ExerciseType::PREPARING), 95},
            {static_cast<int32_t>(ExerciseType::MULTI_SEGMENT), 96},
            {static_cast<int32_t>(DataType::AUTO_START_DETECTION), 40965},
            {static_cast<int32_t>(DataType::STRIDE_LENGTH_STATS), 20515},
            {static_cast<int32_t>(DataTypeOffset::Tag::statsOffset), 1},
            {static_cast<int32_t>(DataTypeGoal::GoalThreshold::Tag::byteValue), 2},
            {static_cast<int32_t>(DataUpdate::Tag::autoExerciseEvent), 4},
            {static_cast<int32_t>(DataUpdate::Tag::exerciseEvent), 5},
            {static_cast<int32_t>(AutoExerciseEvent::Tag::autoStart), 2},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // These rows have no label, so the position is reported instead, counted from zero: case 9
        // is AUTO_START_DETECTION.
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
    }
}

TEST(HealthServicesInterfaceTest, ParcelableAndUnionTextForms) {
    // The second data type has no name, which checks that the fallback to a number also works
    // inside a list: the text has EXERCISE_DISTANCE followed by 131073.
    AggregationConfig aggregation{
            .dataTypes = {DataType::EXERCISE_DISTANCE, DataType(131073)},
            .offsets = {DistanceOffset(1200)},
            .aggregationType = AggregationType::SEGMENT,
            .optionalSegmentExerciseType = ExerciseType::RUNNING,
    };
    // The threshold is made by naming its tag. The byte 200 lies above the signed range, so the
    // expected [1, 200] proves that bytes are printed as unsigned numbers. aggregationInfo is not
    // set and must print as (null).
    DataTypeGoal goal{
            .dataType = DataType::EXERCISE_STEP_COUNT,
            .threshold = DataTypeGoal::GoalThreshold::make<DataTypeGoal::GoalThreshold::byteValue>(
                    std::vector<uint8_t>{1, 200}),
            .goalKind = -1,
            .id = 12,
    };
    // A copy, so that the first goal keeps its bytes and its absent aggregation info for its own
    // row.
    DataTypeGoal segment_goal = goal;
    // Assigning a float does more than change the value: it switches the threshold from byteValue
    // to floatValue, and the text then names the new alternative.
    segment_goal.threshold = 2.5f;
    segment_goal.aggregationInfo = AggregationInfo{.aggregationType = AggregationType(1), .id = 3};
    // Used as an element of a health event further down, so its text is checked inside a list,
    // inside a parcelable, inside a union.
    MetricData heart_rate{.dataType = DataType::HEART_RATE_BPM,
                          .timestampNanos = 1000,
                          .value = 72.5f,
                          .accuracy = 3};
    // The three statistics are given by position in the order minimum, maximum, average: 1, 3.5
    // and 2.25. The average comes last, not in the middle.
    StatsOffset stats_offset{.dataType = DataType::PACE_STATS,
                             .numSampleDataPoints = 4,
                             .activeTrackingDurationMs = 60000,
                             .offsetValues = StatsValue::FloatStatsValue{1.0f, 3.5f, 2.25f}};

    // Fields print in declaration order, including those a row leaves at their defaults, so
    // adding, renaming or moving a field changes these texts. A union prints its own name and then
    // only the alternative it holds, which is why wrapping a value adds one more level of braces.
    // Whole floats print without a decimal part: 1.0f gives 1.
    const std::vector<TextCase> cases = {
            {"aggregation config", aggregation.toString(),
             "AggregationConfig{dataTypes: [EXERCISE_DISTANCE, 131073], offsets: "
             "[DataTypeOffset{metricOffset: MetricOffset{dataType: EXERCISE_DISTANCE, "
             "offsetValue: MetricValue{intValue: 1200}}}], aggregationType: SEGMENT, "
             "optionalSegmentExerciseType: RUNNING}"},
            {"data type availability",
             AvailabilityUpdate(
                     DataTypeAvailability{DataType::HEART_RATE_BPM, Status::ACQUIRING, 123456789})
                     .toString(),
             "AvailabilityUpdate{dataTypeAvailability: DataTypeAvailability{dataType: "
             "HEART_RATE_BPM, dataTypeAvailabilityStatus: ACQUIRING, elapsedTimeSinceBootNanos: "
             "123456789}}"},
            {"location availability, unnamed status",
             AvailabilityUpdate(LocationAvailability{LocationStatus(9), 5}).toString(),
             "AvailabilityUpdate{locationAvailability: LocationAvailability{"
             "locationAvailabilityStatus: 9, elapsedTimeSinceBootNanos: 5}}"},
            {"goal, bytes as numbers, absent segment", goal.toString(),
             "DataTypeGoal{dataType: EXERCISE_STEP_COUNT, threshold: GoalThreshold{byteValue: "
             "[1, 200]}, goalKind: -1, id: 12, goalField3: 0, goalField4: 0, aggregationInfo: "
             "(null)}"},
            {"goal with segment", segment_goal.toString(),
             "DataTypeGoal{dataType: EXERCISE_STEP_COUNT, threshold: GoalThreshold{floatValue: "
             "2.5}, goalKind: -1, id: 12, goalField3: 0, goalField4: 0, aggregationInfo: "
             "AggregationInfo{aggregationType: 1, id: 3}}"},
            {"stats offset", DataTypeOffset(stats_offset).toString(),
             "DataTypeOffset{statsOffset: StatsOffset{dataType: PACE_STATS, numSampleDataPoints: "
             "4, activeTrackingDurationMs: 60000, offsetValues: StatsValue{floatStatsValue: "
             "FloatStatsValue{minimumValue: 1, maximumValue: 3.5, averageValue: 2.25}}}}"},
            {"health event with samples",
             DataUpdate(
                     HealthEvent{.timestampNanos = 7, .type = 3, .heartRateSamples = {heart_rate}})
                     .toString(),
             "DataUpdate{healthEvent: HealthEvent{timestampNanos: 7, type: 3, heartRateSamples: "
             "[MetricData{dataType: HEART_RATE_BPM, timestampNanos: 1000, value: "
             "MetricValue{floatValue: 72.5}, accuracy: 3, aggregationInfo: (null)}]}}"},
            {"health event without samples", HealthEvent{.type = 1}.toString(),
             "HealthEvent{timestampNanos: 0, type: 1, heartRateSamples: []}"},
            {"auto start",
             DataUpdate(AutoExerciseEvent(AutoExerciseEvent::AutoStartDetectedEvent{
                                5, ExerciseType::RUNNING, 2}))
                     .toString(),
             "DataUpdate{autoExerciseEvent: AutoExerciseEvent{autoStart: AutoStartDetectedEvent{"
             "timestampNanos: 5, exerciseType: RUNNING, detectionState: 2}}}"},
            {"auto pause", AutoExerciseEvent(AutoExerciseEvent::AutoPauseEvent{8, true}).toString(),
             "AutoExerciseEvent{autoPause: AutoPauseEvent{timestampNanos: 8, stateFlag: true}}"},
            {"location",
             LocationData{.latitude = 47.3769,
                          .longitude = -8.5417,
                          .timestampNanos = 9,
                          .gnssField5 = 0.5f}
                     .toString(),
             "LocationData{latitude: 47.3769, longitude: -8.5417, timestampNanos: 9, gnssField5: "
             "0.5, gnssField8: 0}"},
            {"stats data, int statistics",
             StatsData{.dataType = DataType::HEART_RATE_BPM_STATS,
                       .value = StatsValue::IntStatsValue{60, 150, 98}}
                     .toString(),
             "StatsData{dataType: HEART_RATE_BPM_STATS, timestampNanos: 0, value: "
             "StatsValue{intStatsValue: IntStatsValue{minimumValue: 60, maximumValue: 150, "
             "averageValue: 98}}, aggregationInfo: (null)}"},
            {"empty parcelable in a union", DataUpdate(ExerciseEvent{}).toString(),
             "DataUpdate{exerciseEvent: ExerciseEvent{}}"},
            {"byte field", HrAlertParams{.alertType = 1, .durationSeconds = 600}.toString(),
             "HrAlertParams{alertType: 1, durationSeconds: 600, thresholdBpm: 0}"},
            {"byte list", ConnectedDevicesCapabilities{.supportedCapabilities = {0}}.toString(),
             "ConnectedDevicesCapabilities{supportedCapabilities: [0]}"},
            {"nested list record",
             AutoStartCapabilities{
                     .entries = {{ExerciseType::WALKING, {DataType::EXERCISE_STEP_COUNT}}}}
                     .toString(),
             "AutoStartCapabilities{entries: [Entry{exerciseType: WALKING, dataTypes: "
             "[EXERCISE_STEP_COUNT]}]}"},
            {"booleans and unnamed exercise type",
             TrackingConfig{.exerciseType = ExerciseType(120), .enableGpsControl = true}.toString(),
             "TrackingConfig{exerciseType: 120, enableGpsControl: true, maxReportLatencyMs: 0, "
             "configFlag: false}"},
            {"start info",
             AggregationConfigWithStartInfo{.id = 2, .elapsedTimeSinceBootNanos = -1}.toString(),
             "AggregationConfigWithStartInfo{id: 2, elapsedTimeSinceBootNanos: -1, "
             "aggregationConfig: AggregationConfig{dataTypes: [], offsets: [], aggregationType: "
             "SEGMENT, optionalSegmentExerciseType: NONE}}"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

TEST(HealthServicesInterfaceTest, UnionsHoldOneAlternativeByTag) {
    // A default union holds its first alternative, default-constructed.
    EXPECT_EQ(DataTypeOffset().getTag(), DataTypeOffset::metricOffset);
    // The same rule holds for a union nested in a parcelable, as the next line shows: a default
    // goal already carries a float threshold, although nobody chose one.
    EXPECT_EQ(DataUpdate().getTag(), DataUpdate::metricData);
    EXPECT_EQ(DataTypeGoal().threshold.getTag(), DataTypeGoal::GoalThreshold::floatValue);

    // Construction from a value picks the alternative of its type.
    EXPECT_EQ(MetricValue(5).getTag(), MetricValue::intValue);
    // The type of the argument decides, not its value: 5 gives intValue and 5.0f gives floatValue.
    // Code that writes a whole number for a float metric would therefore build the wrong
    // alternative without any error.
    EXPECT_EQ(MetricValue(5.0f).getTag(), MetricValue::floatValue);
    EXPECT_EQ(DataTypeGoal::GoalThreshold(5).getTag(), DataTypeGoal::GoalThreshold::intValue);
    EXPECT_EQ(DataUpdate(StatsData{}).getTag(), DataUpdate::statsData);

    // Naming the tag does not rely on the argument's type to pick the alternative.
    DataTypeOffset offset = DataTypeOffset::make<DataTypeOffset::statsOffset>(
            StatsOffset{.dataType = DataType::SPEED_STATS, .numSampleDataPoints = 3});
    // This has to be an ASSERT, because reading an alternative that is not set ends the whole
    // process instead of failing one check.
    ASSERT_EQ(offset.getTag(), DataTypeOffset::statsOffset);
    EXPECT_EQ(offset.get<DataTypeOffset::statsOffset>().numSampleDataPoints, 3);

    // get on a non-const union returns a reference to the held value, so this writes into the
    // union itself. The tag does not change.
    offset.get<DataTypeOffset::statsOffset>().numSampleDataPoints = 4;
    EXPECT_EQ(offset.get<DataTypeOffset::statsOffset>().numSampleDataPoints, 4);

    // set replaces both tag and value. The statistics held until now are gone, and references
    // obtained from the earlier get calls must not be used any more.
    offset.set<DataTypeOffset::metricOffset>(DistanceOffset(50));
    ASSERT_EQ(offset.getTag(), DataTypeOffset::metricOffset);
    // The const reference selects the const overload of get, which the calls above do not use.
    const DataTypeOffset& read_only = offset;
    EXPECT_EQ(
            read_only.get<DataTypeOffset::metricOffset>().offsetValue.get<MetricValue::intValue>(),
            50);

    // Equality compares the tag as well as the value.
    EXPECT_NE(MetricValue(1), MetricValue(1.0f));
    // The comparison goes down through the nested values: both sides hold metricOffset with the
    // same data type, so 50 against 50 is equal and 50 against 51 is not. How the union got its
    // value, by set or by construction, makes no difference.
    EXPECT_EQ(DataTypeOffset(DistanceOffset(50)), offset);
    EXPECT_NE(DataTypeOffset(DistanceOffset(51)), offset);
    // Both sides hold the same alternative, so the order is decided by the values.
    EXPECT_LT(MetricValue(1), MetricValue(2));
    // The aggregation types are equal, so the ids 1 and 2 decide. The extra parentheses are needed
    // because the preprocessor would otherwise split the macro arguments at the commas inside the
    // braces.
    EXPECT_LT((AggregationInfo{AggregationType::SEGMENT, 1}),
              (AggregationInfo{AggregationType::SEGMENT, 2}));
}

TEST(HealthServicesInterfaceDeathTest, ReadingAnAlternativeThatIsNotSetAborts) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a bare fork, which is unreliable once other threads exist. Everything ahead of an
    // EXPECT_DEATH is therefore executed again in the child and must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DataTypeOffset metric_offset(DistanceOffset(1));
    const DataTypeOffset& const_offset = metric_offset;
    // The access happens in a child process, so the abort ends only that child and the same object
    // can be used for the next check. The text is matched against what the child writes to its
    // error output. The const overload is checked separately below.
    EXPECT_DEATH(metric_offset.get<DataTypeOffset::statsOffset>(), "bad access: a wrong tag");
    EXPECT_DEATH(const_offset.get<DataTypeOffset::statsOffset>(), "bad access: a wrong tag");

    DataUpdate update(LocationData{});
    // The union holds the location it was built from, so asking for metricData must abort even
    // though that is the alternative a default union would hold.
    EXPECT_DEATH(update.get<DataUpdate::metricData>(), "bad access: a wrong tag");
    // Nothing is assigned here. A default union holds its first alternative, and the check relies
    // on locationAvailability not being that one.
    AvailabilityUpdate availability;
    EXPECT_DEATH(availability.get<AvailabilityUpdate::locationAvailability>(),
                 "bad access: a wrong tag");
}

// Answers getSupportedMetrics with a fixed list; every other operation is unsupported.
class FakeHealthServices : public BnHealthServices {
  public:
    // The list is assigned rather than appended to, so whatever the caller's vector held before is
    // replaced. The order matters too, since the round-trip test compares the whole vector.
    ndk::ScopedAStatus getSupportedMetrics(std::vector<DataType>* _aidl_return) override {
        *_aidl_return = {DataType::HEART_RATE_BPM, DataType::LOCATION};
        return ndk::ScopedAStatus::ok();
    }

    // This and the other refusing overrides exist because the class cannot be instantiated while
    // an operation is left without a body. They return before touching their output parameters, so
    // a caller's variable keeps the value it had.
    ndk::ScopedAStatus getSupportedGoals(std::vector<DataTypeGoal>*) override { return No(); }
    ndk::ScopedAStatus getAutoStartCapabilities(AutoStartCapabilities*) override { return No(); }
    ndk::ScopedAStatus getAutoPauseAndResumeEnabledExerciseTypes(
            std::vector<ExerciseType>*) override {
        return No();
    }
    ndk::ScopedAStatus getAutoStopEnabledExerciseTypes(std::vector<ExerciseType>*) override {
        return No();
    }
    ndk::ScopedAStatus startAutomaticExerciseDetection(
            const std::vector<AutoStartConfig>&, const std::optional<AutoStartEvent>&) override {
        return No();
    }
    ndk::ScopedAStatus stopAutomaticExerciseDetection(const std::vector<ExerciseType>&) override {
        return No();
    }
    ndk::ScopedAStatus startTracking(const TrackingConfig&, const std::vector<DataType>&,
                                     const std::vector<DataTypeOffset>&, bool) override {
        return No();
    }
    ndk::ScopedAStatus pauseTracking(const std::vector<DataType>&) override { return No(); }
    ndk::ScopedAStatus resumeTracking(const std::vector<DataType>&) override { return No(); }
    ndk::ScopedAStatus stopTracking(const std::vector<DataType>&) override { return No(); }
    ndk::ScopedAStatus flush(int32_t, const std::vector<DataType>&) override { return No(); }
    ndk::ScopedAStatus updateTrackingConfig(const TrackingConfig&,
                                            const std::vector<DataType>&) override {
        return No();
    }
    ndk::ScopedAStatus resetDataTypeOffsets(const std::vector<DataTypeOffset>&) override {
        return No();
    }
    ndk::ScopedAStatus addGoal(const DataTypeGoal&) override { return No(); }
    ndk::ScopedAStatus removeGoal(const DataTypeGoal&) override { return No(); }
    // The listener is refused like everything else and is not stored, so this fake never calls
    // back. The listener test below calls its listener directly instead.
    ndk::ScopedAStatus setDataListener(const std::shared_ptr<IHealthServicesCallback>&) override {
        return No();
    }
    ndk::ScopedAStatus setHeartRateAlertParams(const HrAlertParams&) override { return No(); }
    ndk::ScopedAStatus setProfile(float, float, int32_t, Gender) override { return No(); }
    ndk::ScopedAStatus setSwimmingPoolLength(int32_t) override { return No(); }
    ndk::ScopedAStatus setGolfShotDetectionParams(const GolfShotDetectionParams&) override {
        return No();
    }
    ndk::ScopedAStatus setOemCustomConfiguration(int32_t, const std::vector<uint8_t>&) override {
        return No();
    }
    ndk::ScopedAStatus setTestMode(bool) override { return No(); }
    ndk::ScopedAStatus getSupportedMetricsMapping(std::vector<MetricsMapping>*) override {
        return No();
    }
    ndk::ScopedAStatus startTrackingWithAggregations(
            const TrackingConfig&, const std::vector<DataType>&, const std::vector<DataTypeOffset>&,
            bool, const std::vector<AggregationConfigWithStartInfo>&) override {
        return No();
    }
    ndk::ScopedAStatus startNewAggregations(const std::vector<AggregationConfig>&) override {
        return No();
    }
    ndk::ScopedAStatus setSwimmingPoolLengthMeters(float) override { return No(); }
    ndk::ScopedAStatus removeGoalById(int32_t) override { return No(); }
    ndk::ScopedAStatus scheduleAggregationTransition(const AggregationTransitionConfig&) override {
        return No();
    }
    ndk::ScopedAStatus cancelScheduledAggregationTransition() override { return No(); }
    ndk::ScopedAStatus getConnectedDevicesCapabilities(ConnectedDevicesCapabilities*) override {
        return No();
    }
    ndk::ScopedAStatus getAggregationCapabilities(AggregationCapabilities*) override {
        return No();
    }

  private:
    // Builds a new status on each call because ScopedAStatus owns its status and can be moved but
    // not copied, so one shared constant could not be returned. The round-trip test checks for
    // exactly this exception code.
    static ndk::ScopedAStatus No() {
        return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
    }
};

// Remembers the last flush id it was told about; ignores everything else.
class FakeListener : public BnHealthServicesCallback {
  public:
    // The ignored callbacks still answer ok, so a caller sees a listener that accepted the update.
    ndk::ScopedAStatus onAvailabilityUpdate(const std::vector<AvailabilityUpdate>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onDataUpdate(const std::vector<DataUpdate>&) override {
        return ndk::ScopedAStatus::ok();
    }
    // Only the latest id is kept: after calls with 3 and then 4, the field holds 4.
    ndk::ScopedAStatus onFlushCompleted(int32_t in_id) override {
        last_flush_id = in_id;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<AchievedGoal>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<AggregationConfigWithStartInfo>&) override {
        return ndk::ScopedAStatus::ok();
    }

    // Starts at 0, so a test should send some other id. With 0 it could not tell a delivered call
    // from one that never arrived.
    int32_t last_flush_id = 0;
};

// Checks the form only, not which hash it is: exactly 40 characters, each a hexadecimal digit in
// either case. An empty text or one of 39 digits fails on the length, and a single g among 40
// characters fails in the loop.
bool IsHash(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        // The cast is required because isxdigit is undefined for negative values, which a plain
        // char can hold where it is signed.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

TEST(HealthServicesInterfaceTest, ServiceRoundTripsThroughItsBinder) {
    // Binder objects must be created with SharedRefBase::make rather than plain new, because the
    // base class hands out shared pointers to itself.
    auto service = ndk::SharedRefBase::make<FakeHealthServices>();
    ndk::SpAIBinder binder = service->asBinder();
    // Stops here on a null binder, since the next line would ask it for its descriptor.
    ASSERT_TRUE(binder);
    EXPECT_STREQ(AIBinder_getDescriptor(binder.get()),
                 "vendor.tolvar_vesperine.healthservices.IHealthServices");

    std::shared_ptr<IHealthServices> remote = IHealthServices::fromBinder(binder);
    // The binder is local to this process, so fromBinder returns the very object behind it and not
    // a proxy. The calls below are therefore direct virtual calls, and their arguments are not
    // written to a parcel.
    ASSERT_EQ(remote.get(), service.get());

    std::vector<DataType> metrics;
    ASSERT_TRUE(remote->getSupportedMetrics(&metrics).isOk());
    EXPECT_EQ(metrics, (std::vector<DataType>{DataType::HEART_RATE_BPM, DataType::LOCATION}));
    // The refusal arrives with its exact exception code, not just as some failure.
    EXPECT_EQ(remote->setTestMode(true).getExceptionCode(), EX_UNSUPPORTED_OPERATION);

    // Starts at a value other than the expected one, so the check also proves that the call wrote
    // its result.
    int32_t version = 0;
    ASSERT_TRUE(remote->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 3);
    // The version exists twice, as a constant the caller compiles against and as the answer of the
    // object. Both must be raised together when the interface changes.
    EXPECT_EQ(IHealthServices::version, 3);
    std::string hash;
    ASSERT_TRUE(remote->getInterfaceHash(&hash).isOk());
    // The text is added to the failure message because a plain false would not show what was
    // returned.
    EXPECT_TRUE(IsHash(hash)) << hash;
}

TEST(HealthServicesInterfaceTest, FromBinderRefusesNullAndOtherInterfaces) {
    // A null binder must give a null interface pointer and not a crash, so callers have to test
    // the result before they use it.
    EXPECT_EQ(IHealthServices::fromBinder(ndk::SpAIBinder()), nullptr);
    EXPECT_EQ(IHealthServicesCallback::fromBinder(ndk::SpAIBinder()), nullptr);

    auto listener = ndk::SharedRefBase::make<FakeListener>();
    ndk::SpAIBinder listener_binder = listener->asBinder();
    // The two descriptors differ only in their last part. They are what tells one interface's
    // binder from the other's in the refusals below.
    EXPECT_STREQ(AIBinder_getDescriptor(listener_binder.get()),
                 "vendor.tolvar_vesperine.healthservices.IHealthServicesCallback");
    // The binder is valid but belongs to the listener interface. Handing out a pointer here would
    // let service calls run on an object of another type. The opposite direction is checked next.
    EXPECT_EQ(IHealthServices::fromBinder(listener_binder), nullptr);

    auto service = ndk::SharedRefBase::make<FakeHealthServices>();
    EXPECT_EQ(IHealthServicesCallback::fromBinder(service->asBinder()), nullptr);

    // The same binder that was refused above is accepted by its own interface, which shows that
    // the refusal came from the interface asked for and not from the binder.
    std::shared_ptr<IHealthServicesCallback> remote_listener =
            IHealthServicesCallback::fromBinder(listener_binder);
    ASSERT_EQ(remote_listener.get(), listener.get());
    // The id is negative and differs from the listener's initial 0, so the next check shows both
    // that the call arrived and that the sign was kept.
    ASSERT_TRUE(remote_listener->onFlushCompleted(-7).isOk());
    EXPECT_EQ(listener->last_flush_id, -7);

    // The listener interface reports the same version as the service, 3, so a new version has to
    // be updated in this test as well as in the round-trip test.
    int32_t version = 0;
    ASSERT_TRUE(remote_listener->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 3);
}

}  // namespace
