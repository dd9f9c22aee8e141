// The night-time SpO2, skin temperature and UDPA clients: the requests each tracking operation
// sends, the boot time pushes, the events made of their nanoapps' responses, the night-time SpO2
// flush, and their places in the registry and on the clock-change list. One fixture holds all
// three; most tests run the same steps on each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "SensorClientsManager.h"
#include "clients/oem/NighttimeSpo2Client.h"
#include "clients/oem/SkinTempClient.h"
#include "clients/oem/UdpaClient.h"
#include "host_messages_generated.h"
#include "mapping/TimeUtils.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace spo2 = ::orx_hal::oem::nighttime_spo2;
namespace skin_temp = ::orx_hal::oem::skin_temp;
namespace udpa = ::orx_hal::oem::udpa;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;

// ---- Requests as the nanoapps read them, written from the wire rules (field numbers and
// varints), not from the generated code: request_id is field 1; the delivery request field 2
// with the delivery type as its field 1; the workout requests fields 4 to 7, each empty. Ids
// stay below 128, one varint byte.

std::string Request(int id, char tag, const std::string& body) {
    return std::string{'\x08', static_cast<char>(id), tag, static_cast<char>(body.size())} + body;
}
std::string Batching(int id) { return Request(id, '\x12', "\x08\x02"); }
std::string Flush(int id) { return Request(id, '\x12', "\x08\x03"); }
std::string Stop(int id) { return Request(id, '\x12', "\x08\x04"); }
std::string StartWorkout(int id) { return Request(id, '\x22', ""); }
std::string StopWorkout(int id) { return Request(id, '\x2a', ""); }
std::string PauseWorkout(int id) { return Request(id, '\x32', ""); }
std::string ResumeWorkout(int id) { return Request(id, '\x3a', ""); }

SensorTrackingConfig Latency(uint32_t latency_ms) {
    SensorTrackingConfig config;
    config.max_report_latency_ms = latency_ms;
    return config;
}

std::string Dump(const SensorClient& client) {
    return testing_support::WrittenText([&](int fd) { client.DumpDebugInfo(fd, nullptr, 0); });
}

// Response entries, built with the package's own messages.
template <typename Response>
Response OpaqueResponse(const std::vector<std::pair<uint64_t, std::optional<std::string>>>& data) {
    Response response;
    for (const auto& [timestamp, payload] : data) {
        auto* entry = response.add_data();
        entry->set_timestamp_ns(timestamp);
        if (payload) entry->mutable_opaque_data()->set_payload(*payload);
    }
    return response;
}

class OemAlwaysOnClientsTest : public ::testing::Test {
  protected:
    // One of the three clients, with what tells it apart.
    struct Subject {
        const char* name;
        NanoappSensorClient* client;
        T type;
        uint64_t nanoapp_id;
    };

    void SetUp() override {
        // Availability is published per data type, process-wide: start each test from unknown.
        OnAvailabilityUnknown({T::kNightTimeSpO2, T::kSkinTempAlwaysOn, T::kUdpa});
        spo2_ = NighttimeSpo2Client::MakeInstance(&callback_, lock_);
        skin_temp_ = SkinTempClient::MakeInstance(&callback_, lock_);
        udpa_ = UdpaClient::MakeInstance(&callback_, lock_);
    }

    void TearDown() override {
        NighttimeSpo2Client::ResetInstanceForTest();
        SkinTempClient::ResetInstanceForTest();
        UdpaClient::ResetInstanceForTest();
    }

    std::vector<Subject> Subjects() const {
        return {{"NighttimeSpo2", spo2_, T::kNightTimeSpO2, MakeNanoappId(kNighttimeSpo2AppNumber)},
                {"SkinTemp", skin_temp_, T::kSkinTempAlwaysOn,
                 MakeNanoappId(kSkinTemperatureAppNumber)},
                {"Udpa", udpa_, T::kUdpa, MakeNanoappId(kUdpaAppNumber)}};
    }

    // The bytes of the requests sent since the last call, each checked for its nanoapp and for
    // the request message type.
    std::vector<std::string> TakeSent(const Subject& subject) {
        std::vector<std::string> sent;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, subject.nanoapp_id);
            EXPECT_EQ(message.message_type, 1u);
            sent.push_back(message.bytes);
        }
        connection_.Clear();
        return sent;
    }

    static void Deliver(NanoappSensorClient* client, uint64_t nanoapp_id, const std::string& bytes,
                        uint32_t message_type = 2) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = nanoapp_id;
        message.message_type = message_type;
        message.message.assign(bytes.begin(), bytes.end());
        client->OnSensorData(&message);
    }

    std::vector<SensorEvent> MetricEvents() const {
        std::vector<SensorEvent> events;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kMetricDataEvent);
            events.insert(events.end(), batch.begin(), batch.end());
        }
        return events;
    }

    std::vector<T> AvailableTypes() const {
        std::vector<T> types;
        for (const auto& call : callback_.AvailabilityCalls()) {
            for (const Availability& record : call) {
                if (record.status == AvailabilityStatus::kAvailable) {
                    types.push_back(record.data_type);
                }
            }
        }
        return types;
    }

    TempHostRoot root_;
    GlobalLock lock_;
    RecordingClientCallback callback_;
    FakeNanoappConnection connection_;
    NighttimeSpo2Client* spo2_ = nullptr;
    SkinTempClient* skin_temp_ = nullptr;
    UdpaClient* udpa_ = nullptr;
};

// ---- What each client offers -------------------------------------------------------------------

TEST_F(OemAlwaysOnClientsTest, EachClientOffersItsOneAlwaysOnTypeAndOnlySpo2FollowsWorkouts) {
    for (const Subject& s : Subjects()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.client->GetName(), s.name);
        EXPECT_THAT(s.client->GetSupportedAlwaysOnDataTypes(), ElementsAre(s.type));
        EXPECT_THAT(s.client->GetSupportedWorkoutDataTypes(), IsEmpty());
        for (const Subject& other : Subjects()) {
            EXPECT_EQ(s.client->IsAlwaysOnDataTypeSupported(other.type), other.type == s.type);
            EXPECT_FALSE(s.client->IsWorkoutDataTypeSupported(other.type));
        }
        // The night-time SpO2 nanoapp hears of every workout, whatever it measures.
        const bool follows = s.client == spo2_;
        for (WorkoutEvent event : {WorkoutEvent::kStart, WorkoutEvent::kPause,
                                   WorkoutEvent::kResume, WorkoutEvent::kStop}) {
            EXPECT_EQ(
                    s.client->ShouldReceiveWorkoutEvents(T::kDistanceWorkout, event, std::nullopt),
                    follows);
            EXPECT_FALSE(s.client->ShouldReceiveWorkoutEvents(T::kStepCounterAlwaysOn, event,
                                                              std::nullopt));
        }
    }
}

// ---- Requests ----------------------------------------------------------------------------------

TEST_F(OemAlwaysOnClientsTest, EachTrackingStepSendsTheRequestsOfItsClient) {
    // Expected result and requests of one step, per client: night-time SpO2, skin temperature,
    // UDPA. Ids run on across the steps, one sequence per client.
    struct Expected {
        bool ok;
        std::vector<std::string> sent;
    };
    struct Step {
        const char* what;
        std::function<bool(NanoappSensorClient*)> run;
        Expected spo2, skin_temp, udpa;
    };
    // clang-format off
    const std::vector<Step> steps = {
            // Nothing tracked: a connection sends nothing, not even the boot time.
            {"connection, nothing tracked",
             [](NanoappSensorClient* c) { c->OnNanoappConnected(); return true; },
             {true, {}}, {true, {}}, {true, {}}},
            {"always-on start, latency 500 ms",
             [](NanoappSensorClient* c) {
                 return c->StartAlwaysOnTracking(Latency(500), c->GetSupportedAlwaysOnDataTypes());
             },
             {true, {Batching(1)}}, {true, {Batching(1)}}, {true, {Batching(1)}}},
            // A latency up to a second renews nothing, except for the night-time SpO2 client,
            // which always asks for batches again.
            {"latency 800 ms",
             [](NanoappSensorClient* c) { return c->UpdateAlwaysOnTracking(Latency(800)); },
             {true, {Batching(2)}}, {true, {}}, {true, {}}},
            {"latency 3000 ms",
             [](NanoappSensorClient* c) { return c->UpdateAlwaysOnTracking(Latency(3000)); },
             {true, {Batching(3)}}, {true, {Batching(2)}}, {true, {Batching(2)}}},
            {"workout start",
             [](NanoappSensorClient* c) {
                 return c->StartWorkoutTracking(Latency(1000), {}, 1000, 0, false);
             },
             {true, {StartWorkout(4)}}, {true, {}}, {true, {}}},
            {"workout pause",
             [](NanoappSensorClient* c) { return c->PauseWorkoutTracking(2000); },
             {true, {PauseWorkout(5)}}, {true, {}}, {true, {}}},
            {"workout resume",
             [](NanoappSensorClient* c) { return c->ResumeWorkoutTracking(3000); },
             {true, {ResumeWorkout(6)}}, {true, {}}, {true, {}}},
            // The night-time SpO2 nanoapp has no workout subscription to renew; the two others
            // renew as every nanoapp client does (the routing never gives them a workout).
            {"workout latency 5000 ms",
             [](NanoappSensorClient* c) { return c->UpdateWorkoutTracking(Latency(5000)); },
             {false, {}}, {true, {Batching(3)}}, {true, {Batching(3)}}},
            {"segment stop",
             [](NanoappSensorClient* c) { return c->StopAggregationTracking({}); },
             {true, {StopWorkout(7)}}, {true, {}}, {true, {}}},
            {"nanoapp asked to pause",
             [](NanoappSensorClient* c) { return c->RequestPauseWorkoutTracking(); },
             {true, {PauseWorkout(8)}}, {false, {}}, {false, {}}},
            {"nanoapp asked to stop",
             [](NanoappSensorClient* c) { return c->RequestStopWorkoutTracking(); },
             {true, {StopWorkout(9)}}, {false, {}}, {false, {}}},
            {"workout stop",
             [](NanoappSensorClient* c) { return c->StopWorkoutTracking({}); },
             {true, {StopWorkout(10)}}, {true, {}}, {true, {}}},
            {"nanoapp asked to stop always-on",
             [](NanoappSensorClient* c) { return c->RequestStopAlwaysOnTracking(); },
             {true, {Stop(11)}}, {true, {Stop(4)}}, {true, {Stop(4)}}},
            {"always-on stop",
             [](NanoappSensorClient* c) {
                 return c->StopAlwaysOnTracking(c->GetSupportedAlwaysOnDataTypes());
             },
             {true, {Stop(12)}}, {true, {Stop(5)}}, {true, {Stop(5)}}},
    };
    // clang-format on
    const std::vector<Subject> subjects = Subjects();
    for (size_t i = 0; i < subjects.size(); ++i) {
        const Subject& s = subjects[i];
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(s.name) + ": " + step.what);
            const Expected& expected = i == 0 ? step.spo2 : i == 1 ? step.skin_temp : step.udpa;
            EXPECT_EQ(step.run(s.client), expected.ok);
            EXPECT_THAT(TakeSent(s), ElementsAreArray(expected.sent));
        }
    }
}

TEST_F(OemAlwaysOnClientsTest, OnlySpo2CanFlushAndItsFlushEndsOnTheBareAcknowledgement) {
    const Subject s = Subjects()[0];
    spo2_->OnNanoappConnected();
    ASSERT_TRUE(spo2_->StartAlwaysOnTracking(Latency(3000), {T::kNightTimeSpO2}));
    ASSERT_TRUE(spo2_->Flush({T::kNightTimeSpO2}));
    ASSERT_THAT(TakeSent(s), ElementsAre(Batching(1), Flush(2)));

    // Data under the flush's id is data: events, the flush still pending.
    spo2::Response with_data = OpaqueResponse<spo2::Response>({{5, "x"}});
    with_data.set_request_id(2);
    Deliver(spo2_, s.nanoapp_id, with_data.SerializeAsString());
    EXPECT_EQ(MetricEvents().size(), 1u);
    // A bare id that is not the flush's completes nothing.
    spo2::Response other;
    other.set_request_id(1);
    Deliver(spo2_, s.nanoapp_id, other.SerializeAsString());
    EXPECT_THAT(callback_.FlushCalls(), IsEmpty());
    // A second flush while one is pending fails.
    EXPECT_FALSE(spo2_->Flush({T::kNightTimeSpO2}));

    callback_.Clear();
    spo2::Response ack;
    ack.set_request_id(2);
    Deliver(spo2_, s.nanoapp_id, ack.SerializeAsString());
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kNightTimeSpO2)));
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
    // Once only.
    Deliver(spo2_, s.nanoapp_id, ack.SerializeAsString());
    EXPECT_EQ(callback_.FlushCalls().size(), 1u);

    // The two others have no flush request: a flush of their tracked type fails at once, sends
    // nothing and is counted.
    for (const Subject& other_client : {Subjects()[1], Subjects()[2]}) {
        SCOPED_TRACE(other_client.name);
        other_client.client->OnNanoappConnected();
        ASSERT_TRUE(other_client.client->StartAlwaysOnTracking(Latency(3000), {other_client.type}));
        TakeSent(other_client);
        EXPECT_FALSE(other_client.client->Flush({other_client.type}));
        EXPECT_THAT(TakeSent(other_client), IsEmpty());
        EXPECT_THAT(Dump(*other_client.client), HasSubstr("Flush failures: 1\n"));
    }
    EXPECT_EQ(callback_.FlushCalls().size(), 1u);
}

// ---- The boot time -----------------------------------------------------------------------------

// The boot time is wall clock minus time since boot, in whole milliseconds: computed again it
// may land on the neighbouring millisecond.
void ExpectCurrentBootTime(uint64_t pushed) {
    const uint64_t now = GetHostBootTimestampNano();
    EXPECT_LE(pushed > now ? pushed - now : now - pushed, 1000000u);
}

TEST_F(OemAlwaysOnClientsTest, EveryConnectionPushesTheBootTimeBeforeTheSubscription) {
    for (const Subject& s : Subjects()) {
        SCOPED_TRACE(s.name);
        EXPECT_THAT(Dump(*s.client), HasSubstr("last hostBootTimestampNanos: empty\n"));
        // Started while disconnected: the connection replays it, boot time first.
        ASSERT_TRUE(s.client->StartAlwaysOnTracking(Latency(3000), {s.type}));
        EXPECT_THAT(TakeSent(s), IsEmpty());
        s.client->OnNanoappConnected();
        std::vector<std::string> sent = TakeSent(s);
        ASSERT_EQ(sent.size(), 2u);
        spo2::Request push;  // the three packages share fields 1 to 3
        ASSERT_TRUE(push.ParseFromString(sent[0]));
        EXPECT_EQ(push.request_id(), 1u);
        ASSERT_TRUE(push.has_push_configuration());
        const uint64_t pushed = push.push_configuration().host_boot_timestamp_ns();
        ExpectCurrentBootTime(pushed);
        EXPECT_EQ(sent[1], Batching(2));
        EXPECT_THAT(Dump(*s.client),
                    HasSubstr("last hostBootTimestampNanos: " + std::to_string(pushed) + "\n"));

        // The same boot time is not sent again on this connection.
        ASSERT_TRUE(s.client->PushCalibrationIfNeeded());
        for (const std::string& bytes : TakeSent(s)) {
            ASSERT_TRUE(push.ParseFromString(bytes));
            EXPECT_NE(push.push_configuration().host_boot_timestamp_ns(), pushed);
        }

        // A new connection pushes it again, changed or not; the ids run on.
        s.client->OnNanoappDisconnected();
        s.client->OnNanoappConnected();
        sent = TakeSent(s);
        ASSERT_EQ(sent.size(), 2u);
        ASSERT_TRUE(push.ParseFromString(sent[0]));
        EXPECT_TRUE(push.push_configuration().has_host_boot_timestamp_ns());
        EXPECT_GE(push.request_id(), 3u);
        EXPECT_EQ(sent[1], Batching(static_cast<int>(push.request_id()) + 1));
    }
}

TEST_F(OemAlwaysOnClientsTest, ABootTimeThatFailedToGoOutIsSentNextTime) {
    for (const Subject& s : Subjects()) {
        SCOPED_TRACE(s.name);
        s.client->OnNanoappConnected();
        connection_.SetSendResult(false);
        EXPECT_FALSE(s.client->PushCalibrationIfNeeded());
        EXPECT_THAT(Dump(*s.client), HasSubstr("PushCalibration failures: 1\n"));
        EXPECT_THAT(Dump(*s.client), HasSubstr("last hostBootTimestampNanos: empty\n"));
        connection_.SetSendResult(true);
        connection_.Clear();
        ASSERT_TRUE(s.client->PushCalibrationIfNeeded());
        EXPECT_EQ(TakeSent(s).size(), 1u);
    }
}

// ---- Responses ---------------------------------------------------------------------------------

TEST_F(OemAlwaysOnClientsTest, EachClientTurnsTheEntriesThatCarryAValueIntoEvents) {
    udpa::UdpaData beat;
    beat.mutable_heart_beat()->set_value_1(7);
    beat.mutable_heart_beat()->set_value_4(9);
    beat.add_ppg_segments()->set_value_2(1.5f);
    // A field this build does not know (9, varint 5) goes along.
    ASSERT_TRUE(beat.ParseFromString(beat.SerializeAsString() + "\x48\x05"));
    udpa::Response udpa_response;
    for (uint64_t timestamp : {10, 11, 12}) {
        auto* entry = udpa_response.add_data();
        entry->set_timestamp_ns(timestamp);
        if (timestamp == 10) *entry->mutable_udpa_data() = beat;
        if (timestamp == 12) entry->mutable_udpa_data();  // present, empty
    }
    // Entries without opaque data or without a payload are skipped; an empty payload is one.
    const std::vector<std::pair<uint64_t, std::optional<std::string>>> opaque = {
            {10, "night"}, {11, std::nullopt}, {13, ""}};
    skin_temp::Response without_payload = OpaqueResponse<skin_temp::Response>(opaque);
    without_payload.mutable_data(1)->mutable_opaque_data();

    struct Case {
        const Subject subject;
        std::string response;
        SensorAccuracy accuracy;
        std::vector<std::pair<uint64_t, std::string>> events;
    } cases[] = {
            {Subjects()[0],
             OpaqueResponse<spo2::Response>(opaque).SerializeAsString(),
             SensorAccuracy::kUnknown,
             {{10, "night"}, {13, ""}}},
            {Subjects()[1],
             without_payload.SerializeAsString(),
             SensorAccuracy::kHigh,
             {{10, "night"}, {13, ""}}},
            // UDPA data goes to the platform whole, encoded again.
            {Subjects()[2],
             udpa_response.SerializeAsString(),
             SensorAccuracy::kUnknown,
             {{10, beat.SerializeAsString()}, {12, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject.name);
        callback_.Clear();
        Deliver(c.subject.client, c.subject.nanoapp_id, c.response);
        ASSERT_EQ(callback_.EventCalls().size(), 1u);
        std::vector<std::pair<uint64_t, std::string>> seen;
        for (const SensorEvent& event : MetricEvents()) {
            EXPECT_EQ(event.data_type.data_type, c.subject.type);
            EXPECT_FALSE(event.data_type.is_segment);
            EXPECT_EQ(event.accuracy, c.accuracy);
            const auto* bytes = std::get_if<std::vector<uint8_t>>(&event.payload);
            ASSERT_NE(bytes, nullptr);
            seen.emplace_back(event.timestamp_ns, std::string(bytes->begin(), bytes->end()));
        }
        EXPECT_EQ(seen, c.events);
        // Available before the events.
        EXPECT_THAT(AvailableTypes(), ElementsAre(c.subject.type));
        EXPECT_THAT(Dump(*c.subject.client), HasSubstr("Total Always-On batches: 1, Samples: 2\n"));
    }
}

TEST_F(OemAlwaysOnClientsTest, MessagesThatAreNotTheClientsDataAreIgnored) {
    for (const Subject& s : Subjects()) {
        SCOPED_TRACE(s.name);
        const std::string data =
                OpaqueResponse<skin_temp::Response>({{1, "x"}}).SerializeAsString();
        // Another nanoapp, another message type, bytes that do not parse, no entries, only
        // entries without a value.
        Deliver(s.client, MakeNanoappId(kWellnessAppNumber), data);
        Deliver(s.client, s.nanoapp_id, data, /*message_type=*/1);
        Deliver(s.client, s.nanoapp_id, "\x12\x05\x08");
        spo2::Response empty;
        empty.set_request_id(1);
        Deliver(s.client, s.nanoapp_id, empty.SerializeAsString());
        spo2::Response valueless;
        valueless.add_data()->set_timestamp_ns(4);
        Deliver(s.client, s.nanoapp_id, valueless.SerializeAsString());
        s.client->OnSensorData(nullptr);
        EXPECT_THAT(callback_.EventCalls(), IsEmpty());
        EXPECT_THAT(callback_.AvailabilityCalls(), IsEmpty());
        // The valueless batch is counted as a batch, without samples.
        EXPECT_THAT(Dump(*s.client), HasSubstr("Total Always-On batches: 1, Samples: 0\n"));
    }
}

// ---- Threads -----------------------------------------------------------------------------------

TEST_F(OemAlwaysOnClientsTest, BinderCallsAndNanoappMessagesMayComeAtOnce) {
    // Requests, connections, clock-change pushes and dumps on one side, responses on the
    // other: every member is under the lock (checked by ThreadSanitizer).
    const Subject s = Subjects()[0];
    const std::string data = OpaqueResponse<spo2::Response>({{1, "x"}}).SerializeAsString();
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (!done.load()) Deliver(s.client, s.nanoapp_id, data);
    });
    for (int i = 0; i < 50; ++i) {
        s.client->OnNanoappConnected();
        (void)s.client->StartAlwaysOnTracking(Latency(3000), {s.type});
        (void)s.client->PushCalibrationIfNeeded();
        (void)s.client->Flush({s.type});
        (void)Dump(*s.client);
        (void)s.client->StopAlwaysOnTracking({s.type});
        s.client->OnNanoappDisconnected();
    }
    done = true;
    receiver.join();
    EXPECT_FALSE(MetricEvents().empty());
    EXPECT_EQ(spo2_->GetRequestCounter(), connection_.Sent().size());
}

// ---- Registry ----------------------------------------------------------------------------------

class OemAlwaysOnRegistryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        manager_.reset();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    TempHostRoot root_;
    GlobalLock lock_;
    std::unique_ptr<SensorClientsManager> manager_;
};

TEST_F(OemAlwaysOnRegistryTest, TheThreeClientsPushTheirBootTimeWhenTheClockIsSet) {
    FakeNanoappConnection nanoapps;
    setenv("HEALTHSERVICES_DEVICE_TYPE", "1", 1);
    manager_ = SensorClientsManager::Start(
            nullptr, [] {}, lock_);
    ASSERT_NE(manager_, nullptr);
    // MakeInstance hands out the registry's instances.
    NighttimeSpo2Client* spo2 = NighttimeSpo2Client::MakeInstance(nullptr, lock_);
    SkinTempClient* skin_temp = SkinTempClient::MakeInstance(nullptr, lock_);
    UdpaClient* udpa = UdpaClient::MakeInstance(nullptr, lock_);
    const std::vector<T> supported = manager_->BuildSupportedDataTypesForDevice();
    for (T type : {T::kNightTimeSpO2, T::kSkinTempAlwaysOn, T::kUdpa}) {
        EXPECT_NE(std::find(supported.begin(), supported.end(), type), supported.end());
    }

    // Skin temperature tracks nothing; the two others lose the push of their connection.
    ASSERT_TRUE(spo2->StartAlwaysOnTracking({}, {T::kNightTimeSpO2}));
    ASSERT_TRUE(udpa->StartAlwaysOnTracking({}, {T::kUdpa}));
    nanoapps.SetSendResult(false);
    for (NanoappSensorClient* client : std::vector<NanoappSensorClient*>{spo2, skin_temp, udpa}) {
        client->OnNanoappConnected();
    }
    nanoapps.SetSendResult(true);
    nanoapps.Clear();

    ASSERT_TRUE(manager_->SimulateClockChangeForTest());
    std::vector<uint64_t> pushed_to;
    for (const auto& message : nanoapps.Sent()) {
        spo2::Request request;
        ASSERT_TRUE(request.ParseFromString(message.bytes));
        EXPECT_TRUE(request.push_configuration().has_host_boot_timestamp_ns());
        pushed_to.push_back(message.nanoapp_id);
    }
    EXPECT_THAT(pushed_to,
                ElementsAre(MakeNanoappId(kNighttimeSpo2AppNumber), MakeNanoappId(kUdpaAppNumber)));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
