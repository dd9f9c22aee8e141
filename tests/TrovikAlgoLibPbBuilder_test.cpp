// The algorithm-library protocol layer: the exact bytes of every request, the request id
// sequence shared per provider id, the acceptance of responses and the flush acknowledgement.
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NanoappIds.h"
#include "host_messages_generated.h"
#include "support/FakeNanoappConnection.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace trovik = ::orx_hal::trovik;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::FakeNanoappConnection;

// The id the builders talk to by default. Deliver stamps it on incoming messages and TakeSent
// expects it on outgoing ones, so all three agree unless a test passes another id.
const uint64_t kAlgoLibId = MakeNanoappId(kWellnessAppNumber);

// Exposes the protocol operations and records what the acceptance hands on.
class TestBuilder : public TrovikAlgoLibPbBuilder {
  public:
    // The first base argument is null because these tests observe results through the overrides
    // below and the fake connection. The nanoapp id can be overridden so that a test can show two
    // nanoapps side by side.
    TestBuilder(const GlobalLock& lock, trovik::ProviderId provider_id,
                uint64_t nanoapp_id = kAlgoLibId)
        : TrovikAlgoLibPbBuilder(nullptr, lock, nanoapp_id, provider_id) {}

    using TrovikAlgoLibPbBuilder::FlushBatchBuffer;
    using TrovikAlgoLibPbBuilder::PushConfigurationToNanoApp;
    using TrovikAlgoLibPbBuilder::PushMsaCalibrationToNanoapp;
    using TrovikAlgoLibPbBuilder::PushSwimConfigurationToNanoApp;
    using TrovikAlgoLibPbBuilder::PushSwimInitialValueToNanoApp;
    using TrovikAlgoLibPbBuilder::PushTrovikSiteDataCalibrationToNanoApp;
    using TrovikAlgoLibPbBuilder::RequestDataDeliveryType;
    using TrovikAlgoLibPbBuilder::RequestResumeWorkoutTracking;
    using TrovikAlgoLibPbBuilder::RequestStartWorkoutTracking;
    using TrovikAlgoLibPbBuilder::SendUnspecifiedRequestDataMessage;
    using TrovikAlgoLibPbBuilder::SubscribeForBatchingData;
    using TrovikAlgoLibPbBuilder::SubscribeForStreamingData;

    // Responses are copied in the order they were accepted. Acknowledgements are counted
    // separately, so a test can tell which of the two paths a message took.
    std::vector<trovik::Response> handled;
    int flush_acks = 0;

  protected:
    void HandleResponseData(const trovik::Response& response) override {
        handled.push_back(response);
    }
    void HandleFlushAck() override { ++flush_acks; }
};

// Builds the part that all delivery requests share. It leaves the batching configuration absent,
// which is what a batching request with a period of 0 is expected to look like.
trovik::Request::RequestData Delivery(::orx_hal::DataDeliveryType delivery,
                                      trovik::CounterType counter) {
    trovik::Request::RequestData data;
    data.set_counter_type(counter);
    data.set_delivery_type(delivery);
    return data;
}

// Leaves the request id and provider id unset. The comparison loop fills them in, because the id
// depends on the position of the request within its case.
trovik::Request WithDelivery(const trovik::Request::RequestData& data) {
    trovik::Request request;
    *request.mutable_request_data() = data;
    return request;
}

// The period is in whole seconds and is always written here, so this helper does not fit the case
// without a period; that one uses Delivery directly.
trovik::Request Batching(trovik::CounterType counter, uint32_t period_s) {
    trovik::Request::RequestData data = Delivery(::orx_hal::BATCHING, counter);
    data.mutable_batching_configuration()->set_batching_period_s(period_s);
    return WithDelivery(data);
}

// Takes a plain int so that the cases can use the same number as
// SensorTrackingConfig::trovik_exercise_type. It must be a value the enum has; the case for an
// unknown type builds its request by hand.
trovik::Request StartWorkout(int type) {
    trovik::Request request;
    request.mutable_start_workout()->set_exercise_type(
            static_cast<trovik::TrovikExerciseType>(type));
    return request;
}

// The latency decides how a workout is delivered. Up to 1000 ms the expected request is streaming;
// above that it is batching, with the period cut down to whole seconds: 1001 ms gives 1 s and 2500
// ms gives 2 s. The default exercise type 3 pairs with StartWorkout(3) in the cases.
SensorTrackingConfig Latency(uint32_t latency_ms, int32_t trovik_exercise_type = 3) {
    SensorTrackingConfig config;
    config.max_report_latency_ms = latency_ms;
    config.trovik_exercise_type = trovik_exercise_type;
    return config;
}

// Feeds raw bytes in as if they came from the hub, so that tests can send broken or hand-extended
// messages. The defaults are the message type and app id the builder accepts; a test changes one
// of them to see the message dropped. The message lives only for the duration of the call.
void Deliver(TrovikAlgoLibPbBuilder& builder, const std::string& bytes, uint32_t type = 2,
             uint64_t app_id = kAlgoLibId) {
    ::chre::fbs::NanoappMessageT message;
    message.app_id = app_id;
    message.message_type = type;
    message.message.assign(bytes.begin(), bytes.end());
    builder.OnSensorData(&message);
}

// A response with the two ids and nothing else, which is the form of a flush acknowledgement.
// Tests add a field to turn it into something else.
trovik::Response Ack(uint64_t request_id, trovik::ProviderId provider_id) {
    trovik::Response response;
    response.set_request_id(request_id);
    response.set_provider_id(provider_id);
    return response;
}

class TrovikAlgoLibPbBuilderTest : public ::testing::Test {
  protected:
    // The requests sent since the last call, each checked for its transport framing.
    std::vector<trovik::Request> TakeSent() {
        std::vector<trovik::Request> requests;
        for (const auto& message : connection_.Sent()) {
            // These are EXPECT and not ASSERT because the function returns a value, and a fatal
            // gtest assertion can only be used in a function returning void.
            EXPECT_EQ(message.nanoapp_id, kAlgoLibId);
            EXPECT_EQ(message.message_type, TrovikAlgoLibPbBuilder::kRequestMessageType);
            trovik::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            requests.push_back(request);
        }
        // Without this the next call would return the same requests again.
        connection_.Clear();
        return requests;
    }

    // Builders take the lock by reference. They are locals of the test bodies, so they are
    // destroyed before this member.
    GlobalLock lock_;
    // The builders are never handed this object, yet their sends are recorded in it. It therefore
    // has to exist before a test makes a builder send, which being a fixture member ensures.
    FakeNanoappConnection connection_;
};

// Every operation, on a fresh client of provider id 0: the exact bytes of what it sends (so
// absent fields stay absent and provider id 0 is written out), with ids 1, 2, ...
TEST_F(TrovikAlgoLibPbBuilderTest, EveryOperationSendsItsRequest) {
    trovik::Request::TimestampConfiguration boot;
    boot.set_host_boot_timestamp_ns(1234567000000);
    ::orx_hal::oem::msa::MsaConfiguration msa;
    auto* item = msa.add_norm_items();
    item->set_feature(::orx_hal::oem::msa::MsaConfiguration::RR_MEAN);
    item->set_z_score_mean(0.5f);
    ::orx_hal::oem::swim::SwimConfiguration pool;
    pool.set_pool_length(25);
    pool.set_pool_length_unit(::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS);
    ::orx_hal::oem::swim::SwimData laps;
    laps.set_lap_count(7);
    laps.set_swim_value_2(0);
    laps.set_swim_value_3(1);
    laps.set_swim_value_4(2);
    trovik::Request::PushConfiguration alerts;
    alerts.mutable_low_heart_rate_alert_params()->set_duration_s(600);
    alerts.mutable_low_heart_rate_alert_params()->set_threshold_bpm(40);

    // Wraps a configuration in a request. Calling mutable_push_configuration creates the
    // submessage, and fill then sets the one part the case is about.
    const auto push = [](auto fill) {
        trovik::Request request;
        fill(request.mutable_push_configuration());
        return request;
    };
    trovik::Request resume;
    resume.mutable_resume_workout()->set_exercise_type(trovik::TROVIK_EXERCISE_TYPE_6);
    trovik::Request stop;
    // The mutable call alone marks the empty submessage as present, and that presence is the whole
    // content of a stop request. The same holds for pause below.
    stop.mutable_stop_workout();
    trovik::Request pause;
    pause.mutable_pause_workout();
    trovik::Request initial;
    *initial.mutable_set_initial_value()->mutable_swim_data() = laps;

    // One operation and the requests it must send, in sending order. Starting or resuming a
    // workout sends two: the delivery request first, then the start or resume.
    struct Case {
        const char* name;
        std::function<bool(TestBuilder&)> operation;
        std::vector<trovik::Request> expected;  // without the two ids
    } cases[] = {
            {"unspecified delivery",
             [](TestBuilder& b) {
                 return b.RequestDataDeliveryType(::orx_hal::UNSPECIFIED,
                                                  trovik::COUNTER_TYPE_UNSPECIFIED, 0);
             },
             {WithDelivery(Delivery(::orx_hal::UNSPECIFIED, trovik::COUNTER_TYPE_UNSPECIFIED))}},
            {"sleep subscription",
             [](TestBuilder& b) { return b.SendUnspecifiedRequestDataMessage(); },
             {WithDelivery(Delivery(::orx_hal::UNSPECIFIED, trovik::COUNTER_TYPE_UNSPECIFIED))}},
            {"batching always-on",
             [](TestBuilder& b) {
                 return b.SubscribeForBatchingData(SensorCounterType::kAlwaysOn, 5);
             },
             {Batching(trovik::ALWAYS_ON, 5)}},
            {"batching without a period",
             [](TestBuilder& b) {
                 // A period of 0 must leave out the batching configuration altogether, rather than
                 // send one holding a zero.
                 return b.SubscribeForBatchingData(SensorCounterType::kWorkout, 0);
             },
             {WithDelivery(Delivery(::orx_hal::BATCHING, trovik::WORKOUT))}},
            {"streaming workout",
             [](TestBuilder& b) {
                 return b.SubscribeForStreamingData(SensorCounterType::kWorkout);
             },
             {WithDelivery(Delivery(::orx_hal::STREAMING, trovik::WORKOUT))}},
            {"stop always-on",
             [](TestBuilder& b) { return b.RequestStopAlwaysOnTracking(); },
             {WithDelivery(Delivery(::orx_hal::STOP, trovik::ALWAYS_ON))}},
            {"flush",
             [](TestBuilder& b) { return b.FlushBatchBuffer(SensorCounterType::kWorkout); },
             {WithDelivery(Delivery(::orx_hal::FLUSH, trovik::WORKOUT))}},
            {"stop workout", [](TestBuilder& b) { return b.RequestStopWorkoutTracking(); }, {stop}},
            {"pause workout",
             [](TestBuilder& b) { return b.RequestPauseWorkoutTracking(); },
             {pause}},
            {"start streaming at 1000 ms",
             [](TestBuilder& b) { return b.RequestStartWorkoutTracking(Latency(1000)); },
             {WithDelivery(Delivery(::orx_hal::STREAMING, trovik::WORKOUT)), StartWorkout(3)}},
            {"start batching at 1001 ms",
             [](TestBuilder& b) { return b.RequestStartWorkoutTracking(Latency(1001)); },
             {Batching(trovik::WORKOUT, 1), StartWorkout(3)}},
            {"start with an exercise type the protocol lacks",
             [](TestBuilder& b) { return b.RequestStartWorkoutTracking(Latency(0, 9)); },
             {WithDelivery(Delivery(::orx_hal::STREAMING, trovik::WORKOUT)),
              [] {
                  // Type 9 has no counterpart in the protocol, so the exercise type is left out,
                  // but the workout is still started. The submessage must be present though it is
                  // empty.
                  trovik::Request request;
                  request.mutable_start_workout();
                  return request;
              }()}},
            {"resume batching at 2500 ms",
             [](TestBuilder& b) { return b.RequestResumeWorkoutTracking(Latency(2500, 6)); },
             {Batching(trovik::WORKOUT, 2), resume}},
            {"boot time",
             [&](TestBuilder& b) { return b.PushTrovikSiteDataCalibrationToNanoApp(boot); },
             {push([&](auto* p) { *p->mutable_timestamp_configuration() = boot; })}},
            {"normalization",
             [&](TestBuilder& b) { return b.PushMsaCalibrationToNanoapp(msa); },
             {push([&](auto* p) { *p->mutable_msa_configuration() = msa; })}},
            {"pool",
             [&](TestBuilder& b) { return b.PushSwimConfigurationToNanoApp(pool); },
             {push([&](auto* p) { *p->mutable_swim_configuration() = pool; })}},
            {"alerts",
             [&](TestBuilder& b) { return b.PushConfigurationToNanoApp(alerts); },
             {push([&](auto* p) { *p = alerts; })}},
            {"lap offset",
             [&](TestBuilder& b) { return b.PushSwimInitialValueToNanoApp(laps); },
             {initial}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection_.Clear();
        // The previous case's builder is gone by now, and a new one is expected to begin at id 1
        // again. Keeping a builder alive across cases would shift the ids, since they are shared
        // per provider id.
        TestBuilder builder(lock_, trovik::PROVIDER_ID_DEFAULT);
        EXPECT_TRUE(c.operation(builder));
        const auto sent = connection_.Sent();
        // Fatal on purpose: the loop below indexes c.expected by the number of sent messages and
        // would run past its end if more were sent.
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            trovik::Request expected = c.expected[i];
            expected.set_request_id(i + 1);
            expected.set_provider_id(trovik::PROVIDER_ID_DEFAULT);
            // Compares serialized bytes rather than parsed fields, so a field written with its
            // default value differs from one left out. The ids being set last here does not affect
            // the bytes.
            EXPECT_EQ(sent[i].bytes, expected.SerializeAsString()) << "request " << i;
        }
        // The counter holds the last id this builder used, which equals the number of requests
        // because ids start at 1.
        EXPECT_EQ(builder.GetRequestCounter(), c.expected.size());
    }
}

// A field without presence tracking would be dropped when its value is 0, and the receiver could
// not tell which client sent the request. The search string is given its length explicitly because
// it contains a zero byte, which would otherwise end it.
TEST_F(TrovikAlgoLibPbBuilderTest, ProviderIdZeroIsWrittenOnTheWire) {
    TestBuilder builder(lock_, trovik::PROVIDER_ID_DEFAULT);
    ASSERT_TRUE(builder.RequestStopWorkoutTracking());
    const auto sent = connection_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Field 10 as a varint (tag 0x50) with the value 0.
    EXPECT_NE(sent[0].bytes.find(std::string("\x50\x00", 2)), std::string::npos);
}

// Clients of one provider id draw from one sequence, so that an acknowledgement (which names only
// the provider id and the request id) always belongs to one of them; other provider ids have
// sequences of their own.
TEST_F(TrovikAlgoLibPbBuilderTest, RequestIdsAreUniquePerProviderId) {
    // All four clients must be alive at the same time, as the test is about how they share or do
    // not share a sequence.
    TestBuilder site_data(lock_, trovik::PROVIDER_ID_DEFAULT);
    TestBuilder sleep(lock_, trovik::PROVIDER_ID_DEFAULT);
    TestBuilder stress_cue(lock_, trovik::PROVIDER_ID_STRESS_CUE);
    // Same provider id as the first two, but another nanoapp. Its only request gets id 1 again, so
    // a sequence belongs to a nanoapp and provider id together.
    TestBuilder elsewhere(lock_, trovik::PROVIDER_ID_DEFAULT, MakeNanoappId(0x123456));

    ASSERT_TRUE(site_data.RequestStartWorkoutTracking(Latency(0)));
    ASSERT_TRUE(sleep.SendUnspecifiedRequestDataMessage());
    ASSERT_TRUE(stress_cue.SubscribeForStreamingData(SensorCounterType::kAlwaysOn));
    ASSERT_TRUE(site_data.RequestStopWorkoutTracking());
    ASSERT_TRUE(stress_cue.RequestStopAlwaysOnTracking());
    ASSERT_TRUE(elsewhere.RequestStopWorkoutTracking());

    // Pairs of provider id and request id, in sending order across all clients. The default
    // provider is 0 and stress cue is 3.
    std::vector<std::pair<int, uint64_t>> ids;
    for (const auto& message : connection_.Sent()) {
        trovik::Request request;
        ASSERT_TRUE(request.ParseFromString(message.bytes));
        ids.emplace_back(request.provider_id(), request.request_id());
    }
    EXPECT_THAT(ids, ElementsAre(std::pair(0, 1), std::pair(0, 2),  // the start: two ids
                                 std::pair(0, 3), std::pair(3, 1), std::pair(0, 4), std::pair(3, 2),
                                 std::pair(0, 1)));
    // Each builder reports the last id it drew itself, not the state of the shared sequence:
    // site_data took 1, 2 and 4, while sleep took 3 and stays there.
    EXPECT_EQ(site_data.GetRequestCounter(), 4u);
    EXPECT_EQ(sleep.GetRequestCounter(), 3u);
}

// An id is used up when a request is built, whatever becomes of the send. Reusing it could make a
// late answer match the wrong request.
TEST_F(TrovikAlgoLibPbBuilderTest, FailedSendsConsumeTheirIds) {
    TestBuilder builder(lock_, trovik::PROVIDER_ID_SWIM);
    // The fake still records messages it refuses, so the test can count the attempts and read
    // their ids.
    connection_.SetSendResult(false);
    // A failed delivery request sends no start.
    EXPECT_FALSE(builder.RequestStartWorkoutTracking(Latency(0)));
    // One attempt, the delivery request with id 1. A start would have made it two and taken
    // another id.
    EXPECT_EQ(connection_.Sent().size(), 1u);
    // The flush id is kept although the flush did not go out.
    EXPECT_FALSE(builder.FlushBatchBuffer(SensorCounterType::kWorkout));
    EXPECT_EQ(builder.GetFlushRequestId(), 2u);
    connection_.SetSendResult(true);
    ASSERT_TRUE(builder.RequestStopWorkoutTracking());
    // The failed delivery request took 1 and the failed flush took 2, so the stop gets 3. The list
    // holds all three attempts, hence back().
    EXPECT_EQ(TakeSent().back().request_id(), 3u);
}

TEST_F(TrovikAlgoLibPbBuilderTest, FlushAckIsExactlyTheBareIdsOfTheLastFlush) {
    TestBuilder builder(lock_, trovik::PROVIDER_ID_STRESS_CUE);
    // Before any flush nothing is an acknowledgement, not even an id of 0.
    EXPECT_FALSE(builder.IsFlushAck(Ack(0, trovik::PROVIDER_ID_STRESS_CUE)));
    // Takes id 1, so that the flush gets 2 and the cases below have a real earlier id to reject.
    ASSERT_TRUE(builder.SubscribeForStreamingData(SensorCounterType::kAlwaysOn));
    ASSERT_TRUE(builder.FlushBatchBuffer(SensorCounterType::kAlwaysOn));
    // Fatal because the responses below are written with the id 2; with any other flush id they
    // would test nothing.
    ASSERT_EQ(builder.GetFlushRequestId(), 2u);

    // Each of these responses differs from a true acknowledgement in one respect only, so a wrong
    // result points at the check that failed.
    trovik::Response with_counter = Ack(2, trovik::PROVIDER_ID_STRESS_CUE);
    with_counter.set_counter_type(trovik::ALWAYS_ON);
    trovik::Response with_data = Ack(2, trovik::PROVIDER_ID_STRESS_CUE);
    with_data.add_data()->set_timestamp_ns(5);
    trovik::Response without_provider;
    without_provider.set_request_id(2);
    trovik::Response with_unknown_field = Ack(2, trovik::PROVIDER_ID_STRESS_CUE);
    // The tag is 20 * 8 + 0 = 160, a varint field, which takes two bytes: 0xA0, 0x01. The last
    // byte is the value 1. The parser keeps such a field as unknown instead of failing. The
    // argument is serialized in full before ParseFromString clears the message.
    with_unknown_field.ParseFromString(with_unknown_field.SerializeAsString() +
                                       std::string("\xA0\x01\x01", 3));  // field 20

    struct Case {
        const char* name;
        trovik::Response response;
        bool is_ack;
    } cases[] = {
            {"bare ids", Ack(2, trovik::PROVIDER_ID_STRESS_CUE), true},
            {"an earlier id", Ack(1, trovik::PROVIDER_ID_STRESS_CUE), false},
            {"another provider", Ack(2, trovik::PROVIDER_ID_DEFAULT), false},
            {"no provider", without_provider, false},
            {"with a counter type", with_counter, false},
            {"with data", with_data, false},
            {"with an unknown field", with_unknown_field, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(builder.IsFlushAck(c.response), c.is_ack) << c.name;
    }
}

TEST_F(TrovikAlgoLibPbBuilderTest, OnlyParsedResponsesOfTheOwnProviderAreHandled) {
    TestBuilder builder(lock_, trovik::PROVIDER_ID_SWIM);
    // The flush takes id 1, which makes Ack(1) below an acknowledgement and Ack(5) not.
    ASSERT_TRUE(builder.FlushBatchBuffer(SensorCounterType::kWorkout));
    // Request id 9 was never sent. Data is accepted all the same, because only acknowledgements
    // are matched by request id.
    trovik::Response data = Ack(9, trovik::PROVIDER_ID_SWIM);
    data.set_counter_type(trovik::WORKOUT);
    data.add_data()->set_timestamp_ns(77);
    trovik::Response other_provider = data;
    other_provider.set_provider_id(trovik::PROVIDER_ID_STRESS_CUE);
    trovik::Response no_provider = data;
    no_provider.clear_provider_id();
    const std::string bytes = data.SerializeAsString();

    // None of the messages from here to the check may reach either handler. They go in before the
    // good ones, so the empty list and the zero count cover all of them.
    Deliver(builder, other_provider.SerializeAsString());
    Deliver(builder, no_provider.SerializeAsString());
    Deliver(builder, bytes, /*type=*/1);
    Deliver(builder, bytes, 2, MakeNanoappId(0x001023));
    // Losing the last byte leaves the final field incomplete, so parsing fails and the part that
    // could be read must not be handed on.
    Deliver(builder, bytes.substr(0, bytes.size() - 1));  // cut short
    // 0xFF announces a further byte that never comes, so the message does not parse. Its intact
    // beginning must not count as an acknowledgement of flush 1.
    Deliver(builder, Ack(1, trovik::PROVIDER_ID_SWIM).SerializeAsString().substr(0, 2) + "\xFF");
    Deliver(builder, Ack(5, trovik::PROVIDER_ID_SWIM).SerializeAsString());  // no data, no ack
    EXPECT_THAT(builder.handled, IsEmpty());
    EXPECT_EQ(builder.flush_acks, 0);

    // The acknowledgement goes to HandleFlushAck alone and adds nothing to the handled responses.
    Deliver(builder, Ack(1, trovik::PROVIDER_ID_SWIM).SerializeAsString());
    EXPECT_EQ(builder.flush_acks, 1);
    EXPECT_THAT(builder.handled, IsEmpty());
    Deliver(builder, bytes);
    // Fatal because the next line reads the first element.
    ASSERT_EQ(builder.handled.size(), 1u);
    EXPECT_EQ(builder.handled[0].data(0).timestamp_ns(), 77u);

    // A provider id given twice: the last known value counts, as when parsing.
    Deliver(builder, bytes + std::string("\x20\x03", 2));  // then stress cue: not ours
    // 0x20 is field 4 as a varint, the provider id, and 3 is stress cue. It overrides the swim id
    // earlier in the bytes, so the count stays at 1.
    EXPECT_EQ(builder.handled.size(), 1u);
    // 7 is not a provider id the protocol knows, so the swim id read before it stands. An extra
    // unknown value thus does not stop a data response, whereas an unknown field does disqualify
    // an acknowledgement.
    Deliver(builder, bytes + std::string("\x20\x07", 2));  // then an unknown id: still ours
    EXPECT_EQ(builder.handled.size(), 2u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
