/*
 * Drives a TrajectoryClient from the outside. Responses are serialised and pushed in through
 * Deliver, and results are read back from the recording callback, the messages caught by the fake
 * connection, the captured log and the debug dump. Location events are there when Deliver returns,
 * while sea-level records may need a geoid lookup that is answered on another thread, so tests
 * wait for those records or freeze the answer with Hold and Release. The client instance, its test
 * intervals, the logger and the service registry are process-wide, so the fixture resets them
 * around each of its tests.
 */
#include "clients/trajectory/TrajectoryClient.h"

#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappIds.h"
#include "Timer.h"
#include "host_messages_generated.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/WaitUntil.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace trajectory = ::orx_hal::oem::trajectory;
namespace location = ::orx_hal::oem::location;
namespace altitude = ::aidl::android::frameworks::location::altitude;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::WaitUntil;
using T = SensorDataType;
using namespace std::chrono_literals;

const uint64_t kTrajectoryId = MakeNanoappId(kTrajectoryAppNumber);

// Zurich, and places a known distance north of it (1e-7 degree of latitude is 1.11 cm).
constexpr int32_t kLatE7 = 473769123;
// 8.5417 degrees east. Fixes built here share this longitude, so the distance between two of them
// depends on latitude alone.
constexpr int32_t kLngE7 = 85417000;
// 899 steps of 1.11 cm make about 9.98 m: beyond an answer valid for 5 m, well within one valid
// for 2500 m.
constexpr int32_t kTenMetersE7 = 899;

// ---- Log capture
// ---------------------------------------------------------------------------------

struct LogLine {
    int priority;
    std::string text;
};
// Lines can be logged from the lookup thread while the test thread reads them, so both sides take
// this mutex.
std::mutex g_log_mutex;
std::vector<LogLine> g_log_lines;  // guarded by g_log_mutex

// Stands in for the process's log writer between SetUp and TearDown. Lines that pass the minimum
// priority arrive here on the thread that logged them.
void CaptureLog(const __android_logger_data* data, const char* message) {
    // The null check must come first, since building a std::string from a null pointer is
    // undefined. Other tags are dropped so that library output cannot disturb the line counts the
    // tests check.
    if (data->tag == nullptr || std::string(data->tag) != "ORXHAL") return;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_lines.push_back({data->priority, message});
}

// The captured lines that begin with `prefix`.
std::vector<LogLine> LogLinesStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::vector<LogLine> lines;
    for (const LogLine& line : g_log_lines) {
        // rfind with position 0 can match at the very start only, so a line that merely contains
        // the prefix further on is not returned.
        if (line.text.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

// ---- Altitude service
// ----------------------------------------------------------------------------

// An altitude service that answers a fixed geoid height and expiration distance, and can hold
// lookups until the test releases them.
class FakeAltitudeService : public altitude::BnAltitudeService {
  public:
    FakeAltitudeService(double height_m, double expiration_m)
        : height_m_(height_m), expiration_m_(expiration_m) {}
    // Affects lookups that have not yet passed the wait in getGeoidHeight, including ones that
    // arrive later. The hold stays on until Release, however many lookups come in.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Counts lookups that have arrived, answered or not. A test can therefore wait for a held
    // lookup to reach the service before it goes on to stop the workout.
    size_t Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    ndk::ScopedAStatus getGeoidHeight(const altitude::GetGeoidHeightRequest&,
                                      altitude::GetGeoidHeightResponse* response) override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so that Calls() sees a lookup while it is still held.
        ++calls_;
        // Waiting gives up mutex_, which lets Calls, Hold and Release run while a lookup is parked
        // here. The predicate also covers a Release that came before the wait began.
        changed_.wait(lock, [&] { return !held_; });
        response->success = true;
        response->geoidHeightMeters = height_m_;
        response->expirationDistanceMeters = expiration_m_;
        return ndk::ScopedAStatus::ok();
    }

  private:
    const double height_m_;
    const double expiration_m_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t calls_ = 0;
    bool held_ = false;
};

// ---- Messages
// ------------------------------------------------------------------------------------

trajectory::Response::GnssLocation Fix(int64_t timestamp, int32_t lat_e7 = kLatE7,
                                       float altitude_m = 500.0f) {
    // The fields get mostly different values so that a mix-up shows in the results: 1.5 and 2.5
    // reappear in the location event, and 0.25 joins them in the sea-level record. Tests clear or
    // change single fields to make special cases.
    trajectory::Response::GnssLocation fix;
    fix.set_value_1(7);
    fix.set_timestamp(timestamp);
    fix.set_lat_deg_e7(lat_e7);
    fix.set_lng_deg_e7(kLngE7);
    fix.set_value_5(1.5f);
    fix.set_value_6(0.25f);
    fix.set_value_7(3.0f);
    fix.set_value_8(2.5f);
    fix.set_value_9(4.0f);
    fix.set_altitude_m(altitude_m);
    fix.set_value_11(5.0f);
    fix.set_location_flag(trajectory::Response::GnssLocation::LOCATION_FLAG_1);
    return fix;
}

// Puts the fixes into one response in list order. No request id is set, so the result is plain
// data unless the test adds an id.
trajectory::Response Fixes(std::initializer_list<trajectory::Response::GnssLocation> fixes) {
    trajectory::Response response;
    for (const auto& fix : fixes) *response.add_locations() = fix;
    return response;
}

// The default latency of 0 ms asks for streaming; batching starts above 1000 ms.
SensorTrackingConfig Config(uint32_t latency_ms = 0, int32_t exercise_type = 56 /* RUNNING */) {
    SensorTrackingConfig config;
    config.max_report_latency_ms = latency_ms;
    config.hal_exercise_type = exercise_type;
    return config;
}

// A sea-level record as the platform receives it.
struct OemRecord {
    uint64_t timestamp;
    int32_t lat_deg_e7;
    float msl_altitude_m;
    // Compares the altitude exactly, without a tolerance. This works because the test altitudes
    // and 48.25 are exact in binary, as is their difference: 530.5 - 48.25 is exactly 482.25.
    bool operator==(const OemRecord&) const = default;
};
std::ostream& operator<<(std::ostream& out, const OemRecord& r) {
    return out << "{" << r.timestamp << ", " << r.lat_deg_e7 << ", " << r.msl_altitude_m << "}";
}

class TrajectoryClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Removes services registered by an earlier test. Without this, a test that relies on a
        // missing altitude service could find an old fake.
        binder_test::ResetServiceManager();
        // The reported-status table is process-wide: start from "nothing reported".
        OnAvailabilityUnknown({T::kLocation, T::kOemLocation});
        {
            std::lock_guard<std::mutex> lock(g_log_mutex);
            g_log_lines.clear();
        }
        __android_log_set_logger(CaptureLog);
        client_ = TrajectoryClient::MakeInstance(&callback_, lock_);
        ASSERT_NE(client_, nullptr);
        // From here on requests are sent straight away. With no workout stored, connecting sends
        // nothing, which is why tests can count requests from the first one.
        client_->OnNanoappConnected();
    }
    void TearDown() override {
        // The client goes first, while callback_ and lock_, which it was given by address, still
        // exist: the fixture's members are destroyed after TearDown. Two tests have already reset
        // the instance when they get here, so this must also work with no instance left.
        TrajectoryClient::ResetInstanceForTest();
        TrajectoryClient::SetLocationAvailabilityGraceForTest(0ms);
        TrajectoryClient::SetFailedLookupRetryIntervalForTest(-1ms);
        // Puts back the logger and priority, which would otherwise carry over into the next test
        // in this process.
        __android_log_set_logger(__android_log_stderr_logger);
        __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
        binder_test::ResetServiceManager();
    }

    // Makes a service available under the name the client looks up. It may be called in the middle
    // of a test, after lookups have failed: the next lookup then finds it. The failure check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<FakeAltitudeService> AddService(double height_m, double expiration_m) {
        auto service = ndk::SharedRefBase::make<FakeAltitudeService>(height_m, expiration_m);
        // Keeps the fake alive until the fixture is destroyed, even if the test drops the returned
        // pointer.
        services_.push_back(service);
        EXPECT_EQ(AServiceManager_addService(service->asBinder().get(),
                                             AltitudeServiceClient::kServiceInstance),
                  STATUS_OK);
        return service;
    }

    void Deliver(const trajectory::Response& response) {
        ::chre::fbs::NanoappMessageT message;
        // Takes the same path as a real nanoapp message, including the parsing of the bytes. The
        // call runs on the test's thread, so anything that needs no lookup has been reported by
        // the time it returns.
        message.app_id = kTrajectoryId;
        message.message_type = TrajectoryPbBuilder::kResponseMessageType;
        const std::string bytes = response.SerializeAsString();
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    void StartWorkout(const std::vector<SensorDataType>& types, uint32_t latency_ms = 0) {
        // A failed ASSERT leaves this helper, not the test that called it; the test is still
        // marked as failed and runs on.
        ASSERT_TRUE(client_->StartWorkoutTracking(Config(latency_ms), types, 0, 0, false));
    }
    void StopWorkout(const std::vector<SensorDataType>& types) {
        ASSERT_TRUE(client_->StopWorkoutTracking(types));
    }

    // Decodes what was sent since the last connection_.Clear(), oldest first, and checks on the
    // way that each message went to the trajectory nanoapp with the request type.
    std::vector<trajectory::Request> SentRequests() const {
        std::vector<trajectory::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kTrajectoryId);
            EXPECT_EQ(message.message_type, TrajectoryPbBuilder::kRequestMessageType);
            trajectory::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }

    // The timestamps of the location events, in order.
    std::vector<uint64_t> LocationTimestamps() const {
        // Flattens the batches, so the result shows order and completeness but not how fixes were
        // grouped into events.
        std::vector<uint64_t> timestamps;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            if (kind != SensorEventType::kLocationDataEvent) continue;
            for (const SensorEvent& event : batch) timestamps.push_back(event.timestamp_ns);
        }
        return timestamps;
    }

    std::vector<OemRecord> OemRecords() const { return OemRecordsOf(callback_); }
    // Static and given the callback, so that wait predicates can use it on the callback they
    // receive, and so that it also works on a callback other than the fixture's own.
    static std::vector<OemRecord> OemRecordsOf(const RecordingClientCallback& callback) {
        std::vector<OemRecord> records;
        for (const auto& [kind, batch] : callback.EventCalls()) {
            if (kind != SensorEventType::kMetricDataEvent) continue;
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.data_type.data_type, T::kOemLocation);
                // The sea-level record travels as serialised protobuf bytes. std::get throws if
                // the payload holds another type, which fails the test.
                const auto& bytes = std::get<std::vector<uint8_t>>(event.payload);
                location::LocationData data;
                EXPECT_TRUE(data.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
                records.push_back({event.timestamp_ns, data.lat_deg_e7(), data.msl_altitude_m()});
            }
        }
        return records;
    }
    // Waits for at least `count` records, counted since the last Clear. A test that must rule out
    // extra records has to check the exact list afterwards.
    bool WaitForOemRecords(size_t count) {
        return callback_.WaitFor([count](const RecordingClientCallback& c) {
            return OemRecordsOf(c).size() >= count;
        });
    }

    // The statuses reported for `type`, in order.
    std::vector<AvailabilityStatus> Statuses(SensorDataType type) const {
        // Repeated statuses are kept, so a status that is reported twice shows up as two entries.
        std::vector<AvailabilityStatus> statuses;
        for (const auto& call : callback_.AvailabilityCalls()) {
            for (const Availability& a : call) {
                if (a.data_type == type) statuses.push_back(a.status);
            }
        }
        return statuses;
    }

    // Returns once every timer expiry due within `delay` from now has run: the process's timer
    // expiries run one after the other in deadline order.
    static void RunTimersDueWithin(std::chrono::milliseconds delay) {
        // Declared before the marker timer so that it is destroyed after it; the callable writes
        // to it from the timer thread. With a grace of 40 ms started earlier and a delay of 80 ms,
        // the marker's deadline is the later one, so the grace expiry has run once `fired` is set.
        std::atomic<bool> fired{false};
        Timer marker([&] { fired = true; });
        ASSERT_TRUE(marker.Start(delay));
        ASSERT_TRUE(WaitUntil([&] { return fired.load(); }));
    }

    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    // Handed to the client by reference, as callback_ is by pointer, so both must outlive the
    // instance.
    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    std::vector<std::shared_ptr<FakeAltitudeService>> services_;
    // Not owned: ResetInstanceForTest destroys the instance. A test that resets it early must not
    // use this pointer afterwards.
    TrajectoryClient* client_ = nullptr;
};

// ---- Requests
// ------------------------------------------------------------------------------------

TEST_F(TrajectoryClientTest, EachOperationSendsItsDeliveryRequest) {
    struct Expected {
        uint64_t id;
        ::orx_hal::DataDeliveryType type;
        // Empty means that the request must carry no batching configuration at all, not one with a
        // period of zero.
        std::optional<uint32_t> period_s;
    };
    // 1500 ms becomes a period of 1 s, as the fraction is cut off. The two updates then cross the
    // limit both ways: exactly 1000 ms still streams, and 30000 ms batches every 30 s.
    StartWorkout({T::kLocation}, 1500);
    ASSERT_TRUE(client_->UpdateWorkoutTracking(Config(1000)));
    ASSERT_TRUE(client_->UpdateWorkoutTracking(Config(30000)));
    ASSERT_TRUE(client_->Flush({T::kLocation}));
    ASSERT_TRUE(client_->PauseWorkoutTracking(10));
    ASSERT_TRUE(client_->ResumeWorkoutTracking(20));
    StopWorkout({T::kLocation});
    const std::vector<Expected> expected = {
            {1, ::orx_hal::BATCHING, 1},    // start: latency above 1000 ms batches
            {2, ::orx_hal::STREAMING, {}},  // 1000 ms streams
            {3, ::orx_hal::BATCHING, 30},  {4, ::orx_hal::FLUSH, {}}, {5, ::orx_hal::PAUSE, {}},
            {6, ::orx_hal::BATCHING, 30},  // resume: the stored configuration
            {7, ::orx_hal::STOP, {}},
    };
    const auto requests = SentRequests();
    // Asserted before the loop because the loop indexes both lists by the expected size.
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].request_id(), expected[i].id);
        EXPECT_EQ(requests[i].request_data().delivery_type(), expected[i].type);
        EXPECT_EQ(requests[i].request_data().has_batching_configuration(),
                  expected[i].period_s.has_value());
        if (expected[i].period_s) {
            const auto& batching = requests[i].request_data().batching_configuration();
            EXPECT_EQ(batching.batching_period_s(), *expected[i].period_s);
            // The other two batching fields must be absent, not merely zero; protobuf's has_
            // accessors tell the two apart.
            EXPECT_FALSE(batching.has_batching_param_1());
            EXPECT_FALSE(batching.has_batching_param_3());
        }
    }
    // The wire form of the first request: id 1, BATCHING every 1 s.
    EXPECT_EQ(connection_.Sent()[0].bytes,
              std::string("\x08\x01\x12\x06\x08\x02\x12\x02\x10\x01", 10));
}

TEST_F(TrajectoryClientTest, RefusedStartsSendNothing) {
    struct Case {
        const char* name;
        std::vector<SensorDataType> types;
        int32_t exercise_type;
    };
    // Each case breaks one condition and leaves the rest acceptable. The first has a valid
    // exercise type but lacks the location type that sea-level records need; the second has the
    // types right but a refused exercise type.
    for (const Case& c : {Case{"sea-level records without location", {T::kOemLocation}, 56},
                          Case{"exercise type PREPARING", {T::kLocation}, 95}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
                client_->StartWorkoutTracking(Config(0, c.exercise_type), c.types, 0, 0, false));
        EXPECT_FALSE(client_->IsTrackingWorkoutDataType(T::kLocation));
        EXPECT_FALSE(client_->IsTrackingWorkoutDataType(T::kOemLocation));
    }
    // The nanoapp is connected since SetUp, so an empty list means the starts were refused, not
    // that sending was put off.
    EXPECT_TRUE(connection_.Sent().empty());
}

TEST_F(TrajectoryClientTest, LatencyChangeWhilePausedWaitsForTheResume) {
    StartWorkout({T::kLocation});
    ASSERT_TRUE(client_->PauseWorkoutTracking(10));
    // Drops the start and the pause, so that what follows can be judged by the requests sent from
    // here on.
    connection_.Clear();
    // The nanoapp would start delivering again: nothing is sent.
    ASSERT_TRUE(client_->UpdateWorkoutTracking(Config(5000)));
    EXPECT_TRUE(connection_.Sent().empty());
    ASSERT_TRUE(client_->ResumeWorkoutTracking(20));
    const auto requests = SentRequests();
    // A single request resumes delivery and carries the new latency: 5000 ms gives a period of 5
    // s. The update made during the pause was stored, not lost.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_data().delivery_type(), ::orx_hal::BATCHING);
    EXPECT_EQ(requests[0].request_data().batching_configuration().batching_period_s(), 5u);
}

TEST_F(TrajectoryClientTest, ReconnectionReplaysTheStoredWorkout) {
    StartWorkout({T::kLocation}, 4000);
    ASSERT_TRUE(client_->PauseWorkoutTracking(10));
    client_->OnNanoappDisconnected();
    // A flush while the hub is away completes at once.
    ASSERT_TRUE(client_->Flush({T::kLocation}));
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kLocation)));
    // Forgets the requests from before the disconnection, leaving just the replay to be checked.
    connection_.Clear();
    client_->OnNanoappConnected();
    const auto requests = SentRequests();
    // The replay needs both requests, in this order: first the delivery with its stored period,
    // 4000 ms as 4 s, then the pause. Without the second, a paused workout would start delivering
    // again after a reconnection.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request_data().delivery_type(), ::orx_hal::BATCHING);
    EXPECT_EQ(requests[0].request_data().batching_configuration().batching_period_s(), 4u);
    EXPECT_EQ(requests[1].request_data().delivery_type(), ::orx_hal::PAUSE);
}

TEST_F(TrajectoryClientTest, OnlyTheBareIdOfTheLastFlushAcknowledgesIt) {
    StartWorkout({T::kLocation});
    ASSERT_TRUE(client_->Flush({T::kLocation}));
    const uint64_t flush_id = SentRequests().back().request_id();

    // The right id together with a fix is a data response, so it does not complete the flush.
    trajectory::Response with_fix = Fixes({Fix(1)});
    with_fix.set_request_id(flush_id);
    Deliver(with_fix);
    trajectory::Response other_id;
    // The start was request 1 and the flush request 2, so this is a genuine earlier id, not an
    // invented one.
    other_id.set_request_id(flush_id - 1);
    Deliver(other_id);
    EXPECT_TRUE(callback_.FlushCalls().empty());

    trajectory::Response ack;
    ack.set_request_id(flush_id);
    Deliver(ack);
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kLocation)));
}

// ---- Fixes
// ---------------------------------------------------------------------------------------

TEST_F(TrajectoryClientTest, FirstFixReportsLocationAtOnceAndSeaLevelAfterTheGeoidAnswer) {
    auto service = AddService(48.25, 2500.0);
    // Holding before the fix is delivered makes the checks below certain: the answer cannot slip
    // in between Deliver and the pending count.
    service->Hold();
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1000, kLatE7, 530.5f)}));

    // The location event does not wait for the lookup.
    const auto calls = callback_.EventCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SensorEventType::kLocationDataEvent);
    ASSERT_EQ(calls[0].second.size(), 1u);
    const SensorEvent& event = calls[0].second[0];
    EXPECT_EQ(event.data_type.data_type, T::kLocation);
    EXPECT_EQ(event.timestamp_ns, 1000u);
    EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
    EXPECT_EQ(std::get<SensorLocationData>(event.payload),
              (SensorLocationData{47.3769123, 8.5417, 1.5f, 2.5f}));
    EXPECT_THAT(Statuses(T::kLocation), ElementsAre(AvailabilityStatus::kAvailable));
    // The conversion count rises when a lookup is started, not when it is answered; here it is 1
    // while the service still holds the call.
    EXPECT_EQ(client_->GetNumMslConversions(), 1u);
    EXPECT_EQ(client_->GetNumPendingLocations(), 1u);

    service->Release();
    ASSERT_TRUE(WaitForOemRecords(1));
    EXPECT_THAT(OemRecords(), ElementsAre(OemRecord{1000, kLatE7, 530.5f - 48.25f}));
    EXPECT_THAT(Statuses(T::kOemLocation),
                ElementsAre(AvailabilityStatus::kAcquiring, AvailabilityStatus::kAvailable));
    // The record carries the fix's values beside the sea-level altitude.
    const auto calls_after = callback_.EventCalls();
    // The sea-level record comes as a second event of its own, and the location event is not
    // repeated.
    ASSERT_EQ(calls_after.size(), 2u);
    const auto& bytes = std::get<std::vector<uint8_t>>(calls_after[1].second[0].payload);
    location::LocationData data;
    ASSERT_TRUE(data.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(data.lng_deg_e7(), kLngE7);
    EXPECT_EQ(data.value_3(), 1.5f);
    EXPECT_EQ(data.value_4(), 2.5f);
    EXPECT_EQ(data.value_6(), 0.25f);

    // The next fix near the place is converted at once, without a lookup.
    Deliver(Fixes({Fix(2000, kLatE7 + kTenMetersE7, 531.0f)}));
    // Read without waiting, which shows that the record was made inside Deliver. The place is
    // about 10 m away and the stored answer reaches 2500 m, so the altitude is 531 - 48.25 =
    // 482.75.
    EXPECT_EQ(OemRecords().back(), (OemRecord{2000, kLatE7 + kTenMetersE7, 531.0f - 48.25f}));
    EXPECT_EQ(client_->GetNumMslConversions(), 1u);
    EXPECT_EQ(service->Calls(), 1u);
}

TEST_F(TrajectoryClientTest, FixesBeyondTheExpirationDistanceWaitForANewAnswerInOrder) {
    // Every answer is valid for 5 m only.
    auto service = AddService(10.0, 5.0);
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1)}));
    // The first answer must be stored before the service is held, or the later fixes would wait
    // for this lookup instead of starting the second one.
    ASSERT_TRUE(WaitForOemRecords(1));

    service->Hold();
    // Three fixes 10 m away: the first asks again, and all three wait.
    const int32_t moved = kLatE7 + kTenMetersE7;
    // The fixes lie about 9.98 m from the place of the stored answer, past its 5 m. The second and
    // third of them join the lookup already under way, so the count goes from 1 to 2, not to 4.
    Deliver(Fixes({Fix(2, moved), Fix(3, moved), Fix(4, moved)}));
    EXPECT_EQ(client_->GetNumMslConversions(), 2u);
    EXPECT_EQ(client_->GetNumPendingLocations(), 3u);
    // The next response waits behind them even where the old answer would still do.
    Deliver(Fixes({Fix(5, kLatE7), Fix(6, moved)}));
    EXPECT_EQ(client_->GetNumPendingLocations(), 5u);
    EXPECT_EQ(OemRecords().size(), 1u);
    // Location events pass all waiting fixes by: the six are out although a single sea-level
    // record exists so far.
    EXPECT_THAT(LocationTimestamps(), ElementsAre(1, 2, 3, 4, 5, 6));

    // The answer for the new place releases the fixes in order, up to the one at the old place,
    // which asks again; the last one waits behind it.
    service->Release();
    ASSERT_TRUE(WaitForOemRecords(4));
    ASSERT_TRUE(WaitForOemRecords(6));
    std::vector<uint64_t> order;
    for (const OemRecord& record : OemRecords()) order.push_back(record.timestamp);
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4, 5, 6));
    // One lookup for fix 1, one for fixes 2 to 4, one for fix 5 at the old place, and one for fix
    // 6, which is again about 10 m from fix 5.
    EXPECT_EQ(client_->GetNumMslConversions(), 4u);
    EXPECT_EQ(client_->GetNumPendingLocations(), 0u);
}

TEST_F(TrajectoryClientTest, IncompleteFixIsLoggedButYieldsNoEvent) {
    // The CSV line is written at debug level and would be filtered out before it reached
    // CaptureLog.
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    StartWorkout({T::kLocation});
    auto without_field_8 = Fix(1);
    // The location event takes its last value from this field, so without it no event can be
    // built.
    without_field_8.clear_value_8();
    Deliver(Fixes({without_field_8}));
    EXPECT_TRUE(callback_.EventCalls().empty());
    EXPECT_TRUE(Statuses(T::kLocation).empty());
    const auto lines = LogLinesStartingWith("$GNSS,");
    ASSERT_EQ(lines.size(), 1u);
    // The cleared field leaves an empty place between two commas, which keeps the later columns in
    // position.
    EXPECT_EQ(lines[0].text, "$GNSS,7,1,473769123,85417000,1.5,0.25,3,,4,500,5,1\r\n");
    // The message and the fix still count.
    EXPECT_THAT(Dump(), HasSubstr("num_location_data_points_received_in_workout_: 1\n"));
}

// ---- Personal data in the log and the dump
// --------------------------------------------------------

TEST_F(TrajectoryClientTest, CsvLinesAreDebugLinesOnlyWrittenWhenAskedFor) {
    AddService(48.25, 2500.0);
    StartWorkout({T::kLocation, T::kOemLocation});
    // By default (information level) no fix reaches the log.
    Deliver(Fixes({Fix(1)}));
    // Waits until the first answer is stored. The second fix is then converted inside Deliver, so
    // both of its log lines can be read without waiting.
    ASSERT_TRUE(WaitForOemRecords(1));
    EXPECT_TRUE(LogLinesStartingWith("$GNSS,").empty());
    EXPECT_TRUE(LogLinesStartingWith("$OEM-Location,").empty());

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    Deliver(Fixes({Fix(2, kLatE7, 512.0f)}));
    const auto gnss = LogLinesStartingWith("$GNSS,");
    const auto oem = LogLinesStartingWith("$OEM-Location,");
    ASSERT_EQ(gnss.size(), 1u);
    ASSERT_EQ(oem.size(), 1u);
    EXPECT_EQ(gnss[0].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(oem[0].priority, ANDROID_LOG_DEBUG);
    EXPECT_EQ(gnss[0].text, "$GNSS,7,2,473769123,85417000,1.5,0.25,3,2.5,4,512,5,1\r\n");
    // The fifth column is the sea-level altitude, 512 - 48.25 = 463.75, where the $GNSS line shows
    // the original 512.
    EXPECT_EQ(oem[0].text, "$OEM-Location,473769123,85417000,1.5,2.5,463.75,0.25\r\n");
}

TEST_F(TrajectoryClientTest, DumpShowsTheLastAnswerRoundedAndTheCounters) {
    // Before the first answer the dump leaves the line out instead of showing zeros as if they
    // were a result.
    EXPECT_THAT(Dump(), Not(HasSubstr("last MSL conversion data")));
    AddService(48.25, 2500.0);
    StartWorkout({T::kLocation, T::kOemLocation});
    // Two responses with three fixes in total, so that the message count and the fix count differ
    // and cannot be swapped unnoticed. The fixes share one place, which takes one lookup.
    Deliver(Fixes({Fix(1), Fix(2)}));
    Deliver(Fixes({Fix(3)}));
    ASSERT_TRUE(WaitForOemRecords(3));
    const std::string dump = Dump();
    // 47.3769123 and 8.5417 degrees, shown to 0.01 degree.
    EXPECT_THAT(dump, HasSubstr("last MSL conversion data: success: true lat_deg_e7: 473800000, "
                                "lng_deg_e7: 85400000, expiration_distance_m: 2500.0, "
                                "geoid_height_m: 48.2\n"));
    EXPECT_THAT(dump, HasSubstr("num_location_messages_received_in_workout_: 2\n"
                                "num_location_data_points_received_in_workout_: 3\n"
                                "num_msl_conversions_: 1\n"));
    EXPECT_THAT(dump, HasSubstr("Total Workout batches: 2, Samples: 3\n"));
    // Stopping resets the two counters kept per workout, while the conversion count goes on across
    // workouts.
    StopWorkout({T::kLocation, T::kOemLocation});
    EXPECT_THAT(Dump(), HasSubstr("num_location_messages_received_in_workout_: 0\n"
                                  "num_location_data_points_received_in_workout_: 0\n"
                                  "num_msl_conversions_: 1\n"));
}

TEST(TrajectoryDumpRoundingTest, RoundsToTheNearestHundredthOfADegree) {
    // Through the dump only: the rounding is what a bug report shows.
    struct Case {
        // Passed as both latitude and longitude. The pairs sit just below and just above half a
        // step: 0.004999 is 49990 in units of 1e-7 and goes to 0, while 0.0050001 is 50001 and
        // goes to 100000. The negative twins check that rounding is symmetric about zero.
        double degrees;
        const char* shown;
    } cases[] = {
            {47.3769123, "473800000"}, {-47.3769123, "-473800000"}, {0.004999, "0"},
            {0.0050001, "100000"},     {-0.0050001, "-100000"},     {179.9999999, "1800000000"},
            {-180.0, "-1800000000"},
    };
    GlobalLock lock;
    RecordingClientCallback callback;
    TrajectoryClient* client = TrajectoryClient::MakeInstance(&callback, lock);
    for (const Case& c : cases) {
        // Feeds the answer in directly, with no workout, connection or service, because storing it
        // is enough for the dump to show it.
        client->OnGeoidHeightReceivedCallback(true, 1.0, c.degrees, c.degrees, 100.0f);
        const int fd = memfd_create("trajectory-dump", MFD_CLOEXEC);
        client->DumpDebugInfo(fd, nullptr, 0);
        // After the dump the file offset equals the number of bytes written, which gives the size.
        // pread then reads from the start whatever the offset is.
        std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
        EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        close(fd);
        // The comma after each number matters: without it, an expected 0 would also match a longer
        // number that begins with 0.
        EXPECT_THAT(text, HasSubstr(std::string("lat_deg_e7: ") + c.shown +
                                    ", lng_deg_e7: " + c.shown + ","))
                << c.degrees;
    }
    // The instance was given the local lock and callback, so it has to go before they do.
    TrajectoryClient::ResetInstanceForTest();
}

// ---- Location availability
// -----------------------------------------------------------------------

TEST_F(TrajectoryClientTest, AcquiringFollowsOnlyAGraceWithoutFix) {
    TrajectoryClient::SetLocationAvailabilityGraceForTest(40ms);
    // Other types are acquiring at once; location only once the grace has passed without fix.
    StartWorkout({T::kLocation, T::kOemLocation});
    EXPECT_THAT(Statuses(T::kOemLocation), ElementsAre(AvailabilityStatus::kAcquiring));
    EXPECT_TRUE(Statuses(T::kLocation).empty());
    ASSERT_TRUE(callback_.WaitFor(
            [this](const RecordingClientCallback&) { return !Statuses(T::kLocation).empty(); }));
    EXPECT_THAT(Statuses(T::kLocation), ElementsAre(AvailabilityStatus::kAcquiring));
    StopWorkout({T::kLocation, T::kOemLocation});

    // A fix within the grace: available, and no acquiring after it.
    callback_.Clear();
    StartWorkout({T::kLocation});
    Deliver(Fixes({Fix(1)}));
    // The grace timer would expire at 40 ms. Waiting for the later marker shows that the expiry
    // was cancelled or did nothing, which a look at the statuses right after the fix could not.
    RunTimersDueWithin(80ms);
    EXPECT_THAT(Statuses(T::kLocation), ElementsAre(AvailabilityStatus::kAvailable));

    // A loss of the fix is acquiring at once.
    Deliver([] {
        trajectory::Response loss;
        // Calling the mutable accessor is enough to mark the message as present, even though it
        // stays empty.
        loss.mutable_gnss_loss();
        return loss;
    }());
    EXPECT_THAT(Statuses(T::kLocation),
                ElementsAre(AvailabilityStatus::kAvailable, AvailabilityStatus::kAcquiring));
}

TEST_F(TrajectoryClientTest, StoppedWorkoutGetsNoLateAcquiring) {
    TrajectoryClient::SetLocationAvailabilityGraceForTest(40ms);
    struct Case {
        const char* name;
        bool connected;
    };
    for (const Case c : {Case{"connected", true}, Case{"stop owed to the nanoapp", false}}) {
        SCOPED_TRACE(c.name);
        callback_.Clear();
        // Start and stop both happen while disconnected here, so the grace must end with the
        // workout even when the nanoapp has not been told of the stop.
        if (!c.connected) client_->OnNanoappDisconnected();
        StartWorkout({T::kLocation});
        StopWorkout({T::kLocation});
        RunTimersDueWithin(80ms);
        EXPECT_TRUE(Statuses(T::kLocation).empty());
        // Restores the connection for what follows.
        client_->OnNanoappConnected();
    }

    // An expiry that waits for the lock while the workout stops reports nothing either: it
    // reports only under the lock, and only while location is tracked.
    callback_.Clear();
    StartWorkout({T::kLocation});
    {
        // Taken before the 40 ms grace is over, so that the expiry runs into a lock that this
        // thread keeps.
        auto held = lock_.Acquire(1000);
        ASSERT_TRUE(held.owns_lock());
        // The expected result is the timeout. 200 ms is five times the grace, so by its end the
        // expiry is due and blocked on the lock.
        EXPECT_FALSE(callback_.WaitFor(
                [this](const RecordingClientCallback&) { return !Statuses(T::kLocation).empty(); },
                200ms));
        StopWorkout({T::kLocation});
    }
    // Expiries run one after the other, so the marker cannot fire until the blocked one has
    // obtained the lock and finished.
    RunTimersDueWithin(10ms);
    EXPECT_TRUE(Statuses(T::kLocation).empty());
    // A loss arriving after the stop is no news either.
    trajectory::Response loss;
    loss.mutable_gnss_loss();
    Deliver(loss);
    EXPECT_TRUE(Statuses(T::kLocation).empty());
}

// ---- Held fixes across workouts, the cap, a failed lookup
// ----------------------------------------

TEST_F(TrajectoryClientTest, HeldFixesOfAStoppedWorkoutNeverComeOut) {
    auto service = AddService(48.25, 2500.0);
    service->Hold();
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1), Fix(2)}));
    // The lookup must have reached the service before the stop. Otherwise the test might stop a
    // workout whose lookup had not begun, and no late answer would exist.
    ASSERT_TRUE(WaitUntil([&] { return service->Calls() == 1; }));
    StopWorkout({T::kLocation, T::kOemLocation});
    EXPECT_EQ(client_->GetNumPendingLocations(), 0u);

    // The next workout's fix waits for an answer of its own; the old workout's never come out.
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(3)}));
    // Lets the old workout's lookup finish while the new workout is already waiting, the moment at
    // which fixes 1 and 2 could wrongly appear.
    service->Release();
    ASSERT_TRUE(WaitForOemRecords(1));
    ASSERT_TRUE(WaitUntil([&] { return service->Calls() == 2; }));
    StopWorkout({T::kLocation, T::kOemLocation});
    // The exact list matters: a record for fix 1 or 2 would make it fail.
    EXPECT_THAT(OemRecords(), ElementsAre(OemRecord{3, kLatE7, 500.0f - 48.25f}));

    // An answer that arrives after the stop delivers nothing.
    callback_.Clear();
    service->Hold();
    StartWorkout({T::kLocation, T::kOemLocation});
    // 300000000 is 30 degrees, which puts the fix at 77.3769123 degrees north, far outside the
    // 2500 m of the stored answer. The dump rounds this to the 773800000 looked for below.
    Deliver(Fixes({Fix(4, kLatE7 + 300000000)}));  // far away: asks again
    ASSERT_TRUE(WaitUntil([&] { return service->Calls() == 3; }));
    StopWorkout({T::kLocation, T::kOemLocation});
    service->Release();
    // The answer is stored (the dump shows the new place) without a record.
    ASSERT_TRUE(
            WaitUntil([&] { return Dump().find("lat_deg_e7: 773800000") != std::string::npos; }));
    EXPECT_TRUE(OemRecords().empty());
}

TEST_F(TrajectoryClientTest, HeldFixesAreCappedDroppingTheOldest) {
    auto service = AddService(48.25, 2500.0);
    service->Hold();
    StartWorkout({T::kLocation, T::kOemLocation});
    constexpr size_t kCap = TrajectoryClient::kMaxPendingLocations;
    constexpr size_t kExtra = 5;
    // Sends timestamps 1 to kCap + 5 in responses of up to 50 fixes; the inner bound shortens the
    // last one. The held service keeps them all waiting, so the limit is reached.
    for (size_t start = 1; start <= kCap + kExtra; start += 50) {
        trajectory::Response response;
        for (size_t t = start; t < start + 50 && t <= kCap + kExtra; ++t) {
            *response.add_locations() = Fix(static_cast<int64_t>(t));
        }
        Deliver(response);
    }
    EXPECT_EQ(client_->GetNumPendingLocations(), kCap);
    // The limit applies to fixes waiting for a sea-level altitude. Their location events went out
    // on arrival and none is missing.
    EXPECT_EQ(LocationTimestamps().size(), kCap + kExtra);

    service->Release();
    ASSERT_TRUE(WaitForOemRecords(kCap));
    const auto records = OemRecords();
    ASSERT_EQ(records.size(), kCap);
    // Five too many arrived, so timestamps 1 to 5 were dropped and the first record is 6.
    EXPECT_EQ(records.front().timestamp, kExtra + 1);
    EXPECT_EQ(records.back().timestamp, kCap + kExtra);
}

TEST_F(TrajectoryClientTest, FailedLookupReleasesWithTheEllipsoidAltitudeAndIsRetried) {
    // No altitude service on this device: every lookup fails.
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1, kLatE7, 420.0f)}));
    ASSERT_TRUE(WaitForOemRecords(1));
    // The altitude of 420 goes through unchanged, as no geoid height is subtracted after a
    // failure.
    EXPECT_THAT(OemRecords(), ElementsAre(OemRecord{1, kLatE7, 420.0f}));
    EXPECT_THAT(Dump(), HasSubstr("last MSL conversion data: success: false"));

    // Within the retry interval the next fixes use the same fallback without a lookup.
    Deliver(Fixes({Fix(2, kLatE7, 421.0f)}));
    EXPECT_EQ(OemRecords().back(), (OemRecord{2, kLatE7, 421.0f}));
    EXPECT_EQ(client_->GetNumMslConversions(), 1u);

    // Once it has passed, the next fix asks again: the failure is not the place's geoid height.
    TrajectoryClient::SetFailedLookupRetryIntervalForTest(0ms);
    Deliver(Fixes({Fix(3, kLatE7, 422.0f)}));
    // The second lookup has to fail before the service is added below; otherwise it might already
    // find the service and the counts would no longer fit.
    ASSERT_TRUE(WaitForOemRecords(3));
    EXPECT_EQ(client_->GetNumMslConversions(), 2u);
    AddService(48.25, 2500.0);
    Deliver(Fixes({Fix(4, kLatE7, 423.0f)}));
    ASSERT_TRUE(WaitForOemRecords(4));
    // The third lookup succeeds, so the altitude is 423 - 48.25 = 374.75, no longer the plain
    // value.
    EXPECT_EQ(OemRecords().back(), (OemRecord{4, kLatE7, 423.0f - 48.25f}));
    // A good answer is kept: the next fix is converted at once.
    Deliver(Fixes({Fix(5, kLatE7, 424.0f)}));
    EXPECT_EQ(OemRecords().back(), (OemRecord{5, kLatE7, 424.0f - 48.25f}));
    // Still 3 although the retry interval is 0 ms: the interval applies to failures and does not
    // wear out a good answer.
    EXPECT_EQ(client_->GetNumMslConversions(), 3u);
}

TEST_F(TrajectoryClientTest, NewWorkoutAsksAgainAfterAFailedLookup) {
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1)}));
    ASSERT_TRUE(WaitForOemRecords(1));
    // The retry interval is left as it is here, so the second lookup is due to the new workout and
    // not to the passing of time.
    StopWorkout({T::kLocation, T::kOemLocation});
    AddService(48.25, 2500.0);
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(2, kLatE7, 500.0f)}));
    ASSERT_TRUE(WaitForOemRecords(2));
    EXPECT_EQ(OemRecords().back(), (OemRecord{2, kLatE7, 500.0f - 48.25f}));
    EXPECT_EQ(client_->GetNumMslConversions(), 2u);
}

// ---- Threads
// -------------------------------------------------------------------------------------

// Records, for the first sea-level report, whether the reporting thread held GlobalLock and
// whether the client's own state (its mutex) could be read meanwhile.
class LockProbingCallback : public RecordingClientCallback {
  public:
    // Takes the address of the client pointer because the callback must exist before the client
    // that is created with it. The test fills the pointer in afterwards, before anything can be
    // reported.
    LockProbingCallback(const GlobalLock& lock, const TrajectoryClient* const* client)
        : lock_(lock), client_(client) {}
    // A std::thread that is destroyed while joinable ends the process, so the reader is joined
    // first.
    ~LockProbingCallback() override { JoinReader(); }
    void JoinReader() {
        if (reader_.joinable()) reader_.join();
    }
    void OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) override {
        // A joinable reader_ also serves as the mark that the probe has run, which limits it to
        // one report.
        if (type == SensorEventType::kMetricDataEvent && !reader_.joinable()) {
            // Another thread cannot have GlobalLock while the reporter holds it.
            std::thread other([&] { global_lock_free_ = lock_.Acquire(0).owns_lock(); });
            other.join();
            // Another thread can read the held fixes: the client's mutex is not held. (Joined
            // later: were the mutex held, the reader would finish only after this report.)
            reader_ = std::thread([this] {
                (void)(*client_)->GetNumPendingLocations();
                read_ = true;
            });
            // The limit turns a held mutex into a false result after a second. An unlimited wait
            // would deadlock, with the reader waiting for the reporter and the reporter for the
            // reader.
            msl_mutex_free_ = WaitUntil([&] { return read_.load(); }, 1000ms);
        }
        // Recorded last on purpose: a test that waits for the record finds both probe results
        // already set.
        RecordingClientCallback::OnSensorEvent(type, events);
    }
    // Both flags start at the value that fails the test, so a probe that never ran cannot pass for
    // a good result.
    std::atomic<bool> global_lock_free_{true};
    std::atomic<bool> msl_mutex_free_{false};

  private:
    const GlobalLock& lock_;
    const TrajectoryClient* const* client_;
    std::atomic<bool> read_{false};
    std::thread reader_;  // started on the reporting thread
};

TEST_F(TrajectoryClientTest, GeoidAnswerReportsUnderGlobalLockWithoutItsOwnMutex) {
    // The client from SetUp reports to the fixture's callback, so it is replaced by one that
    // reports to the probing callback.
    TrajectoryClient::ResetInstanceForTest();
    const TrajectoryClient* probed = nullptr;
    LockProbingCallback callback(lock_, &probed);
    client_ = TrajectoryClient::MakeInstance(&callback, lock_);
    probed = client_;
    client_->OnNanoappConnected();
    auto service = AddService(48.25, 2500.0);
    // Keeps the answer back until Deliver has returned. The record then comes from the arriving
    // answer, which is the path under test, and not from the delivery itself.
    service->Hold();
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1)}));
    service->Release();
    ASSERT_TRUE(callback.WaitFor(
            [](const RecordingClientCallback& c) { return OemRecordsOf(c).size() == 1; }));
    EXPECT_FALSE(callback.global_lock_free_);
    EXPECT_TRUE(callback.msl_mutex_free_);
    // Before the client and then `callback` go.
    callback.JoinReader();
    TrajectoryClient::ResetInstanceForTest();
    // The instance is gone, and TearDown must not be left with a pointer to it.
    client_ = nullptr;
}

TEST_F(TrajectoryClientTest, GeoidAnswersRaceBinderCallsSafely) {
    // Answers valid for 5 m, fixes 10 m apart: nearly every fix asks, so answers arrive on the
    // worker while workouts start and stop, flush and dump on this thread.
    AddService(48.25, 5.0);
    int64_t timestamp = 0;
    for (int workout = 0; workout < 20; ++workout) {
        StartWorkout({T::kLocation, T::kOemLocation});
        for (int i = 0; i < 10; ++i) {
            ++timestamp;
            Deliver(Fixes(
                    {Fix(timestamp, kLatE7 + kTenMetersE7 * static_cast<int32_t>(timestamp))}));
            if (i % 3 == 0) (void)client_->Flush({T::kLocation});
            if (i % 4 == 0) (void)Dump();
        }
        StopWorkout({T::kLocation, T::kOemLocation});
    }
    // Every record is of a fix of the workout that was running when it was made.
    const auto records = OemRecords();
    // An upper bound and not an exact number: a stop discards the fixes still waiting, and how
    // many those are depends on timing.
    EXPECT_LE(records.size(), static_cast<size_t>(timestamp));
    for (const OemRecord& record : records) {
        EXPECT_EQ(record.lat_deg_e7,
                  kLatE7 + kTenMetersE7 * static_cast<int32_t>(record.timestamp));
    }
    // The last stop has emptied the queue, and an answer that arrives after it must not fill it
    // again.
    EXPECT_EQ(client_->GetNumPendingLocations(), 0u);
}

TEST_F(TrajectoryClientTest, DestructionWhileALookupWaitsForTheService) {
    // Declared but not started: the lookup waits for it.
    binder_test::DeclareService(AltitudeServiceClient::kServiceInstance, true);
    StartWorkout({T::kLocation, T::kOemLocation});
    Deliver(Fixes({Fix(1)}));
    // Confirms that the lookup is still open, so the destruction below really meets a waiting one.
    EXPECT_EQ(client_->GetNumPendingLocations(), 1u);
    const auto start = std::chrono::steady_clock::now();
    TrajectoryClient::ResetInstanceForTest();
    client_ = nullptr;
    // Well before the lookup's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, AltitudeServiceClient::kServiceWaitLimit);
    EXPECT_TRUE(OemRecords().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
