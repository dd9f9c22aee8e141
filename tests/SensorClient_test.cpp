/*
 * Checks SensorClient through a fake that records each call to the nanoapp (a hook) by name and
 * can be told to refuse it. Most tests drive connection, tracking, flush, aggregation, offset or
 * dump calls, then compare the recorded hook sequence, the stored configuration, the counters and
 * what reached the callback. Harness joins lock, callback and client; the fixture gives each test
 * a fresh one, while table tests build a new client per row so nothing carries over. A
 * disconnected client keeps what was asked of it and sends nothing, so results depend on when
 * Connect is called and on clearing the calls recorded during set-up. The last tests refuse or
 * contend for the lock itself.
 */
#include "SensorClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AvailabilityHelper.h"
#include "GlobalLock.h"
#include "support/FakeSensorClient.h"
#include "support/RecordingClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FakeSensorClient;
using testing_support::RecordingClientCallback;
using Hook = FakeSensorClient::Hook;
using T = SensorDataType;
using Types = std::vector<SensorDataType>;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// The fake supports steps and distance for the workout, steps always-on, and heart rate both ways.
const Types kWorkoutSupport = {T::kStepCounterWorkout, T::kDistanceWorkout, T::kHeartRate};
const Types kAlwaysOnSupport = {T::kStepCounterAlwaysOn, T::kHeartRate};

// Builds a configuration from the fields the tests vary, latency first because most tests change
// only that. config_flag is not a parameter and keeps its default, so a test that needs it sets it
// on the result. The defaults (mode 1, exercise types 8 and 1) matter to update tests, where a
// field differing from the stored one can decide which change is applied.
SensorTrackingConfig Tracking(uint32_t latency_ms, bool gps = false, int32_t mode = 1,
                              int32_t hal_exercise_type = 8, int32_t trovik_exercise_type = 1) {
    SensorTrackingConfig config;
    config.workout_mode = mode;
    config.enable_gps_control = gps;
    config.max_report_latency_ms = latency_ms;
    config.hal_exercise_type = hal_exercise_type;
    config.trovik_exercise_type = trovik_exercise_type;
    return config;
}

// Turns a configuration into a tuple so that two of them can be compared as a whole with
// EXPECT_EQ. A field added to SensorTrackingConfig has to be added here too, or these comparisons
// will pass whatever its value is.
auto Fields(const SensorTrackingConfig& c) {
    return std::make_tuple(c.workout_mode, c.enable_gps_control, c.max_report_latency_ms,
                           c.hal_exercise_type, c.trovik_exercise_type, c.config_flag);
}

// Builds a client configuration with exactly one offset, which carries a type and the segment mark
// but no value. Passing is_segment as false gives the otherwise identical configuration that
// SetAggregation is expected to refuse.
SensorClientConfig SegmentConfig(SensorDataType type, const SensorTrackingConfig& tracking,
                                 bool is_segment = true) {
    SensorClientConfig config;
    SensorDataOffset offset;
    offset.data_type.data_type = type;
    offset.data_type.is_segment = is_segment;
    config.offsets.push_back(offset);
    config.tracking_config = tracking;
    return config;
}

// Runs DumpDebugInfo into a memory file and returns what it wrote.
std::string DumpOf(const SensorClient& client, const char** args = nullptr, uint32_t count = 0) {
    // An anonymous file in memory gives DumpDebugInfo a real descriptor to write to without
    // leaving anything on disk, and unlike a pipe it cannot block the writer when the text is long
    // and nobody is reading yet.
    const int fd = memfd_create("client-dump", MFD_CLOEXEC);
    // A failure comes back as text, not as an assertion, because this helper returns a string; the
    // caller's comparison then fails and shows the reason.
    if (fd < 0) return "<memfd_create failed>";
    client.DumpDebugInfo(fd, args, count);
    std::string text;
    // Writing moved the file position to the end of the text. Without going back to the start, the
    // first read would return 0 and the dump would look empty.
    lseek(fd, 0, SEEK_SET);
    char buffer[1024];
    // Holds the size of each read. Text longer than the 1024-byte buffer takes several passes; 0
    // at the end of the file and -1 on an error both end the loop.
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// A GlobalLock that can be told to refuse every acquisition at once, as if another thread held
// the lock past the timeout; it remembers the timeout it was asked for.
class RefusingLock : public GlobalLock {
  public:
    std::unique_lock<std::recursive_timed_mutex> Acquire(uint32_t timeout_ms) const override {
        // Stored before the refusal is decided, so the timeout is known for refused acquisitions
        // as well, which is where the lock test reads it.
        last_timeout_ms.store(timeout_ms);
        // An empty unique_lock owns no mutex, which is how a failed acquisition is told to the
        // caller. Returning it at once spares each refused call the full wait of a real timeout.
        if (refuse.load()) return {};
        return GlobalLock::Acquire(timeout_ms);
    }
    // Both members are mutable because Acquire is const yet has to record its argument, and atomic
    // because a lock may be asked for from several threads at once.
    mutable std::atomic<bool> refuse{false};
    mutable std::atomic<uint32_t> last_timeout_ms{0};
};

// A fake that adds its own section to the dump, showing the arguments it was handed.
class DumpingClient : public FakeSensorClient {
  public:
    using FakeSensorClient::FakeSensorClient;

  protected:
    // Ends the dump with one line made of the arguments, for example "client section: -a
    // --verbose". Only num_args bounds the loop, so a null args pointer is never read when the
    // count is 0, as in DumpOf's default call.
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override {
        dprintf(fd, "client section:");
        for (uint32_t i = 0; i < num_args; ++i) dprintf(fd, " %s", args[i]);
        dprintf(fd, "\n");
    }
};

// A client over the process-wide lock, reporting to a recording callback, supporting the types
// above. Table cases build a fresh one each.
struct Harness {
    Harness() {
        // The last published availability is process-wide: start from "unknown" for every type.
        Types all;
        // Walks the enumeration from 0 up to kNumSensorDataTypes, which relies on its values being
        // contiguous and on that entry staying the last one.
        for (int i = 0; i < static_cast<int>(T::kNumSensorDataTypes); ++i) {
            all.push_back(static_cast<SensorDataType>(i));
        }
        // Without this reset a test could inherit "acquiring" for a type from an earlier one, and
        // the start under test would then have no change to announce. Results would depend on the
        // order in which tests run.
        OnAvailabilityUnknown(all);
        client_.SetWorkoutTypes(kWorkoutSupport);
        client_.SetAlwaysOnTypes(kAlwaysOnSupport);
    }

    // Connects the client and forgets what that recorded.
    void Connect() {
        // Connecting may replay calibration, offsets and starts if something is already tracked,
        // so the recorded hooks are cleared afterwards. A test that wants to see the replay calls
        // client_.Connect() directly. Only the hook calls are cleared here; reports held by
        // callback_ stay.
        client_.Connect();
        client_.ClearCalls();
    }

    // Starts a workout with defaults that suit most tests: from 1000 ms, with no earlier duration,
    // as a new start. A test about active time passes its own start and previous duration, since
    // the later totals are worked out from those two.
    bool StartWorkout(const Types& types, uint64_t start_ms = 1000, uint64_t previous_ms = 0,
                      bool resume = false, const SensorTrackingConfig& config = Tracking(1000)) {
        return client_.StartWorkoutTracking(config, types, start_ms, previous_ms, resume);
    }

    // Every availability record reported so far: data type and status.
    std::vector<std::pair<SensorDataType, AvailabilityStatus>> Availabilities() const {
        std::vector<std::pair<SensorDataType, AvailabilityStatus>> result;
        for (const auto& call : callback_.AvailabilityCalls()) {
            for (const Availability& record : call) {
                result.emplace_back(record.data_type, record.status);
            }
        }
        // The result is flat: records keep the order in which they were reported, but which of
        // them came in the same callback call is lost.
        return result;
    }

    // The order of these three members matters. client_ is built from the callback's address and
    // the lock, so both must be declared before it; they are then constructed first and destroyed
    // last.
    GlobalLock lock_;
    RecordingClientCallback callback_;
    DumpingClient client_{"Fake", &callback_, lock_};
};

// Inheriting from Harness lets test bodies use its members and helpers directly. GoogleTest
// creates a new fixture object for each test, so tracked types, counters and recorded calls start
// afresh, while Harness remains usable on its own inside table tests.
class SensorClientTest : public testing::Test, protected Harness {};

// ---- Always-on tracking -----------------------------------------------------------------------

TEST_F(SensorClientTest, AlwaysOnStartSendsWhenConnectedAndPublishesAcquiring) {
    // Connecting before the start makes the start itself send the hook. Started while
    // disconnected, the type would only be remembered and would reach the nanoapp with the next
    // connection's replay.
    Connect();

    EXPECT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));

    EXPECT_THAT(client_.HookCalls(), ElementsAre("StartAlwaysOn"));
    EXPECT_TRUE(client_.IsTrackingAlwaysOnDataType(T::kStepCounterAlwaysOn));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 5000u);
    EXPECT_THAT(Availabilities(),
                ElementsAre(std::pair(T::kStepCounterAlwaysOn, AvailabilityStatus::kAcquiring)));
}

// One type that is already tracked is enough to refuse the whole request. Heart rate is listed
// first and is not tracked, so the test also shows that the list is not taken up partway before
// the duplicate is found.
TEST_F(SensorClientTest, AlwaysOnStartOfAnAlreadyTrackedTypeFailsAndCounts) {
    Connect();
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    client_.ClearCalls();

    EXPECT_FALSE(client_.StartAlwaysOnTracking(Tracking(9000),
                                               {T::kHeartRate, T::kStepCounterAlwaysOn}));

    // The refusal is decided before the nanoapp is involved: the failure is counted, no hook is
    // recorded, and the latency is still 5000, not the 9000 of the refused request.
    EXPECT_EQ(client_.counters().start_always_on_failures, 1u);
    EXPECT_THAT(client_.HookCalls(), IsEmpty());
    EXPECT_THAT(client_.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 5000u);
}

// A refused start must restore whatever was there before it, which differs between the two halves:
// nothing at all in the first, a running step counter in the second. One failure from each half
// gives the final count of 2.
TEST_F(SensorClientTest, AlwaysOnStartRefusedByTheNanoappKeepsWhatWasRunning) {
    Connect();
    client_.SetHookResult(Hook::kStartAlwaysOn, false);

    // Nothing running: the configuration goes back to all zero.
    EXPECT_FALSE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kHeartRate}));
    EXPECT_EQ(Fields(client_.always_on_config()), Fields(SensorTrackingConfig{}));
    EXPECT_THAT(client_.always_on_data_types(), IsEmpty());

    // Steps running: a refused heart rate start leaves the steps' configuration in place.
    client_.SetHookResult(Hook::kStartAlwaysOn, true);
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    // The hook is switched back to refusing only after the steps have started, so that only the
    // heart rate request fails. Its latency of 60000 differs from the running 5000, which makes an
    // overwritten configuration visible.
    client_.SetHookResult(Hook::kStartAlwaysOn, false);
    EXPECT_FALSE(client_.StartAlwaysOnTracking(Tracking(60000), {T::kHeartRate}));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 5000u);
    EXPECT_THAT(client_.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));

    EXPECT_EQ(client_.counters().start_always_on_failures, 2u);
}

// Follows two always-on types through their stops, one at a time. The configuration has to survive
// the first stop, because the remaining type is started again with it, and is cleared only when no
// always-on type is left.
TEST_F(SensorClientTest, AlwaysOnStopSendsEveryStopAndResetsTheConfigWithTheLastType) {
    Connect();
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000),
                                              {T::kStepCounterAlwaysOn, T::kHeartRate}));
    client_.ClearCalls();

    // The stop ends every type on the nanoapp: the one left starts again from its offset.
    EXPECT_TRUE(client_.StopAlwaysOnTracking({T::kHeartRate}));
    EXPECT_THAT(client_.HookCalls(),
                ElementsAre("StopAlwaysOn", "PushAlwaysOnOffset", "StartAlwaysOn"));
    EXPECT_THAT(client_.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 5000u);
    client_.ClearCalls();

    EXPECT_TRUE(client_.StopAlwaysOnTracking({T::kStepCounterAlwaysOn}));
    EXPECT_THAT(client_.HookCalls(), ElementsAre("StopAlwaysOn"));
    EXPECT_THAT(client_.always_on_data_types(), IsEmpty());
    EXPECT_EQ(Fields(client_.always_on_config()), Fields(SensorTrackingConfig{}));
    // The client is connected, so the stop was delivered straight away and none is owed for a
    // later connection.
    EXPECT_FALSE(client_.is_stop_always_on_pending());

    // A stopped type is forgotten by the availability bookkeeping: a new start announces it.
    callback_.Clear();
    // The reports were cleared just before, so the single "acquiring" record must come from this
    // second start. If the earlier status of the type were still remembered, the start would bring
    // no change and the list would be empty.
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    EXPECT_THAT(Availabilities(),
                ElementsAre(std::pair(T::kStepCounterAlwaysOn, AvailabilityStatus::kAcquiring)));
}

// Covers the two ways a stop can fail: a list containing a type that is not tracked, and a refusal
// by the nanoapp. Both are counted, giving 2, and in both the step counter goes on with its
// latency of 5000.
TEST_F(SensorClientTest, AlwaysOnStopFailuresChangeNothing) {
    Connect();
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    client_.ClearCalls();

    // A type that is not tracked: refused before the nanoapp is asked.
    EXPECT_FALSE(client_.StopAlwaysOnTracking({T::kStepCounterAlwaysOn, T::kHeartRate}));
    EXPECT_THAT(client_.HookCalls(), IsEmpty());

    client_.SetHookResult(Hook::kStopAlwaysOn, false);
    EXPECT_FALSE(client_.StopAlwaysOnTracking({T::kStepCounterAlwaysOn}));

    EXPECT_EQ(client_.counters().stop_always_on_failures, 2u);
    EXPECT_THAT(client_.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 5000u);
}

// Updates follow different rules depending on the connection. Disconnected, the new configuration
// replaces the old one as a whole; connected, only a changed latency has an effect and the other
// fields are ignored.
TEST_F(SensorClientTest, AlwaysOnUpdate) {
    // Nothing tracked: refused.
    EXPECT_FALSE(client_.UpdateAlwaysOnTracking(Tracking(1000)));
    EXPECT_EQ(client_.counters().update_always_on_failures, 1u);

    // Disconnected: the whole configuration is replaced, nothing is sent.
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    EXPECT_TRUE(client_.UpdateAlwaysOnTracking(Tracking(7000, true, 3)));
    EXPECT_EQ(Fields(client_.always_on_config()), Fields(Tracking(7000, true, 3)));
    EXPECT_THAT(client_.HookCalls(), IsEmpty());

    // Connected: only a new latency matters, and it re-subscribes.
    Connect();
    // The latency equals the stored 7000, so the update succeeds without sending anything. GPS
    // false and mode 1 differ from the stored true and 3, and the comparison below shows that they
    // were not taken over.
    EXPECT_TRUE(client_.UpdateAlwaysOnTracking(Tracking(7000, false, 1)));
    EXPECT_THAT(client_.HookCalls(), IsEmpty());
    EXPECT_EQ(Fields(client_.always_on_config()), Fields(Tracking(7000, true, 3)));

    EXPECT_TRUE(client_.UpdateAlwaysOnTracking(Tracking(2000)));
    EXPECT_THAT(client_.HookCalls(), ElementsAre("UpdateSubscription(kAlwaysOn)"));
    EXPECT_EQ(client_.always_on_config().max_report_latency_ms, 2000u);

    // From here the re-subscription is refused. The latency of 3000 differs from the stored 2000,
    // so the hook is really reached; an equal latency would have returned true without asking the
    // nanoapp.
    client_.SetHookResult(Hook::kUpdateSubscriptionForCounter, false);
    EXPECT_FALSE(client_.UpdateAlwaysOnTracking(Tracking(3000)));
    EXPECT_EQ(client_.counters().update_always_on_failures, 2u);
}

// ---- Workout tracking: start and stop ---------------------------------------------------------

TEST_F(SensorClientTest, WorkoutStartSendsStartOrResume) {
    // The resume argument alone decides which hook a start on a connected client uses. The state
    // that follows, including the started mark and the request count, is the same for both.
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resume" : "start");
        RecordingClientCallback callback;
        FakeSensorClient client("Fake", &callback, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.Connect();

        EXPECT_TRUE(client.StartWorkoutTracking(Tracking(1000, true, 2), {T::kStepCounterWorkout},
                                                1000, 0, resume));

        EXPECT_THAT(client.HookCalls(), ElementsAre(resume ? "ResumeWorkout" : "StartWorkout"));
        EXPECT_TRUE(client.is_workout_active());
        EXPECT_TRUE(client.has_workout_started());
        EXPECT_EQ(Fields(client.workout_config()), Fields(Tracking(1000, true, 2)));
        EXPECT_THAT(client.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
        EXPECT_EQ(client.counters().start_workout_requests, 1u);
    }
}

// The refused request carries its own start time, 9000, and a previous duration of 0. Neither may
// replace those of the running workout, and the only way to see that is to pause afterwards and
// check the totals.
TEST_F(SensorClientTest, WorkoutStartOfAnAlreadyTrackedTypeFailsAndKeepsTheRunningDurations) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, /*start_ms=*/1000, /*previous_ms=*/500));
    // The stretch from 1000 to 3000 adds 2000 ms. With the previous 500 the total is now 2500,
    // while the accumulated duration, which leaves the previous part out, is 2000.
    ASSERT_TRUE(client_.PauseWorkoutTracking(3000));  // 2000 ms active
    ASSERT_TRUE(client_.ResumeWorkoutTracking(4000));
    client_.ClearCalls();

    EXPECT_FALSE(StartWorkout({T::kDistanceWorkout, T::kStepCounterWorkout}, 9000, 0));

    EXPECT_THAT(client_.HookCalls(), IsEmpty());
    EXPECT_EQ(client_.counters().start_workout_failures, 1u);
    // Requests count attempts, so the refused start is included here as well as among the
    // failures.
    EXPECT_EQ(client_.counters().start_workout_requests, 2u);
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
    // The stretch that began at 4000 goes on: 1000 ms more by 5000.
    ASSERT_TRUE(client_.PauseWorkoutTracking(5000));
    // 500 from before, 2000 from the first stretch and 1000 from the second make 3500; without the
    // previous 500 the accumulated duration is 3000. Had the refused start at 9000 been taken
    // over, this pause would have measured from the wrong moment.
    EXPECT_EQ(client_.total_active_duration_ms(), 3500u);
    EXPECT_EQ(client_.accumulated_duration_ms(), 3000u);
}

// A start that is refused with no workout running must leave nothing that later calls could
// mistake for one. That includes the aggregation set beforehand, which is dropped together with
// the types and the configuration.
TEST_F(SensorClientTest, WorkoutStartRefusedByTheNanoappLeavesNoWorkoutBehind) {
    Connect();
    ASSERT_TRUE(client_.SetAggregation(SegmentConfig(T::kPace, Tracking(1000)), std::nullopt));
    client_.SetHookResult(Hook::kStartWorkout, false);

    EXPECT_FALSE(StartWorkout({T::kStepCounterWorkout}));

    EXPECT_EQ(client_.counters().start_workout_failures, 1u);
    EXPECT_FALSE(client_.is_workout_active());
    EXPECT_FALSE(client_.has_workout_started());
    EXPECT_EQ(Fields(client_.workout_config()), Fields(SensorTrackingConfig{}));
    EXPECT_FALSE(client_.aggregation_config().has_value());
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), IsEmpty());

    // Nothing is replayed to the nanoapp after a reconnection.
    client_.Disconnect();
    client_.ClearCalls();
    client_.Connect();
    // A hook is recorded even when it is told to refuse, so an empty list means the client did not
    // attempt a replay, not merely that an attempt failed.
    EXPECT_THAT(client_.HookCalls(), IsEmpty());
}

// Adds a type to a workout that is already running and has the nanoapp refuse it. Unlike a refused
// first start, this must keep the running workout with its configuration, types and active time.
TEST_F(SensorClientTest, WorkoutStartOfMoreTypesRefusedByTheNanoappKeepsTheRunningWorkout) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, 1000, 500, false, Tracking(2000, true, 2)));
    client_.SetHookResult(Hook::kResumeWorkout, false);

    // Resume is true so that this start goes through the ResumeWorkout hook, the one set to refuse
    // above. Start time, previous duration and configuration all differ from the running ones, so
    // any of them leaking in would show below.
    EXPECT_FALSE(StartWorkout({T::kDistanceWorkout}, 7000, 0, true, Tracking(9000)));

    EXPECT_TRUE(client_.is_workout_active());
    EXPECT_EQ(Fields(client_.workout_config()), Fields(Tracking(2000, true, 2)));
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
    ASSERT_TRUE(client_.PauseWorkoutTracking(4000));
    // 500 from before plus the stretch from 1000 to 4000 gives 3500. Measured from the refused
    // request's 7000 and its previous 0, the result would be different.
    EXPECT_EQ(client_.total_active_duration_ms(), 3500u);
}

TEST_F(SensorClientTest, WorkoutStopEndsTheWorkoutWithItsLastType) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout, T::kDistanceWorkout}, 1000, 0, false,
                             Tracking(2000)));
    ASSERT_TRUE(client_.PauseWorkoutTracking(2000));
    // Pushing offsets for both types fills the list of pushed offsets, so the check after the
    // first stop can show that the stopped type has left it and the other remains.
    ASSERT_TRUE(client_.PushWorkoutOffsetIfNeeded({T::kStepCounterWorkout, T::kDistanceWorkout}));
    client_.ClearCalls();

    // The stop ends the whole workout on the nanoapp: the type left continues from its offset,
    // still paused, with its active time.
    EXPECT_TRUE(client_.StopWorkoutTracking({T::kDistanceWorkout}));
    // Four hooks in a fixed order: the stop, the offset so that counting goes on from the right
    // value, the resume that brings the remaining type back, and the pause, because the workout
    // was paused at the time and a resume alone would leave it running.
    EXPECT_THAT(client_.HookCalls(),
                ElementsAre("StopWorkout", "PushWorkoutOffset", "ResumeWorkout", "PauseWorkout"));
    EXPECT_TRUE(client_.is_workout_active());
    EXPECT_TRUE(client_.is_workout_paused());
    EXPECT_EQ(client_.workout_config().max_report_latency_ms, 2000u);
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
    EXPECT_THAT(client_.workout_offset_data_types(), ElementsAre(T::kStepCounterWorkout));
    // The stretch from 1000 to 2000, with no previous duration. Sending the resume to the nanoapp
    // must not open a new stretch in the client's own bookkeeping.
    EXPECT_EQ(client_.total_active_duration_ms(), std::optional<uint64_t>(1000));

    EXPECT_TRUE(client_.StopWorkoutTracking({T::kStepCounterWorkout}));
    EXPECT_FALSE(client_.is_workout_active());
    EXPECT_EQ(Fields(client_.workout_config()), Fields(SensorTrackingConfig{}));
    EXPECT_THAT(client_.GetAllTrackedDataTypes(), IsEmpty());
    EXPECT_EQ(client_.counters().stop_workout_requests, 2u);
}

// The workout is paused before the refused stop, so the test covers the paused mark as well as the
// types and durations: 1000 to 3000 is 2000 ms accumulated, and the previous 500 makes a total of
// 2500.
TEST_F(SensorClientTest, WorkoutStopRefusedByTheNanoappChangesNothing) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, 1000, 500));
    ASSERT_TRUE(client_.PauseWorkoutTracking(3000));
    client_.SetHookResult(Hook::kStopWorkout, false);

    EXPECT_FALSE(client_.StopWorkoutTracking({T::kStepCounterWorkout}));

    EXPECT_EQ(client_.counters().stop_workout_failures, 1u);
    EXPECT_TRUE(client_.is_workout_active());
    EXPECT_TRUE(client_.is_workout_paused());
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
    EXPECT_EQ(client_.total_active_duration_ms(), 2500u);
    EXPECT_EQ(client_.accumulated_duration_ms(), 2000u);
}

// ---- Workout tracking: pause, resume and the active duration ----------------------------------

TEST_F(SensorClientTest, ActiveDurationAddsUpStretchesWithThirtyTwoBitDifferences) {
    struct Case {
        const char* name;
        uint64_t start_ms;
        uint64_t pause_ms;
        uint64_t expected_stretch_ms;
    };
    // In the second row the low halves are 0xFFFFFF00 and 0x00000100; the pause looks smaller than
    // the start, yet the unsigned difference is 0x200, that is 512 ms. In the third row the real
    // gap is 2^32 + 7 ms and only 7 remains, which a 64-bit subtraction would not give.
    const Case cases[] = {
            {"plain", 1000, 3500, 2500},
            {"low 32 bits wrap", 0x1FFFFFF00ull, 0x200000100ull, 0x200},
            {"2^32 ms or more wraps", 1000, 1000 + (1ull << 32) + 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSensorClient client("Fake", nullptr, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        ASSERT_TRUE(client.StartWorkoutTracking(Tracking(1000), {T::kStepCounterWorkout},
                                                c.start_ms, /*previous_duration_ms=*/40000, false));
        ASSERT_TRUE(client.PauseWorkoutTracking(c.pause_ms));
        // The previous 40000 ms belongs to the total but not to the accumulated duration. The
        // plain row therefore ends with 42500 and 2500.
        EXPECT_EQ(client.total_active_duration_ms(), 40000 + c.expected_stretch_ms);
        EXPECT_EQ(client.accumulated_duration_ms(), c.expected_stretch_ms);
        // Paused time has no running stretch, so there is no start to keep; a leftover one would
        // let paused time be counted later.
        EXPECT_FALSE(client.active_stretch_start_ms().has_value());
    }
}

// Needs no connection, since active time is kept by the client itself. Stretches 0 to 100 and 200
// to 350 add 100 and 150 ms; with the previous 100 the total is 350 and the accumulated duration
// 250, and the pause from 100 to 200 adds nothing.
TEST_F(SensorClientTest, ActiveDurationCountsOnlyUnpausedTime) {
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, 0, 100));
    ASSERT_TRUE(client_.PauseWorkoutTracking(100));
    ASSERT_TRUE(client_.ResumeWorkoutTracking(200));
    ASSERT_TRUE(client_.PauseWorkoutTracking(350));
    EXPECT_EQ(client_.total_active_duration_ms(), 350u);
    EXPECT_EQ(client_.accumulated_duration_ms(), 250u);

    // Recalculating folds the running stretch in but leaves its start to the caller.
    ASSERT_TRUE(client_.ResumeWorkoutTracking(1000));
    {
        // The recalculation is called directly here, not through a pause or resume, so the test
        // takes the lock around it. The inner block releases it before the results are read.
        auto held = lock_.Acquire(SensorClient::kLockTimeoutMs);
        client_.RecalculateWorkoutDuration(1400);
    }
    // 350 plus the 400 ms from 1000 to 1400. The start is still 1000, so a caller that goes on
    // measuring has to move it to 1400 itself, or the same 400 ms would be counted again.
    EXPECT_EQ(client_.total_active_duration_ms(), 750u);
    EXPECT_EQ(client_.active_stretch_start_ms(), 1000u);
}

// Each row gives the state before a pause or resume at 5000 ms and the whole outcome afterwards.
// The expected stretch start is the most telling column: empty while paused or without a workout,
// 5000 where a new stretch begins, and 1000 where the original one must go on untouched.
TEST_F(SensorClientTest, PauseAndResumeOutcomes) {
    struct Case {
        const char* name;
        bool connected;
        std::function<void(Harness&)> prepare;  // a workout from 1000 ms, paused at 3000 ms
        std::optional<Hook> refused_hook;
        bool pause;  // else resume; both at 5000 ms
        bool expected_result;
        bool expected_paused;
        std::optional<uint64_t> expected_stretch_start;
        uint32_t expected_failures;  // of the kind asked for
        Calls expected_hooks;
    };
    auto none = [](Harness&) {};
    // An ASSERT inside one of these lambdas leaves only the lambda, not the test. The row would
    // then go on and fail in its own checks, under the name given to SCOPED_TRACE.
    auto start = [](Harness& h) { ASSERT_TRUE(h.StartWorkout({T::kStepCounterWorkout})); };
    auto start_paused = [](Harness& h) {
        ASSERT_TRUE(h.StartWorkout({T::kStepCounterWorkout}));
        ASSERT_TRUE(h.client_.PauseWorkoutTracking(3000));
    };
    // Empty means that no hook is refused; it only gives the table rows a readable word for that.
    const std::optional<Hook> ok;
    // clang-format off
    const Case cases[] = {
            {"pause", true, start, ok, true, true, true, std::nullopt, 0, {"PauseWorkout"}},
            {"pause while disconnected", false, start, ok, true, true, true, std::nullopt, 0, {}},
            {"pause without workout", true, none, ok, true, false, false, std::nullopt, 1, {}},
            {"pause while paused", true, start_paused, ok, true, false, true, std::nullopt, 1, {}},
            // The nanoapp keeps running, and so does the active time, from the failed pause on.
            {"pause refused", true, start, Hook::kPauseWorkout, true, false, false, 5000, 1,
             {"PauseWorkout"}},
            {"resume", true, start_paused, ok, false, true, false, 5000, 0, {"ResumeWorkout"}},
            {"resume while disconnected", false, start_paused, ok, false, true, false, 5000, 0, {}},
            {"resume without workout", true, none, ok, false, false, false, std::nullopt, 1, {}},
            // Not paused: the running stretch keeps its start, so no active time is lost.
            {"resume while running", true, start, ok, false, false, false, 1000, 1, {}},
            // Still paused: no active time starts.
            {"resume refused", true, start_paused, Hook::kResumeWorkout, false, false, true,
             std::nullopt, 1, {"ResumeWorkout"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The order of these steps matters. Preparation runs with all hooks accepting, its calls
        // are then cleared, and only afterwards is the chosen hook told to refuse; set earlier, it
        // could make the preparation itself fail.
        if (c.connected) h.Connect();
        c.prepare(h);
        h.client_.ClearCalls();
        if (c.refused_hook) h.client_.SetHookResult(*c.refused_hook, false);
        // Preparation may already have paused once, so the counters are compared as differences.
        // That way a row sees only the effect of the one call under test.
        const auto before = h.client_.counters();

        const bool result = c.pause ? h.client_.PauseWorkoutTracking(5000)
                                    : h.client_.ResumeWorkoutTracking(5000);

        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(h.client_.is_workout_paused(), c.expected_paused);
        EXPECT_EQ(h.client_.active_stretch_start_ms(), c.expected_stretch_start);
        EXPECT_EQ(h.client_.HookCalls(), c.expected_hooks);
        const auto after = h.client_.counters();
        if (c.pause) {
            EXPECT_EQ(after.pause_workout_failures - before.pause_workout_failures,
                      c.expected_failures);
            // Holds for failing rows too: a request is counted when it is made, whatever comes of
            // it.
            EXPECT_EQ(after.pause_workout_requests - before.pause_workout_requests, 1u);
        } else {
            EXPECT_EQ(after.resume_workout_failures - before.resume_workout_failures,
                      c.expected_failures);
            EXPECT_EQ(after.resume_workout_requests - before.resume_workout_requests, 1u);
        }
    }
}

// Follows a refused pause to the next successful one. The refused pause at 3000 books 2000 ms and
// restarts the stretch there; the pause at 4000 adds 1000, for 3000 in all. Dropping the first
// part would give 1000, and booking it while keeping the old start would give 5000.
TEST_F(SensorClientTest, RefusedPauseNeitherLosesNorDoublesActiveTime) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, 1000, 0));
    client_.SetHookResult(Hook::kPauseWorkout, false);
    ASSERT_FALSE(client_.PauseWorkoutTracking(3000));
    client_.SetHookResult(Hook::kPauseWorkout, true);

    ASSERT_TRUE(client_.PauseWorkoutTracking(4000));

    EXPECT_EQ(client_.total_active_duration_ms(), 3000u);
    EXPECT_EQ(client_.accumulated_duration_ms(), 3000u);
}

// ---- Workout tracking: update -----------------------------------------------------------------

TEST_F(SensorClientTest, WorkoutUpdateWhileConnectedAppliesOneChangeByPrecedence) {
    const SensorTrackingConfig stored = Tracking(1000, false, 1, 8, 1);
    struct Case {
        const char* name;
        bool with_aggregation;  // aggregation config: mode 4, exercise 20, trovik 5
        SensorTrackingConfig update;
        SensorTrackingConfig expected;
        Calls expected_hooks;
    };
    const Case cases[] = {
            {"latency and gps: only the latency",
             false,
             Tracking(5000, true, 3, 9, 2),
             Tracking(5000, false, 1, 8, 1),
             {"UpdateSubscription(kWorkout)"}},
            {"gps and mode: only gps",
             false,
             Tracking(1000, true, 3, 9, 2),
             Tracking(1000, true, 1, 8, 1),
             {}},
            {"mode: mode and exercise types",
             false,
             Tracking(1000, false, 3, 9, 2),
             Tracking(1000, false, 3, 9, 2),
             {}},
            {"mode with an aggregation: taken from it",
             true,
             Tracking(1000, false, 3, 9, 2),
             Tracking(1000, false, 4, 20, 5),
             {}},
            {"exercise type alone: nothing", false, Tracking(1000, false, 1, 9, 2), stored, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSensorClient client("Fake", nullptr, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.Connect();
        ASSERT_TRUE(client.StartWorkoutTracking(stored, {T::kStepCounterWorkout}, 0, 0, false));
        if (c.with_aggregation) {
            // Given without a second configuration, the aggregation is kept but the workout's own
            // configuration stays as it was. The row depends on this: the workout's latency must
            // still be 1000 and its GPS off, or the update would count as a latency or GPS change
            // and never reach the mode.
            ASSERT_TRUE(client.SetAggregation(
                    SegmentConfig(T::kPace, Tracking(7000, true, 4, 20, 5)), std::nullopt));
        }
        client.ClearCalls();

        EXPECT_TRUE(client.UpdateWorkoutTracking(c.update));

        EXPECT_EQ(Fields(client.workout_config()), Fields(c.expected));
        EXPECT_EQ(client.HookCalls(), c.expected_hooks);
        EXPECT_EQ(client.counters().update_workout_failures, 0u);
    }
}

// One failure for an update without a workout and one for a refused re-subscription. The latency
// of 2000 differs from the default 1000, so the second update does reach the hook.
TEST_F(SensorClientTest, WorkoutUpdateFailures) {
    EXPECT_FALSE(client_.UpdateWorkoutTracking(Tracking(2000)));  // no workout
    EXPECT_EQ(client_.counters().update_workout_failures, 1u);

    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    client_.SetHookResult(Hook::kUpdateSubscriptionForCounter, false);
    EXPECT_FALSE(client_.UpdateWorkoutTracking(Tracking(2000)));
    EXPECT_EQ(client_.counters().update_workout_failures, 2u);
}

// While disconnected there is no order of precedence: the update is stored as a whole, unless an
// aggregation is set.
TEST_F(SensorClientTest, WorkoutUpdateWhileDisconnectedReplacesTheConfigAndCounts) {
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}, 0, 0, false, Tracking(1000, false, 1)));

    EXPECT_TRUE(client_.UpdateWorkoutTracking(Tracking(3000, true, 2, 9, 2)));
    EXPECT_EQ(Fields(client_.workout_config()), Fields(Tracking(3000, true, 2, 9, 2)));

    // With an aggregation its configuration is the base; latency and GPS still come along.
    ASSERT_TRUE(client_.SetAggregation(SegmentConfig(T::kPace, Tracking(7000, false, 4, 20, 5)),
                                       std::nullopt));
    // Base and update are merged field by field. Mode 4 and exercise types 20 and 5 come from the
    // aggregation, latency 4000 and GPS on from the update; the update's own mode 3 and types 9
    // and 2 are dropped.
    EXPECT_TRUE(client_.UpdateWorkoutTracking(Tracking(4000, true, 3, 9, 2)));
    EXPECT_EQ(Fields(client_.workout_config()), Fields(Tracking(4000, true, 4, 20, 5)));

    EXPECT_THAT(client_.HookCalls(), IsEmpty());
    // Both disconnected updates returned true, yet this counter stands at 2, so its value cannot
    // be read as the number of updates that returned false.
    EXPECT_EQ(client_.counters().update_workout_failures, 2u);
}

// ---- Connection -------------------------------------------------------------------------------

TEST_F(SensorClientTest, ConnectionReplaysCalibrationAlwaysOnThenWorkoutOnce) {
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout, T::kDistanceWorkout}));
    ASSERT_TRUE(client_.PauseWorkoutTracking(2000));
    ASSERT_THAT(client_.HookCalls(), IsEmpty());  // nothing is sent while disconnected

    client_.Connect();
    client_.Connect();  // already connected: nothing more

    // The workout was asked for as a new start but is replayed as a resume, since it already has a
    // duration and offsets of its own. The trailing pause restores the paused state, which the
    // resume would otherwise end.
    EXPECT_THAT(client_.HookCalls(),
                ElementsAre("PushCalibration", "PushAlwaysOnOffset", "StartAlwaysOn",
                            "PushWorkoutOffset", "ResumeWorkout", "PauseWorkout"));
    EXPECT_THAT(client_.workout_offset_data_types(),
                ElementsAre(T::kStepCounterWorkout, T::kDistanceWorkout));
    // The second Connect changed nothing, and it is not counted as an event either.
    EXPECT_EQ(client_.counters().connected_events, 1u);
}

// With nothing tracked even the calibration is left out, so the replay depends on there being
// something to bring back. The middle row shows that a kind that is not tracked adds no hooks and
// that a running workout gets no closing pause.
TEST_F(SensorClientTest, ConnectionReplayVariants) {
    struct Case {
        const char* name;
        std::function<void(FakeSensorClient&)> prepare;
        Calls expected_hooks;
        uint32_t expected_push_failures;  // of each kind
    };
    const Case cases[] = {
            {"nothing tracked", [](FakeSensorClient&) {}, {}, 0},
            {"running workout only",
             [](FakeSensorClient& c) {
                 ASSERT_TRUE(c.StartWorkoutTracking(Tracking(1000), {T::kHeartRate}, 0, 0, false));
             },
             {"PushCalibration", "PushWorkoutOffset", "ResumeWorkout"},
             0},
            // Failed pushes are counted; the replay goes on regardless.
            {"pushes refused",
             [](FakeSensorClient& c) {
                 ASSERT_TRUE(c.StartAlwaysOnTracking(Tracking(1000), {T::kHeartRate}));
                 ASSERT_TRUE(c.StartWorkoutTracking(Tracking(1000), {T::kHeartRate}, 0, 0, false));
                 c.SetHookResult(Hook::kPushCalibration, false);
                 c.SetHookResult(Hook::kPushAlwaysOnOffset, false);
                 c.SetHookResult(Hook::kPushWorkoutOffset, false);
             },
             {"PushCalibration", "PushAlwaysOnOffset", "StartAlwaysOn", "PushWorkoutOffset",
              "ResumeWorkout"},
             1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSensorClient client("Fake", nullptr, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.SetAlwaysOnTypes(kAlwaysOnSupport);
        c.prepare(client);

        client.Connect();

        EXPECT_EQ(client.HookCalls(), c.expected_hooks);
        EXPECT_EQ(client.counters().push_calibration_failures, c.expected_push_failures);
        EXPECT_EQ(client.counters().push_always_on_offset_failures, c.expected_push_failures);
        EXPECT_EQ(client.counters().push_workout_offset_failures, c.expected_push_failures);
    }
}

// A stop made while disconnected is owed to the nanoapp and sent first on the next connection.
// Starting the same kind again does not cancel it: the stop still goes ahead of the new start, so
// the nanoapp never takes the new tracking for the old one. The exception is an always-on kind
// with another type still tracked, where the replay's start takes its place.
TEST_F(SensorClientTest, StopWhileDisconnectedIsSentOnReconnectionOnlyIfNotRestarted) {
    struct Case {
        const char* name;
        std::function<void(FakeSensorClient&)> start;
        std::function<bool(FakeSensorClient&)> stop;
        bool restart;
        // The hooks expected from the one reconnection that follows the stop and the optional
        // restart.
        Calls expected_hooks;
        // Has a default so that only the one row restarting as a resume needs to give it. It is
        // read only when restart is true.
        bool restart_resumes = false;
    };
    auto start_workout = [](FakeSensorClient& c) {
        ASSERT_TRUE(c.StartWorkoutTracking(Tracking(1000), {T::kStepCounterWorkout}, 0, 0, false));
    };
    auto resume_workout = [](FakeSensorClient& c) {
        ASSERT_TRUE(c.StartWorkoutTracking(Tracking(1000), {T::kStepCounterWorkout}, 0, 0, true));
    };
    auto stop_workout = [](FakeSensorClient& c) {
        return c.StopWorkoutTracking({T::kStepCounterWorkout});
    };
    auto start_always_on = [](FakeSensorClient& c) {
        ASSERT_TRUE(c.StartAlwaysOnTracking(Tracking(1000), {T::kStepCounterAlwaysOn}));
    };
    auto stop_always_on = [](FakeSensorClient& c) {
        return c.StopAlwaysOnTracking({T::kStepCounterAlwaysOn});
    };
    const Case cases[] = {
            {"workout", start_workout, stop_workout, false, {"StopWorkout"}},
            // A new workout after the owed stop, never the old one continued.
            {"workout restarted",
             start_workout,
             stop_workout,
             true,
             {"StopWorkout", "PushCalibration", "PushWorkoutOffset", "StartWorkout"}},
            {"workout restarted as a resume",
             start_workout,
             stop_workout,
             true,
             {"StopWorkout", "PushCalibration", "PushWorkoutOffset", "ResumeWorkout"},
             true},
            {"always-on", start_always_on, stop_always_on, false, {"StopAlwaysOn"}},
            {"always-on restarted",
             start_always_on,
             stop_always_on,
             true,
             {"StopAlwaysOn", "PushCalibration", "PushAlwaysOnOffset", "StartAlwaysOn"}},
            // Another always-on type still runs: the replay restarts it instead.
            {"always-on with another type left",
             [](FakeSensorClient& c) {
                 ASSERT_TRUE(c.StartAlwaysOnTracking(Tracking(1000),
                                                     {T::kStepCounterAlwaysOn, T::kHeartRate}));
             },
             stop_always_on,
             false,
             {"PushCalibration", "PushAlwaysOnOffset", "StartAlwaysOn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSensorClient client("Fake", nullptr, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.SetAlwaysOnTypes(kAlwaysOnSupport);
        // The start has to reach the nanoapp before the connection is lost; only then is there
        // something on its side that the later stop must end.
        client.Connect();
        c.start(client);
        client.Disconnect();
        client.ClearCalls();

        // The stop succeeds although nothing can be sent yet. The client's own state changes at
        // once, and only the delivery waits for the connection.
        EXPECT_TRUE(c.stop(client));
        if (c.restart) (c.restart_resumes ? resume_workout : c.start)(client);
        EXPECT_THAT(client.HookCalls(), IsEmpty());

        client.Connect();
        EXPECT_EQ(client.HookCalls(), c.expected_hooks);

        // The owed stop is sent once only.
        client.Disconnect();
        client.ClearCalls();
        client.Connect();
        // Rows with something still tracked replay it on this connection too, so the list need not
        // be empty. Only the two stop hooks are counted, and together they must be absent.
        const Calls again = client.HookCalls();
        EXPECT_EQ(std::count(again.begin(), again.end(), "StopWorkout") +
                          std::count(again.begin(), again.end(), "StopAlwaysOn"),
                  0);
    }
}

// Combines an owed workout stop with always-on tracking that goes on. The stop goes out before
// calibration and the always-on replay, and no workout offset or resume follows, since no workout
// is left.
TEST_F(SensorClientTest, OwedWorkoutStopIsSentBeforeTheAlwaysOnReplay) {
    Connect();
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(5000), {T::kStepCounterAlwaysOn}));
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    client_.Disconnect();
    ASSERT_TRUE(client_.StopWorkoutTracking({T::kStepCounterWorkout}));
    client_.ClearCalls();

    client_.Connect();

    EXPECT_THAT(client_.HookCalls(), ElementsAre("StopWorkout", "PushCalibration",
                                                 "PushAlwaysOnOffset", "StartAlwaysOn"));
    EXPECT_EQ(client_.counters().disconnected_events, 1u);
    // One connection at the start of the test and one after the loss; the counter runs on across a
    // disconnection.
    EXPECT_EQ(client_.counters().connected_events, 2u);
}

// ---- Flush ------------------------------------------------------------------------------------

TEST_F(SensorClientTest, FlushThatCompletesAtOnceOrFails) {
    struct Case {
        const char* name;
        bool connected;
        Types request;
        bool expected_result;
        // The types the callback must be told about, in a single call; empty means that it must
        // not be called at all.
        std::optional<Types> expected_completion;
        uint64_t expected_failures;
    };
    // Support is checked only while connected. The first row is disconnected and completes with
    // kSleep, a type this client does not support, whereas the second is connected and fails for
    // asking only for such types. The last two rows ask for supported types whose kind is not
    // running, so there is nothing buffered to wait for.
    const Case cases[] = {
            // Aggregated counter types are not reported as flushed.
            {"not connected",
             false,
             {T::kStepCounterWorkout, T::kSwimLapCount, T::kSleep},
             true,
             Types{T::kStepCounterWorkout, T::kSleep},
             0},
            {"nothing supported", true, {T::kSleep, T::kUnsupported}, false, std::nullopt, 1},
            {"no workout running",
             true,
             {T::kDistanceWorkout},
             true,
             Types{T::kDistanceWorkout},
             0},
            {"no always-on running",
             true,
             {T::kStepCounterAlwaysOn},
             true,
             Types{T::kStepCounterAlwaysOn},
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClientCallback callback;
        FakeSensorClient client("Fake", &callback, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.SetAlwaysOnTypes(kAlwaysOnSupport);
        // Marks the swim lap count as an aggregated counter, which the first row needs to show
        // that it is left out of the completion.
        client.SetAggregatedCounterTypes({T::kSwimLapCount});
        if (c.connected) client.Connect();

        EXPECT_EQ(client.Flush(c.request), c.expected_result);

        if (c.expected_completion) {
            EXPECT_THAT(callback.FlushCalls(), ElementsAre(*c.expected_completion));
        } else {
            EXPECT_THAT(callback.FlushCalls(), IsEmpty());
        }
        EXPECT_FALSE(client.is_flush_pending());
        EXPECT_THAT(client.HookCalls(), IsEmpty());
        EXPECT_EQ(client.counters().flush_failures, c.expected_failures);
    }
}

// What gets flushed is a kind, workout or always-on, not a single type. A kind is asked when it is
// running and offers at least one requested type; when both qualify, always-on is asked first.
TEST_F(SensorClientTest, FlushAsksTheNanoappForTheRunningKindsOfTheRequestedTypes) {
    struct Case {
        const char* name;
        bool workout;
        bool always_on;
        Types request;
        Calls expected_hooks;
    };
    // Heart rate is offered both ways: whichever kind runs is flushed.
    const Case cases[] = {
            {"workout type", true, false, {T::kStepCounterWorkout}, {"FlushBatchBuffer(kWorkout)"}},
            {"always-on type",
             false,
             true,
             {T::kStepCounterAlwaysOn},
             {"FlushBatchBuffer(kAlwaysOn)"}},
            {"both-way type in a workout",
             true,
             false,
             {T::kHeartRate},
             {"FlushBatchBuffer(kWorkout)"}},
            {"both-way type always-on",
             false,
             true,
             {T::kHeartRate},
             {"FlushBatchBuffer(kAlwaysOn)"}},
            {"both running",
             true,
             true,
             {T::kHeartRate},
             {"FlushBatchBuffer(kAlwaysOn)", "FlushBatchBuffer(kWorkout)"}},
            {"workout and always-on types, workout running",
             true,
             false,
             {T::kStepCounterWorkout, T::kStepCounterAlwaysOn},
             {"FlushBatchBuffer(kWorkout)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClientCallback callback;
        FakeSensorClient client("Fake", &callback, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.SetAlwaysOnTypes(kAlwaysOnSupport);
        client.Connect();
        if (c.workout) {
            // The workout tracks distance while the rows ask for steps or heart rate. The flush is
            // sent all the same, so what counts is that the kind runs and supports the type, not
            // that the type itself is tracked.
            ASSERT_TRUE(client.StartWorkoutTracking(Tracking(1000), {T::kDistanceWorkout}, 0, 0,
                                                    false));
        }
        if (c.always_on) {
            ASSERT_TRUE(client.StartAlwaysOnTracking(Tracking(1000), {T::kStepCounterAlwaysOn}));
        }
        client.ClearCalls();

        EXPECT_TRUE(client.Flush(c.request));

        EXPECT_EQ(client.HookCalls(), c.expected_hooks);
        EXPECT_TRUE(client.is_flush_pending());
        // The whole request is remembered, including a type whose kind is not running, so the
        // completion will answer exactly what was asked. In the last row only the workout is
        // flushed, but both types are pending.
        EXPECT_EQ(client.flush_data_types(), c.request);
        EXPECT_THAT(callback.FlushCalls(), IsEmpty());
    }
}

// A refused flush is reported by its return value alone. The callback stays silent, so the caller
// does not hear of a completion for a flush that failed.
TEST_F(SensorClientTest, FlushRefusedByTheNanoappFailsWithoutPending) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    client_.SetHookResult(Hook::kFlushBatchBuffer, false);

    EXPECT_FALSE(client_.Flush({T::kStepCounterWorkout}));

    EXPECT_FALSE(client_.is_flush_pending());
    EXPECT_EQ(client_.counters().flush_failures, 1u);
    EXPECT_THAT(callback_.FlushCalls(), IsEmpty());
}

// Only one flush can be pending at a time. The second is refused without another hook, and the
// first keeps its types, as the acknowledgement shows; after that a new flush is accepted.
TEST_F(SensorClientTest, SecondFlushBeforeTheAckFails) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    client_.ClearCalls();
    ASSERT_TRUE(client_.Flush({T::kStepCounterWorkout}));

    EXPECT_FALSE(client_.Flush({T::kStepCounterWorkout}));
    EXPECT_EQ(client_.counters().flush_failures, 1u);
    EXPECT_THAT(client_.HookCalls(), ElementsAre("FlushBatchBuffer(kWorkout)"));

    client_.AckFlush();
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(Types{T::kStepCounterWorkout}));
    EXPECT_TRUE(client_.Flush({T::kStepCounterWorkout}));
}

// A pending flush ends through an acknowledgement, an abort or a disconnection, and each reports
// the full list of requested types. Whichever comes first clears the pending state, so the others
// find nothing left to report.
TEST_F(SensorClientTest, PendingFlushCompletesExactlyOnce) {
    struct Case {
        const char* name;
        std::function<void(FakeSensorClient&)> complete;
        uint64_t expected_aborted;
    };
    const Case cases[] = {
            {"ack", [](FakeSensorClient& c) { c.AckFlush(); }, 0},
            {"abort", [](FakeSensorClient& c) { c.AbortFlush(); }, 1},
            {"disconnection", [](FakeSensorClient& c) { c.Disconnect(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClientCallback callback;
        FakeSensorClient client("Fake", &callback, lock_);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.Connect();
        ASSERT_TRUE(
                client.StartWorkoutTracking(Tracking(1000), {T::kStepCounterWorkout}, 0, 0, false));
        ASSERT_TRUE(client.Flush({T::kStepCounterWorkout, T::kHeartRate}));

        c.complete(client);
        EXPECT_FALSE(client.is_flush_pending());
        EXPECT_THAT(callback.FlushCalls(),
                    ElementsAre(Types{T::kStepCounterWorkout, T::kHeartRate}));

        // Whatever comes later finds nothing to complete.
        client.AckFlush();
        client.AbortFlush();
        client.Disconnect();
        EXPECT_EQ(callback.FlushCalls().size(), 1u);
        // All three endings have run by now in every row, and the abort runs twice in its own.
        // Only an abort that really ended a pending flush is counted.
        EXPECT_EQ(client.counters().aborted_flushes, c.expected_aborted);
    }
}

// ---- Aggregations, offsets --------------------------------------------------------------------

TEST_F(SensorClientTest, SetAggregationAcceptsOnlySegmentConfigsOfKnownExercises) {
    EXPECT_FALSE(client_.SetAggregation(SensorClientConfig{}, std::nullopt));
    EXPECT_FALSE(
            client_.SetAggregation(SegmentConfig(T::kPace, Tracking(1000), false), std::nullopt));
    EXPECT_FALSE(client_.aggregation_config().has_value());

    // The segment's own configuration becomes the workout's.
    ASSERT_TRUE(client_.SetAggregation(SegmentConfig(T::kPace, Tracking(1000, false, 2, 95)),
                                       SegmentConfig(T::kPace, Tracking(3000, true, 3, 40))));
    EXPECT_EQ(client_.aggregation_config()->hal_exercise_type, 95);
    EXPECT_EQ(Fields(client_.workout_config()), Fields(Tracking(3000, true, 3, 40)));

    // An exercise type out of range drops the aggregation in place.
    EXPECT_FALSE(client_.SetAggregation(SegmentConfig(T::kPace, Tracking(1000, false, 2, 96)),
                                        std::nullopt));
    EXPECT_FALSE(client_.aggregation_config().has_value());
}

// Starts an aggregation on a workout that has been started and paused and then had its types
// cleared. Clearing the types does not undo the start or the pause, so the nanoapp gets a resume,
// not a new start, followed by a pause.
TEST_F(SensorClientTest, AggregationStartWhileConnectedResumesAStartedPausedWorkout) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    ASSERT_TRUE(client_.PauseWorkoutTracking(2000));
    client_.ClearCurrentWorkoutDataTypes();
    client_.ClearCalls();

    SensorTrackingConfig segment = Tracking(9000, true, 3, 40, 2);
    // Set only on the segment. Fields includes this flag, so the configuration check below would
    // fail if it were carried over into the workout.
    segment.config_flag = true;
    // The time is given in nanoseconds, while the workout's bookkeeping is in milliseconds: 5000 *
    // 1000000 ns becomes a stretch start of 5000.
    EXPECT_TRUE(client_.StartAggregationTracking({SegmentConfig(T::kPace, segment)},
                                                 {T::kDistanceWorkout}, 5000 * 1000000ull));

    EXPECT_THAT(client_.HookCalls(), ElementsAre("ClearSegmentOffsets", "PushWorkoutOffset",
                                                 "ResumeWorkout", "PauseWorkout"));
    EXPECT_THAT(client_.workout_offset_data_types(), ElementsAre(T::kDistanceWorkout));
    EXPECT_THAT(client_.GetTrackedWorkoutDataTypes(), ElementsAre(T::kDistanceWorkout));
    // Mode and exercise types come from the segment; latency and GPS stay the workout's.
    EXPECT_EQ(Fields(client_.workout_config()), Fields(Tracking(1000, false, 3, 40, 2)));
    EXPECT_EQ(client_.active_stretch_start_ms(), 5000u);
    // The 1000 ms gathered from 1000 to 2000 before the aggregation is cleared, so the accumulated
    // duration starts again with it.
    EXPECT_FALSE(client_.accumulated_duration_ms().has_value());

    // A type already in the workout is refused.
    EXPECT_FALSE(client_.StartAggregationTracking({SegmentConfig(T::kPace, segment)},
                                                  {T::kDistanceWorkout}, 0));
}

// As with an ordinary workout stop, a refusal leaves the type tracked. The same call succeeds once
// the hook accepts, and stopping the last type ends the workout.
TEST_F(SensorClientTest, AggregationStopRefusedByTheNanoappChangesNothing) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    client_.SetHookResult(Hook::kStopAggregation, false);
    EXPECT_FALSE(client_.StopAggregationTracking({T::kStepCounterWorkout}));
    EXPECT_TRUE(client_.IsTrackingWorkoutDataType(T::kStepCounterWorkout));

    client_.SetHookResult(Hook::kStopAggregation, true);
    EXPECT_TRUE(client_.StopAggregationTracking({T::kStepCounterWorkout}));
    EXPECT_FALSE(client_.is_workout_active());
}

TEST_F(SensorClientTest, OffsetPushesWhileTracking) {
    // Nothing tracked: nothing to push.
    Connect();
    EXPECT_FALSE(client_.PushWorkoutOffsetsWhileTracking());
    EXPECT_FALSE(client_.PushAlwaysOnOffsetsWhileTracking());
    EXPECT_THAT(client_.HookCalls(), IsEmpty());

    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout, T::kHeartRate}));
    ASSERT_TRUE(client_.StartAlwaysOnTracking(Tracking(1000), {T::kStepCounterAlwaysOn}));
    client_.ClearCalls();
    // Each kind is handled on its own: the offset is pushed first and the subscription is renewed
    // after it. The offsets cover all tracked types of that kind.
    EXPECT_TRUE(client_.PushWorkoutOffsetsWhileTracking());
    EXPECT_TRUE(client_.PushAlwaysOnOffsetsWhileTracking());
    EXPECT_THAT(client_.HookCalls(),
                ElementsAre("PushWorkoutOffset", "UpdateSubscription(kWorkout)",
                            "PushAlwaysOnOffset", "UpdateSubscription(kAlwaysOn)"));
    EXPECT_THAT(client_.workout_offset_data_types(),
                ElementsAre(T::kStepCounterWorkout, T::kHeartRate));

    // A refused push is counted and skips the re-subscription.
    client_.SetHookResult(Hook::kPushWorkoutOffset, false);
    client_.SetHookResult(Hook::kPushAlwaysOnOffset, false);
    client_.ClearCalls();
    EXPECT_FALSE(client_.PushWorkoutOffsetsWhileTracking());
    EXPECT_FALSE(client_.PushAlwaysOnOffsetsWhileTracking());
    EXPECT_THAT(client_.HookCalls(), ElementsAre("PushWorkoutOffset", "PushAlwaysOnOffset"));
    // One failure of each kind, from the refused pushes just made. The two calls at the top of the
    // test also returned false but are not included, because with nothing tracked no push was
    // attempted.
    EXPECT_EQ(client_.counters().push_workout_offset_failures, 1u);
    EXPECT_EQ(client_.counters().push_always_on_offset_failures, 1u);
}

// Neither a missing duration nor 0 sets the active duration, which stays empty instead of becoming
// 0; only the 60000 is stored. All three calls return true, so the return value says nothing about
// whether a duration was taken.
TEST_F(SensorClientTest, DataOffsetSetsTheDurationOnlyWhenGivenOne) {
    SensorDataOffset offset;
    offset.data_type.data_type = T::kStepCounterWorkout;
    offset.value = uint32_t{1200};

    EXPECT_TRUE(client_.SetDataOffset(offset, std::nullopt));
    EXPECT_TRUE(client_.SetDataOffset(offset, 0));
    EXPECT_FALSE(client_.total_active_duration_ms().has_value());
    EXPECT_TRUE(client_.SetDataOffset(offset, 60000));
    EXPECT_EQ(client_.total_active_duration_ms(), 60000u);

    // The result is the client's: an offset without a value is not accepted by the fake.
    offset.value.reset();
    EXPECT_FALSE(client_.SetDataOffset(offset, std::nullopt));
}

// ---- Dump -------------------------------------------------------------------------------------

TEST_F(SensorClientTest, DumpPrintsTheCountersThenTheClientsSection) {
    Connect();
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    EXPECT_FALSE(StartWorkout({T::kStepCounterWorkout}));
    ASSERT_TRUE(client_.PauseWorkoutTracking(2000));
    EXPECT_FALSE(client_.PauseWorkoutTracking(2000));
    ASSERT_TRUE(client_.Flush({T::kStepCounterWorkout}));
    EXPECT_FALSE(client_.Flush({T::kStepCounterWorkout}));
    // The abort has to come before the disconnection. A disconnection would complete the pending
    // flush without counting it as aborted, and the dump would show 0.
    client_.AbortFlush();
    client_.Disconnect();
    // Nothing is tracked always-on, so this fails and puts the 1 behind "UpdateAlwaysOn failures".
    EXPECT_FALSE(client_.UpdateAlwaysOnTracking(Tracking(1000)));
    const char* args[] = {"-a", "--verbose"};

    // Requests include the refused ones: two starts and two pauses were asked for, and one of each
    // failed. The second flush, refused while the first was pending, is the one flush failure.
    EXPECT_EQ(DumpOf(client_, args, 2),
              "#######################\n"
              "Fake Client \n"
              "Lock failures: 0\n"
              "StartWorkout failures: 1, StopWorkout failures: 0\n"
              "PauseWorkout failures: 1, ResumeWorkout failures: 0\n"
              "UpdateWorkout failures: 0, PushWorkoutOffset failures: 0\n"
              "StartAlwaysOn failures: 0, StopAlwaysOn failures: 0\n"
              "UpdateAlwaysOn failures: 1, PushAlwaysOnOffset failures: 0\n"
              "PushCalibration failures: 0\n"
              "Aborted flushes: 1, Flush failures: 1\n"
              "Connected events: 1. Disconnected events: 1\n"
              "Start workout requests: 2. Stop workout requests: 0\n"
              "Pause workout requests: 2. Resume workout requests: 0\n"
              "Total Always-On batches: 0, Samples: 0\n"
              "Total Workout batches: 0, Samples: 0\n"
              "client section: -a --verbose\n");
}

TEST_F(SensorClientTest, DumpWithTheLockHeldElsewhereWritesOnlyTheFailure) {
    std::promise<void> held;
    std::promise<void> release;
    // The lock must be held by another thread. Its mutex is recursive, so a lock taken on the
    // test's own thread would not keep DumpDebugInfo from acquiring it again.
    std::thread holder([&] {
        auto lock = lock_.Acquire(SensorClient::kLockTimeoutMs);
        held.set_value();
        // Holds the lock until the dump has returned. The 30 s bound is well above the client's
        // lock timeout, so the lock is not given up early, and it still keeps the thread from
        // waiting forever.
        release.get_future().wait_for(30s);
    });
    // Waits until the other thread really has the lock; otherwise the dump could get in first and
    // succeed.
    ASSERT_EQ(held.get_future().wait_for(5s), std::future_status::ready);

    // Uses the real lock, so this call blocks for the client's whole timeout before it gives up.
    const std::string text = DumpOf(client_);

    release.set_value();
    holder.join();
    // The complete output, without a line break and without the client's section: no counters are
    // printed when they cannot be read under the lock.
    EXPECT_EQ(text, "lock_.Acquire() failed");
    EXPECT_EQ(client_.counters().lock_failures, 1u);
}

// ---- Locking ----------------------------------------------------------------------------------

TEST(SensorClientLockTest, EveryEntryPointFailsAndCountsWhenTheLockCannotBeHad) {
    // Each call is made on a connected client tracking steps both ways (disconnected, or with a
    // flush pending, where the case says so). `call` answers whether the call took effect.
    struct Case {
        const char* name;
        // Answers true if the call had its effect, so true means the client acted without the
        // lock. Methods that return nothing are judged by a state they would have changed, such as
        // the connection or the pending flush.
        std::function<bool(FakeSensorClient&)> call;
        bool disconnected = false;
        bool flush_pending = false;
    };
    const Types steps = {T::kStepCounterWorkout};
    const Types passive = {T::kStepCounterAlwaysOn};
    const Case cases[] = {
            {"OnConnected",
             [](FakeSensorClient& c) {
                 c.Connect();
                 return c.is_connected();
             },
             /*disconnected=*/true},
            {"OnDisconnected",
             [](FakeSensorClient& c) {
                 c.Disconnect();
                 return !c.is_connected();
             }},
            {"OnSensorData",
             [](FakeSensorClient& c) {
                 // Judged by the hooks: with the lock the message would be handed on and recorded,
                 // so an empty list means it was dropped first.
                 c.FeedMessage(nullptr);
                 return !c.HookCalls().empty();
             }},
            {"StartAlwaysOnTracking",
             [](FakeSensorClient& c) {
                 return c.StartAlwaysOnTracking(Tracking(1), {T::kHeartRate});
             }},
            {"StopAlwaysOnTracking",
             [passive](FakeSensorClient& c) { return c.StopAlwaysOnTracking(passive); }},
            {"UpdateAlwaysOnTracking",
             [](FakeSensorClient& c) { return c.UpdateAlwaysOnTracking(Tracking(9)); }},
            {"IsTrackingAlwaysOnDataType",
             [](FakeSensorClient& c) {
                 return c.IsTrackingAlwaysOnDataType(T::kStepCounterAlwaysOn);
             }},
            {"StartWorkoutTracking",
             [](FakeSensorClient& c) {
                 return c.StartWorkoutTracking(Tracking(1), {T::kDistanceWorkout}, 0, 0, false);
             }},
            {"StopWorkoutTracking",
             [steps](FakeSensorClient& c) { return c.StopWorkoutTracking(steps); }},
            {"PauseWorkoutTracking", [](FakeSensorClient& c) { return c.PauseWorkoutTracking(5); }},
            {"ResumeWorkoutTracking",
             [](FakeSensorClient& c) { return c.ResumeWorkoutTracking(5); }},
            {"UpdateWorkoutTracking",
             [](FakeSensorClient& c) { return c.UpdateWorkoutTracking(Tracking(9)); }},
            {"IsTrackingWorkoutDataType",
             [](FakeSensorClient& c) {
                 return c.IsTrackingWorkoutDataType(T::kStepCounterWorkout);
             }},
            {"GetTrackedWorkoutDataTypes",
             [](FakeSensorClient& c) { return !c.GetTrackedWorkoutDataTypes().empty(); }},
            {"GetAllTrackedDataTypes",
             [](FakeSensorClient& c) { return !c.GetAllTrackedDataTypes().empty(); }},
            {"ClearCurrentWorkoutDataTypes",
             [](FakeSensorClient& c) {
                 c.ClearCurrentWorkoutDataTypes();
                 return false;  // the tracked lists are checked afterwards
             }},
            {"SetAggregation",
             [](FakeSensorClient& c) {
                 return c.SetAggregation(SegmentConfig(T::kPace, Tracking(1)), std::nullopt);
             }},
            {"StartAggregationTracking",
             [](FakeSensorClient& c) {
                 return c.StartAggregationTracking({SegmentConfig(T::kPace, Tracking(1))},
                                                   {T::kDistanceWorkout}, 0);
             }},
            {"PauseAggregationTracking",
             [steps](FakeSensorClient& c) { return c.PauseAggregationTracking(steps, 5); }},
            {"StopAggregationTracking",
             [steps](FakeSensorClient& c) { return c.StopAggregationTracking(steps); }},
            {"SetDataOffset",
             [](FakeSensorClient& c) {
                 SensorDataOffset offset;
                 offset.value = 1.0f;
                 return c.SetDataOffset(offset, 5);
             }},
            {"PushWorkoutOffsetsWhileTracking",
             [](FakeSensorClient& c) { return c.PushWorkoutOffsetsWhileTracking(); }},
            {"PushAlwaysOnOffsetsWhileTracking",
             [](FakeSensorClient& c) { return c.PushAlwaysOnOffsetsWhileTracking(); }},
            {"PushCalibrationIfNeeded",
             [](FakeSensorClient& c) { return c.PushCalibrationIfNeeded(); }},
            {"PushAlwaysOnOffsetIfNeeded",
             [](FakeSensorClient& c) { return c.PushAlwaysOnOffsetIfNeeded(); }},
            {"PushWorkoutOffsetIfNeeded",
             [steps](FakeSensorClient& c) { return c.PushWorkoutOffsetIfNeeded(steps); }},
            {"Flush", [steps](FakeSensorClient& c) { return c.Flush(steps); }},
            {"AbortFlush",
             [](FakeSensorClient& c) {
                 c.AbortFlush();
                 return !c.is_flush_pending();
             },
             false, /*flush_pending=*/true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingLock lock;
        RecordingClientCallback callback;
        FakeSensorClient client("Fake", &callback, lock);
        client.SetWorkoutTypes(kWorkoutSupport);
        client.SetAlwaysOnTypes(kAlwaysOnSupport);
        client.Connect();
        // Set-up runs while the lock still works. With it refusing, nothing would be tracked and
        // the checks below would have no state to compare with.
        ASSERT_TRUE(client.StartWorkoutTracking(Tracking(1), steps, 0, 0, false));
        ASSERT_TRUE(client.StartAlwaysOnTracking(Tracking(1), passive));
        if (c.flush_pending) {
            ASSERT_TRUE(client.Flush(steps));
        }
        if (c.disconnected) client.Disconnect();
        client.ClearCalls();
        callback.Clear();
        // Switched on only after set-up and after its records are cleared, so the single failure
        // and the empty lists below belong to the call under test.
        lock.refuse = true;

        EXPECT_FALSE(c.call(client));

        EXPECT_EQ(lock.last_timeout_ms.load(), 5000u);
        // Exactly one: the call took the lock once and gave up, without going on to further
        // attempts. The state readers used inside some rows add no failure of their own.
        EXPECT_EQ(client.counters().lock_failures, 1u);
        EXPECT_THAT(client.HookCalls(), IsEmpty());
        EXPECT_THAT(callback.FlushCalls(), IsEmpty());
        // The lock has to work again before the last check, because GetAllTrackedDataTypes takes
        // it too and would return an empty list while it is refused.
        lock.refuse = false;
        EXPECT_EQ(client.is_connected(), !c.disconnected);
        EXPECT_EQ(client.is_flush_pending(), c.flush_pending);
        EXPECT_THAT(client.GetAllTrackedDataTypes(),
                    ElementsAre(T::kStepCounterWorkout, T::kStepCounterAlwaysOn));
    }
}

// One thread adds and removes heart rate while this one keeps reading. A reader may see the list
// before or after a change but never in between, so just two contents are allowed. The client is
// not connected, so the rounds only change its own lists.
TEST_F(SensorClientTest, TrackedListReadersSeeWholeListsWhileAnotherThreadChangesThem) {
    ASSERT_TRUE(StartWorkout({T::kStepCounterWorkout}));
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Each round must succeed on its own: a start fails if heart rate is still tracked,
            // and a stop fails if it is not.
            EXPECT_TRUE(client_.StartAlwaysOnTracking(Tracking(1000), {T::kHeartRate}));
            EXPECT_TRUE(client_.StopAlwaysOnTracking({T::kHeartRate}));
        }
        done = true;
    });
    // The only two lists a reader may get. Workout types come before always-on types, so heart
    // rate is last even though it is the one that comes and goes.
    const Types without = {T::kStepCounterWorkout};
    const Types with = {T::kStepCounterWorkout, T::kHeartRate};
    int torn = 0;
    while (!done) {
        std::this_thread::yield();
        const Types all = client_.GetAllTrackedDataTypes();
        if (all != without && all != with) ++torn;
        // The workout type is never touched by the other thread, so a false answer would mean that
        // a change to the always-on list had disturbed the reading of the workout list.
        if (!client_.IsTrackingWorkoutDataType(T::kStepCounterWorkout)) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    // A lock that timed out would also give an empty list or false and could pass for a torn read;
    // a count of 0 rules that out on both threads.
    EXPECT_EQ(client_.counters().lock_failures, 0u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
