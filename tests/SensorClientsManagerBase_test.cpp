/*
 * Checks how the router splits one request among several sensor clients, by data type and by kind
 * (workout or always-on), and folds their results into one bool. Tests register fakes through
 * Bench, choose the types they support and the hooks that fail, send a request to the router, then
 * read the fakes' logs and state. RoutedCalls records some of the entry points the router uses on
 * a client, and HookCalls records the lower steps the client then takes. Both logs accumulate, so
 * tests that need tracking in place first clear them before the request they examine. Order
 * matters throughout: fakes are served as they were added, and within a client the workout part
 * goes before the always-on part.
 */
#include "SensorClientsManagerBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The using-declaration makes AddClient callable from Bench without overriding anything, so the
// routing under test is the base class's own.
class TestRouter : public SensorClientsManagerBase {
  public:
    using SensorClientsManagerBase::AddClient;
};

// Leaves value at its default. A test that needs a value to continue from uses ValueOffset
// instead.
SensorDataOffset Offset(SensorDataType type, bool is_segment = false) {
    SensorDataOffset offset;
    offset.data_type.data_type = type;
    offset.data_type.is_segment = is_segment;
    return offset;
}

// An offset that carries a value to continue from.
SensorDataOffset ValueOffset(SensorDataType type, uint32_t value) {
    SensorDataOffset offset = Offset(type);
    offset.value = value;
    return offset;
}

// Builds one offset per type, in the order given; that order shows up again in the expected
// SetOffset calls. The latency of 1000 is the baseline that update tests change to 5000, and tests
// pass exercise types other than 8 to see which config reached a client.
SensorClientConfig Config(const Types& types, int32_t exercise_type = 8, bool is_segment = false) {
    SensorClientConfig config;
    for (SensorDataType type : types) config.offsets.push_back(Offset(type, is_segment));
    config.tracking_config.hal_exercise_type = exercise_type;
    config.tracking_config.max_report_latency_ms = 1000;
    return config;
}

// Later times are written as kStartMs plus a delta, so an expected duration is simply that delta.
constexpr uint64_t kStartMs = 100000;
// Not zero, so that a client which received the earlier duration differs from one that was started
// with 0.
constexpr uint64_t kPreviousDurationMs = 4000;

// A router over connected fakes that report to one recording callback. Table cases build a fresh
// one each.
struct Bench {
    // A connected fake, appended to the routing order.
    FakeSensorClient& AddFake(const std::string& name, Types workout, Types always_on = {}) {
        // Each fake gets its own heap allocation because the router is given a raw pointer and
        // tests keep references. Storing fakes by value would break both once the vector grew and
        // moved its elements.
        fakes.push_back(std::make_unique<FakeSensorClient>(name, &callback, lock));
        FakeSensorClient& fake = *fakes.back();
        fake.SetWorkoutTypes(std::move(workout));
        fake.SetAlwaysOnTypes(std::move(always_on));
        fake.Connect();
        router.AddClient(&fake);
        return fake;
    }

    // Empties the logs but leaves the tracked types and running workouts alone, so a test can
    // start tracking, clear, and then compare the next request's calls exactly.
    void ClearAllCalls() {
        for (auto& fake : fakes) fake->ClearCalls();
        callback.Clear();
    }

    // Passes on the router's combined result. A start through this helper carries 4000 ms of
    // earlier activity, while tests that call StartTracking or StartWorkoutTracking themselves
    // pass 0.
    bool Start(const Types& types, bool is_paused = false) {
        return router.StartTracking(Config(types), kStartMs, kPreviousDurationMs, is_paused);
    }

    // The declaration order matters because members are destroyed in reverse: first the router,
    // then the fakes it was given pointers to, then the callback and lock that were handed to the
    // fakes. Moving the router above the fakes would let it outlive its clients.
    GlobalLock lock;
    RecordingClientCallback callback;
    std::vector<std::unique_ptr<FakeSensorClient>> fakes;
    TestRouter router;
};

// TEST_F bodies are members of classes derived from this fixture, so protected inheritance lets
// them use AddFake, Start and router by plain name.
class SensorClientsManagerBaseTest : public testing::Test, protected Bench {};

// ---- StartTracking ----------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, StartOfTypesNoClientSupportsCallsNoClient) {
    FakeSensorClient& heart = AddFake("heart", {T::kHeartRate}, {T::kHeartRate});
    FakeSensorClient& steps = AddFake("steps", {T::kStepCounterWorkout});

    // A request that concerns no client counts as success. The checks below also rule out
    // preparatory steps such as SetOffset or PushCalibration.
    EXPECT_TRUE(Start({T::kUnsupported, T::kSleep}));

    for (FakeSensorClient* fake : {&heart, &steps}) {
        EXPECT_THAT(fake->HookCalls(), IsEmpty()) << fake->GetName();
        EXPECT_THAT(fake->RoutedCalls(), IsEmpty()) << fake->GetName();
        EXPECT_THAT(fake->GetAllTrackedDataTypes(), IsEmpty()) << fake->GetName();
    }
}

TEST_F(SensorClientsManagerBaseTest, StartSplitsEachClientsShareBetweenWorkoutAndAlwaysOn) {
    // Heart rate is both kinds for `both` (workout wins), always-on only for `passive`; `helper`
    // produces nothing asked for but runs during the workout for the step counter.
    FakeSensorClient& both =
            AddFake("both", {T::kStepCounterWorkout, T::kHeartRate}, {T::kHeartRate});
    FakeSensorClient& passive = AddFake("passive", {}, {T::kHeartRate});
    FakeSensorClient& helper = AddFake("helper", {});
    std::optional<SensorTrackingConfig> helper_config;
    helper.SetWorkoutEventRule([&](SensorDataType type, WorkoutEvent event,
                                   const std::optional<SensorTrackingConfig>& config) {
        if (type != T::kStepCounterWorkout || event != WorkoutEvent::kStart) return false;
        // Stored only after the filter above has matched, so the saved config is the one offered
        // with the step counter's start and not one from some other query.
        helper_config = config;
        return true;
    });
    both.SetOffsetResult(T::kHeartRate, true);  // heart rate continues from a value

    EXPECT_TRUE(Start({T::kStepCounterWorkout, T::kHeartRate}));

    // One SetOffset per type in request order, then a single calibration push, offset push and
    // start for the whole workout. One accepted offset is enough to resume: heart rate's was
    // accepted, the step counter's was not.
    EXPECT_THAT(both.HookCalls(),
                ElementsAre("SetOffset(kStepCounterWorkout)", "SetOffset(kHeartRate)",
                            "PushCalibration", "PushWorkoutOffset", "ResumeWorkout"));
    EXPECT_THAT(both.RoutedCalls(),
                ElementsAre("StartWorkoutTracking(kStepCounterWorkout kHeartRate; resume=1)"));
    EXPECT_THAT(both.GetTrackedWorkoutDataTypes(),
                ElementsAre(T::kStepCounterWorkout, T::kHeartRate));
    // Both types are kept for the workout offset, although only heart rate's offset was accepted.
    EXPECT_THAT(both.workout_offset_data_types(),
                ElementsAre(T::kStepCounterWorkout, T::kHeartRate));
    EXPECT_THAT(both.always_on_data_types(), IsEmpty());
    EXPECT_EQ(both.total_active_duration_ms(), kPreviousDurationMs);
    EXPECT_EQ(both.active_stretch_start_ms(), kStartMs);

    // The same heart rate request takes the always-on path here, because this client does not
    // support the type for a workout.
    EXPECT_THAT(passive.HookCalls(), ElementsAre("SetOffset(kHeartRate)", "PushCalibration",
                                                 "PushAlwaysOnOffset", "StartAlwaysOn"));
    EXPECT_THAT(passive.always_on_data_types(), ElementsAre(T::kHeartRate));
    EXPECT_FALSE(passive.is_workout_active());
    EXPECT_EQ(passive.always_on_config().max_report_latency_ms, 1000u);

    // There is no SetOffset because the helper has no share of the types, yet calibration and
    // workout offset are still pushed. It gets StartWorkout while `both` gets ResumeWorkout:
    // resuming is decided per client, from that client's own offsets.
    EXPECT_THAT(helper.HookCalls(),
                ElementsAre("PushCalibration", "PushWorkoutOffset", "StartWorkout"));
    EXPECT_THAT(helper.RoutedCalls(), ElementsAre("StartWorkoutTracking(; resume=0)"));
    EXPECT_TRUE(helper.is_workout_active());
    // A workout can be active with an empty type list, so code must not infer from the list that
    // nothing is running.
    EXPECT_THAT(helper.GetAllTrackedDataTypes(), IsEmpty());
    ASSERT_TRUE(helper_config.has_value());
    EXPECT_EQ(helper_config->hal_exercise_type, 8);
}

TEST(SensorClientsManagerBaseStartTest, WorkoutResumesOnlyWhenAWorkoutOffsetIsAccepted) {
    struct Case {
        const char* name;
        bool workout_offset_accepted;
        bool always_on_offset_accepted;
        const char* expected_start_hook;
    };
    const Case cases[] = {
            {"fresh", false, false, "StartWorkout"},
            {"workout continues", true, false, "ResumeWorkout"},
            // The passive value continues; the exercise still starts from zero.
            {"only passive continues", false, true, "StartWorkout"},
            {"both continue", true, true, "ResumeWorkout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        // One client supports both step types, so both offset results meet in the same client and
        // could be mixed up.
        FakeSensorClient& fake =
                b.AddFake("steps", {T::kStepCounterWorkout}, {T::kStepCounterAlwaysOn});
        fake.SetOffsetResult(T::kStepCounterWorkout, c.workout_offset_accepted);
        fake.SetOffsetResult(T::kStepCounterAlwaysOn, c.always_on_offset_accepted);

        // The always-on type comes first, so its offset is handled before the workout's. A flag
        // shared between the two kinds would make the "only passive continues" case resume
        // wrongly.
        EXPECT_TRUE(b.Start({T::kStepCounterAlwaysOn, T::kStepCounterWorkout}));

        const Calls calls = fake.HookCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.expected_start_hook), 1);
        // Together with the check above, this rules out that both start hooks ran. In the "fresh"
        // case, for example, StartWorkout counts 1 and ResumeWorkout 0, which adds up to 1.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartWorkout") +
                          std::count(calls.begin(), calls.end(), "ResumeWorkout"),
                  1);
    }
}

TEST(SensorClientsManagerBaseStartTest, PausedStartPausesAfterStartingAndStopsOnPauseFailure) {
    for (const bool pause_succeeds : {true, false}) {
        SCOPED_TRACE(pause_succeeds ? "pause succeeds" : "pause fails");
        Bench b;
        FakeSensorClient& fake = b.AddFake("fake", {T::kHeartRate}, {T::kStepCounterAlwaysOn});
        fake.SetHookResult(Hook::kPauseWorkout, pause_succeeds);

        // The failed pause fails the whole request, even though the workout's start hook had
        // succeeded just before it.
        EXPECT_EQ(b.Start({T::kHeartRate, T::kStepCounterAlwaysOn}, /*is_paused=*/true),
                  pause_succeeds);

        if (pause_succeeds) {
            // The pause falls between the workout start and the always-on start, so passive
            // tracking begins as usual even when the exercise starts paused.
            EXPECT_THAT(fake.HookCalls(),
                        ElementsAre("SetOffset(kHeartRate)", "SetOffset(kStepCounterAlwaysOn)",
                                    "PushCalibration", "PushWorkoutOffset", "StartWorkout",
                                    "PauseWorkout", "PushAlwaysOnOffset", "StartAlwaysOn"));
            EXPECT_TRUE(fake.is_workout_paused());
            EXPECT_THAT(fake.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));
        } else {
            // The workout part failed: the always-on part is not attempted.
            EXPECT_THAT(fake.HookCalls(),
                        ElementsAre("SetOffset(kHeartRate)", "SetOffset(kStepCounterAlwaysOn)",
                                    "PushCalibration", "PushWorkoutOffset", "StartWorkout",
                                    "PauseWorkout"));
            EXPECT_FALSE(fake.is_workout_paused());
            EXPECT_THAT(fake.always_on_data_types(), IsEmpty());
        }
        // The pause is stamped with the start time: no active time has passed.
        EXPECT_EQ(fake.accumulated_duration_ms(), 0u);
    }
}

TEST_F(SensorClientsManagerBaseTest, FailedCalibrationPushSkipsOnlyThatClient) {
    // The failing client is added first, so a router that gave up at the first error would never
    // reach the healthy one.
    FakeSensorClient& failing = AddFake("failing", {T::kHeartRate});
    FakeSensorClient& healthy = AddFake("healthy", {T::kHeartRate});
    failing.SetHookResult(Hook::kPushCalibration, false);

    EXPECT_FALSE(Start({T::kHeartRate}));

    // Calibration is pushed before StartWorkoutTracking is called, so a failed push means that the
    // start is not even attempted on this client.
    EXPECT_THAT(failing.RoutedCalls(), IsEmpty());
    EXPECT_FALSE(failing.is_workout_active());
    EXPECT_EQ(failing.counters().push_calibration_failures, 1u);
    EXPECT_TRUE(healthy.IsTrackingWorkoutDataType(T::kHeartRate));
}

// ---- Passive and exercise step counting together ----------------------------------------------

TEST(SensorClientsManagerBaseStopTest, PassiveAndExerciseStartedTogetherStopIndependently) {
    // Each row stops one kind first and names the type that must survive and the single hook
    // expected. Running both orders shows that neither kind depends on the other.
    struct Case {
        const char* name;
        SensorDataType first_stop;
        SensorDataType still_running;
        const char* first_stop_hook;
    };
    const Case cases[] = {
            {"passive first", T::kStepCounterAlwaysOn, T::kStepCounterWorkout, "StopAlwaysOn"},
            {"exercise first", T::kStepCounterWorkout, T::kStepCounterAlwaysOn, "StopWorkout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        FakeSensorClient& steps =
                b.AddFake("steps", {T::kStepCounterWorkout}, {T::kStepCounterAlwaysOn});

        ASSERT_TRUE(b.Start({T::kStepCounterAlwaysOn, T::kStepCounterWorkout}));
        EXPECT_THAT(steps.GetTrackedWorkoutDataTypes(), ElementsAre(T::kStepCounterWorkout));
        EXPECT_THAT(steps.always_on_data_types(), ElementsAre(T::kStepCounterAlwaysOn));

        steps.ClearCalls();
        ASSERT_TRUE(b.router.StopTracking({c.first_stop}));

        // Exactly the stopped kind is ended on the nanoapp; the other keeps running.
        EXPECT_THAT(steps.HookCalls(), ElementsAre(c.first_stop_hook));
        EXPECT_THAT(steps.GetAllTrackedDataTypes(), ElementsAre(c.still_running));
        // Only the step counter's workout type keeps a workout active. After "exercise first" just
        // the always-on type is left, so this must be false.
        EXPECT_EQ(steps.is_workout_active(), c.still_running == T::kStepCounterWorkout);

        steps.ClearCalls();
        ASSERT_TRUE(b.router.StopTracking({c.still_running}));
        EXPECT_THAT(steps.GetAllTrackedDataTypes(), IsEmpty());
        EXPECT_FALSE(steps.is_workout_active());
        // Stopping the last always-on type resets the config: the latency was 1000 after the start
        // and reads 0 now, whichever kind was stopped first.
        EXPECT_EQ(steps.always_on_config().max_report_latency_ms, 0u);
    }
}

// ---- A failing client does not stop the others ------------------------------------------------

TEST(SensorClientsManagerBaseResultTest, OneFailingClientFailsTheRequestButOthersAreServed) {
    // Each row prepares the state its request needs, makes one hook fail on one client, and has a
    // predicate that reads from a client's state whether the request took effect there.
    struct Case {
        const char* name;
        std::function<void(TestRouter&)> prepare;  // with every hook succeeding
        Hook failing_hook;
        std::function<bool(TestRouter&)> request;
        // The text as logged. It is kept apart from failing_hook because the flush entry also
        // carries the kind of buffer, as in "FlushBatchBuffer(kWorkout)".
        const char* hook_call;
        std::function<bool(const FakeSensorClient&)> took_effect;
    };
    const Types heart{T::kHeartRate};
    // The lambda returns void because ASSERT_TRUE leaves its function with a plain return. A
    // failure here therefore ends the lambda but not the test that called it. The type list is
    // captured by copy.
    auto start = [heart](TestRouter& router) {
        ASSERT_TRUE(router.StartTracking(Config(heart), kStartMs, 0, false));
    };
    // The resume case needs a workout that is already paused; otherwise its predicate, "not
    // paused", would hold before the request was made.
    auto start_paused = [heart](TestRouter& router) {
        ASSERT_TRUE(router.StartTracking(Config(heart), kStartMs, 0, true));
    };
    const Case cases[] = {
            {"start", [](TestRouter&) {}, Hook::kStartWorkout,
             [](TestRouter& r) {
                 return r.StartTracking(Config({T::kHeartRate}), kStartMs, 0, false);
             },
             "StartWorkout",
             [](const FakeSensorClient& f) { return f.IsTrackingWorkoutDataType(T::kHeartRate); }},
            {"pause", start, Hook::kPauseWorkout,
             [heart](TestRouter& r) { return r.PauseTracking(heart, kStartMs + 10); },
             "PauseWorkout", [](const FakeSensorClient& f) { return f.is_workout_paused(); }},
            {"resume", start_paused, Hook::kResumeWorkout,
             [heart](TestRouter& r) { return r.ResumeTracking(heart, kStartMs + 10); },
             "ResumeWorkout", [](const FakeSensorClient& f) { return !f.is_workout_paused(); }},
            {"stop", start, Hook::kStopWorkout,
             [heart](TestRouter& r) { return r.StopTracking(heart); }, "StopWorkout",
             [](const FakeSensorClient& f) { return !f.is_workout_active(); }},
            {"flush", start, Hook::kFlushBatchBuffer,
             [heart](TestRouter& r) { return r.Flush(heart); }, "FlushBatchBuffer(kWorkout)",
             [](const FakeSensorClient& f) { return f.is_flush_pending(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.AddFake("first", heart);
        // Placed between two working clients: "first" shows that earlier results stand, "last"
        // that the router goes on after a failure.
        FakeSensorClient& failing = b.AddFake("failing", heart);
        b.AddFake("last", heart);
        c.prepare(b.router);
        b.ClearAllCalls();
        failing.SetHookResult(c.failing_hook, false);

        EXPECT_FALSE(c.request(b.router));

        for (const auto& fake : b.fakes) {
            const Calls calls = fake->HookCalls();
            // The failing client must have been asked exactly once too. This separates a hook that
            // failed from a client that was skipped, and shows that nothing is retried.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), c.hook_call), 1) << fake->GetName();
            // The expected value is true for the two working clients and false for the failing
            // one. In the "stop" case, for example, the failing client must still have an active
            // workout.
            EXPECT_EQ(c.took_effect(*fake), fake.get() != &failing) << fake->GetName();
        }
    }
}

// ---- StopTracking -----------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, StopRoutesEachTypeToWhereItRuns) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate, T::kPace});
    FakeSensorClient& passive = AddFake("passive", {}, {T::kHeartRate});
    FakeSensorClient& helper = AddFake("helper", {});
    // The helper supports no types and is tied to the workout through heart rate alone: its start
    // switches the helper on, and its stop must switch it off again.
    helper.AddWorkoutEvent(T::kHeartRate, WorkoutEvent::kStart);
    helper.AddWorkoutEvent(T::kHeartRate, WorkoutEvent::kStop);
    FakeSensorClient& bystander = AddFake("bystander", {T::kSpeed});
    ASSERT_TRUE(Start({T::kHeartRate, T::kPace}));
    // A separate start gives the bystander a running workout that the stop below does not name.
    ASSERT_TRUE(Start({T::kSpeed}));
    ClearAllCalls();

    EXPECT_TRUE(router.StopTracking({T::kHeartRate}));

    // Pace goes on: its offsets stay and the nanoapp continues it after the stop.
    EXPECT_THAT(workout.RoutedCalls(), IsEmpty());
    // The two types share one workout, so dropping heart rate means stopping it, pushing the
    // offsets that remain and resuming for pace. Without the last two steps, pace would end along
    // with heart rate.
    EXPECT_THAT(workout.HookCalls(), ElementsAre("StopWorkout", "PushWorkoutOffset", "ResumeWorkout"));
    EXPECT_THAT(workout.GetTrackedWorkoutDataTypes(), ElementsAre(T::kPace));
    EXPECT_TRUE(workout.has_workout_started());

    EXPECT_THAT(passive.RoutedCalls(), IsEmpty());
    EXPECT_THAT(passive.HookCalls(), ElementsAre("StopAlwaysOn"));
    EXPECT_THAT(passive.always_on_data_types(), IsEmpty());

    // Heart rate was the helper's only reason to run, so nothing is resumed and its workout offset
    // is cleared, unlike the client above that still tracks pace.
    EXPECT_THAT(helper.RoutedCalls(), ElementsAre("ClearWorkoutOffset"));
    EXPECT_THAT(helper.HookCalls(), ElementsAre("StopWorkout"));
    EXPECT_FALSE(helper.is_workout_active());

    EXPECT_THAT(bystander.HookCalls(), IsEmpty());
    EXPECT_TRUE(bystander.has_workout_started());

    // Stopping the last type ends the workout: offsets forgotten, the next start is a start.
    ClearAllCalls();
    EXPECT_TRUE(router.StopTracking({T::kPace}));
    EXPECT_THAT(workout.RoutedCalls(), ElementsAre("ClearWorkoutOffset"));
    EXPECT_THAT(workout.HookCalls(), ElementsAre("StopWorkout"));
    // Once this flag is down, a later start no longer counts as the continuation of this workout.
    EXPECT_FALSE(workout.has_workout_started());
}

TEST_F(SensorClientsManagerBaseTest, FailedWorkoutStopLeavesTheClientsAlwaysOnPartAlone) {
    FakeSensorClient& steps = AddFake("steps", {T::kStepCounterWorkout}, {T::kStepCounterAlwaysOn});
    ASSERT_TRUE(Start({T::kStepCounterWorkout, T::kStepCounterAlwaysOn}));
    // Set after the start, so that tracking is in place and the stop is the step that fails.
    steps.SetHookResult(Hook::kStopWorkout, false);
    steps.ClearCalls();

    EXPECT_FALSE(router.StopTracking({T::kStepCounterWorkout, T::kStepCounterAlwaysOn}));

    // The workout part is stopped first, and its failure ends this client's share, so StopAlwaysOn
    // is missing even though the request named the always-on type.
    EXPECT_THAT(steps.HookCalls(), ElementsAre("StopWorkout"));
    EXPECT_THAT(steps.GetAllTrackedDataTypes(),
                ElementsAre(T::kStepCounterWorkout, T::kStepCounterAlwaysOn));
}

TEST_F(SensorClientsManagerBaseTest, StopOfAnUntrackedPassiveTypeFails) {
    FakeSensorClient& passive = AddFake("passive", {}, {T::kHeartRate});

    // Supporting the type is enough to involve the client, and the client then fails because it is
    // not tracking it. A type that no client supports is different: it is passed over without an
    // error.
    EXPECT_FALSE(router.StopTracking({T::kHeartRate}));
    EXPECT_EQ(passive.counters().stop_always_on_failures, 1u);
}

// ---- Pause and resume -------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, PauseAndResumeReachEachConcernedClientOnce) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate, T::kPace});
    FakeSensorClient& helper = AddFake("helper", {});
    for (WorkoutEvent event : {WorkoutEvent::kStart, WorkoutEvent::kPause, WorkoutEvent::kResume}) {
        // Tied to pace for all three events, so the helper follows the start, the pause and the
        // resume without producing a type of its own.
        helper.AddWorkoutEvent(T::kPace, event);
    }
    FakeSensorClient& passive = AddFake("passive", {}, {T::kStepCounterAlwaysOn});
    ASSERT_TRUE(Start({T::kHeartRate, T::kPace, T::kStepCounterAlwaysOn}));
    ClearAllCalls();

    // The workout client supports two of these types, so a router that forwarded the request per
    // type would pause it twice.
    const Types request{T::kHeartRate, T::kPace, T::kStepCounterAlwaysOn};
    EXPECT_TRUE(router.PauseTracking(request, kStartMs + 3000));
    EXPECT_THAT(workout.HookCalls(), ElementsAre("PauseWorkout"));
    EXPECT_THAT(helper.HookCalls(), ElementsAre("PauseWorkout"));
    // From 100000 to 103000 is 3000 ms. The 4000 ms carried in from before the start are not part
    // of this figure.
    EXPECT_EQ(workout.accumulated_duration_ms(), 3000u);

    EXPECT_TRUE(router.ResumeTracking(request, kStartMs + 5000));
    // The log was not cleared after the pause, so the earlier PauseWorkout is still in front; one
    // new entry per client is what counts.
    EXPECT_THAT(workout.HookCalls(), ElementsAre("PauseWorkout", "ResumeWorkout"));
    EXPECT_THAT(helper.HookCalls(), ElementsAre("PauseWorkout", "ResumeWorkout"));
    // The active stretch restarts at 105000, which keeps the 2000 ms spent paused out of the
    // active time.
    EXPECT_EQ(workout.active_stretch_start_ms(), kStartMs + 5000);

    EXPECT_THAT(passive.HookCalls(), IsEmpty());
    // The counters show that the router never asked this client, which an empty hook log alone
    // could not tell apart from a request turned down before its hook.
    EXPECT_EQ(passive.counters().pause_workout_requests, 0u);
    EXPECT_EQ(passive.counters().resume_workout_requests, 0u);
}

// ---- UpdateTracking ---------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, UpdateReconfiguresEachKindTheOffsetsConcern) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate});
    FakeSensorClient& passive = AddFake("passive", {}, {T::kHeartRate});
    FakeSensorClient& other = AddFake("other", {T::kSpeed});
    ASSERT_TRUE(Start({T::kHeartRate}));
    ASSERT_TRUE(Start({T::kSpeed}));
    ClearAllCalls();

    SensorClientConfig update = Config({T::kHeartRate});
    // Differs from the 1000 set at the start, so the checks below can tell an applied update from
    // an untouched config.
    update.tracking_config.max_report_latency_ms = 5000;
    EXPECT_TRUE(router.UpdateTracking(update));

    // One heart rate offset updates the workout subscription here and the always-on subscription
    // on the passive client, depending on the kind under which each supports the type.
    EXPECT_THAT(workout.HookCalls(), ElementsAre("UpdateSubscription(kWorkout)"));
    EXPECT_EQ(workout.workout_config().max_report_latency_ms, 5000u);
    EXPECT_THAT(passive.HookCalls(), ElementsAre("UpdateSubscription(kAlwaysOn)"));
    EXPECT_EQ(passive.always_on_config().max_report_latency_ms, 5000u);
    EXPECT_THAT(other.HookCalls(), IsEmpty());

    // No offsets: nothing concerns any client.
    EXPECT_TRUE(router.UpdateTracking(SensorClientConfig{}));
}

TEST_F(SensorClientsManagerBaseTest, FailedWorkoutUpdateSkipsThatClientsAlwaysOnUpdate) {
    // Tracks only the passive steps: the workout update fails for want of a workout.
    FakeSensorClient& steps = AddFake("steps", {T::kStepCounterWorkout}, {T::kStepCounterAlwaysOn});
    // Shows that the failure stays with its own client: this one comes later in the order and must
    // still be updated.
    FakeSensorClient& passive = AddFake("passive", {}, {T::kStepCounterAlwaysOn});
    ASSERT_TRUE(Start({T::kStepCounterAlwaysOn}));
    ClearAllCalls();

    SensorClientConfig update = Config({T::kStepCounterWorkout, T::kStepCounterAlwaysOn});
    update.tracking_config.max_report_latency_ms = 5000;
    EXPECT_FALSE(router.UpdateTracking(update));

    // The workout update fails before it reaches the subscription hook, so the failure is visible
    // only in the counter and in the returned false.
    EXPECT_THAT(steps.HookCalls(), IsEmpty());
    EXPECT_EQ(steps.counters().update_workout_failures, 1u);
    // Still the latency from the start. The always-on update would have succeeded, but it is not
    // tried after the failed workout update.
    EXPECT_EQ(steps.always_on_config().max_report_latency_ms, 1000u);
    EXPECT_THAT(passive.HookCalls(), ElementsAre("UpdateSubscription(kAlwaysOn)"));
}

// ---- UpdateOffsets ----------------------------------------------------------------------------

TEST(SensorClientsManagerBaseOffsetsTest, UpdateOffsetsPushesWhatWasAccepted) {
    struct Case {
        const char* name;
        Types offsets;
        bool accepted;
        Calls expected;
    };
    // Offsets are set in request order, but pushes are grouped by kind with the workout first. In
    // "both" the always-on offset is set first, yet PushWorkoutOffset precedes PushAlwaysOnOffset.
    // Each push is followed by an update of that kind's subscription.
    const Case cases[] = {
            {"workout",
             {T::kStepCounterWorkout},
             true,
             {"SetOffset(kStepCounterWorkout)", "PushWorkoutOffset",
              "UpdateSubscription(kWorkout)"}},
            {"always-on",
             {T::kStepCounterAlwaysOn},
             true,
             {"SetOffset(kStepCounterAlwaysOn)", "PushAlwaysOnOffset",
              "UpdateSubscription(kAlwaysOn)"}},
            {"both",
             {T::kStepCounterAlwaysOn, T::kStepCounterWorkout},
             true,
             {"SetOffset(kStepCounterAlwaysOn)", "SetOffset(kStepCounterWorkout)",
              "PushWorkoutOffset", "UpdateSubscription(kWorkout)", "PushAlwaysOnOffset",
              "UpdateSubscription(kAlwaysOn)"}},
            {"declined",
             {T::kStepCounterAlwaysOn, T::kStepCounterWorkout},
             false,
             {"SetOffset(kStepCounterAlwaysOn)", "SetOffset(kStepCounterWorkout)"}},
            {"unsupported", {T::kSleep}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        FakeSensorClient& steps =
                b.AddFake("steps", {T::kStepCounterWorkout}, {T::kStepCounterAlwaysOn});
        ASSERT_TRUE(b.Start({T::kStepCounterWorkout, T::kStepCounterAlwaysOn}));
        steps.ClearCalls();
        // Applied after the start, so that the offsets set during setup are not affected by the
        // case.
        steps.SetHookResult(Hook::kSetOffset, c.accepted);

        std::vector<SensorDataOffset> offsets;
        for (SensorDataType type : c.offsets) offsets.push_back(Offset(type));
        // True in all five cases: a declined offset or an unsupported type means there is nothing
        // to push, not that the request failed.
        EXPECT_TRUE(b.router.UpdateOffsets(offsets, 60000));

        EXPECT_EQ(steps.HookCalls(), c.expected);
    }
}

TEST_F(SensorClientsManagerBaseTest, UpdateOffsetsStopsAtAnUntrackedTypeForThatClientOnly) {
    // Every client supports pace and heart rate for the workout, but not all track both.
    FakeSensorClient& heart_only = AddFake("heart only", {T::kPace, T::kHeartRate});
    FakeSensorClient& full = AddFake("full", {T::kPace, T::kHeartRate});
    FakeSensorClient& pace_only = AddFake("pace only", {T::kPace, T::kHeartRate});
    // Started on the fakes directly. A start through the router would give both types to all three
    // clients, since each of them supports both, and none would be left with an untracked type.
    ASSERT_TRUE(heart_only.StartWorkoutTracking({}, {T::kHeartRate}, kStartMs, 0, false));
    ASSERT_TRUE(full.StartWorkoutTracking({}, {T::kPace, T::kHeartRate}, kStartMs, 0, false));
    ASSERT_TRUE(pace_only.StartWorkoutTracking({}, {T::kPace}, kStartMs, 0, false));
    ClearAllCalls();

    // Pace comes first, and that decides how far each client gets. "heart only" stops at once and
    // never reaches the heart rate it does track, "pace only" sets pace and stops at heart rate,
    // and "full" completes both. The two incomplete clients make the result false.
    EXPECT_FALSE(router.UpdateOffsets({ValueOffset(T::kPace, 2), ValueOffset(T::kHeartRate, 70)},
                                      60000));

    // The untracked type ends the client's share: later offsets are not set, nothing is pushed.
    EXPECT_THAT(heart_only.HookCalls(), IsEmpty());
    EXPECT_THAT(pace_only.HookCalls(), ElementsAre("SetOffset(kPace)"));
    EXPECT_THAT(full.HookCalls(), ElementsAre("SetOffset(kPace)", "SetOffset(kHeartRate)",
                                              "PushWorkoutOffset", "UpdateSubscription(kWorkout)"));
    // The duration in the request replaces the 0 given at the start, along with the pushed
    // offsets.
    EXPECT_EQ(full.total_active_duration_ms(), 60000u);
}

// ---- Flush ------------------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, FlushGivesEachClientItsShareAndCompletesPerClient) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate});
    FakeSensorClient& passive = AddFake("passive", {}, {T::kStepCounterAlwaysOn});
    FakeSensorClient& other = AddFake("other", {T::kSwim});
    ASSERT_TRUE(Start({T::kHeartRate, T::kStepCounterAlwaysOn}));
    ClearAllCalls();

    // The unsupported type is dropped without failing the request, and appears in neither client's
    // share below.
    EXPECT_TRUE(router.Flush({T::kHeartRate, T::kUnsupported, T::kStepCounterAlwaysOn}));

    EXPECT_THAT(workout.HookCalls(), ElementsAre("FlushBatchBuffer(kWorkout)"));
    EXPECT_THAT(workout.flush_data_types(), ElementsAre(T::kHeartRate));
    EXPECT_THAT(passive.HookCalls(), ElementsAre("FlushBatchBuffer(kAlwaysOn)"));
    EXPECT_THAT(passive.flush_data_types(), ElementsAre(T::kStepCounterAlwaysOn));
    EXPECT_THAT(other.HookCalls(), IsEmpty());
    // A successful Flush only means that it was requested. Completion is reported per client, once
    // that client acknowledges or the flush is aborted.
    EXPECT_THAT(callback.FlushCalls(), IsEmpty());

    workout.AckFlush();
    EXPECT_THAT(callback.FlushCalls(), ElementsAre(Types{T::kHeartRate}));

    // The abort completes only what is still outstanding.
    router.AbortFlush();
    EXPECT_THAT(callback.FlushCalls(),
                ElementsAre(Types{T::kHeartRate}, Types{T::kStepCounterAlwaysOn}));
    // This client had already completed, so the abort must not count it again or report its types
    // a second time.
    EXPECT_EQ(workout.counters().aborted_flushes, 0u);
    EXPECT_EQ(passive.counters().aborted_flushes, 1u);
    EXPECT_FALSE(passive.is_flush_pending());
}

TEST_F(SensorClientsManagerBaseTest, FlushOfTypesNoClientSupportsCompletesNothing) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate});
    ASSERT_TRUE(Start({T::kHeartRate}));
    ClearAllCalls();

    EXPECT_TRUE(router.Flush({T::kSleep, T::kUnsupported}));

    EXPECT_THAT(workout.HookCalls(), IsEmpty());
    // Although Flush returned true, no completion follows when no client took a share, so a caller
    // must not wait for one.
    EXPECT_THAT(callback.FlushCalls(), IsEmpty());
}

// ---- Aggregations -----------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, SetAggregationsOffersEveryConfigToEveryClient) {
    FakeSensorClient& first = AddFake("first", {T::kHeartRate});
    // Supports no type at all, yet must be offered the same configs: aggregation settings are not
    // filtered by what a client supports.
    FakeSensorClient& second = AddFake("second", {});
    const std::vector<SensorClientConfig> configs = {
            Config({T::kHeartRate}, 8, /*is_segment=*/true),
            Config({T::kPace}, 8, /*is_segment=*/false)};  // refused by every client

    // Returns true even though each client refuses the second config; a refusal does not fail the
    // request.
    EXPECT_TRUE(router.SetAggregations(configs, Config({T::kHeartRate}, 9)));

    for (FakeSensorClient* fake : {&first, &second}) {
        EXPECT_THAT(fake->RoutedCalls(), ElementsAre("SetAggregation(kHeartRate; segment)",
                                                     "SetAggregation(kPace; segment)"));
        ASSERT_TRUE(fake->aggregation_config().has_value());
        // The 9 comes from the separate tracking config in the second argument, not from the 8 in
        // the aggregation configs.
        EXPECT_EQ(fake->workout_config().hal_exercise_type, 9);
    }
}

TEST_F(SensorClientsManagerBaseTest, StartAggregationReplacesEachClientsWorkoutTypesWithItsShare) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate, T::kPace});
    FakeSensorClient& helper = AddFake("helper", {});
    std::optional<SensorTrackingConfig> helper_config;
    helper.SetWorkoutEventRule([&](SensorDataType type, WorkoutEvent event,
                                   const std::optional<SensorTrackingConfig>& config) {
        // Saved before the type and event are checked, so this holds the config of the latest
        // query, whether or not the rule matched.
        helper_config = config;
        return type == T::kPace && event == WorkoutEvent::kStart;
    });
    FakeSensorClient& other = AddFake("other", {T::kSwim});
    ASSERT_TRUE(Start({T::kHeartRate, T::kPace}));
    ClearAllCalls();
    // Exercise types 13 and 14 tell the two configs apart, and both differ from the 8 used by the
    // start above, so a leftover config would be noticed.
    const std::vector<SensorClientConfig> configs = {Config({T::kPace}, 13, true),
                                                     Config({T::kHeartRate}, 14, true)};

    EXPECT_TRUE(router.StartAggregation(configs, {T::kPace}, 7'000'000'000));

    EXPECT_THAT(workout.RoutedCalls(), ElementsAre("StartAggregationTracking(kPace)"));
    // The client tracked heart rate and pace before. The aggregation replaces that list with its
    // share of the request instead of adding to it, so heart rate is gone.
    EXPECT_THAT(workout.GetTrackedWorkoutDataTypes(), ElementsAre(T::kPace));
    EXPECT_EQ(workout.workout_config().hal_exercise_type, 13);
    // The helper is handed pace although it does not produce it, whereas an ordinary workout start
    // gives a helper an empty type list.
    EXPECT_THAT(helper.RoutedCalls(), ElementsAre("StartAggregationTracking(kPace)"));
    ASSERT_TRUE(helper_config.has_value());
    EXPECT_EQ(helper_config->hal_exercise_type, 13);
    EXPECT_THAT(other.RoutedCalls(), IsEmpty());
}

TEST_F(SensorClientsManagerBaseTest, StartAggregationWithoutConfigsTouchesNoClient) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate});
    ASSERT_TRUE(Start({T::kHeartRate}));
    ClearAllCalls();

    // An empty config list is a failure here, unlike an UpdateTracking without offsets, which
    // succeeds. The running workout must come through unchanged.
    EXPECT_FALSE(router.StartAggregation({}, {T::kHeartRate}, 7'000'000'000));

    EXPECT_THAT(workout.RoutedCalls(), IsEmpty());
    EXPECT_THAT(workout.GetTrackedWorkoutDataTypes(), ElementsAre(T::kHeartRate));
}

TEST_F(SensorClientsManagerBaseTest, PauseAggregationPausesEachClientsTrackedShare) {
    FakeSensorClient& workout = AddFake("workout", {T::kHeartRate, T::kPace});
    FakeSensorClient& idle = AddFake("idle", {T::kHeartRate, T::kPace});  // supports, not tracking
    // Started directly on one fake. Through the router, "idle" would have been started as well,
    // since it supports the same types.
    ASSERT_TRUE(workout.StartWorkoutTracking({}, {T::kHeartRate, T::kPace}, kStartMs, 0, false));
    ClearAllCalls();

    EXPECT_TRUE(router.PauseAggregation({T::kPace, T::kSwim, T::kHeartRate}, kStartMs + 2500));

    // The share keeps the order of the request, pace before heart rate, even though tracking began
    // in the other order. Swim is dropped because this client does not track it.
    EXPECT_THAT(workout.RoutedCalls(), ElementsAre("PauseAggregationTracking(kPace kHeartRate)"));
    EXPECT_THAT(workout.HookCalls(), ElementsAre("PauseWorkout"));
    // From 100000 to 102500 is 2500 ms of active time up to the pause.
    EXPECT_EQ(workout.accumulated_duration_ms(), 2500u);
    EXPECT_THAT(idle.RoutedCalls(), IsEmpty());
}

TEST(SensorClientsManagerBaseAggregationTest, StopAggregationSparesClientsThatKeepAType) {
    struct Case {
        const char* name;
        Types keep;
        bool heart_stopped;
        bool pace_stopped;
    };
    // A client is stopped whole or not at all. In "keep pace" the second client tracks pace and
    // speed, and keeping pace spares speed too, while the heart client keeps none of its types and
    // is stopped.
    const Case cases[] = {
            {"keep nothing", {}, true, true},
            {"keep pace", {T::kPace}, true, false},
            {"keep both", {T::kPace, T::kHeartRate}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        FakeSensorClient& heart = b.AddFake("heart", {T::kHeartRate});
        FakeSensorClient& pace = b.AddFake("pace", {T::kPace, T::kSpeed});
        FakeSensorClient& idle = b.AddFake("idle", {T::kSwim});
        ASSERT_TRUE(b.Start({T::kHeartRate, T::kPace, T::kSpeed}));
        b.ClearAllCalls();

        EXPECT_TRUE(b.router.StopAggregation(c.keep));

        EXPECT_EQ(heart.RoutedCalls(),
                  c.heart_stopped ? Calls{"StopAggregationTracking(kHeartRate)"} : Calls{});
        // When the client is stopped, the call names its full tracked list, including speed, which
        // appears in none of the keep lists.
        EXPECT_EQ(pace.RoutedCalls(),
                  c.pace_stopped ? Calls{"StopAggregationTracking(kPace kSpeed)"} : Calls{});
        EXPECT_EQ(pace.is_workout_active(), !c.pace_stopped);
        // Nothing was started on this client, so it gets no stop call even in the "keep nothing"
        // case.
        EXPECT_THAT(idle.RoutedCalls(), IsEmpty());
    }
}

// ---- Tracked lists ----------------------------------------------------------------------------

TEST_F(SensorClientsManagerBaseTest, TrackedListsConcatenateInClientOrder) {
    AddFake("first", {T::kHeartRate}, {T::kStepCounterAlwaysOn});
    AddFake("second", {T::kHeartRate, T::kPace});
    // The always-on type is requested first, yet the lists below are ordered by client and kind,
    // not by request.
    ASSERT_TRUE(Start({T::kStepCounterAlwaysOn, T::kHeartRate, T::kPace}));

    // Heart rate appears twice because both clients track it. The lists are joined without
    // removing duplicates, so their length is not the number of distinct types.
    EXPECT_THAT(router.GetTrackedWorkoutDataTypes(),
                ElementsAre(T::kHeartRate, T::kHeartRate, T::kPace));
    // Within one client the workout types come before the always-on ones, so the first client
    // gives heart rate and then the passive step counter before the second client's types follow.
    EXPECT_THAT(router.GetAllTrackedDataTypes(),
                ElementsAre(T::kHeartRate, T::kStepCounterAlwaysOn, T::kHeartRate, T::kPace));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
