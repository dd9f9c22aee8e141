/*
 * Drives the activity-recognition client from both sides and checks what comes out at the other.
 * Requests the client sends land in a fake connection, from which SentRequests parses them back;
 * responses are serialized by Deliver, handed straight to OnSensorData, and come out in a
 * recording callback that Events flattens. The tests play the connection themselves by calling
 * OnNanoappConnected and OnNanoappDisconnected. The client is one instance per process that keeps
 * using the fixture's lock and store, so it has to be reset before either goes away or before a
 * client over another store is made.
 */
#include "clients/activity_recognition/ActivityRecognitionClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "PersistentFile.h"
#include "host_messages_generated.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace ar = ::orx_hal::ar;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;

// Deliver stamps this id on responses by default, and SentRequests expects it on each request.
const uint64_t kArId = MakeNanoappId(kActivityRecognitionAppNumber);
constexpr int32_t kWalking = 1;
constexpr int32_t kRunning = 2;

// The last field is the disabled flag: 0 here, 1 in Disable.
ArAutoStartConfiguration Enable(int32_t type, uint64_t latency_ms = 0) {
    return {type, latency_ms, 0};
}
// The latency is 0, so merging this over an enabled entry also wipes the latency that entry had.
ArAutoStartConfiguration Disable(int32_t type) { return {type, 0, 1}; }

// State and type are plain numbers cast to the enums, so that a test can also send a state the
// client must drop, such as 0.
ar::Response AutoStart(uint32_t state, int32_t type, uint64_t timestamp) {
    ar::Response response;
    response.set_response_id(1);
    auto* data = response.mutable_timestamped_data();
    data->set_timestamp(timestamp);
    auto* start = data->mutable_event()->mutable_auto_start();
    start->set_state(static_cast<ar::ArEvent::AutoStartEvent::State>(state));
    start->set_exercise_type(static_cast<::exercise_type::ExerciseType>(type));
    return response;
}

ar::Response AutoStop(uint64_t timestamp) {
    ar::Response response;
    response.mutable_timestamped_data()->set_timestamp(timestamp);
    // Calling the mutable accessor is enough to mark the empty auto-stop message as present. That
    // presence is all that makes this response a stop.
    response.mutable_timestamped_data()->mutable_event()->mutable_auto_stop();
    return response;
}

class ActivityRecognitionClientTest : public ::testing::Test {
  protected:
    void SetUp() override { MakeClient(); }
    // Without the reset, the next test's MakeInstance would return this client, still bound to a
    // lock and a store that have been destroyed.
    void TearDown() override { ActivityRecognitionClient::ResetInstanceForTest(); }

    // A client over a store loaded from whatever the host root holds.
    void MakeClient() {
        // Replaces the store that an earlier client refers to, so a test that calls this again
        // must reset the instance first.
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        (void)store_->Init();
        client_ = ActivityRecognitionClient::MakeInstance(&callback_, lock_, *store_);
        ASSERT_NE(client_, nullptr);
    }

    // The type and app id parameters exist for the tests that misaddress a message. The call is
    // synchronous: once it returns, the callback has recorded whatever the client reported.
    void Deliver(const ar::Response& response,
                 uint32_t type = ActivityRecognitionPbBuilder::kResponseMessageType,
                 uint64_t app_id = kArId) {
        const std::string bytes = response.SerializeAsString();
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = type;
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    // Returns everything sent since the last connection_.Clear() and does not clear it itself. The
    // checks are EXPECT because ASSERT needs a function that returns void.
    std::vector<ar::Request> SentRequests() const {
        std::vector<ar::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kArId);
            EXPECT_EQ(message.message_type, ActivityRecognitionPbBuilder::kRequestMessageType);
            ar::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }

    // (data type, state, exercise type, timestamp) of every event reported, in order; every
    // report must be an activity-recognition event.
    struct Event {
        SensorDataType type;
        uint32_t state;
        uint32_t exercise_type;
        uint64_t timestamp;
        // Lets ElementsAre compare whole events, so a wrong field in one of them fails the test.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> Events() const {
        std::vector<Event> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kActivityRecognitionEvent);
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
                // State and exercise type stay 0 for an auto stop, whose payload holds no
                // SensorAutoStartData.
                Event seen{event.data_type.data_type, 0, 0, event.timestamp_ns};
                if (const auto* start = std::get_if<SensorAutoStartData>(&event.payload)) {
                    seen.state = start->detection_state;
                    seen.exercise_type = start->exercise_type;
                }
                events.push_back(seen);
            }
        }
        return events;
    }

    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    // Declared first so that it is created before the store and destroyed after it: the store's
    // file lives under this root.
    TempHostRoot root_;
    // Shared by the store and the client, and declared ahead of the store so that it outlives it.
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::unique_ptr<CalibrationManager> store_;
    // Not owned: the class keeps the instance, and this pointer is stale between
    // ResetInstanceForTest and the next MakeClient.
    ActivityRecognitionClient* client_ = nullptr;
};

TEST_F(ActivityRecognitionClientTest, TracksOnlyAutoStopAndReportsBoth) {
    EXPECT_THAT(client_->GetSupportedWorkoutDataTypes(),
                ElementsAre(SensorDataType::kAutoStart, SensorDataType::kAutoStop));
    // Auto start is listed as a workout type because the client reports it, yet
    // IsWorkoutDataTypeSupported refuses it: it is governed by the configuration, not by starting
    // a workout.
    EXPECT_THAT(client_->GetSupportedAlwaysOnDataTypes(), IsEmpty());
    EXPECT_TRUE(client_->IsWorkoutDataTypeSupported(SensorDataType::kAutoStop));
    EXPECT_FALSE(client_->IsWorkoutDataTypeSupported(SensorDataType::kAutoStart));
    EXPECT_EQ(client_->GetNanoappId(), kArId);
    EXPECT_EQ(client_->GetName(), "ActivityRecognition");
    // Later calls reuse the instance and take their callback.
    RecordingClientCallback other;
    // The same pointer comes back, but the callback has been replaced. The stop delivered below
    // must therefore reach the new one and leave the fixture's empty.
    EXPECT_EQ(ActivityRecognitionClient::MakeInstance(&other, lock_, *store_), client_);
    client_->OnNanoappConnected();
    Deliver(AutoStop(5));
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
    EXPECT_EQ(other.EventCalls().size(), 1u);
}

TEST_F(ActivityRecognitionClientTest, ElevenConfigurationsTravelAsTenAndOneWithUserParameters) {
    client_->OnNanoappConnected();
    // Connecting already sent a push of the empty configuration. Left in place, it would count as
    // a third request below.
    connection_.Clear();
    std::vector<ArAutoStartConfiguration> configs;
    // The latency is derived from the type, so a swapped or misplaced entry shows: type 11 must
    // arrive with 1100 ms.
    for (int32_t type = 1; type <= 11; ++type) configs.push_back(Enable(type, type * 100u));
    ASSERT_TRUE(client_->ConfigAutoStartDetection(configs));

    const std::vector<ar::Request> requests = SentRequests();
    // A push holds at most ten entries, so eleven split into 10 and 1, in the order given. The ids
    // must rise from one push to the next.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].push_configuration().auto_start_configs_size(), 10);
    EXPECT_EQ(requests[1].push_configuration().auto_start_configs_size(), 1);
    EXPECT_EQ(requests[1].push_configuration().auto_start_configs(0).exercise_type(), 11);
    EXPECT_EQ(requests[1].push_configuration().auto_start_configs(0).notification_latency_ms(),
              1100u);
    EXPECT_GT(requests[1].request_id(), requests[0].request_id());
    // The user parameters are repeated in each part, not only in the first.
    for (const ar::Request& request : requests) {
        // The store's defaults: age 30, resting heart rate 75.
        ASSERT_TRUE(request.push_configuration().has_user_parameters());
        EXPECT_EQ(request.push_configuration().user_parameters().age_years(), 30u);
        EXPECT_EQ(request.push_configuration().user_parameters().resting_heart_rate_bpm(), 75u);
        for (const auto& entry : request.push_configuration().auto_start_configs()) {
            EXPECT_FALSE(entry.disabled());
            EXPECT_FALSE(entry.has_config_flag_4());
        }
    }
}

TEST_F(ActivityRecognitionClientTest, UserParametersGoOnlyWithBothAgeAndRestingHeartRate) {
    // A stored profile without a resting heart rate.
    ActivityRecognitionClient::ResetInstanceForTest();
    ::orx_hal::NanoappCalibrations stored;
    // Age alone is stored. The file must be written before MakeClient, because the store reads it
    // in Init.
    stored.mutable_calories_user_parameters()->set_age_years(44);
    ASSERT_TRUE(WritePersistentFile(CalibrationManager::kCalibrationFilePath,
                                    stored.SerializeAsString()));
    MakeClient();
    // Guards the test's premise: loading a stored profile must not fill in the default resting
    // heart rate of 75.
    ASSERT_FALSE(store_->calibrations().calories_user_parameters().has_resting_heart_rate_bpm());

    client_->OnNanoappConnected();
    std::vector<ar::Request> requests = SentRequests();
    // An empty configuration still sends one (empty) push.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].has_push_configuration());
    EXPECT_EQ(requests[0].push_configuration().auto_start_configs_size(), 0);
    EXPECT_FALSE(requests[0].push_configuration().has_user_parameters());

    // Once the resting heart rate is known, the update carries both.
    ASSERT_TRUE(store_->SetRestingHeartRate(58));
    connection_.Clear();
    // Sends the whole configuration again although no entry changed. It is still empty, so one
    // push carries just the two user parameters.
    ASSERT_TRUE(client_->UpdateNanoAppArConfig());
    requests = SentRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].push_configuration().user_parameters().age_years(), 44u);
    EXPECT_EQ(requests[0].push_configuration().user_parameters().resting_heart_rate_bpm(), 58u);
}

TEST_F(ActivityRecognitionClientTest, ConfigurationMergesByExerciseTypeAndWaitsForTheNanoapp) {
    // Disconnected: stored, nothing sent, not a failure.
    ASSERT_TRUE(client_->ConfigAutoStartDetection({Enable(kRunning, 1000), Enable(kWalking)}));
    // Replaces the running entry where it stands instead of appending, so running stays ahead of
    // walking in the stored list and in the push sent on connection.
    ASSERT_TRUE(client_->ConfigAutoStartDetection({Disable(kRunning)}));
    EXPECT_TRUE(connection_.Sent().empty());
    EXPECT_THAT(client_->GetAutoStartConfigs(), ElementsAre(Disable(kRunning), Enable(kWalking)));

    client_->OnNanoappConnected();
    const std::vector<ar::Request> requests = SentRequests();
    // Two calls made while disconnected end in one push of the merged result, not in one push per
    // call.
    ASSERT_EQ(requests.size(), 1u);
    const auto& entries = requests[0].push_configuration().auto_start_configs();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].exercise_type(), kRunning);
    EXPECT_TRUE(entries[0].disabled());
    EXPECT_EQ(entries[1].exercise_type(), kWalking);
    EXPECT_FALSE(entries[1].disabled());

    // A failed send is reported, and the configuration stays for the next time.
    connection_.SetSendResult(false);
    // The new entry is stored before the send is tried. False therefore means "not delivered", not
    // "not accepted", and it has replaced the disabled entry all the same.
    EXPECT_FALSE(client_->ConfigAutoStartDetection({Enable(kRunning, 3000)}));
    EXPECT_THAT(client_->GetAutoStartConfigs(),
                ElementsAre(Enable(kRunning, 3000), Enable(kWalking)));
}

TEST_F(ActivityRecognitionClientTest, AVeryLongRequestCollapsesToOneEntryPerType) {
    client_->OnNanoappConnected();
    connection_.Clear();
    std::vector<ArAutoStartConfiguration> configs;
    // Types cycle through 1, 2, 3 and the last entry of each wins. 99999 % 3 is 0, so type 1 ends
    // with 99999; 99998 leaves 2 and belongs to type 3; 99997 leaves 1 and belongs to type 2.
    for (uint32_t i = 0; i < 100000; ++i) configs.push_back(Enable(1 + i % 3, i));
    ASSERT_TRUE(client_->ConfigAutoStartDetection(configs));
    EXPECT_THAT(client_->GetAutoStartConfigs(),
                ElementsAre(Enable(1, 99999), Enable(2, 99997), Enable(3, 99998)));
    // Merging comes before splitting into parts of ten: three entries fit in one push, where the
    // raw list would have needed 10000.
    EXPECT_EQ(SentRequests().size(), 1u);
}

TEST_F(ActivityRecognitionClientTest, ReportsBecomeActivityRecognitionEvents) {
    client_->OnNanoappConnected();
    Deliver(AutoStart(1, kRunning, 1000));
    Deliver(AutoStop(2000));
    Deliver(AutoStart(3, kWalking, 3000));
    // Dropped: a state 0, no timestamp, no event, another message type, another nanoapp.
    Deliver(AutoStart(0, kRunning, 4000));
    ar::Response without_timestamp = AutoStart(1, kRunning, 0);
    // A timestamp of 0 is still a present field, so it has to be cleared to make the response lack
    // one.
    without_timestamp.mutable_timestamped_data()->clear_timestamp();
    Deliver(without_timestamp);
    ar::Response without_event;
    without_event.mutable_timestamped_data()->set_timestamp(5000);
    Deliver(without_event);
    // From here on the content is valid and only the envelope is wrong: first the message type,
    // then the nanoapp id.
    Deliver(AutoStart(1, kRunning, 6000), 5);
    Deliver(AutoStart(1, kRunning, 7000), ActivityRecognitionPbBuilder::kResponseMessageType,
            MakeNanoappId(kDistanceAppNumber));

    EXPECT_THAT(Events(), ElementsAre(Event{SensorDataType::kAutoStart, 1, kRunning, 1000},
                                      Event{SensorDataType::kAutoStop, 0, 0, 2000},
                                      Event{SensorDataType::kAutoStart, 3, kWalking, 3000}));
    // No availability is published for the reports.
    EXPECT_THAT(callback_.AvailabilityCalls(), IsEmpty());
}

TEST_F(ActivityRecognitionClientTest, LostAutoStartIsReportedOnceOnDisconnection) {
    ASSERT_TRUE(client_->ConfigAutoStartDetection({Enable(kRunning), Enable(kWalking)}));
    client_->OnNanoappConnected();
    Deliver(AutoStart(1, kRunning, 1000));
    // Drops the detection itself, so that Events holds just what the disconnection adds.
    callback_.Clear();

    client_->OnNanoappDisconnected();
    const std::vector<Event> lost = Events();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].type, SensorDataType::kAutoStart);
    // The client makes this event itself: state 2 for the type last detected with state 1, with a
    // timestamp of its own since the nanoapp sent none. Walking was configured too but never
    // detected, so it is not reported.
    EXPECT_EQ(lost[0].state, 2u);
    EXPECT_EQ(lost[0].exercise_type, static_cast<uint32_t>(kRunning));
    EXPECT_GT(lost[0].timestamp, 0u);

    callback_.Clear();
    // A second outage without a new detection reports nothing, as the first one used up the
    // remembered detection.
    client_->OnNanoappConnected();
    client_->OnNanoappDisconnected();
    EXPECT_THAT(Events(), IsEmpty());

    // A type disabled after its detection is not reported as lost; nor is a state other than 1.
    client_->OnNanoappConnected();
    Deliver(AutoStart(1, kWalking, 2000));
    // Disabling the type makes the client forget its detection, so the outage below has nothing to
    // report for walking.
    ASSERT_TRUE(client_->ConfigAutoStartDetection({Disable(kWalking)}));
    Deliver(AutoStart(3, kRunning, 3000));
    callback_.Clear();
    client_->OnNanoappDisconnected();
    EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(ActivityRecognitionClientTest, WorkoutTransitionsAndTheStopOwedFromAnOutage) {
    SensorTrackingConfig config;
    config.hal_exercise_type = 0;  // NONE
    client_->OnNanoappConnected();
    connection_.Clear();
    // Exercise type 0 is refused before anything is sent.
    EXPECT_FALSE(client_->StartWorkoutTracking(config, {SensorDataType::kAutoStop}, 0, 0, false));
    EXPECT_TRUE(connection_.Sent().empty());

    config.hal_exercise_type = kRunning;
    ASSERT_TRUE(client_->StartWorkoutTracking(config, {SensorDataType::kAutoStop}, 0, 0, false));
    ASSERT_TRUE(client_->PauseWorkoutTracking(10));
    ASSERT_TRUE(client_->ResumeWorkoutTracking(20));
    client_->OnNanoappDisconnected();
    // Succeeds without a connection: the stop is remembered as owed and is not among the three
    // requests counted below.
    ASSERT_TRUE(client_->StopWorkoutTracking({SensorDataType::kAutoStop}));

    std::vector<ar::Request> requests = SentRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].start_workout().exercise_type(), kRunning);
    EXPECT_TRUE(requests[1].has_pause_workout());
    EXPECT_TRUE(requests[2].has_resume_workout());

    // The stop made during the outage reaches the nanoapp first thing on reconnection.
    connection_.Clear();
    client_->OnNanoappConnected();
    requests = SentRequests();
    // The order matters: the nanoapp must first end the workout it may still be running, then take
    // the configuration.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].has_stop_workout());
    EXPECT_TRUE(requests[1].has_push_configuration());
}

TEST_F(ActivityRecognitionClientTest, DumpListsTheConfiguration) {
    // The dump follows the stored order, not the type numbers, so running (2) precedes walking
    // (1). It needs no connection.
    ASSERT_TRUE(client_->ConfigAutoStartDetection({Enable(kRunning, 1000), Disable(kWalking)}));
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("ActivityRecognition Client"));
    EXPECT_THAT(dump, HasSubstr("Exercise Type: RUNNING (2), Notification Latency: 1000 ms, "
                                "AutoStart: Enabled\n"
                                "Exercise Type: WALKING (1), Notification Latency: 0 ms, "
                                "AutoStart: Disabled\n"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
