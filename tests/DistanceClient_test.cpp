/*
 * Drives the single DistanceClient instance through its tracking calls and through nanoapp
 * responses, then checks the requests it sends, the events and flush completions it reports, and
 * the text of its debug dump. Before each test the fixture builds a CalibrationManager, makes the
 * client with a function that stores learned models in it, and reports the nanoapp as connected.
 * Tests build input with Samples and Model, pass it in through Deliver, and read the results back
 * with Events, SentRequests and Dump. Both recorders keep adding up during a test, so a test that
 * wants only later requests clears the connection first. MakeInstance keeps returning the same
 * client until it is reset, which is why TearDown resets it after each test.
 */
#include "clients/distance_elevation/DistanceClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "host_messages_generated.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"
#include "support/SensorRecords.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing_support::Offset;

namespace de = ::distance_elevation;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;

// The client under test talks to the first id only; the second serves as a sender whose messages
// must be ignored.
const uint64_t kDistanceId = MakeNanoappId(kDistanceAppNumber);
const uint64_t kElevationId = MakeNanoappId(kElevationAppNumber);

struct Sample {
    uint64_t timestamp;
    float distance_m;
};

// Keeps the samples in the order given, without sorting or checking, so a test can send times that
// run backwards or values out of range. No request id is set; the flush test adds one itself.
de::Response Samples(de::CounterType counter, const std::vector<Sample>& samples) {
    de::Response response;
    response.set_counter_type(counter);
    for (const Sample& sample : samples) {
        de::Response::TimestampedData* entry = response.add_timestamped_data();
        entry->set_timestamp(sample.timestamp);
        entry->mutable_distance()->set_distance_m(sample.distance_m);
    }
    return response;
}

// The smallest useful model, one bucket with one entry. Only the step length varies, so comparing
// serialized bytes is enough to tell which model was stored or sent.
de::CalibrationModel Model(float step_length_m) {
    de::CalibrationModel model;
    model.set_min_freq_hz(1.5f);
    model.set_bucket_size_hz(0.5f);
    model.set_num_buckets(1);
    model.set_entries_per_bucket(1);
    auto* entry = model.add_buckets()->add_entries();
    entry->set_entry_tag(7);
    entry->set_step_length_m(step_length_m);
    return model;
}

// The latency decides the delivery type that the client requests: 0 gives STREAMING, while 5000 ms
// gives BATCHING with a period of 5 s. The always-on tests use the same configuration.
SensorTrackingConfig WorkoutConfig(uint32_t latency_ms = 0) {
    SensorTrackingConfig config;
    config.workout_mode = 1;
    config.hal_exercise_type = 2;  // RUNNING
    config.max_report_latency_ms = latency_ms;
    return config;
}

class DistanceClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        ASSERT_TRUE(store_->Init());
        // The client keeps this function after SetUp returns, and it captures the fixture, so it
        // may run only while the fixture exists. It counts the call before passing on the store's
        // own result.
        client_ = DistanceClient::MakeInstance(
                &callback_, lock_, *store_, [this](const de::CalibrationModel& model) {
                    ++stored_models_;
                    return store_->SetDistanceCalibrationModel(model);
                });
        ASSERT_NE(client_, nullptr);
        // With nothing stored and nothing tracked, connecting sends no request. Tests rely on this
        // when they expect an empty connection or a first request id of 1.
        client_->OnNanoappConnected();
    }
    // Runs before the fixture's members are destroyed. The instance was given callback_, lock_ and
    // store_, so it must not outlive them into the next test.
    void TearDown() override { DistanceClient::ResetInstanceForTest(); }

    // The defaults describe a proper response from the distance nanoapp; a test overrides the id
    // or the type to make a message that is not for this client.
    void Deliver(const de::Response& response, uint64_t app_id = kDistanceId,
                 uint32_t type = DistanceElevationPbBuilder::kResponseMessageType) {
        DeliverBytes(response.SerializeAsString(), app_id, type);
    }
    // Takes raw bytes so that a test can send a message the protobuf classes would not produce,
    // such as a truncated one. The message is a local object, so the pointer given to the client
    // is valid only during the call.
    void DeliverBytes(const std::string& bytes, uint64_t app_id = kDistanceId,
                      uint32_t type = DistanceElevationPbBuilder::kResponseMessageType) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = type;
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    // A failed assertion here leaves only this helper: the failure is recorded, but the calling
    // test goes on.
    void StartWorkout(uint32_t latency_ms = 0) {
        ASSERT_TRUE(client_->StartWorkoutTracking(WorkoutConfig(latency_ms),
                                                  {SensorDataType::kDistanceWorkout}, 0, 0, false));
    }

    // (data type, timestamp, value) of every event reported, in order.
    struct Event {
        SensorDataType type;
        uint64_t timestamp;
        float value;
        // Compares the floats exactly, without a tolerance. This works because the expected values
        // are the same float literals that were put into the samples. An event holding a NaN would
        // never match.
        bool operator==(const Event&) const = default;
    };
    // Joins the batches of all calls so far into one list, so tests compare order and content but
    // not how events were grouped. It also checks on the way that each event is a high-accuracy
    // metric event and not a segment.
    std::vector<Event> Events() const {
        std::vector<Event> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kMetricDataEvent);
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
                EXPECT_FALSE(event.data_type.is_segment);
                // std::get throws if the payload holds another type, so a distance reported as an
                // integer fails the test.
                events.push_back({event.data_type.data_type, event.timestamp_ns,
                                  std::get<float>(event.payload)});
            }
        }
        return events;
    }

    // Parses everything sent since the last Clear and checks that each message is addressed to the
    // distance nanoapp with the request type. Indexes into the result therefore count from that
    // Clear.
    std::vector<de::Request> SentRequests() const {
        std::vector<de::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kDistanceId);
            EXPECT_EQ(message.message_type, DistanceElevationPbBuilder::kRequestMessageType);
            de::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }

    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    // Declared first, so it is constructed before the store and the other members and destroyed
    // after them. The store's file path needs the temporary root in place by the time SetUp calls
    // Init.
    TempHostRoot root_;
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::unique_ptr<CalibrationManager> store_;
    // Counts calls of the function passed in SetUp only; a function set by a later MakeInstance
    // does not change it.
    int stored_models_ = 0;
    // Not owned here: MakeInstance returned it, and it must not be used after the reset in
    // TearDown.
    DistanceClient* client_ = nullptr;
};

// Speed and pace are not among the supported types, yet the client must still receive their
// workout start and stop events, with or without a configuration. Heart rate shows that this does
// not extend to other types.
TEST_F(DistanceClientTest, SupportsDistanceAndTakesPartForSpeedAndPace) {
    EXPECT_THAT(client_->GetSupportedWorkoutDataTypes(),
                ElementsAre(SensorDataType::kDistanceWorkout));
    EXPECT_THAT(client_->GetSupportedAlwaysOnDataTypes(),
                ElementsAre(SensorDataType::kDistanceAlwaysOn));
    EXPECT_TRUE(client_->IsWorkoutDataTypeSupported(SensorDataType::kDistanceWorkout));
    EXPECT_FALSE(client_->IsWorkoutDataTypeSupported(SensorDataType::kDistanceAlwaysOn));
    EXPECT_TRUE(client_->IsAlwaysOnDataTypeSupported(SensorDataType::kDistanceAlwaysOn));
    EXPECT_FALSE(client_->IsAlwaysOnDataTypeSupported(SensorDataType::kDistanceWorkout));
    for (SensorDataType type : {SensorDataType::kSpeed, SensorDataType::kPace}) {
        EXPECT_TRUE(client_->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kStart, std::nullopt));
        EXPECT_TRUE(
                client_->ShouldReceiveWorkoutEvents(type, WorkoutEvent::kStop, WorkoutConfig()));
    }
    EXPECT_FALSE(client_->ShouldReceiveWorkoutEvents(SensorDataType::kHeartRate,
                                                     WorkoutEvent::kStart, std::nullopt));
    // Kept last because every MakeInstance call sets the callback, and this one passes null. No
    // data may be delivered after it.
    EXPECT_EQ(DistanceClient::MakeInstance(nullptr, lock_, *store_, {}), client_);
}

// The refusal must leave no trace: the call returns false, no request goes out and the type is not
// marked as tracked.
TEST_F(DistanceClientTest, RefusesToTrackTheWorkoutWhilePreparing) {
    SensorTrackingConfig config = WorkoutConfig();
    config.hal_exercise_type = 95;
    EXPECT_FALSE(
            client_->StartWorkoutTracking(config, {SensorDataType::kDistanceWorkout}, 0, 0, false));
    EXPECT_TRUE(connection_.Sent().empty());
    EXPECT_FALSE(client_->IsTrackingWorkoutDataType(SensorDataType::kDistanceWorkout));
}

// Starting and resuming a workout each take two requests, the data request first and then the
// workout command. Pausing and stopping take one each, whereas always-on tracking ends with an
// explicit STOP of its data. Request ids run on from 1 across both counters.
TEST_F(DistanceClientTest, TrackingTransitionsSendTheProtocolSequence) {
    ASSERT_TRUE(client_->StartAlwaysOnTracking(WorkoutConfig(5000),
                                               {SensorDataType::kDistanceAlwaysOn}));
    StartWorkout();
    ASSERT_TRUE(client_->PauseWorkoutTracking(10));
    ASSERT_TRUE(client_->ResumeWorkoutTracking(20));
    ASSERT_TRUE(client_->StopWorkoutTracking({SensorDataType::kDistanceWorkout}));
    ASSERT_TRUE(client_->StopAlwaysOnTracking({SensorDataType::kDistanceAlwaysOn}));

    // Each request becomes a short text, so one comparison covers ids, order and content. For
    // example, the always-on start with 5000 ms becomes "1:BATCHING ALWAYS_ON 5".
    std::vector<std::string> sequence;
    for (const de::Request& request : SentRequests()) {
        std::string step = std::to_string(request.request_id()) + ":";
        if (request.has_request_data()) {
            const auto& data = request.request_data();
            step += de::Request::DataDeliveryType_Name(data.delivery_type()) + " " +
                    de::CounterType_Name(data.counter_type());
            if (data.has_batching_configuration()) {
                step += " " + std::to_string(data.batching_configuration().batching_period_s());
            }
        } else if (request.has_start_workout()) {
            step += request.start_workout().is_new_workout() ? "start" : "resume";
        } else if (request.has_stop_workout()) {
            step += request.stop_workout().is_pause() ? "pause" : "stop";
        }
        sequence.push_back(step);
    }
    EXPECT_THAT(sequence,
                ElementsAre("1:BATCHING ALWAYS_ON 5", "2:STREAMING WORKOUT", "3:start", "4:pause",
                            "5:STREAMING WORKOUT", "6:resume", "7:stop", "8:STOP ALWAYS_ON"));
}

// The range tests of the workout counter, one response holding every case in order.
TEST_F(DistanceClientTest, WorkoutSamplesPassTheTimeAndRangeTests) {
    // Each value is measured against the last accepted one. At time 200 the step is 10600 - 600 =
    // 10000, which is still allowed. The values dropped afterwards must not move that reference:
    // had 20600.1 been kept, the final 10700 would look like a decrease and be dropped, but
    // against 10600 it is a step of 100.
    StartWorkout();
    Deliver(Samples(de::WORKOUT,
                    {
                            {100, 500.0f},    // first sample: accepted
                            {100, 600.0f},    // same time: accepted
                            {99, 700.0f},     // older: dropped, not counted as a sample
                            {200, 10600.0f},  // exactly 10000 m more: accepted
                            {300, 20600.1f},  // 10000.1 m more: dropped
                            {400, 10599.0f},  // less than the last: dropped
                            {500, -1.0f},     // negative: dropped
                            {600, std::numeric_limits<float>::quiet_NaN()},  // not a number
                            {700, std::numeric_limits<float>::infinity()},
                            {800, 10700.0f},  // the range tests still hold: accepted
                    }));

    EXPECT_THAT(Events(), ElementsAre(Event{SensorDataType::kDistanceWorkout, 100, 500.0f},
                                      Event{SensorDataType::kDistanceWorkout, 100, 600.0f},
                                      Event{SensorDataType::kDistanceWorkout, 200, 10600.0f},
                                      Event{SensorDataType::kDistanceWorkout, 800, 10700.0f}));
    const std::string dump = Dump();
    // Ten samples were sent and only the older one at time 99 is left out of the count. The 9 are
    // the four accepted samples plus the five that failed the range tests.
    EXPECT_THAT(dump, HasSubstr("Total Workout batches: 1, Samples: 9\n"));
    EXPECT_THAT(dump, HasSubstr("last received workout distance: 10700.0\n"));

    // The availability of every reported type is published before its events.
    bool available = false;
    for (const auto& updates : callback_.AvailabilityCalls()) {
        for (const Availability& update : updates) {
            available |= update.data_type == SensorDataType::kDistanceWorkout &&
                         update.status == AvailabilityStatus::kAvailable;
        }
    }
    EXPECT_TRUE(available);
}

// The always-on times 10 and 20 lie before the workout time 1000, so a timeline shared by both
// counters would drop them. Always-on tracking is never started here, and its samples are still
// reported.
TEST_F(DistanceClientTest, AlwaysOnSamplesFlowWithoutAWorkoutAndKeepTheirOwnTimeline) {
    StartWorkout();
    Deliver(Samples(de::WORKOUT, {{1000, 50.0f}}));
    // The always-on counter has its own last time and value.
    Deliver(Samples(de::ALWAYS_ON, {{10, 4000.0f}, {20, 4010.0f}}));
    EXPECT_THAT(Events(), ElementsAre(Event{SensorDataType::kDistanceWorkout, 1000, 50.0f},
                                      Event{SensorDataType::kDistanceAlwaysOn, 10, 4000.0f},
                                      Event{SensorDataType::kDistanceAlwaysOn, 20, 4010.0f}));
    EXPECT_THAT(Dump(), HasSubstr("last received always on distance: 4010.0\n"));
}

// Without a started workout the batch is counted but its sample is not, so the dump shows 1 and 0.
TEST_F(DistanceClientTest, WorkoutSamplesNeedTheWorkoutDistance) {
    Deliver(Samples(de::WORKOUT, {{100, 500.0f}}));
    EXPECT_TRUE(callback_.EventCalls().empty());
    EXPECT_THAT(Dump(), HasSubstr("Total Workout batches: 1, Samples: 0\n"));
}

// Every message here is rejected before the batch counter, unlike samples that arrive without a
// workout, so both totals stay at 0.
TEST_F(DistanceClientTest, IgnoresForeignAndDamagedMessages) {
    StartWorkout();
    const de::Response good = Samples(de::WORKOUT, {{100, 500.0f}, {200, 600.0f}});
    Deliver(good, kElevationId);
    Deliver(good, kDistanceId, 2);
    client_->OnSensorData(nullptr);
    // Cut inside the second sample: the first sample must not be delivered alone.
    const std::string bytes = good.SerializeAsString();
    // The message has to be parsed as a whole before any sample is reported; otherwise the intact
    // sample at time 100 would get through.
    DeliverBytes(bytes.substr(0, bytes.size() - 2));
    // Without a counter type, or with one the protocol does not declare (3).
    de::Response no_counter = good;
    no_counter.clear_counter_type();
    Deliver(no_counter);
    // Protobuf reads fields appended to a serialized message as part of it, which lets the test
    // give the counter type a value outside the declared enum.
    DeliverBytes(no_counter.SerializeAsString() + std::string("\x18\x03", 2));

    EXPECT_TRUE(callback_.EventCalls().empty());
    EXPECT_THAT(Dump(), HasSubstr("Total Workout batches: 0, Samples: 0\n"));
}

TEST_F(DistanceClientTest, OffsetsAreTheLastValuesAndArePushed) {
    struct Case {
        SensorDataOffset offset;
        bool accepted;
    };
    const std::vector<Case> cases = {
            {Offset(SensorDataType::kDistanceWorkout, OffsetValue(1234.5f)), true},
            {Offset(SensorDataType::kDistanceAlwaysOn, OffsetValue(uint32_t{3})), true},
            {Offset(SensorDataType::kDistanceAlwaysOn, std::nullopt), false},
            {Offset(SensorDataType::kSpeed, OffsetValue(1.0f)), false},
    };
    // Being accepted and being usable are different things: the integer always-on offset returns
    // true although it leaves nothing to push. A missing value and a type this client does not
    // supply are both refused.
    for (const Case& c : cases) {
        EXPECT_EQ(client_->SetDataOffset(c.offset, std::nullopt), c.accepted);
    }
    // Both push calls return true, whether or not there is something to send, so the number of
    // requests is what tells them apart.
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({SensorDataType::kDistanceWorkout}));
    // The integer always-on offset left no valid value: nothing to push.
    ASSERT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());

    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].push_configuration().counter_states_size(), 1);
    const auto& state = requests[0].push_configuration().counter_states(0);
    EXPECT_EQ(state.counter_type(), de::WORKOUT);
    EXPECT_EQ(state.distance().distance_m(), 1234.5f);

    // The nanoapp continues from the offset: a first sample below it is dropped.
    StartWorkout();
    // 1000 is below the offset 1234.5 and is dropped even though it is the first sample of the
    // workout; 1240 is 5.5 above it and passes. Starting the workout must therefore keep an offset
    // set earlier.
    Deliver(Samples(de::WORKOUT, {{10, 1000.0f}, {20, 1240.0f}}));
    EXPECT_THAT(Events(), ElementsAre(Event{SensorDataType::kDistanceWorkout, 20, 1240.0f}));
}

TEST_F(DistanceClientTest, StoppingForgetsTheWorkoutDistance) {
    StartWorkout();
    Deliver(Samples(de::WORKOUT, {{10, 20000.0f}}));
    ASSERT_TRUE(client_->StopWorkoutTracking({SensorDataType::kDistanceWorkout}));
    // The dump leaves the line out altogether when there is no last value, instead of printing a
    // zero.
    EXPECT_THAT(Dump(), Not(HasSubstr("last received workout distance")));

    StartWorkout();
    // Had 20000 survived the stop, 5 would count as a decrease and be dropped.
    Deliver(Samples(de::WORKOUT, {{20, 5.0f}}));
    EXPECT_EQ(Events().back(), (Event{SensorDataType::kDistanceWorkout, 20, 5.0f}));
}

// The platform stops a workout and starts a new one while the hub is away: the nanoapp hears the
// stop first, then a new workout, and never the old distance as the new one's offset. The same
// for always-on tracking stopped and started again.
TEST_F(DistanceClientTest, TrackingRestartedDuringAnOutageStartsAfresh) {
    StartWorkout();
    ASSERT_TRUE(client_->StartAlwaysOnTracking(WorkoutConfig(), {SensorDataType::kDistanceAlwaysOn}));
    Deliver(Samples(de::WORKOUT, {{10, 321.5f}}));
    Deliver(Samples(de::ALWAYS_ON, {{10, 4500.0f}}));
    // From here until the reconnection, the tracking calls must still succeed. The client
    // remembers them and brings the nanoapp up to date once it is back.
    client_->OnNanoappDisconnected();

    ASSERT_TRUE(client_->StopWorkoutTracking({SensorDataType::kDistanceWorkout}));
    ASSERT_TRUE(client_->StopAlwaysOnTracking({SensorDataType::kDistanceAlwaysOn}));
    StartWorkout();
    ASSERT_TRUE(client_->StartAlwaysOnTracking(WorkoutConfig(), {SensorDataType::kDistanceAlwaysOn}));
    // Drops the requests from before the outage, so that the five below are exactly those sent on
    // reconnecting.
    connection_.Clear();
    client_->OnNanoappConnected();

    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_FALSE(requests[0].stop_workout().is_pause());
    EXPECT_EQ(requests[1].request_data().delivery_type(), de::Request::STOP);
    EXPECT_EQ(requests[1].request_data().counter_type(), de::ALWAYS_ON);
    EXPECT_EQ(requests[2].request_data().counter_type(), de::ALWAYS_ON);
    EXPECT_EQ(requests[2].request_data().delivery_type(), de::Request::STREAMING);
    EXPECT_EQ(requests[3].request_data().counter_type(), de::WORKOUT);
    EXPECT_TRUE(requests[4].start_workout().is_new_workout());
    // Neither 321.5 nor 4500 may be pushed as an offset, since both belong to runs that have
    // ended. No calibration is stored in this test, so there is no other reason for a push either.
    for (const de::Request& request : requests) EXPECT_FALSE(request.has_push_configuration());

    // Values of the new runs start low again and are taken.
    Deliver(Samples(de::WORKOUT, {{20, 3.0f}}));
    // 3 and 2 are far below the old values 321.5 and 4500, so they pass only if the last value of
    // each counter was forgotten.
    Deliver(Samples(de::ALWAYS_ON, {{20, 2.0f}}));
    EXPECT_EQ(Events().back(), (Event{SensorDataType::kDistanceAlwaysOn, 20, 2.0f}));
    EXPECT_EQ(Events()[Events().size() - 2], (Event{SensorDataType::kDistanceWorkout, 20, 3.0f}));
}

// The later call returns the same client but redirects its events: the new callback gets the batch
// and the one from SetUp gets nothing.
TEST_F(DistanceClientTest, EveryMakeInstanceCallSetsTheEventCallback) {
    RecordingClientCallback second;
    ASSERT_EQ(DistanceClient::MakeInstance(&second, lock_, *store_, {}), client_);
    StartWorkout();
    Deliver(Samples(de::WORKOUT, {{10, 5.0f}}));
    EXPECT_EQ(second.EventCalls().size(), 1u);
    EXPECT_TRUE(callback_.EventCalls().empty());
}

TEST_F(DistanceClientTest, LearnedModelIsStoredLoggedAndPushedBack) {
    // Nothing stored yet: nothing to push, and that is no failure.
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_TRUE(connection_.Sent().empty());

    de::Response learned;
    // The response carries a model but no counter type or samples, so a missing counter type must
    // not cause the model to be rejected.
    learned.mutable_calibration_model()->CopyFrom(Model(0.81f));
    // The client's calibration log lines go to stderr. Each capture must be ended by its matching
    // Get call before the next one starts.
    testing::internal::CaptureStderr();
    Deliver(learned);
    const std::string write_log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(write_log, HasSubstr("StepCalibration (write): "));
    EXPECT_EQ(stored_models_, 1);
    {
        // The store's calibrations are read under the global lock. The inner block releases it
        // before the client is called again.
        auto lock = lock_.Acquire(1000);
        // Protobuf messages have no equality operator, so their serialized bytes are compared.
        EXPECT_EQ(store_->calibrations().distance_calibration_model().SerializeAsString(),
                  Model(0.81f).SerializeAsString());
    }

    testing::internal::CaptureStderr();
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("StepCalibration (read): "));
    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].push_configuration().calibration_model().SerializeAsString(),
              Model(0.81f).SerializeAsString());

    // A later MakeInstance replaces the function that stores the model.
    int replaced_calls = 0;
    EXPECT_EQ(DistanceClient::MakeInstance(&callback_, lock_, *store_,
                                           [&](const de::CalibrationModel&) {
                                               ++replaced_calls;
                                               return true;
                                           }),
              client_);
    // The same response now reaches only the new function: its count becomes 1, while the count of
    // the function from SetUp stays at 1.
    Deliver(learned);
    EXPECT_EQ(replaced_calls, 1);
    EXPECT_EQ(stored_models_, 1);
}

// The client must tell a flush acknowledgement from data by content and not by id alone, because
// both carry the id of the flush request. Completing on the samples would report the flush too
// early.
TEST_F(DistanceClientTest, FlushCompletesOnTheBareAcknowledgementOnly) {
    StartWorkout(5000);
    connection_.Clear();
    ASSERT_TRUE(client_->Flush({SensorDataType::kDistanceWorkout}));
    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_data().delivery_type(), de::Request::FLUSH);
    EXPECT_EQ(requests[0].request_data().counter_type(), de::WORKOUT);
    const uint64_t flush_id = requests[0].request_id();

    // The buffered samples come first, carrying the flush's id: data, not the acknowledgement.
    de::Response samples = Samples(de::WORKOUT, {{10, 100.0f}});
    samples.set_request_id(flush_id);
    Deliver(samples);
    EXPECT_TRUE(callback_.FlushCalls().empty());
    EXPECT_EQ(Events().size(), 1u);

    de::Response ack;
    // Only the request id is set: no counter type, no samples and no model. This is what makes it
    // an acknowledgement, and the completion names the type that was flushed.
    ack.set_request_id(flush_id);
    Deliver(ack);
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(SensorDataType::kDistanceWorkout)));
}

// Reconnecting during a running workout restores state in a fixed order: calibration, last
// distance, data request, then the workout command. The configuration goes first, so the nanoapp
// has its model and offset before it counts again.
TEST_F(DistanceClientTest, ReconnectionReplaysCalibrationOffsetAndWorkout) {
    // Written straight to the store and not through a nanoapp response, so the model first reaches
    // the nanoapp with the reconnection.
    ASSERT_TRUE(store_->SetDistanceCalibrationModel(Model(0.77f)));
    StartWorkout();
    Deliver(Samples(de::WORKOUT, {{10, 321.5f}}));
    client_->OnNanoappDisconnected();
    connection_.Clear();
    client_->OnNanoappConnected();

    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].push_configuration().calibration_model().SerializeAsString(),
              Model(0.77f).SerializeAsString());
    // The last distance received becomes the offset, so the counter continues from 321.5. A
    // restart from zero would produce values that the range test drops as decreases.
    EXPECT_EQ(requests[1].push_configuration().counter_states(0).distance().distance_m(), 321.5f);
    EXPECT_EQ(requests[2].request_data().delivery_type(), de::Request::STREAMING);
    // The workout was never stopped, so it is resumed and not started as a new one, in contrast to
    // the restart during an outage.
    EXPECT_FALSE(requests[3].start_workout().is_new_workout());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
