// The hmo clients against the simulated context hub over the real socket: a workout seen by the
// listener, goals and offsets across a nanoapp restart, the nanoapp's own state kept by the host,
// and the geoid height path through the altitude service.
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "AvailabilityHelper.h"
#include "HealthServices.h"
#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "NanoappIds.h"
#include "clients/hmo/HmoClient.h"
#include "sim/ContextHubSimulator.h"
#include "sim/EchoNanoapp.h"
#include "sim/HmoNanoapp.h"
#include "sim/SimAltitudeService.h"
#include "support/RecordingClientCallback.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace msg = ::hmo::msg;
namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using namespace std::chrono_literals;
using sim::ContextHubSimulator;
using sim::HmoNanoapp;
using testing_support::RecordingClientCallback;
using testing_support::RecordingListener;
using testing_support::TempHostRoot;
using T = SensorDataType;

const uint64_t kPublisherApp = MakeNanoappId(kSensorPublisherAppNumber);
const uint64_t kWellnessApp = MakeNanoappId(kWellnessAppNumber);
const uint64_t kElevationApp = MakeNanoappId(kElevationAppNumber);
constexpr auto kTimeout = 10s;

// The numbers are cast unchecked, so a caller must pass values that exist in the enum.
std::vector<msg::DataTypeDerivation> Derivations(std::initializer_list<int> values) {
    std::vector<msg::DataTypeDerivation> list;
    for (int value : values) list.push_back(static_cast<msg::DataTypeDerivation>(value));
    return list;
}

// Registered last for a nanoapp listed last: its connection shows that every other client has
// finished its own (connections are handled in list order on the receive thread).
class SyncClient : public NanoappSensorClient {
  public:
    explicit SyncClient(const GlobalLock& lock)
        : NanoappSensorClient(nullptr, lock, MakeNanoappId(0xFFFFFE)) {}
    // Runs on the receive thread while a test waits on its own, hence the mutex. Connections are
    // counted, not flagged, so that a reconnection can be told from the first connection: a test
    // waits for 1 at the start and for 2 after one drop.
    void OnNanoappConnected() override {
        std::lock_guard lock(mutex_);
        ++connections_;
        changed_.notify_all();
    }
    // Returns at once if the count was reached before the call, so a connection made early is not
    // missed. The result is false if ten seconds pass first.
    bool WaitForConnections(uint32_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return connections_ >= count; });
    }

  protected:
    // Both subscriptions report success without sending anything, since this client is there only
    // for its connection.
    bool SubscribeForBatchingData(SensorCounterType, uint32_t) override { return true; }
    bool SubscribeForStreamingData(SensorCounterType) override { return true; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t connections_ = 0;
};

// Both intervals are 0 so that a test sees little traffic beyond what it asks for; the geoid test
// sets its own interval to 1.
HmoNanoapp::Options QuietOptions(uint64_t sample_period_ms) {
    HmoNanoapp::Options options;
    options.sample_period_ms = sample_period_ms;
    options.max_chunk_bytes = 64;  // most batches travel in several chunks
    options.persistent_configuration_interval_samples = 0;
    options.geoid_poll_interval_samples = 0;
    return options;
}

// Here the clients are built by hand instead of by the daemon, so a test picks the views and the
// callback it needs. The order is AddNanoapp and AddClient first, then Connect, and only then
// tracking calls and ticks.
class HmoEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NanoappConnectionsManager::ResetInstanceForTest();
        binder_test::ResetServiceManager();
        // Puts these types back to unknown availability, so that no test starts from what an
        // earlier one reported.
        OnAvailabilityUnknown({T::kStepCounterWorkout, T::kCaloriesTotalWorkout, T::kHeartRate,
                               T::kHeartRateStats});
    }
    void TearDown() override {
        // The nanoapps fall silent first, so no new samples are produced while the connection is
        // being taken down.
        for (auto& nanoapp : nanoapps_) nanoapp->StopTicking();
        // Joins the receive thread before the clients go away.
        NanoappConnectionsManager::ResetInstanceForTest();
        // The next test's service makes its clients afresh, with its own lock.
        SensorClientsManager::ResetClientInstancesForTest();
    }

    std::shared_ptr<HmoNanoapp> AddNanoapp(uint64_t app_id, std::vector<msg::CanonicalType> types,
                                           HmoNanoapp::Options options) {
        auto nanoapp =
                std::make_shared<HmoNanoapp>(app_id, std::move(types), sim::PersonModel(), options);
        // EXPECT is used because a fatal ASSERT returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_TRUE(hub_.AddNanoapp(nanoapp));
        nanoapps_.push_back(nanoapp);
        return nanoapp;
    }
    // The fixture owns the client and the caller only borrows the pointer. It stays valid when
    // more clients are added, because the vector holds unique_ptrs and growing it does not move
    // the clients themselves. The callback is not owned and must outlive the connection; it may be
    // null, as in the geoid test.
    HmoClient* AddClient(const char* name, msg::CanonicalType type,
                         std::initializer_list<int> derivations, uint64_t app_id,
                         SensorClientCallback* callback) {
        clients_.push_back(std::make_unique<HmoClient>(name, type, Derivations(derivations),
                                                       callback, app_id, lock_));
        return clients_.back().get();
    }
    // Starts the hub and connects every client to it; returns once each has seen its nanoapp.
    void Connect() {
        ASSERT_TRUE(hub_.AddNanoapp(std::make_shared<sim::EchoNanoapp>(sync_.GetNanoappId())));
        ASSERT_TRUE(hub_.Start());
        auto manager = NanoappConnectionsManager::MakeInstance([] {});
        ASSERT_NE(manager, nullptr);
        // Every client is registered before ConnectToChre, with sync_ after the others, which is
        // what lets a single wait on sync_ stand for all of them.
        for (auto& client : clients_) manager->Register(client.get());
        manager->Register(&sync_);
        ASSERT_TRUE(NanoappConnectionsManager::ConnectToChre());
        ASSERT_TRUE(sync_.WaitForConnections(1));
    }

    TempHostRoot root_;  // first: the hub's socket and the clients' files live under it
    ContextHubSimulator hub_;
    // Shared by every client of the fixture. It is declared ahead of sync_ because members are
    // initialised in order and sync_ takes it in its initialiser.
    GlobalLock lock_;
    std::vector<std::shared_ptr<HmoNanoapp>> nanoapps_;
    std::vector<std::unique_ptr<HmoClient>> clients_;
    SyncClient sync_{lock_};
};

// The values the listener saw for one data type, in delivery order.
struct Seen {
    std::vector<hal::MetricData> metrics;
    std::vector<hal::StatsData> stats;
};

// Flattens the calls into one sequence per kind, keeping the order of calls and of updates within
// each call. Updates of other kinds or other types are skipped, and a type that never arrived
// gives two empty lists. HEART_RATE_BPM fills metrics, for example, while HEART_RATE_BPM_STATS
// fills stats.
Seen SeenOf(const std::vector<std::vector<hal::DataUpdate>>& calls, hal::DataType type) {
    Seen seen;
    for (const auto& call : calls) {
        for (const auto& update : call) {
            if (update.getTag() == hal::DataUpdate::Tag::metricData) {
                const auto& metric = update.get<hal::DataUpdate::Tag::metricData>();
                if (metric.dataType == type) seen.metrics.push_back(metric);
            } else if (update.getTag() == hal::DataUpdate::Tag::statsData) {
                const auto& stats = update.get<hal::DataUpdate::Tag::statsData>();
                if (stats.dataType == type) seen.stats.push_back(stats);
            }
        }
    }
    return seen;
}

TEST_F(HmoEndToEndTest, WorkoutTotalsAndStatisticsReachTheListenerOncePerSecond) {
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    // The service is made directly, not through StartHealthServices, so that it can be given this
    // test's three clients.
    auto service = ndk::SharedRefBase::make<HealthServices>();
    // Five values a second per view: the listener must still be called about once a second.
    auto publisher = AddNanoapp(kPublisherApp,
                                {msg::CANONICAL_TYPE_STEPS, msg::CANONICAL_TYPE_HEART_RATE,
                                 msg::CANONICAL_TYPE_STEPS_PER_MINUTE},
                                QuietOptions(200));
    // Calories come from a second nanoapp, so the listener's deliveries have to bring together
    // data from two sources.
    auto wellness = AddNanoapp(kWellnessApp, {msg::CANONICAL_TYPE_CALORIES}, QuietOptions(200));
    HmoClient* calories = AddClient("Calories", msg::CANONICAL_TYPE_CALORIES, {20, 21, 22},
                                    kWellnessApp, service.get());
    HmoClient* steps = AddClient("Steps", msg::CANONICAL_TYPE_STEPS, {20, 21, 22}, kPublisherApp,
                                 service.get());
    HmoClient* heart_rate = AddClient("Sensor Publisher Heart Rate", msg::CANONICAL_TYPE_HEART_RATE,
                                      {10, 11, 12}, kPublisherApp, service.get());
    // Done before Connect, because from then on the clients may call the service from the receive
    // thread.
    ASSERT_TRUE(service->InitializeWithClientsManager(
            SensorClientsManager::CreateForTest({calories, steps, heart_rate})));
    ASSERT_TRUE(service->setDataListener(listener).isOk());
    Connect();

    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 1000;
    // Taken before tracking starts, so the elapsed time covers every delivery that is counted
    // later.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(service->startTracking(
                               config,
                               {hal::DataType::EXERCISE_STEP_COUNT,
                                hal::DataType::EXERCISE_ALL_CALORIES, hal::DataType::HEART_RATE_BPM,
                                hal::DataType::HEART_RATE_BPM_STATS},
                               {}, false)
                        .isOk());
    publisher->StartTicking(200ms);
    wellness->StartTicking(200ms);

    ASSERT_TRUE(listener->WaitFor(
            [](const RecordingListener& l) {
                // Four deliveries at about one a second take some four seconds, well inside the
                // timeout. Statistics and calories are asked for by name because the checks below
                // need at least one of each.
                const auto calls = l.DataCalls();
                return calls.size() >= 4 &&
                       !SeenOf(calls, hal::DataType::HEART_RATE_BPM_STATS).stats.empty() &&
                       !SeenOf(calls, hal::DataType::EXERCISE_ALL_CALORIES).metrics.empty();
            },
            kTimeout));
    publisher->StopTicking();
    wellness->StopTicking();
    // Once the last values are through, the listener holds the nanoapps' final totals.
    const double final_steps =
            publisher->Total(msg::CANONICAL_TYPE_STEPS, msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    // The total no longer moves once ticking has stopped, so it is a fixed target. It is rounded
    // because the nanoapp keeps a double while the listener receives an integer.
    ASSERT_TRUE(listener->WaitFor(
            [&](const RecordingListener& l) {
                const Seen seen = SeenOf(l.DataCalls(), hal::DataType::EXERCISE_STEP_COUNT);
                return !seen.metrics.empty() &&
                       seen.metrics.back().value.get<hal::MetricValue::Tag::intValue>() ==
                               static_cast<int32_t>(std::lround(final_steps));
            },
            kTimeout));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto calls = listener->DataCalls();

    // The batch goes out one second after its first update: never more calls than seconds.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // The cast to seconds drops the fraction, and the extra one makes up for it: after 4.7 seconds
    // the value is 4 and up to 5 calls are allowed.
    EXPECT_LE(calls.size(), static_cast<size_t>(seconds) + 1);

    const Seen step_counts = SeenOf(calls, hal::DataType::EXERCISE_STEP_COUNT);
    // With a sample every 200 ms, a one-second batch holds about five step values, so five calls
    // would bring around 25. Equal numbers would mean that values were being sent one by one.
    EXPECT_GT(step_counts.metrics.size(), calls.size()) << "several values per delivery";
    int32_t previous_steps = 0;
    int64_t previous_time = 0;
    for (const auto& metric : step_counts.metrics) {
        const int32_t total = metric.value.get<hal::MetricValue::Tag::intValue>();
        // A total may repeat, since a 200 ms sample need not add a step, but the time must move
        // on. A sample delivered twice would pass the first check and fail the second.
        EXPECT_GE(total, previous_steps);
        EXPECT_GT(metric.timestampNanos, previous_time);
        previous_steps = total;
        previous_time = metric.timestampNanos;
    }
    EXPECT_GT(previous_steps, 0);

    const Seen energy = SeenOf(calls, hal::DataType::EXERCISE_ALL_CALORIES);
    ASSERT_FALSE(energy.metrics.empty());
    float previous_kcal = 0;
    for (const auto& metric : energy.metrics) {
        const float kcal = metric.value.get<hal::MetricValue::Tag::floatValue>();
        EXPECT_GE(kcal, previous_kcal);
        previous_kcal = kcal;
    }
    // Rules out a stream of zeros, which would satisfy the non-decreasing check above.
    EXPECT_GT(previous_kcal, 0.0f);

    const Seen bpm = SeenOf(calls, hal::DataType::HEART_RATE_BPM);
    ASSERT_FALSE(bpm.metrics.empty());
    for (const auto& metric : bpm.metrics) {
        const float value = metric.value.get<hal::MetricValue::Tag::floatValue>();
        // A broad range for a person's heart rate, which also catches a zero sent in place of a
        // reading.
        EXPECT_GT(value, 40.0f);
        EXPECT_LT(value, 200.0f);
    }
    const Seen bpm_stats = SeenOf(calls, hal::DataType::HEART_RATE_BPM_STATS);
    ASSERT_FALSE(bpm_stats.stats.empty());
    for (const auto& stats : bpm_stats.stats) {
        const auto& value = stats.value.get<hal::StatsValue::Tag::floatStatsValue>();
        EXPECT_LE(value.minimumValue, value.averageValue);
        EXPECT_LE(value.averageValue, value.maximumValue);
    }

    const auto availability = listener->AvailabilityCalls();
    EXPECT_FALSE(availability.empty());
    // The service is the clients' callback: stop the receive thread before it goes away.
    NanoappConnectionsManager::ResetInstanceForTest();
}

TEST_F(HmoEndToEndTest, GoalsAndOffsetsOutliveANanoappRestart) {
    RecordingClientCallback callback;
    // One sample stands for a second here, so Tick(10) plays ten seconds of the workout at once.
    auto publisher = AddNanoapp(kPublisherApp, {msg::CANONICAL_TYPE_STEPS}, QuietOptions(1000));
    HmoClient* steps =
            AddClient("Steps", msg::CANONICAL_TYPE_STEPS, {20, 21, 22}, kPublisherApp, &callback);
    Connect();
    SensorTrackingConfig config;
    config.hal_exercise_type = 2;
    ASSERT_TRUE(steps->StartWorkoutTracking(config, {T::kStepCounterWorkout}, 0, 0, false));
    // Of the two goals, 21 at 10 steps is within reach of ten samples and 22 at a million is not.
    // One is therefore achieved before the restart and the other is still pending.
    ASSERT_TRUE(steps->AddGoal({{T::kStepCounterWorkout, 0, false}, {{0, 21, 10.0f, 0, 0}}}));
    ASSERT_TRUE(steps->AddGoal({{T::kStepCounterWorkout, 0, false}, {{0, 22, 1e6f, 0, 0}}}));
    // Both goals must be on the nanoapp before the tick, or the total could go past 10 unobserved.
    ASSERT_TRUE(publisher->WaitUntil(
            [&] {
                return publisher->GoalIds() == std::vector<int32_t>{21, 22};
            },
            kTimeout));

    publisher->Tick(10);  // walking: about 18 steps
    const double steps_before =
            publisher->Total(msg::CANONICAL_TYPE_STEPS, msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
    // Being past 10 is what makes goal 21 due; the nanoapp then drops it from its list and keeps
    // 22.
    ASSERT_GT(steps_before, 10.0);
    EXPECT_EQ(publisher->GoalIds(), std::vector<int32_t>{22});
    // The last value of the tick follows the achieved goal on the socket.
    ASSERT_TRUE(callback.WaitFor(
            [&](const RecordingClientCallback& c) {
                const auto calls = c.EventCalls();
                // The empty check comes first because back needs an element. Seeing the final
                // total as the last event means that the goal event sent ahead of it has been
                // recorded too, so the list read below is complete.
                return !calls.empty() && calls.back().first == SensorEventType::kMetricDataEvent &&
                       std::get<uint32_t>(calls.back().second.back().payload) ==
                               static_cast<uint32_t>(steps_before);
            },
            kTimeout));
    std::vector<int32_t> achieved;
    for (const auto& [type, events] : callback.EventCalls()) {
        // Other events are passed over because their payload is a different alternative of the
        // variant, and std::get would throw on it.
        if (type != SensorEventType::kGoalEvent) continue;
        for (const auto& event : events) {
            achieved.push_back(std::get<ThresholdEvent>(event.payload).goal_id);
        }
    }
    // The whole list is compared, so a goal reported twice, as 21 and 21, fails as well.
    EXPECT_EQ(achieved, std::vector<int32_t>{21});

    // The nanoapp restarts and the connection drops: on reconnection the host restores it.
    publisher->ResetState();
    // The nanoapp forgets before the connection drops. The other way round, the reset could wipe
    // out what the host had just restored.
    ASSERT_TRUE(hub_.DropConnection());
    // The count includes the first connection, so 2 means that the hub has been reached again.
    ASSERT_TRUE(sync_.WaitForConnections(2));
    ASSERT_TRUE(publisher->WaitUntil(
            [&] { return publisher->GoalIds() == std::vector<int32_t>{22}; }, kTimeout))
            << "only the goal not yet achieved is registered again";
    EXPECT_TRUE(publisher->IsTracking(msg::CANONICAL_TYPE_STEPS,
                                      msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL));
    // Nothing has ticked since the reset, so the total can only be the one handed back by the
    // host, and an exact comparison is possible.
    EXPECT_EQ(publisher->Total(msg::CANONICAL_TYPE_STEPS, msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL),
              steps_before)
            << "the workout continues from the host's last total";

    // A stop hands the nanoapp's learned state to the host, which returns it with its settings.
    ASSERT_TRUE(steps->StopWorkoutTracking({T::kStepCounterWorkout}));
    // With the workout stopped, an always-on view gives the nanoapp something to send at the next
    // tick.
    ASSERT_TRUE(steps->StartAlwaysOnTracking(config, {T::kStepCounterAlwaysOn}));
    ASSERT_TRUE(publisher->WaitUntil(
            [&] {
                return publisher->IsTracking(msg::CANONICAL_TYPE_STEPS,
                                             msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
            },
            kTimeout));
    // Values sent after the state show that the host has read the state too.
    callback.Clear();
    // The callback was cleared just before this; otherwise the workout's old events would satisfy
    // the wait at once and prove nothing about the state.
    publisher->Tick();
    ASSERT_TRUE(callback.WaitFor(
            [](const RecordingClientCallback& c) { return !c.EventCalls().empty(); }, kTimeout));
    ASSERT_TRUE(steps->PushCalibrationIfNeeded());
    ASSERT_TRUE(publisher->WaitUntil([&] { return !publisher->ReceivedConfigurations().empty(); },
                                     kTimeout));
    // The last configuration received must carry the nanoapp's state back unchanged, character for
    // character.
    EXPECT_EQ(publisher->ReceivedConfigurations().back().persistent_configuration().data(),
              "CANONICAL_TYPE_STEPS workouts=1");
}

TEST_F(HmoEndToEndTest, GeoidHeightQuestionsAreAnsweredByTheAltitudeService) {
    // SetUp empties the service manager, so the altitude service is registered anew here, before
    // anything can ask for it. The handle is kept to count the requests at the end.
    auto altitude = sim::SimAltitudeService::Register();
    HmoNanoapp::Options options = QuietOptions(1000);
    // An interval of one sample makes a single tick enough to raise a question.
    options.geoid_poll_interval_samples = 1;
    auto elevation = AddNanoapp(kElevationApp, {msg::CANONICAL_TYPE_ELEVATION_GAIN}, options);
    // No callback is given, as this test looks only at what travels to the nanoapp.
    HmoClient* gain = AddClient("Elevation Gain", msg::CANONICAL_TYPE_ELEVATION_GAIN, {20, 21},
                                kElevationApp, nullptr);
    Connect();
    ASSERT_TRUE(gain->StartAlwaysOnTracking(SensorTrackingConfig(), {T::kElevationGainAlwaysOn}));
    // The tick must wait until the nanoapp is tracking, since the question is raised while it
    // samples.
    ASSERT_TRUE(elevation->WaitUntil(
            [&] {
                return elevation->IsTracking(msg::CANONICAL_TYPE_ELEVATION_GAIN,
                                             msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
            },
            kTimeout));
    elevation->Tick();  // asks for the geoid height at the person's place
    ASSERT_TRUE(elevation->WaitUntil([&] { return !elevation->ReceivedGeoidHeights().empty(); },
                                     kTimeout));
    const auto answers = elevation->ReceivedGeoidHeights();
    // One tick raises one question, so a second answer would be a repeat.
    ASSERT_EQ(answers.size(), 1u);
    // One tick of 1000 ms puts the simulated person at time 1000, so the expected place is taken
    // from there.
    const sim::PersonState person = sim::PersonModel().StateAt(1000);
    // Latitude travels as a whole number of ten-millionths of a degree, with the rest cut off:
    // 47.12345678 becomes 471234567. The test makes the same cut to get an exact match.
    EXPECT_EQ(answers[0].lat_deg_e7(), static_cast<int32_t>(person.latitude_deg * 1e7));
    // The expected height is worked out from the coordinates in the answer, not from the person's
    // exact place, because the service was asked about the shortened ones. It is narrowed to float
    // like the field it is compared with.
    EXPECT_FLOAT_EQ(answers[0].geoid_height_m(),
                    static_cast<float>(sim::SimAltitudeService::GeoidHeightAt(
                            answers[0].lat_deg_e7() / 1e7, answers[0].lng_deg_e7() / 1e7)));
    // The single question must have led to a single request to the altitude service.
    EXPECT_EQ(altitude->RequestCount(), 1u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
