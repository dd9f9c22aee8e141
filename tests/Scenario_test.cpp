// Reading scenario files: every field is checked and a bad one is refused with a message that
// names it; the operations are bound with exactly the arguments the file gives; the shipped
// scenarios read cleanly; the runner exits with status 2 on a bad file.
#include "sim/Scenario.h"

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServices.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Return;
using ::testing::SetArgPointee;
using testing_support::TempHostRoot;

// Stands in for the service on the far side of the interface, so a parsed step can be run
// in-process and gMock can compare what arrives with what the scenario text said. Every pure
// virtual operation has to be mocked here, or the class stays abstract and can't be instantiated.
// The argument lists must repeat the interface's signatures exactly, since override makes a
// mismatch a compile error.
class MockHealthServices : public hal::BnHealthServices {
  public:
    using Status = ndk::ScopedAStatus;
    // The getters deliver their answer through an out pointer and return just a status. An
    // expectation that wants data must therefore write through the argument, as the
    // getSupportedMetrics one does with SetArgPointee, while one that only cares about routing can
    // leave the output untouched.
    MOCK_METHOD(Status, getSupportedGoals, (std::vector<hal::DataTypeGoal>*), (override));
    MOCK_METHOD(Status, getSupportedMetrics, (std::vector<hal::DataType>*), (override));
    MOCK_METHOD(Status, getAutoStartCapabilities, (hal::AutoStartCapabilities*), (override));
    MOCK_METHOD(Status, getAutoPauseAndResumeEnabledExerciseTypes,
                (std::vector<hal::ExerciseType>*), (override));
    MOCK_METHOD(Status, getAutoStopEnabledExerciseTypes, (std::vector<hal::ExerciseType>*),
                (override));
    // The event is optional, so "no event" and "an event with default fields" are different
    // arguments. The table further down passes "event": {} and expects a present, default-built
    // AutoStartEvent, not an empty optional.
    MOCK_METHOD(Status, startAutomaticExerciseDetection,
                (const std::vector<hal::AutoStartConfig>&,
                 const std::optional<hal::AutoStartEvent>&),
                (override));
    MOCK_METHOD(Status, stopAutomaticExerciseDetection, (const std::vector<hal::ExerciseType>&),
                (override));
    MOCK_METHOD(Status, startTracking,
                (const hal::TrackingConfig&, const std::vector<hal::DataType>&,
                 const std::vector<hal::DataTypeOffset>&, bool),
                (override));
    MOCK_METHOD(Status, pauseTracking, (const std::vector<hal::DataType>&), (override));
    MOCK_METHOD(Status, resumeTracking, (const std::vector<hal::DataType>&), (override));
    MOCK_METHOD(Status, stopTracking, (const std::vector<hal::DataType>&), (override));
    MOCK_METHOD(Status, flush, (int32_t, const std::vector<hal::DataType>&), (override));
    MOCK_METHOD(Status, updateTrackingConfig,
                (const hal::TrackingConfig&, const std::vector<hal::DataType>&), (override));
    MOCK_METHOD(Status, resetDataTypeOffsets, (const std::vector<hal::DataTypeOffset>&),
                (override));
    MOCK_METHOD(Status, addGoal, (const hal::DataTypeGoal&), (override));
    MOCK_METHOD(Status, removeGoal, (const hal::DataTypeGoal&), (override));
    MOCK_METHOD(Status, setDataListener, (const std::shared_ptr<hal::IHealthServicesCallback>&),
                (override));
    MOCK_METHOD(Status, setHeartRateAlertParams, (const hal::HrAlertParams&), (override));
    // Height, weight, age and gender are told apart by position alone, and the two floats could be
    // swapped without a compile error. The test therefore uses different values for them: 170 for
    // the height and 60.5 for the weight.
    MOCK_METHOD(Status, setProfile, (float, float, int32_t, hal::Gender), (override));
    MOCK_METHOD(Status, setSwimmingPoolLength, (int32_t), (override));
    MOCK_METHOD(Status, setGolfShotDetectionParams, (const hal::GolfShotDetectionParams&),
                (override));
    MOCK_METHOD(Status, setOemCustomConfiguration, (int32_t, const std::vector<uint8_t>&),
                (override));
    MOCK_METHOD(Status, setTestMode, (bool), (override));
    MOCK_METHOD(Status, getSupportedMetricsMapping, (std::vector<hal::MetricsMapping>*),
                (override));
    MOCK_METHOD(Status, startTrackingWithAggregations,
                (const hal::TrackingConfig&, const std::vector<hal::DataType>&,
                 const std::vector<hal::DataTypeOffset>&, bool,
                 const std::vector<hal::AggregationConfigWithStartInfo>&),
                (override));
    MOCK_METHOD(Status, startNewAggregations, (const std::vector<hal::AggregationConfig>&),
                (override));
    // This is a separate operation from setSwimmingPoolLength, which takes a whole number. The
    // tests send 25 to the integer one and 22.86 to this one. As 22.86 has no exact binary form,
    // the expected value is written as the float literal 22.86f; a double literal would not
    // compare equal to the float that arrives.
    MOCK_METHOD(Status, setSwimmingPoolLengthMeters, (float), (override));
    MOCK_METHOD(Status, removeGoalById, (int32_t), (override));
    MOCK_METHOD(Status, scheduleAggregationTransition, (const hal::AggregationTransitionConfig&),
                (override));
    MOCK_METHOD(Status, cancelScheduledAggregationTransition, (), (override));
    MOCK_METHOD(Status, getConnectedDevicesCapabilities, (hal::ConnectedDevicesCapabilities*),
                (override));
    MOCK_METHOD(Status, getAggregationCapabilities, (hal::AggregationCapabilities*), (override));
};

// A valid document around the given steps: device type 2, the distance nanoapp and an hmo
// nanoapp 0x001049.
std::string WithSteps(const std::string& steps) {
    // The steps text is spliced in as it stands, so callers must pass a complete JSON array with
    // its brackets. The nanoapp list matters to the fault cases: a step may name 0x001049 because
    // it is listed here, while 0x001024 is refused because it isn't. The two canonical types are
    // spelt once without and once with the CANONICAL_TYPE_ prefix, so each use of this helper also
    // relies on both spellings being accepted.
    return R"({"device_type": 2,
               "nanoapps": [{"kind": "distance"},
                            {"kind": "hmo", "app_number": "0x001049",
                             "canonical_types": ["STEPS", "CANONICAL_TYPE_HEART_RATE"]}],
               "steps": )" +
           steps + "}";
}

// Runs a parse that must fail and hands back its message for the caller to compare. The check
// inside is an EXPECT because a fatal ASSERT can't be used in a function that returns a value; if
// the text is wrongly accepted, the failure is recorded and the caller still gets whatever the
// error string holds. The scenario is thrown away, so nothing here fixes what a failed parse
// leaves in it.
std::string ParseError(const std::string& text) {
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(Scenario::Parse(text, &scenario, &error));
    return error;
}

// One row of the refusal table: a document and the message it must produce.
struct BadCase {
    // Printed when the row fails, as the message alone may not show which document was used.
    const char* what;
    // Owns its text because many rows build the document at run time with WithSteps; a plain
    // pointer into that temporary string would dangle once the table is built.
    std::string document;
    std::string error;  // the whole message
};

// Messages start with the path of the offending field, with list positions counted from zero: in
// the data type case the bad entry is the second item of the second step, hence
// steps[1].args.dataTypes[1]. Faults of the whole step, such as doing nothing, stop at steps[0].
TEST(ScenarioTest, BadDocumentsAreRefusedNamingTheField) {
    // Keep a new row down to a single mistake, since with two the expected message would depend on
    // the order of the checks. Some rows rest on arithmetic. 1000 ms of samples at a time scale of
    // 3 would need ticks of 333.3 ms, so it is refused. The app number 4169 is 0x001049 in
    // decimal, which lets that row get past the number and fail on "STAIRS". The flush id
    // 3000000000 is above 2147483647, the largest value of the int32_t that flush takes.
    const BadCase cases[] = {
            {"unknown top-level field", R"({"device_type": 2, "nanoapps": [], "steps": [],
                                            "devices": 1})",
             "devices: unknown field (expected one of: name, description, device_type, features, "
             "person, nanoapps, steps)"},
            {"unknown feature", R"({"device_type": 2, "features": ["offloading", "teleport"],
                                    "nanoapps": [], "steps": []})",
             "features[1]: unknown feature \"teleport\" (expected offloading or ppg_foundation)"},
            {"missing device type", R"({"nanoapps": [], "steps": []})", "device_type: missing"},
            {"device type as text", R"({"device_type": "2", "nanoapps": [], "steps": []})",
             "device_type: must be an integer, not string"},
            {"field named twice", R"({"device_type": 2, "device_type": 3, "nanoapps": [],
                                      "steps": []})",
             "device_type: duplicate field"},
            {"time scale of zero",
             R"({"device_type": 2, "person": {"time_scale": 0}, "nanoapps": [], "steps": []})",
             "person.time_scale: must be at least 1"},
            {"time scale that leaves a fraction of a millisecond",
             R"({"device_type": 2, "person": {"time_scale": 3, "sample_period_ms": 1000},
                 "nanoapps": [], "steps": []})",
             "person.time_scale: 3 does not divide sample_period_ms (1000) into whole "
             "milliseconds of real time"},
            {"unknown activity",
             R"({"device_type": 2, "person": {"plan": [{"activity": "jogging", "duration_s": 5}]},
                 "nanoapps": [], "steps": []})",
             "person.plan[0].activity: unknown activity \"jogging\" (expected resting, walking, "
             "running, sleeping or swimming)"},
            {"hmo nanoapp without app number",
             R"({"device_type": 2, "nanoapps": [{"kind": "hmo", "canonical_types": ["STEPS"]}],
                 "steps": []})",
             "nanoapps[0].app_number: missing (required for hmo)"},
            {"unknown canonical type",
             R"({"device_type": 2, "nanoapps": [{"kind": "hmo", "app_number": 4169,
                 "canonical_types": ["STEPS", "STAIRS"]}], "steps": []})",
             "nanoapps[0].canonical_types[1]: unknown canonical type \"STAIRS\""},
            {"distance nanoapp under another number",
             R"({"device_type": 2, "nanoapps": [{"kind": "distance", "app_number": "0x001024"}],
                 "steps": []})",
             "nanoapps[0].app_number: the distance nanoapp is 0x001023"},
            {"nanoapp listed twice",
             R"({"device_type": 2, "nanoapps": [{"kind": "distance"}, {"kind": "distance"}],
                 "steps": []})",
             "nanoapps[1].app_number: 0x001023 is listed twice"},
            {"unknown operation", WithSteps(R"([{"call": "startTraking"}])"),
             "steps[0].call: unknown IHealthServices operation \"startTraking\""},
            {"unknown exercise type",
             WithSteps(R"([{"call": "startTracking", "args": {"config": {"exerciseType": "RUNING"},
                            "dataTypes": []}}])"),
             "steps[0].args.config.exerciseType: unknown exercise type \"RUNING\""},
            {"unknown data type deep in a list",
             WithSteps(R"([{"wait_ms": 5}, {"call": "pauseTracking",
                            "args": {"dataTypes": ["HEART_RATE_BPM", "STEPS"]}}])"),
             "steps[1].args.dataTypes[1]: unknown data type \"STEPS\""},
            {"misspelt argument",
             WithSteps(R"([{"call": "stopTracking", "args": {"dataType": ["HEART_RATE_BPM"]}}])"),
             "steps[0].args.dataType: unknown field (expected one of: dataTypes)"},
            {"missing argument", WithSteps(R"([{"call": "flush", "args": {"dataTypes": []}}])"),
             "steps[0].args.id: missing"},
            {"union with two alternatives",
             WithSteps(R"([{"call": "resetDataTypeOffsets", "args": {"offsets": [{"metricOffset":
                            {"dataType": "EXERCISE_STEP_COUNT",
                             "offsetValue": {"intValue": 1, "floatValue": 1.5}}}]}}])"),
             "steps[0].args.offsets[0].metricOffset.offsetValue: must hold exactly one of: "
             "intValue, floatValue, byteValue"},
            {"fraction where an integer belongs",
             WithSteps(R"([{"call": "addGoal", "args": {"goal": {"dataType": "EXERCISE_STEP_COUNT",
                            "threshold": {"intValue": 1500.5}}}}])"),
             "steps[0].args.goal.threshold.intValue: must be an integer, not number 1500.5"},
            {"flush id beyond 32 bits",
             WithSteps(R"([{"call": "flush", "args": {"id": 3000000000, "dataTypes": []}}])"),
             "steps[0].args.id: must be at most 2147483647"},
            {"odd hexadecimal payload", WithSteps(R"([{"call": "setOemCustomConfiguration",
                            "args": {"configId": 1, "payload": "abc"}}])"),
             "steps[0].args.payload: hexadecimal bytes need two digits each"},
            {"step doing two things",
             WithSteps(R"([{"call": "getSupportedMetrics", "wait_ms": 5}])"),
             "steps[0].wait_ms: a step does one thing; this one already has \"call\""},
            {"step doing nothing", WithSteps(R"([{"at_ms": 5}])"),
             "steps[0]: a step needs one of: call, wait_ms, wait_for_flush, "
             "wait_for_auto_exercise, wait_for_aggregation, fault"},
            {"segment wait with a zero timeout",
             WithSteps(R"([{"wait_for_aggregation": 2, "timeout_ms": 0}])"),
             "steps[0].timeout_ms: must be at least 1"},
            {"segment wait with a field of a call",
             WithSteps(R"([{"wait_for_aggregation": 2, "args": {}}])"),
             "steps[0].args: unknown field (expected one of: wait_for_aggregation, timeout_ms, "
             "at_ms, comment)"},
            {"unknown automatic exercise event",
             WithSteps(R"([{"wait_for_auto_exercise": "autoStrat"}])"),
             "steps[0].wait_for_auto_exercise: unknown event \"autoStrat\" (expected autoStart, "
             "autoStop or autoPause)"},
            {"activity recognition nanoapp under another number",
             R"({"device_type": 2, "nanoapps": [{"kind": "activity_recognition",
                 "app_number": "0x003000"}], "steps": []})",
             "nanoapps[0].app_number: the activity_recognition nanoapp is 0x003004"},
            {"field of another kind of step",
             WithSteps(R"([{"call": "getSupportedMetrics", "duration_ms": 5}])"),
             "steps[0].duration_ms: unknown field (expected one of: call, args, repeat, at_ms, "
             "comment)"},
            {"repeat of nothing", WithSteps(R"([{"call": "getSupportedMetrics", "repeat": 0}])"),
             "steps[0].repeat: must be at least 1"},
            {"negative wait", WithSteps(R"([{"wait_ms": -1}])"),
             "steps[0].wait_ms: must be at least 0"},
            {"time going back",
             WithSteps(R"([{"at_ms": 5000, "wait_ms": 0}, {"at_ms": 4000, "wait_ms": 0}])"),
             "steps[1].at_ms: 4000 is earlier than an earlier step's 5000"},
            {"unknown fault", WithSteps(R"([{"fault": "unplug"}])"),
             "steps[0].fault: unknown fault \"unplug\" (expected one of: drop_connection, "
             "refuse_connections, disable_nanoapp, enable_nanoapp, withhold_flush_answers, "
             "send_malformed, stop_reading)"},
            {"refusal without a duration", WithSteps(R"([{"fault": "refuse_connections"}])"),
             "steps[0].duration_ms: missing"},
            {"fault on a nanoapp the hub does not have",
             WithSteps(R"([{"fault": "disable_nanoapp", "nanoapp": "0x001024"}])"),
             "steps[0].nanoapp: 0x001024 is not one of the scenario's nanoapps"},
            {"malformed container with a payload",
             WithSteps(R"([{"fault": "send_malformed", "kind": "container", "payload": "00"}])"),
             "steps[0].payload: a container fault carries no nanoapp message"},
    };
    // The comparison is not fatal, so one run reports every row that differs.
    for (const BadCase& bad : cases) {
        // The whole text is compared, including the lists of allowed names. Adding a field, fault
        // or step kind to the parser therefore means updating the rows that spell out those lists.
        EXPECT_EQ(ParseError(bad.document), bad.error) << bad.what;
    }
}

// Syntax errors are matched by fragments instead of the full message, which leaves the rest of the
// wording free to change.
TEST(ScenarioTest, TextThatIsNotJsonIsRefusedWithItsPosition) {
    // The line break inside the text puts the stray brace on the second line, so the position
    // can't pass by accident as the start of the document.
    EXPECT_THAT(ParseError("{\"device_type\": 2,\n \"nanoapps\": [}"), HasSubstr("line 2"));
    // Empty text is refused as a syntax error and not read as a scenario without fields, which
    // would have been reported as a missing field instead.
    EXPECT_THAT(ParseError(""), HasSubstr("parse error"));
}

// Follows values that are converted or filled in on the way from the file to the structures:
// seconds to milliseconds, names to enum values, and app numbers that the file leaves out.
TEST(ScenarioTest, ReadsThePersonAndTheNanoapps) {
    Scenario scenario;
    std::string error;
    // Fatal on purpose, because everything after it inspects the parsed result.
    ASSERT_TRUE(Scenario::Parse(
            R"({"name": "day", "device_type": 4,
                "person": {"time_scale": 600, "sample_period_ms": 60000,
                           "plan": [{"activity": "running", "duration_s": 1.5, "climb_m": -3}],
                           "start_altitude_m": 12},
                "nanoapps": [{"kind": "elevation", "enabled": false},
                             {"kind": "hmo", "app_number": "0x003000",
                              "canonical_types": ["CALORIES", 301]},
                             {"kind": "activity_recognition"}],
                "steps": []})",
            &scenario, &error))
            << error;
    EXPECT_EQ(scenario.device_type, 4);
    // A sample period of 60000 ms played 600 times faster leaves 60000 / 600 = 100 ms of real time
    // between ticks.
    EXPECT_EQ(scenario.person.TickInterval(), std::chrono::milliseconds(100));
    // The size is asserted before the element is read, as indexing past the end of a vector is
    // undefined behaviour.
    ASSERT_EQ(scenario.person.model.plan.size(), 1u);
    EXPECT_EQ(scenario.person.model.plan[0].activity, Activity::kRunning);
    // The file gives seconds and may use a fraction: 1.5 s becomes 1500 ms. Dropping the fraction
    // before multiplying would give 1000.
    EXPECT_EQ(scenario.person.model.plan[0].duration_ms, 1500u);
    // A climb may be negative, which stands for going down, so this field must not get the lower
    // bound of zero that waits have.
    EXPECT_EQ(scenario.person.model.plan[0].climb_m, -3.0);
    EXPECT_EQ(scenario.person.model.start_altitude_m, 12.0);
    ASSERT_EQ(scenario.nanoapps.size(), 3u);
    EXPECT_EQ(scenario.nanoapps[2].kind, NanoappConfig::Kind::kActivityRecognition);
    // The file gives no app number for this nanoapp. The kind alone determines it, as it does for
    // elevation below, whereas an hmo nanoapp must state its own.
    EXPECT_EQ(scenario.nanoapps[2].app_number, 0x003004u);
    EXPECT_EQ(scenario.nanoapps[0].kind, NanoappConfig::Kind::kElevation);
    EXPECT_EQ(scenario.nanoapps[0].app_number, 0x001024u);
    EXPECT_FALSE(scenario.nanoapps[0].enabled);
    EXPECT_EQ(scenario.nanoapps[1].app_number, 0x003000u);
    // A canonical type can be given by name or by number: 301 comes out as CANONICAL_TYPE_STEPS.
    // ElementsAre also requires the order of the file to be kept.
    EXPECT_THAT(scenario.nanoapps[1].canonical_types,
                ElementsAre(::hmo::msg::CANONICAL_TYPE_CALORIES, ::hmo::msg::CANONICAL_TYPE_STEPS));
}

// The algorithm library plays 0x003000 beside an hmo nanoapp, and nothing else shares an id; a
// night's plan reads sleep, swimming and a heart rate of the stretch's own.
TEST(ScenarioTest, OnlyTheAlgorithmLibraryAndAnHmoNanoappShareAnId) {
    // Wraps a nanoapp list in a document whose plan has one stretch for each case checked below.
    // The argument is the inside of the list without brackets, so several entries are joined with
    // a comma by the caller.
    const auto document = [](const std::string& nanoapps) {
        return R"({"device_type": 1,
                   "person": {"plan": [{"activity": "sleeping", "duration_s": 60},
                                       {"activity": "resting", "duration_s": 60,
                                        "heart_rate_bpm": 105},
                                       {"activity": "swimming", "duration_s": 60}]},
                   "nanoapps": [)" +
               nanoapps + R"(], "steps": []})";
    };
    // Uses the same number that algo_lib gets by default, which is what makes the pairs below
    // collide.
    const std::string hmo =
            R"({"kind": "hmo", "app_number": "0x003000", "canonical_types": [303]})";
    Scenario scenario;
    std::string error;
    // The one pair that may share 0x003000: two different kinds, one of them algo_lib and the
    // other hmo.
    ASSERT_TRUE(Scenario::Parse(document(R"({"kind": "algo_lib"}, )" + hmo), &scenario, &error))
            << error;
    ASSERT_EQ(scenario.nanoapps.size(), 2u);
    EXPECT_EQ(scenario.nanoapps[0].kind, NanoappConfig::Kind::kAlgoLib);
    EXPECT_EQ(scenario.nanoapps[0].app_number, 0x003000u);
    const auto& plan = scenario.person.model.plan;
    ASSERT_EQ(plan.size(), 3u);
    // Sleeping is not an activity of its own in the model. It is read as the pursuit kSleeping on
    // top of the activity kResting, so both fields have to be looked at to tell a night's sleep
    // from sitting still, which has the pursuit kNone.
    EXPECT_EQ(plan[0].pursuit, Pursuit::kSleeping);
    EXPECT_EQ(plan[0].activity, Activity::kResting);
    EXPECT_EQ(plan[1].pursuit, Pursuit::kNone);
    // The heart rate is optional per stretch; it is present here because the file states 105 for
    // this one.
    EXPECT_EQ(plan[1].heart_rate_bpm, std::optional<double>(105.0));
    EXPECT_EQ(plan[2].pursuit, Pursuit::kSwimming);

    // Sharing needs two different kinds. Two hmo nanoapps on the number are a duplicate, reported
    // at the second entry, and so are two algo_lib entries.
    EXPECT_EQ(ParseError(document(hmo + ", " + hmo)),
              "nanoapps[1].app_number: 0x003000 is listed twice");
    EXPECT_EQ(ParseError(document(R"({"kind": "algo_lib"}, {"kind": "algo_lib"})")),
              "nanoapps[1].app_number: 0x003000 is listed twice");
    // algo_lib has a fixed number. Stating another one is an error and is not quietly replaced by
    // the right one.
    EXPECT_EQ(ParseError(document(R"({"kind": "algo_lib", "app_number": "0x001049"})")),
              "nanoapps[0].app_number: the algo_lib nanoapp is 0x003000");
}

// The bound operations reach the service with exactly the arguments of the file.
TEST(ScenarioTest, CallsCarryTheArgumentsOfTheFile) {
    Scenario scenario;
    std::string error;
    // The text mixes the forms the parser has to accept: enum values by name and by number (65542,
    // gender 1), whole numbers where a float is wanted (60, 5000, 170), a union given as an object
    // with a single key, and a null listener. The expectations below rebuild the same values by
    // hand, so a change in one place needs the matching change in the other.
    ASSERT_TRUE(Scenario::Parse(WithSteps(R"([
      {"call": "startTracking", "args": {
         "config": {"exerciseType": "RUNNING", "maxReportLatencyMs": 1000,
                    "enableGpsControl": true},
         "dataTypes": ["EXERCISE_STEP_COUNT", 65542],
         "offsets": [
           {"metricOffset": {"dataType": "EXERCISE_DISTANCE", "offsetValue": {"floatValue": 12.5}}},
           {"statsOffset": {"dataType": "HEART_RATE_BPM_STATS", "numSampleDataPoints": 3,
                            "activeTrackingDurationMs": 60000,
                            "offsetValues": {"floatStatsValue": {"minimumValue": 60,
                                             "maximumValue": 150.5, "averageValue": 99}}}}],
         "isPaused": true}},
      {"call": "addGoal", "args": {"goal": {"dataType": "EXERCISE_DISTANCE",
         "threshold": {"floatValue": 5000}, "goalKind": 1, "id": 4,
         "aggregationInfo": {"aggregationType": "SEGMENT", "id": 2}}}},
      {"call": "setOemCustomConfiguration", "args": {"configId": 3, "payload": "08480A"}},
      {"call": "setProfile", "args": {"heightCm": 170, "weightKg": 60.5, "ageYears": 40,
                                      "gender": 1}},
      {"call": "setDataListener", "args": {"listener": null}},
      {"call": "getSupportedMetrics"}
    ])"),
                                &scenario, &error))
            << error;
    // Six steps for six expectations; a step that got lost would otherwise show up only as an
    // unmet expectation at the end.
    ASSERT_EQ(scenario.steps.size(), 6u);

    // NDK binder objects are reference counted and have to be created through SharedRefBase::make,
    // not on the stack or with a bare shared_ptr. gMock verifies the expectations when this last
    // reference goes away at the end of the test.
    auto service = ndk::SharedRefBase::make<MockHealthServices>();
    // Compared as a whole with the generated equality operator. Fields not set here keep their
    // defaults, so the test also fails if the parser fills in a field that the file doesn't
    // mention.
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 1000;
    config.enableGpsControl = true;
    hal::MetricOffset distance;
    distance.dataType = hal::DataType::EXERCISE_DISTANCE;
    // The alternative of the union is part of its equality: 12.5 held as floatValue differs from
    // any intValue. The number is exact in binary, so there is no rounding to allow for.
    distance.offsetValue = hal::MetricValue::make<hal::MetricValue::floatValue>(12.5f);
    hal::StatsOffset heart_rate;
    heart_rate.dataType = hal::DataType::HEART_RATE_BPM_STATS;
    heart_rate.numSampleDataPoints = 3;
    heart_rate.activeTrackingDurationMs = 60000;
    // The braces fill the fields by position, here minimum 60, maximum 150.5 and average 99, while
    // the JSON names them. Three different numbers make a mix-up of the fields visible.
    heart_rate.offsetValues = hal::StatsValue::make<hal::StatsValue::floatStatsValue>(
            hal::StatsValue::FloatStatsValue{60.0f, 150.5f, 99.0f});
    // The two offsets are wrapped in DataTypeOffset because the list holds a union of metric and
    // statistics offsets, and their order must be that of the file. WillOnce suits the return
    // value: ScopedAStatus can be moved but not copied, so a single status can't be handed out
    // repeatedly.
    EXPECT_CALL(*service, startTracking(config,
                                        ElementsAre(hal::DataType::EXERCISE_STEP_COUNT,
                                                    static_cast<hal::DataType>(65542)),
                                        ElementsAre(hal::DataTypeOffset(distance),
                                                    hal::DataTypeOffset(heart_rate)),
                                        true))
            .WillOnce(Return(ndk::ScopedAStatus::ok()));
    hal::DataTypeGoal goal;
    goal.dataType = hal::DataType::EXERCISE_DISTANCE;
    // The file writes 5000 without a decimal point, yet the key floatValue decides the
    // alternative, so it must arrive as 5000.0f and not as an integer threshold.
    goal.threshold =
            hal::DataTypeGoal::GoalThreshold::make<hal::DataTypeGoal::GoalThreshold::floatValue>(
                    5000.0f);
    goal.goalKind = 1;
    goal.id = 4;
    // Nested objects are read too: the type by its name SEGMENT, and the id 2, which is separate
    // from the goal's own id 4.
    goal.aggregationInfo = hal::AggregationInfo{hal::AggregationType::SEGMENT, 2};
    EXPECT_CALL(*service, addGoal(goal)).WillOnce(Return(ndk::ScopedAStatus::ok()));
    // Two hexadecimal digits make one byte, so "08480A" arrives as the three bytes 0x08, 0x48 and
    // 0x0A, in that order.
    EXPECT_CALL(*service, setOemCustomConfiguration(3, ElementsAre(0x08, 0x48, 0x0A)))
            .WillOnce(Return(ndk::ScopedAStatus::ok()));
    // The gender is given as the number 1 in the file and must arrive as the enum value FEMALE.
    EXPECT_CALL(*service, setProfile(170.0f, 60.5f, 40, hal::Gender::FEMALE))
            .WillOnce(Return(ndk::ScopedAStatus::ok()));
    // A null listener in the file has to reach the service as an empty pointer; the call must
    // still be made and not be skipped.
    EXPECT_CALL(*service, setDataListener(std::shared_ptr<hal::IHealthServicesCallback>()))
            .WillOnce(Return(ndk::ScopedAStatus::ok()));
    // The answer pairs a type that has a name with one that has none, so the printed result at the
    // end of the test can show both forms.
    EXPECT_CALL(*service, getSupportedMetrics(_))
            .WillOnce(DoAll(
                    SetArgPointee<0>(std::vector<hal::DataType>{hal::DataType::PASSIVE_STEP_COUNT,
                                                                static_cast<hal::DataType>(65542)}),
                    Return(ndk::ScopedAStatus::ok())));

    std::vector<Json> results;
    // Runs the steps in file order. The expectations carry no sequence of their own, so this loop
    // alone sets the order of the calls.
    for (const Step& step : scenario.steps) {
        // The kind is checked before the step's call is invoked, since the other kinds of step
        // wait or cause a fault and have no operation to run.
        ASSERT_EQ(step.kind, Step::Kind::kCall);
        Json result;
        // The status says whether the service accepted the call; any data it returned is collected
        // separately in the JSON result.
        EXPECT_TRUE(step.call(*service, nullptr, &result).isOk()) << step.name;
        results.push_back(result);
    }
    // Named values print by name, unnamed ones as numbers.
    EXPECT_EQ(results.back().dump(), R"(["PASSIVE_STEP_COUNT",65542])");
}

// Every operation of the interface can be called, and each name reaches its own operation.
TEST(ScenarioTest, EveryOperationReachesItsOwnMethod) {
    using Expect = std::function<void(MockHealthServices&)>;
    // Builds a fresh status for each call, which a move-only type needs. gMock accepts a callable
    // without parameters as an action and ignores the arguments of the mocked method, so one
    // lambda serves operations of every signature.
    const auto ok = [] { return ndk::ScopedAStatus::ok(); };
    // The expected form of the aggregation config that three of the rows spell out in JSON. The
    // rows capture it by reference, so it has to outlive the loop that runs them.
    hal::AggregationConfig segment;
    segment.dataTypes = {hal::DataType::EXERCISE_DISTANCE};
    segment.optionalSegmentExerciseType = hal::ExerciseType::WALKING;
    // Each row pairs one step, as JSON, with a function that sets the matching expectation. The
    // expectation has to be a function because the mock it applies to is created anew for every
    // row.
    const struct {
        std::string step;
        Expect expect;
    } cases[] = {
            {R"({"call": "getSupportedGoals"})",
             [&](auto& m) { EXPECT_CALL(m, getSupportedGoals(_)).WillOnce(ok); }},
            {R"({"call": "getAutoStartCapabilities"})",
             [&](auto& m) { EXPECT_CALL(m, getAutoStartCapabilities(_)).WillOnce(ok); }},
            {R"({"call": "getAutoPauseAndResumeEnabledExerciseTypes"})",
             [&](auto& m) {
                 EXPECT_CALL(m, getAutoPauseAndResumeEnabledExerciseTypes(_)).WillOnce(ok);
             }},
            {R"({"call": "getAutoStopEnabledExerciseTypes"})",
             [&](auto& m) { EXPECT_CALL(m, getAutoStopEnabledExerciseTypes(_)).WillOnce(ok); }},
            {R"({"call": "getSupportedMetricsMapping"})",
             [&](auto& m) { EXPECT_CALL(m, getSupportedMetricsMapping(_)).WillOnce(ok); }},
            {R"({"call": "getConnectedDevicesCapabilities"})",
             [&](auto& m) { EXPECT_CALL(m, getConnectedDevicesCapabilities(_)).WillOnce(ok); }},
            {R"({"call": "getAggregationCapabilities"})",
             [&](auto& m) { EXPECT_CALL(m, getAggregationCapabilities(_)).WillOnce(ok); }},
            {R"({"call": "startAutomaticExerciseDetection", "args": {"configs":
                 [{"exerciseType": "WALKING", "latencyMs": 30000}], "event": {}}})",
             [&](auto& m) {
                 // Both halves of the call are checked: the config list with WALKING and 30000,
                 // and the empty event object, which must arrive as a present event with default
                 // fields.
                 EXPECT_CALL(m, startAutomaticExerciseDetection(
                                        ElementsAre(hal::AutoStartConfig{hal::ExerciseType::WALKING,
                                                                         30000}),
                                        std::optional<hal::AutoStartEvent>(hal::AutoStartEvent{})))
                         .WillOnce(ok);
             }},
            {R"({"call": "stopAutomaticExerciseDetection", "args": {"exerciseTypes": [1]}})",
             [&](auto& m) {
                 // The exercise type is written as the number 1 and expected as WALKING, so lists
                 // of enum values accept numbers as well as names.
                 EXPECT_CALL(
                         m, stopAutomaticExerciseDetection(ElementsAre(hal::ExerciseType::WALKING)))
                         .WillOnce(ok);
             }},
            {R"({"call": "pauseTracking", "args": {"dataTypes": ["HEART_RATE_BPM"]}})",
             [&](auto& m) {
                 EXPECT_CALL(m, pauseTracking(ElementsAre(hal::DataType::HEART_RATE_BPM)))
                         .WillOnce(ok);
             }},
            {R"({"call": "resumeTracking", "args": {"dataTypes": ["HEART_RATE_BPM"]}})",
             [&](auto& m) {
                 EXPECT_CALL(m, resumeTracking(ElementsAre(hal::DataType::HEART_RATE_BPM)))
                         .WillOnce(ok);
             }},
            {R"({"call": "stopTracking", "args": {"dataTypes": ["HEART_RATE_BPM"]}})",
             [&](auto& m) {
                 EXPECT_CALL(m, stopTracking(ElementsAre(hal::DataType::HEART_RATE_BPM)))
                         .WillOnce(ok);
             }},
            {R"({"call": "updateTrackingConfig", "args": {"config": {"maxReportLatencyMs": 5000},
                 "dataTypes": ["HEART_RATE_BPM"]}})",
             [&](auto& m) {
                 // The file sets just the latency. Comparing against an otherwise default config
                 // shows that a missing exerciseType is allowed and leaves the default alone.
                 hal::TrackingConfig config;
                 config.maxReportLatencyMs = 5000;
                 EXPECT_CALL(m, updateTrackingConfig(config,
                                                     ElementsAre(hal::DataType::HEART_RATE_BPM)))
                         .WillOnce(ok);
             }},
            {R"({"call": "resetDataTypeOffsets", "args": {"offsets": []}})",
             [&](auto& m) {
                 // An empty list is a valid argument and has to reach the service as such, without
                 // the call being refused or dropped.
                 EXPECT_CALL(m, resetDataTypeOffsets(::testing::IsEmpty())).WillOnce(ok);
             }},
            {R"({"call": "removeGoal", "args": {"goal": {"dataType": "HEART_RATE_BPM",
                 "threshold": {"floatValue": 150}, "id": 3}}})",
             [&](auto& m) {
                 // Checks just the id, which is enough to show that the goal object was passed on;
                 // the full comparison of a goal is made for addGoal above.
                 EXPECT_CALL(m, removeGoal(::testing::Field(&hal::DataTypeGoal::id, 3)))
                         .WillOnce(ok);
             }},
            {R"({"call": "removeGoalById", "args": {"id": 3}})",
             [&](auto& m) { EXPECT_CALL(m, removeGoalById(3)).WillOnce(ok); }},
            {R"({"call": "setHeartRateAlertParams", "args": {"params": {"alertType": 1,
                 "durationSeconds": 600, "thresholdBpm": 40}}})",
             [&](auto& m) {
                 // The braces follow the field order of the struct: alert type 1, duration 600 s,
                 // threshold 40 bpm.
                 EXPECT_CALL(m, setHeartRateAlertParams(hal::HrAlertParams{1, 600, 40}))
                         .WillOnce(ok);
             }},
            {R"({"call": "setSwimmingPoolLength", "args": {"meters": 25}})",
             [&](auto& m) { EXPECT_CALL(m, setSwimmingPoolLength(25)).WillOnce(ok); }},
            {R"({"call": "setSwimmingPoolLengthMeters", "args": {"meters": 22.86}})",
             [&](auto& m) { EXPECT_CALL(m, setSwimmingPoolLengthMeters(22.86f)).WillOnce(ok); }},
            {R"({"call": "setGolfShotDetectionParams"})",
             [&](auto& m) { EXPECT_CALL(m, setGolfShotDetectionParams(_)).WillOnce(ok); }},
            {R"({"call": "setTestMode", "args": {"enabled": true}})",
             [&](auto& m) { EXPECT_CALL(m, setTestMode(true)).WillOnce(ok); }},
            {R"({"call": "startTrackingWithAggregations", "args": {"config": {},
                 "dataTypes": ["EXERCISE_DISTANCE"], "aggregations": [{"id": 1,
                 "aggregationConfig": {"dataTypes": ["EXERCISE_DISTANCE"],
                                       "optionalSegmentExerciseType": "WALKING"}}]}})",
             [&](auto& m) {
                 // The step leaves out offsets and isPaused, which must come through as an empty
                 // list and false. The 0 in the expected start info is likewise a field that the
                 // JSON doesn't mention, next to the id 1 and the config it does give.
                 EXPECT_CALL(
                         m,
                         startTrackingWithAggregations(
                                 hal::TrackingConfig{},
                                 ElementsAre(hal::DataType::EXERCISE_DISTANCE),
                                 ::testing::IsEmpty(), false,
                                 ElementsAre(hal::AggregationConfigWithStartInfo{1, 0, segment})))
                         .WillOnce(ok);
             }},
            {R"({"call": "startNewAggregations", "args": {"configs": [{"dataTypes":
                 ["EXERCISE_DISTANCE"], "optionalSegmentExerciseType": "WALKING"}]}})",
             [&](auto& m) {
                 EXPECT_CALL(m, startNewAggregations(ElementsAre(segment))).WillOnce(ok);
             }},
            {R"({"call": "scheduleAggregationTransition", "args": {"transition": {"goal":
                 {"dataType": "EXERCISE_DISTANCE", "threshold": {"floatValue": 1000}, "id": -1},
                 "nextAggregationConfig": {"dataTypes": ["EXERCISE_DISTANCE"],
                                           "optionalSegmentExerciseType": "WALKING"}}}})",
             [&](auto& m) {
                 // Compares just the config that takes over after the transition. The goal in the
                 // same argument is read, with its id of -1, but its values are not checked here.
                 EXPECT_CALL(m, scheduleAggregationTransition(::testing::Field(
                                        &hal::AggregationTransitionConfig::nextAggregationConfig,
                                        segment)))
                         .WillOnce(ok);
             }},
            {R"({"call": "cancelScheduledAggregationTransition"})",
             [&](auto& m) { EXPECT_CALL(m, cancelScheduledAggregationTransition()).WillOnce(ok); }},
    };
    for (const auto& c : cases) {
        Scenario scenario;
        std::string error;
        // Wraps the single step in brackets to form the list that WithSteps expects. A row that
        // doesn't parse ends the whole test, since there would be no step to run.
        ASSERT_TRUE(Scenario::Parse(WithSteps("[" + c.step + "]"), &scenario, &error))
                << c.step << ": " << error;
        // Strict, so a step that reaches some other operation fails at once instead of only
        // raising a warning. The mock lives for one pass of the loop, and its destruction checks
        // that the expected call did come, so no row can cover for another.
        auto service = ndk::SharedRefBase::make<::testing::StrictMock<MockHealthServices>>();
        // Must come before the step is run: gMock requires expectations to be set before the
        // mocked method is called.
        c.expect(*service);
        Json result;
        // at() throws if the list is empty, where plain indexing would be undefined.
        EXPECT_TRUE(scenario.steps.at(0).call(*service, nullptr, &result).isOk()) << c.step;
    }
}

TEST(ScenarioTest, ReadsTimingsAndFaults) {
    Scenario scenario;
    std::string error;
    // Two steps share at_ms 1000, which is allowed: times may stay the same but not go back. The
    // steps between them give no time at all and don't disturb that check.
    ASSERT_TRUE(Scenario::Parse(WithSteps(R"([
      {"at_ms": 1000, "wait_for_flush": 3},
      {"wait_for_auto_exercise": "autoStop", "timeout_ms": 900},
      {"fault": "refuse_connections", "duration_ms": 1500, "comment": "a bad minute"},
      {"wait_for_aggregation": 4},
      {"at_ms": 1000, "fault": "withhold_flush_answers", "enabled": false},
      {"fault": "send_malformed", "kind": "payload", "nanoapp": "0x001049", "message_type": 5,
       "payload": [255, 0]},
      {"fault": "stop_reading"},
      {"fault": "stop_reading", "enabled": false}
    ])"),
                                &scenario, &error))
            << error;
    ASSERT_EQ(scenario.steps.size(), 8u);
    EXPECT_EQ(scenario.steps[1].kind, Step::Kind::kWaitForAutoExercise);
    EXPECT_EQ(scenario.steps[1].auto_exercise_event, "autoStop");
    EXPECT_EQ(scenario.steps[1].timeout_ms, 900u);
    EXPECT_EQ(scenario.steps[3].kind, Step::Kind::kWaitForAggregation);
    EXPECT_EQ(scenario.steps[3].aggregation_id, 4);
    // With no timeout in the file, the wait falls back to a default of its own kind; the flush
    // wait below has a separate constant.
    EXPECT_EQ(scenario.steps[3].timeout_ms, Scenario::kDefaultAggregationWaitMs);
    // The two waits already checked are taken out to leave the flush wait and the faults. The
    // later one goes first, since erasing index 1 first would move the other from 3 to 2.
    // Afterwards the indices are 0 for the flush wait, 1 for the refusal, 2 for the withheld
    // answers, 3 for the malformed message, and 4 and 5 for the stopped reading.
    scenario.steps.erase(scenario.steps.begin() + 3);
    scenario.steps.erase(scenario.steps.begin() + 1);
    EXPECT_EQ(scenario.steps[0].kind, Step::Kind::kWaitForFlush);
    EXPECT_EQ(scenario.steps[0].at_ms, 1000u);
    EXPECT_EQ(scenario.steps[0].flush_id, 3);
    EXPECT_EQ(scenario.steps[0].timeout_ms, Scenario::kDefaultFlushWaitMs);
    EXPECT_EQ(scenario.steps[1].fault.kind, FaultConfig::Kind::kRefuseConnections);
    EXPECT_EQ(scenario.steps[1].fault.duration_ms, 1500u);
    // A step without a time stays without one and is not given 0, which would mean a time earlier
    // than that of the step before.
    EXPECT_FALSE(scenario.steps[1].at_ms.has_value());
    EXPECT_EQ(scenario.steps[2].fault.kind, FaultConfig::Kind::kWithholdFlushAnswers);
    // The file's "enabled": false switches the fault off, and it is stored under a name that suits
    // the fault: withhold here, stalled for stop_reading.
    EXPECT_FALSE(scenario.steps[2].fault.withhold);
    EXPECT_FALSE(scenario.steps[2].fault.app_number.has_value()) << "every nanoapp";
    const FaultConfig& malformed = scenario.steps[3].fault;
    EXPECT_EQ(malformed.malformed, FaultConfig::Malformed::kPayload);
    EXPECT_EQ(malformed.app_number, 0x001049u);
    EXPECT_EQ(malformed.message_type, 5u);
    // A payload may be a list of byte values as well as a hexadecimal string, so [255, 0] gives
    // the bytes 0xFF and 0x00.
    EXPECT_THAT(malformed.payload, ElementsAre(0xFF, 0x00));
    EXPECT_EQ(scenario.steps[4].fault.kind, FaultConfig::Kind::kStopReading);
    // When "enabled" is left out the fault is switched on; the step after it shows the explicit
    // false that ends it.
    EXPECT_TRUE(scenario.steps[4].fault.stalled);
    EXPECT_FALSE(scenario.steps[5].fault.stalled);
}

TEST(ScenarioTest, ShippedScenariosRead) {
    // Every scenario that ships with the sources, whatever its name.
    std::vector<std::string> names;
    // Looks at the directory itself and not at its subdirectories. The order of the entries is
    // unspecified, so nothing below may depend on it.
    for (const auto& entry :
         std::filesystem::directory_iterator(testing_support::ScenarioDirectory())) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().filename());
    }
    // Guards against a wrong or nearly empty directory, for which the loop below would have little
    // or nothing to check and would pass. It is a lower bound, so new scenarios don't need a
    // change here.
    EXPECT_GE(names.size(), 10u);
    for (const std::string& name : names) {
        Scenario scenario;
        std::string error;
        // Not fatal, so one broken scenario doesn't hide the others; the file name is added to the
        // message because the error itself speaks of fields.
        EXPECT_TRUE(Scenario::ParseFile(testing_support::ScenarioDirectory() + "/" + name,
                                        &scenario, &error))
                << name << ": " << error;
        // Reading cleanly is not enough: a shipped scenario must also have at least one step and
        // one nanoapp, although the parser itself accepts empty lists.
        EXPECT_FALSE(scenario.steps.empty()) << name;
        EXPECT_FALSE(scenario.nanoapps.empty()) << name;
    }
}

// The runner's command line: usage errors and bad files end with status 2 before anything runs.
TEST(ScenarioRunnerCommandLineTest, ExitStatusTellsUsageAndFileErrorsApart) {
    TempHostRoot root;
    const std::string bad = root.path() + "/bad.json";
    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // is complete before the simulator opens it. The first step is valid, with the data type 7
    // given as a number, which puts the mistake at steps[1].
    std::ofstream(bad) << WithSteps(R"([{"call": "flush", "args": {"id": 1, "dataTypes": [7]}},
                                        {"call": "pauseTracking", "args": {"dataTypes": ["X"]}}])");
    const std::string good = root.path() + "/good.json";
    std::ofstream(good) << WithSteps(R"([{"wait_ms": 1}])");
    // Handed to every run as its time limit, so that a simulator that keeps running can't hold up
    // the test without end.
    constexpr auto kLimit = std::chrono::seconds(30);

    // One command line with the exit status and a piece of the output it must give.
    struct Case {
        std::vector<std::string> args;
        int exit_status;
        const char* in_output;  // expected in standard output, or else in standard error
    };
    // Status 2 covers both bad files and bad usage, so the expected text is what tells the rows
    // apart. The accepted file is used with --check, which must report its single wait as "1
    // steps" and end with status 0. Giving that same file twice is an error even though each one
    // alone would be fine.
    const Case cases[] = {
            {{bad}, 2, "steps[1].args.dataTypes[0]: unknown data type \"X\""},
            {{"--check", bad}, 2, "steps[1].args.dataTypes[0]"},
            {{root.path() + "/absent.json"}, 2, "cannot read the file"},
            {{}, 2, "no scenario file given"},
            {{"--speed", "2", good}, 2, "unknown option --speed"},
            {{good, good}, 2, "one scenario file at a time"},
            {{"--host-root"}, 2, "--host-root needs a directory"},
            {{"--check", good}, 0, "1 steps"},
            {{"--help"}, 0, "--host-root DIR"},
    };
    for (const Case& c : cases) {
        const auto result = testing_support::RunSimulator(c.args, root.path(), kLimit);
        // If the program couldn't be started, its status and output mean nothing, so the test
        // stops here and prints the path it tried.
        ASSERT_TRUE(result.started) << testing_support::SimulatorPath();
        EXPECT_EQ(result.exit_status, c.exit_status) << ::testing::PrintToString(c.args);
        // The two streams are joined, so a row doesn't say which of them carries the text, and
        // moving a message from one to the other would go unnoticed here.
        EXPECT_THAT(result.out + result.err, HasSubstr(c.in_output))
                << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
