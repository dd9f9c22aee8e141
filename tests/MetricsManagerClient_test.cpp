/*
 * The tests drive a MetricsManagerClient from both ends: calls as the service would make them, and
 * nanoapp responses handed in as serialised protobuf bytes. Results are read from three places:
 * the requests a fake connection recorded, the events, flushes and availability a recording
 * callback received, and the text of the debug dump. Describe turns each recorded request into a
 * short string, so the order of a push or of a reconnection replay can be compared as a list. Time
 * is a plain variable that a test moves before the call that should see it. Records pile up until
 * cleared, so tests clear the connection or callback just before the step they check.
 */
#include "clients/metrics_manager/MetricsManagerClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappIds.h"
#include "host_messages_generated.h"
#include "mapping/DataTypeNames.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace mm = ::orx_hal::metrics_manager;
using T = SensorDataType;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;

// Deliver stamps this id on messages by default, and Requests() expects it on each recorded
// request, so a request sent to another nanoapp fails the test that reads it.
const uint64_t kAppId = MakeNanoappId(kMetricsManagerAppNumber);
// Nanoseconds in a second. The fake clock, the span fields and the start time of a segment are in
// nanoseconds, while the pause and resume calls take milliseconds, so 13 s is 13 * kSecond in one
// place and 13000 in the other.
constexpr uint64_t kSecond = 1000000000;
// Shared by the segment configurations, the segment offsets and the simulated responses, so that
// they all speak of the same segment unless a test overrides the id.
constexpr uint32_t kSegmentId = 3;

// The default of 1000 ms is the largest latency that still gives a streaming subscription. Tests
// that expect "stream" after a start or a replay depend on it; 1001 would already turn that into
// "batch 1".
SensorTrackingConfig WorkoutConfig(uint32_t latency_ms = 1000) {
    SensorTrackingConfig config;
    config.workout_mode = 1;
    config.hal_exercise_type = 2;  // RUNNING
    config.max_report_latency_ms = latency_ms;
    return config;
}

// Builds a workout-wide offset with segment id 0 unless is_segment is set, in which case it
// carries kSegmentId. An absent value has two uses here: in a segment configuration it merely
// names a type, and given to SetDataOffset for a duration it empties what was held.
SensorDataOffset Offset(SensorDataType type, std::optional<OffsetValue> value,
                        bool is_segment = false) {
    SensorDataOffset offset;
    offset.data_type = AggregatedDataType{type, is_segment ? kSegmentId : 0, is_segment};
    offset.value = std::move(value);
    return offset;
}

// A segment configuration asking for the given per-segment types.
SensorClientConfig SegmentConfig(const std::vector<SensorDataType>& types) {
    SensorClientConfig config;
    config.tracking_config = WorkoutConfig();
    // No values are given, so these entries ask for types without seeding them with earlier
    // results. The seeds go in separately through SetDataOffset.
    for (SensorDataType type : types) config.offsets.push_back(Offset(type, std::nullopt, true));
    return config;
}

// The arguments run minimum, maximum, average, the same order as the Stats braces used for the
// expected values. FloatStats(1, 3, 2) therefore matches Stats<float>{1, 3, 2}, with 2 as the
// average.
mm::StatsDataFloat FloatStats(float minimum, float maximum, float average) {
    mm::StatsDataFloat stats;
    stats.set_minimum(minimum);
    stats.set_maximum(maximum);
    stats.set_average(average);
    return stats;
}

// A compact text form of a request, enough to tell kinds, spans and values apart.
std::string Describe(const mm::Request& request) {
    // Subscription requests are told apart by their delivery type, so they are handled before the
    // workout commands and never reach the value switch below.
    if (request.has_request_data()) {
        const auto& data = request.request_data();
        switch (data.delivery_type()) {
            case ::orx_hal::STREAMING:
                return "stream";
            case ::orx_hal::BATCHING:
                // The period is in whole seconds, which is why a latency of 4999 ms shows up as
                // "batch 4".
                return "batch " + std::to_string(data.batching_configuration().batching_period_s());
            case ::orx_hal::FLUSH:
                return "flush";
            case ::orx_hal::STOP:
                return "stop always-on";
            default:
                // Unknown kinds give a text with a question mark instead of failing here, so the
                // mismatch shows in the list comparison of the test, next to the requests around
                // it.
                return "delivery?";
        }
    }
    if (request.has_start_workout()) return "start";
    if (request.has_resume_workout()) return "resume";
    if (request.has_pause_workout()) return "pause";
    if (request.has_stop_workout()) return "stop";
    if (request.has_start_aggregation()) return "start aggregation";
    // What is left can only be an initial value, the one kind with a payload worth spelling out.
    if (!request.has_set_initial_value()) return "?";
    const mm::Request::SetInitialValue& value = request.set_initial_value();
    // The presence of the segment provider field decides the prefix, whatever the flags inside it
    // say. A workout request and a segment request may carry the same payload, so without the
    // prefix they would read alike.
    std::string text = request.has_target_segment_providers() ? "segment " : "workout ";
    using V = mm::Request::SetInitialValue;
    switch (value.data_case()) {
        // A duration is not a member of the data oneof, so a duration request is recognised by
        // having no data case. A request with neither would read "duration 0".
        case V::DATA_NOT_SET:
            return text + "duration " + std::to_string(value.active_tracking_duration_ms());
        case V::kPaceSpeedStats:
            // std::to_string prints a float with six decimals, hence "pace 5.000000" in the
            // expected lists. The average alone is shown; a wrong minimum or maximum would not be
            // noticed through this text.
            return text + "pace " + std::to_string(value.pace_speed_stats().pace().average()) +
                   " speed " + std::to_string(value.pace_speed_stats().speed().average());
        case V::kStepsPerMinuteStats:
            return text + "cadence " +
                   std::to_string(value.steps_per_minute_stats().stats().average());
        case V::kHeartRateStats:
            // From here on several kinds give their name without a number. A test that needs their
            // values has to read the request itself.
            return text + "heart rate";
        case V::kGroundContactTimeStats:
            return text + "ground contact time";
        case V::kGroundContactBalanceStats:
            return text + "ground contact balance";
        case V::kVerticalOscillationStats:
            return text + "vertical oscillation";
        case V::kVerticalRatioStats:
            return text + "vertical ratio";
        case V::kStrideLengthStats:
            return text + "stride length";
        case V::kEffortBandMinutes:
            return text + "ebm";
        case V::kCalories:
            return text + "calories";
        case V::kCardioLoad:
            return text + "cardio load";
        case V::kDistance:
            return text + "distance " + std::to_string(value.distance().value());
        case V::kElevationGain:
            return text + "elevation gain";
        case V::kFloors:
            return text + "floors";
        case V::kHeartRateZones:
            return text + "heart-rate zones";
        case V::kSteps:
            return text + "steps " + std::to_string(value.steps().value());
    }
    return text + "?";
}

// GoogleTest builds a new fixture for each test, but the client is a process-wide singleton that
// was given the address of this fixture's callback and a clock that captures this. It must
// therefore not outlive the fixture. connection_ is never passed to the client, yet records what
// it sends.
class MetricsManagerClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing is sent to the client before the instance exists, and the clock goes in ahead of
        // the connection, so that any time read from the connection onwards comes from now_ns_ and
        // not from the real clock.
        client_ = MetricsManagerClient::MakeInstance(&callback_, lock_);
        ASSERT_NE(client_, nullptr);
        client_->SetClockForTest([this] { return now_ns_; });
        client_->OnNanoappConnected();
    }
    // TearDown runs before the fixture's members are destroyed, so the instance is gone while the
    // callback, the lock and the clock variable are still alive. The next test then gets an
    // instance without leftover state.
    void TearDown() override { MetricsManagerClient::ResetInstanceForTest(); }

    // As the clients manager starts a workout: offsets pushed, then the start.
    void StartWorkout(const std::vector<SensorDataType>& types, uint32_t latency_ms = 1000) {
        // The push must return true even when no offset is held, as in most starts here. A failed
        // ASSERT in this helper leaves the helper but not the calling test, which then goes on and
        // fails at its own checks.
        ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded(types));
        ASSERT_TRUE(client_->StartWorkoutTracking(WorkoutConfig(latency_ms), types, 0, 0, false));
    }

    // Going through serialised bytes makes the client parse the response as it would a real
    // message, instead of seeing the test's own protobuf object.
    void Deliver(const mm::Response& response, uint64_t app_id = kAppId) {
        DeliverBytes(response.SerializeAsString(), app_id);
    }
    // Takes raw bytes so that a test can also hand in payloads no protobuf object would produce,
    // such as cut or corrupted ones.
    void DeliverBytes(const std::string& bytes, uint64_t app_id = kAppId) {
        ::chre::fbs::NanoappMessageT message;
        message.app_id = app_id;
        message.message_type = 2;
        message.message.assign(bytes.begin(), bytes.end());
        client_->OnSensorData(&message);
    }

    // Parses the messages recorded since the last Clear, in the order they were sent. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value; a message that
    // does not parse still takes its place in the list, so indexes stay right.
    std::vector<mm::Request> Requests() const {
        std::vector<mm::Request> requests;
        for (const auto& message : connection_.Sent()) {
            EXPECT_EQ(message.nanoapp_id, kAppId);
            mm::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        return requests;
    }
    std::vector<std::string> Described() const {
        std::vector<std::string> texts;
        for (const mm::Request& request : Requests()) texts.push_back(Describe(request));
        return texts;
    }
    // The last request of a kind.
    mm::Request Last(const std::function<bool(const mm::Request&)>& is_kind) const {
        // Searches backwards, because a kind can occur more than once: the timing test resumes
        // twice and wants the later one. The vector is held in a local since the reverse iterators
        // point into it.
        const std::vector<mm::Request> requests = Requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (is_kind(*it)) return *it;
        }
        // Marks the test as failed and hands back an empty request. Its fields read as protobuf
        // defaults, so the checks that follow fail too, though a check that expects zero or false
        // may still pass.
        ADD_FAILURE() << "no such request";
        return {};
    }

    // Every event reported, batch by batch.
    std::vector<std::vector<SensorEvent>> Batches() const {
        // Each inner vector is one callback call. Keeping the calls apart lets a test see how the
        // events were split, which matters for totals since they come in a call separate from the
        // other events.
        std::vector<std::vector<SensorEvent>> batches;
        for (const auto& [kind, batch] : callback_.EventCalls()) {
            EXPECT_EQ(kind, SensorEventType::kMetricDataEvent);
            batches.push_back(batch);
        }
        return batches;
    }

    // DumpDebugInfo writes to a file descriptor, so the helper supplies one and returns what was
    // written to it as a string.
    std::string Dump() const {
        return testing_support::WrittenText(
                [&](int fd) { client_->DumpDebugInfo(fd, nullptr, 0); });
    }

    GlobalLock lock_;
    FakeNanoappConnection connection_;
    RecordingClientCallback callback_;
    uint64_t now_ns_ = 10 * kSecond;  // read by the client under GlobalLock, on this thread
    // Not owned: the singleton is released by ResetInstanceForTest. Tests that reset it in the
    // middle must assign the pointer again, or it dangles.
    MetricsManagerClient* client_ = nullptr;
};

TEST_F(MetricsManagerClientTest, OneInstanceServesPaceSpeedStrideDurationAndSegmentTotals) {
    // A second MakeInstance hands back the existing instance and ignores the fact that its
    // callback is null.
    EXPECT_EQ(MetricsManagerClient::MakeInstance(nullptr, lock_), client_);
    // ElementsAre is exact in content and order, so the segment totals checked further down are
    // supported without being in this list.
    EXPECT_THAT(client_->GetSupportedWorkoutDataTypes(),
                ElementsAre(T::kPace, T::kPaceStats, T::kSpeed, T::kSpeedStats, T::kStrideLength,
                            T::kStrideLengthStats, T::kDurationWorkout));
    EXPECT_TRUE(client_->GetSupportedAlwaysOnDataTypes().empty());
    for (SensorDataType type :
         {T::kEbmWorkout, T::kCaloriesTotalWorkout, T::kCardioLoadWorkout, T::kDistanceWorkout,
          T::kElevationGainWorkout, T::kHeartRateZones, T::kStepCounterWorkout}) {
        EXPECT_TRUE(client_->IsAggregatedCounterDataTypeSupported(type));
        EXPECT_TRUE(client_->IsWorkoutDataTypeSupported(type));
    }
    // Processed when asked for, but not offered.
    for (SensorDataType type : {T::kStepsPerMinute, T::kHeartRateStats, T::kVerticalRatio,
                                T::kFlightsofStairsWorkout, T::kHeartRate}) {
        EXPECT_FALSE(client_->IsWorkoutDataTypeSupported(type));
        EXPECT_FALSE(client_->IsAlwaysOnDataTypeSupported(type));
    }
}

TEST_F(MetricsManagerClientTest, TimingFollowsStartPauseResumeReconnectionAndStop) {
    StartWorkout({T::kPace, T::kSpeed});  // at 10 s
    const mm::Request start = Last([](auto& r) { return r.has_start_workout(); });
    // One span for the workout and one for the segment, although no segment was configured. Both
    // begin at the start of the workout with no active time.
    ASSERT_EQ(start.start_workout().duration_configs_size(), 2);
    for (const auto& span : start.start_workout().duration_configs()) {
        EXPECT_EQ(span.start_time_ns(), 10 * kSecond);
        EXPECT_EQ(span.active_duration_ns(), 0u);
    }
    EXPECT_TRUE(start.target_providers().pace_speed());
    EXPECT_TRUE(start.target_providers().workout_duration());
    EXPECT_FALSE(start.target_providers().advanced_running());

    // The stretch since 10 s is 3000.999999 ms. The part below a millisecond is cut, not rounded,
    // so the accumulated duration is 3000.
    now_ns_ = 13 * kSecond + 999999;  // whole milliseconds only
    ASSERT_TRUE(client_->PauseWorkoutTracking(13000));
    EXPECT_THAT(Dump(), HasSubstr("accumulated_workout_duration_millis_: 3000\n"));

    // A resume after a pause folds in nothing more: both spans carry the 3 s.
    now_ns_ = 20 * kSecond;
    // The seven seconds from 13 s to 20 s were paused and must not count. The spans restart at 20
    // s with the 3 s gathered before the pause, and the nanoapp counts on from there.
    ASSERT_TRUE(client_->ResumeWorkoutTracking(20000));
    mm::Request resume = Last([](auto& r) { return r.has_resume_workout(); });
    ASSERT_EQ(resume.resume_workout().duration_configs_size(), 2);
    EXPECT_EQ(resume.resume_workout().duration_configs(0).active_duration_ns(), 3 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(0).start_time_ns(), 20 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(0).aggregation_type(),
              ::orx_hal::AGGREGATION_TYPE_WORKOUT);
    EXPECT_EQ(resume.resume_workout().duration_configs(1).active_duration_ns(), 3 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(1).start_time_ns(), 20 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(1).aggregation_type(),
              ::orx_hal::AGGREGATION_TYPE_SEGMENT);

    // A resume without a pause (the replay after a reconnection) folds in the running stretch.
    client_->OnNanoappDisconnected();
    // The clock moves after the connection is lost, so the five seconds up to 25 s include the
    // outage. The workout was running, so they count as active time.
    now_ns_ = 25 * kSecond;
    connection_.Clear();
    client_->OnNanoappConnected();
    // The durations are pushed before the running stretch is folded in, so they still say 3000.
    // The resume after them carries 3 s + (25 s - 20 s) = 8 s.
    EXPECT_THAT(Described(),
                ElementsAre("workout duration 3000", "segment duration 3000", "resume", "stream"));
    resume = Last([](auto& r) { return r.has_resume_workout(); });
    EXPECT_EQ(resume.resume_workout().duration_configs(0).active_duration_ns(), 8 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(0).start_time_ns(), 25 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(1).active_duration_ns(), 8 * kSecond);

    // These are all the types the workout was started with, so nothing remains to be resumed and
    // the stop is the last request sent.
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kPace, T::kSpeed}));
    EXPECT_TRUE(Requests().back().has_stop_workout());
    const std::string dump = Dump();
    // N/A means no value is held, which differs from a duration of zero. A value left over here
    // would be counted into the next workout.
    EXPECT_THAT(dump, HasSubstr("accumulated_workout_duration_millis_: N/A\n"));
    EXPECT_THAT(dump, HasSubstr("workout_start_timestamp_nanos_: N/A\n"));
    EXPECT_THAT(dump, HasSubstr("Provider: workout_duration: disabled, pace_speed: disabled"));
}

// The segment switch as the service drives it: the old segment is paused and stopped, the new
// one configured and started. The resume keeps the new segment's own start and the workout's
// time up to the switch.
TEST_F(MetricsManagerClientTest, ResumeRightAfterANewSegmentKeepsItsStart) {
    ASSERT_TRUE(
            client_->SetAggregation(SegmentConfig({T::kPaceStats, T::kSpeedStats}), std::nullopt));
    StartWorkout({T::kPace, T::kSpeed, T::kPaceStats, T::kSpeedStats});  // at 10 s

    // The pause at 40 s fixes the workout's active time at 40 s - 10 s = 30 s. The second until
    // the new segment is configured at 41 s is therefore not counted.
    now_ns_ = 40 * kSecond;
    ASSERT_TRUE(client_->PauseAggregationTracking({}, 40000));
    ASSERT_TRUE(
            client_->StopAggregationTracking({T::kPace, T::kSpeed, T::kPaceStats, T::kSpeedStats}));
    now_ns_ = 41 * kSecond;
    connection_.Clear();
    SensorClientConfig next = SegmentConfig({T::kPaceStats, T::kSpeedStats, T::kDistanceWorkout});
    // Just the first entry gets the new id, while the other two keep kSegmentId. The 4 expected in
    // the requests below can thus come only from that first entry.
    next.offsets[0].data_type.segment_id = 4;
    // The start lies at 40.5 s, half a second before the clock. The difference shows whether a
    // span uses the start it was given or the time of the call.
    ASSERT_TRUE(client_->StartAggregationTracking({next}, {T::kPace, T::kSpeed, T::kPaceStats},
                                                  40500 * 1000000ull));

    // No segment duration is pushed: the time of the old segment ended with its stop and must not
    // be added to the new one. The workout's own 30000 ms stays.
    EXPECT_THAT(Described(),
                ElementsAre("start aggregation", "workout duration 30000", "resume", "stream"));
    const mm::Request start = Requests()[0];
    // These two look at presence, not value. Within the workout providers the segment start
    // mentions advanced_running and leaves pace_speed unset.
    EXPECT_TRUE(start.target_providers().has_advanced_running());
    EXPECT_FALSE(start.target_providers().has_pace_speed());
    EXPECT_TRUE(start.target_segment_providers().distance());
    ASSERT_EQ(start.start_aggregation().aggregation_configs_size(), 1);
    EXPECT_EQ(start.start_aggregation().aggregation_configs(0).segment_id(), 4u);
    EXPECT_EQ(start.start_aggregation().aggregation_configs(0).aggregation_type(),
              ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    ASSERT_EQ(start.start_aggregation().duration_configs_size(), 1);
    EXPECT_EQ(start.start_aggregation().duration_configs(0).start_time_ns(), 40500 * 1000000ull);

    const mm::Request resume = Requests()[2];
    const auto& spans = resume.resume_workout().duration_configs();
    // The workout resumes now, at 41 s, with its 30 s. The segment has no time behind it, so its
    // active duration is left unset and it begins at its own start of 40.5 s.
    EXPECT_EQ(spans[0].active_duration_ns(), 30 * kSecond);
    EXPECT_EQ(spans[0].start_time_ns(), 41 * kSecond);
    EXPECT_FALSE(spans[1].has_active_duration_ns());
    EXPECT_EQ(spans[1].start_time_ns(), 40500 * 1000000ull);
    // The workout's exercise type first, then the new segment's description.
    ASSERT_EQ(resume.resume_workout().aggregation_configs_size(), 2);
    EXPECT_EQ(resume.resume_workout().aggregation_configs(0).aggregation_type(),
              ::orx_hal::AGGREGATION_TYPE_WORKOUT);
    EXPECT_EQ(resume.resume_workout().aggregation_configs(1).segment_id(), 4u);
}

// A segment started while the hub is away only changes state; the reconnection brings it over.
TEST_F(MetricsManagerClientTest, NewSegmentDuringAnOutageIsKeptForTheReconnection) {
    StartWorkout({T::kPace, T::kSpeed});
    client_->OnNanoappDisconnected();
    // The call must succeed without a hub and the type must count as tracked at once, since the
    // service gets no second chance to report the new segment.
    ASSERT_TRUE(client_->StartAggregationTracking({SegmentConfig({T::kPaceStats})}, {T::kPaceStats},
                                                  12 * kSecond));
    EXPECT_TRUE(client_->IsTrackingWorkoutDataType(T::kPaceStats));
    connection_.Clear();
    now_ns_ = 15 * kSecond;
    client_->OnNanoappConnected();
    const mm::Request resume = Last([](auto& r) { return r.has_resume_workout(); });
    // The segment starts at the 12 s it was given, not at the 15 s of the reconnection. Using the
    // clock here would lose the three seconds measured during the outage.
    EXPECT_EQ(resume.resume_workout().duration_configs(1).start_time_ns(), 12 * kSecond);
    EXPECT_EQ(resume.resume_workout().aggregation_configs(1).segment_id(), kSegmentId);
    EXPECT_TRUE(resume.target_segment_providers().pace());
}

TEST_F(MetricsManagerClientTest, SubscriptionStreamsUpToOneSecondOfLatency) {
    struct Case {
        uint32_t latency_ms;
        const char* subscription;
    };
    // The cases sit on both sides of the limit. From 1001 ms on the latency is batched and divided
    // down to whole seconds: 1001 gives 1 and 4999 gives 4, so the reporting delay stays within
    // what was asked for.
    for (const Case& c :
         std::vector<Case>{{0, "stream"}, {1000, "stream"}, {1001, "batch 1"}, {4999, "batch 4"}}) {
        SCOPED_TRACE(c.latency_ms);
        // Cleared before the start, so the stop that ended the previous round does not appear in
        // this round's list.
        connection_.Clear();
        StartWorkout({T::kPace}, c.latency_ms);
        EXPECT_THAT(Described(), ElementsAre("start", c.subscription));
        // Ending the workout makes the next round begin afresh with "start" and no pushed
        // durations. Without it the client would still hold the state of this round.
        ASSERT_TRUE(client_->StopWorkoutTracking({T::kPace}));
    }
}

TEST_F(MetricsManagerClientTest, AlwaysOnHeartRateRidesOnTheWorkoutDelivery) {
    // Reported only once always-on heart rate is asked for.
    mm::Response response;
    auto* heart_rate = response.add_instant_data();
    heart_rate->set_timestamp_ns(5);
    // Zero beats together with an unspecified accuracy stand for a sensor without skin contact.
    // Such a reading is still delivered as an event, with accuracy kNoContact.
    heart_rate->mutable_heart_rate()->mutable_heart_rate()->set_heart_rate_bpm(0);
    heart_rate->mutable_heart_rate()->mutable_heart_rate()->set_accuracy(
            ::orx_hal::hr::HeartRateData::ACCURACY_UNSPECIFIED);

    StartWorkout({T::kPace, T::kHeartRateStats});
    // The workout tracks heart-rate statistics, yet the instant heart rate is held back because
    // nobody has asked for the always-on type.
    Deliver(response);
    EXPECT_TRUE(Batches().empty());

    // With the workout tracking heart-rate statistics, nothing is sent.
    connection_.Clear();
    // 5000 ms and later 7000 ms would both mean batching if they took effect. The empty list shows
    // that the subscription made for the workout stays as it is.
    SensorTrackingConfig always_on = WorkoutConfig(5000);
    ASSERT_TRUE(client_->StartAlwaysOnTracking(always_on, {T::kHeartRate}));
    EXPECT_TRUE(connection_.Sent().empty());
    ASSERT_TRUE(client_->UpdateAlwaysOnTracking(WorkoutConfig(7000)));
    EXPECT_TRUE(connection_.Sent().empty());

    OnAvailabilityUnknown({T::kHeartRate});
    Deliver(response);
    // The same response that yielded nothing before is now reported; the always-on request is the
    // one thing that changed in between.
    ASSERT_EQ(Batches().size(), 1u);
    EXPECT_EQ(Batches()[0][0].data_type.data_type, T::kHeartRate);
    EXPECT_EQ(Batches()[0][0].accuracy, SensorAccuracy::kNoContact);
    // No contact makes heart rate unavailable (off body), not available.
    ASSERT_FALSE(callback_.AvailabilityCalls().empty());
    EXPECT_EQ(callback_.AvailabilityCalls().back()[0].status,
              AvailabilityStatus::kUnavailableDeviceOffBody);

    // Without the workout, the always-on latency decides; the stop is the always-on stop.
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kPace, T::kHeartRateStats}));
    // Stopping the workout may send requests of its own, which are not the subject here and are
    // cleared away.
    connection_.Clear();
    // With the workout gone, the 1000 ms given here chooses the delivery, and "stream" is sent.
    // Earlier the same kind of call sent nothing.
    ASSERT_TRUE(client_->UpdateAlwaysOnTracking(WorkoutConfig(1000)));
    ASSERT_TRUE(client_->StopAlwaysOnTracking({T::kHeartRate}));
    EXPECT_THAT(Described(), ElementsAre("stream", "stop always-on"));
    callback_.Clear();
    // The gate closes again with the always-on stop, so a late response for it is dropped.
    Deliver(response);
    EXPECT_TRUE(Batches().empty());
}

// Each case feeds offsets into a fresh client and then looks at what a push sends, which shows
// what was really stored, not merely what SetDataOffset returned.
TEST_F(MetricsManagerClientTest, OffsetsAreStoredByKindAndPushedBack) {
    struct Case {
        const char* name;
        std::vector<SensorDataOffset> offsets;  // all but the last are expected to be accepted
        bool last_accepted;
        std::vector<std::string> pushed;
    };
    // Minimum, maximum, average: a push of these statistics reads "pace 5.000000".
    const Stats<float> pace{4.0f, 6.0f, 5.0f};
    // A false return does not mean that nothing changed. A float given as a duration is refused
    // and the old 90000 stays, whereas an absent duration also returns false but empties the held
    // one, so that nothing is pushed.
    const std::vector<Case> cases = {
            {"workout duration",
             {Offset(T::kDurationWorkout, OffsetValue(90000u))},
             true,
             {"workout duration 90000"}},
            {"segment duration",
             {Offset(T::kDurationWorkout, OffsetValue(5000u), true)},
             true,
             {"segment duration 5000"}},
            {"float duration keeps the old one",
             {Offset(T::kDurationWorkout, OffsetValue(90000u)),
              Offset(T::kDurationWorkout, OffsetValue(1.0f))},
             false,
             {"workout duration 90000"}},
            {"absent duration clears it",
             {Offset(T::kDurationWorkout, OffsetValue(90000u)),
              Offset(T::kDurationWorkout, std::nullopt)},
             false,
             {}},
            // Pace and speed go together, and only both.
            {"pace without speed", {Offset(T::kPaceStats, OffsetValue(pace))}, true, {}},
            {"pace and speed",
             {Offset(T::kPaceStats, OffsetValue(pace)),
              Offset(T::kSpeedStats, OffsetValue(Stats<float>{1.0f, 3.0f, 2.0f}))},
             true,
             {"workout pace 5.000000 speed 2.000000"}},
            {"pace given a float", {Offset(T::kPaceStats, OffsetValue(1.0f))}, false, {}},
            {"segment total",
             {Offset(T::kDistanceWorkout, OffsetValue(2.5f), true)},
             true,
             {"segment distance 2.500000"}},
            {"workout total", {Offset(T::kDistanceWorkout, OffsetValue(2.5f))}, false, {}},
            {"other type", {Offset(T::kHeartRate, OffsetValue(70.0f), true)}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance per case keeps an offset stored by one case from being pushed in the
        // next. The fake clock is not set again, as none of the expected texts depends on a time.
        MetricsManagerClient::ResetInstanceForTest();
        client_ = MetricsManagerClient::MakeInstance(&callback_, lock_);
        client_->OnNanoappConnected();
        ASSERT_TRUE(client_->SetAggregation(SegmentConfig({T::kDistanceWorkout}), std::nullopt));
        // Written as i + 1 < size so that the unsigned size is never lowered below zero. The last
        // offset is left to the check after the loop, so a case needs at least one.
        for (size_t i = 0; i + 1 < c.offsets.size(); ++i) {
            ASSERT_TRUE(client_->SetDataOffset(c.offsets[i], std::nullopt));
        }
        EXPECT_EQ(client_->SetDataOffset(c.offsets.back(), std::nullopt), c.last_accepted);
        connection_.Clear();
        // The push returns true in each case, also where nothing is held and nothing goes out.
        ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kPace}));
        EXPECT_EQ(Described(), c.pushed);
    }
}

// Everything held, in the order the nanoapp takes it: durations, workout statistics, segment
// statistics, segment totals.
TEST_F(MetricsManagerClientTest, PushesEveryHeldOffsetInOrder) {
    ASSERT_TRUE(client_->SetAggregation(
            SegmentConfig({T::kPaceStats, T::kSpeedStats, T::kStepsPerMinuteStats,
                           T::kVerticalRatioStats, T::kDistanceWorkout, T::kStepCounterWorkout}),
            std::nullopt));
    const Stats<float> floats{1.0f, 3.0f, 2.0f};
    // The order here differs on purpose-relevant points from the order expected below: pace is
    // stored before cadence and steps before distance, but both pairs go out the other way round.
    // The sending order thus does not follow the order of storing.
    for (const SensorDataOffset& offset : std::vector<SensorDataOffset>{
                 Offset(T::kDurationWorkout, OffsetValue(60000u)),
                 Offset(T::kDurationWorkout, OffsetValue(6000u), true),
                 Offset(T::kPaceStats, OffsetValue(floats)),
                 Offset(T::kSpeedStats, OffsetValue(floats)),
                 Offset(T::kStepsPerMinuteStats, OffsetValue(Stats<int32_t>{150, 170, 160})),
                 Offset(T::kVerticalOscillationStats, OffsetValue(floats)),
                 Offset(T::kVerticalRatioStats, OffsetValue(floats)),
                 Offset(T::kPaceStats, OffsetValue(floats), true),
                 Offset(T::kSpeedStats, OffsetValue(floats), true),
                 Offset(T::kVerticalRatioStats, OffsetValue(floats), true),
                 Offset(T::kStepCounterWorkout, OffsetValue(1234u), true),
                 Offset(T::kDistanceWorkout, OffsetValue(2.5f), true)}) {
        ASSERT_TRUE(client_->SetDataOffset(offset, std::nullopt));
    }
    // Vertical oscillation is not named here, yet its statistics are pushed along with those of
    // vertical ratio. Naming one running-form type is enough for both.
    ASSERT_TRUE(
            client_->PushWorkoutOffsetIfNeeded({T::kPace, T::kStepsPerMinute, T::kVerticalRatio}));
    // Pace and speed are stored separately but travel in one request, so the twelve offsets become
    // ten requests. The numbers are the averages, for instance 160 out of 150, 170 and 160.
    EXPECT_THAT(Described(),
                ElementsAre("workout duration 60000", "segment duration 6000",
                            "workout cadence 160", "workout pace 2.000000 speed 2.000000",
                            "workout vertical oscillation", "workout vertical ratio",
                            "segment pace 2.000000 speed 2.000000", "segment vertical ratio",
                            "segment distance 2.500000", "segment steps 1234"));

    // A send that fails fails the push, and the rest is still sent.
    connection_.Clear();
    // The fake still records a message whose send it reports as failed, so the count shows that
    // the push did not stop at the first failure. Naming kPace alone leaves out three of the ten
    // requests above, hence 7.
    connection_.SetSendResult(false);
    EXPECT_FALSE(client_->PushWorkoutOffsetIfNeeded({T::kPace}));
    EXPECT_EQ(connection_.Sent().size(), 7u);
}

// Segment statistics and totals do not wait for workout statistics: a segment that began before
// any workout statistics arrived still resumes from its own.
TEST_F(MetricsManagerClientTest, SegmentOffsetsArePushedWithoutWorkoutStatistics) {
    ASSERT_TRUE(client_->SetAggregation(
            SegmentConfig({T::kPaceStats, T::kSpeedStats, T::kCaloriesTotalWorkout}),
            std::nullopt));
    const Stats<float> floats{1.0f, 3.0f, 2.0f};
    // No segment duration is stored either, so the workout duration is followed directly by the
    // segment's own values.
    for (const SensorDataOffset& offset : std::vector<SensorDataOffset>{
                 Offset(T::kDurationWorkout, OffsetValue(60000u)),
                 Offset(T::kPaceStats, OffsetValue(floats), true),
                 Offset(T::kSpeedStats, OffsetValue(floats), true),
                 Offset(T::kCaloriesTotalWorkout, OffsetValue(12.0f), true)}) {
        ASSERT_TRUE(client_->SetDataOffset(offset, std::nullopt));
    }
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kPace}));
    EXPECT_THAT(Described(),
                ElementsAre("workout duration 60000", "segment pace 2.000000 speed 2.000000",
                            "segment calories"));
}

TEST_F(MetricsManagerClientTest, InstantEntriesBecomeEventsWhenTheirProducerRuns) {
    struct Case {
        const char* name;
        // Fills the one entry of the response. The timestamp is set by the loop, so a case gives
        // only the reading itself.
        std::function<void(mm::Response::TimestampedInstantData*)> fill;
        std::vector<SensorDataType> types;  // reported, in order
        // Runs in step with types. The payload is a variant, so 172u and 3.5f also pin down the
        // alternative in which a reading is reported, not just its number.
        std::vector<SensorEventPayload> values;
    };
    const std::vector<Case> cases = {
            // Speed is field 1 and pace field 2 here; pace is reported first.
            {"pace and speed",
             [](auto* e) {
                 e->mutable_pace_speed()->set_speed(3.5f);
                 e->mutable_pace_speed()->set_pace(285.0f);
             },
             {T::kPace, T::kSpeed},
             {285.0f, 3.5f}},
            {"speed alone",
             [](auto* e) { e->mutable_pace_speed()->set_speed(3.5f); },
             {T::kSpeed},
             {3.5f}},
            {"cadence",
             [](auto* e) { e->mutable_steps_per_minute()->set_value(172); },
             {T::kStepsPerMinute},
             {172u}},
            {"ground contact time",
             [](auto* e) { e->mutable_ground_contact_time()->set_value(240); },
             {T::kGroundContactTime},
             {240u}},
            {"stride length",
             [](auto* e) { e->mutable_stride_length()->set_value(1.2f); },
             {T::kStrideLength},
             {1.2f}},
            {"vertical ratio",
             [](auto* e) { e->mutable_vertical_ratio()->set_value(7.5f); },
             {T::kVerticalRatio},
             {7.5f}},
            // Heart rate needs always-on heart rate; nothing at all needs no event.
            {"heart rate",
             [](auto* e) {
                 // A plausible pulse of 120 is still dropped. The reason is the missing always-on
                 // request, not the quality of the reading.
                 e->mutable_heart_rate()->mutable_heart_rate()->set_heart_rate_bpm(120.0f);
             },
             {},
             {}},
            {"empty entry", [](auto*) {}, {}, {}},
    };
    // Three types are enough to let the other cases through: ground contact time and vertical
    // ratio are reported although they were not named. What counts is whether the producer of a
    // reading runs, and stride length brings in the one for running form.
    StartWorkout({T::kPace, T::kStepsPerMinute, T::kStrideLength});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback_.Clear();
        mm::Response response;
        auto* entry = response.add_instant_data();
        // Any recognisable number would do. The events must carry it unchanged, which shows that
        // the time comes from the entry and not from the clock.
        entry->set_timestamp_ns(777);
        c.fill(entry);
        Deliver(response);
        std::vector<SensorDataType> types;
        std::vector<SensorEventPayload> values;
        // The calls are flattened, so this test checks the order of events but not how they were
        // divided over calls.
        for (const auto& batch : Batches()) {
            for (const SensorEvent& event : batch) {
                EXPECT_EQ(event.timestamp_ns, 777u);
                EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
                EXPECT_FALSE(event.data_type.is_segment);
                types.push_back(event.data_type.data_type);
                values.push_back(event.payload);
            }
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(MetricsManagerClientTest, InstantEntriesWithoutTheirProducerAreDropped) {
    // A duration needs neither the pace producer nor the running-form one, so both entries below
    // come from producers that are not running.
    StartWorkout({T::kDurationWorkout});
    mm::Response response;
    response.add_instant_data()->mutable_pace_speed()->set_pace(285.0f);
    response.add_instant_data()->mutable_stride_length()->set_value(1.2f);
    Deliver(response);
    EXPECT_TRUE(Batches().empty());
    // The batch is counted on arrival, while samples count what was reported. A message whose
    // entries are all dropped therefore gives 1 and 0.
    EXPECT_THAT(Dump(), HasSubstr("Total Workout batches: 1, Samples: 0\n"));
}

TEST_F(MetricsManagerClientTest, StatisticsComeWithDataAndCountSamplesUnlessFromAnOffset) {
    ASSERT_TRUE(
            client_->SetAggregation(SegmentConfig({T::kPaceStats, T::kSpeedStats}), std::nullopt));
    StartWorkout({T::kPace, T::kSpeed});

    mm::Response stats_only;
    // The timestamp is above 1, because the value 1 has a meaning of its own that the end of this
    // test relies on.
    stats_only.mutable_workout_stats()->set_timestamp_ns(100);
    *stats_only.mutable_workout_stats()->mutable_pace_speed()->mutable_pace() = FloatStats(1, 3, 2);
    Deliver(stats_only);
    EXPECT_TRUE(Batches().empty());  // statistics alone are not data

    // Two instant entries, workout statistics for pace only, segment statistics for both.
    mm::Response response = stats_only;
    // Copied from the first response, so the workout statistics for pace are still in it. The two
    // instant entries are what turns it into data.
    response.add_instant_data()->mutable_pace_speed()->set_pace(280.0f);
    response.add_instant_data()->mutable_pace_speed()->set_pace(290.0f);
    auto* segment = response.mutable_segment_stats();
    segment->set_timestamp_ns(100);
    segment->mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    // The id matches the configured segment, and the events made from these statistics are marked
    // as segment events.
    segment->mutable_aggregation()->set_segment_id(kSegmentId);
    *segment->mutable_pace_speed()->mutable_pace() = FloatStats(4, 6, 5);
    *segment->mutable_pace_speed()->mutable_speed() = FloatStats(7, 9, 8);
    Deliver(response);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    std::vector<std::string> events;
    for (const SensorEvent& event : batches[0]) {
        events.push_back(std::string(SensorDataTypeName(event.data_type.data_type)) +
                         (event.data_type.is_segment ? " segment" : ""));
    }
    // Instant values come first, then pace statistics for the workout and the segment, then speed.
    // The workout has no speed statistics because the response holds none; an absent part gives no
    // event instead of one with zeros.
    EXPECT_THAT(events, ElementsAre("kPace", "kPace", "kPaceStats", "kPaceStats segment",
                                    "kSpeedStats segment"));
    ASSERT_EQ(batches[0].size(), 5u);
    EXPECT_EQ(std::get<Stats<float>>(batches[0][2].payload), (Stats<float>{1, 3, 2}));
    // Both samples come from the two instant entries of this response. The earlier response
    // without entries added none.
    EXPECT_THAT(Dump(), HasSubstr("num_sample_data_points: 2,"));

    // Statistics stamped 1 (made from an offset) are reported but add no samples.
    response.mutable_workout_stats()->set_timestamp_ns(1);
    Deliver(response);
    EXPECT_THAT(Dump(), HasSubstr("last_received_pace_stats_: timestamp_ns 1, "
                                  "num_sample_data_points: 2,"));
    EXPECT_EQ(Batches().size(), 2u);
}

TEST_F(MetricsManagerClientTest, TotalsAreReportedInACallOfTheirOwn) {
    ASSERT_TRUE(client_->SetAggregation(SegmentConfig({T::kDistanceWorkout}), std::nullopt));
    StartWorkout({T::kPace, T::kDistanceWorkout});
    mm::Response response;
    response.add_instant_data()->mutable_pace_speed()->set_pace(280.0f);
    // The pointer stays valid for the rest of the test: clearing the instant entries later does
    // not touch this submessage, so the total can be changed in place.
    auto* total = response.mutable_counter_data();
    total->set_timestamp_ns(50);
    total->mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    total->mutable_aggregation()->set_segment_id(kSegmentId);
    total->mutable_distance()->set_value(400.0f);
    OnAvailabilityUnknown({T::kDistanceWorkout});
    Deliver(response);

    const auto batches = Batches();
    // The total is reported in the first call and the pace in the second, so a reader of the
    // callback must not expect them together.
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].data_type.data_type, T::kDistanceWorkout);
    EXPECT_TRUE(batches[0][0].data_type.is_segment);
    EXPECT_EQ(batches[0][0].data_type.segment_id, kSegmentId);
    ASSERT_EQ(batches[1].size(), 1u);
    EXPECT_EQ(batches[1][0].data_type.data_type, T::kPace);
    // Availability goes with the metric events only.
    for (const auto& updates : callback_.AvailabilityCalls()) {
        // A pass over every update, because the position of an update says nothing about its type.
        // Distance must not be declared available at any point.
        for (const Availability& update : updates) {
            EXPECT_FALSE(update.data_type == T::kDistanceWorkout &&
                         update.status == AvailabilityStatus::kAvailable);
        }
    }

    // A total alone is data too, and is then held for the next push.
    callback_.Clear();
    response.clear_instant_data();
    // A total replaces the one before it. The push below says 450, not 400 + 450, since the
    // nanoapp already sends the running sum.
    total->mutable_distance()->set_value(450.0f);
    Deliver(response);
    EXPECT_EQ(Batches().size(), 1u);
    connection_.Clear();
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kPace}));
    EXPECT_THAT(Described(), ElementsAre("segment distance 450.000000"));
}

TEST_F(MetricsManagerClientTest, FlushIsAcknowledgedOnlyByTheBareIdAndDamageIsDropped) {
    StartWorkout({T::kPace, T::kSpeed});
    ASSERT_TRUE(client_->Flush({T::kPace}));
    const uint64_t flush_id = client_->GetFlushRequestId();
    // An unset id reads as 0 in protobuf, so the flush needs a nonzero one for an acknowledgement
    // to be told from an ordinary response.
    ASSERT_NE(flush_id, 0u);

    // The id together with data is not an acknowledgement.
    mm::Response with_data;
    with_data.set_request_id(flush_id);
    with_data.add_instant_data()->mutable_pace_speed()->set_pace(280.0f);
    Deliver(with_data);
    EXPECT_TRUE(callback_.FlushCalls().empty());
    // The data itself is not lost: it is reported as usual and the flush stays open.
    ASSERT_EQ(Batches().size(), 1u);

    // A payload that does not parse is dropped whole: neither the bare id decoded before an
    // invalid field (wire type 7) acknowledges the flush, nor is the whole instant entry decoded
    // before a cut one delivered.
    mm::Response bare;
    bare.set_request_id(flush_id);
    // The byte 0x0F is (1 << 3) | 7, the tag of field 1 with a wire type that protobuf does not
    // define. The length is passed along so that the string has exactly this one byte.
    DeliverBytes(bare.SerializeAsString() + std::string("\x0F", 1));
    mm::Response two;
    two.add_instant_data()->mutable_pace_speed()->set_pace(281.0f);
    two.add_instant_data()->mutable_pace_speed()->set_pace(282.0f);
    std::string cut = two.SerializeAsString();
    // The message ends with the four-byte float of the second entry. Cutting two bytes leaves that
    // entry shorter than its length prefix says, while the first one is complete.
    cut.resize(cut.size() - 2);
    DeliverBytes(cut);
    EXPECT_TRUE(callback_.FlushCalls().empty());
    EXPECT_EQ(Batches().size(), 1u);
    // Foreign and empty messages are nothing either.
    Deliver(bare, MakeNanoappId(kDistanceAppNumber));
    // A null message must be ignored without a crash. The empty payload after it is a valid
    // protobuf with nothing set, so it passes the parser and still has neither an id nor data to
    // act on.
    client_->OnSensorData(nullptr);
    DeliverBytes("");
    EXPECT_TRUE(callback_.FlushCalls().empty());

    // The very same message as the damaged one, now without the extra byte. That it works here
    // proves the flush was still waiting and that the cases above did not use it up.
    Deliver(bare);
    ASSERT_EQ(callback_.FlushCalls().size(), 1u);
    EXPECT_THAT(callback_.FlushCalls()[0], ElementsAre(T::kPace));
}

TEST_F(MetricsManagerClientTest, FlushOutstandingWhenTheHubDropsCompletesOnce) {
    StartWorkout({T::kPace});
    ASSERT_TRUE(client_->Flush({T::kPace}));
    // Read while the flush is open, so that the late message below can carry the old id.
    const uint64_t flush_id = client_->GetFlushRequestId();
    client_->OnNanoappDisconnected();
    // The loss of the connection completes the flush through the callback at once. The caller
    // would otherwise wait for an answer that may never come.
    ASSERT_EQ(callback_.FlushCalls().size(), 1u);
    client_->OnNanoappConnected();
    mm::Response bare;
    bare.set_request_id(flush_id);
    Deliver(bare);  // the late acknowledgement completes nothing more
    EXPECT_EQ(callback_.FlushCalls().size(), 1u);
}

TEST_F(MetricsManagerClientTest, DumpShowsProducersTimingAndHandlersInOrder) {
    // One long substring across several lines also fixes the order of the lines and that nothing
    // stands between them.
    EXPECT_THAT(Dump(), HasSubstr("Provider: workout_duration: disabled, pace_speed: disabled, "
                                  "steps_per_minute: disabled, heartrate: disabled, "
                                  "advanced_running: disabled\n"
                                  "accumulated_workout_duration_millis_: N/A\n"
                                  "workout_start_timestamp_nanos_: N/A\n"
                                  "last_received_pace_stats_: empty\n"
                                  "last_received_speed_stats_: empty\n"
                                  "last_received_spm_stats_: empty\n"
                                  "last_received_heart_rate_stats_: empty\n"));
    StartWorkout({T::kPace, T::kStrideLength});
    // Stored after the start, the 4000 ms appear beside the start time of 10 s without changing
    // it. The two are held apart and are added only when a stretch is folded in.
    ASSERT_TRUE(
            client_->SetDataOffset(Offset(T::kDurationWorkout, OffsetValue(4000u)), std::nullopt));
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("MetricsManager Client \n"));
    // The duration producer is enabled although no duration type was named in the start, and
    // stride length is what enables advanced_running.
    EXPECT_THAT(dump, HasSubstr("Provider: workout_duration: enabled, pace_speed: enabled, "
                                "steps_per_minute: disabled, heartrate: disabled, "
                                "advanced_running: enabled\n"
                                "accumulated_workout_duration_millis_: 4000\n"
                                "workout_start_timestamp_nanos_: 10000000000\n"));
}

// The hub drops during a segment and comes back: the nanoapp gets the workout's and the segment's
// time, the statistics of both and the segment's totals, then the resume.
TEST_F(MetricsManagerClientTest, ReconnectionDuringASegmentRestoresTimingAndStatistics) {
    ASSERT_TRUE(client_->SetAggregation(
            SegmentConfig({T::kPaceStats, T::kSpeedStats, T::kDistanceWorkout}), std::nullopt));
    StartWorkout({T::kPace, T::kSpeed, T::kPaceStats, T::kSpeedStats, T::kDistanceWorkout});

    mm::Response response;
    auto* entry = response.add_instant_data();
    entry->set_timestamp_ns(15 * kSecond);
    entry->mutable_pace_speed()->set_pace(300.0f);
    entry->mutable_pace_speed()->set_speed(3.3f);
    auto* workout = response.mutable_workout_stats();
    workout->set_timestamp_ns(15 * kSecond);
    *workout->mutable_pace_speed()->mutable_pace() = FloatStats(290, 310, 300);
    *workout->mutable_pace_speed()->mutable_speed() = FloatStats(3.2f, 3.4f, 3.3f);
    *response.mutable_segment_stats() = *workout;
    // The segment statistics are a copy of the workout's, so the aggregation set here is what
    // marks them as belonging to the segment.
    response.mutable_segment_stats()->mutable_aggregation()->set_aggregation_type(
            ::orx_hal::AGGREGATION_TYPE_SEGMENT);
    response.mutable_segment_stats()->mutable_aggregation()->set_segment_id(kSegmentId);
    auto* total = response.mutable_counter_data();
    total->set_timestamp_ns(15 * kSecond);
    total->mutable_aggregation()->set_aggregation_type(::orx_hal::AGGREGATION_TYPE_SEGMENT);
    total->mutable_aggregation()->set_segment_id(kSegmentId);
    total->mutable_distance()->set_value(50.0f);
    Deliver(response);

    // The moment of the loss, 20 s, must not show up in the result: nobody paused the workout, so
    // it goes on through the outage.
    now_ns_ = 20 * kSecond;
    client_->OnNanoappDisconnected();
    now_ns_ = 30 * kSecond;
    connection_.Clear();
    client_->OnNanoappConnected();

    // No durations are pushed because none was ever stored: there was no pause and no duration
    // offset. The time travels in the resume alone.
    EXPECT_THAT(Described(), ElementsAre("workout pace 300.000000 speed 3.300000",
                                         "segment pace 300.000000 speed 3.300000",
                                         "segment distance 50.000000", "resume", "stream"));
    const mm::Request resume = Requests()[3];
    const auto& spans = resume.resume_workout().duration_configs();
    // The full stretch from the start at 10 s to the reconnection at 30 s, for the workout and the
    // segment alike.
    EXPECT_EQ(spans[0].active_duration_ns(), 20 * kSecond);
    EXPECT_EQ(spans[0].start_time_ns(), 30 * kSecond);
    EXPECT_EQ(spans[1].active_duration_ns(), 20 * kSecond);
    EXPECT_EQ(spans[1].start_time_ns(), 30 * kSecond);
    EXPECT_TRUE(resume.target_providers().pace_speed());
    EXPECT_TRUE(resume.target_segment_providers().distance());
    ASSERT_EQ(resume.resume_workout().aggregation_configs_size(), 2);
    EXPECT_EQ(resume.resume_workout().aggregation_configs(1).segment_id(), kSegmentId);
    // The workout statistics carry the samples counted so far.
    EXPECT_EQ(Requests()[0].set_initial_value().num_sample_data_points(), 1u);
}

// Stopping some of the workout's types leaves the others running: they go on from the time and
// statistics held, the running stretch included.
TEST_F(MetricsManagerClientTest, StoppingSomeTypesKeepsTheRestOfTheWorkout) {
    StartWorkout({T::kPace, T::kSpeed, T::kStrideLength});
    mm::Response response;
    response.add_instant_data()->mutable_pace_speed()->set_pace(300.0f);
    auto* workout = response.mutable_workout_stats();
    workout->set_timestamp_ns(15 * kSecond);
    *workout->mutable_pace_speed()->mutable_pace() = FloatStats(290, 310, 300);
    *workout->mutable_pace_speed()->mutable_speed() = FloatStats(3.2f, 3.4f, 3.3f);
    Deliver(response);

    // Ten seconds after the start. The statistics stored above must survive the partial stop as
    // well as this time.
    now_ns_ = 20 * kSecond;
    connection_.Clear();
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kStrideLength}));
    // The nanoapp is stopped as a whole, given back what is held and resumed with the remaining
    // types. Unlike in a reconnection, the running stretch is folded in before the push, so the
    // durations already say 10000.
    EXPECT_THAT(Described(),
                ElementsAre("stop", "workout duration 10000", "segment duration 10000",
                            "workout pace 300.000000 speed 3.300000", "resume", "stream"));
    const mm::Request resume = Last([](auto& r) { return r.has_resume_workout(); });
    // Still 10 s: the stretch that went into the pushed durations is not added a second time, and
    // the span starts again at 20 s.
    EXPECT_EQ(resume.resume_workout().duration_configs(0).active_duration_ns(), 10 * kSecond);
    EXPECT_EQ(resume.resume_workout().duration_configs(0).start_time_ns(), 20 * kSecond);
    EXPECT_FALSE(resume.target_providers().advanced_running());

    // Once the last type stops, nothing of the workout is kept.
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kPace, T::kSpeed}));
    connection_.Clear();
    // The push succeeds with nothing to send, so neither the 10 s nor the pace statistics can leak
    // into a later workout.
    ASSERT_TRUE(client_->PushWorkoutOffsetIfNeeded({T::kPace}));
    EXPECT_TRUE(connection_.Sent().empty());
}

// A pause or a resume made while the hub is away reaches only the tracking state; the replay
// still gives the nanoapp the active time: up to the loss of the connection when paused meanwhile
// (the moment of the pause is not known here), from the resume when resumed meanwhile.
TEST_F(MetricsManagerClientTest, PauseOrResumeDuringAnOutageKeepsTheActiveTime) {
    struct Case {
        const char* name;
        bool paused_before;  // paused at 12 s, before the outage
        // Paused while away counts 10 s to 14 s, which is 4 s; the pause at 16 s is not used.
        // Resumed while away counts 10 s to 12 s and 16 s to 20 s, which is 2 + 4 = 6 s.
        uint64_t expected_active_ns;
        // Whether the replay ends with a pause. The resume before it is what carries the active
        // time, so a workout that is paused needs both.
        bool pause_replayed;
    };
    for (const Case& c : std::vector<Case>{{"paused while away", false, 4 * kSecond, true},
                                           {"resumed while away", true, 6 * kSecond, false}}) {
        SCOPED_TRACE(c.name);
        MetricsManagerClient::ResetInstanceForTest();
        client_ = MetricsManagerClient::MakeInstance(&callback_, lock_);
        // The clock belongs to the instance that was just replaced, so it has to be installed
        // again. Without it the seconds below would not reach the client.
        client_->SetClockForTest([this] { return now_ns_; });
        client_->OnNanoappConnected();
        now_ns_ = 10 * kSecond;
        StartWorkout({T::kPace});
        if (c.paused_before) {
            now_ns_ = 12 * kSecond;
            ASSERT_TRUE(client_->PauseWorkoutTracking(12000));
        }
        now_ns_ = 14 * kSecond;
        client_->OnNanoappDisconnected();
        now_ns_ = 16 * kSecond;
        ASSERT_TRUE(c.paused_before ? client_->ResumeWorkoutTracking(16000)
                                    : client_->PauseWorkoutTracking(16000));
        // Four seconds after the call made during the outage. They count for the resumed workout
        // and must not for the paused one.
        now_ns_ = 20 * kSecond;
        connection_.Clear();
        client_->OnNanoappConnected();
        const mm::Request resume = Last([](auto& r) { return r.has_resume_workout(); });
        EXPECT_EQ(resume.resume_workout().duration_configs(0).active_duration_ns(),
                  c.expected_active_ns);
        EXPECT_EQ(resume.resume_workout().duration_configs(1).active_duration_ns(),
                  c.expected_active_ns);
        EXPECT_EQ(Requests().back().has_pause_workout(), c.pause_replayed);
    }
}

// A workout stopped and started again during an outage: the replayed stop ends the old one on
// the nanoapp without forgetting what the new one was given.
TEST_F(MetricsManagerClientTest, ReplayedStopKeepsTheOffsetsOfTheWorkoutStartedSince) {
    StartWorkout({T::kPace});
    client_->OnNanoappDisconnected();
    // Drops the offsets of the first workout before it is stopped, so the duration stored next
    // belongs to the second one alone.
    client_->ClearWorkoutOffset();
    ASSERT_TRUE(client_->StopWorkoutTracking({T::kPace}));
    ASSERT_TRUE(
            client_->SetDataOffset(Offset(T::kDurationWorkout, OffsetValue(7000u)), std::nullopt));
    StartWorkout({T::kPace});
    connection_.Clear();
    client_->OnNanoappConnected();
    // The stop has to come first, or it would end the new workout. The new one then gets "start"
    // and not "resume", because the nanoapp has not run it yet, and its 7000 ms arrive between the
    // two.
    EXPECT_THAT(Described(), ElementsAre("stop", "workout duration 7000", "start", "stream"));
}

// Nanoapp messages on the receive thread while binder calls change offsets, flush and dump: every
// response is handled whole (the lock serialises them), so each yields its one event.
TEST_F(MetricsManagerClientTest, ResponsesAndRequestsFromTwoThreadsAreSerialised) {
    StartWorkout({T::kPace, T::kSpeed});
    constexpr int kResponses = 200;
    // This thread does nothing but deliver, as the nanoapp's receive path would. The requests are
    // made on the test's own thread at the same time.
    std::thread receiver([this] {
        mm::Response response;
        auto* entry = response.add_instant_data();
        entry->mutable_pace_speed()->set_pace(300.0f);
        for (int i = 0; i < kResponses; ++i) {
            entry->set_timestamp_ns(i);
            Deliver(response);
        }
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(client_->SetDataOffset(
                Offset(T::kDurationWorkout, OffsetValue(static_cast<uint32_t>(i))), std::nullopt));
        (void)client_->PushWorkoutOffsetIfNeeded({T::kPace, T::kSpeed});
        (void)client_->Flush({T::kPace});
        // No acknowledgement is ever delivered in this test, so each flush is withdrawn before the
        // next round asks for another.
        client_->AbortFlush();
        (void)Dump();
    }
    // The recorded events are read after the join, when all 200 responses have been handled and
    // nothing writes to the callback any more.
    receiver.join();
    size_t events = 0;
    for (const auto& batch : Batches()) events += batch.size();
    EXPECT_EQ(events, static_cast<size_t>(kResponses));
    // The client's own counters must agree with the callback: one batch and one sample per
    // response. An update lost between the two threads would leave a lower number.
    EXPECT_THAT(Dump(), HasSubstr("Total Workout batches: 200, Samples: 200\n"));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
