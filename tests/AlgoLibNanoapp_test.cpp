// The simulated algorithm-library nanoapp serves its five features as their clients expect:
// flushes answered per provider after the provider's data, sleep states from the person's night,
// heart-rate alerts from the pushed parameters with the samples of their stretch, stress-cue
// minutes and a window-only cue sent alone, and swim laps from the pool length and the initial
// value; and it records what the host sends against the protocol. The nanoapp runs alone: what it
// would send is read from its record.
#include "sim/AlgoLibNanoapp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmo_msg.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace trovik = ::orx_hal::trovik;
using Entry = trovik::Response::TimestampedData;

constexpr uint64_t kStartNs = 7'000'000'000;
constexpr uint64_t kMinuteS = 60;

PersonModel Person(std::vector<PersonSegment> plan) {
    PersonModel::Options options;
    options.plan = std::move(plan);
    return PersonModel(options);
}

PersonSegment Resting(uint64_t seconds, std::optional<double> heart_rate_bpm = {}) {
    PersonSegment segment{Activity::kResting, seconds * 1000, 0.0};
    segment.heart_rate_bpm = heart_rate_bpm;
    return segment;
}

PersonSegment Doing(Pursuit pursuit, uint64_t seconds) {
    PersonSegment segment{Activity::kResting, seconds * 1000, 0.0};
    segment.pursuit = pursuit;
    return segment;
}

AlgoLibNanoapp::Options NanoappOptions() {
    AlgoLibNanoapp::Options options;
    options.start_time_ns = kStartNs;
    options.sleep_cycle_ms = 10 * kMinuteS * 1000;
    return options;
}

trovik::Request Delivery(::orx_hal::DataDeliveryType delivery, trovik::CounterType counter,
                         uint32_t period_s = 0) {
    trovik::Request request;
    request.mutable_request_data()->set_delivery_type(delivery);
    request.mutable_request_data()->set_counter_type(counter);
    if (period_s != 0) {
        request.mutable_request_data()->mutable_batching_configuration()->set_batching_period_s(
                period_s);
    }
    return request;
}

trovik::Request AlertParameters(uint32_t low_s, uint32_t low_bpm, uint32_t high_s,
                                uint32_t high_bpm) {
    trovik::Request request;
    auto* push = request.mutable_push_configuration();
    push->mutable_low_heart_rate_alert_params()->set_duration_s(low_s);
    push->mutable_low_heart_rate_alert_params()->set_threshold_bpm(low_bpm);
    push->mutable_elevated_heart_rate_alert_params()->set_duration_s(high_s);
    push->mutable_elevated_heart_rate_alert_params()->set_threshold_bpm(high_bpm);
    return request;
}

trovik::Request Workout(trovik::Request::RequestCase kind) {
    trovik::Request request;
    switch (kind) {
        case trovik::Request::kStartWorkout:
            request.mutable_start_workout()->set_exercise_type(trovik::TROVIK_EXERCISE_TYPE_6);
            break;
        case trovik::Request::kResumeWorkout:
            request.mutable_resume_workout()->set_exercise_type(trovik::TROVIK_EXERCISE_TYPE_6);
            break;
        case trovik::Request::kPauseWorkout:
            request.mutable_pause_workout();
            break;
        default:
            request.mutable_stop_workout();
            break;
    }
    return request;
}

class AlgoLibNanoappTest : public ::testing::Test {
  protected:
    void Make(std::vector<PersonSegment> plan, AlgoLibNanoapp::Options options = NanoappOptions()) {
        nanoapp_ = std::make_unique<AlgoLibNanoapp>(Person(std::move(plan)), options);
    }
    // Sends `request` for `provider` with the next id of one sequence shared by every provider,
    // as the host may draw them (each provider then sees rising ids with gaps).
    void Send(trovik::Request request, trovik::ProviderId provider) {
        request.set_request_id(++request_id_);
        request.set_provider_id(provider);
        SendBytes(AlgoLibNanoapp::kRequestMessageType, request.SerializeAsString());
    }
    void SendBytes(uint32_t message_type, const std::string& bytes) {
        nanoapp_->OnMessage(message_type, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    // The responses sent since the last call.
    std::vector<trovik::Response> Take() {
        const std::vector<trovik::Response> all = nanoapp_->Sent();
        std::vector<trovik::Response> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_),
                                            all.end());
        taken_ = all.size();
        return fresh;
    }
    // The entries of `responses` holding `value`, in order.
    static std::vector<Entry> Entries(const std::vector<trovik::Response>& responses,
                                      Entry::ValueCase value) {
        std::vector<Entry> found;
        for (const trovik::Response& response : responses) {
            for (const Entry& entry : response.data()) {
                if (entry.value_case() == value) found.push_back(entry);
            }
        }
        return found;
    }

    std::unique_ptr<AlgoLibNanoapp> nanoapp_;
    uint64_t request_id_ = 0;
    size_t taken_ = 0;
};

// A flush sends what the provider holds for the counter, then a response carrying nothing but
// the flush's request id and provider id; the same request id of another provider is answered
// on its own, and withheld flushes stay unanswered.
TEST_F(AlgoLibNanoappTest, FlushSendsTheProvidersDataThenABareAnswer) {
    Make({Resting(3600)});
    Send(Delivery(::orx_hal::BATCHING, trovik::ALWAYS_ON, 600), trovik::PROVIDER_ID_DEFAULT);
    Send(Delivery(::orx_hal::BATCHING, trovik::ALWAYS_ON, 600), trovik::PROVIDER_ID_STRESS_CUE);
    nanoapp_->Tick(3 * kMinuteS);
    EXPECT_TRUE(Take().empty()) << "batched for ten minutes";

    Send(Delivery(::orx_hal::FLUSH, trovik::ALWAYS_ON), trovik::PROVIDER_ID_DEFAULT);
    const uint64_t flush_id = request_id_;
    std::vector<trovik::Response> sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].provider_id(), trovik::PROVIDER_ID_DEFAULT);
    EXPECT_FALSE(sent[0].has_counter_type()) << "the site data client drops counted data";
    ASSERT_EQ(Entries(sent, Entry::kOpaqueData).size(), 3u);
    for (const Entry& entry : sent[0].data()) {
        EXPECT_FALSE(entry.opaque_data().payload().empty());
        EXPECT_GT(entry.timestamp_ns(), kStartNs);
    }
    trovik::Response bare;
    bare.set_request_id(flush_id);
    bare.set_provider_id(trovik::PROVIDER_ID_DEFAULT);
    EXPECT_EQ(sent[1].SerializeAsString(), bare.SerializeAsString());

    // The stress cue's minutes were not part of that flush.
    Send(Delivery(::orx_hal::FLUSH, trovik::ALWAYS_ON), trovik::PROVIDER_ID_STRESS_CUE);
    sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].counter_type(), trovik::ALWAYS_ON);
    EXPECT_EQ(Entries(sent, Entry::kStressCueData).size(), 3u);
    EXPECT_EQ(sent[1].provider_id(), trovik::PROVIDER_ID_STRESS_CUE);
    EXPECT_EQ(sent[1].request_id(), request_id_);
    EXPECT_EQ(sent[1].data_size(), 0);

    nanoapp_->SetWithholdFlushAnswers(true);
    Send(Delivery(::orx_hal::FLUSH, trovik::ALWAYS_ON), trovik::PROVIDER_ID_DEFAULT);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(nanoapp_->FlushesAnswered(), 2u);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// Once subscribed, the classifier reports the person's state at once and then each change:
// awake, then asleep in light and deep sleep by turns, then awake again.
TEST_F(AlgoLibNanoappTest, SleepStatesFollowTheNight) {
    Make({Resting(2 * kMinuteS), Doing(Pursuit::kSleeping, 25 * kMinuteS), Resting(3600)});
    trovik::Request subscribe = Delivery(::orx_hal::UNSPECIFIED, trovik::COUNTER_TYPE_UNSPECIFIED);
    Send(subscribe, trovik::PROVIDER_ID_DEFAULT);
    nanoapp_->Tick(30 * kMinuteS);
    const std::vector<trovik::Response> sent = Take();
    std::vector<std::pair<int, int>> states;
    for (const Entry& entry : Entries(sent, Entry::kSleepClassifier)) {
        ASSERT_TRUE(entry.sleep_classifier().has_sleep_state_1());
        ASSERT_TRUE(entry.sleep_classifier().has_sleep_state_2());
        states.emplace_back(entry.sleep_classifier().sleep_state_1(),
                            entry.sleep_classifier().sleep_state_2());
    }
    const std::vector<std::pair<int, int>> expected = {{0, AlgoLibNanoapp::kAwake},
                                                       {1, AlgoLibNanoapp::kAsleep},
                                                       {2, AlgoLibNanoapp::kAsleep},
                                                       {1, AlgoLibNanoapp::kAsleep},
                                                       {0, AlgoLibNanoapp::kAwake}};
    EXPECT_EQ(states, expected);
    for (const trovik::Response& response : sent) {
        EXPECT_EQ(response.provider_id(), trovik::PROVIDER_ID_DEFAULT);
        EXPECT_FALSE(response.has_counter_type());
    }
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// Low and elevated alerts come once the heart rate has stayed beyond the pushed threshold for
// the pushed duration, one per stretch, with that stretch's samples; an elevated rate while
// moving raises nothing.
TEST_F(AlgoLibNanoappTest, HeartRateAlertsCarryTheirStretch) {
    PersonSegment run{Activity::kRunning, 5 * kMinuteS * 1000, 0.0};
    Make({run, Doing(Pursuit::kSleeping, 10 * kMinuteS), Resting(5 * kMinuteS, 110.0),
          Resting(3600)});
    Send(AlertParameters(120, 55, 60, 90), trovik::PROVIDER_ID_DEFAULT);
    nanoapp_->Tick(25 * kMinuteS);
    const std::vector<Entry> alerts = Entries(Take(), Entry::kHeartRateNotification);
    ASSERT_EQ(alerts.size(), 2u);

    const auto& low = alerts[0].heart_rate_notification();
    EXPECT_EQ(low.notification_type(), AlgoLibNanoapp::kLowHeartRateAlert);
    const auto& high = alerts[1].heart_rate_notification();
    EXPECT_EQ(high.notification_type(), AlgoLibNanoapp::kElevatedHeartRateAlert);
    for (const auto* alert : {&low, &high}) {
        const bool is_low = alert == &low;
        ASSERT_GE(alert->data_points_size(), 2);
        uint64_t previous = 0;
        for (const auto& point : alert->data_points()) {
            ASSERT_TRUE(point.heart_rate().has_accuracy());
            EXPECT_GT(point.timestamp(), previous);
            previous = point.timestamp();
            if (is_low) {
                EXPECT_LT(point.heart_rate().heart_rate_bpm(), 55.0f);
            } else {
                EXPECT_GT(point.heart_rate().heart_rate_bpm(), 90.0f);
            }
        }
        // The samples span the alert's duration and end when it is raised.
        const uint64_t span_ns = alert->data_points(alert->data_points_size() - 1).timestamp() -
                                 alert->data_points(0).timestamp();
        EXPECT_GE(span_ns + 1'000'000'000ull, (is_low ? 120 : 60) * 1'000'000'000ull);
    }
    EXPECT_EQ(nanoapp_->AlertsSent(AlgoLibNanoapp::kLowHeartRateAlert), 1u);
    EXPECT_EQ(nanoapp_->AlertsSent(AlgoLibNanoapp::kElevatedHeartRateAlert), 1u);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// A stretch far longer than an alert's samples is thinned evenly: the alert still spans it, from
// its first sample to its last.
TEST_F(AlgoLibNanoappTest, LongAlertStretchIsThinnedOverItsWholeLength) {
    AlgoLibNanoapp::Options options = NanoappOptions();
    options.max_alert_samples = 10;
    Make({Doing(Pursuit::kSleeping, 3 * 3600)}, options);
    Send(AlertParameters(3600, 80, 60, 200), trovik::PROVIDER_ID_DEFAULT);
    nanoapp_->Tick(3600 + 5);
    const std::vector<Entry> alerts = Entries(Take(), Entry::kHeartRateNotification);
    ASSERT_EQ(alerts.size(), 1u);
    const auto& points = alerts[0].heart_rate_notification().data_points();
    ASSERT_EQ(points.size(), 10);
    // Below 80 bpm from the first sample on: the stretch began one second into the night and
    // lasted the hour when the alert went out.
    EXPECT_EQ(points[0].timestamp(), kStartNs + 1'000'000'000ull);
    EXPECT_EQ(points[points.size() - 1].timestamp(), kStartNs + 3601'000'000'000ull);
}

// While subscribed the stress cue sends a minute record of each kind per minute; a person lying
// awake with a racing heart brings one window-only cue, which leaves in a response of its own
// after what was batched.
TEST_F(AlgoLibNanoappTest, StressCueMinutesAndAWindowOnlyCueSentAlone) {
    Make({Resting(5 * kMinuteS), Resting(10 * kMinuteS, 100.0), Resting(3600)});
    Send(Delivery(::orx_hal::BATCHING, trovik::ALWAYS_ON, 3600), trovik::PROVIDER_ID_STRESS_CUE);
    nanoapp_->Tick(20 * kMinuteS);
    const std::vector<trovik::Response> sent = Take();
    ASSERT_EQ(nanoapp_->StressCuesSent(), 1u);

    size_t window_response = sent.size();
    size_t minutes_before = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].provider_id(), trovik::PROVIDER_ID_STRESS_CUE);
        for (const Entry& entry : sent[i].data()) {
            const auto& cue = entry.stress_cue_data();
            if (cue.msa_window_records_size() > 0) {
                EXPECT_EQ(sent[i].data_size(), 1) << "a window-only entry travels alone";
                EXPECT_EQ(cue.msa_minute_records_size(), 0);
                EXPECT_EQ(cue.ceda_minute_records_size(), 0);
                window_response = i;
            } else {
                EXPECT_EQ(cue.msa_minute_records_size(), 1);
                EXPECT_EQ(cue.ceda_minute_records_size(), 1);
                if (window_response == sent.size()) ++minutes_before;
            }
        }
    }
    ASSERT_LT(window_response, sent.size());
    // Five quiet minutes and the one the cue came in were sent before it, not held back.
    EXPECT_GE(minutes_before, 5u);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// Laps are counted in the pushed pool length from the initial value, only while the workout
// runs; a resume carries on, a stop ends the initial value and a new start counts from 0.
TEST_F(AlgoLibNanoappTest, SwimLapsFollowThePoolAndTheInitialValue) {
    Make({Doing(Pursuit::kSwimming, 3600)});
    trovik::Request pool;
    pool.mutable_push_configuration()->mutable_swim_configuration()->set_pool_length(50);
    pool.mutable_push_configuration()->mutable_swim_configuration()->set_pool_length_unit(
            ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS);
    Send(pool, trovik::PROVIDER_ID_SWIM);
    trovik::Request initial;
    auto* offset = initial.mutable_set_initial_value()->mutable_swim_data();
    offset->set_lap_count(3);
    offset->set_swim_value_2(0);
    offset->set_swim_value_3(0);
    offset->set_swim_value_4(0);
    Send(initial, trovik::PROVIDER_ID_SWIM);
    Send(Delivery(::orx_hal::STREAMING, trovik::WORKOUT), trovik::PROVIDER_ID_SWIM);
    Send(Workout(trovik::Request::kStartWorkout), trovik::PROVIDER_ID_SWIM);

    // 0.9 m/s: a 50 m lap every 55.6 s.
    nanoapp_->Tick(170);
    std::vector<trovik::Response> sent = Take();
    std::vector<uint32_t> laps;
    for (const Entry& entry : Entries(sent, Entry::kSwimData)) {
        const auto& swim = entry.swim_data();
        EXPECT_TRUE(swim.has_swim_value_2() && swim.has_swim_value_3() && swim.has_swim_value_4());
        laps.push_back(swim.lap_count());
    }
    EXPECT_EQ(laps, (std::vector<uint32_t>{4, 5, 6}));
    for (const trovik::Response& response : sent) {
        EXPECT_EQ(response.provider_id(), trovik::PROVIDER_ID_SWIM);
        EXPECT_EQ(response.counter_type(), trovik::WORKOUT);
    }

    Send(Workout(trovik::Request::kPauseWorkout), trovik::PROVIDER_ID_SWIM);
    nanoapp_->Tick(120);
    EXPECT_TRUE(Take().empty()) << "no laps while paused";
    Send(Delivery(::orx_hal::STREAMING, trovik::WORKOUT), trovik::PROVIDER_ID_SWIM);
    Send(Workout(trovik::Request::kResumeWorkout), trovik::PROVIDER_ID_SWIM);
    nanoapp_->Tick(60);
    EXPECT_EQ(nanoapp_->LapCount(), 7u);

    Send(Workout(trovik::Request::kStopWorkout), trovik::PROVIDER_ID_SWIM);
    Send(Delivery(::orx_hal::STREAMING, trovik::WORKOUT), trovik::PROVIDER_ID_SWIM);
    Send(Workout(trovik::Request::kStartWorkout), trovik::PROVIDER_ID_SWIM);
    nanoapp_->Tick(56);
    EXPECT_EQ(nanoapp_->LapCount(), 1u);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// What the host sends against the protocol is recorded; requests of one provider need rising
// ids, while another provider's ids may overlap them.
TEST_F(AlgoLibNanoappTest, RecordsBreachesOfTheProtocol) {
    Make({Resting(3600)});
    const auto request = [](uint64_t id, int provider, auto fill) {
        trovik::Request r;
        r.set_request_id(id);
        if (provider >= 0) r.set_provider_id(static_cast<trovik::ProviderId>(provider));
        fill(r);
        return r.SerializeAsString();
    };
    const auto subscribe = [](trovik::Request& r) {
        r.mutable_request_data()->set_delivery_type(::orx_hal::STREAMING);
        r.mutable_request_data()->set_counter_type(trovik::ALWAYS_ON);
    };
    struct Case {
        const char* name;
        uint32_t message_type;
        std::string payload;
        bool error;
    };
    const Case cases[] = {
            {"first request", 1, request(5, 0, subscribe), false},
            {"another provider's overlapping id", 1, request(1, 3, subscribe), false},
            {"the same provider's id again", 1, request(5, 0, subscribe), true},
            {"no provider id", 1, request(9, -1, subscribe), true},
            {"a provider it does not serve", 1, request(10, 1, subscribe), true},
            {"no content", 1, request(11, 0, [](trovik::Request&) {}), true},
            {"a pause delivery", 1,
             request(12, 0,
                     [](trovik::Request& r) {
                         r.mutable_request_data()->set_delivery_type(::orx_hal::PAUSE);
                         r.mutable_request_data()->set_counter_type(trovik::ALWAYS_ON);
                     }),
             true},
            {"alert parameters lacking the threshold", 1,
             request(13, 0,
                     [](trovik::Request& r) {
                         r.mutable_push_configuration()
                                 ->mutable_low_heart_rate_alert_params()
                                 ->set_duration_s(60);
                     }),
             true},
            {"the host's enabled notice", 7, "", false},
            {"an hmo tag", ::hmo::msg::CHRE_HOST_TAG_FLUSH, "", true},
            {"bytes that do not parse", 1, "\xff\xff", true},
    };
    size_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendBytes(c.message_type, c.payload);
        if (c.error) ++errors;
        EXPECT_EQ(nanoapp_->ProtocolErrors().size(), errors);
    }
    nanoapp_->Tick(3 * kMinuteS);
    EXPECT_EQ(nanoapp_->AlertsSent(AlgoLibNanoapp::kLowHeartRateAlert), 0u)
            << "incomplete parameters are not taken";
}

// The hub tells this protocol's requests from the hmo messages sharing the app id and type 1.
TEST(AlgoLibNanoappRequestTest, IsRequestTellsTheProtocolsApart) {
    trovik::Request request;
    request.set_request_id(303);  // the hmo number of calories, as a request id
    request.set_provider_id(trovik::PROVIDER_ID_DEFAULT);
    request.mutable_stop_workout();
    const std::string trovik_bytes = request.SerializeAsString();

    ::hmo::msg::SetTracking tracking;
    tracking.set_canonical_type(::hmo::msg::CANONICAL_TYPE_CALORIES);
    tracking.add_derivations(::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
    tracking.set_command(::hmo::msg::TRACKING_COMMAND_START);
    tracking.mutable_always_on_offset()->set_float_value(12.5f);
    const std::string hmo_bytes = tracking.SerializeAsString();

    const auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    EXPECT_TRUE(AlgoLibNanoapp::IsRequest(1, bytes(trovik_bytes)));
    EXPECT_FALSE(AlgoLibNanoapp::IsRequest(2, bytes(trovik_bytes)));
    EXPECT_FALSE(
            AlgoLibNanoapp::IsRequest(::hmo::msg::CHRE_HOST_TAG_SET_TRACKING, bytes(hmo_bytes)));
    EXPECT_FALSE(AlgoLibNanoapp::IsRequest(7, {}));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
