// The thresholding client and its protocol: the requests on the wire, goals achieved from the
// nanoapp's crossing reports, the debounce from the calibration store, the segment transition
// goal, the push after a reconnection and the dump.
#include "clients/thresholding/ThresholdingClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "host_messages_generated.h"
#include "mapping/NanoappTypeMapping.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace th = ::orx_hal::threshold;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;

const uint64_t kThresholdId = MakeNanoappId(kThresholdingAppNumber);

GoalConfig Goal(T type, bool segment, uint32_t kind, int32_t id, float threshold,
                uint32_t field_3 = 0, uint32_t field_4 = 0) {
    return GoalConfig{{type, 0, segment}, {{kind, id, threshold, field_3, field_4}}};
}

std::string Hex(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof(digits), text.empty() ? "%02x" : " %02x", byte);
        text += digits;
    }
    return text;
}

// A crossing report. `lte_value` present marks an LTE crossing.
th::Response Crossed(th::ThresholdSensorType type, std::optional<float> value,
                     std::optional<float> lte_value = std::nullopt, uint64_t timestamp = 0,
                     bool segment_transition = false) {
    th::Response response;
    response.set_request_id(1);
    response.set_timestamp_ns(timestamp);
    auto* crossed = response.mutable_threshold_crossed();
    crossed->set_sensor_type(type);
    if (value) crossed->set_crossed_value(*value);
    if (lte_value) crossed->set_lte_value(*lte_value);
    if (segment_transition) crossed->set_segment_transition(true);
    return response;
}

class ThresholdingClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        (void)store_->Init();
        client_ = ThresholdingClient::MakeInstance(&callback_, lock_, *store_);
        ASSERT_NE(client_, nullptr);
        client_->OnNanoappConnected();
    }
    void TearDown() override { ThresholdingClient::ResetInstanceForTest(); }

    void Deliver(const th::Response& response,
                 uint32_t type = ThresholdPbBuilder::kResponseMessageType,
                 uint64_t app_id = kThresholdId) {
        const std::string bytes = response.SerializeAsString();
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = type;
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    std::vector<th::Request> SentRequests() const {
        std::vector<th::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kThresholdId);
            EXPECT_EQ(message.message_type, ThresholdPbBuilder::kRequestMessageType);
            th::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }

    // (data type, segment flag, goal id, kind, threshold, timestamp) of each goal event; each
    // event must come in a goal report of its own.
    struct Achieved {
        T type;
        bool segment;
        int32_t goal_id;
        uint32_t kind;
        float threshold;
        uint64_t timestamp;
        bool operator==(const Achieved&) const = default;
    };
    std::vector<Achieved> AchievedGoals() const {
        std::vector<Achieved> achieved;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kGoalEvent);
            EXPECT_EQ(batch.size(), 1u);
            for (const SensorEvent& event : batch) {
                const auto* payload = std::get_if<ThresholdEvent>(&event.payload);
                EXPECT_NE(payload, nullptr);
                if (!payload) continue;
                EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
                EXPECT_EQ(payload->threshold_format, 0u);
                achieved.push_back({event.data_type.data_type, event.data_type.is_segment,
                                    payload->goal_id, payload->goal_kind, payload->threshold,
                                    event.timestamp_ns});
            }
        }
        return achieved;
    }

    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    TempHostRoot root_;
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::unique_ptr<CalibrationManager> store_;
    ThresholdingClient* client_ = nullptr;
};

TEST(ThresholdSensorTypeMappingTest, EveryWatchedMetricMapsBackToItsSensorType) {
    // The two directions agree for every sensor type the nanoapp knows.
    for (int value = th::STEP_COUNT_ALWAYS_ON; value <= th::SWIM_LAP_COUNT; ++value) {
        const auto type = static_cast<th::ThresholdSensorType>(value);
        SCOPED_TRACE(th::ThresholdSensorType_Name(type));
        EXPECT_EQ(MapAggregatedDataTypeToThresholdSensorType(
                          MapThresholdSensorTypeToAggregatedDataType(type)),
                  type);
    }
    struct Case {
        T type;
        bool segment;
        th::ThresholdSensorType expected;
    } cases[] = {
            {T::kPaceStats, false, th::AVG_PACE},
            {T::kPaceStats, true, th::SEGMENT_AVG_PACE},
            {T::kStepsPerMinute, false, th::STEPS_PER_MINUTES},
            // No per-segment metric for instantaneous values or always-on totals.
            {T::kHeartRate, true, th::THRESHOLD_SENSOR_UNSPECIFIED},
            {T::kDistanceAlwaysOn, true, th::THRESHOLD_SENSOR_UNSPECIFIED},
            {T::kMsaAlwaysOn, false, th::THRESHOLD_SENSOR_UNSPECIFIED},
            {T::kUnsupported, false, th::THRESHOLD_SENSOR_UNSPECIFIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapAggregatedDataTypeToThresholdSensorType({c.type, 0, c.segment}), c.expected)
                << static_cast<int>(c.type) << (c.segment ? " per segment" : "");
    }
}

TEST_F(ThresholdingClientTest, RequestsAreExactOnTheWire) {
    // Set: request id 1; sensor type DISTANCE_WORKOUT (4), GTE threshold 5000.0f, param 7,
    // debounce 3 s.
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, false, 0, 11, 5000.0f, 7, 3)));
    // The LTE kind joins the same metric: both travel together.
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, false, 1, 12, 1.5f, 0, 0)));
    // Clear of the GTE kind only: the LTE goal remains.
    ASSERT_TRUE(client_->RemoveGoal(Goal(T::kDistanceWorkout, false, 0, 11, 5000.0f)));
    // The segment transition goal: SEGMENT_DISTANCE (21), GTE 1000.0f, flag field 8.
    ASSERT_TRUE(client_->AddSegmentTransitionGoal(Goal(T::kDistanceWorkout, true, 0, -1, 1000.0f)));
    ASSERT_TRUE(client_->RemoveSegmentTransitionGoal());

    const auto sent = connection_.Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(Hex(sent[0].bytes), "08 01 12 0b 08 04 15 00 40 9c 45 20 07 30 03");
    EXPECT_EQ(Hex(sent[1].bytes),
              "08 02 12 14 08 04 15 00 40 9c 45 1d 00 00 c0 3f 20 07 28 00 30 03 38 00");
    EXPECT_EQ(Hex(sent[2].bytes), "08 03 1a 06 08 04 10 01 18 00");
    EXPECT_EQ(Hex(sent[3].bytes), "08 04 12 0d 08 15 15 00 00 7a 44 20 00 30 00 40 01");
    EXPECT_EQ(Hex(sent[4].bytes), "08 05 1a 02 20 01");
    EXPECT_EQ(client_->GetRequestCounter(), 5u);
}

TEST_F(ThresholdingClientTest, UnwatchedMetricsAndFailedSendsAreCountedAsFailures) {
    // Heart rate is not watched per segment: nothing is sent.
    EXPECT_FALSE(client_->AddGoal(Goal(T::kHeartRate, true, 0, 1, 150)));
    EXPECT_FALSE(client_->RemoveGoal(Goal(T::kHeartRate, true, 0, 1, 150)));
    EXPECT_THAT(connection_.Sent(), IsEmpty());
    // A goal that cannot be sent stays stored and goes out on the next connection.
    connection_.SetSendResult(false);
    EXPECT_FALSE(client_->AddGoal(Goal(T::kPace, false, 1, 2, 300000)));
    EXPECT_THAT(Dump(), HasSubstr("AddGoal: 2, AddGoal failures: 2\n"
                                  "RemoveGoal: 1, RemoveGoal failures: 1\n"
                                  "AchievedGoals: 0\n"));
    // The removed goal is gone, the unsent one kept.
    ASSERT_EQ(client_->GetGoalsForTest().size(), 1u);
    EXPECT_EQ(client_->GetGoalsForTest()[0].thresholds[0].goal_id, 2);
}

TEST_F(ThresholdingClientTest, GteAndLteGoalsAreAchievedOnceEach) {
    ASSERT_TRUE(client_->AddGoal(Goal(T::kHeartRate, false, 0, 31, 150)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kHeartRate, false, 1, 32, 60)));

    // A GTE report exactly at the threshold achieves the GTE goal only.
    Deliver(Crossed(th::HEART_RATE, 150.0f, std::nullopt, 1000));
    Deliver(Crossed(th::HEART_RATE, 155.0f, std::nullopt, 2000));
    // An LTE report without lte_value is a GTE report: it never achieves the LTE goal.
    Deliver(Crossed(th::HEART_RATE, 40.0f, std::nullopt, 3000));
    Deliver(Crossed(th::HEART_RATE, 59.5f, 59.5f, 4000));
    Deliver(Crossed(th::HEART_RATE, 50.0f, 50.0f, 5000));

    EXPECT_THAT(AchievedGoals(), ElementsAre(Achieved{T::kHeartRate, false, 31, 0, 150, 1000},
                                             Achieved{T::kHeartRate, false, 32, 1, 60, 4000}));
    EXPECT_THAT(client_->GetGoalsForTest(), IsEmpty());
    EXPECT_THAT(Dump(), HasSubstr("AchievedGoals: 2\n"));
    // A crossed threshold is spent on the nanoapp: no clear request follows.
    EXPECT_EQ(connection_.Sent().size(), 2u);
}

TEST_F(ThresholdingClientTest, ReportsThatCannotAchieveAGoalChangeNothing) {
    ASSERT_TRUE(client_->AddGoal(Goal(T::kSpeed, false, 0, 41, 2.0f)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kSpeed, false, 1, 42, 5.0f)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN value compares false both ways: it must not pass for a crossing of either kind.
    Deliver(Crossed(th::SPEED, nan));
    Deliver(Crossed(th::SPEED, nan, nan));
    // Without a value there is nothing to compare.
    Deliver(Crossed(th::SPEED, std::nullopt));
    Deliver(Crossed(th::SPEED, std::nullopt, 1.0f));
    // An LTE report is no GTE crossing, whatever its value.
    Deliver(Crossed(th::SPEED, 6.0f, 6.0f));
    // Not a goal metric, not this nanoapp, not a report, not a crossing.
    Deliver(Crossed(th::THRESHOLD_SENSOR_UNSPECIFIED, 10.0f));
    Deliver(Crossed(th::SPEED, 10.0f), ThresholdPbBuilder::kResponseMessageType,
            MakeNanoappId(kDistanceAppNumber));
    Deliver(Crossed(th::SPEED, 10.0f), ThresholdPbBuilder::kRequestMessageType);
    th::Response empty;
    empty.set_timestamp_ns(5);
    Deliver(empty);
    client_->OnSensorData(nullptr);

    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
    EXPECT_EQ(client_->GetGoalsForTest().size(), 2u);
}

TEST_F(ThresholdingClientTest, PerSegmentGoalsAreKeptApartFromWholeWorkoutOnes) {
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, false, 0, 51, 5000)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, true, 0, 52, 1000)));
    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].set_threshold().sensor_type(), th::DISTANCE_WORKOUT);
    EXPECT_EQ(requests[1].set_threshold().sensor_type(), th::SEGMENT_DISTANCE);
    EXPECT_FLOAT_EQ(requests[1].set_threshold().gte_threshold(), 1000);

    Deliver(Crossed(th::SEGMENT_DISTANCE, 1000.5f, std::nullopt, 77));
    EXPECT_THAT(AchievedGoals(), ElementsAre(Achieved{T::kDistanceWorkout, true, 52, 0, 1000, 77}));
    ASSERT_EQ(client_->GetGoalsForTest().size(), 1u);
    EXPECT_FALSE(client_->GetGoalsForTest()[0].data_type.is_segment);

    // Stopping distance drops both kinds of goal and clears them whole.
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, true, 1, 53, 10)));
    connection_.Clear();
    ASSERT_TRUE(client_->RemoveGoalsOfDataTypes({T::kHeartRate, T::kDistanceWorkout}));
    const auto clears = SentRequests();
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].clear_threshold().sensor_type(), th::DISTANCE_WORKOUT);
    EXPECT_EQ(clears[1].clear_threshold().sensor_type(), th::SEGMENT_DISTANCE);
    for (const th::Request& clear : clears) {
        EXPECT_TRUE(clear.clear_threshold().gte_flag());
        EXPECT_TRUE(clear.clear_threshold().lte_flag());
    }
    EXPECT_THAT(client_->GetGoalsForTest(), IsEmpty());
}

TEST_F(ThresholdingClientTest, RemovingAGoalClearsOnlyItsKind) {
    ASSERT_TRUE(client_->AddGoal(Goal(T::kStepsPerMinute, false, 0, 61, 170)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kStepsPerMinute, false, 1, 62, 150)));
    // A second goal of the same kind replaces the first; the set request carries the new values
    // of that kind and the stored values of the other.
    ASSERT_TRUE(client_->AddGoal(Goal(T::kStepsPerMinute, false, 0, 63, 180, 4)));
    th::Request last = SentRequests().back();
    EXPECT_FLOAT_EQ(last.set_threshold().gte_threshold(), 180);
    EXPECT_EQ(last.set_threshold().gte_param(), 4u);
    EXPECT_FLOAT_EQ(last.set_threshold().lte_threshold(), 150);

    connection_.Clear();
    // By id: the LTE goal; the GTE kind stays watched.
    ASSERT_TRUE(client_->RemoveGoal(62));
    last = SentRequests().back();
    EXPECT_EQ(last.clear_threshold().sensor_type(), th::STEPS_PER_MINUTES);
    EXPECT_FALSE(last.clear_threshold().gte_flag());
    EXPECT_TRUE(last.clear_threshold().lte_flag());
    ASSERT_EQ(client_->GetGoalsForTest().size(), 1u);
    EXPECT_EQ(client_->GetGoalsForTest()[0].thresholds[0].goal_id, 63);

    // An id nobody holds is already gone; nothing is sent.
    EXPECT_TRUE(client_->RemoveGoal(61));
    EXPECT_EQ(connection_.Sent().size(), 1u);
    EXPECT_THAT(Dump(), HasSubstr("RemoveGoal: 1, RemoveGoal failures: 0\n"));
}

TEST_F(ThresholdingClientTest, EveryGoalIsSentAgainAfterAReconnection) {
    ASSERT_TRUE(client_->AddGoal(Goal(T::kPace, false, 1, 71, 300000)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceAlwaysOn, false, 0, 72, 8000)));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kPace, false, 0, 73, 200000)));
    ASSERT_TRUE(client_->AddSegmentTransitionGoal(Goal(T::kDurationWorkout, true, 0, -1, 60)));
    client_->OnNanoappDisconnected();
    connection_.Clear();
    client_->OnNanoappConnected();
    client_->OnNanoappConnected();  // a second notice while connected changes nothing

    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 4u);
    // The segment transition goal first, then one request per stored threshold in key order.
    EXPECT_TRUE(requests[0].set_threshold().segment_transition());
    EXPECT_EQ(requests[0].set_threshold().sensor_type(), th::SEGMENT_DURATION);
    EXPECT_EQ(requests[1].set_threshold().sensor_type(), th::DISTANCE_ALWAYS_ON);
    EXPECT_EQ(requests[2].set_threshold().sensor_type(), th::PACE);
    EXPECT_FALSE(requests[2].set_threshold().has_gte_threshold());
    EXPECT_FLOAT_EQ(requests[2].set_threshold().lte_threshold(), 300000);
    EXPECT_EQ(requests[3].set_threshold().sensor_type(), th::PACE);
    EXPECT_FLOAT_EQ(requests[3].set_threshold().gte_threshold(), 200000);
    EXPECT_FALSE(requests[3].set_threshold().has_lte_threshold());
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_GT(requests[i].request_id(), requests[i - 1].request_id());
    }
    EXPECT_THAT(Dump(), HasSubstr("Connected events: 2. Disconnected events: 1\n"));
}

TEST_F(ThresholdingClientTest, ConfiguredDebounceTravelsInWholeSeconds) {
    ::orx_hal::oem::threshold::ThresholdConfig config;
    auto* heart_rate = config.add_debounce_params();
    heart_rate->set_sensor_type(th::HEART_RATE);
    heart_rate->set_gte_debounce_ms(2500);
    heart_rate->set_lte_debounce_ms(1999);
    auto* pace = config.add_debounce_params();
    pace->set_sensor_type(th::PACE);
    pace->set_lte_debounce_ms(4000);
    ASSERT_TRUE(store_->SetThresholdDebouncingParameters(config));

    struct Case {
        GoalConfig goal;
        bool lte;
        uint32_t debounce_s;
    } cases[] = {
            {Goal(T::kHeartRate, false, 0, 1, 150, 0, 9), false, 2},
            {Goal(T::kHeartRate, false, 1, 2, 50, 0, 9), true, 1},
            // Configured for the other kind only: the platform's value stays.
            {Goal(T::kPace, false, 0, 3, 250000, 0, 9), false, 9},
            {Goal(T::kPace, false, 1, 4, 350000, 0, 9), true, 4},
            // Not configured at all.
            {Goal(T::kSpeed, false, 0, 5, 3, 0, 6), false, 6},
    };
    for (const Case& c : cases) {
        connection_.Clear();
        ASSERT_TRUE(client_->AddGoal(c.goal));
        const th::Request request = SentRequests().back();
        const auto& set = request.set_threshold();
        EXPECT_EQ(c.lte ? set.lte_debounce_s() : set.gte_debounce_s(), c.debounce_s)
                << "goal " << c.goal.thresholds[0].goal_id;
    }
}

TEST_F(ThresholdingClientTest, SegmentTransitionGoalEndsTheSegmentOnce) {
    // Only a per-segment goal with a threshold is taken; a refusal changes no counter.
    EXPECT_FALSE(client_->AddSegmentTransitionGoal(Goal(T::kDurationWorkout, false, 0, -1, 60)));
    EXPECT_FALSE(client_->AddSegmentTransitionGoal(GoalConfig{{T::kDurationWorkout, 0, true}, {}}));
    EXPECT_THAT(Dump(), HasSubstr("AddGoal: 0, AddGoal failures: 0\n"));
    EXPECT_TRUE(client_->RemoveSegmentTransitionGoal()) << "nothing to remove";
    EXPECT_THAT(connection_.Sent(), IsEmpty());

    ASSERT_TRUE(client_->AddSegmentTransitionGoal(Goal(T::kDistanceWorkout, true, 0, -1, 1000)));
    // Below the threshold, or an LTE report: not yet.
    Deliver(Crossed(th::SEGMENT_DISTANCE, 999.0f, std::nullopt, 10, true));
    Deliver(Crossed(th::SEGMENT_DISTANCE, 1200.0f, 1200.0f, 11, true));
    // A segment transition report is not a goal crossing and leaves stored goals alone.
    ASSERT_TRUE(client_->AddGoal(Goal(T::kDistanceWorkout, true, 0, 81, 500)));
    Deliver(Crossed(th::SEGMENT_DISTANCE, 1000.0f, std::nullopt, 12, true));
    Deliver(Crossed(th::SEGMENT_DISTANCE, 1500.0f, std::nullopt, 13, true));

    EXPECT_THAT(AchievedGoals(), ElementsAre(Achieved{T::kDistanceWorkout, true, -1, 0, 1000, 12}));
    EXPECT_EQ(client_->GetSegmentTransitionGoalForTest().data_type.data_type, T::kUnsupported);
    EXPECT_EQ(client_->GetGoalsForTest().size(), 1u);
    EXPECT_THAT(Dump(), HasSubstr("AchievedGoals: 1\n"));
}

TEST_F(ThresholdingClientTest, LaterCallsReuseTheInstanceAndTakeTheirCallback) {
    RecordingClientCallback other;
    EXPECT_EQ(ThresholdingClient::MakeInstance(&other, lock_, *store_), client_);
    EXPECT_EQ(client_->GetName(), "Thresholding");
    EXPECT_EQ(client_->GetNanoappId(), kThresholdId);
    // It tracks nothing, so the routing layer never picks it.
    EXPECT_THAT(client_->GetSupportedWorkoutDataTypes(), IsEmpty());
    EXPECT_THAT(client_->GetSupportedAlwaysOnDataTypes(), IsEmpty());
    EXPECT_FALSE(client_->IsWorkoutDataTypeSupported(T::kHeartRate));
    ASSERT_TRUE(client_->AddGoal(Goal(T::kHeartRate, false, 0, 91, 100)));
    Deliver(Crossed(th::HEART_RATE, 120.0f));
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
    EXPECT_EQ(other.EventCalls().size(), 1u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
