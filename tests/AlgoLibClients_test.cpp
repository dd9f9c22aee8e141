// The five clients of the algorithm-library nanoapp: site data, stress cue, heart-rate
// notification, sleep and swim. One fixture holds all five, as the registry creates them, and
// hands every response to each of them, as the connection manager does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AvailabilityHelper.h"
#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "clients/algo_lib/HeartRateNotificationClient.h"
#include "clients/algo_lib/SleepClient.h"
#include "clients/algo_lib/StressCueClient.h"
#include "clients/algo_lib/SwimClient.h"
#include "clients/algo_lib/TrovikSiteDataClient.h"
#include "clients/metrics_manager/MetricsManagerClient.h"
#include "host_messages_generated.h"
#include "mapping/TimeUtils.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace trovik = ::orx_hal::trovik;
using ::orx_hal::oem::sc::StressCueData;
using ::orx_hal::oem::swim::SwimData;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using testing_support::TempHostRoot;
using T = SensorDataType;
using Entry = trovik::Response::TimestampedData;
using Alert = trovik::Response::HeartRateNotificationData;

// The five clients share this one nanoapp id, so the id cannot tell their messages apart. They go
// by provider id and by the kind of entry.
const uint64_t kAlgoLibId = MakeNanoappId(kWellnessAppNumber);

// The entries are taken by value and moved into the response. Request id 100 is a filler: the
// tests that build data with this have no flush pending that it could acknowledge.
trovik::Response Response(trovik::ProviderId provider_id, std::vector<Entry> entries = {}) {
    trovik::Response response;
    response.set_request_id(100);
    response.set_provider_id(provider_id);
    for (Entry& entry : entries) *response.add_data() = std::move(entry);
    return response;
}

// An acknowledgement is a response without entries that repeats the request id of the flush,
// together with the provider it was sent to.
trovik::Response Ack(uint64_t request_id, trovik::ProviderId provider_id) {
    trovik::Response response;
    response.set_request_id(request_id);
    response.set_provider_id(provider_id);
    return response;
}

Entry Opaque(uint64_t timestamp_ns, const std::string& payload) {
    Entry entry;
    entry.set_timestamp_ns(timestamp_ns);
    entry.mutable_opaque_data()->set_payload(payload);
    return entry;
}

// A stress cue entry with the given numbers of minute, window and EDA minute records.
Entry StressCue(uint64_t timestamp_ns, int minutes, int windows, int eda_minutes) {
    Entry entry;
    entry.set_timestamp_ns(timestamp_ns);
    // Touching the submessage marks it as present even when all three counts are 0. That is how
    // the tests get an entry that is a stress cue by kind and yet holds no record.
    StressCueData* data = entry.mutable_stress_cue_data();
    // The values rise from 60, so two minute records differ and a swapped or repeated record would
    // change the serialized bytes.
    for (int i = 0; i < minutes; ++i) data->add_msa_minute_records()->set_value_1(60 + i);
    for (int i = 0; i < windows; ++i) data->add_msa_window_records()->set_value_4(true);
    for (int i = 0; i < eda_minutes; ++i) data->add_ceda_minute_records()->set_value_2(-3);
    return entry;
}

// The second state is the one the client reports on, and the first one only has to be present.
// Passing false leaves it out, to build an incomplete entry.
Entry Sleep(uint64_t timestamp_ns, int state_2, bool with_state_1 = true) {
    Entry entry;
    entry.set_timestamp_ns(timestamp_ns);
    auto* sleep = entry.mutable_sleep_classifier();
    if (with_state_1)
        sleep->set_sleep_state_1(trovik::Response::SleepClassifierData::SLEEP_STATE_1);
    sleep->set_sleep_state_2(
            static_cast<trovik::Response::SleepClassifierData::SleepState>(state_2));
    return entry;
}

struct Point {
    uint64_t timestamp;
    float bpm;
    int accuracy;  // -1: absent
};

// The type is a raw number so that 0, which the client drops, can be sent as well.
Entry HeartRateAlert(uint64_t timestamp_ns, int type, const std::vector<Point>& points) {
    Entry entry;
    entry.set_timestamp_ns(timestamp_ns);
    Alert* alert = entry.mutable_heart_rate_notification();
    alert->set_notification_type(static_cast<Alert::NotificationType>(type));
    for (const Point& p : points) {
        auto* point = alert->add_data_points();
        point->set_timestamp(p.timestamp);
        point->mutable_heart_rate()->set_heart_rate_bpm(p.bpm);
        // An accuracy of 0 is set explicitly and differs from one left out: the client keeps the
        // first kind of point and drops the second.
        if (p.accuracy >= 0) {
            point->mutable_heart_rate()->set_accuracy(
                    static_cast<::orx_hal::hr::HeartRateData::Accuracy>(p.accuracy));
        }
    }
    return entry;
}

// Sets all four values, because the client ignores swim data that lacks one. Tests of incomplete
// data start here and clear a field.
SwimData Laps(uint32_t laps) {
    SwimData data;
    data.set_lap_count(laps);
    data.set_swim_value_2(1);
    data.set_swim_value_3(2);
    data.set_swim_value_4(3);
    return data;
}

Entry Swim(uint64_t timestamp_ns, const SwimData& data) {
    Entry entry;
    entry.set_timestamp_ns(timestamp_ns);
    *entry.mutable_swim_data() = data;
    return entry;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A latency of 0 asks for streaming, and a positive one for batching in whole seconds, so 3000
// becomes a period of 3. The exercise type comes back in start and resume requests as the
// enumerator with that number.
SensorTrackingConfig Config(uint32_t latency_ms = 0, int32_t trovik_exercise_type = 6) {
    SensorTrackingConfig config;
    config.max_report_latency_ms = latency_ms;
    config.trovik_exercise_type = trovik_exercise_type;
    return config;
}

std::string Dump(const SensorClient& client) {
    return testing_support::WrittenText(
            [&](int fd) { client.DumpDebugInfo(fd, nullptr, 0); });
}

// Holds the five singletons over one lock, one callback and one fake connection. With a single
// callback the order of reports across clients can be checked, and with a single connection the
// requests of all of them are recorded in one list.
class AlgoLibClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Availability is published per data type, process-wide: start each test from unknown.
        OnAvailabilityUnknown({T::kTrovikSiteData, T::kMsaAlwaysOn, T::kHeartRateNotification,
                               T::kSleep, T::kSwimLapCount});
        // Has to exist before the three clients that take it are made. They keep using it, so
        // parameters a test stores later are seen by their next push.
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        site_data_ = TrovikSiteDataClient::MakeInstance(&callback_, lock_);
        stress_cue_ = StressCueClient::MakeInstance(&callback_, lock_, *store_);
        alerts_ = HeartRateNotificationClient::MakeInstance(&callback_, lock_, *store_);
        sleep_ = SleepClient::MakeInstance(&callback_, lock_);
        swim_ = SwimClient::MakeInstance(&callback_, lock_, *store_);
    }

    // The instances outlive the fixture object unless reset, and would then hold a lock, a
    // callback and a store that are gone.
    void TearDown() override {
        TrovikSiteDataClient::ResetInstanceForTest();
        StressCueClient::ResetInstanceForTest();
        HeartRateNotificationClient::ResetInstanceForTest();
        SleepClient::ResetInstanceForTest();
        SwimClient::ResetInstanceForTest();
    }

    // The order is part of the tests: responses are handed out in it, so reports from one response
    // are recorded as sleep, alerts, site data, swim, stress cue.
    std::vector<NanoappSensorClient*> All() const {
        return {sleep_, alerts_, site_data_, swim_, stress_cue_};
    }

    // Hands the response to every client of the nanoapp, as the connection manager does.
    void Deliver(const trovik::Response& response, uint32_t type = 2) {
        // Serialized once and handed to the five clients as the same message, so a client that
        // altered it would disturb those after it.
        const std::string bytes = response.SerializeAsString();
        ::chre::fbs::NanoappMessageT message;
        message.app_id = kAlgoLibId;
        message.message_type = type;
        message.message.assign(bytes.begin(), bytes.end());
        for (NanoappSensorClient* client : All()) client->OnSensorData(&message);
    }

    // The requests sent since the last call.
    std::vector<trovik::Request> TakeSent() {
        // Reads and then clears the fake's record, so each call starts a new stretch. Calling it
        // and ignoring the result is how tests discard the requests of their setup.
        std::vector<trovik::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kAlgoLibId);
            // Requests travel as message type 1, and responses as type 2, the default in Deliver.
            EXPECT_EQ(message.message_type, 1u);
            trovik::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        connection_.Clear();
        return requests;
    }

    // The events of every report of `kind`; reports of other kinds are ignored.
    std::vector<SensorEvent> Events(SensorEventType kind) const {
        // Flattens the batches in the order reported. A test that cares about how events were
        // grouped reads callback_.EventCalls() instead.
        std::vector<SensorEvent> events;
        for (const auto& [reported, batch] : callback_.EventCalls()) {
            if (reported != kind) continue;
            events.insert(events.end(), batch.begin(), batch.end());
        }
        return events;
    }

    // Repeats are kept, so an expectation of a single element also proves that availability was
    // announced once and not per sample.
    std::vector<T> AvailableTypes() const {
        std::vector<T> types;
        for (const auto& call : callback_.AvailabilityCalls()) {
            for (const Availability& record : call) {
                if (record.status == AvailabilityStatus::kAvailable)
                    types.push_back(record.data_type);
            }
        }
        return types;
    }

    // First of the fields, so that the store's file path stays under a temporary root for as long
    // as the store exists.
    TempHostRoot root_;
    GlobalLock lock_;
    RecordingClientCallback callback_;
    FakeNanoappConnection connection_;
    std::unique_ptr<CalibrationManager> store_;
    // These pointers are not owned. The classes hold the instances, and TearDown releases them
    // before the fields above are destroyed.
    TrovikSiteDataClient* site_data_ = nullptr;
    StressCueClient* stress_cue_ = nullptr;
    HeartRateNotificationClient* alerts_ = nullptr;
    SleepClient* sleep_ = nullptr;
    SwimClient* swim_ = nullptr;
};

// ---- All five ------------------------------------------------------------------------------

TEST_F(AlgoLibClientsTest, EachClientTakesOnlyItsOwnProviderAndEntries) {
    // One response of provider id 0 feeds site data, alerts and sleep, each with its own kind.
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT,
                     {Opaque(10, "site"), Sleep(11, 1), HeartRateAlert(12, 1, {{5, 50, 4}}),
                      StressCue(13, 1, 0, 0), Swim(14, Laps(3))}));
    // Collects type and timestamp across all report kinds, so a report by a client that should
    // have stayed silent would show up as an extra element.
    std::vector<std::pair<T, uint64_t>> seen;
    for (const auto& [kind, batch] : callback_.EventCalls()) {
        for (const SensorEvent& event : batch) {
            EXPECT_EQ(event.accuracy, SensorAccuracy::kUnknown);
            EXPECT_FALSE(event.data_type.is_segment);
            seen.emplace_back(event.data_type.data_type, event.timestamp_ns);
        }
    }
    // The order is that of All(), not of the entries: sleep (11), alerts (12), then site data
    // (10). The stress cue and swim entries, 13 and 14, are ignored because this provider id is
    // not theirs.
    EXPECT_THAT(seen,
                ElementsAre(std::pair(T::kSleep, 11u), std::pair(T::kHeartRateNotification, 12u),
                            std::pair(T::kTrovikSiteData, 10u)));
    callback_.Clear();

    // The same entries under the provider ids of stress cue and swim reach only those two; an
    // unknown provider id and a response without one reach nobody.
    trovik::Response swim = Response(trovik::PROVIDER_ID_SWIM, {Swim(14, Laps(3)), Opaque(1, "x")});
    // Swim reports laps of the workout counter alone, so without this line its silence would say
    // nothing about the provider id.
    swim.set_counter_type(trovik::WORKOUT);
    Deliver(swim);
    Deliver(Response(trovik::PROVIDER_ID_STRESS_CUE, {StressCue(13, 1, 0, 0), Sleep(2, 2)}));
    // The entries themselves are fine for site data and sleep. Only the provider id keeps them
    // out.
    Deliver(Response(trovik::PROVIDER_ID_1, {Opaque(1, "x"), Sleep(2, 2)}));
    trovik::Response anonymous = Response(trovik::PROVIDER_ID_DEFAULT, {Opaque(1, "x")});
    anonymous.clear_provider_id();
    Deliver(anonymous);
    // Right provider and right entry, but message type 5 is not a response.
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT, {Opaque(1, "x")}), /*type=*/5);
    seen.clear();
    for (const auto& [kind, batch] : callback_.EventCalls()) {
        // Only the types matter in this half, so the timestamps are replaced by 0.
        for (const SensorEvent& event : batch) seen.emplace_back(event.data_type.data_type, 0);
    }
    EXPECT_THAT(seen, ElementsAre(std::pair(T::kSwimLapCount, 0u), std::pair(T::kMsaAlwaysOn, 0u)));
}

// Site data, heart-rate notification and sleep share provider id 0, so an acknowledgement names
// its flush by request id alone: each of them must have its own ids.
TEST_F(AlgoLibClientsTest, FlushAckCompletesOnlyTheFlushItNames) {
    // The casts give the braced list one element type. Three different client pointers would leave
    // the loop with nothing to deduce.
    for (NanoappSensorClient* client :
         {static_cast<NanoappSensorClient*>(site_data_), static_cast<NanoappSensorClient*>(sleep_),
          static_cast<NanoappSensorClient*>(stress_cue_)}) {
        client->OnNanoappConnected();
    }
    ASSERT_TRUE(site_data_->StartAlwaysOnTracking(Config(), {T::kTrovikSiteData}));
    ASSERT_TRUE(sleep_->StartAlwaysOnTracking(Config(), {T::kSleep}));
    ASSERT_TRUE(stress_cue_->StartAlwaysOnTracking(Config(), {T::kMsaAlwaysOn}));
    ASSERT_TRUE(site_data_->Flush({T::kTrovikSiteData}));
    ASSERT_TRUE(sleep_->Flush({T::kSleep}));
    ASSERT_TRUE(stress_cue_->Flush({T::kMsaAlwaysOn}));
    // Each client remembers the id of its own pending flush. An acknowledgement is matched against
    // it.
    const uint64_t site_flush = site_data_->GetFlushRequestId();
    const uint64_t sleep_flush = sleep_->GetFlushRequestId();
    const uint64_t stress_flush = stress_cue_->GetFlushRequestId();
    // The premise of the test: equal ids under the shared provider would let one acknowledgement
    // complete both flushes.
    ASSERT_NE(site_flush, sleep_flush);

    // Stress cue ids overlap those of provider 0: the provider id tells them apart.
    Deliver(Ack(stress_flush, trovik::PROVIDER_ID_DEFAULT));
    // The right id under the wrong provider must complete nothing. Only the delivery after this
    // one matches both and completes the sleep flush.
    Deliver(Ack(sleep_flush, trovik::PROVIDER_ID_STRESS_CUE));
    Deliver(Ack(sleep_flush, trovik::PROVIDER_ID_DEFAULT));
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kSleep)));
    Deliver(Ack(stress_flush, trovik::PROVIDER_ID_STRESS_CUE));
    Deliver(Ack(site_flush, trovik::PROVIDER_ID_DEFAULT));
    // Completions are recorded in the order the acknowledgements came, not in that of the flush
    // calls: site data flushed first and finishes last.
    EXPECT_THAT(callback_.FlushCalls(),
                ElementsAre(ElementsAre(T::kSleep), ElementsAre(T::kMsaAlwaysOn),
                            ElementsAre(T::kTrovikSiteData)));
}

// ---- Site data -----------------------------------------------------------------------------

TEST_F(AlgoLibClientsTest, SiteDataReportsPayloadsOutsideTheCounters) {
    Entry without_payload;
    without_payload.set_timestamp_ns(3);
    // Opaque data is present here but its payload field was never set. The client goes by that
    // presence: this entry is dropped, and the one whose payload was set is reported.
    without_payload.mutable_opaque_data();
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT,
                     {Opaque(1, std::string("a\0b", 3)), without_payload, Opaque(2, "")}));
    const std::vector<SensorEvent> events = Events(SensorEventType::kMetricDataEvent);
    ASSERT_EQ(events.size(), 2u);
    // The length is passed because a plain literal would end at the zero byte. The payload is
    // binary and has to arrive with all three bytes.
    EXPECT_EQ(std::get<std::vector<uint8_t>>(events[0].payload), Bytes(std::string("a\0b", 3)));
    EXPECT_EQ(events[1].timestamp_ns, 2u);
    EXPECT_THAT(std::get<std::vector<uint8_t>>(events[1].payload), IsEmpty());
    // Two samples, one announcement.
    EXPECT_THAT(AvailableTypes(), ElementsAre(T::kTrovikSiteData));
    // The dropped entry does not count as a sample.
    EXPECT_THAT(Dump(*site_data_), HasSubstr("Total Always-On batches: 0, Samples: 2\n"));

    // Data of a counter is not site data, but the response may still acknowledge a flush.
    callback_.Clear();
    // Both counters are tried, as either one takes the entry out of site data.
    for (auto counter : {trovik::ALWAYS_ON, trovik::WORKOUT}) {
        trovik::Response counted = Response(trovik::PROVIDER_ID_DEFAULT, {Opaque(4, "x")});
        counted.set_counter_type(counter);
        Deliver(counted);
    }
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
}

TEST_F(AlgoLibClientsTest, SiteDataPushesTheBootTimeOncePerConnection) {
    // Nothing has been pushed yet, so the dump leaves the line out.
    EXPECT_THAT(Dump(*site_data_), Not(HasSubstr("hostBootTimestampNanos")));
    // Started without a connection, so the request is just remembered. Connecting then sends two
    // requests: the boot time, and after it the subscription.
    ASSERT_TRUE(site_data_->StartAlwaysOnTracking(Config(3000), {T::kTrovikSiteData}));
    site_data_->OnNanoappConnected();
    std::vector<trovik::Request> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The boot time is wall clock minus time since boot, in whole milliseconds: computed again it
    // may land on the neighbouring millisecond.
    const uint64_t pushed =
            sent[0].push_configuration().timestamp_configuration().host_boot_timestamp_ns();
    const uint64_t now = GetHostBootTimestampNano();
    // One millisecond in nanoseconds. The larger value comes first in the subtraction because the
    // numbers are unsigned and a negative difference would wrap.
    EXPECT_LE((pushed > now ? pushed - now : now - pushed), 1000000u);
    EXPECT_EQ(sent[1].request_data().delivery_type(), ::orx_hal::BATCHING);
    EXPECT_EQ(sent[1].request_data().counter_type(), trovik::ALWAYS_ON);
    // 3000 ms of latency become a batching period of 3 s.
    EXPECT_EQ(sent[1].request_data().batching_configuration().batching_period_s(), 3u);
    EXPECT_THAT(Dump(*site_data_),
                HasSubstr("last hostBootTimestampNanos: " + std::to_string(pushed) + "\n"));

    // The boot time already pushed is not sent again on this connection (a clock change asks).
    ASSERT_TRUE(site_data_->PushCalibrationIfNeeded());
    sent = TakeSent();
    // Usually nothing is sent. The boot time is computed afresh, though, and if it lands on
    // another millisecond it counts as new, so one request is allowed as long as its value
    // differs.
    ASSERT_LE(sent.size(), 1u);
    for (const trovik::Request& request : sent) {
        EXPECT_NE(request.push_configuration().timestamp_configuration().host_boot_timestamp_ns(),
                  pushed);
    }
    // ... but a restarted nanoapp gets it again.
    site_data_->OnNanoappDisconnected();
    // The disconnection makes the client forget what it pushed, so the boot time and the
    // subscription both go out again.
    site_data_->OnNanoappConnected();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].push_configuration().has_timestamp_configuration());
}

TEST_F(AlgoLibClientsTest, SiteDataBootTimeThatFailedToGoOutIsSentNextTime) {
    // Nothing is tracked, so connecting alone has not pushed the boot time and the call below
    // still has it to send.
    site_data_->OnNanoappConnected();
    connection_.SetSendResult(false);
    EXPECT_FALSE(site_data_->PushCalibrationIfNeeded());
    connection_.SetSendResult(true);
    // Discards whatever the fake recorded of the failed attempt, so the count below covers the
    // second attempt alone.
    connection_.Clear();
    ASSERT_TRUE(site_data_->PushCalibrationIfNeeded());
    // The value is remembered as pushed only after a successful send. Otherwise this second call
    // would find nothing to do.
    ASSERT_EQ(TakeSent().size(), 1u);
}

TEST_F(AlgoLibClientsTest, SiteDataFollowsEveryWorkout) {
    // The client asks to hear of a workout that tracks a type it does not serve itself, here
    // distance. An always-on type is not a workout and is refused.
    EXPECT_TRUE(site_data_->ShouldReceiveWorkoutEvents(T::kDistanceWorkout, WorkoutEvent::kStart,
                                                       std::nullopt));
    EXPECT_FALSE(site_data_->ShouldReceiveWorkoutEvents(T::kStepCounterAlwaysOn,
                                                        WorkoutEvent::kStart, std::nullopt));
    site_data_->OnNanoappConnected();
    TakeSent();
    // The set of types is empty: the client follows the workout without being asked for data of
    // its own.
    ASSERT_TRUE(site_data_->StartWorkoutTracking(Config(5000, 4), {}, 1000, 0, false));
    ASSERT_TRUE(site_data_->PauseWorkoutTracking(2000));
    ASSERT_TRUE(site_data_->ResumeWorkoutTracking(3000));
    ASSERT_TRUE(site_data_->StopWorkoutTracking({}));
    const std::vector<trovik::Request> sent = TakeSent();
    // Start and resume send two requests each, the subscription and then the transition; pause and
    // stop send one: 2 + 1 + 2 + 1.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].request_data().counter_type(), trovik::WORKOUT);
    // 5000 ms become 5 s, and exercise type 4 is repeated on resume below.
    EXPECT_EQ(sent[0].request_data().batching_configuration().batching_period_s(), 5u);
    EXPECT_EQ(sent[1].start_workout().exercise_type(), trovik::TROVIK_EXERCISE_TYPE_4);
    EXPECT_TRUE(sent[2].has_pause_workout());
    EXPECT_EQ(sent[3].request_data().counter_type(), trovik::WORKOUT);
    EXPECT_EQ(sent[4].resume_workout().exercise_type(), trovik::TROVIK_EXERCISE_TYPE_4);
    EXPECT_TRUE(sent[5].has_stop_workout());
    // The ids run on without a gap, so the nanoapp sees the requests numbered in the order they
    // were sent.
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].request_id(), sent[0].request_id() + i);
    }
}

// ---- Stress cue ----------------------------------------------------------------------------

GoalConfig StressGoal(std::vector<GoalThreshold> thresholds) {
    return GoalConfig{{T::kMsaAlwaysOn, 0, false}, std::move(thresholds)};
}

TEST_F(AlgoLibClientsTest, StressCueForwardsTheRecordsWhole) {
    // Holds all three kinds of record, so that losing one of them on the way would show.
    const Entry full = StressCue(7, 2, 1, 1);
    // Entry 6 has the right kind but no record, and entry 9 is of another kind: both are skipped.
    // Entry 8 has a single EDA minute record, which is enough to count as data.
    Deliver(Response(trovik::PROVIDER_ID_STRESS_CUE,
                     {StressCue(6, 0, 0, 0), full, StressCue(8, 0, 0, 1), Opaque(9, "x")}));
    const std::vector<SensorEvent> events = Events(SensorEventType::kMetricDataEvent);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].timestamp_ns, 7u);
    StressCueData forwarded;
    const auto& bytes = std::get<std::vector<uint8_t>>(events[0].payload);
    ASSERT_TRUE(forwarded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    // Both sides are parsed messages serialized again, so the comparison covers every record and
    // not just the counts.
    EXPECT_EQ(forwarded.SerializeAsString(), full.stress_cue_data().SerializeAsString());
    EXPECT_EQ(events[1].timestamp_ns, 8u);
    EXPECT_THAT(AvailableTypes(), ElementsAre(T::kMsaAlwaysOn));
    // Empty entries are no samples.
    EXPECT_THAT(Dump(*stress_cue_), HasSubstr("Samples: 2\n"));
}

// The cue (an entry of window records only) raises the goal notification; the records of the
// response's other entries are data whether or not a goal waits.
TEST_F(AlgoLibClientsTest, StressCueDataIsDeliveredWithOrWithoutAGoal) {
    // Entry 2 has window records alone and is the cue. Entries 1 and 3 also hold a minute or an
    // EDA record and are data, hence two metric events below, with or without a goal.
    const trovik::Response cued =
            Response(trovik::PROVIDER_ID_STRESS_CUE,
                     {StressCue(1, 1, 0, 0), StressCue(2, 0, 3, 0), StressCue(3, 0, 1, 1)});
    Deliver(cued);
    EXPECT_EQ(Events(SensorEventType::kMetricDataEvent).size(), 2u);
    // With no goal waiting, the cue is dropped without a trace. It is not turned into data either.
    EXPECT_THAT(Events(SensorEventType::kGoalEvent), IsEmpty());

    callback_.Clear();
    ASSERT_TRUE(stress_cue_->SetStressCueNotification(
            StressGoal({{1, 41, 2.0f, 0, 0}, {0, 42, 3.0f, 0, 0}})));
    // A goal may carry several thresholds, and its id is looked up among all of them, not only in
    // the first.
    EXPECT_TRUE(stress_cue_->HasStressCueNotificationGoal(42));
    EXPECT_FALSE(stress_cue_->HasStressCueNotificationGoal(43));
    Deliver(cued);
    EXPECT_EQ(Events(SensorEventType::kMetricDataEvent).size(), 2u);
    const std::vector<SensorEvent> goals = Events(SensorEventType::kGoalEvent);
    ASSERT_EQ(goals.size(), 1u);
    EXPECT_EQ(goals[0].data_type.data_type, T::kMsaAlwaysOn);
    // The notification takes the timestamp of the cue entry, not that of the response's first
    // entry.
    EXPECT_EQ(goals[0].timestamp_ns, 2u);
    // Only the first threshold is reported: goal id 41, then its leading field 1 and its value
    // 2.0. The second, 42, raises nothing of its own.
    EXPECT_EQ(std::get<ThresholdEvent>(goals[0].payload), (ThresholdEvent{41, 1, 2.0f, 0}));

    // The notification fires once per goal.
    EXPECT_FALSE(stress_cue_->HasStressCueNotificationGoal(41));
    Deliver(cued);
    // The callback was not cleared, so the count still being 1 means that the second cue added no
    // notification.
    EXPECT_EQ(Events(SensorEventType::kGoalEvent).size(), 1u);
}

TEST_F(AlgoLibClientsTest, StressCueGoalWithoutThresholdIsDroppedUnreported) {
    // A goal without thresholds is accepted. The cue that follows has no goal id to report, so it
    // raises nothing and uses the goal up.
    ASSERT_TRUE(stress_cue_->SetStressCueNotification(StressGoal({})));
    Deliver(Response(trovik::PROVIDER_ID_STRESS_CUE, {StressCue(2, 0, 1, 0)}));
    // A later goal is the one that fires: the empty one did not linger.
    ASSERT_TRUE(stress_cue_->SetStressCueNotification(StressGoal({{0, 5, 1.0f, 0, 0}})));
    // Removed before the next cue arrives, so that cue finds no goal either.
    ASSERT_TRUE(stress_cue_->RemoveStressCueNotification());
    Deliver(Response(trovik::PROVIDER_ID_STRESS_CUE, {StressCue(3, 0, 1, 0)}));
    // Covers the whole test and both kinds of event: entries with window records alone are never
    // data, so nothing at all may have been reported.
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
}

// Goals are set, tested and removed on a binder thread while the receive thread fires them.
TEST_F(AlgoLibClientsTest, StressCueGoalIsSharedSafelyWithTheReceiveThread) {
    // Atomic because the receiver polls it while this thread sets it.
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (!done) Deliver(Response(trovik::PROVIDER_ID_STRESS_CUE, {StressCue(2, 0, 1, 0)}));
    });
    // The ids rise with each goal and each new goal replaces the one before. The order and
    // uniqueness checks at the end depend on this.
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(stress_cue_->SetStressCueNotification(StressGoal({{0, i, 1.0f, 0, 0}})));
        (void)stress_cue_->HasStressCueNotificationGoal(i);
        // Removes every third goal, so that removal races with firing as well as with setting.
        if (i % 3 == 0) {
            EXPECT_TRUE(stress_cue_->RemoveStressCueNotification());
        }
    }
    done = true;
    // Joined before the events are read: after this no thread can add to the callback's record.
    receiver.join();
    // Each notification names a goal that was set, and fires at most once.
    std::vector<int32_t> fired;
    for (const SensorEvent& event : Events(SensorEventType::kGoalEvent)) {
        fired.push_back(std::get<ThresholdEvent>(event.payload).goal_id);
    }
    // How many goals fired depends on timing and may be none, so only order and uniqueness are
    // checked. In a sorted list, comparing neighbours is enough to find any duplicate.
    EXPECT_TRUE(std::is_sorted(fired.begin(), fired.end()));
    EXPECT_EQ(std::adjacent_find(fired.begin(), fired.end()), fired.end());
}

TEST_F(AlgoLibClientsTest, StressCuePushesNormalizationWhenStored) {
    // Tracking is requested before the nanoapp is there, so the subscription goes out on
    // connection.
    ASSERT_TRUE(stress_cue_->StartAlwaysOnTracking(Config(), {T::kMsaAlwaysOn}));
    stress_cue_->OnNanoappConnected();
    std::vector<trovik::Request> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);  // no parameters yet: only the subscription
    // The default configuration has a latency of 0, so the records are streamed.
    EXPECT_EQ(sent[0].request_data().delivery_type(), ::orx_hal::STREAMING);
    EXPECT_EQ(sent[0].provider_id(), trovik::PROVIDER_ID_STRESS_CUE);

    ::orx_hal::oem::msa::MsaConfiguration msa;
    // One item with one value is enough for the store to hold parameters, and so for the client to
    // have something to push.
    msa.add_norm_items()->set_z_score_stdev(1.5f);
    ASSERT_TRUE(store_->SetMsaNormalizationParameters(msa));
    ASSERT_TRUE(stress_cue_->PushCalibrationIfNeeded());
    ASSERT_TRUE(stress_cue_->StopAlwaysOnTracking({T::kMsaAlwaysOn}));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The stored message is forwarded unchanged. It is compared as bytes, so no field may be lost
    // or added.
    EXPECT_EQ(sent[0].push_configuration().msa_configuration().SerializeAsString(),
              msa.SerializeAsString());
    // Stopping is a data request with delivery type STOP for the same counter, not a message of
    // its own.
    EXPECT_EQ(sent[1].request_data().delivery_type(), ::orx_hal::STOP);
    EXPECT_EQ(sent[1].request_data().counter_type(), trovik::ALWAYS_ON);
}

// ---- Heart-rate notification ---------------------------------------------------------------

TEST_F(AlgoLibClientsTest, HeartRateAlertsCarryTheirOwnCompleteSamples) {
    // Built complete and then stripped of one field, so the missing type is the sole reason for
    // dropping the entry.
    Entry without_type = HeartRateAlert(4, 1, {{1, 60, 4}});
    without_type.mutable_heart_rate_notification()->clear_notification_type();
    Entry without_timestamp = HeartRateAlert(5, 1, {{1, 60, 4}});
    without_timestamp.mutable_heart_rate_notification()->mutable_data_points(0)->clear_timestamp();
    // Alert 1 loses the point at 11, which has no accuracy, and keeps the one at 12, whose rate
    // and accuracy are 0 but present. Alert 3, of type 0, and the one without a type are dropped.
    // That leaves the alerts at 1, 2 and 5.
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT,
                     {HeartRateAlert(1, 2, {{10, 130, 4}, {11, 131, -1}, {12, 0, 0}}),
                      HeartRateAlert(2, 1, {{20, 38, 2}}), HeartRateAlert(3, 0, {{30, 60, 4}}),
                      without_type, without_timestamp}));
    const auto calls = callback_.EventCalls();
    // All three alerts of the response arrive in one report, not in one call each.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SensorEventType::kHealthEvent);
    const std::vector<SensorEvent>& events = calls[0].second;
    ASSERT_EQ(events.size(), 3u);
    const auto& elevated = std::get<HeartRateNotificationEvent>(events[0].payload);
    // Type 2 sets the flag, and type 1, checked further down, leaves it clear.
    EXPECT_TRUE(elevated.is_kind_two);
    ::orx_hal::hr::HeartRateData no_contact;
    // The expected accuracy is worked out by the same helper from a message with the same two
    // values, so this test does not pin down what the helper returns for them.
    no_contact.set_heart_rate_bpm(0);
    no_contact.set_accuracy(::orx_hal::hr::HeartRateData::ACCURACY_UNSPECIFIED);
    EXPECT_THAT(
            elevated.samples,
            ElementsAre(HeartRateSample{130, SensorAccuracy::kHigh, 10},
                        HeartRateSample{0, GetSensorAccuracyFromHeartRateData(no_contact), 12}));
    const auto& low = std::get<HeartRateNotificationEvent>(events[1].payload);
    EXPECT_FALSE(low.is_kind_two);
    ASSERT_EQ(low.samples.size(), 1u);
    // Samples keep the timestamp of their own point, 20, while the event carries that of its
    // entry, 2.
    EXPECT_EQ(low.samples[0].timestamp_ns, 20u);
    // Every point lacked something: still an alert, without samples.
    EXPECT_EQ(events[2].timestamp_ns, 5u);
    EXPECT_THAT(std::get<HeartRateNotificationEvent>(events[2].payload).samples, IsEmpty());
    EXPECT_THAT(AvailableTypes(), ElementsAre(T::kHeartRateNotification));
}

TEST_F(AlgoLibClientsTest, HeartRateAlertParametersArePushedOnlyWhenComplete) {
    alerts_->OnNanoappConnected();
    trovik::Request::HeartRateNotificationParameters duration_only;
    // A duration without a threshold is stored all the same. It is the push that insists on both.
    duration_only.set_duration_s(600);
    ASSERT_TRUE(store_->SetLowHeartRateAlertParams(duration_only));
    // Something is stored but nothing of it is complete, so the push fails without sending. With
    // nothing stored at all it is no failure, as the next test shows.
    EXPECT_FALSE(alerts_->PushCalibrationIfNeeded());
    EXPECT_THAT(TakeSent(), IsEmpty());

    trovik::Request::HeartRateNotificationParameters elevated;
    elevated.set_duration_s(300);
    elevated.set_threshold_bpm(150);
    ASSERT_TRUE(store_->SetElevatedHeartRateAlertParams(elevated));
    // One complete set is enough for success. The low-rate set is still missing its threshold and
    // is left out of the request.
    ASSERT_TRUE(alerts_->PushCalibrationIfNeeded());
    const std::vector<trovik::Request> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].push_configuration().has_low_heart_rate_alert_params());
    EXPECT_EQ(sent[0].push_configuration().elevated_heart_rate_alert_params().SerializeAsString(),
              elevated.SerializeAsString());
    EXPECT_EQ(sent[0].provider_id(), trovik::PROVIDER_ID_DEFAULT);
}

// The client tracks nothing, so the base's replay would never push its parameters: a restarted
// nanoapp would lose the alerts.
TEST_F(AlgoLibClientsTest, HeartRateAlertParametersSurviveANanoappRestart) {
    alerts_->OnNanoappConnected();  // nothing stored: nothing sent, nothing failed
    EXPECT_THAT(TakeSent(), IsEmpty());
    EXPECT_THAT(Dump(*alerts_), HasSubstr("PushCalibration failures: 0\n"));

    trovik::Request::HeartRateNotificationParameters low;
    low.set_duration_s(600);
    low.set_threshold_bpm(40);
    ASSERT_TRUE(store_->SetLowHeartRateAlertParams(low));
    // The first connection found nothing stored. The reconnection pushes the new parameters
    // although storing them triggered nothing by itself.
    alerts_->OnNanoappDisconnected();
    alerts_->OnNanoappConnected();
    alerts_->OnNanoappConnected();  // a repeated list while connected changes nothing
    const std::vector<trovik::Request> sent = TakeSent();
    // One request for two connection calls: the second, made while already connected, must not
    // push again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].push_configuration().low_heart_rate_alert_params().threshold_bpm(), 40u);

    // The type is listed so that the platform knows of it, but cannot be started as always-on or
    // workout tracking: the alerts depend on the stored parameters alone.
    EXPECT_FALSE(alerts_->IsAlwaysOnDataTypeSupported(T::kHeartRateNotification));
    EXPECT_FALSE(alerts_->IsWorkoutDataTypeSupported(T::kHeartRateNotification));
    EXPECT_THAT(alerts_->GetSupportedAlwaysOnDataTypes(), ElementsAre(T::kHeartRateNotification));
}

// ---- Sleep ---------------------------------------------------------------------------------

TEST_F(AlgoLibClientsTest, SleepReportsEachChangeOfState) {
    sleep_->OnNanoappConnected();
    ASSERT_TRUE(sleep_->StartAlwaysOnTracking(Config(5000), {T::kSleep}));
    // Sets aside what starting the tracking reported, so the checks below see the effects of the
    // response alone.
    callback_.Clear();
    // State 1 is reported as true and state 2 as false. States 0 and 3 are ignored, and so is
    // entry 4, which lacks the first state. Entry 5 repeats state 2 and is no change. What remains
    // is 1 true, 3 false and 7 true, since 7 is compared with the last accepted state, that of
    // entry 3.
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT,
                     {Sleep(1, 1), Sleep(2, 0), Sleep(3, 2), Sleep(4, 1, /*with_state_1=*/false),
                      Sleep(5, 2), Sleep(6, 3), Sleep(7, 1)}));
    const auto calls = callback_.EventCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SensorEventType::kHealthEvent);
    std::vector<std::pair<uint64_t, bool>> flags;
    for (const SensorEvent& event : calls[0].second) {
        flags.emplace_back(event.timestamp_ns,
                           std::get<SleepDetectedEvent>(event.payload).classifier_flag);
    }
    EXPECT_THAT(flags, ElementsAre(std::pair(1u, true), std::pair(3u, false), std::pair(7u, true)));
    // Unlike site data or stress cue, sleep announces no availability when data arrives.
    EXPECT_THAT(callback_.AvailabilityCalls(), IsEmpty());

    // A new start forgets the state: state 1 is news again.
    ASSERT_TRUE(sleep_->StopAlwaysOnTracking({T::kSleep}));
    // The last reported state was already 1, so without forgetting it on this start the entry
    // below would be taken for a repeat.
    ASSERT_TRUE(sleep_->StartAlwaysOnTracking(Config(), {T::kSleep}));
    callback_.Clear();
    Deliver(Response(trovik::PROVIDER_ID_DEFAULT, {Sleep(8, 1)}));
    EXPECT_EQ(Events(SensorEventType::kHealthEvent).size(), 1u);
}

TEST_F(AlgoLibClientsTest, SleepSubscribesWithoutCounterAndNeverStops) {
    sleep_->OnNanoappConnected();
    ASSERT_TRUE(sleep_->StartAlwaysOnTracking(Config(5000), {T::kSleep}));
    ASSERT_TRUE(sleep_->UpdateAlwaysOnTracking(Config(1000)));
    // Succeeds, but sends nothing to the nanoapp: the two requests counted below come from the
    // start and the update.
    ASSERT_TRUE(sleep_->StopAlwaysOnTracking({T::kSleep}));
    const std::vector<trovik::Request> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    for (const trovik::Request& request : sent) {
        ASSERT_TRUE(request.has_request_data());
        // Both fields have to be present and hold the unspecified value, which differs from
        // leaving them out. The latencies of 5000 and 1000 ms do not turn into a batching period.
        EXPECT_TRUE(request.request_data().has_counter_type());
        EXPECT_TRUE(request.request_data().has_delivery_type());
        EXPECT_EQ(request.request_data().counter_type(), trovik::COUNTER_TYPE_UNSPECIFIED);
        EXPECT_EQ(request.request_data().delivery_type(), ::orx_hal::UNSPECIFIED);
        EXPECT_FALSE(request.request_data().has_batching_configuration());
    }
}

// ---- Swim ----------------------------------------------------------------------------------

TEST_F(AlgoLibClientsTest, SwimReportsLapsOfTheWorkoutCounterOnly) {
    SwimData incomplete = Laps(9);
    // One value short of complete, so the 9 laps must not appear among the results.
    incomplete.clear_swim_value_4();
    trovik::Response workout = Response(trovik::PROVIDER_ID_SWIM,
                                        {Swim(1, Laps(4)), Swim(2, incomplete), Swim(3, Laps(5))});
    workout.set_counter_type(trovik::WORKOUT);
    // Copies that differ in the counter alone. Had either been accepted, the list below would hold
    // more than the two lap counts 4 and 5.
    trovik::Response always_on = workout;
    always_on.set_counter_type(trovik::ALWAYS_ON);
    trovik::Response no_counter = workout;
    no_counter.clear_counter_type();
    Deliver(always_on);
    Deliver(no_counter);
    Deliver(workout);
    const std::vector<SensorEvent> events = Events(SensorEventType::kMetricDataEvent);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<uint32_t>(events[0].payload), 4u);
    EXPECT_EQ(std::get<uint32_t>(events[1].payload), 5u);
    EXPECT_EQ(events[1].timestamp_ns, 3u);
    EXPECT_THAT(AvailableTypes(), ElementsAre(T::kSwimLapCount));
}

// Runs each form of offset through SetDataOffset and then looks at what PushWorkoutOffsetIfNeeded
// sends. A refused form must leave nothing behind to push.
TEST_F(AlgoLibClientsTest, SwimOffsetsOfEveryForm) {
    // The forms below are built with an explicit variant index, 0 for a float, 1 for an unsigned
    // number and 2 for bytes, so no implicit conversion can choose another alternative.
    const auto offset = [](std::optional<OffsetValue> value, T type = T::kSwimLapCount) {
        SensorDataOffset result;
        result.data_type = {type, 0, false};
        result.value = std::move(value);
        return result;
    };
    SwimData missing = Laps(2);
    missing.clear_swim_value_3();
    struct Case {
        const char* name;
        SensorDataOffset offset;
        // Also tells what SetDataOffset must return: true exactly when values are expected here.
        std::optional<std::vector<uint32_t>> pushed;  // the four values; absent: refused
    } cases[] = {
            // The platform's lap count, as the request mapping gives it.
            {"unsigned lap count", offset(OffsetValue(std::in_place_index<1>, 12u)),
             std::vector<uint32_t>{12, 0, 0, 0}},
            {"empty bytes", offset(OffsetValue(std::in_place_index<2>)),
             std::vector<uint32_t>{0, 0, 0, 0}},
            {"serialized swim data",
             offset(OffsetValue(std::in_place_index<2>, Bytes(Laps(7).SerializeAsString()))),
             std::vector<uint32_t>{7, 1, 2, 3}},
            {"swim data missing a value",
             offset(OffsetValue(std::in_place_index<2>, Bytes(missing.SerializeAsString()))),
             std::nullopt},
            {"unparsable bytes", offset(OffsetValue(std::in_place_index<2>, Bytes("\x08"))),
             std::nullopt},
            {"a float", offset(OffsetValue(std::in_place_index<0>, 3.0f)), std::nullopt},
            {"no value", offset(std::nullopt), std::nullopt},
            {"another data type",
             offset(OffsetValue(std::in_place_index<1>, 12u), T::kSwimmingStrokeCount),
             std::nullopt},
    };
    swim_->OnNanoappConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the offset of an earlier case would still be waiting, and a refused one
        // would appear to have been pushed.
        swim_->ClearWorkoutOffset();
        EXPECT_EQ(swim_->SetDataOffset(c.offset, std::nullopt), c.pushed.has_value());
        // Discards anything sent so far, so the check covers the push alone.
        TakeSent();
        // Having nothing to push counts as success, so this holds for the refused forms too.
        ASSERT_TRUE(swim_->PushWorkoutOffsetIfNeeded({T::kSwimLapCount}));
        const std::vector<trovik::Request> sent = TakeSent();
        if (!c.pushed) {
            EXPECT_THAT(sent, IsEmpty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const SwimData& data = sent[0].set_initial_value().swim_data();
        // A plain lap count of 12 goes out as 12, 0, 0, 0. The zeros have to be present as fields,
        // which comparing the values alone would not show.
        ASSERT_TRUE(data.has_lap_count() && data.has_swim_value_2() && data.has_swim_value_3() &&
                    data.has_swim_value_4());
        EXPECT_EQ((std::vector<uint32_t>{data.lap_count(), data.swim_value_2(), data.swim_value_3(),
                                         data.swim_value_4()}),
                  *c.pushed);
    }
}

// The offset goes to the nanoapp before every (re)start of the workout, until the workout stops.
TEST_F(AlgoLibClientsTest, SwimOffsetPrecedesEachStartUntilTheWorkoutStops) {
    ::orx_hal::oem::swim::SwimConfiguration pool;
    // The pool settings are stored so that the replay has a calibration to send ahead of the
    // offset.
    pool.set_pool_length(25);
    pool.set_pool_length_unit(::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS);
    ASSERT_TRUE(store_->SetSwimConfiguration(pool));
    SensorDataOffset laps;
    laps.data_type = {T::kSwimLapCount, 0, false};
    laps.value.emplace(std::in_place_index<1>, 6u);
    // Accepted without a connection and kept until the workout reaches the nanoapp.
    ASSERT_TRUE(swim_->SetDataOffset(laps, std::nullopt));
    // The last argument marks the start as a resumption, so the fourth request below is a resume
    // and not a start.
    ASSERT_TRUE(swim_->StartWorkoutTracking(Config(), {T::kSwimLapCount}, 0, 0, true));
    swim_->OnNanoappConnected();
    std::vector<trovik::Request> sent = TakeSent();
    // The order is fixed: pool settings, offset, subscription, transition. The nanoapp must know
    // its initial count before the workout begins to count.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].push_configuration().swim_configuration().pool_length(), 25u);
    EXPECT_EQ(sent[1].set_initial_value().swim_data().lap_count(), 6u);
    EXPECT_EQ(sent[2].request_data().counter_type(), trovik::WORKOUT);
    EXPECT_EQ(sent[3].resume_workout().exercise_type(), trovik::TROVIK_EXERCISE_TYPE_6);
    for (const trovik::Request& request : sent)
        EXPECT_EQ(request.provider_id(), trovik::PROVIDER_ID_SWIM);

    // An aggregation stop keeps it; the nanoapp restarting gets it again.
    ASSERT_TRUE(swim_->StopAggregationTracking({}));
    swim_->OnNanoappDisconnected();
    swim_->OnNanoappConnected();
    sent = TakeSent();
    // At least three, because the test looks no further than the offset at index 2.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_TRUE(sent[0].has_stop_workout());
    EXPECT_EQ(sent[2].set_initial_value().swim_data().lap_count(), 6u);

    // The workout stop drops it.
    ASSERT_TRUE(swim_->StopWorkoutTracking({T::kSwimLapCount}));
    // A second workout on the same connection. It must begin without the 6 laps carried over from
    // the one before.
    ASSERT_TRUE(swim_->StartWorkoutTracking(Config(), {T::kSwimLapCount}, 0, 0, false));
    sent = TakeSent();
    for (const trovik::Request& request : sent) EXPECT_FALSE(request.has_set_initial_value());
    // The workout stop comes first and the new start last, with no offset between them.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].has_stop_workout());
    EXPECT_TRUE(sent[2].has_start_workout());
}

TEST_F(AlgoLibClientsTest, SwimFlushIsAcknowledged) {
    swim_->OnNanoappConnected();
    ASSERT_TRUE(swim_->StartWorkoutTracking(Config(), {T::kSwimLapCount}, 0, 0, false));
    ASSERT_TRUE(swim_->Flush({T::kSwimLapCount}));
    const std::vector<trovik::Request> sent = TakeSent();
    // Guards the calls to back() below, which are undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().request_data().delivery_type(), ::orx_hal::FLUSH);
    // The flush names the workout counter, the one swim is tracked under.
    EXPECT_EQ(sent.back().request_data().counter_type(), trovik::WORKOUT);
    // Id and provider both match, so the flush completes, and it is reported for the type that was
    // asked for.
    Deliver(Ack(swim_->GetFlushRequestId(), trovik::PROVIDER_ID_SWIM));
    EXPECT_THAT(callback_.FlushCalls(), ElementsAre(ElementsAre(T::kSwimLapCount)));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
