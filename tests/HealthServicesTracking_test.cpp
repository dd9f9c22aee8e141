// The six tracking operations of the service, end to end down to a scripted client.
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HealthServices.h"
#include "support/DumpText.h"
#include "support/FakeSensorClient.h"
#include "support/RecordingListener.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using testing_support::DumpText;
using testing_support::FakeSensorClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using T = SensorDataType;

// Builds the nested unions from the inside out: the integer value goes into a metric offset, which
// goes into the metricOffset arm of DataTypeOffset. The statistics arm is built by hand in the one
// test that needs it.
hal::DataTypeOffset IntOffset(hal::DataType type, int32_t value) {
    hal::MetricOffset offset;
    offset.dataType = type;
    offset.offsetValue = hal::MetricValue::make<hal::MetricValue::Tag::intValue>(value);
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::metricOffset>(offset);
}

// A valid configuration with a latency of 1000 ms. Tests that need another one change a copy, so
// that a single field differs.
hal::TrackingConfig Running() {
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 1000;
    return config;
}

// The service and the clients manager are real and only the client at the bottom is scripted. A
// request enters as HAL data types and is mapped and routed, and the test reads the outcome from
// client_ in the client's own SensorDataType values.
class HealthServicesTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        // The types are set before the manager is built, so they are in place from the first
        // moment it can ask for them.
        client_.SetWorkoutTypes({T::kHeartRate, T::kDurationWorkout, T::kStepCounterWorkout});
        client_.SetAlwaysOnTypes({T::kStepCounterAlwaysOn});
        service_ = ndk::SharedRefBase::make<HealthServices>();
        ASSERT_TRUE(service_->InitializeWithClientsManager(
                SensorClientsManager::CreateForTest({&client_})));
    }

    // Reads the counter out of the dump text, as a user of the dump would see it. It takes what
    // follows the first ": ", and stoul stops at the first character that is not a digit: "Failed
    // requests: 3" and a newline gives 3. This holds only while that line comes first in the dump.
    uint32_t FailedRequests() {
        const std::string dump = DumpText(*service_);
        return static_cast<uint32_t>(std::stoul(dump.substr(dump.find(": ") + 2)));
    }

    GlobalLock lock_;
    // The manager gets a plain pointer to this member. Being declared before service_, the client
    // is destroyed after it.
    FakeSensorClient client_{"Fake", nullptr, lock_};
    std::shared_ptr<HealthServices> service_;
};

TEST_F(HealthServicesTrackingTest, CapabilitiesComeFromTheClientsAndTheTables) {
    std::vector<hal::DataType> metrics;
    ASSERT_TRUE(service_->getSupportedMetrics(&metrics).isOk());
    // Always-on types first, then workout types, as the client lists them.
    EXPECT_THAT(metrics, ElementsAre(hal::DataType::PASSIVE_STEP_COUNT,
                                     hal::DataType::HEART_RATE_BPM,
                                     hal::DataType::EXERCISE_ACTIVE_DURATION,
                                     hal::DataType::EXERCISE_STEP_COUNT));
    hal::AggregationCapabilities aggregations;
    ASSERT_TRUE(service_->getAggregationCapabilities(&aggregations).isOk());
    EXPECT_THAT(aggregations.supportedAggregationTypes,
                ElementsAre(hal::AggregationType::SEGMENT, static_cast<hal::AggregationType>(1)));
    std::vector<hal::MetricsMapping> mapping;
    ASSERT_TRUE(service_->getSupportedMetricsMapping(&mapping).isOk());
    // The client offers four metrics but the mapping has 26 entries, so it is not narrowed to what
    // the clients support.
    EXPECT_EQ(mapping.size(), 26u);
    hal::AutoStartCapabilities auto_start;
    ASSERT_TRUE(service_->getAutoStartCapabilities(&auto_start).isOk());
    EXPECT_TRUE(auto_start.entries.empty()) << "no client offers AUTO_START_DETECTION";
}

TEST_F(HealthServicesTrackingTest, StartCarriesTheActiveDurationFromItsOffset) {
    ASSERT_TRUE(service_->startTracking(Running(),
                                        {hal::DataType::HEART_RATE_BPM,
                                         hal::DataType::EXERCISE_ACTIVE_DURATION},
                                        {IntOffset(hal::DataType::EXERCISE_ACTIVE_DURATION, 90000)},
                                        false)
                        .isOk());
    // Compared as an optional, so a client that got no duration at all fails the check as well as
    // one that got a wrong number. The 90000 comes from the offset entry alone.
    EXPECT_EQ(client_.total_active_duration_ms(), std::optional<uint64_t>(90000));
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kHeartRate, T::kDurationWorkout));
}

TEST_F(HealthServicesTrackingTest, StartWithoutDurationOffsetPassesZeroAndMayStartPaused) {
    ASSERT_TRUE(service_->startTracking(Running(), {hal::DataType::EXERCISE_STEP_COUNT},
                                        {IntOffset(hal::DataType::EXERCISE_STEP_COUNT, 120)}, true)
                        .isOk());
    // The fallback is 1 and not 0 so that a missing duration cannot pass for the expected zero.
    // The step offset of 120 must not be taken for a duration either.
    EXPECT_EQ(client_.total_active_duration_ms().value_or(1), 0u);
    // The last argument of startTracking asks for a paused start.
    EXPECT_TRUE(client_.is_workout_paused());
}

TEST_F(HealthServicesTrackingTest, RefusedRequestsAreRecordedWithTheirError) {
    struct Case {
        const char* name;
        // The service is a parameter, so the lambdas capture nothing and the table can be read
        // without the fixture.
        std::function<ndk::ScopedAStatus(HealthServices&)> call;
        binder_exception_t exception;
    } cases[] = {
            {"pause with no types", [](HealthServices& s) { return s.pauseTracking({}); },
             EX_ILLEGAL_ARGUMENT},
            {"resume with no types", [](HealthServices& s) { return s.resumeTracking({}); },
             EX_ILLEGAL_ARGUMENT},
            {"stop with no types", [](HealthServices& s) { return s.stopTracking({}); },
             EX_ILLEGAL_ARGUMENT},
            {"start with an unknown exercise",
             [](HealthServices& s) {
                 hal::TrackingConfig config = Running();
                 // 97 is no exercise the service can map. The rest of the request is valid, so the
                 // refusal rests on this field.
                 config.exerciseType = static_cast<hal::ExerciseType>(97);
                 return s.startTracking(config, {hal::DataType::HEART_RATE_BPM}, {}, false);
             },
             EX_ILLEGAL_ARGUMENT},
            {"offset without a mapping",
             [](HealthServices& s) {
                 // The offset itself is well formed, but its data type has no mapping for offsets,
                 // and that is refused here. An unmappable type in a pause or stop request is
                 // skipped instead.
                 return s.resetDataTypeOffsets(
                         {IntOffset(hal::DataType::PASSIVE_WHEELCHAIR_PUSHES, 1)});
             },
             EX_ILLEGAL_ARGUMENT},
            {"pause with nothing running",
             [](HealthServices& s) { return s.pauseTracking({hal::DataType::HEART_RATE_BPM}); },
             EX_SERVICE_SPECIFIC},
    };
    uint32_t expected_failures = 0;
    for (const Case& c : cases) {
        ndk::ScopedAStatus status = c.call(*service_);
        EXPECT_EQ(status.getExceptionCode(), c.exception) << c.name;
        // The expected count goes up before the comparison, so each refusal must add exactly one
        // failure.
        EXPECT_EQ(FailedRequests(), ++expected_failures) << c.name;
    }
    // None of the refusals, not even the valid pause without a workout, may get as far as the
    // client's hooks.
    EXPECT_THAT(client_.HookCalls(), IsEmpty());
}

// An empty list is refused, but a list whose entries all fail to map succeeds without doing
// anything. No client is called and no failure is counted.
TEST_F(HealthServicesTrackingTest, UnmappableTypesReachNoClientAndSucceed) {
    EXPECT_TRUE(service_->pauseTracking({static_cast<hal::DataType>(4099)}).isOk());
    EXPECT_TRUE(service_->stopTracking({static_cast<hal::DataType>(4099)}).isOk());
    EXPECT_THAT(client_.RoutedCalls(), IsEmpty());
    EXPECT_EQ(FailedRequests(), 0u);
}

TEST_F(HealthServicesTrackingTest, ResetOffsetsMapsEachEntryByItsOwnType) {
    ASSERT_TRUE(service_->startTracking(Running(), {hal::DataType::HEART_RATE_BPM,
                                                    hal::DataType::EXERCISE_ACTIVE_DURATION},
                                        {}, false)
                        .isOk());
    hal::StatsOffset stats;
    stats.dataType = hal::DataType::HEART_RATE_BPM;  // a statistics offset for a metric type
    stats.numSampleDataPoints = 3;
    // The default integer statistics value is enough, because the question is only which arm of
    // the union goes with the data type.
    stats.offsetValues = hal::StatsValue::make<hal::StatsValue::Tag::intStatsValue>();
    const auto status = service_->resetDataTypeOffsets(
            {IntOffset(hal::DataType::EXERCISE_ACTIVE_DURATION, 5000),
             hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::statsOffset>(stats)});
    // Either the entry maps and reaches the client, or it is refused as a whole; never half.
    if (status.isOk()) {
        EXPECT_EQ(client_.total_active_duration_ms(), std::optional<uint64_t>(5000));
    } else {
        EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
        // The first entry is valid by itself, so a client that received it would show that the
        // request had been applied in part.
        EXPECT_THAT(client_.ReceivedOffsets(), IsEmpty());
    }
    client_.ClearCalls();
    // Unlike pause, resume and stop, this operation takes an empty list as a valid request.
    EXPECT_TRUE(service_->resetDataTypeOffsets({}).isOk()) << "an empty list is passed on";
}

TEST_F(HealthServicesTrackingTest, UpdateNeverSendsOffsets) {
    ASSERT_TRUE(service_->startTracking(Running(), {hal::DataType::HEART_RATE_BPM}, {}, false).isOk());
    // The start may have delivered offsets of its own, so the test compares with the count after
    // it and not with zero.
    const size_t offsets_before = client_.ReceivedOffsets().size();
    hal::TrackingConfig config = Running();
    // Different from the 1000 ms of the start, so that the final check can tell the update from
    // the old configuration.
    config.maxReportLatencyMs = 5000;
    EXPECT_TRUE(service_->updateTrackingConfig(config, {hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_EQ(client_.ReceivedOffsets().size(), offsets_before);
    EXPECT_EQ(client_.workout_config().max_report_latency_ms, 5000u);
}

// Each step builds on the state left by the one before: a resume needs the paused workout, and the
// stop of the only type ends the workout altogether.
TEST_F(HealthServicesTrackingTest, PauseResumeStopReachTheClient) {
    ASSERT_TRUE(service_->startTracking(Running(), {hal::DataType::HEART_RATE_BPM}, {}, false).isOk());
    EXPECT_TRUE(service_->pauseTracking({hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_TRUE(client_.is_workout_paused());
    EXPECT_TRUE(service_->resumeTracking({hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_FALSE(client_.is_workout_paused());
    EXPECT_TRUE(service_->stopTracking({hal::DataType::HEART_RATE_BPM}).isOk());
    EXPECT_FALSE(client_.is_workout_active());
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), IsEmpty());
}

TEST_F(HealthServicesTrackingTest, ListenerDeathStopsEverythingTracked) {
    ASSERT_TRUE(service_->startTracking(Running(),
                                        {hal::DataType::HEART_RATE_BPM,
                                         hal::DataType::PASSIVE_STEP_COUNT},
                                        {}, false)
                        .isOk());
    // Checked before the kill, because the empty list at the end means nothing unless both a
    // workout type and an always-on type were tracked.
    ASSERT_THAT(client_.GetAllTrackedDataTypes(), ElementsAre(T::kHeartRate, T::kStepCounterAlwaysOn));
    auto listener = ndk::SharedRefBase::make<testing_support::RecordingListener>();
    ASSERT_TRUE(service_->setDataListener(listener).isOk());
    // The results are read straight after this call, so the death handling must have finished by
    // the time it returns.
    binder_test::KillBinder(listener->asBinder().get());
    EXPECT_THAT(client_.GetAllTrackedDataTypes(), IsEmpty());
    EXPECT_EQ(FailedRequests(), 0u);
}

// On a listener's death the service stops what is tracked. With nothing tracked that stop has an
// empty list, which stopTracking refuses and records, so this failure is expected behaviour and
// the listener is cleared all the same.
TEST_F(HealthServicesTrackingTest, ListenerDeathWithNothingTrackedRecordsTheEmptyStop) {
    auto listener = ndk::SharedRefBase::make<testing_support::RecordingListener>();
    ASSERT_TRUE(service_->setDataListener(listener).isOk());
    binder_test::KillBinder(listener->asBinder().get());
    EXPECT_EQ(service_->GetListener(), nullptr);
    EXPECT_THAT(DumpText(*service_), HasSubstr("Last request failed in func stopTracking"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
