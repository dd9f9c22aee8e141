// Hostile arguments on every IHealthServices operation, against a watch (device type 2) whose
// nanoapps are all connected: each call is refused with the exception its operation gives, or
// accepted with a visible effect (a nanoapp got the request, the store or a getter shows it),
// never a crash, a hang or an acceptance that did nothing. Then the same calls from eight
// threads at once for a bounded time.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HealthServices.h"
#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "PersistentFile.h"
#include "PersistentFileWriter.h"
#include "SensorClientsManager.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using DT = hal::DataType;
using ET = hal::ExerciseType;
using testing_support::DumpText;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingListener;

// NaN compares false with everything, itself included, so a range check written as "below the
// minimum or above the maximum" lets it through. The rows built on it pass just where an operation
// tests for a non-finite value explicitly.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Used both for the length of oversized requests and for the junk put into output vectors. A
// search through the list for each of its entries would take 100 000 x 100 000, or 10^10, steps,
// which is what the time bounds are meant to notice.
constexpr size_t kHuge = 100'000;
// Passed to the writer's reset when a Watch goes away, which has to report success. Unlike the
// time bounds of the calls it is not scaled by kSlowdown.
constexpr auto kWriteLimit = std::chrono::seconds(5);
// How much slower the sanitizer builds run the same work: the time bounds below are a plain
// build's, scaled by it. A search per entry of a 100 000-entry request takes seconds in a plain
// build, minutes under the sanitizers, so the scaled bounds still catch it.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
// With this factor kLongestWork is 2 s x 3 = 6 s; the thread sanitizer's factor of 10 makes it 20
// s.
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif
// The longest a binder call may take without waiting for a lock.
constexpr auto kLongestWork = std::chrono::seconds(2) * kSlowdown;
// Device-private data types: effort band minutes during a workout and always on.
constexpr DT kEbmWorkoutType = static_cast<DT>(131072 + 1);
// The sum is 65537, and the workout type above is 131073. Both take byte values: the workout type
// carries the opaque offset of a startTracking row, this one the opaque threshold of an addGoal
// row.
constexpr DT kEbmAlwaysOnType = static_cast<DT>(65536 + 1);

// These are full nanoapp ids made from the app numbers. Captured messages carry the full id too,
// so effects compare whole ids and must not be given a bare app number.
const uint64_t kSensorPublisher = MakeNanoappId(kSensorPublisherAppNumber);
const uint64_t kThresholding = MakeNanoappId(kThresholdingAppNumber);
const uint64_t kActivityRecognition = MakeNanoappId(kActivityRecognitionAppNumber);

// Every nanoapp the daemon knows of.
const std::vector<uint32_t> kAllAppNumbers = {
        kWellnessAppNumber,        kNighttimeSpo2AppNumber,  kSkinTemperatureAppNumber,
        kActivityRecognitionAppNumber, kHeartRateZonesAppNumber, kDistanceAppNumber,
        kElevationAppNumber,       kAutoPauseAppNumber,      kThresholdingAppNumber,
        kMetricsManagerAppNumber,  kOffloadingAppNumber,     kHeartRateConfigurationAppNumber,
        kUdpaAppNumber,            kTrajectoryAppNumber,     kMoveScoreAppNumber,
        kCardioLoadAppNumber,      kWaterDetectionAppNumber, kRunningDynamicsAppNumber,
        kSensorPublisherAppNumber, kBqmAppNumber,            kPpgFoundationAppNumber,
        kSensorCompressionAppNumber};

// ---- Argument builders ---------------------------------------------------------------------

hal::TrackingConfig Exercise(ET type, int32_t latency_ms = 1000) {
    // Fields not set here keep the defaults of the generated type. Nothing is checked, so a row
    // can pass a type cast from any number or a latency of -1.
    hal::TrackingConfig config;
    config.exerciseType = type;
    config.maxReportLatencyMs = latency_ms;
    return config;
}

// The builder, not the data type, decides which alternative of the value union is filled. That
// lets a row pair a type with a value of the wrong kind, which a builder choosing by type could
// not express.
hal::DataTypeOffset FloatOffset(DT type, float value) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::metricOffset>(hal::MetricOffset{
            .dataType = type,
            .offsetValue = hal::MetricValue::make<hal::MetricValue::Tag::floatValue>(value)});
}

// Fits EXERCISE_STEP_COUNT, which counts in whole numbers. Used with EXERCISE_DISTANCE it gives an
// offset of the wrong alternative, refused when that distance is among the requested types.
hal::DataTypeOffset IntOffset(DT type, int32_t value) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::metricOffset>(hal::MetricOffset{
            .dataType = type,
            .offsetValue = hal::MetricValue::make<hal::MetricValue::Tag::intValue>(value)});
}

// The bytes are taken by value and moved into the union, so a 100 000-byte payload is not copied
// again here.
hal::DataTypeOffset BytesOffset(DT type, std::vector<uint8_t> bytes) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::metricOffset>(hal::MetricOffset{
            .dataType = type,
            .offsetValue = hal::MetricValue::make<hal::MetricValue::Tag::byteValue>(
                    std::move(bytes))});
}

// The three floats go into FloatStatsValue by position: minimum, maximum, average. In the row with
// 60, NaN and 80 the bad value is therefore the maximum, between two good ones.
hal::DataTypeOffset FloatStatsOffset(DT type, float min, float max, float average,
                                     int32_t samples, int64_t active_ms) {
    return hal::DataTypeOffset::make<hal::DataTypeOffset::Tag::statsOffset>(hal::StatsOffset{
            .dataType = type,
            .numSampleDataPoints = samples,
            .activeTrackingDurationMs = active_ms,
            .offsetValues = hal::StatsValue::make<hal::StatsValue::Tag::floatStatsValue>(
                    hal::StatsValue::FloatStatsValue{min, max, average})});
}

// Goal kind and aggregation info keep their defaults; rows that need others change the returned
// goal. The id of 7 is shared by the goals that don't name one, so a row that stores and then
// removes a goal by id passes its own.
hal::DataTypeGoal FloatGoal(DT type, float threshold, int32_t id = 7) {
    hal::DataTypeGoal goal;
    goal.dataType = type;
    goal.threshold =
            hal::DataTypeGoal::GoalThreshold::make<hal::DataTypeGoal::GoalThreshold::floatValue>(
                    threshold);
    goal.id = id;
    return goal;
}

// Right for step goals. With HEART_RATE_BPM or EXERCISE_DISTANCE, whose thresholds are floats, it
// builds the wrong-alternative rows.
hal::DataTypeGoal IntGoal(DT type, int32_t threshold, int32_t id = 7) {
    hal::DataTypeGoal goal;
    goal.dataType = type;
    goal.threshold =
            hal::DataTypeGoal::GoalThreshold::make<hal::DataTypeGoal::GoalThreshold::intValue>(
                    threshold);
    goal.id = id;
    return goal;
}

// For types whose threshold is a serialized message. The bytes are not parsed here, so malformed
// content gets as far as the service.
hal::DataTypeGoal BytesGoal(DT type, std::vector<uint8_t> bytes, int32_t id = 7) {
    hal::DataTypeGoal goal;
    goal.dataType = type;
    goal.threshold =
            hal::DataTypeGoal::GoalThreshold::make<hal::DataTypeGoal::GoalThreshold::byteValue>(
                    std::move(bytes));
    goal.id = id;
    return goal;
}

// T is deduced from the argument unless it is spelled out. Byte payloads need
// Repeated<uint8_t>(0xff), because a plain 0xff is an int and would give a vector<int>.
template <typename T>
std::vector<T> Repeated(T value, size_t count = kHuge) {
    return std::vector<T>(count, value);
}

// Data types 0..99999 that are not the device's: most have no row in any table.
std::vector<DT> ManyUnknownTypes() {
    // The values run from 300000 to 399999, above the device-private types 65537 and 131073. They
    // are all different, so removing duplicates does not shorten the list and the service has to
    // deal with its full length.
    std::vector<DT> types;
    types.reserve(kHuge);
    for (size_t i = 0; i < kHuge; ++i) types.push_back(static_cast<DT>(300'000 + i));
    return types;
}

// ---- The watch ----------------------------------------------------------------------------

// A device of type 2 brought up through the service's real start-up, with the registry's
// clients, every nanoapp connected (the hub's list answered) and the messages to them captured.
// One per case: nothing a hostile call left behind reaches the next case.
class Watch {
  public:
    // The order matters: the service manager is emptied and the device type set before the service
    // is made and initialized. The last argument of setenv replaces a value the environment
    // already had, so the outcome does not depend on the shell.
    Watch() {
        binder_test::ResetServiceManager();
        setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
        service_ = ndk::SharedRefBase::make<HealthServices>();
        // A failed start is kept in a flag because gtest's ASSERT macros cannot be used in a
        // constructor. On the early return listener_ stays null, so a test must assert started()
        // before it goes on.
        started_ = service_->Initialize([] {});
        if (!started_) return;
        listener_ = ndk::SharedRefBase::make<RecordingListener>();
        started_ = service_->setDataListener(listener_).isOk();
        ::chre::fbs::NanoappListResponseT list;
        // The list holds one enabled entry per known app number. Without an entry a nanoapp would
        // not be reported as present, and a row waiting for a message to it could fail for a
        // reason unrelated to its arguments.
        for (uint32_t number : kAllAppNumbers) {
            auto entry = std::make_unique<::chre::fbs::NanoappListEntryT>();
            entry->app_id = MakeNanoappId(number);
            entry->enabled = true;
            list.nanoapps.push_back(std::move(entry));
        }
        // Hands the list to the connections manager directly, in place of an answer from the hub,
        // and comes after Initialize and the listener so that the service is up when its nanoapps
        // appear.
        NanoappConnectionsManager::GetInstance()->handleNanoappListResponse(list);
        // Drops whatever was sent while the service came up. A leftover start-up message would
        // satisfy NanoappGotMessage and make a call that did nothing look effective.
        nanoapps_.Clear();
    }

    // The singletons outlive a Watch, so they are reset here or the next case would inherit their
    // state. The connections manager goes first, then the service, then the clients and the
    // writer. Members are destroyed after this body, so the temporary root still exists while the
    // writer is reset.
    ~Watch() {
        NanoappConnectionsManager::ResetInstanceForTest();
        service_.reset();
        SensorClientsManager::ResetClientInstancesForTest();
        EXPECT_TRUE(PersistentFileWriter::Instance().ResetForTest(kWriteLimit));
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    // Check this before anything else: listener() dereferences a pointer that is null when
    // Initialize failed.
    bool started() const { return started_; }
    HealthServices& service() { return *service_; }
    const RecordingListener& listener() const { return *listener_; }
    FakeNanoappConnection& nanoapps() { return nanoapps_; }

    // Messages sent so far to `app_id` (any nanoapp when 0).
    size_t SentTo(uint64_t app_id = 0) const {
        // Counts since the last Clear, comparing full ids. The refusal check uses the default of
        // 0, so a message to any nanoapp at all counts against a refused call.
        size_t count = 0;
        for (const auto& message : nanoapps_.Sent()) {
            if (app_id == 0 || message.nanoapp_id == app_id) ++count;
        }
        return count;
    }

    // Reads the counter the way a person would, from the text of the service's dump, so the tag
    // must match the dump's wording exactly, trailing space included.
    uint32_t FailedRequests() {
        const std::string dump = DumpText(*service_);
        const std::string tag = "Failed requests: ";
        const size_t at = dump.find(tag);
        // For "Failed requests: 3" the tag is 17 characters long, so the substring starts at the
        // 3, and stoul stops at the first character that is no digit. If the tag is missing the
        // result is UINT32_MAX; for a refusal that should be recorded, adding 1 then wraps to 0
        // and the comparison fails.
        return at == std::string::npos
                       ? UINT32_MAX
                       : static_cast<uint32_t>(std::stoul(dump.substr(at + tag.size())));
    }

  private:
    // Declared first, so it is built before the service can touch a file and destroyed after the
    // service, listener and captured messages are gone. Keep it ahead of the other members.
    testing_support::TempHostRoot root_;
    FakeNanoappConnection nanoapps_;
    std::shared_ptr<HealthServices> service_;
    std::shared_ptr<RecordingListener> listener_;
    bool started_ = false;
};

// ---- The table ----------------------------------------------------------------------------

using Call = std::function<ndk::ScopedAStatus(HealthServices&)>;
// What an accepted call must have changed; the message says what was missing.
using Effect = std::function<bool(Watch&, std::string* missing)>;

// One row of the table. The main test runs prepare, clears the captured messages, then times call
// and compares its exception with expected; that value also decides whether the effect or the
// absence of side effects is checked. The defaults of the last two fields let most rows stop after
// effect, but a row that sets recorded has to spell out prepare as well.
struct Case {
    std::string name;
    Call call;
    binder_exception_t expected;
    Effect effect;           // checked when `expected` is EX_NONE; null: nothing to see
    Call prepare = nullptr;  // brings the watch into the state the case needs (must succeed)
    bool recorded = true;    // a refusal leaves a failure record (not every operation's does)
};

// An app_id of 0 accepts a message to any nanoapp, for rows where the receiver is not pinned down.
// It looks once without waiting, so the message must have been sent by the time the call returned.
// The text in what is kept as a pointer and must outlive the table, as a string literal does.
Effect NanoappGotMessage(uint64_t app_id, const char* what) {
    return [app_id, what](Watch& watch, std::string* missing) {
        if (watch.SentTo(app_id) > 0) return true;
        *missing = std::string("no message to the ") + what + " nanoapp; sent to:";
        // The mask reduces each full id to its app number, so a failure prints numbers that can be
        // looked up among the constants in kAllAppNumbers.
        for (const auto& message : watch.nanoapps().Sent()) {
            *missing += " " + std::to_string(message.nanoapp_id & kNanoappAppNumberMask);
        }
        return false;
    };
}

// Waits on the listener instead of looking once as NanoappGotMessage does, so a completion that
// arrives after flush has returned still counts. It needs the Watch's own listener to be attached.
Effect FlushCompleted(int32_t id) {
    return [id](Watch& watch, std::string* missing) {
        if (watch.listener().WaitFor([id](const RecordingListener& listener) {
                // Searches the recorded ids instead of comparing just the last one, so completions
                // of other flushes before or after do not hide this one.
                for (int32_t done : listener.FlushCalls()) {
                    if (done == id) return true;
                }
                return false;
            })) {
            return true;
        }
        *missing = "onFlushCompleted(" + std::to_string(id) + ") never came";
        return false;
    };
}

// The list is captured by value because the returned call runs long after the table is built. The
// final false starts the types running; the resumeTracking row passes true there to have them
// paused.
Call StartRunning(std::vector<DT> types) {
    return [types](HealthServices& s) {
        return s.startTracking(Exercise(ET::RUNNING), types, {}, false);
    };
}

std::vector<Case> TrackingCases() {
    // Shared by several rows as their preparation; StartRunning copies it, so it may go out of
    // scope with this function.
    const std::vector<DT> heart_rate = {DT::HEART_RATE_BPM};
    return {
            {"startTracking: exercise type past the table",
             [](HealthServices& s) {
                 // The enum has a fixed underlying type, so a value without an enumerator is well
                 // defined and reaches the service as 97. The heart rate type is valid, which
                 // leaves the exercise type as the sole reason for a refusal.
                 return s.startTracking(Exercise(static_cast<ET>(97)), {DT::HEART_RATE_BPM}, {},
                                        false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: negative exercise type",
             [](HealthServices& s) {
                 // Complements the row above: a check against the upper end alone would accept
                 // this value and then index a table with a negative number.
                 return s.startTracking(Exercise(static_cast<ET>(INT32_MIN)),
                                        {DT::HEART_RATE_BPM}, {}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: unknown data type",
             [](HealthServices& s) {
                 return s.startTracking(Exercise(ET::RUNNING), {static_cast<DT>(-5)}, {}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: 100000 unknown data types",
             [](HealthServices& s) {
                 // The list is built inside the call, so its construction is part of the measured
                 // time along with the service's work.
                 return s.startTracking(Exercise(ET::RUNNING), ManyUnknownTypes(), {}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: 100000 times the same data type",
             [](HealthServices& s) {
                 // Repeats are not an error: the request is accepted as if the type were named
                 // once. Code that searches the types gathered so far has to stay fast when the
                 // input is this long.
                 return s.startTracking(Exercise(ET::RUNNING), Repeated(DT::HEART_RATE_BPM), {},
                                        false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "heart rate")},
            {"startTracking: duplicated data types with their offsets",
             [](HealthServices& s) {
                 // Two offsets, 10 and 20, compete for the same type. The row fixes that this is
                 // accepted and reaches the nanoapp, not which of the two wins.
                 return s.startTracking(Exercise(ET::RUNNING),
                                        {DT::EXERCISE_STEP_COUNT, DT::EXERCISE_STEP_COUNT},
                                        {IntOffset(DT::EXERCISE_STEP_COUNT, 10),
                                         IntOffset(DT::EXERCISE_STEP_COUNT, 20)},
                                        false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps")},
            {"startTracking: 100000 offsets for other data types",
             [](HealthServices& s) {
                 // The integer offset is the wrong alternative for a distance, yet the call is
                 // accepted, because distance is not among the requested types. The same
                 // alternative is refused further down, where distance is requested.
                 return s.startTracking(Exercise(ET::RUNNING), {DT::EXERCISE_STEP_COUNT},
                                        Repeated(IntOffset(DT::EXERCISE_DISTANCE, 1)), false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps")},
            {"startTracking: 100000 data types and 100000 offsets",
             [](HealthServices& s) {
                 // Both lists are long and no offset matches a requested type, so looking through
                 // the offsets for each type would find nothing after 10^10 comparisons. This is
                 // the worst case for a nested search.
                 return s.startTracking(Exercise(ET::RUNNING), Repeated(DT::EXERCISE_STEP_COUNT),
                                        Repeated(IntOffset(DT::EXERCISE_DISTANCE, 1)), false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps")},
            {"startTracking: NaN distance offset",
             [](HealthServices& s) {
                 // A NaN offset would make every total it is added to NaN as well, so it has to be
                 // stopped before a nanoapp receives it.
                 return s.startTracking(Exercise(ET::RUNNING), {DT::EXERCISE_DISTANCE},
                                        {FloatOffset(DT::EXERCISE_DISTANCE, kNan)}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: infinite calories offset",
             [](HealthServices& s) {
                 // The negative infinity catches a check that compares with positive infinity
                 // alone.
                 return s.startTracking(Exercise(ET::RUNNING), {DT::EXERCISE_ALL_CALORIES},
                                        {FloatOffset(DT::EXERCISE_ALL_CALORIES, -kInf)}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: NaN in a statistics offset",
             [](HealthServices& s) {
                 // Just one of the three values is bad, so a check of the first or last alone
                 // would miss it.
                 return s.startTracking(
                         Exercise(ET::RUNNING), {DT::HEART_RATE_BPM_STATS},
                         {FloatStatsOffset(DT::HEART_RATE_BPM_STATS, 60, kNan, 80, 10, 1000)},
                         false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            // Counts and durations are carried to the nanoapp as the platform gives them.
            {"startTracking: statistics offset with negative count and duration",
             [](HealthServices& s) {
                 // The values -1 and INT64_MIN must pass through without arithmetic that negates
                 // them: the magnitude of INT64_MIN does not fit in an int64_t.
                 return s.startTracking(
                         Exercise(ET::RUNNING), {DT::HEART_RATE_BPM_STATS},
                         {FloatStatsOffset(DT::HEART_RATE_BPM_STATS, 60, 90, 80, -1, INT64_MIN)},
                         false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "heart rate")},
            {"startTracking: offset of the wrong alternative",
             [](HealthServices& s) {
                 return s.startTracking(Exercise(ET::RUNNING), {DT::EXERCISE_DISTANCE},
                                        {IntOffset(DT::EXERCISE_DISTANCE, 5)}, false);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTracking: 100000-byte offset that is no message",
             [](HealthServices& s) {
                 // The payload is opaque to the service as an offset and is passed on, while a
                 // goal with the same bytes as its threshold is refused. The effect accepts a
                 // message to any nanoapp.
                 return s.startTracking(Exercise(ET::RUNNING), {kEbmWorkoutType},
                                        {BytesOffset(kEbmWorkoutType,
                                                     Repeated<uint8_t>(0xff))},
                                        false);
             },
             EX_NONE, NanoappGotMessage(0, "effort band minutes")},
            {"startTracking: negative report latency",
             [](HealthServices& s) {
                 // A latency of -1 is accepted here, in contrast to
                 // startAutomaticExerciseDetection, which refuses a negative one.
                 return s.startTracking(Exercise(ET::RUNNING, -1), {DT::HEART_RATE_BPM}, {},
                                        false);
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "heart rate")},
            {"pauseTracking: no data types", [](HealthServices& s) { return s.pauseTracking({}); },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning(heart_rate)},
            {"pauseTracking: 100000 times the running type",
             [](HealthServices& s) { return s.pauseTracking(Repeated(DT::EXERCISE_STEP_COUNT)); },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps"),
             StartRunning({DT::EXERCISE_STEP_COUNT})},
            {"resumeTracking: no data types",
             [](HealthServices& s) { return s.resumeTracking({}); }, EX_ILLEGAL_ARGUMENT, nullptr},
            {"resumeTracking: 100000 times the paused type",
             [](HealthServices& s) {
                 return s.resumeTracking(Repeated(DT::EXERCISE_STEP_COUNT));
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps"),
             [](HealthServices& s) {
                 // Starting with true leaves the type paused, so the resume has something to act
                 // on. The messages of this start are cleared before the resume, so the one the
                 // effect finds comes from the resume.
                 return s.startTracking(Exercise(ET::RUNNING), {DT::EXERCISE_STEP_COUNT}, {},
                                        true);
             }},
            {"stopTracking: no data types", [](HealthServices& s) { return s.stopTracking({}); },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning(heart_rate)},
            {"stopTracking: 100000 times the running type",
             [](HealthServices& s) { return s.stopTracking(Repeated(DT::HEART_RATE_BPM)); },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "heart rate"),
             StartRunning(heart_rate)},
            {"updateTrackingConfig: exercise type past the table",
             [](HealthServices& s) {
                 // The heart rate type is running when this arrives, so the refusal can come only
                 // from the exercise type, and the running workout must not be sent anything.
                 return s.updateTrackingConfig(Exercise(static_cast<ET>(500)),
                                               {DT::HEART_RATE_BPM});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning(heart_rate)},
            {"updateTrackingConfig: 100000 unknown data types",
             [](HealthServices& s) {
                 // WALKING is a valid exercise type, so here it is the data types that have to be
                 // refused.
                 return s.updateTrackingConfig(Exercise(ET::WALKING), ManyUnknownTypes());
             },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning(heart_rate)},
            {"updateTrackingConfig: 100000 times the running type",
             [](HealthServices& s) {
                 // Both the exercise type and the latency differ from the running workout's,
                 // RUNNING and 1000 ms, so the update is a real change and must produce a message.
                 return s.updateTrackingConfig(Exercise(ET::WALKING, 5000),
                                               Repeated(DT::HEART_RATE_BPM));
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "heart rate"),
             StartRunning(heart_rate)},
            {"resetDataTypeOffsets: unknown data type",
             [](HealthServices& s) {
                 return s.resetDataTypeOffsets({IntOffset(static_cast<DT>(-1), 3)});
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"resetDataTypeOffsets: NaN distance",
             [](HealthServices& s) {
                 // Distance is already being tracked when this runs, so the refusal is due to the
                 // NaN and not to a type that isn't running.
                 return s.resetDataTypeOffsets({FloatOffset(DT::EXERCISE_DISTANCE, kNan)});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning({DT::EXERCISE_DISTANCE})},
            {"resetDataTypeOffsets: infinite statistics",
             [](HealthServices& s) {
                 return s.resetDataTypeOffsets({FloatStatsOffset(DT::SPEED_STATS, kInf, kInf,
                                                                 kInf, 1, 1)});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning({DT::SPEED_STATS})},
            {"resetDataTypeOffsets: a good entry then one of the wrong alternative",
             [](HealthServices& s) {
                 // The first entry is good and its type is running. Since a refused call may not
                 // send anything, the whole list has to be checked before the first offset is
                 // applied; handling entries one by one would send the 5 and then fail.
                 return s.resetDataTypeOffsets({IntOffset(DT::EXERCISE_STEP_COUNT, 5),
                                                IntOffset(DT::EXERCISE_DISTANCE, 5)});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, StartRunning({DT::EXERCISE_STEP_COUNT})},
            {"resetDataTypeOffsets: 100000 entries for the running type",
             [](HealthServices& s) {
                 return s.resetDataTypeOffsets(Repeated(IntOffset(DT::EXERCISE_STEP_COUNT, 42)));
             },
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps"),
             StartRunning({DT::EXERCISE_STEP_COUNT})},
    };
}

// Flush treats its arguments more leniently than tracking does: no id is out of range, and unknown
// data types do not make it fail. The first two rows wait for the completion with their own id;
// the third has a tracked type and looks for the request to the nanoapp instead.
std::vector<Case> FlushCases() {
    return {
            {"flush: negative id, no data types",
             [](HealthServices& s) { return s.flush(-1, {}); }, EX_NONE, FlushCompleted(-1)},
            {"flush: lowest id, 100000 unknown data types",
             [](HealthServices& s) { return s.flush(INT32_MIN, ManyUnknownTypes()); }, EX_NONE,
             FlushCompleted(INT32_MIN)},
            {"flush: 100000 times a tracked type",
             [](HealthServices& s) { return s.flush(3, Repeated(DT::HEART_RATE_BPM)); }, EX_NONE,
             NanoappGotMessage(kSensorPublisher, "heart rate"),
             StartRunning({DT::HEART_RATE_BPM})},
    };
}

// Goals are held to different rules than offsets: an infinite threshold is accepted, while an
// infinite offset is refused. NaN is refused for both, and removeGoal checks its argument just as
// addGoal does, even when no goal is stored.
std::vector<Case> GoalCases() {
    return {
            {"addGoal: unknown data type",
             [](HealthServices& s) { return s.addGoal(FloatGoal(static_cast<DT>(-7), 1)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"addGoal: NaN threshold",
             [](HealthServices& s) { return s.addGoal(FloatGoal(DT::HEART_RATE_BPM, kNan)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"addGoal: infinite threshold (never reached, but a threshold)",
             [](HealthServices& s) { return s.addGoal(FloatGoal(DT::EXERCISE_DISTANCE, kInf)); },
             EX_NONE, NanoappGotMessage(0, "distance goal")},
            {"addGoal: threshold of the wrong alternative",
             [](HealthServices& s) { return s.addGoal(IntGoal(DT::HEART_RATE_BPM, 150)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"addGoal: 100000 bytes that are no threshold message",
             [](HealthServices& s) {
                 // This type takes its threshold as bytes, so the alternative is right and the
                 // content alone is at fault.
                 return s.addGoal(BytesGoal(kEbmAlwaysOnType,
                                            Repeated<uint8_t>(0xff)));
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"addGoal: segment goal without a running aggregation",
             [](HealthServices& s) {
                 hal::DataTypeGoal goal = FloatGoal(DT::EXERCISE_DISTANCE, 1000);
                 // No aggregation has been started in this row, so there is no segment for the
                 // goal to belong to. The distance and threshold are otherwise good.
                 goal.aggregationInfo = hal::AggregationInfo{hal::AggregationType::SEGMENT, -3};
                 return s.addGoal(goal);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"addGoal: negative id and goal kind out of range",
             [](HealthServices& s) {
                 hal::DataTypeGoal goal = IntGoal(DT::EXERCISE_STEP_COUNT, 5000, INT32_MIN);
                 // The goal kind and the lowest possible id are both accepted. Code that uses a
                 // negative id as its own marker would clash with goals like this one.
                 goal.goalKind = -128;
                 return s.addGoal(goal);
             },
             EX_NONE, NanoappGotMessage(0, "steps goal")},
            {"addGoal: negative step threshold",
             [](HealthServices& s) { return s.addGoal(IntGoal(DT::EXERCISE_STEP_COUNT, -5)); },
             EX_NONE, NanoappGotMessage(0, "steps goal")},
            {"removeGoal: NaN threshold",
             [](HealthServices& s) { return s.removeGoal(FloatGoal(DT::HEART_RATE_BPM, kNan)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"removeGoal: unknown data type",
             [](HealthServices& s) { return s.removeGoal(IntGoal(static_cast<DT>(99999), 1)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"removeGoalById: the segment transition's id",
             [](HealthServices& s) { return s.removeGoalById(-1); }, EX_NONE, nullptr},
            {"removeGoalById: lowest id of a stored goal",
             [](HealthServices& s) { return s.removeGoalById(INT32_MIN); }, EX_NONE,
             NanoappGotMessage(0, "steps goal"),
             [](HealthServices& s) {
                 // Stores a goal under INT32_MIN so that the removal has something to find. The
                 // message of this addGoal is cleared, so the effect sees the removal's own.
                 // Without a stored goal, as in the row for id -1, acceptance is all that is
                 // expected.
                 return s.addGoal(IntGoal(DT::EXERCISE_STEP_COUNT, 5000, INT32_MIN));
             }},
    };
}

// The calibration file as a restart would read it: where the settings are kept.
::orx_hal::NanoappCalibrations Stored() {
    ::orx_hal::NanoappCalibrations stored;
    // A missing file leaves the returned message empty, so no error is raised here; the row's
    // predicate then fails because its expected value is absent.
    const std::optional<std::string> content =
            ReadPersistentFile("/data/vendor/orxhal/calibration.data");
    // The parse result is dropped on purpose: the predicate judges the content, not this function.
    if (content) (void)stored.ParseFromString(*content);
    return stored;
}

// The predicate runs after the call and reads the file afresh, once and without a wait, so an
// accepted setting must be readable by the time the operation returns. As in NanoappGotMessage,
// what must be a string literal or live as long.
Effect StoreShows(std::function<bool(const ::orx_hal::NanoappCalibrations&)> shows,
                  const char* what) {
    return [shows, what](Watch&, std::string* missing) {
        if (shows(Stored())) return true;
        *missing = std::string("the store does not show ") + what;
        return false;
    };
}

// The exception depends on the operation, not just on the kind of bad value: a negative age is an
// illegal argument, while a negative pool length is a service-specific failure. A change that
// unifies the checks would alter what callers see.
std::vector<Case> SettingsCases() {
    // The largest float is finite, so it passes a test for NaN and infinity, but at about 3.4 x
    // 10^38 it fits no integer type. Converting it to one is undefined in C++, so the range has to
    // be checked first.
    constexpr float kMax = std::numeric_limits<float>::max();
    return {
            {"setProfile: NaN height",
             [](HealthServices& s) { return s.setProfile(kNan, 70, 30, hal::Gender(0)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setProfile: infinite weight",
             [](HealthServices& s) { return s.setProfile(170, kInf, 30, hal::Gender(0)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setProfile: negative age",
             [](HealthServices& s) { return s.setProfile(170, 70, INT32_MIN, hal::Gender(0)); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setProfile: height beyond any whole number of centimetres",
             [](HealthServices& s) { return s.setProfile(kMax, 70, 30, hal::Gender(1)); },
             EX_SERVICE_SPECIFIC, nullptr},
            {"setProfile: unknown gender",
             [](HealthServices& s) { return s.setProfile(181, 70, 30, hal::Gender(-9)); },
             EX_NONE,
             StoreShows(
                     [](const auto& stored) {
                         // The gender -9 is unknown but accepted. 181 differs from the 170 of the
                         // refused rows, so finding it in the store shows that this call was kept.
                         return stored.calories_user_parameters().height_cm() == 181;
                     },
                     "the height")},
            {"setHeartRateAlertParams: negative duration",
             [](HealthServices& s) { return s.setHeartRateAlertParams({1, INT32_MIN, 40}); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setHeartRateAlertParams: unknown alert type",
             [](HealthServices& s) { return s.setHeartRateAlertParams({-128, 60, 170}); },
             EX_NONE,
             StoreShows(
                     [](const auto& stored) {
                         // The alert type -128 is unknown, yet its threshold of 170 must appear
                         // among the elevated alert's parameters: an unknown type is handled as
                         // the elevated one.
                         return stored.elevated_heart_rate_alert_params().threshold_bpm() == 170;
                     },
                     "the elevated alert")},
            {"setSwimmingPoolLength: negative",
             [](HealthServices& s) { return s.setSwimmingPoolLength(INT32_MIN); },
             EX_SERVICE_SPECIFIC, nullptr},
            {"setSwimmingPoolLength: largest int",
             [](HealthServices& s) { return s.setSwimmingPoolLength(INT32_MAX); }, EX_NONE,
             StoreShows(
                     [](const auto& stored) {
                         // INT32_MAX is 2147483647, which a float cannot hold; the nearest float
                         // is 2147483648, and that is what the store must show. The value no
                         // longer fits an int32_t, hence the unsigned literal.
                         return stored.swim_configuration().pool_length() == 2147483648u;
                     },
                     "the pool length")},
            {"setSwimmingPoolLengthMeters: NaN",
             [](HealthServices& s) { return s.setSwimmingPoolLengthMeters(kNan); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setSwimmingPoolLengthMeters: largest float",
             [](HealthServices& s) { return s.setSwimmingPoolLengthMeters(kMax); },
             EX_SERVICE_SPECIFIC, nullptr},
            {"setSwimmingPoolLengthMeters: smallest positive float",
             [](HealthServices& s) {
                 // About 1.4 x 10^-45: greater than zero, so a sign check passes it, but it comes
                 // to 0 in whole units and cannot be a pool length.
                 return s.setSwimmingPoolLengthMeters(std::numeric_limits<float>::denorm_min());
             },
             EX_SERVICE_SPECIFIC, nullptr},
            {"setOemCustomConfiguration: negative id",
             [](HealthServices& s) { return s.setOemCustomConfiguration(-1, {1}); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"setOemCustomConfiguration: 100000 bytes that are not the id's message",
             [](HealthServices& s) {
                 // Read as protobuf, a byte of 0xff says that the number goes on in the next byte,
                 // so this run does not even complete a first field. The empty payload of the next
                 // row is a valid message with default values, which is why that row tests for
                 // presence and not for a value.
                 return s.setOemCustomConfiguration(1, Repeated<uint8_t>(0xff));
             },
             EX_SERVICE_SPECIFIC, nullptr},
            {"setOemCustomConfiguration: empty payload",
             [](HealthServices& s) { return s.setOemCustomConfiguration(1, {}); }, EX_NONE,
             StoreShows([](const auto& stored) { return stored.has_effort_band_minutes_user_parameters(); },
                        "the configuration")},
            {"setGolfShotDetectionParams", [](HealthServices& s) {
                 // An unsupported operation counts as a refusal like the others: it adds one
                 // failure record and sends nothing.
                 return s.setGolfShotDetectionParams({});
             },
             EX_UNSUPPORTED_OPERATION, nullptr},
    };
}

// Data types play no part here; the checks fall on the exercise types and the latency. Empty lists
// are refused by both start and stop, and duplicates are accepted by both.
std::vector<Case> AutoStartCases() {
    return {
            {"startAutomaticExerciseDetection: no configurations",
             [](HealthServices& s) { return s.startAutomaticExerciseDetection({}, std::nullopt); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startAutomaticExerciseDetection: unknown exercise type",
             [](HealthServices& s) {
                 return s.startAutomaticExerciseDetection({{static_cast<ET>(-1), 0}},
                                                          std::nullopt);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startAutomaticExerciseDetection: negative latency",
             [](HealthServices& s) {
                 // The exercise type is good, so the latency alone causes the refusal.
                 return s.startAutomaticExerciseDetection({{ET::RUNNING, INT64_MIN}},
                                                          std::nullopt);
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startAutomaticExerciseDetection: 100000 duplicated configurations",
             [](HealthServices& s) {
                 return s.startAutomaticExerciseDetection(
                         Repeated(hal::AutoStartConfig{ET::WALKING, 1000}), std::nullopt);
             },
             EX_NONE, NanoappGotMessage(kActivityRecognition, "activity recognition")},
            {"stopAutomaticExerciseDetection: no exercise types",
             [](HealthServices& s) { return s.stopAutomaticExerciseDetection({}); },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"stopAutomaticExerciseDetection: 100000 unknown exercise types",
             [](HealthServices& s) {
                 return s.stopAutomaticExerciseDetection(Repeated(static_cast<ET>(97)));
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"stopAutomaticExerciseDetection: 100000 duplicated exercise types",
             [](HealthServices& s) {
                 // Nothing was started beforehand, yet the stop must still send a message to the
                 // activity recognition nanoapp; it may not return early because detection is off.
                 return s.stopAutomaticExerciseDetection(Repeated(ET::RUNNING));
             },
             EX_NONE, NanoappGotMessage(kActivityRecognition, "activity recognition")},
    };
}

// The getters answer with their own list whatever the caller's vector held before.
template <typename T>
Case FilledOutVector(std::string name,
                     ndk::ScopedAStatus (HealthServices::*getter)(std::vector<T>*)) {
    return {name + ": output already full of junk",
            [getter](HealthServices& s) {
                // The first call fills an empty vector and serves as the reference, so the
                // expected contents are not repeated here. The second starts with 100 000 default
                // elements; a getter that appended without clearing would return those followed by
                // the real answer.
                std::vector<T> fresh;
                // A failed reference call becomes a non-OK status, so the row fails its EX_NONE
                // expectation instead of comparing against nothing.
                if (!(s.*getter)(&fresh).isOk()) return ndk::ScopedAStatus::fromStatus(-1);
                std::vector<T> full(kHuge);
                ndk::ScopedAStatus status = (s.*getter)(&full);
                // A Call can report only a status, so a wrong answer is turned into an error; the
                // main test then fails on the exception and prints this message.
                if (status.isOk() && full != fresh) {
                    return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                            1, "the junk stayed in the answer");
                }
                return status;
            },
            EX_NONE, nullptr};
}

std::vector<Case> GetterCases() {
    return {
            FilledOutVector("getSupportedGoals", &HealthServices::getSupportedGoals),
            FilledOutVector("getSupportedMetrics", &HealthServices::getSupportedMetrics),
            FilledOutVector("getAutoPauseAndResumeEnabledExerciseTypes",
                            &HealthServices::getAutoPauseAndResumeEnabledExerciseTypes),
            FilledOutVector("getAutoStopEnabledExerciseTypes",
                            &HealthServices::getAutoStopEnabledExerciseTypes),
            FilledOutVector("getSupportedMetricsMapping",
                            &HealthServices::getSupportedMetricsMapping),
            {"getAutoStartCapabilities: output already full of junk",
             [](HealthServices& s) {
                 hal::AutoStartCapabilities fresh;
                 hal::AutoStartCapabilities full;
                 full.entries.resize(kHuge);
                 ndk::ScopedAStatus status = s.getAutoStartCapabilities(&fresh);
                 if (!status.isOk()) return status;
                 status = s.getAutoStartCapabilities(&full);
                 // The check for an empty reference is needed because two empty answers would be
                 // equal and pass.
                 if (status.isOk() && (full != fresh || fresh.entries.empty())) {
                     return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                             1, "the answer is not the device's capabilities");
                 }
                 return status;
             },
             EX_NONE, nullptr},
            {"getConnectedDevicesCapabilities and getAggregationCapabilities: full outputs",
             [](HealthServices& s) {
                 // There is no reference call here; the sizes decide. A leftover vector would have
                 // at least 100 000 elements, while the device's answer has at most one
                 // connected-device capability and exactly two aggregation types.
                 hal::ConnectedDevicesCapabilities devices;
                 devices.supportedCapabilities.assign(kHuge, 9);
                 hal::AggregationCapabilities aggregations;
                 aggregations.supportedAggregationTypes.assign(kHuge, hal::AggregationType(7));
                 ndk::ScopedAStatus status = s.getConnectedDevicesCapabilities(&devices);
                 if (!status.isOk()) return status;
                 status = s.getAggregationCapabilities(&aggregations);
                 if (status.isOk() && (devices.supportedCapabilities.size() > 1 ||
                                       aggregations.supportedAggregationTypes.size() != 2)) {
                     return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                             1, "the junk stayed in the answer");
                 }
                 return status;
             },
             EX_NONE, nullptr},
            {"setTestMode", [](HealthServices& s) { return s.setTestMode(true); }, EX_NONE,
             nullptr},
            // Without a listener the completion has nowhere to go: the call must just not fail.
            {"setDataListener: no listener, then a flush",
             [](HealthServices& s) {
                 // Replaces the listener the Watch attached, so nothing can be observed afterwards
                 // and the row has no effect to check.
                 ndk::ScopedAStatus status = s.setDataListener(nullptr);
                 if (!status.isOk()) return status;
                 return s.flush(5, {});
             },
             EX_NONE, nullptr},
    };
}

// Builds the configuration without checking it, so a row can ask for a segment with no data types
// or with an exercise type outside the table.
hal::AggregationConfig SegmentOf(ET exercise_type, std::vector<DT> types) {
    hal::AggregationConfig config;
    config.dataTypes = std::move(types);
    config.aggregationType = hal::AggregationType::SEGMENT;
    config.optionalSegmentExerciseType = exercise_type;
    return config;
}

// The workout tracks steps and distance around a single segment. Segments of steps therefore name
// a type that is being tracked, and a distance offset or goal concerns one that is. The arguments
// are captured by value, so one returned Call can be reused in many rows.
Call StartWithAggregations(int32_t id, hal::AggregationConfig segment,
                           std::vector<hal::DataTypeOffset> offsets = {}) {
    return [id, segment, offsets](HealthServices& s) {
        hal::AggregationConfigWithStartInfo first;
        first.id = id;
        first.aggregationConfig = segment;
        return s.startTrackingWithAggregations(Exercise(ET::RUNNING),
                                               {DT::EXERCISE_STEP_COUNT, DT::EXERCISE_DISTANCE},
                                               offsets, false, {first});
    };
}

// The next segment is a valid running segment of steps unless told otherwise, so a refusal comes
// from the goal.
Call ScheduleTransition(hal::DataTypeGoal goal, ET next_exercise_type = ET::RUNNING) {
    return [goal, next_exercise_type](HealthServices& s) {
        hal::AggregationTransitionConfig transition;
        transition.goal = goal;
        transition.nextAggregationConfig =
                SegmentOf(next_exercise_type, {DT::EXERCISE_STEP_COUNT});
        return s.scheduleAggregationTransition(transition);
    };
}

// Works on its own copy of the goal. The default segment id of 1 matches the segment that
// running_segment starts; the row with INT32_MIN names another id and is still accepted.
hal::DataTypeGoal SegmentGoal(hal::DataTypeGoal goal, int32_t segment_id = 1) {
    goal.aggregationInfo = hal::AggregationInfo{hal::AggregationType::SEGMENT, segment_id};
    return goal;
}

// Segments. A refused switch must leave the running segment alone: no message reaches a nanoapp.
// The transition's schedule and cancel leave no failure record when they refuse.
std::vector<Case> AggregationCases() {
    const hal::AggregationConfig steps = SegmentOf(ET::RUNNING, {DT::EXERCISE_STEP_COUNT});
    // Preparation for the rows that switch or schedule segments. Without a segment running, those
    // could be refused for its absence and not for the argument they are about.
    const Call running_segment = StartWithAggregations(1, steps);
    return {
            {"startTrackingWithAggregations: no aggregations",
             [](HealthServices& s) {
                 return s.startTrackingWithAggregations(
                         Exercise(ET::RUNNING), {DT::EXERCISE_STEP_COUNT}, {}, false, {});
             },
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTrackingWithAggregations: segment exercise type past the table",
             StartWithAggregations(1, SegmentOf(static_cast<ET>(97), {DT::EXERCISE_STEP_COUNT})),
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTrackingWithAggregations: segment of no data types",
             StartWithAggregations(1, SegmentOf(ET::RUNNING, {})), EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTrackingWithAggregations: segment of 100000 unknown data types",
             StartWithAggregations(1, SegmentOf(ET::RUNNING, ManyUnknownTypes())),
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTrackingWithAggregations: NaN workout offset",
             StartWithAggregations(1, steps, {FloatOffset(DT::EXERCISE_DISTANCE, kNan)}),
             EX_ILLEGAL_ARGUMENT, nullptr},
            {"startTrackingWithAggregations: negative id, 100000 times the segment's type",
             StartWithAggregations(INT32_MIN,
                                   SegmentOf(ET::RUNNING, Repeated(DT::EXERCISE_STEP_COUNT))),
             EX_NONE, NanoappGotMessage(kSensorPublisher, "steps")},
            {"startNewAggregations: no configurations",
             [](HealthServices& s) { return s.startNewAggregations({}); }, EX_ILLEGAL_ARGUMENT,
             nullptr, running_segment},
            {"startNewAggregations: exercise type past the table",
             [](HealthServices& s) {
                 return s.startNewAggregations(
                         {SegmentOf(static_cast<ET>(INT32_MIN), {DT::EXERCISE_STEP_COUNT})});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, running_segment},
            {"startNewAggregations: 100000 unknown data types",
             [](HealthServices& s) {
                 // The other parts of the configuration are good and a segment is running, so what
                 // is tested is that the switch is refused as a whole before the old segment is
                 // touched.
                 return s.startNewAggregations({SegmentOf(ET::RUNNING, ManyUnknownTypes())});
             },
             EX_ILLEGAL_ARGUMENT, nullptr, running_segment},
            {"scheduleAggregationTransition: unknown goal data type",
             ScheduleTransition(SegmentGoal(FloatGoal(static_cast<DT>(-7), 400))),
             EX_ILLEGAL_ARGUMENT, nullptr, running_segment, false},
            {"scheduleAggregationTransition: NaN distance",
             ScheduleTransition(SegmentGoal(FloatGoal(DT::EXERCISE_DISTANCE, kNan))),
             EX_ILLEGAL_ARGUMENT, nullptr, running_segment, false},
            {"scheduleAggregationTransition: threshold of the wrong alternative",
             ScheduleTransition(SegmentGoal(IntGoal(DT::EXERCISE_DISTANCE, 400))),
             EX_ILLEGAL_ARGUMENT, nullptr, running_segment, false},
            {"scheduleAggregationTransition: negative goal and segment ids",
             ScheduleTransition(SegmentGoal(FloatGoal(DT::EXERCISE_DISTANCE, 400, INT32_MIN),
                                            INT32_MIN)),
             EX_NONE, NanoappGotMessage(kThresholding, "thresholding"), running_segment},
            {"cancelScheduledAggregationTransition: a scheduled one",
             [](HealthServices& s) { return s.cancelScheduledAggregationTransition(); }, EX_NONE,
             NanoappGotMessage(kThresholding, "thresholding"),
             [running_segment](HealthServices& s) {
                 // Two steps are needed for a cancel to have a target: a running segment, then a
                 // scheduled transition. The first failure is returned, so the test's assertion on
                 // the preparation reports it.
                 ndk::ScopedAStatus status = running_segment(s);
                 if (!status.isOk()) return status;
                 return ScheduleTransition(
                         SegmentGoal(FloatGoal(DT::EXERCISE_DISTANCE, 400)))(s);
             }},
    };
}

// A family missing from this list is not run by either test. The functions share one signature,
// which is what lets them stand in a single braced list.
std::vector<Case> AllCases() {
    std::vector<Case> all;
    for (auto family : {TrackingCases, FlushCases, GoalCases, SettingsCases, AutoStartCases,
                        GetterCases, AggregationCases}) {
        // The vector returned by family() lives until the loop ends, so its rows can be moved out
        // instead of copied.
        for (Case& c : family()) all.push_back(std::move(c));
    }
    return all;
}

// Each row gets its own Watch, so the order of the table does not matter and a failing row does
// not disturb the next. Mismatches are EXPECTs and let the run go on; a Watch that won't start or
// a preparation that fails ends the whole test.
TEST(HostileBinderInputTest, EveryOperationAnswersHostileArgumentsAsItsContractSays) {
    const std::vector<Case> cases = AllCases();
    std::printf("%zu hostile cases\n", cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watch watch;
        ASSERT_TRUE(watch.started());
        if (c.prepare) {
            // Clearing after the preparation is what makes the effects meaningful, since most
            // preparations send messages to the same nanoapp the row then checks.
            ASSERT_TRUE(c.prepare(watch.service()).isOk()) << "the case's preparation";
            watch.nanoapps().Clear();
        }
        // Taken after the preparation, so the difference is due to this one call.
        const uint32_t failures_before = watch.FailedRequests();
        const auto started = std::chrono::steady_clock::now();
        const ndk::ScopedAStatus status = c.call(watch.service());
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(status.getExceptionCode(), c.expected) << status.getDescription();
        // A single thread makes the calls, so there is no other caller's lock to wait for and the
        // bound covers the work alone.
        EXPECT_LT(took, kLongestWork) << "the binder thread was held this long";
        if (c.expected == EX_NONE) {
            EXPECT_EQ(watch.FailedRequests(), failures_before) << "an accepted call was recorded";
            std::string missing;
            if (c.effect) {
                EXPECT_TRUE(c.effect(watch, &missing)) << missing;
            }
        } else {
            // The comparison is for equality, so a refusal recorded twice, in an inner and an
            // outer layer for instance, fails as well.
            EXPECT_EQ(watch.FailedRequests(), failures_before + (c.recorded ? 1 : 0))
                    << "a refusal must be recorded once, where its operation records one";
            // A service-specific failure may come after the arguments were accepted and a message
            // was sent, so silence is demanded only of the other refusals.
            if (c.expected != EX_SERVICE_SPECIFIC) {
                EXPECT_EQ(watch.SentTo(), 0u) << "a refused argument reached a nanoapp";
            }
        }
    }
}

// Eight binder threads at once, for a bounded time, each going round the whole table from its
// own starting row. A call may now meet another thread's state (a pause after another thread's
// stop) or give up waiting for the service request lock, so any case may also end as a failed
// operation; but an argument refused as illegal or unsupported is never accepted, no call
// crashes or holds its thread beyond the lock limit and its own work, and afterwards the service
// still takes an ordinary workout to its nanoapp.
TEST(HostileBinderInputTest, EightThreadsAtOnceNeitherCrashNorHang) {
    constexpr int kThreads = 8;
    constexpr auto kRunFor = std::chrono::milliseconds(1500);
    // The longest a call may take: the 5-second lock limit, then its own work.
    constexpr auto kLongestCall = std::chrono::seconds(5) + kLongestWork;
    // Shared by the threads without a lock: they only read the rows and call them. Preparations
    // and effects are not run here, because another thread's calls would change what they rely on.
    const std::vector<Case> cases = AllCases();
    Watch watch;
    ASSERT_TRUE(watch.started());

    std::atomic<uint64_t> calls{0};
    std::mutex problems_mutex;
    std::vector<std::string> problems;  // guarded by problems_mutex
    // Fixed before the first thread starts, so they share one end time. It is looked at between
    // calls, so a thread can overrun it by the length of one call.
    const auto deadline = std::chrono::steady_clock::now() + kRunFor;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value because it changes while the threads start; the
        // rest is shared by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            // Spreads the starting points over the table: with 80 rows thread 3 would begin at 3 x
            // 80 / 8 = 30. The index keeps growing and is wrapped by the remainder where the row
            // is picked, so different operations overlap.
            for (size_t i = static_cast<size_t>(t) * cases.size() / kThreads;
                 std::chrono::steady_clock::now() < deadline; ++i) {
                const Case& c = cases[i % cases.size()];
                const auto started = std::chrono::steady_clock::now();
                const ndk::ScopedAStatus status = c.call(watch.service());
                const auto took = std::chrono::steady_clock::now() - started;
                ++calls;
                const binder_exception_t got = status.getExceptionCode();
                // A service-specific failure is tolerated for any row. EX_NONE is not accepted
                // where a refusal is expected, so the state left by other threads cannot turn a
                // bad argument into a good one.
                const bool allowed = got == c.expected || got == EX_SERVICE_SPECIFIC;
                // In a plain build the limit is 5 s + 2 s = 7 s; only the second part grows under
                // the sanitizers.
                if (!allowed || took > kLongestCall) {
                    // Locked just when there is something to report, so the threads are not made
                    // to take turns in the normal course.
                    std::lock_guard<std::mutex> lock(problems_mutex);
                    problems.push_back(c.name + ": " + status.getDescription() + " after " +
                                       std::to_string(std::chrono::duration_cast<
                                                              std::chrono::milliseconds>(took)
                                                              .count()) +
                                       " ms");
                }
            }
        });
    }
    // After the joins no thread is left, so problems can be read without its mutex and the service
    // is used by this thread alone.
    for (std::thread& thread : threads) thread.join();
    EXPECT_THAT(problems, ::testing::IsEmpty());
    // Guards against a run in which the deadline passed before the threads did anything, which
    // would leave problems empty for the wrong reason.
    EXPECT_GE(calls.load(), static_cast<uint64_t>(kThreads));
    std::printf("%d threads for %lld ms: %llu calls\n", kThreads,
                static_cast<long long>(kRunFor.count()),
                static_cast<unsigned long long>(calls.load()));

    // Still serving: whatever the threads left running is stopped, and a new workout reaches its
    // nanoapp.
    std::vector<DT> supported;
    // The supported metrics serve as a list of everything that could still be running. The result
    // of the stop is ignored, because it may well fail when the threads left little or nothing to
    // stop.
    ASSERT_TRUE(watch.service().getSupportedMetrics(&supported).isOk());
    (void)watch.service().stopTracking(supported);
    // Messages from the threads and from the stop would otherwise satisfy the check on the new
    // workout.
    watch.nanoapps().Clear();
    EXPECT_TRUE(watch.service()
                        .startTracking(Exercise(ET::RUNNING), {DT::HEART_RATE_BPM}, {}, false)
                        .isOk());
    // Looks at the nanoapp's side and not at the listener, which the setDataListener row may have
    // detached during the run.
    EXPECT_GT(watch.SentTo(kSensorPublisher), 0u);
    // The number of failures depends on how the threads interleaved, so it is enough that the dump
    // still answers and contains the line.
    EXPECT_NE(DumpText(watch.service()).find("Failed requests: "), std::string::npos);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
