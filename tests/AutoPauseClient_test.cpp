// The auto-pause and heart-rate configuration clients: the requests each sends for every step of
// a workout, the auto-pause transitions reported (and the repeated states that are not), the
// auto-pause state that an offset restores and a stop clears (also while the hub is away), the
// messages that must change nothing, and the dump line.
#include "clients/auto_pause/AutoPauseClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NanoappIds.h"
#include "SensorClientsManager.h"
#include "clients/auto_pause/HeartRateConfigurationClient.h"
#include "host_messages_generated.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/SensorRecords.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing_support::Offset;

namespace de = ::distance_elevation;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using T = SensorDataType;

// Deliver() uses these as the sender of a message and Sent() as the receiver to filter by.
const uint64_t kAutoPauseId = MakeNanoappId(kAutoPauseAppNumber);
const uint64_t kHeartRateConfigurationId = MakeNanoappId(kHeartRateConfigurationAppNumber);

// The latency picks the delivery asked for at a start: 0 gives STREAMING, while 5000 ms gives
// BATCHING with a period of 5 s.
SensorTrackingConfig RunConfig(uint32_t latency_ms, bool gps) {
    SensorTrackingConfig config;
    config.workout_mode = 1;
    config.hal_exercise_type = 2;  // RUNNING
    config.max_report_latency_ms = latency_ms;
    config.enable_gps_control = gps;
    return config;
}

// One request in a line: what the nanoapp is asked.
std::string Describe(const de::Request& request) {
    switch (request.request_case()) {
        case de::Request::kRequestData: {
            const auto& data = request.request_data();
            std::string text = "data " + de::CounterType_Name(data.counter_type()) + " " +
                               de::Request::DataDeliveryType_Name(data.delivery_type());
            // Written only when the request carries a batching configuration, so "BATCHING 5" and
            // "STREAMING" also show whether the field was set.
            if (data.has_batching_configuration()) {
                text += " " + std::to_string(data.batching_configuration().batching_period_s());
            }
            return text;
        }
        case de::Request::kStartWorkout: {
            const auto& start = request.start_workout();
            // The GNSS switch and the GNSS configuration are separate fields and are described
            // separately, so a start that sets just one of them does not match a line that names
            // both.
            return std::string("start ") + (start.is_new_workout() ? "new" : "resume") + " mode " +
                   std::to_string(start.workout_mode()) + " " +
                   exercise_type::ExerciseType_Name(start.exercise_type()) +
                   (start.gnss_enabled() ? " gnss" : "") +
                   (start.has_gnss_configuration() ? " gnss_config" : "");
        }
        case de::Request::kStopWorkout:
            return request.stop_workout().is_pause() ? "pause" : "stop";
        case de::Request::kPushConfiguration: {
            const auto& push = request.push_configuration();
            // A push without an auto-pause part is still described, so it breaks the expected list
            // instead of passing unseen.
            if (!push.has_auto_pause_configuration()) return "push other";
            return std::string("push auto_paused ") +
                   (push.auto_pause_configuration().auto_paused() ? "true" : "false");
        }
        // Kinds of request that no test expects must show up in the list too.
        default:
            return "other";
    }
}

// Builds a nanoapp message with one entry per pair, in the order given. No request id is set, so
// it is plain data unless the test adds one.
de::Response States(const std::vector<std::pair<uint64_t, int>>& states) {
    de::Response response;
    response.set_counter_type(de::WORKOUT);
    for (const auto& [timestamp, state] : states) {
        // The response owns the entry; the pointer is only for filling it in.
        auto* entry = response.add_timestamped_data();
        entry->set_timestamp(timestamp);
        // A state of 0 is put on the wire as the nanoapp would send it.
        entry->mutable_auto_pause()->set_state(static_cast<de::AutoPauseState>(state));
    }
    return response;
}

// The flag tells whether the workout is running: false for a pause, true for a resume.
struct PauseEvent {
    uint64_t timestamp;
    bool state_flag;
    bool operator==(const PauseEvent&) const = default;
};

// Runs both clients side by side on one fake connection, one callback and one lock. Requests are
// read back through Sent(), events through Events(), and the remembered pause through the dump
// text.
class AutoPauseClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto_pause_ = AutoPauseClient::MakeInstance(&callback_, lock_);
        heart_rate_ = HeartRateConfigurationClient::MakeInstance(&callback_, lock_);
        ASSERT_NE(auto_pause_, nullptr);
        ASSERT_NE(heart_rate_, nullptr);
        // The connection is announced by hand, so the requests of a test go out at once unless it
        // disconnects the client first.
        auto_pause_->OnNanoappConnected();
        heart_rate_->OnNanoappConnected();
    }
    void TearDown() override {
        // The clients hold pointers and references to callback_ and lock_, so they are reset here,
        // before the fixture's members are destroyed.
        AutoPauseClient::ResetInstanceForTest();
        HeartRateConfigurationClient::ResetInstanceForTest();
    }

    // The defaults make a message the auto-pause client should accept. Tests of refused messages
    // change the sender or the type.
    void Deliver(SensorClient* client, const std::string& bytes, uint64_t app_id = kAutoPauseId,
                 uint32_t type = DistanceElevationPbBuilder::kResponseMessageType) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = type;
        // Copied by iterators, so zero bytes inside a serialized message are kept.
        message.message.assign(bytes.begin(), bytes.end());
        client->OnSensorData(&message);
    }
    void Deliver(const de::Response& response) {
        Deliver(auto_pause_, response.SerializeAsString());
    }

    // The requests sent to `app_id` since the last call, described; checks their ids rise by one
    // from the first request of the client.
    std::vector<std::string> Sent(uint64_t app_id) {
        std::vector<std::string> described;
        // A reference, so the advance lasts until the next call. The connection keeps all messages
        // of the test: once ids 1 and 2 have been returned, the next call skips them and expects
        // 3. Each client counts for itself.
        uint64_t& last_id = app_id == kAutoPauseId ? auto_pause_ids_ : heart_rate_ids_;
        for (const auto& message : connection_.Sent()) {
            if (message.nanoapp_id != app_id) continue;
            EXPECT_EQ(message.message_type, DistanceElevationPbBuilder::kRequestMessageType);
            de::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            if (request.request_id() <= last_id) continue;  // seen by an earlier call
            // Catches a request that was lost or sent twice under a new order of ids; the list is
            // still completed, so the failure shows what was sent.
            EXPECT_EQ(request.request_id(), last_id + 1);
            last_id = request.request_id();
            described.push_back(Describe(request));
        }
        return described;
    }

    // Joins the batches into one list in the order of their delivery and checks what all events
    // have in common. How many batches there were has to be read from EventCalls().
    std::vector<PauseEvent> Events() const {
        std::vector<PauseEvent> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kAutoPauseDataEvent);
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.data_type.data_type, T::kAutoPause);
                EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
                // std::get throws if the payload holds another type, so a wrong payload fails the
                // test here.
                events.push_back({event.timestamp_ns,
                                  std::get<SensorAutoPauseData>(event.payload).state_flag});
            }
        }
        return events;
    }

    // The dump is the window on the remembered pause, which no callback reports while it stays the
    // same.
    std::string Dump(const SensorClient& client) const {
        return testing_support::WrittenText([&](int fd) { client.DumpDebugInfo(fd, nullptr, 0); });
    }

    // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper only, not
    // the test that called it.
    void StartAutoPause(uint32_t latency_ms = 0) {
        ASSERT_TRUE(auto_pause_->StartWorkoutTracking(RunConfig(latency_ms, false), {T::kAutoPause},
                                                      0, 0, false));
    }

    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    GlobalLock lock_;
    AutoPauseClient* auto_pause_ = nullptr;
    HeartRateConfigurationClient* heart_rate_ = nullptr;
    // The highest request id that Sent() has returned for each client. Starting at 0 makes the
    // first request have id 1. The flush test also reads its request's id from here.
    uint64_t auto_pause_ids_ = 0;
    uint64_t heart_rate_ids_ = 0;
};

// Both clients follow a whole workout through the same protocol; they differ in the subscription
// renewal (auto-pause always streams) and in the state pushed before a (re)start.
TEST_F(AutoPauseClientTest, EachStepOfAWorkoutSendsItsRequestsToBothNanoapps) {
    // The steps form one workout and build on each other. The period of 7 s in the resume and
    // reconnection steps, for example, comes from the "new latency" step, so they cannot be
    // reordered or run alone.
    struct Step {
        const char* name;
        std::function<bool(SensorClient*, T)> act;
        std::vector<std::string> auto_pause;
        std::vector<std::string> heart_rate;
    };
    const std::vector<Step> steps = {
            {"start batching",
             [](SensorClient* c, T type) {
                 // 5000 ms becomes a batching period of 5 s, and GPS control adds both GNSS parts
                 // to the start.
                 return c->StartWorkoutTracking(RunConfig(5000, true), {type}, 0, 0, false);
             },
             {"data WORKOUT BATCHING 5", "start new mode 1 RUNNING gnss gnss_config"},
             {"data WORKOUT BATCHING 5", "start new mode 1 RUNNING gnss gnss_config"}},
            {"new latency",
             [](SensorClient* c, T) { return c->UpdateWorkoutTracking(RunConfig(7000, true)); },
             {"data WORKOUT STREAMING"},
             {"data WORKOUT BATCHING 7"}},
            {"no always-on side",
             [](SensorClient* c, T type) {
                 // The call succeeds although there is nothing to send: both expected lists are
                 // empty.
                 return c->StartAlwaysOnTracking(RunConfig(0, false), {type});
             },
             {},
             {}},
            {"pause",
             [](SensorClient* c, T) { return c->PauseWorkoutTracking(10); },
             {"pause"},
             {"pause"}},
            {"resume",
             [](SensorClient* c, T) { return c->ResumeWorkoutTracking(20); },
             {"data WORKOUT BATCHING 7", "start resume mode 1 RUNNING gnss gnss_config"},
             {"data WORKOUT BATCHING 7", "start resume mode 1 RUNNING gnss gnss_config"}},
            {"reconnection",
             [](SensorClient* c, T) {
                 // The connection calls are reached through NanoappSensorClient, so both clients
                 // must derive from it for this cast to be valid. Reconnecting repeats the
                 // subscription and starts the workout as resumed, not new; auto-pause pushes its
                 // state before either.
                 auto* nanoapp_client = static_cast<NanoappSensorClient*>(c);
                 nanoapp_client->OnNanoappDisconnected();
                 nanoapp_client->OnNanoappConnected();
                 return true;
             },
             {"push auto_paused false", "data WORKOUT BATCHING 7",
              "start resume mode 1 RUNNING gnss gnss_config"},
             {"data WORKOUT BATCHING 7", "start resume mode 1 RUNNING gnss gnss_config"}},
            {"stop",
             [](SensorClient* c, T type) { return c->StopWorkoutTracking({type}); },
             {"stop"},
             {"stop"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(step.act(auto_pause_, T::kAutoPause));
        // The heart-rate client is driven with a type that belongs to another client, as it has
        // none of its own.
        EXPECT_TRUE(step.act(heart_rate_, T::kDistanceWorkout));
        // Sent() returns only what is new since the previous step, so a request left over from one
        // step cannot hide in the next.
        EXPECT_EQ(Sent(kAutoPauseId), step.auto_pause);
        EXPECT_EQ(Sent(kHeartRateConfigurationId), step.heart_rate);
    }
}

TEST_F(AutoPauseClientTest, StopOfAnAggregationSendsAStopAndClearsThePause) {
    StartAutoPause();
    // Puts the client in the paused state first; otherwise the "false" in the dump would prove
    // nothing.
    Deliver(States({{100, de::PAUSED}}));
    (void)Sent(kAutoPauseId);
    ASSERT_TRUE(auto_pause_->StopAggregationTracking({T::kAutoPause}));
    EXPECT_THAT(Sent(kAutoPauseId), ElementsAre("stop"));
    EXPECT_THAT(Dump(*auto_pause_), HasSubstr("is_auto_paused_: false\n"));
}

TEST_F(AutoPauseClientTest, OnlyTransitionsReachThePlatformAtOnce) {
    // With a latency of 10 s the transitions must still arrive during Deliver(), not after a
    // batching period.
    StartAutoPause(10000);
    // Starting may report availability, so the later check compares with this count and not with
    // zero.
    const size_t availability_calls = callback_.AvailabilityCalls().size();
    // From "running", the pause at 100 is news and the one at 200 is not; the resume at 300 is
    // news and the one at 500 is not. State 0 at 400 changes nothing, and the dump counts four
    // samples for these five entries.
    Deliver(States({{100, de::PAUSED},
                    {200, de::PAUSED},
                    {300, de::RESUMED},
                    {400, 0},
                    {500, de::RESUMED}}));
    EXPECT_THAT(Events(), ElementsAre(PauseEvent{100, false}, PauseEvent{300, true}));
    // Both transitions of one message travel in a single batch.
    EXPECT_EQ(callback_.EventCalls().size(), 1u);
    // Events carry no availability.
    EXPECT_EQ(callback_.AvailabilityCalls().size(), availability_calls);
    const std::string dump = Dump(*auto_pause_);
    EXPECT_THAT(dump, HasSubstr("Total Workout batches: 1, Samples: 4\n"));
    EXPECT_THAT(dump, HasSubstr("is_auto_paused_: false\n"));

    // A new message repeating the last state adds nothing.
    Deliver(States({{600, de::RESUMED}}));
    // The last state is kept between messages, not just within one.
    EXPECT_EQ(Events().size(), 2u);
}

// A stop forgets the pause, so the first pause of the next workout is reported, whether the stop
// reached the nanoapp or was owed to it while the hub was away.
TEST_F(AutoPauseClientTest, AStopForgetsThePauseAlsoWhileTheHubIsAway) {
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "hub away");
        // Drops the events of the first pass, which would otherwise be counted in the second.
        callback_.Clear();
        StartAutoPause();
        Deliver(States({{100, de::PAUSED}}));
        // Shows that the pause was taken in, so that the "false" after the stop is a real change.
        ASSERT_THAT(Dump(*auto_pause_), HasSubstr("is_auto_paused_: true\n"));
        if (!connected) auto_pause_->OnNanoappDisconnected();
        ASSERT_TRUE(auto_pause_->StopWorkoutTracking({T::kAutoPause}));
        // The state is cleared by the stop itself, even with the hub away, and does not wait for
        // the reconnection.
        EXPECT_THAT(Dump(*auto_pause_), HasSubstr("is_auto_paused_: false\n"));
        if (!connected) auto_pause_->OnNanoappConnected();

        StartAutoPause();
        Deliver(States({{200, de::PAUSED}}));
        // Had the stop kept the pause, the one at 200 would count as a repeat and only the event
        // at 100 would be listed.
        EXPECT_THAT(Events(), ElementsAre(PauseEvent{100, false}, PauseEvent{200, false}));
        // Leaves the client stopped and not paused, which the next pass relies on: its pause at
        // 100 has to be a transition again.
        ASSERT_TRUE(auto_pause_->StopWorkoutTracking({T::kAutoPause}));
    }
}

TEST_F(AutoPauseClientTest, AnOffsetSetsThePushedStateAndOnlyAnIntegerIsTaken) {
    // The text in pushed is the state sent after the offset was offered. For a refused offset this
    // is the state from before.
    struct Case {
        const char* name;
        SensorDataOffset offset;
        bool accepted;
        const char* pushed;
    } cases[] = {
            {"paused", Offset(T::kAutoPause, OffsetValue(uint32_t{1})), true,
             "push auto_paused true"},
            {"running", Offset(T::kAutoPause, OffsetValue(uint32_t{0})), true,
             "push auto_paused false"},
            {"resumed state", Offset(T::kAutoPause, OffsetValue(uint32_t{2})), true,
             "push auto_paused false"},
            {"float", Offset(T::kAutoPause, OffsetValue(1.0f)), false, "push auto_paused true"},
            {"no value", Offset(T::kAutoPause, std::nullopt), false, "push auto_paused true"},
            {"other type", Offset(T::kDistanceWorkout, OffsetValue(uint32_t{0})), false,
             "push auto_paused true"},
    };
    StartAutoPause();
    // Each refused offset leaves the state of the accepted one before: paused.
    ASSERT_TRUE(auto_pause_->SetDataOffset(Offset(T::kAutoPause, OffsetValue(uint32_t{1})), {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.accepted) {
            // The accepted cases end with "false", so the state is put back to paused before each
            // refused offset. A refusal that cleared the state would then push "false" and fail.
            ASSERT_TRUE(auto_pause_->SetDataOffset(Offset(T::kAutoPause, OffsetValue(uint32_t{1})),
                                                   {}));
        }
        EXPECT_EQ(auto_pause_->SetDataOffset(c.offset, {}), c.accepted);
        (void)Sent(kAutoPauseId);
        // This makes the state visible: the client pushes it and then renews its subscription, in
        // that order.
        ASSERT_TRUE(auto_pause_->PushWorkoutOffsetsWhileTracking());
        EXPECT_THAT(Sent(kAutoPauseId), ElementsAre(c.pushed, "data WORKOUT STREAMING"));
    }
    // The heart-rate client takes no offset, not even one that auto-pause accepts.
    EXPECT_FALSE(heart_rate_->SetDataOffset(Offset(T::kAutoPause, OffsetValue(uint32_t{1})), {}));
}

// The platform restarted mid-workout while auto-paused: its start carries the state, which the
// nanoapp gets before tracking restarts, and the nanoapp's next "paused" is not news.
TEST_F(AutoPauseClientTest, RestartMidWorkoutContinuesPaused) {
    auto manager = SensorClientsManager::CreateForTest({auto_pause_, heart_rate_});
    SensorClientConfig config;
    // Auto-pause comes with a value and the distance type without one. In the requests below, the
    // first client's start is a resume and the other's is new.
    config.offsets = {Offset(T::kAutoPause, OffsetValue(uint32_t{1})),
                      Offset(T::kDistanceWorkout, std::nullopt)};
    config.tracking_config = RunConfig(0, false);
    ASSERT_TRUE(manager->StartTracking(config, 1000, 60000, false));
    EXPECT_THAT(Sent(kAutoPauseId), ElementsAre("push auto_paused true", "data WORKOUT STREAMING",
                                                "start resume mode 1 RUNNING"));
    EXPECT_THAT(Sent(kHeartRateConfigurationId),
                ElementsAre("data WORKOUT STREAMING", "start new mode 1 RUNNING"));

    // The pause at 100 matches the state given by the offset and is not reported, so the first
    // event is the resume at 200.
    Deliver(States({{100, de::PAUSED}, {200, de::RESUMED}}));
    EXPECT_THAT(Events(), ElementsAre(PauseEvent{200, true}));
}

// A stop owed to the nanoapp while the hub was away goes out on reconnection without forgetting
// the state a new workout's offset gave meanwhile.
TEST_F(AutoPauseClientTest, OwedStopDoesNotForgetTheStateOfTheWorkoutStartedMeanwhile) {
    StartAutoPause();
    auto_pause_->OnNanoappDisconnected();
    // The stop succeeds without a connection and stays owed to the nanoapp.
    ASSERT_TRUE(auto_pause_->StopWorkoutTracking({T::kAutoPause}));
    // Given after the stop, so it belongs to the next workout. The state is now paused, with the
    // old stop still unsent.
    ASSERT_TRUE(auto_pause_->SetDataOffset(Offset(T::kAutoPause, OffsetValue(uint32_t{1})), {}));
    StartAutoPause();
    (void)Sent(kAutoPauseId);
    auto_pause_->OnNanoappConnected();
    // The owed stop must come first, or it would end the workout just started. If sending it
    // cleared the state again, the push after it would say "false".
    EXPECT_THAT(Sent(kAutoPauseId),
                ElementsAre("stop", "push auto_paused true", "data WORKOUT STREAMING",
                            "start new mode 1 RUNNING"));
}

TEST_F(AutoPauseClientTest, MessagesThatAreNotTheNanoappsAnswerChangeNothing) {
    StartAutoPause();
    // A message that would pause the client if it were accepted. Each copy below is spoiled in one
    // way, so each tests one reason for refusal.
    const std::string paused = States({{100, de::PAUSED}}).SerializeAsString();
    Deliver(auto_pause_, paused, kHeartRateConfigurationId);
    Deliver(auto_pause_, paused, kAutoPauseId, DistanceElevationPbBuilder::kRequestMessageType);
    Deliver(auto_pause_, "\xff\xff\xff\xff garbage");
    // One byte short, the last entry no longer parses, and the message is dropped as a whole.
    Deliver(auto_pause_, paused.substr(0, paused.size() - 1));  // cut short
    de::Response other;
    other.set_counter_type(de::WORKOUT);
    // This one is well formed and comes from the right sender, but its entry holds a distance and
    // no auto-pause state.
    other.add_timestamped_data()->mutable_distance()->set_distance_m(5);
    Deliver(other);
    // No event and no remembered pause after all five messages. Either check alone could miss a
    // state that was changed silently.
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_THAT(Dump(*auto_pause_), HasSubstr("is_auto_paused_: false\n"));

    // The heart-rate configuration client ignores everything its nanoapp says.
    Deliver(heart_rate_, paused, kHeartRateConfigurationId);
    EXPECT_THAT(Events(), IsEmpty());
    // The client keeps no pause state, so its dump has no such line at all.
    EXPECT_THAT(Dump(*heart_rate_), Not(HasSubstr("is_auto_paused_")));
}

TEST_F(AutoPauseClientTest, FlushIsCompletedByTheBareAcknowledgementOnly) {
    StartAutoPause();
    (void)Sent(kAutoPauseId);
    ASSERT_TRUE(auto_pause_->Flush({T::kAutoPause}));
    // Has to come before the id is read below, because Sent() is what moves auto_pause_ids_ on to
    // the flush request.
    const std::vector<std::string> flush = Sent(kAutoPauseId);
    ASSERT_THAT(flush, ElementsAre("data WORKOUT FLUSH"));
    const uint64_t flush_id = auto_pause_ids_;

    // Carries the id of the flush but also data, so it must be handled as data and leave the flush
    // open.
    de::Response with_data = States({{100, de::PAUSED}});
    with_data.set_request_id(flush_id);
    Deliver(with_data);
    EXPECT_THAT(callback_.FlushCalls(), IsEmpty());
    EXPECT_EQ(Events().size(), 1u);  // processed as data

    // Nothing but the id is set: no counter type and no entries. That is what completes the flush,
    // with the types it was asked for.
    de::Response ack;
    ack.set_request_id(flush_id);
    Deliver(ack);
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(std::vector<T>{T::kAutoPause}));
}

TEST_F(AutoPauseClientTest, HeartRateConfigurationFollowsEveryWorkoutWithoutATypeOfItsOwn) {
    // The heart-rate client is the only one here, so no other client can account for a call that
    // succeeds.
    auto manager = SensorClientsManager::CreateForTest({heart_rate_});
    // Has no tracking configuration and so is no workout; the start succeeds and the nanoapp is
    // sent nothing.
    SensorClientConfig always_on;
    always_on.offsets = {Offset(T::kStepCounterAlwaysOn, std::nullopt)};
    ASSERT_TRUE(manager->StartTracking(always_on, 0, 0, false));
    EXPECT_THAT(Sent(kHeartRateConfigurationId), IsEmpty());

    // Names a single type, heart-rate zones, and has a tracking configuration. That is enough for
    // the client to follow the workout.
    SensorClientConfig workout;
    workout.offsets = {Offset(T::kHeartRateZones, std::nullopt)};
    workout.tracking_config = RunConfig(0, false);
    ASSERT_TRUE(manager->StartTracking(workout, 0, 0, false));
    ASSERT_TRUE(manager->PauseTracking({T::kHeartRateZones}, 10));
    ASSERT_TRUE(manager->ResumeTracking({T::kHeartRateZones}, 20));
    ASSERT_TRUE(manager->StopTracking({T::kHeartRateZones}));
    // Read once after all four calls, so the order across start, pause, resume and stop is checked
    // as well.
    EXPECT_THAT(Sent(kHeartRateConfigurationId),
                ElementsAre("data WORKOUT STREAMING", "start new mode 1 RUNNING", "pause",
                            "data WORKOUT STREAMING", "start resume mode 1 RUNNING", "stop"));
    // The client follows workouts without offering a data type to the platform.
    EXPECT_TRUE(manager->BuildSupportedDataTypesForDevice().empty());
}

// Binder calls and nanoapp messages meet under the global lock: no event is lost or doubled by a
// stop that runs between two messages (checked under the thread sanitizer too).
TEST_F(AutoPauseClientTest, ConcurrentRequestsAndMessagesKeepTheStateConsistent) {
    StartAutoPause();
    // Read by the receiver and written by this thread without a common lock, so it has to be
    // atomic.
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        uint64_t timestamp = 0;
        while (!done.load()) {
            // The elements of a braced list are evaluated from left to right, so the pairs get
            // timestamps 1 and 2, then 3 and 4, with the pause first.
            Deliver(States({{++timestamp, de::PAUSED}, {++timestamp, de::RESUMED}}));
        }
    });
    // Stops and starts go on until many messages have come between them (or 5 s have passed).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Runs at least 200 rounds. After that it goes on only while fewer than 100 batches have
    // arrived and the deadline has not passed, so a slow receiver cannot make the loop endless.
    for (int i = 0; i < 200 || (callback_.EventCalls().size() < 100 &&
                                std::chrono::steady_clock::now() < deadline);
         ++i) {
        ASSERT_TRUE(auto_pause_->StopWorkoutTracking({T::kAutoPause}));
        // A message may arrive before, between or after these two calls. None of them may leave
        // the state paused, or the next message would lose its pause event.
        StartAutoPause();
    }
    // Set before join(), which would otherwise wait for a loop that does not end. After the join
    // no more events can come in while they are read.
    done.store(true);
    receiver.join();
    // Every message holds a pause and a resume, and whatever ran between two messages left the
    // state "running": each message is reported whole, as a pause then a resume.
    const std::vector<PauseEvent> events = Events();
    // Without an event the loop below would check nothing and still pass.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.size() % 2, 0u);
    for (size_t i = 0; i < events.size(); ++i) {
        // Even positions hold pauses (false) and odd ones resumes (true). One lost or doubled
        // event shifts all that follow and is caught at its index.
        ASSERT_EQ(events[i].state_flag, i % 2 == 1) << "at " << i;
    }
    // Neither thread may have given up on the global lock; otherwise a message or a call could
    // have been skipped.
    EXPECT_THAT(Dump(*auto_pause_), HasSubstr("Lock failures: 0\n"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
