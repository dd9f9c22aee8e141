/*
 * Drives an ElevationClient from both sides: tests start, stop and configure it as a host would,
 * and feed it nanoapp responses. ResponseBuilder assembles a response, Deliver() serializes it
 * into a nanoapp message for OnSensorData(), and Events() reads what reached the recording
 * callback. In the other direction SentRequests() decodes what the client sent, and Dump() exposes
 * its counters and last values. The client is a process-wide instance, so the fixture creates and
 * connects it before each test and resets it afterwards. Recorded messages and events pile up
 * until Clear(), which tests call to look at one step alone.
 */
#include "clients/distance_elevation/ElevationClient.h"

#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "host_messages_generated.h"
#include "support/DumpText.h"
#include "support/WaitUntil.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"
#include "support/SensorRecords.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing_support::Offset;

namespace de = ::distance_elevation;
namespace altitude = ::aidl::android::frameworks::location::altitude;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;
using namespace std::chrono_literals;

const uint64_t kElevationId = MakeNanoappId(kElevationAppNumber);
// Stands for a value that no range comparison can accept, since comparisons such as less-than or
// equal are false for NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using testing_support::WaitUntil;

// Builds a response of one counter kind, entry by entry.
class ResponseBuilder {
  public:
    // The counter type applies to the whole response, so workout and always-on samples need two
    // separate responses.
    explicit ResponseBuilder(de::CounterType counter) { response_.set_counter_type(counter); }
    // With nullopt the entry still has a flights message, only without a value in it. That is
    // different from an entry that carries no flights at all.
    ResponseBuilder& Flights(uint64_t timestamp, std::optional<int32_t> flights) {
        auto* data = Add(timestamp)->mutable_flights_of_stairs();
        if (flights) data->set_flights(*flights);
        return *this;
    }
    ResponseBuilder& Gain(uint64_t timestamp, float gain_m) {
        Add(timestamp)->mutable_elevation_gain()->set_elevation_gain_m(gain_m);
        return *this;
    }
    // The auxiliary value is set in both cases, so an entry without an elevation is still a
    // non-empty absolute elevation message.
    ResponseBuilder& Absolute(uint64_t timestamp, std::optional<float> elevation_m) {
        auto* data = Add(timestamp)->mutable_absolute_elevation();
        data->set_elevation_aux(1.0f);
        if (elevation_m) data->set_elevation_m(*elevation_m);
        return *this;
    }
    ResponseBuilder& Distance(uint64_t timestamp, float distance_m) {
        Add(timestamp)->mutable_distance()->set_distance_m(distance_m);
        return *this;
    }
    // Returns a reference into the builder. It stays valid for a chained call passed straight to
    // Deliver(), because the temporary lives until the end of that full expression.
    const de::Response& Build() const { return response_; }

  private:
    // Appends a new entry on each call, so an entry holds one kind of sample and the response
    // keeps the order of the calls. The response owns the returned entry.
    de::Response::TimestampedData* Add(uint64_t timestamp) {
        auto* entry = response_.add_timestamped_data();
        entry->set_timestamp(timestamp);
        return entry;
    }
    de::Response response_;
};

// Altitude service with a canned answer, used for both outcomes of a geoid lookup.
class FixedAltitudeService : public altitude::BnAltitudeService {
  public:
    explicit FixedAltitudeService(bool success) : success_(success) {}
    ndk::ScopedAStatus getGeoidHeight(const altitude::GetGeoidHeightRequest&,
                                      altitude::GetGeoidHeightResponse* response) override {
        response->success = success_;
        // The numbers of the unsuccessful answer are bait: a client that ignored the success flag
        // would push 999 and 1 where the test expects 0 and 10000. The call status is ok in both
        // cases, so the flag is the only sign of failure.
        response->geoidHeightMeters = success_ ? 48.75 : 999.0;
        response->expirationDistanceMeters = success_ ? 2500.0 : 1.0;
        return ndk::ScopedAStatus::ok();
    }

  private:
    const bool success_;
};

// Fields not set here keep the defaults of SensorTrackingConfig. The mode is a parameter because
// workout event support depends on it.
SensorTrackingConfig Config(int32_t workout_mode = 1) {
    SensorTrackingConfig config;
    config.workout_mode = workout_mode;
    config.hal_exercise_type = 47;  // HIKING
    return config;
}

// Connects one client to a fake connection, a recording callback and a real calibration store.
class ElevationClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Service registrations are global to the process, so one left by an earlier test would
        // otherwise still be found here.
        binder_test::ResetServiceManager();
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        // A fatal failure in SetUp() makes gtest skip the test body, so tests can use client_
        // without checking it.
        ASSERT_TRUE(store_->Init());
        // The last argument is the function the client calls to store a learned configuration.
        // Wrapping the store's setter lets tests count those calls while the value is still really
        // saved.
        client_ = ElevationClient::MakeInstance(
                &callback_, lock_, *store_, [this](const de::ElevationConfiguration& config) {
                    ++stored_configurations_;
                    return store_->SetElevationConfiguration(config);
                });
        ASSERT_NE(client_, nullptr);
        // Tests begin connected. With nothing tracked and no calibration stored this sends no
        // request, which the pressure bias test relies on when it expects an empty connection.
        client_->OnNanoappConnected();
    }
    void TearDown() override {
        // Runs while the fixture's members are still alive. The client was given the address of
        // callback_ and a lambda that uses this fixture, and both are about to go.
        ElevationClient::ResetInstanceForTest();
        binder_test::ResetServiceManager();
    }

    // Hands over a response the way the nanoapp would, as serialized bytes under the elevation app
    // id. The message is a local that ends with this call. Tests read Events() right afterwards
    // without waiting, so samples must be handled before OnSensorData() returns.
    void Deliver(const de::Response& response) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = kElevationId;
        message.message_type = DistanceElevationPbBuilder::kResponseMessageType;
        const std::string bytes = response.SerializeAsString();
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    // A failed ASSERT in here returns from this helper only; the calling test is marked as failed
    // but continues.
    void StartWorkout(const std::vector<SensorDataType>& types) {
        ASSERT_TRUE(client_->StartWorkoutTracking(Config(), types, 0, 0, false));
    }

    // Flat form of a delivered event. Values are compared exactly, so tests use numbers a float
    // holds without rounding.
    struct Event {
        SensorDataType type;
        uint64_t timestamp;
        float value;
        bool operator==(const Event&) const = default;
    };
    // Joins the events of all callback calls in order and drops the batch boundaries. Flights are
    // whole counts in the response but arrive as floats here, and std::get throws if a payload has
    // another type.
    std::vector<Event> Events() const {
        std::vector<Event> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kMetricDataEvent);
            for (const SensorEvent& event : batch) {
                events.push_back({event.data_type.data_type, event.timestamp_ns,
                                  std::get<float>(event.payload)});
            }
        }
        return events;
    }

    // Decodes everything sent since the last Clear() and checks that each message is addressed to
    // the elevation nanoapp.
    std::vector<de::Request> SentRequests() const {
        std::vector<de::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kElevationId);
            de::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }

    // The client writes its dump to a file descriptor, and WrittenText() turns that output into a
    // string.
    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    // Members are destroyed in reverse order, so the root outlives the calibration store and the
    // connection outlives the callback and the store.
    TempHostRoot root_;
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::unique_ptr<CalibrationManager> store_;
    // Number of configurations the client passed on for storing, whether or not the store accepted
    // them.
    int stored_configurations_ = 0;
    // Not owned by the fixture: it points to the shared instance that TearDown() resets.
    ElevationClient* client_ = nullptr;
};

TEST_F(ElevationClientTest, SupportsElevationTypesAndEveryWorkoutInMode4) {
    EXPECT_THAT(client_->GetSupportedWorkoutDataTypes(),
                ElementsAre(T::kAbsoluteElevation, T::kElevationGainWorkout,
                            T::kFlightsofStairsWorkout));
    EXPECT_THAT(client_->GetSupportedAlwaysOnDataTypes(),
                ElementsAre(T::kElevationGainAlwaysOn, T::kFlightsOfStairsAlwaysOn));
    EXPECT_FALSE(client_->IsAlwaysOnDataTypeSupported(T::kAbsoluteElevation));

    // Speed is not among the supported types above, yet mode 4 makes the client want its workout
    // events. Mode 3 does not.
    EXPECT_TRUE(client_->ShouldReceiveWorkoutEvents(T::kSpeed, WorkoutEvent::kStart, Config(4)));
    EXPECT_FALSE(client_->ShouldReceiveWorkoutEvents(T::kSpeed, WorkoutEvent::kStart, Config(3)));
    // Not a workout data type.
    EXPECT_FALSE(
            client_->ShouldReceiveWorkoutEvents(T::kHeartRate, WorkoutEvent::kStart, Config(4)));
    // Without a configuration, the stored workout's mode decides.
    EXPECT_FALSE(client_->ShouldReceiveWorkoutEvents(T::kPace, WorkoutEvent::kPause, std::nullopt));
    // The earlier query without a configuration was false because no workout had been started.
    // This start stores mode 4, and the same query turns true.
    ASSERT_TRUE(client_->StartWorkoutTracking(Config(4), {T::kElevationGainWorkout}, 0, 0, false));
    EXPECT_TRUE(client_->ShouldReceiveWorkoutEvents(T::kPace, WorkoutEvent::kPause, std::nullopt));
}

TEST_F(ElevationClientTest, WorkoutSamplesPassTheirRangeTests) {
    StartWorkout({T::kFlightsofStairsWorkout, T::kElevationGainWorkout, T::kAbsoluteElevation});
    Deliver(ResponseBuilder(de::WORKOUT)
                    .Flights(1, 5)             // first: accepted
                    .Flights(2, 3)             // fewer than the last: dropped
                    .Flights(3, 1005)          // 1000 more: accepted
                    .Flights(4, 2006)          // 1001 more: dropped
                    .Flights(5, -1)            // negative: dropped
                    .Flights(6, std::nullopt)  // no value: dropped
                    .Flights(7, 1006)          // accepted
                    .Gain(1, 10.0f)            // first: accepted
                    .Gain(2, 1010.0f)          // 1000 m more: accepted
                    .Gain(3, 2010.5f)          // beyond 1000 m: dropped
                    .Gain(4, 9.0f)             // less: dropped
                    .Gain(5, kNaN)             // not a number: dropped
                    .Gain(6, -2.0f)            // negative: dropped
                    .Gain(7, 1011.0f)          // accepted
                    .Absolute(8, -50.0f)       // no range test
                    .Absolute(9, 8000.0f)
                    .Absolute(10, std::nullopt)  // no elevation: skipped, not counted
                    .Distance(11, 5.0f)          // not this client's
                    .Build());

    EXPECT_THAT(Events(), ElementsAre(Event{T::kFlightsofStairsWorkout, 1, 5.0f},
                                      Event{T::kFlightsofStairsWorkout, 3, 1005.0f},
                                      Event{T::kFlightsofStairsWorkout, 7, 1006.0f},
                                      Event{T::kElevationGainWorkout, 1, 10.0f},
                                      Event{T::kElevationGainWorkout, 2, 1010.0f},
                                      Event{T::kElevationGainWorkout, 7, 1011.0f},
                                      Event{T::kAbsoluteElevation, 8, -50.0f},
                                      Event{T::kAbsoluteElevation, 9, 8000.0f}));
    const std::string dump = Dump();
    // Dropped samples count as received: 7 flights, 7 gains and 2 absolute elevations make 16. The
    // absolute entry without an elevation and the distance entry are left out, whereas the flights
    // entry without a value is included.
    EXPECT_THAT(dump, HasSubstr("Total Workout batches: 1, Samples: 16\n"));
    // The last values are those of accepted samples, so the rejected 2006 and 2010.5 do not show
    // up.
    EXPECT_THAT(dump, HasSubstr("last received workout flight of stairs: 1006\n"));
    EXPECT_THAT(dump, HasSubstr("last received workout elevation gain (m): 1011.0\n"));
    EXPECT_THAT(dump, HasSubstr("num_flight_of_stairs_messages_in_workout_: 7\n"
                                "num_elevation_gain_messages_in_workout_: 7\n"
                                "num_absolute_elevation_messages_in_workout_: 2\n"
                                "num_flight_of_stairs_messages_always_on_: 0\n"
                                "num_elevation_gain_messages_always_on_: 0\n"));
}

// Here a step of 30000 passes, where a workout stops at 1000. From 30000 to 60001 the step is
// 30001, one too many.
TEST_F(ElevationClientTest, AlwaysOnSamplesHaveWiderLimitsAndNoAbsoluteElevation) {
    ASSERT_TRUE(client_->StartAlwaysOnTracking(
            Config(), {T::kElevationGainAlwaysOn, T::kFlightsOfStairsAlwaysOn}));
    Deliver(ResponseBuilder(de::ALWAYS_ON)
                    .Flights(1, 0)
                    .Flights(2, 30000)  // accepted
                    .Flights(3, 60001)  // dropped
                    .Gain(1, 0.0f)
                    .Gain(2, 30000.0f)  // accepted
                    .Gain(3, 60001.0f)  // dropped
                    .Absolute(4, 100.0f)
                    .Build());
    EXPECT_THAT(Events(), ElementsAre(Event{T::kFlightsOfStairsAlwaysOn, 1, 0.0f},
                                      Event{T::kFlightsOfStairsAlwaysOn, 2, 30000.0f},
                                      Event{T::kElevationGainAlwaysOn, 1, 0.0f},
                                      Event{T::kElevationGainAlwaysOn, 2, 30000.0f}));
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("num_flight_of_stairs_messages_always_on_: 3\n"));
    EXPECT_THAT(dump, HasSubstr("num_elevation_gain_messages_always_on_: 3\n"));
    // Absolute elevation is a workout type only, so the always-on entry produces no event and
    // leaves even its counter untouched.
    EXPECT_THAT(dump, HasSubstr("num_absolute_elevation_messages_in_workout_: 0\n"));
}

// A kind that was not started is ignored before it is counted, unlike a tracked sample that fails
// its range test. The untracked gain comes first in the response, so skipping it must not end the
// loop over the entries.
TEST_F(ElevationClientTest, OnlyTrackedKindsAreTaken) {
    StartWorkout({T::kFlightsofStairsWorkout});
    Deliver(ResponseBuilder(de::WORKOUT).Gain(1, 3.0f).Flights(1, 1).Absolute(1, 10.0f).Build());
    EXPECT_THAT(Events(), ElementsAre(Event{T::kFlightsofStairsWorkout, 1, 1.0f}));
    EXPECT_THAT(Dump(), HasSubstr("num_elevation_gain_messages_in_workout_: 0\n"));
}

// Setting an offset only stores it; the requests come from the two push calls. A refused offset
// leaves an earlier one in place, so the workout gain is still 12.5 after its two later refusals.
TEST_F(ElevationClientTest, OffsetsNeedFloatsAndFlightsAWholeCount) {
    struct Case {
        SensorDataOffset offset;
        bool accepted;
    };
    // Flights must fit a 32-bit signed count once the fraction is cut off: 12.7 becomes 12, while
    // 3.0e9 is above 2147483647 and is refused like NaN and infinity. An integer offset is refused
    // even when it is a whole number, because the type itself is checked.
    const std::vector<Case> cases = {
            {Offset(T::kElevationGainWorkout, OffsetValue(12.5f)), true},
            {Offset(T::kFlightsofStairsWorkout, OffsetValue(12.7f)), true},
            {Offset(T::kElevationGainAlwaysOn, OffsetValue(400.0f)), true},
            {Offset(T::kFlightsOfStairsAlwaysOn, OffsetValue(kNaN)), false},
            {Offset(T::kFlightsOfStairsAlwaysOn,
                    OffsetValue(std::numeric_limits<float>::infinity())),
             false},
            {Offset(T::kFlightsOfStairsAlwaysOn, OffsetValue(3.0e9f)), false},
            {Offset(T::kFlightsOfStairsAlwaysOn, OffsetValue(uint32_t{4})), false},
            {Offset(T::kElevationGainWorkout, OffsetValue(uint32_t{4})), false},
            {Offset(T::kElevationGainWorkout, std::nullopt), false},
            {Offset(T::kDistanceWorkout, OffsetValue(1.0f)), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(client_->SetDataOffset(cases[i].offset, std::nullopt), cases[i].accepted);
    }
    // Only the gain is named, but the stored flights offset is pushed as well.
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kElevationGainWorkout}));
    ASSERT_TRUE(client_->PushAlwaysOnOffsetIfNeeded());

    std::vector<std::string> pushed;
    for (const de::Request& request : SentRequests()) {
        // Each offset travels in a request of its own, so every request holds exactly one counter
        // state.
        ASSERT_EQ(request.push_configuration().counter_states_size(), 1);
        const auto& state = request.push_configuration().counter_states(0);
        std::string text = de::CounterType_Name(state.counter_type()) + " ";
        if (state.has_flights_of_stairs()) {
            text += "flights " + std::to_string(state.flights_of_stairs().flights());
        } else {
            // std::to_string() prints floats with six decimals, hence 12.500000 in the expected
            // text.
            text += "gain " + std::to_string(state.elevation_gain().elevation_gain_m());
        }
        pushed.push_back(text);
    }
    // Flights first, then the gain; the refused always-on flights left nothing to push.
    EXPECT_THAT(pushed, ElementsAre("WORKOUT flights 12", "WORKOUT gain 12.500000",
                                    "ALWAYS_ON gain 400.000000"));
}

// Both offsets are attempted even though the first send is refused, since two messages are
// recorded. The failure counter rises by one per push call, not per value.
TEST_F(ElevationClientTest, OffsetPushReportsAFailureButAttemptsEveryValue) {
    ASSERT_TRUE(client_->SetDataOffset(Offset(T::kFlightsofStairsWorkout, OffsetValue(2.0f)),
                                       std::nullopt));
    ASSERT_TRUE(client_->SetDataOffset(Offset(T::kElevationGainWorkout, OffsetValue(6.0f)),
                                       std::nullopt));
    connection_.SetSendResult(false);
    EXPECT_FALSE(client_->PushWorkoutOffsetIfNeeded({T::kElevationGainWorkout}));
    EXPECT_EQ(connection_.Sent().size(), 2u);
    EXPECT_THAT(Dump(), HasSubstr("PushWorkoutOffset failures: 1\n"));
}

// Stopping both workout types clears the workout's last values and message counters, while the
// always-on values stay. The always-on stop in turn clears its own last values.
TEST_F(ElevationClientTest, StopsForgetTheirOwnKindOnly) {
    StartWorkout({T::kFlightsofStairsWorkout, T::kElevationGainWorkout});
    ASSERT_TRUE(client_->StartAlwaysOnTracking(
            Config(), {T::kElevationGainAlwaysOn, T::kFlightsOfStairsAlwaysOn}));
    Deliver(ResponseBuilder(de::WORKOUT).Flights(1, 3).Gain(1, 9.0f).Build());
    Deliver(ResponseBuilder(de::ALWAYS_ON).Flights(1, 30).Gain(1, 90.0f).Build());

    ASSERT_TRUE(
            client_->StopWorkoutTracking({T::kFlightsofStairsWorkout, T::kElevationGainWorkout}));
    std::string dump = Dump();
    EXPECT_THAT(dump, Not(HasSubstr("last received workout")));
    EXPECT_THAT(dump, HasSubstr("num_flight_of_stairs_messages_in_workout_: 0\n"));
    EXPECT_THAT(dump, HasSubstr("last received always on flight of stairs: 30\n"));
    EXPECT_THAT(dump, HasSubstr("last received always on elevation gain (m): 90.0\n"));

    ASSERT_TRUE(client_->StopAlwaysOnTracking(
            {T::kElevationGainAlwaysOn, T::kFlightsOfStairsAlwaysOn}));
    dump = Dump();
    EXPECT_THAT(dump, Not(HasSubstr("last received always on")));
    // The always-on message counters are kept.
    EXPECT_THAT(dump, HasSubstr("num_flight_of_stairs_messages_always_on_: 1\n"));
}

// Floors and elevation gain share the nanoapp, whose stop ends both: stopping one (workout or
// always-on) restarts the other from its last value, and only the stopped one stops flowing.
TEST_F(ElevationClientTest, StoppingOneOfTwoSharedTypesKeepsTheOtherFlowing) {
    struct Case {
        const char* name;
        de::CounterType counter;
        SensorDataType floors;
        SensorDataType gain;
    };
    const Case cases[] = {
            {"workout", de::WORKOUT, T::kFlightsofStairsWorkout, T::kElevationGainWorkout},
            {"always-on", de::ALWAYS_ON, T::kFlightsOfStairsAlwaysOn, T::kElevationGainAlwaysOn},
    };
    // Keeps rising across both cases, so no timestamp repeats on the shared client: the first case
    // uses 1 and 2, the second 3 and 4. The workout gain from the first case is still tracked
    // while the second runs.
    uint64_t t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool workout = c.counter == de::WORKOUT;
        if (workout) {
            StartWorkout({c.floors, c.gain});
        } else {
            ASSERT_TRUE(client_->StartAlwaysOnTracking(Config(), {c.floors, c.gain}));
        }
        ++t;
        Deliver(ResponseBuilder(c.counter).Flights(t, 3).Gain(t, 9.0f).Build());
        // Leaves only the requests and events caused by the stop and by what follows it.
        connection_.Clear();
        callback_.Clear();

        ASSERT_TRUE(workout ? client_->StopWorkoutTracking({c.floors})
                            : client_->StopAlwaysOnTracking({c.floors}));

        const auto requests = SentRequests();
        // An always-on restart takes a stop, the offset and a new delivery request. A workout
        // needs a start message after these, which makes four.
        ASSERT_EQ(requests.size(), workout ? 4u : 3u);
        if (workout) {
            EXPECT_FALSE(requests[0].stop_workout().is_pause());
        } else {
            EXPECT_EQ(requests[0].request_data().delivery_type(), de::Request::STOP);
        }
        // Only the gain continues from its offset.
        ASSERT_EQ(requests[1].push_configuration().counter_states_size(), 1);
        EXPECT_EQ(requests[1].push_configuration().counter_states(0).counter_type(), c.counter);
        EXPECT_EQ(requests[1].push_configuration().counter_states(0).elevation_gain()
                          .elevation_gain_m(),
                  9.0f);
        EXPECT_EQ(requests[2].request_data().counter_type(), c.counter);
        EXPECT_EQ(requests[2].request_data().delivery_type(), de::Request::STREAMING);
        if (workout) {
            // Marked as a continuation, because for the user the workout never ended.
            EXPECT_FALSE(requests[3].start_workout().is_new_workout());
        }

        ++t;
        // The nanoapp may go on reporting both kinds after the restart. The flights sample is in
        // the response but must not reach the callback.
        Deliver(ResponseBuilder(c.counter).Flights(t, 4).Gain(t, 10.0f).Build());
        EXPECT_THAT(Events(), ElementsAre(Event{c.gain, t, 10.0f}));
    }
}

// A workout stopped and another started while the hub is away: the stop goes first, then a new
// workout, and the first workout's values are never pushed as the second's offsets.
TEST_F(ElevationClientTest, WorkoutRestartedDuringAnOutageStartsAfresh) {
    StartWorkout({T::kFlightsofStairsWorkout, T::kElevationGainWorkout});
    Deliver(ResponseBuilder(de::WORKOUT).Flights(1, 3).Gain(1, 9.0f).Build());
    // From here on, stop and start are accepted and return true, but they have to be remembered
    // until the hub returns.
    client_->OnNanoappDisconnected();
    ASSERT_TRUE(
            client_->StopWorkoutTracking({T::kFlightsofStairsWorkout, T::kElevationGainWorkout}));
    StartWorkout({T::kFlightsofStairsWorkout, T::kElevationGainWorkout});
    // Drops what was sent before the reconnect, so the requests below come from
    // OnNanoappConnected() alone.
    connection_.Clear();
    client_->OnNanoappConnected();

    const auto requests = SentRequests();
    // Exactly three: stop, delivery request and start. A pushed offset of 3 flights or 9.0 m from
    // the first workout would add to this count.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].stop_workout().is_pause());
    EXPECT_EQ(requests[1].request_data().counter_type(), de::WORKOUT);
    EXPECT_TRUE(requests[2].start_workout().is_new_workout());
}

// The second call returns the existing instance but redirects its events, so the fixture's
// callback gets nothing. The empty store function has no effect on this test, which delivers no
// configuration.
TEST_F(ElevationClientTest, EveryMakeInstanceCallSetsTheEventCallback) {
    RecordingClientCallback second;
    ASSERT_EQ(ElevationClient::MakeInstance(&second, lock_, *store_, {}), client_);
    StartWorkout({T::kElevationGainWorkout});
    Deliver(ResponseBuilder(de::WORKOUT).Gain(1, 2.0f).Build());
    EXPECT_EQ(second.EventCalls().size(), 1u);
    EXPECT_TRUE(callback_.EventCalls().empty());
}

TEST_F(ElevationClientTest, PressureBiasIsStoredAndPushedBack) {
    // Having no stored calibration is a success with nothing to send, not a failure.
    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    EXPECT_TRUE(connection_.Sent().empty());

    // A configuration without a pressure bias is not the nanoapp's calibration.
    de::Response geoid_only;
    geoid_only.mutable_elevation_configuration()->mutable_geoid_height()->set_geoid_height_m(3.0f);
    Deliver(geoid_only);
    EXPECT_EQ(stored_configurations_, 0);

    de::Response learned;
    learned.mutable_elevation_configuration()->set_pressure_bias_hpa(-1.25f);
    Deliver(learned);
    EXPECT_EQ(stored_configurations_, 1);

    ASSERT_TRUE(client_->PushCalibrationIfNeeded());
    const auto requests = SentRequests();
    // Only the push sends a request; receiving the learned value stores it without echoing it to
    // the nanoapp.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].push_configuration().elevation_configuration().pressure_bias_hpa(),
              -1.25f);
}

// A lookup that fails is still answered, with height 0 and an expiration distance of 10000 m, so
// the nanoapp is not left waiting. Both answers repeat the polled coordinates.
TEST_F(ElevationClientTest, GeoidPollIsAnsweredFromTheAltitudeService) {
    struct Case {
        bool service_succeeds;
        float height_m;
        float expiration_m;
    };
    // Kept by the test: the service manager stand-in must not drop the last reference to a
    // service it replaces.
    std::vector<std::shared_ptr<FixedAltitudeService>> services;
    for (const Case c : {Case{true, 48.75f, 2500.0f}, Case{false, 0.0f, 10000.0f}}) {
        SCOPED_TRACE(c.service_succeeds ? "lookup succeeds" : "lookup fails");
        auto service = ndk::SharedRefBase::make<FixedAltitudeService>(c.service_succeeds);
        services.push_back(service);
        // The second round registers under the same instance name and so replaces the first
        // service.
        AServiceManager_addService(service->asBinder().get(),
                                   AltitudeServiceClient::kServiceInstance);
        connection_.Clear();

        de::Response poll;
        auto* place = poll.mutable_single_event()
                              ->mutable_elevation_configuration_poll()
                              ->mutable_geoid_height_poll();
        // Coordinates are degrees times ten million: 470000000 is 47.0 degrees north and -85000000
        // is 8.5 degrees west.
        place->set_lat_deg_e7(470000000);
        place->set_lng_deg_e7(-85000000);
        Deliver(poll);

        // The answer may be sent after OnSensorData() has returned, so the test waits for it
        // instead of reading the connection at once.
        ASSERT_TRUE(WaitUntil([&] { return !connection_.Sent().empty(); }));
        const auto requests = SentRequests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& config = requests[0].push_configuration().elevation_configuration();
        // The answer carries the geoid height alone, without a pressure bias that the nanoapp
        // could take for a calibration.
        EXPECT_FALSE(config.has_pressure_bias_hpa());
        ASSERT_TRUE(config.has_geoid_height());
        EXPECT_EQ(config.geoid_height().geoid_height_m(), c.height_m);
        EXPECT_EQ(config.geoid_height().expiration_distance_m(), c.expiration_m);
        EXPECT_EQ(config.geoid_height().lat_deg_e7(), 470000000);
        EXPECT_EQ(config.geoid_height().lng_deg_e7(), -85000000);
        // The answer is not the nanoapp's calibration: nothing is stored.
        EXPECT_EQ(stored_configurations_, 0);
    }
}

// The acknowledgement is matched by request id, which is why the id is read from the flush that
// was actually sent. The callback then gets one flush call listing the type that was flushed.
TEST_F(ElevationClientTest, FlushCompletesOnTheAcknowledgement) {
    ASSERT_TRUE(client_->StartAlwaysOnTracking(Config(), {T::kElevationGainAlwaysOn}));
    // Removes the start's requests, so the first recorded message is the flush.
    connection_.Clear();
    ASSERT_TRUE(client_->Flush({T::kElevationGainAlwaysOn}));
    const auto requests = SentRequests();
    ASSERT_EQ(requests.size(), 1u);
    de::Response ack;
    ack.set_request_id(requests[0].request_id());
    Deliver(ack);
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kElevationGainAlwaysOn)));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
