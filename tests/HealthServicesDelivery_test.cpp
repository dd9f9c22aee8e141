// What the clients report reaches the listener: batched metrics, immediate events, achieved goals
// and availability.
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>
#include <stats_test/RecordingStats.h>

#include <chrono>

#include "AvailabilityHelper.h"
#include "HealthServices.h"
#include "support/DumpText.h"
#include "support/RecordingListener.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using testing_support::RecordingListener;
using T = SensorDataType;

// The payload must be a float, since that is the alternative the service reads for heart rate; a
// batch with another payload is used below to provoke a mapping failure.
SensorEvent HeartRate(uint64_t timestamp_ns, float bpm) {
    return {{T::kHeartRate, 0, false}, timestamp_ns, SensorAccuracy::kHigh, bpm};
}

// Only the id and the timestamp vary, as these are what the goal tests check; the data type and
// the 1000 threshold are fixed filler.
SensorEvent Goal(int32_t goal_id, uint64_t timestamp_ns) {
    return {{T::kStepCounterWorkout, 0, false},
            timestamp_ns,
            SensorAccuracy::kHigh,
            ThresholdEvent{goal_id, 0, 1000.0f, 0}};
}

// Runs the service with no sensor clients. The tests play the client's part by calling
// OnSensorEvent and OnAvailabilityUpdate directly, then read what the recording listener received.
class HealthServicesDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the service is made, so that nothing registered by an earlier
        // test is still there when it starts.
        binder_test::ResetServiceManager();
        service_ = ndk::SharedRefBase::make<HealthServices>();
        ASSERT_TRUE(service_->InitializeWithClientsManager(SensorClientsManager::CreateForTest({})));
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
    }

    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
    std::shared_ptr<HealthServices> service_;
};

TEST_F(HealthServicesDeliveryTest, MetricsAreBatchedWhileAutoPauseGoesOutAtOnce) {
    service_->OnSensorEvent(SensorEventType::kMetricDataEvent, {HeartRate(1, 70), HeartRate(2, 71)});
    service_->OnSensorEvent(SensorEventType::kAutoPauseDataEvent,
                            {{{T::kAutoPause, 0, false}, 3, SensorAccuracy::kHigh,
                              SensorAutoPauseData{true}}});
    // The auto-pause update overtakes the waiting metrics.
    auto calls = listener_->DataCalls();
    // There is no wait before this check, so the auto-pause update has to be delivered within the
    // OnSensorEvent call itself. The count of 1 also shows that the two metrics are still held
    // back.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0].getTag(), hal::DataUpdate::Tag::autoExerciseEvent);

    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return l.DataCalls().size() == 2; }));
    calls = listener_->DataCalls();
    // Both samples arrive in one call and in the order they were reported, so the first entry is
    // the one stamped 1.
    ASSERT_EQ(calls[1].size(), 2u);
    const auto& metric = calls[1][0].get<hal::DataUpdate::Tag::metricData>();
    EXPECT_EQ(metric.dataType, hal::DataType::HEART_RATE_BPM);
    EXPECT_EQ(metric.timestampNanos, 1);
}

// One unreadable event discards its whole batch: the valid sample stamped 1, which stands before
// the bad one, is not delivered either.
TEST_F(HealthServicesDeliveryTest, UnmappableBatchDeliversNothing) {
    // A heart-rate event whose payload is not the float alternative cannot be read.
    service_->OnSensorEvent(SensorEventType::kMetricDataEvent,
                            {HeartRate(1, 70),
                             {{T::kHeartRate, 0, false}, 2, SensorAccuracy::kHigh, SleepDetectedEvent{}}});
    // The sample itself is valid here; it is dropped because 42 is not an event type the service
    // handles.
    service_->OnSensorEvent(static_cast<SensorEventType>(42), {HeartRate(3, 70)});
    // Silence proves something only if the wait outlasts the batching delay, so this limit has to
    // grow if that delay does.
    EXPECT_FALSE(listener_->WaitFor([](const auto& l) { return !l.DataCalls().empty(); },
                                    std::chrono::milliseconds(1300)));
}

TEST_F(HealthServicesDeliveryTest, AchievedGoalsReachTheListenerExceptTheSegmentGoal) {
    // Neither goal is reported, although each would be valid alone. A client has to send achieved
    // goals one per call.
    service_->OnSensorEvent(SensorEventType::kGoalEvent, {Goal(5, 10), Goal(6, 11)});
    EXPECT_TRUE(listener_->GoalCalls().empty()) << "only single-event goal batches are handled";

    // The id -1 is reserved for the segment transition, so the same event with id 5 is reported
    // below while this one is not.
    service_->OnSensorEvent(SensorEventType::kGoalEvent, {Goal(-1, 12)});
    EXPECT_TRUE(listener_->GoalCalls().empty()) << "the segment-transition goal is not reported";

    service_->OnSensorEvent(SensorEventType::kGoalEvent, {Goal(5, 13)});
    const auto calls = listener_->GoalCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_EQ(calls[0][0].goalId, 5);
    EXPECT_EQ(calls[0][0].timestampNanos, 13);
}

TEST_F(HealthServicesDeliveryTest, AvailabilityIsForwardedAsItsInterfaceForm) {
    // The result is not passed to the service, so this call cannot account for the one update the
    // listener is expected to have.
    OnAvailabilityUnknown({T::kHeartRate});
    service_->OnAvailabilityUpdate(OnAvailabilityAvailable({T::kHeartRate}, 77));
    // An empty update makes no listener call at all, which is why the count below stays at 1.
    service_->OnAvailabilityUpdate({});
    const auto calls = listener_->AvailabilityCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    const auto& entry =
            calls[0][0].get<hal::AvailabilityUpdate::Tag::dataTypeAvailability>();
    EXPECT_EQ(entry.dataType, hal::DataType::HEART_RATE_BPM);
    EXPECT_EQ(entry.dataTypeAvailabilityStatus,
              hal::AvailabilityUpdate::DataTypeAvailability::DataTypeAvailabilityStatus::AVAILABLE);
    EXPECT_EQ(entry.elapsedTimeSinceBootNanos, 77);
}

// A sample is stray during a switch if its timestamp is at or after the transition, and after the
// switch if it lies from the transition to the new start, both ends included. With 1000 and 5000,
// a finished switch makes 5000 stray but not 5001 or 999. A transition of 0 means that none is
// pending, so 1000 is not stray in the first case although it lies between 0 and 5000.
TEST_F(HealthServicesDeliveryTest, StraySamplesAreCountedAtTheExactBoundariesAndStillDelivered) {
    // Registered before the first event, as the loop compares the total number of atoms after
    // every case.
    auto stats = stats_test::RecordingStats::Register();
    constexpr uint64_t kTransition = 1000;
    constexpr uint64_t kNewStart = 5000;
    struct Case {
        const char* name;
        bool in_progress;
        uint64_t transition;
        uint64_t timestamp;
        bool stray;
    } cases[] = {
            {"no switch pending", false, 0, 1000, false},
            {"during the switch, before the transition", true, kTransition, 999, false},
            {"during the switch, at the transition", true, kTransition, 1000, true},
            {"switch done, at the new segment's start", false, kTransition, 5000, true},
            {"switch done, a nanosecond later", false, kTransition, 5001, false},
            {"switch done, before the transition", false, kTransition, 999, false},
    };
    uint32_t expected = 0;
    for (const Case& c : cases) {
        service_->SetSegmentSwitchStateForTest(c.in_progress, c.transition, kNewStart);
        const size_t delivered_before = listener_->DataCalls().size();
        // Auto-pause events are used because they go out at once, so the delivery count can be
        // checked without waiting for a batch.
        service_->OnSensorEvent(SensorEventType::kAutoPauseDataEvent,
                                {{{T::kAutoPause, 0, false}, c.timestamp, SensorAccuracy::kHigh,
                                  SensorAutoPauseData{true}}});
        EXPECT_EQ(listener_->DataCalls().size(), delivered_before + 1) << c.name;
        if (c.stray) ++expected;
        // Each stray sample adds one atom and the others add none, so the running total goes 0, 0,
        // 1, 2, 2, 2 over the six cases.
        EXPECT_EQ(stats->Atoms().size(), expected) << c.name;
    }
    // Stops the test here if nothing was recorded, since the lines below index the first atom.
    ASSERT_FALSE(stats->Atoms().empty());
    EXPECT_EQ(stats->Atoms()[0].values[1],
              VendorAtomValue::make<VendorAtomValue::Tag::intValue>(0));   // UNSPECIFIED_ERROR
    EXPECT_EQ(stats->Atoms()[0].values[2],
              VendorAtomValue::make<VendorAtomValue::Tag::intValue>(23));  // DATA_DELIVERY
    const std::string dump = testing_support::DumpText(*service_);
    // Searching backwards from position 0 can match only at the start, so this requires the dump
    // to begin with the failure count.
    EXPECT_EQ(dump.rfind("Failed requests: 0\n", 0), 0u) << "the failure record is untouched";
    EXPECT_NE(dump.find("Number of stray samples found: 2\n"), std::string::npos) << dump;
}

TEST_F(HealthServicesDeliveryTest, WithoutListenerImmediateEventsAreDropped) {
    // Null is accepted and unregisters the listener. The fixture still holds the old object, so
    // its records can show that neither event reached it.
    ASSERT_TRUE(service_->setDataListener(nullptr).isOk());
    service_->OnSensorEvent(SensorEventType::kGoalEvent, {Goal(5, 1)});
    service_->OnSensorEvent(SensorEventType::kAutoPauseDataEvent,
                            {{{T::kAutoPause, 0, false}, 3, SensorAccuracy::kHigh,
                              SensorAutoPauseData{false}}});
    EXPECT_TRUE(listener_->GoalCalls().empty());
    EXPECT_TRUE(listener_->DataCalls().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
