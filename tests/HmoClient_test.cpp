// The hmo client against a fake nanoapp connection: the exact requests it builds, how it reads
// the nanoapp's messages, and what it keeps across reconnections and restarts.
#include "clients/hmo/HmoClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappIds.h"
#include "PersistentFileWriter.h"
#include "host_messages_generated.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace msg = ::hmo::msg;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;
using Sent = FakeNanoappConnection::Message;

// Make() uses this id unless told otherwise, so the clients from Steps() and HeartRate() live on
// one nanoapp and their requests differ in canonical type, not in target.
const uint64_t kApp = MakeNanoappId(kSensorPublisherAppNumber);
// Serves two purposes: it is the nanoapp behind Ebm() and Calories(), and in the bad-batch test it
// is the foreign sender whose messages a steps client must ignore.
const uint64_t kOtherApp = MakeNanoappId(kWellnessAppNumber);
// Generous: the background writer's work is a few file operations.
constexpr auto kWriteLimit = std::chrono::seconds(10);

// Writes each byte as two lowercase digits with single spaces between bytes, so a failed
// comparison shows which wire byte differs. The bytes 0x08 0xad become "08 ad"; an empty string
// gives an empty text.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xad would be
    // negative, and shifting it would index before the start of the digit table.
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

template <typename M>
std::string Bytes(const M& message) {
    return message.SerializeAsString();
}

// Decodes a recorded request. EXPECT_TRUE does not end the test, so after a failed parse the
// caller goes on with whatever the message holds, and later expectations may fail as a
// consequence.
template <typename M>
M Parse(const Sent& sent) {
    M message;
    EXPECT_TRUE(message.ParseFromString(sent.bytes));
    return message;
}

// The configuration shared by the tracking tests. Exercise type 37 shows up as 08 25 in the START
// bytes; callers vary the latency alone, to test batch rate changes.
SensorTrackingConfig WorkoutConfig(uint32_t latency_ms = 1000) {
    SensorTrackingConfig config;
    config.hal_exercise_type = 37;
    config.enable_gps_control = true;
    config.max_report_latency_ms = latency_ms;
    return config;
}

// Builds a goal with one threshold. Kind 0 reaches the nanoapp as GTE and kind 1 as LTE, while
// kind 2 is refused. The fixed 3 and 4 are the two goal parameters that end the ADD_GOAL bytes as
// 40 03 48 04. A segment goal made here names segment 0.
GoalConfig Goal(T type, int32_t goal_id, uint32_t kind = 0, float threshold = 1000.0f,
                bool is_segment = false) {
    GoalConfig goal;
    goal.data_type = {type, 0, is_segment};
    goal.thresholds.push_back({kind, goal_id, threshold, 3, 4});
    return goal;
}

// Starts an update that has a derivation and a time but no value; the caller adds the value. An
// update left like this yields no event, and one without the delta voids its whole batch.
msg::DataUpdate Update(msg::DataTypeDerivation derivation, int64_t delta_us) {
    msg::DataUpdate update;
    update.set_derivation(derivation);
    update.set_timestamp_delta_us(delta_us);
    return update;
}

// The base time is in microseconds, while events carry nanoseconds: with the default base of 1000
// and a delta of 250, the event is stamped 1,250,000 ns. The updates keep their order in the
// batch, which the event and availability tests depend on.
msg::DataUpdates Batch(msg::CanonicalType type, std::vector<msg::DataUpdate> updates,
                       int64_t base_us = 1000) {
    msg::DataUpdates batch;
    batch.set_canonical_type(type);
    batch.set_base_timestamp_us(base_us);
    for (auto& update : updates) *batch.add_updates() = std::move(update);
    return batch;
}

// One workout total, stamped 10 us after the base. Tests that send several totals pass a rising
// base_us, so the values arrive with advancing timestamps.
msg::DataUpdates StepsBatch(int32_t workout_steps, int64_t base_us = 1000) {
    msg::DataUpdate update = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, 10);
    update.set_int_value(workout_steps);
    return Batch(msg::CANONICAL_TYPE_STEPS, {update}, base_us);
}

// A GlobalLock that counts the acquisitions made through it.
class CountingLock : public GlobalLock {
  public:
    // Counts the call before the lock is obtained, so an attempt that times out counts too. So
    // does a nested acquisition by a thread that already holds the recursive mutex, which a check
    // for actual blocking would miss.
    std::unique_lock<std::recursive_timed_mutex> Acquire(uint32_t timeout_ms) const override {
        ++acquisitions;
        return GlobalLock::Acquire(timeout_ms);
    }
    // Mutable because Acquire() is const, as the overridden method requires.
    mutable std::atomic<int> acquisitions{0};
};

// Holds what the clients of a test depend on. Clients receive a pointer to callback_ and are
// handed lock_, so they must not outlive the fixture; as locals of the test bodies they are
// destroyed before these members.
class HmoClientTest : public ::testing::Test {
  protected:
    // Availability is reported only when it changes, and the state it is compared with is set
    // through a free function, not through a client. Starting from unknown makes the first sample
    // of a type count as a change, whichever test ran before. A test that checks availability of a
    // further type needs that type added here.
    void SetUp() override {
        OnAvailabilityUnknown({T::kStepCounterAlwaysOn, T::kStepCounterWorkout, T::kHeartRate,
                               T::kHeartRateStats, T::kEbmAlwaysOn, T::kCaloriesTotalWorkout});
    }
    // Totals still waiting for (or failed in) the background writer belong to this case's
    // host root only.
    void TearDown() override { EXPECT_TRUE(PersistentFileWriter::Instance().ResetForTest(kWriteLimit)); }

    // Derivations are passed as plain numbers to keep the tables short, then cast to the enum. In
    // the steps client 20, 21 and 22 are the always-on, workout and segment totals; the expected
    // bytes show 21 as 15 hex.
    std::unique_ptr<HmoClient> Make(const std::string& name, msg::CanonicalType type,
                                    const std::vector<int>& derivations, uint64_t app = kApp) {
        std::vector<msg::DataTypeDerivation> list;
        for (int d : derivations) list.push_back(static_cast<msg::DataTypeDerivation>(d));
        return std::make_unique<HmoClient>(name, type, std::move(list), &callback_, app, lock_);
    }
    std::unique_ptr<HmoClient> Steps() {
        return Make("Steps", msg::CANONICAL_TYPE_STEPS, {20, 21, 22});
    }
    std::unique_ptr<HmoClient> HeartRate() {
        return Make("Sensor Publisher Heart Rate", msg::CANONICAL_TYPE_HEART_RATE, {10, 11, 12});
    }
    // On a different nanoapp from Steps(), and of a canonical type that keeps its always-on total
    // in a file, which is why the restart tests use it.
    std::unique_ptr<HmoClient> Ebm() {
        return Make("Effort Band Minutes", msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES, {20, 21, 22},
                    kOtherApp);
    }
    // Subscribes before the client is used, because a setting without a subscription is accepted
    // but neither sent nor stored. Custom configuration 3 and the user profile therefore reach the
    // nanoapp, while custom configuration 7 does not.
    std::unique_ptr<HmoClient> Calories() {
        auto client = Make("Calories", msg::CANONICAL_TYPE_CALORIES, {20, 21, 22}, kOtherApp);
        client->SubscribeToOemCustomConfig(3);
        client->SubscribeToPlatformConfig(PlatformConfig::kUserProfile);
        return client;
    }

    // Hands the client a message as if its nanoapp had sent it. An app of 0 stands for the
    // client's own id, so a foreign sender has to be named explicitly. The message is a local and
    // is gone once OnSensorData() returns.
    static void Deliver(HmoClient& client, uint32_t type, const std::string& payload,
                        uint64_t app = 0) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app != 0 ? app : client.GetNanoappId();
        message.message_type = type;
        message.message.assign(payload.begin(), payload.end());
        client.OnSensorData(&message);
    }

    // The events of every metric batch reported so far, in order.
    std::vector<SensorEvent> MetricEvents() const {
        std::vector<SensorEvent> events;
        for (const auto& [type, batch] : callback_.EventCalls()) {
            // Achieved goals are reported through the same callback, so batches of other kinds are
            // left out here. Tests that must see no event of any kind look at EventCalls()
            // directly.
            if (type == SensorEventType::kMetricDataEvent) {
                events.insert(events.end(), batch.begin(), batch.end());
            }
        }
        return events;
    }

    // Path() turns a device path such as the one from GetLastPassiveUpdatePath() into its place
    // under the temporary root. As the first member it is destroyed last, after the other members
    // of the fixture.
    TempHostRoot root_;
    // Records requests in the order they were sent, whichever client sent them. Tests call Clear()
    // just before the step they examine, so that indexes into Sent() count from that step.
    FakeNanoappConnection nanoapp_;
    RecordingClientCallback callback_;
    GlobalLock lock_;
};

// ---- Construction -------------------------------------------------------------------------------

TEST_F(HmoClientTest, DerivationsDecideTheDataTypesAndFiles) {
    // The expected lists are compared in order and in full, so an additional data type fails the
    // test as surely as a missing one.
    struct Case {
        msg::CanonicalType type;
        std::vector<int> derivations;
        std::vector<T> always_on;
        std::vector<T> workout;
        bool keeps_passive_total;
    };
    // The segment derivation adds no data type of its own: steps with 20, 21 and 22 still yield
    // one always-on and one workout type. Zones have no always-on derivation, so that list is
    // empty. Having an always-on total is not enough for a passive update file, as steps shows.
    const std::vector<Case> cases = {
            {msg::CANONICAL_TYPE_STEPS,
             {20, 21, 22},
             {T::kStepCounterAlwaysOn},
             {T::kStepCounterWorkout},
             false},
            {msg::CANONICAL_TYPE_HEART_RATE,
             {10, 11, 12},
             {T::kHeartRate},
             {T::kHeartRateStats},
             false},
            {msg::CANONICAL_TYPE_HEART_RATE_ZONES, {21, 22}, {}, {T::kHeartRateZones}, false},
            {msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES,
             {20, 21, 22},
             {T::kEbmAlwaysOn},
             {T::kEbmWorkout},
             true},
            {msg::CANONICAL_TYPE_MOVE_SCORE, {20}, {T::kMoveScoreAlwaysOn}, {}, true},
            {msg::CANONICAL_TYPE_PPG_FOUNDATION, {50}, {T::kPpgFoundation}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(msg::CanonicalType_Name(c.type));
        auto client = Make("client", c.type, c.derivations);
        EXPECT_EQ(client->GetSupportedAlwaysOnDataTypes(), c.always_on);
        EXPECT_EQ(client->GetSupportedWorkoutDataTypes(), c.workout);
        const std::string name = msg::CanonicalType_Name(c.type);
        // All clients here are named "client", so the match shows that the file name comes from
        // the canonical type. A changed client name therefore does not orphan stored files,
        // whereas a renamed enum value would.
        EXPECT_EQ(client->GetAlgoConfigPath(), "/data/vendor/orxhal/" + name + "_algo_config.data");
        EXPECT_EQ(client->GetLastPassiveUpdatePath(),
                  c.keeps_passive_total
                          ? "/data/vendor/orxhal/" + name + "_last_passive_update.data"
                          : "");
    }
}

// ---- Tracking requests --------------------------------------------------------------------------

TEST_F(HmoClientTest, WorkoutCommandsCarryTheirConfigurationAndTiming) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 1000, 500,
                                            false));
    // At 3000 ms the workout has been active for 3000 - 1000 = 2000 ms since its start. With the
    // 500 ms carried in, the total is 2500 ms, and PAUSE must state both numbers.
    ASSERT_TRUE(steps->PauseWorkoutTracking(3000));
    ASSERT_TRUE(steps->ResumeWorkoutTracking(5000));
    ASSERT_TRUE(steps->StopWorkoutTracking({T::kStepCounterWorkout}));

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (const Sent& message : sent) {
        // A request goes to the id the client was built with; the canonical type inside it then
        // tells the nanoapp which of its metrics is meant.
        EXPECT_EQ(message.nanoapp_id, kApp);
        EXPECT_EQ(message.message_type, msg::CHRE_HOST_TAG_SET_TRACKING);
    }
    // START: canonical type 301, derivations [21] packed, command 1, exercise type 37, GPS on,
    // report interval 1000, segment 0, started at 1000 ms with 500 ms carried in, 0 ms since.
    EXPECT_EQ(Hex(sent[0].bytes),
              "08 ad 02 12 01 15 18 01 22 07 08 25 10 01 18 e8 07 28 00 "
              "f0 01 e8 07 f8 01 f4 03 80 02 00");

    msg::SetTracking pause;
    pause.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    pause.add_derivations(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    pause.set_command(msg::TRACKING_COMMAND_PAUSE);
    pause.mutable_tracking_config()->set_exercise_type(0);
    // PAUSE keeps GPS control on but sends exercise type 0 and no report interval. The interval is
    // left unset here on purpose, since the comparison is made on bytes and a field set by mistake
    // would show.
    pause.mutable_tracking_config()->set_gps_control_enabled(true);
    // Setting the zero matters: this field is written even when it is 0, as 28 00 in the START
    // bytes shows. Without this call the expected bytes would lack it.
    pause.set_segment_id(0);
    pause.set_active_duration_ms(2500);
    pause.set_active_duration_since_start_ms(2000);
    EXPECT_EQ(Hex(sent[1].bytes), Hex(Bytes(pause)));

    // RESUME names the moment the workout resumed (5000 ms).
    msg::SetTracking resume = pause;
    // The copy keeps the durations of 2500 and 2000 ms, because the paused time between 3000 and
    // 5000 ms does not count as active. RESUME must repeat the exercise type and the report
    // interval, which PAUSE had left out.
    resume.set_command(msg::TRACKING_COMMAND_RESUME);
    resume.mutable_tracking_config()->set_exercise_type(37);
    resume.mutable_tracking_config()->set_report_interval(1000);
    resume.set_resume_time_ms(5000);
    EXPECT_EQ(Hex(sent[2].bytes), Hex(Bytes(resume)));

    // STOP: the workout's timing is dropped before the request is built.
    msg::SetTracking stop;
    stop.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    stop.add_derivations(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    stop.set_command(msg::TRACKING_COMMAND_STOP);
    stop.mutable_tracking_config()->set_exercise_type(0);
    // Unlike PAUSE, STOP switches GPS control off. It also carries no start time and no active
    // durations, so none are set in this message.
    stop.mutable_tracking_config()->set_gps_control_enabled(false);
    stop.set_segment_id(0);
    EXPECT_EQ(Hex(sent[3].bytes), Hex(Bytes(stop)));
}

// ShouldReceiveWorkoutEvents() is more than a question. Answering yes to the stop of a workout
// type also makes the client's next STOP name the segment derivation beside the workout one; the
// STOP consumes this, and the following START is back to a single derivation.
TEST_F(HmoClientTest, StopAfterAStopEventNamesTheSegmentDerivationsOnce) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));
    // The answer depends on both arguments: a stop is of no interest to an always-on type, and a
    // pause is of none to this workout type. Only the combination asked for last gives true.
    EXPECT_FALSE(steps->ShouldReceiveWorkoutEvents(T::kStepCounterAlwaysOn, WorkoutEvent::kStop,
                                                   std::nullopt));
    EXPECT_FALSE(steps->ShouldReceiveWorkoutEvents(T::kStepCounterWorkout, WorkoutEvent::kPause,
                                                   std::nullopt));
    EXPECT_TRUE(steps->ShouldReceiveWorkoutEvents(T::kStepCounterWorkout, WorkoutEvent::kStop,
                                                  std::nullopt));
    nanoapp_.Clear();
    ASSERT_TRUE(steps->StopWorkoutTracking({T::kStepCounterWorkout}));
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    msg::SetTracking stop;
    stop.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    stop.add_derivations(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    // No aggregation was set in this test, so the segment derivation can only come from the stop
    // event. The segment id accordingly stays 0.
    stop.add_derivations(msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL);
    stop.set_command(msg::TRACKING_COMMAND_STOP);
    stop.mutable_tracking_config()->set_exercise_type(0);
    stop.mutable_tracking_config()->set_gps_control_enabled(false);
    stop.set_segment_id(0);
    EXPECT_EQ(Hex(sent[0].bytes), Hex(Bytes(stop)));
    const auto start = Parse<msg::SetTracking>(sent[1]);
    EXPECT_EQ(start.derivations_size(), 1) << "the flag ends with the stop";
}

TEST_F(HmoClientTest, AggregationMakesCommandsNameTheSegment) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    SensorClientConfig aggregation;
    // An entry marked as segment data with id 7 and no value: it tells the client which segment is
    // running without giving a total to continue from.
    aggregation.offsets.push_back({{T::kStepCounterWorkout, 7, true}, 0, 0, std::nullopt});
    // Has to come before the start, since the tracking request takes the segment id and the
    // additional derivation from the aggregation known at that moment.
    ASSERT_TRUE(steps->SetAggregation(aggregation, std::nullopt));
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));
    ASSERT_TRUE(steps->StartAlwaysOnTracking(WorkoutConfig(), {T::kStepCounterAlwaysOn}));

    const auto sent = nanoapp_.Sent();
    // Three calls produce two messages: setting the aggregation sends nothing by itself, it shapes
    // the requests that follow.
    ASSERT_EQ(sent.size(), 2u);
    const auto workout = Parse<msg::SetTracking>(sent[0]);
    EXPECT_EQ(std::vector<int>(workout.derivations().begin(), workout.derivations().end()),
              (std::vector<int>{21, 22}));
    EXPECT_EQ(workout.segment_id(), 7u);
    const auto always_on = Parse<msg::SetTracking>(sent[1]);
    EXPECT_EQ(std::vector<int>(always_on.derivations().begin(), always_on.derivations().end()),
              (std::vector<int>{20}))
            << "the always-on total has no segment view";
}

TEST_F(HmoClientTest, BatchRateChangesCarryOnlyTheInterval) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));
    nanoapp_.Clear();
    // An update converts the latency to whole seconds and drops the remainder: 5000 ms becomes 5
    // and 500 ms becomes 0. The field is written even for 0, so the nanoapp can tell streaming
    // from an interval that was not mentioned.
    ASSERT_TRUE(steps->UpdateWorkoutTracking(WorkoutConfig(5000)));
    ASSERT_TRUE(steps->UpdateWorkoutTracking(WorkoutConfig(500)));

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Canonical type, derivations [21], tracking config {report_interval 5 (seconds)}.
    EXPECT_EQ(Hex(sent[0].bytes), "08 ad 02 12 01 15 22 02 18 05");
    EXPECT_EQ(Hex(sent[1].bytes), "08 ad 02 12 01 15 22 02 18 00") << "0 asks for streaming";
}

TEST_F(HmoClientTest, TrackingWithoutTypesOfThatKindSendsEmptyDerivations) {
    auto zones = Make("Heartrate Zones", msg::CANONICAL_TYPE_HEART_RATE_ZONES, {21, 22});
    zones->OnNanoappConnected();
    // Always-on tracking reaches a client only for types it supports; the hook itself still
    // speaks for the (empty) always-on list.
    ASSERT_TRUE(zones->StartAlwaysOnTracking(WorkoutConfig(), {}));
    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto start = Parse<msg::SetTracking>(sent[0]);
    // An empty list is not treated as an error and does not suppress the request: START is still
    // sent, just without derivations.
    EXPECT_EQ(start.derivations_size(), 0);
    EXPECT_EQ(start.command(), msg::TRACKING_COMMAND_START);
}

// ---- Offsets ------------------------------------------------------------------------------------

TEST_F(HmoClientTest, WorkoutOffsetsTravelWithoutACommand) {
    auto steps = Steps();
    auto heart_rate = HeartRate();
    steps->OnNanoappConnected();
    heart_rate->OnNanoappConnected();
    // SetDataOffset() stores the value, and PushWorkoutOffsetIfNeeded() sends it. The four calls
    // here give two messages, one per push, in the order of the pushes.
    ASSERT_TRUE(steps->SetDataOffset({{T::kStepCounterWorkout}, 0, 0, uint32_t{1200}}, 0));
    ASSERT_TRUE(heart_rate->SetDataOffset(
            {{T::kHeartRateStats}, 10, 0, Stats<float>{60.0f, 150.0f, 100.0f}}, 0));
    ASSERT_TRUE(steps->PushWorkoutOffsetIfNeeded({T::kStepCounterWorkout}));
    ASSERT_TRUE(heart_rate->PushWorkoutOffsetIfNeeded({T::kHeartRateStats}));

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Canonical type, derivations [21], workout_offset {int_value 1200}; no command.
    EXPECT_EQ(Hex(sent[0].bytes), "08 ad 02 12 01 15 5a 03 08 b0 09");
    msg::SetTracking stats;
    stats.set_canonical_type(msg::CANONICAL_TYPE_HEART_RATE);
    stats.add_derivations(msg::DATA_TYPE_DERIVATION_WORKOUT_STATS);
    auto* offset = stats.mutable_workout_stats_offset();
    // The 10 given as the second member of the offset is the number of samples behind the
    // statistics. An average can only be continued with its count, so it travels beside the
    // minimum, maximum and average.
    offset->set_num_sample_data_points(10);
    offset->mutable_stats_value()->mutable_float_stats()->set_minimum(60.0f);
    offset->mutable_stats_value()->mutable_float_stats()->set_maximum(150.0f);
    offset->mutable_stats_value()->mutable_float_stats()->set_average(100.0f);
    EXPECT_EQ(Hex(sent[1].bytes), Hex(Bytes(stats)));
}

TEST_F(HmoClientTest, InvalidOffsetsAreRefusedAndChangeNothing) {
    auto duration = Make("Duration", msg::CANONICAL_TYPE_ACTIVE_DURATION, {41});
    auto steps = Steps();
    duration->OnNanoappConnected();
    steps->OnNanoappConnected();
    // A valid value stored first, so that the refusal below has something it could damage.
    ASSERT_TRUE(steps->SetDataOffset({{T::kStepCounterWorkout}, 0, 0, uint32_t{5}}, 0));

    // A workout total without a value is refused, not read as a reset. This differs from the
    // always-on total, where an offset that holds no usable value is accepted and makes the client
    // forget its total.
    EXPECT_FALSE(steps->SetDataOffset({{T::kStepCounterWorkout}, 0, 0, std::nullopt}, 0));
    EXPECT_FALSE(duration->SetDataOffset({{T::kDurationWorkout}, 0, 0, 12.5f}, std::nullopt))
            << "a duration that is not a whole number of milliseconds";
    EXPECT_TRUE(
            duration->SetDataOffset({{T::kDurationWorkout}, 0, 0, uint32_t{9000}}, std::nullopt));

    ASSERT_TRUE(steps->PushWorkoutOffsetIfNeeded({T::kStepCounterWorkout}));
    // The push is the last request made, so back() finds it without depending on whether anything
    // was sent before it.
    const auto offset = Parse<msg::SetTracking>(nanoapp_.Sent().back());
    EXPECT_EQ(offset.workout_offset().int_value(), 5) << "the refused offset left the value";
}

TEST_F(HmoClientTest, PassiveTotalSurvivesARestart) {
    {
        // The inner scope destroys this client before the second is built, so the file is the one
        // thing that can carry the total from one to the other.
        auto ebm = Ebm();
        ebm->OnNanoappConnected();
        msg::DataUpdate update = Update(msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL, 5);
        // This total is a byte string that the client passes on unread: whatever arrives here must
        // come back byte for byte as the offset.
        update.set_bytes_value("ebm-42");
        Deliver(*ebm, msg::HMO_MSG_DATA_UPDATES_END,
                Bytes(Batch(msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES, {update})));
        // Written in the background.
        ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
        ASSERT_TRUE(std::filesystem::exists(root_.Path(ebm->GetLastPassiveUpdatePath())));
    }
    nanoapp_.Clear();
    auto ebm = Ebm();  // the service restarted
    // Tracking is started while the nanoapp is not connected. The call succeeds, the request is
    // held back, and connecting sends it.
    ASSERT_TRUE(ebm->StartAlwaysOnTracking(WorkoutConfig(), {T::kEbmAlwaysOn}));
    ebm->OnNanoappConnected();

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    msg::SetTracking offset;
    offset.set_canonical_type(msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES);
    offset.add_derivations(msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
    offset.mutable_always_on_offset()->set_bytes_value("ebm-42");
    // The offset has to precede START, so that the nanoapp already has the old total when it
    // begins to count. In the reverse order it could report a total that starts from nothing.
    EXPECT_EQ(Hex(sent[0].bytes), Hex(Bytes(offset)));
    EXPECT_EQ(Parse<msg::SetTracking>(sent[1]).command(), msg::TRACKING_COMMAND_START);
}

// With the disk full the file keeps an older total: the newer one in memory is still what the
// nanoapp continues from.
TEST_F(HmoClientTest, PassiveTotalThatCouldNotBeWrittenIsNotTakenBackFromTheFile) {
    auto ebm = Ebm();
    ASSERT_TRUE(ebm->StartAlwaysOnTracking(WorkoutConfig(), {T::kEbmAlwaysOn}));
    // Puts the total 1 in the file while writing still works. This becomes the outdated value that
    // must not win later.
    ASSERT_TRUE(ebm->SetDataOffset({{T::kEbmAlwaysOn}, 0, 0, std::vector<uint8_t>{1}}, {}));
    PersistentFileWriter& writer = PersistentFileWriter::Instance();
    ASSERT_TRUE(writer.WaitIdle(kWriteLimit));
    // Writes fail from now on: the temporary file cannot be renamed over a directory.
    const std::string file = root_.Path(ebm->GetLastPassiveUpdatePath());
    // The good file is set aside instead of deleted, because the test needs it back with its old
    // content once the failed write is over.
    const std::string kept = file + ".kept";
    std::filesystem::rename(file, kept);
    // The child directory keeps the blocking directory from being empty, since a rename may be
    // able to replace an empty one on some systems.
    std::filesystem::create_directories(file + "/blocker");
    // The writer is a single instance shared by the process, so the failure is measured as a
    // difference from the current count, not as an absolute number.
    const uint64_t failed_before = writer.FailedWrites();
    // Accepted although the write will fail: the new total lives in memory first, and storing it
    // is a separate, later step.
    ASSERT_TRUE(ebm->SetDataOffset({{T::kEbmAlwaysOn}, 0, 0, std::vector<uint8_t>{2}}, {}));
    ASSERT_TRUE(writer.WaitIdle(kWriteLimit));
    ASSERT_EQ(writer.FailedWrites(), failed_before + 1);
    // From here the file is readable again and says 1, while memory says 2. A client that reloaded
    // the file on connecting would send 1 and take the count back.
    std::filesystem::remove_all(file);
    std::filesystem::rename(kept, file);

    ebm->OnNanoappConnected();
    const auto offset = Parse<msg::SetTracking>(nanoapp_.Sent().front());
    EXPECT_EQ(offset.always_on_offset().bytes_value(), std::string("\x02"));
}

// Workout A stopped and B started while the hub is away: the nanoapp hears the stop, then B as a
// new workout, and never A's total as B's offset.
TEST_F(HmoClientTest, WorkoutRestartedDuringAnOutageStartsAfresh) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0,
                                            false));
    // Leaves the client with a total of 1500 for the first workout, the value that would be
    // replayed if the workout were simply continued.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(StepsBatch(1500)));
    steps->OnNanoappDisconnected();
    // Stopping and starting succeed without a connection. The client remembers that the workout
    // changed, not just that one is running; otherwise the reconnection would look like a plain
    // continuation.
    ASSERT_TRUE(steps->StopWorkoutTracking({T::kStepCounterWorkout}));
    ASSERT_TRUE(steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0,
                                            false));
    nanoapp_.Clear();
    steps->OnNanoappConnected();

    std::vector<msg::SetTracking> sent;
    for (const Sent& message : nanoapp_.Sent()) {
        // Connecting may send other kinds of request as well, so the order is checked among
        // tracking requests alone.
        if (message.message_type == msg::CHRE_HOST_TAG_SET_TRACKING) {
            sent.push_back(Parse<msg::SetTracking>(message));
        }
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command(), msg::TRACKING_COMMAND_STOP);
    // The message between STOP and START is the offset push: it has no command, and here it has no
    // value either, since the 1500 belonged to the stopped workout.
    EXPECT_FALSE(sent[1].has_command());
    EXPECT_FALSE(sent[1].has_workout_offset());
    EXPECT_EQ(sent[2].command(), msg::TRACKING_COMMAND_START);
}

TEST_F(HmoClientTest, AlwaysOnOffsetWithoutValueForgetsTheTotalButNotTheFile) {
    auto ebm = Ebm();
    ASSERT_TRUE(ebm->StartAlwaysOnTracking(WorkoutConfig(), {T::kEbmAlwaysOn}));
    ASSERT_TRUE(ebm->SetDataOffset({{T::kEbmAlwaysOn}, 0, 0, std::vector<uint8_t>{1, 2}}, {}));
    // Without this wait the existence check and the size below could be taken before the first
    // total is on disk.
    ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kWriteLimit));
    const std::string file = root_.Path(ebm->GetLastPassiveUpdatePath());
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto size_before = std::filesystem::file_size(file);
    // Statistics are not a form this byte-string total can take. The call still returns true: the
    // total in memory is dropped and the stored one is kept, so the next connection can load it
    // again.
    EXPECT_TRUE(ebm->SetDataOffset({{T::kEbmAlwaysOn}, 0, 0, Stats<int32_t>{}}, {}));
    EXPECT_EQ(std::filesystem::file_size(file), size_before);

    // The total is reloaded from its file before it is pushed.
    ebm->OnNanoappConnected();
    const auto offset = Parse<msg::SetTracking>(nanoapp_.Sent().front());
    EXPECT_EQ(offset.always_on_offset().bytes_value(), std::string("\x01\x02"));
}

// ---- Data updates -------------------------------------------------------------------------------

TEST_F(HmoClientTest, ChunkedBatchDecodesLikeASingleMessage) {
    auto heart_rate = HeartRate();
    msg::DataUpdate bpm = Update(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS, 0);
    bpm.set_float_value(72.5f);
    // The sample's metric accuracy becomes the event's accuracy. Updates without one are reported
    // as high, as another test here shows.
    bpm.set_metric_accuracy(msg::METRIC_ACCURACY_MEDIUM);
    msg::DataUpdate stats = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_STATS, 0);
    stats.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_minimum(60);
    stats.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_maximum(90);
    stats.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_average(75);
    msg::DataUpdate segment = Update(msg::DATA_TYPE_DERIVATION_SEGMENT_STATS, 250);
    segment.set_segment_id(4);
    // Both kinds of statistics are set, which the nanoapp is able to encode. The client must pick
    // one of them, and the integer average of 70 tells which.
    segment.mutable_stats()->mutable_stats_value()->mutable_int_stats()->set_average(70);
    segment.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_average(1);
    const std::string bytes = Bytes(Batch(msg::CANONICAL_TYPE_HEART_RATE, {bpm, stats, segment}));

    Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_END, bytes);
    // The division rounds down, so the third piece takes the remainder. The cuts fall wherever
    // they fall, inside a field or a nested message, so the pieces can only be decoded after they
    // are joined.
    const size_t third = bytes.size() / 3;
    Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_CHUNK, bytes.substr(0, third));
    Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_CHUNK, bytes.substr(third, third));
    // END carries the last piece of the batch and is not an empty terminator. A batch that fits
    // into one message is therefore just an END with no chunk before it.
    Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_END, bytes.substr(2 * third));

    const auto calls = callback_.EventCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The first call comes from the whole message and the second from the three pieces. The same
    // expectations for both prove that chunking leaves no trace in the result.
    for (const auto& [type, events] : calls) {
        EXPECT_EQ(type, SensorEventType::kMetricDataEvent);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].data_type.data_type, T::kHeartRate);
        EXPECT_EQ(std::get<float>(events[0].payload), 72.5f);
        EXPECT_EQ(events[0].accuracy, SensorAccuracy::kMedium);
        // Two updates with delta 0 after a base of 1000 us share the timestamp.
        EXPECT_EQ(events[0].timestamp_ns, 1'000'000u);
        EXPECT_EQ(events[1].timestamp_ns, 1'000'000u);
        EXPECT_EQ(events[1].data_type, (AggregatedDataType{T::kHeartRateStats, 0, false}));
        EXPECT_EQ(std::get<Stats<float>>(events[1].payload), (Stats<float>{60, 90, 75}));
        EXPECT_EQ(events[2].timestamp_ns, 1'250'000u);
        EXPECT_TRUE(events[2].data_type.is_segment);
        EXPECT_EQ(events[2].data_type.segment_id, 4u);
        // The minimum and maximum were never set in the integer statistics and read as 0; they are
        // not filled in from the float ones.
        EXPECT_EQ(std::get<Stats<int32_t>>(events[2].payload), (Stats<int32_t>{0, 0, 70}))
                << "integer statistics win over float ones";
    }
}

TEST_F(HmoClientTest, BadBatchesYieldNothingAndLeaveTheNextOneIntact) {
    auto steps = Steps();
    const std::string good = Bytes(StepsBatch(321));
    // A batch without updates still names its type, which is enough to be recognised as belonging
    // to another client.
    const std::string other_type = Bytes(Batch(msg::CANONICAL_TYPE_HEART_RATE, {}));
    // A varint that never ends: not a DataUpdates.
    const std::string garbage = "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";

    struct Case {
        const char* name;
        // Messages delivered before the good batch. An empty list marks the one case that is not
        // about content: there the good batch itself is sent under another nanoapp's id.
        std::vector<std::pair<uint32_t, std::string>> before;
    };
    // In each chunked case a leftover piece would corrupt the good batch that follows, so END must
    // empty the buffer even when decoding fails. In the oversized case two chunks of 716,800 bytes
    // add up to 1,433,600, which exceeds what the client collects. The last two pieces would form
    // a valid batch by themselves, yet they belong to the abandoned one and must be dropped up to
    // and including its END.
    const std::vector<Case> cases = {
            {"undecodable", {{msg::HMO_MSG_DATA_UPDATES_END, garbage}}},
            {"chunk then undecodable end",
             {{msg::HMO_MSG_DATA_UPDATES_CHUNK, good.substr(0, 3)},
              {msg::HMO_MSG_DATA_UPDATES_END, garbage}}},
            {"another canonical type", {{msg::HMO_MSG_DATA_UPDATES_END, other_type}}},
            {"chunk then another canonical type",
             {{msg::HMO_MSG_DATA_UPDATES_CHUNK, good.substr(0, 3)},
              {msg::HMO_MSG_DATA_UPDATES_END, other_type}}},
            {"oversized",
             {{msg::HMO_MSG_DATA_UPDATES_CHUNK, std::string(700 * 1024, '\x01')},
              {msg::HMO_MSG_DATA_UPDATES_CHUNK, std::string(700 * 1024, '\x01')},
              {msg::HMO_MSG_DATA_UPDATES_CHUNK, good.substr(0, 3)},
              {msg::HMO_MSG_DATA_UPDATES_END, good.substr(3)}}},
            {"from another nanoapp", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback is shared by the cases, so its record is emptied; the client is
        // deliberately kept, because its state after a bad batch is what is being tested.
        callback_.Clear();
        for (const auto& [type, payload] : c.before) Deliver(*steps, type, payload);
        if (c.before.empty()) Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, good, kOtherApp);
        EXPECT_TRUE(MetricEvents().empty());

        // The same client must now decode a good batch. One event with 321 shows that nothing of
        // the bad input was kept and that dropping ended with the previous END.
        Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, good);
        const auto events = MetricEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<uint32_t>(events[0].payload), 321u);
    }
}

TEST_F(HmoClientTest, CanonicalTypeIsReadWhereverTheEncodingPutsIt) {
    auto steps = Steps();
    // Keeps the base time and the update but loses the type, so the type has to come from a
    // message joined to it.
    msg::DataUpdates updates_only = StepsBatch(70);
    updates_only.clear_canonical_type();
    msg::DataUpdates named_last;
    named_last.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    msg::DataUpdates named_other;
    named_other.set_canonical_type(msg::CANONICAL_TYPE_HEART_RATE);
    // A parser merges repeated occurrences of a message's fields: the last canonical type counts.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(updates_only) + Bytes(named_last));
    // Steps comes last and overrides the heart rate named first. A reader that stopped at the
    // first canonical type would wrongly drop this batch.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(named_other) + Bytes(updates_only) + Bytes(named_last));
    // The reverse: steps is named first, but heart rate comes last and counts, so the steps client
    // must not handle it.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(named_last) + Bytes(updates_only) + Bytes(named_other));
    // Three batches, two events: the type behind the updates and the type that overrides an
    // earlier one are accepted, and the one ending in heart rate is dropped.
    EXPECT_EQ(MetricEvents().size(), 2u);
}

TEST_F(HmoClientTest, ConnectionChangesDropChunksInFlight) {
    auto steps = Steps();
    const std::string good = Bytes(StepsBatch(55));
    steps->OnNanoappConnected();
    // Leaves four bytes of a batch waiting for an END that the old connection will not deliver.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_CHUNK, good.substr(0, 4));
    steps->OnNanoappDisconnected();
    // Decodes only if disconnecting dropped the four bytes; joined to them, the whole batch would
    // no longer be the one that was sent. It also shows that data is still handled while the
    // client counts as disconnected.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, good);
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_CHUNK, good.substr(0, 4));
    // The same check for the other transition: connecting must drop pieces collected before it.
    steps->OnNanoappConnected();
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, good);

    const auto events = MetricEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_EQ(std::get<uint32_t>(event.payload), 55u);
}

TEST_F(HmoClientTest, UpdateWithoutTimeVoidsTheWholeBatch) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    msg::DataUpdate total = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, 10);
    // Valid by itself and placed first, so a client that reported or stored updates one at a time
    // would already have acted on it when it reaches the one without a time.
    total.set_int_value(900);
    msg::DataUpdate untimed;
    untimed.set_derivation(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    untimed.set_int_value(901);
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(Batch(msg::CANONICAL_TYPE_STEPS, {total, untimed})));
    // The second way for a time to be missing: the update has its delta, but there is no base to
    // add it to.
    msg::DataUpdates no_base = StepsBatch(902);
    no_base.clear_base_timestamp_us();
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(no_base));

    EXPECT_TRUE(callback_.EventCalls().empty());
    EXPECT_TRUE(callback_.AvailabilityCalls().empty());
    // With no total stored the push still succeeds and sends a request without an offset. That
    // makes the absence visible: had 900, 901 or 902 been kept, it would appear here.
    ASSERT_TRUE(steps->PushWorkoutOffsetIfNeeded({T::kStepCounterWorkout}));
    EXPECT_FALSE(Parse<msg::SetTracking>(nanoapp_.Sent().back()).has_workout_offset())
            << "nothing of the void batch was kept";
}

TEST_F(HmoClientTest, ValuesAreReadByPresenceAndKeptAsOffsets) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    msg::DataUpdate zero = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, 1);
    // A present zero is a real total. Testing the value instead of its presence would skip it and
    // report 3.5 from the float field.
    zero.set_int_value(0);
    zero.set_float_value(3.5f);  // ignored: the integer is present
    msg::DataUpdate segment = Update(msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL, 1);
    segment.set_int_value(40);
    segment.set_segment_id(2);
    // The steps client was built with derivations for totals, and an instantaneous value is not
    // among them, so this update has no data type to be reported under.
    msg::DataUpdate unknown_view = Update(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS, 1);
    unknown_view.set_int_value(1);
    // Has a derivation and a time but no value, so it is skipped. In contrast to a missing time,
    // this does not void the rest of the batch.
    msg::DataUpdate empty = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, 1);
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(Batch(msg::CANONICAL_TYPE_STEPS, {zero, segment, unknown_view, empty})));

    const auto events = MetricEvents();
    // Four updates give two events: the zero total and the segment total. The other two are left
    // out without disturbing them.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.index(), kPayloadUint32);
    EXPECT_EQ(std::get<uint32_t>(events[0].payload), 0u);
    EXPECT_EQ(events[0].accuracy, SensorAccuracy::kHigh);
    EXPECT_EQ(events[1].data_type, (AggregatedDataType{T::kStepCounterWorkout, 2, true}));
    EXPECT_EQ(events[1].data_type.segment_id, 2u);

    ASSERT_TRUE(steps->PushWorkoutOffsetIfNeeded({T::kStepCounterWorkout}));
    const auto offset = Parse<msg::SetTracking>(nanoapp_.Sent().back());
    EXPECT_TRUE(offset.workout_offset().has_int_value());
    // The zero is also stored and sent as a present 0, which tells the nanoapp to continue from
    // zero and is not the same as sending no offset.
    EXPECT_EQ(offset.workout_offset().int_value(), 0);
    EXPECT_EQ(offset.segment_offset().int_value(), 40);
}

TEST_F(HmoClientTest, TotalsNeverGoBackWhenAValueInFlightOutrunsTheReplayedOffset) {
    // After a reconnection the nanoapp continues from the replayed total; a value it sent just
    // before the replay reached it arrives after the replay and is higher than what follows.
    struct Case {
        const char* name;
        msg::DataTypeDerivation view;
        SensorDataType type;
        bool is_float;
    };
    const Case cases[] = {
            {"workout steps", msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, T::kStepCounterWorkout,
             false},
            {"always-on steps", msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL, T::kStepCounterAlwaysOn,
             false},
            {"workout calories", msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, T::kCaloriesTotalWorkout,
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback_.Clear();
        // A new client for each case, so the highest total of one case cannot hold back the values
        // of the next.
        auto client = c.is_float ? Calories() : Steps();
        const msg::CanonicalType canonical =
                c.is_float ? msg::CANONICAL_TYPE_CALORIES : msg::CANONICAL_TYPE_STEPS;
        // Takes a double because it holds both the integer and the float totals used here exactly;
        // the case then decides which field of the update is set.
        const auto deliver = [&](double value, int64_t base_us) {
            msg::DataUpdate update = Update(c.view, 10);
            if (c.is_float) {
                update.set_float_value(static_cast<float>(value));
            } else {
                update.set_int_value(static_cast<int32_t>(value));
            }
            Deliver(*client, msg::HMO_MSG_DATA_UPDATES_END,
                    Bytes(Batch(canonical, {update}, base_us)));
        };
        client->OnNanoappConnected();
        if (c.view == msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL) {
            ASSERT_TRUE(client->StartWorkoutTracking(WorkoutConfig(), {c.type}, 0, 0, false));
        } else {
            ASSERT_TRUE(client->StartAlwaysOnTracking(WorkoutConfig(), {c.type}));
        }
        deliver(554, 1000);
        client->OnNanoappDisconnected();
        client->OnNanoappConnected();  // replays 554
        deliver(558, 2000);  // sent before the replay reached the nanoapp
        deliver(556, 3000);  // counted on from the replayed 554
        deliver(557, 4000);
        deliver(559, 5000);

        std::vector<double> values;
        for (const SensorEvent& event : MetricEvents()) {
            // A batch may be reported under a data type other than the one being tested, so only
            // events of the case's type are collected.
            if (event.data_type.data_type != c.type) continue;
            values.push_back(c.is_float ? std::get<float>(event.payload)
                                        : std::get<uint32_t>(event.payload));
        }
        // After 558 has been reported, 556 and 557 lie below it and are dropped, and 559 passes.
        // Listeners see a pause of two values but no step backwards.
        EXPECT_EQ(values, (std::vector<double>{554, 558, 559}));
        // The next replay continues from the highest total delivered.
        nanoapp_.Clear();
        // Connects again after the last value, which makes the client replay its total. It must be
        // 559; replaying a dropped 557 would lose steps that listeners have already seen.
        client->OnNanoappDisconnected();
        client->OnNanoappConnected();
        bool replayed = false;
        for (const Sent& message : nanoapp_.Sent()) {
            if (message.message_type != msg::CHRE_HOST_TAG_SET_TRACKING) continue;
            const auto sent = Parse<msg::SetTracking>(message);
            const msg::MetricValue& offset = c.view == msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL
                                                     ? sent.workout_offset()
                                                     : sent.always_on_offset();
            // Picks the request that carries the offset by looking for the value itself, because
            // the tracking request sent on connection has the same message type. The flag ensures
            // that the loop did not simply find nothing.
            if (c.is_float ? offset.has_float_value() : offset.has_int_value()) {
                EXPECT_EQ(c.is_float ? offset.float_value() : offset.int_value(), 559);
                replayed = true;
            }
        }
        EXPECT_TRUE(replayed);
    }
}

TEST_F(HmoClientTest, NewWorkoutTotalsAreNotHeldBelowAnOldValueStillOnItsWay) {
    // The platform ended the workout and started another during an outage: a value of the old
    // workout sent before the restart reached the nanoapp must not hold back the new totals.
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0,
                                            false));
    // Makes 2400 the highest total of the first workout. Under the rule that totals do not go
    // back, a new workout's 3 would be dropped unless the restart lifts that limit.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(StepsBatch(2400, 1000)));
    steps->OnNanoappDisconnected();
    ASSERT_TRUE(steps->StopWorkoutTracking({T::kStepCounterWorkout}));
    ASSERT_TRUE(steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0,
                                            false));
    steps->OnNanoappConnected();  // stop, then start afresh
    // The old workout's, then the new one's.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(StepsBatch(2500, 2000)));
    // The critical value: 3 is far below the 2500 that arrived just before it, and it must pass
    // all the same because it belongs to the new workout.
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(StepsBatch(3, 3000)));
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END, Bytes(StepsBatch(6, 4000)));

    std::vector<uint32_t> values;
    for (const SensorEvent& event : MetricEvents()) {
        values.push_back(std::get<uint32_t>(event.payload));
    }
    // Whether the late 2500 is itself reported is left open, so only the last two values are
    // compared. This check keeps end() - 2 within the vector.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(values.end() - 2, values.end()),
              (std::vector<uint32_t>{3, 6}));
}

TEST_F(HmoClientTest, NewSegmentStartsWithoutTheOldSegmentsTotal) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    SensorClientConfig first;
    first.offsets.push_back({{T::kStepCounterWorkout, 1, true}, 0, 0, std::nullopt});
    ASSERT_TRUE(steps->SetAggregation(first, std::nullopt));
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));
    msg::DataUpdate workout = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL, 1);
    workout.set_int_value(100);
    msg::DataUpdate segment = Update(msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL, 1);
    // The totals for the workout (100) and for segment 1 (40) arrive together but have different
    // lifetimes: the first outlasts the segment change, the second does not.
    segment.set_int_value(40);
    segment.set_segment_id(1);
    Deliver(*steps, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(Batch(msg::CANONICAL_TYPE_STEPS, {workout, segment})));

    // The switch to segment 2, as the clients manager routes it.
    ASSERT_TRUE(steps->PauseAggregationTracking({T::kStepCounterWorkout}, 10));
    // Copying the first configuration and changing the id alone means that the difference in
    // behaviour can only come from the segment.
    SensorClientConfig second = first;
    second.offsets[0].data_type.segment_id = 2;
    ASSERT_TRUE(steps->SetAggregation(second, std::nullopt));
    // The pause has been sent by now; clearing here leaves the messages of the start into segment
    // 2.
    nanoapp_.Clear();
    steps->ClearCurrentWorkoutDataTypes();
    // Sends the offset first and then the tracking request, so the nanoapp continues the workout
    // from 100 before it begins to count for segment 2.
    ASSERT_TRUE(steps->StartAggregationTracking({second}, {T::kStepCounterWorkout}, 20'000'000));

    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto offset = Parse<msg::SetTracking>(sent[0]);
    EXPECT_EQ(offset.workout_offset().int_value(), 100) << "the workout goes on";
    EXPECT_FALSE(offset.has_segment_offset()) << "segment 1's total would start segment 2";
    const auto resume = Parse<msg::SetTracking>(sent[1]);
    EXPECT_EQ(resume.segment_id(), 2u);
}

TEST_F(HmoClientTest, OffBodySamplesMakeTheirTypeUnavailable) {
    auto heart_rate = HeartRate();
    msg::DataUpdate off_body = Update(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS, 1);
    off_body.set_float_value(0);
    // The value of 0 is not what marks the sample; the accuracy says that there is no contact. The
    // type is then reported unavailable with the off-body reason.
    off_body.set_metric_accuracy(msg::METRIC_ACCURACY_NO_CONTACT);
    msg::DataUpdate stats = Update(msg::DATA_TYPE_DERIVATION_WORKOUT_STATS, 1);
    // Carries no accuracy and counts as available, although an off-body sample of another type
    // precedes it: the state is kept per data type, not per message.
    stats.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_average(70);
    Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_END,
            Bytes(Batch(msg::CANONICAL_TYPE_HEART_RATE, {off_body, stats})));

    // One report for the message, its changes in the order of the samples.
    const auto calls = callback_.AvailabilityCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0].data_type, T::kHeartRate);
    EXPECT_EQ(calls[0][0].status, AvailabilityStatus::kUnavailableDeviceOffBody);
    EXPECT_EQ(calls[0][1].data_type, T::kHeartRateStats);
    EXPECT_EQ(calls[0][1].status, AvailabilityStatus::kAvailable);
}

// Availability is reported once per message and only with what changed, however many samples the
// message holds: a type back on the body within the message reads available again, as does every
// type seen available before it.
TEST_F(HmoClientTest, AvailabilityIsReportedOncePerMessageWithWhatChanged) {
    auto heart_rate = HeartRate();
    // Statistics need a different field from single values, so the helper picks it by derivation.
    // The value is 70 throughout, leaving accuracy as the one thing that varies.
    const auto sample = [](msg::DataTypeDerivation derivation, msg::MetricAccuracy accuracy) {
        msg::DataUpdate update = Update(derivation, 1);
        if (derivation == msg::DATA_TYPE_DERIVATION_WORKOUT_STATS) {
            update.mutable_stats()->mutable_stats_value()->mutable_float_stats()->set_average(70);
        } else {
            update.set_float_value(70);
        }
        update.set_metric_accuracy(accuracy);
        return update;
    };
    const auto bpm = [&](msg::MetricAccuracy accuracy) {
        return sample(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS, accuracy);
    };
    const auto stats = sample(msg::DATA_TYPE_DERIVATION_WORKOUT_STATS, msg::METRIC_ACCURACY_HIGH);
    const auto deliver = [&](std::vector<msg::DataUpdate> updates) {
        // Clears the record first, so each call returns only what its own message caused. The
        // availability state itself is not reset and carries over to the next message.
        callback_.Clear();
        Deliver(*heart_rate, msg::HMO_MSG_DATA_UPDATES_END,
                Bytes(Batch(msg::CANONICAL_TYPE_HEART_RATE, std::move(updates))));
        return callback_.AvailabilityCalls();
    };
    using Status = AvailabilityStatus;
    using Records = std::vector<std::pair<T, Status>>;
    const auto records = [](const std::vector<std::vector<Availability>>& calls) {
        Records result;
        for (const auto& call : calls) {
            for (const auto& record : call) result.push_back({record.data_type, record.status});
        }
        return result;
    };

    // Sixty equal samples, of which the first changes the state from unknown to available and the
    // rest change nothing, so a single record is expected.
    std::vector<msg::DataUpdate> minute(60, bpm(msg::METRIC_ACCURACY_HIGH));
    auto calls = deliver(minute);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(records(calls), (Records{{T::kHeartRate, Status::kAvailable}}));
    EXPECT_TRUE(deliver(minute).empty()) << "nothing changed";

    // Heart rate was left available, so the first sample adds nothing. The first off-body sample
    // is a change, the second is not, and the low accuracy one makes the type available again.
    // Statistics come last in the result although their sample precedes the low accuracy one, so
    // available records do not strictly follow sample order.
    calls = deliver({bpm(msg::METRIC_ACCURACY_HIGH), bpm(msg::METRIC_ACCURACY_NO_CONTACT),
                     bpm(msg::METRIC_ACCURACY_NO_CONTACT), stats, bpm(msg::METRIC_ACCURACY_LOW)});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(records(calls), (Records{{T::kHeartRate, Status::kUnavailableDeviceOffBody},
                                       {T::kHeartRate, Status::kAvailable},
                                       {T::kHeartRateStats, Status::kAvailable}}));

    // Starts from available: off the body, back, and off again are three changes. They are all
    // recorded in order, not reduced to the final state.
    calls = deliver({bpm(msg::METRIC_ACCURACY_NO_CONTACT), bpm(msg::METRIC_ACCURACY_HIGH),
                     bpm(msg::METRIC_ACCURACY_NO_CONTACT)});
    EXPECT_EQ(records(calls), (Records{{T::kHeartRate, Status::kUnavailableDeviceOffBody},
                                       {T::kHeartRate, Status::kAvailable},
                                       {T::kHeartRate, Status::kUnavailableDeviceOffBody}}));
}

// The clients of a shared nanoapp: a DataUpdates batch, whole or in chunks, is decoded once and
// handled by the one client of the canonical type it names, under one acquisition of GlobalLock.
TEST_F(HmoClientTest, SharedNanoappBatchGoesToTheOneClientItNames) {
    // Declared before the clients that use it, so it is destroyed after them. The fixture's own
    // lock could not count.
    CountingLock lock;
    const auto make = [&](const std::string& name, msg::CanonicalType type,
                          std::vector<msg::DataTypeDerivation> derivations) {
        return std::make_unique<HmoClient>(name, type, std::move(derivations), &callback_, kApp,
                                           lock);
    };
    auto steps = make("Steps", msg::CANONICAL_TYPE_STEPS,
                      {msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL});
    auto heart_rate = make("Heart Rate", msg::CANONICAL_TYPE_HEART_RATE,
                           {msg::DATA_TYPE_DERIVATION_INSTANTANEOUS});
    // A second client of the same type: were the batch handed to every client, both would report.
    auto heart_rate_twin = make("Heart Rate Twin", msg::CANONICAL_TYPE_HEART_RATE,
                                {msg::DATA_TYPE_DERIVATION_INSTANTANEOUS});
    // Plain pointers to clients that the unique pointers above own, so the list must not be used
    // once they are gone.
    const std::vector<NanoappSensorClient*> peers = {steps.get(), heart_rate.get(),
                                                     heart_rate_twin.get()};
    const auto route = [&](uint32_t type, const std::string& payload) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = kApp;
        message.message_type = type;
        message.message.assign(payload.begin(), payload.end());
        // Reset for each message, so the expectation below is about one message and not about a
        // running total.
        lock.acquisitions = 0;
        // The call is made on the steps client although the batches name other types: the client
        // that receives the message decodes it once and finds the addressee among its peers.
        steps->RouteSharedMessage(&message, peers);
        // This also holds for a chunk that completes nothing, for a batch no client wants and for
        // one that cannot be decoded.
        EXPECT_EQ(lock.acquisitions.load(), 1) << "GlobalLock taken once per message";
    };
    msg::DataUpdate bpm = Update(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS, 0);
    bpm.set_float_value(88.0f);
    const std::string bytes = Bytes(Batch(msg::CANONICAL_TYPE_HEART_RATE, {bpm}));

    route(msg::HMO_MSG_DATA_UPDATES_END, bytes);
    // The two pieces reach the routing separately, so the first must be kept between calls, before
    // it is known which client the batch is for.
    route(msg::HMO_MSG_DATA_UPDATES_CHUNK, bytes.substr(0, 5));
    route(msg::HMO_MSG_DATA_UPDATES_END, bytes.substr(5));
    // Named by no client, and undecodable: nobody reports.
    route(msg::HMO_MSG_DATA_UPDATES_END, Bytes(Batch(msg::CANONICAL_TYPE_SPEED, {bpm})));
    route(msg::HMO_MSG_DATA_UPDATES_END, "\xff\xff");

    const auto calls = callback_.EventCalls();
    // One call for the whole batch and one for the chunked one. Handing batches to both heart rate
    // clients would give four.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& [type, events] : calls) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].data_type.data_type, T::kHeartRate);
        EXPECT_EQ(std::get<float>(events[0].payload), 88.0f);
    }
}

// ---- Goals --------------------------------------------------------------------------------------

TEST_F(HmoClientTest, GoalsAreSentPushedAgainOnReconnectionAndAchievedOnce) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    // The third argument is the kind: 0 here is written as 1 on the wire, the 30 01 in the bytes
    // below. The two numbering schemes differ, so the value cannot be passed through unchanged.
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 12, 0, 1000.0f)));
    // The segment flag turns the steps workout type into the segment total derivation, since a
    // goal has one derivation and no separate segment mark.
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 13, 1, 20.0f, true)));
    auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message_type, msg::CHRE_HOST_TAG_ADD_GOAL);
    // canonical 301, derivation 21, float threshold 1000, kind GTE, id 12, params 3 and 4.
    EXPECT_EQ(Hex(sent[0].bytes), "08 ad 02 10 15 25 00 00 7a 44 30 01 38 0c 40 03 48 04");
    const auto segment_goal = Parse<msg::AddGoal>(sent[1]);
    EXPECT_EQ(segment_goal.derivation(), msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL);
    EXPECT_EQ(segment_goal.threshold_kind(), msg::GOAL_THRESHOLD_KIND_LTE);

    nanoapp_.Clear();
    steps->OnNanoappDisconnected();
    steps->OnNanoappConnected();
    // The goals are sent again from the client's own store, in the order they were added, with no
    // new AddGoal() call from outside.
    sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Parse<msg::AddGoal>(sent[0]).goal_id(), 12);
    EXPECT_EQ(Parse<msg::AddGoal>(sent[1]).goal_id(), 13);

    msg::AchievedGoal achieved;
    achieved.set_goal_id(12);
    achieved.set_timestamp_ns(123456789);
    Deliver(*steps, msg::HMO_MSG_ACHIEVED_GOAL_IGNORED, Bytes(achieved));
    EXPECT_TRUE(callback_.EventCalls().empty());
    Deliver(*steps, msg::HMO_MSG_ACHIEVED_GOAL, Bytes(achieved));
    // Delivered twice to show that the first achievement removes the goal; the second finds no
    // goal with this id and reports nothing.
    Deliver(*steps, msg::HMO_MSG_ACHIEVED_GOAL, Bytes(achieved));

    const auto calls = callback_.EventCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SensorEventType::kGoalEvent);
    ASSERT_EQ(calls[0].second.size(), 1u);
    const SensorEvent& event = calls[0].second[0];
    EXPECT_EQ(event.data_type, (AggregatedDataType{T::kStepCounterWorkout, 0, false}));
    EXPECT_EQ(event.timestamp_ns, 123456789u);
    EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
    // The nanoapp's message held just an id and a time. The data type and the threshold of 1000
    // come from the stored goal, which must therefore be read before it is removed.
    EXPECT_EQ(std::get<ThresholdEvent>(event.payload), (ThresholdEvent{12, 0, 1000.0f, 0}));
    EXPECT_FALSE(steps->RemoveGoal(12)) << "an achieved goal is forgotten";
    // The segment goal is unaffected by the other one's achievement, and its removal is sent to
    // the nanoapp.
    EXPECT_TRUE(steps->RemoveGoal(13));
    EXPECT_EQ(nanoapp_.Sent().back().message_type, msg::CHRE_HOST_TAG_REMOVE_GOAL);
}

TEST_F(HmoClientTest, RefusedGoalsChangeNothing) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    // Stored first under the id that two of the refused goals reuse. A client that removed the old
    // goal before checking the new one would lose it.
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 5)));
    nanoapp_.Clear();

    GoalConfig no_threshold = Goal(T::kStepCounterWorkout, 5);
    no_threshold.thresholds.clear();
    EXPECT_FALSE(steps->AddGoal(no_threshold));
    // Kind 2 has no counterpart among the threshold kinds that the client can send, so the goal is
    // refused instead of being sent with a default.
    EXPECT_FALSE(steps->AddGoal(Goal(T::kStepCounterWorkout, 5, 2)));
    EXPECT_FALSE(steps->AddGoal(Goal(T::kStepCounterWorkout, -1)))
            << "the segment-transition id needs a segment";
    EXPECT_TRUE(nanoapp_.Sent().empty());
    EXPECT_TRUE(steps->RemoveGoal(5)) << "the stored goal of the same id survived";
}

TEST_F(HmoClientTest, GoalsBeyondTheLimitAreRefused) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    // Fills the store with ids from 0 to the limit minus one. The id refused next must lie outside
    // this range, since a repeated id would count as a replacement.
    for (int32_t id = 0; id < static_cast<int32_t>(HmoClient::kMaxGoals); ++id) {
        ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, id)));
    }
    EXPECT_FALSE(steps->AddGoal(Goal(T::kStepCounterWorkout, 100000)));
    // A stored id may still be replaced.
    EXPECT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 7, 0, 5.0f)));
    steps->OnNanoappDisconnected();
    nanoapp_.Clear();
    steps->OnNanoappConnected();
    size_t goals_sent = 0;
    for (const Sent& message : nanoapp_.Sent()) {
        // The comparison adds 1 or 0, counting goal messages and skipping whatever else connecting
        // sends.
        goals_sent += message.message_type == msg::CHRE_HOST_TAG_ADD_GOAL;
    }
    EXPECT_EQ(goals_sent, HmoClient::kMaxGoals);
}

TEST_F(HmoClientTest, AchievedGoalWithoutIdIsDropped) {
    // This client is never connected. Goals are accepted regardless, and messages from the nanoapp
    // are read all the same.
    auto steps = Steps();
    // Id 0 is what a reader that ignores presence would take from a message without an id.
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterAlwaysOn, 0)));
    msg::AchievedGoal no_id;
    no_id.set_timestamp_ns(5);
    Deliver(*steps, msg::HMO_MSG_ACHIEVED_GOAL, Bytes(no_id));
    Deliver(*steps, msg::HMO_MSG_ACHIEVED_GOAL, "\x08");  // truncated: the id's value is missing
    EXPECT_TRUE(callback_.EventCalls().empty());
    EXPECT_TRUE(steps->RemoveGoal(0)) << "the goal is still registered";
}

TEST_F(HmoClientTest, RemoveGoalsOfDataTypesRemovesOnlyThoseTypes) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 1)));
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterAlwaysOn, 2)));
    ASSERT_TRUE(steps->AddGoal(Goal(T::kStepCounterWorkout, 3, 0, 5, true)));
    // Succeeds although the client has no goals of this type: having nothing to remove is not a
    // failure.
    EXPECT_TRUE(steps->RemoveGoalsOfDataTypes({T::kHeartRate}));
    // Naming a type twice does no harm. Goals 1 and 3 both go, since a segment goal belongs to the
    // same data type as the plain one.
    EXPECT_TRUE(steps->RemoveGoalsOfDataTypes({T::kStepCounterWorkout, T::kStepCounterWorkout}));
    // RemoveGoal() reports whether the id was known, which makes it usable as a check on what is
    // left.
    EXPECT_FALSE(steps->RemoveGoal(1));
    EXPECT_FALSE(steps->RemoveGoal(3));
    EXPECT_TRUE(steps->RemoveGoal(2));
}

// ---- Configuration ------------------------------------------------------------------------------

TEST_F(HmoClientTest, EveryAcceptedSettingReachesTheNanoappAndSurvivesARestart) {
    msg::Profile profile;
    profile.set_profile_float_1(180);
    profile.set_profile_float_2(75);
    profile.set_profile_int(40);
    profile.set_gender(msg::Profile::GENDER_FIRST);
    {
        auto calories = Calories();
        calories->OnNanoappConnected();
        // The first accepted setting creates the configuration file. What follows must build on
        // the settings in memory and not replace them with a stale read of that file.
        ASSERT_TRUE(calories->UpdateOemCustomConfiguration(3, {1, 2, 3}));
        // The file exists now: the profile must not be lost to its reload.
        ASSERT_TRUE(calories->UpdateProfile(profile));
        // A second value for the same id replaces the first, so the last request holds one custom
        // configuration with the single byte 4.
        ASSERT_TRUE(calories->UpdateOemCustomConfiguration(3, {4}));
        ASSERT_TRUE(calories->UpdateOemCustomConfiguration(7, {9})) << "not subscribed";
        msg::PersistentConfiguration state;
        state.set_canonical_type(msg::CANONICAL_TYPE_CALORIES);
        state.set_data("algo state");
        // The variant marked as ignored has the same content as the next message and must not be
        // stored. If it alone had been taken, the content checks could not tell.
        Deliver(*calories, msg::HMO_MSG_PERSISTENT_CONFIGURATION_IGNORED, Bytes(state));
        Deliver(*calories, msg::HMO_MSG_PERSISTENT_CONFIGURATION, Bytes(state));
        // Reusing the message with another canonical type shows that the state is filtered by type
        // even when it comes from the client's own nanoapp.
        state.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
        state.set_data("not mine");
        Deliver(*calories, msg::HMO_MSG_PERSISTENT_CONFIGURATION, Bytes(state));
    }
    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 3u) << "one push per accepted update; the nanoapp's own state is not "
                                  "sent back at once";
    for (const Sent& message : sent) {
        EXPECT_EQ(message.message_type, msg::CHRE_HOST_TAG_SET_CONFIGURATIONS);
    }
    EXPECT_TRUE(Parse<msg::SetConfigurations>(sent[1]).has_profile());
    // Each request holds the complete set of settings, not just the change, which is why the last
    // one still includes the profile set before it.
    const auto last = Parse<msg::SetConfigurations>(sent[2]);
    EXPECT_TRUE(last.has_profile());
    ASSERT_EQ(last.oem_custom_configurations_size(), 1);
    EXPECT_EQ(last.oem_custom_configurations(0).data(), "\x04");

    nanoapp_.Clear();
    auto calories = Calories();  // the service restarted
    ASSERT_TRUE(calories->StartAlwaysOnTracking(WorkoutConfig(), {T::kCaloriesTotalAlwaysOn}));
    calories->OnNanoappConnected();
    ASSERT_FALSE(nanoapp_.Sent().empty());
    // The stored settings go out first on connection, ahead of the tracking request, so the
    // algorithm is configured before it starts.
    const auto replayed = Parse<msg::SetConfigurations>(nanoapp_.Sent().front());
    // What is replayed is the last set that was sent plus the state the nanoapp had handed over.
    // Comparing bytes also catches an addition, such as the unsubscribed configuration 7.
    msg::SetConfigurations expected = last;
    expected.mutable_persistent_configuration()->set_canonical_type(msg::CANONICAL_TYPE_CALORIES);
    expected.mutable_persistent_configuration()->set_data("algo state");
    EXPECT_EQ(Hex(Bytes(replayed)), Hex(Bytes(expected)));
}

TEST_F(HmoClientTest, SettingsWithoutSubscriptionAreAcceptedAndNotSent) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    // Acceptance says nothing about delivery: true here means that there was nothing to do.
    // Callers can offer a setting to a client without knowing its subscriptions.
    EXPECT_TRUE(steps->UpdateProfile(msg::Profile()));
    EXPECT_TRUE(steps->UpdateHeartRateAlert(msg::HeartRateAlertConfiguration()));
    EXPECT_TRUE(steps->UpdateSwimmingPoolLength(25.0f));
    EXPECT_TRUE(steps->UpdateOemCustomConfiguration(3, {1}));
    EXPECT_TRUE(nanoapp_.Sent().empty());
    EXPECT_FALSE(std::filesystem::exists(root_.Path(steps->GetAlgoConfigPath())));

    steps->SubscribeToPlatformConfig(PlatformConfig::kSwimmingPoolLength);
    // The same call as before the subscription now sends one request. Subscribing does not send
    // the value offered earlier.
    EXPECT_TRUE(steps->UpdateSwimmingPoolLength(25.0f));
    ASSERT_EQ(nanoapp_.Sent().size(), 1u);
    EXPECT_EQ(Parse<msg::SetConfigurations>(nanoapp_.Sent()[0])
                      .swimming_pool_length()
                      .pool_length_m(),
              25.0f);
}

TEST_F(HmoClientTest, UnreadableConfigurationFileIsTreatedAsAbsent) {
    // The path is written out because the file has to exist before the client that would supply it
    // through GetAlgoConfigPath() is created.
    const std::string path =
            root_.Path("/data/vendor/orxhal/CANONICAL_TYPE_CALORIES_algo_config.data");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before the client is built.
    std::ofstream(path) << "\x0a\xff\xff";  // a field that claims more bytes than there are
    auto calories = Calories();
    ASSERT_TRUE(calories->StartAlwaysOnTracking(WorkoutConfig(), {T::kCaloriesTotalAlwaysOn}));
    calories->OnNanoappConnected();
    const auto sent = nanoapp_.Sent();
    // The start goes through with one request, so a damaged file costs the stored settings but
    // does not block tracking.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse<msg::SetTracking>(sent[0]).command(), msg::TRACKING_COMMAND_START)
            << "no configuration set was pushed";
}

// ---- Flush and geoid height ---------------------------------------------------------------------

TEST_F(HmoClientTest, FlushIsAcknowledgedOnlyForItsCanonicalType) {
    auto steps = Steps();
    steps->OnNanoappConnected();
    ASSERT_TRUE(
            steps->StartWorkoutTracking(WorkoutConfig(), {T::kStepCounterWorkout}, 0, 0, false));
    nanoapp_.Clear();
    ASSERT_TRUE(steps->Flush({T::kStepCounterWorkout}));
    ASSERT_EQ(nanoapp_.Sent().size(), 1u);
    EXPECT_EQ(nanoapp_.Sent()[0].message_type, msg::CHRE_HOST_TAG_FLUSH);
    // A flush request holds the canonical type and nothing else; the data types passed to Flush()
    // are not part of it.
    EXPECT_EQ(Hex(nanoapp_.Sent()[0].bytes), "08 ad 02");

    // Sent without a canonical type first: a missing type must not be taken as a match, any more
    // than the heart rate type that follows.
    msg::FlushCompleted ack;
    Deliver(*steps, msg::HMO_MSG_FLUSH_COMPLETED, Bytes(ack));
    ack.set_canonical_type(msg::CANONICAL_TYPE_HEART_RATE);
    Deliver(*steps, msg::HMO_MSG_FLUSH_COMPLETED, Bytes(ack));
    EXPECT_TRUE(callback_.FlushCalls().empty());
    ack.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    Deliver(*steps, msg::HMO_MSG_FLUSH_COMPLETED, Bytes(ack));
    ASSERT_EQ(callback_.FlushCalls().size(), 1u);
    // The acknowledgement names no data types, so the client supplies them itself, translating its
    // canonical type back into the type that was flushed.
    EXPECT_EQ(callback_.FlushCalls()[0], std::vector<T>{T::kStepCounterWorkout});
}

TEST_F(HmoClientTest, GeoidHeightPollsAreAnsweredThroughTheAltitudeService) {
    auto steps = Steps();
    auto gain = Make("Elevation Gain", msg::CANONICAL_TYPE_ELEVATION_GAIN, {20, 21});
    std::vector<std::pair<double, double>> requests;
    // Replaces the request to the altitude service with a recorder, so the test can see the
    // coordinates asked for and decide by itself when the answer comes.
    gain->SetMslConversionRequesterForTest([&](double lat, double lng) {
        requests.push_back({lat, lng});
    });
    msg::PollGeoidHeight poll;
    poll.set_canonical_type(msg::CANONICAL_TYPE_STEPS);
    // Coordinates travel as integers in units of 1e-7 degrees: 473769089 stands for 47.3769089 and
    // -1225000000 for -122.5.
    poll.set_lat_deg_e7(473769089);
    poll.set_lng_deg_e7(-1225000000);
    Deliver(*steps, msg::HMO_MSG_POLL_GEOID_HEIGHT, Bytes(poll));  // no altitude service client
    Deliver(*gain, msg::HMO_MSG_POLL_GEOID_HEIGHT, Bytes(poll));   // another canonical type
    poll.set_canonical_type(msg::CANONICAL_TYPE_ELEVATION_GAIN);
    Deliver(*gain, msg::HMO_MSG_POLL_GEOID_HEIGHT_IGNORED, Bytes(poll));
    EXPECT_TRUE(requests.empty());
    Deliver(*gain, msg::HMO_MSG_POLL_GEOID_HEIGHT, Bytes(poll));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_DOUBLE_EQ(requests[0].first, 47.3769089);
    EXPECT_DOUBLE_EQ(requests[0].second, -122.5);
    // Polling alone sends nothing back. The nanoapp gets its answer once the height has arrived
    // through the callback below.
    EXPECT_TRUE(nanoapp_.Sent().empty());

    // The answer names exactly the place asked for (a truncating conversion of 47.3769089 * 1e7
    // would give 473769088).
    gain->OnGeoidHeightReceivedCallback(true, -19.25, requests[0].first, requests[0].second,
                                        5000.0f);
    const auto sent = nanoapp_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message_type, msg::CHRE_HOST_TAG_SET_GEOID_HEIGHT);
    msg::SetGeoidHeight expected;
    expected.set_geoid_height_m(-19.25f);
    expected.set_expiration_distance_m(5000.0f);
    // Converting to degrees and back must return the same integers, so the way back has to round
    // to the nearest. An answer for a place one unit off would not match the poll.
    expected.set_lat_deg_e7(473769089);
    expected.set_lng_deg_e7(-1225000000);
    EXPECT_EQ(Hex(sent[0].bytes), Hex(Bytes(expected)));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
