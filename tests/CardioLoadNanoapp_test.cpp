// The simulated cardio load nanoapp: a load that grows with the heart-rate reserve, a day total
// and a workout total that continue from the host's initial values, delivery per counter
// (streaming, batching, flush with its bare acknowledgement, pause, stop), and a record of what
// the host sends against the protocol. The nanoapp runs alone: what it would send is read from
// its record.
#include "sim/CardioLoadNanoapp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace cl = ::orx_hal::oem::cardio_load;
using testing::ElementsAre;
using testing::IsEmpty;

PersonModel Runner() {
    PersonModel::Options options;
    options.plan = {{Activity::kRunning, 3600000, 0.0}};
    return PersonModel(options);
}

CardioLoadNanoapp::Options MinuteSamples() {
    CardioLoadNanoapp::Options options;
    options.sample_period_ms = 60000;
    options.start_time_ns = 1'000'000'000;
    options.batching_period_ms = 180000;
    return options;
}

class CardioLoadNanoappTest : public ::testing::Test {
  protected:
    void Send(cl::Request request) {
        request.set_request_id(++next_id_);
        const std::string bytes = request.SerializeAsString();
        nanoapp_.OnMessage(CardioLoadNanoapp::kRequestMessageType,
                           std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    void Deliver(::orx_hal::DataDeliveryType type, cl::DataType data_type) {
        cl::Request request;
        request.mutable_request_data()->set_delivery_type(type);
        request.mutable_request_data()->add_data_types(data_type);
        Send(request);
    }
    // Data type and number of samples of each response sent, a bare one as "ack".
    std::vector<std::string> Shape() const {
        std::vector<std::string> shape;
        for (const cl::Response& response : nanoapp_.Sent()) {
            shape.push_back(response.has_data_type()
                                    ? cl::DataType_Name(response.data_type()) + " x" +
                                              std::to_string(response.timestamped_data_size())
                                    : "ack");
        }
        return shape;
    }

    CardioLoadNanoapp nanoapp_{Runner(), MinuteSamples()};
    uint64_t next_id_ = 0;
};

TEST(CardioLoadNanoappModelTest, MinuteLoadGrowsWithTheHeartRateReserve) {
    EXPECT_EQ(CardioLoadNanoapp::MinuteLoad(55, 30, 60, true), 0.0);
    const double easy = CardioLoadNanoapp::MinuteLoad(120, 30, 60, true);
    const double hard = CardioLoadNanoapp::MinuteLoad(175, 30, 60, true);
    EXPECT_GT(easy, 0.0);
    EXPECT_GT(hard, 2 * easy);
    // The same heart rate is a harder effort for an older heart.
    EXPECT_GT(CardioLoadNanoapp::MinuteLoad(150, 60, 60, true),
              CardioLoadNanoapp::MinuteLoad(150, 20, 60, true));
}

TEST_F(CardioLoadNanoappTest, TotalsContinueFromInitialValuesAndTheWorkoutHoldsWhilePaused) {
    cl::Request push;
    auto* user = push.mutable_push_configuration()->mutable_user_parameters();
    user->set_age_years(40);
    user->set_resting_heart_rate_bpm(50);
    Send(push);
    ASSERT_TRUE(nanoapp_.UserParameters().has_value());
    EXPECT_EQ(nanoapp_.UserParameters()->age_years(), 40u);

    cl::Request initial;
    auto* init = initial.mutable_set_initial_value()->mutable_init_data();
    init->mutable_always_on()->set_total_load(100);
    init->mutable_workout()->set_total_load(7);
    Send(initial);
    EXPECT_EQ(nanoapp_.AlwaysOnTotal(), 100.0);
    EXPECT_FALSE(nanoapp_.WorkoutTotal().has_value());

    cl::Request start;
    start.mutable_start_workout();
    Send(start);
    EXPECT_EQ(nanoapp_.WorkoutTotal(), std::optional<double>(7.0));
    nanoapp_.Tick(2);
    const double day = nanoapp_.AlwaysOnTotal();
    ASSERT_GT(day, 100.0);
    EXPECT_NEAR(*nanoapp_.WorkoutTotal() - 7.0, day - 100.0, 1e-9);

    cl::Request pause;
    pause.mutable_pause_workout();
    Send(pause);
    nanoapp_.Tick();
    const double held = *nanoapp_.WorkoutTotal();
    EXPECT_NEAR(held - 7.0, day - 100.0, 1e-9);
    EXPECT_GT(nanoapp_.AlwaysOnTotal(), day);  // the day goes on counting

    cl::Request stop;
    stop.mutable_stop_workout();
    Send(stop);
    EXPECT_FALSE(nanoapp_.WorkoutTotal().has_value());
    nanoapp_.ResetState();
    EXPECT_EQ(nanoapp_.AlwaysOnTotal(), 0.0);
    EXPECT_THAT(nanoapp_.ProtocolErrors(), IsEmpty());
}

TEST_F(CardioLoadNanoappTest, DeliversPerCounterAndAcknowledgesFlushesAfterTheData) {
    Deliver(::orx_hal::STREAMING, cl::ALWAYS_ON);
    nanoapp_.Tick();
    Deliver(::orx_hal::BATCHING, cl::ALWAYS_ON);
    nanoapp_.Tick(4);  // one batch of three, one sample held
    Deliver(::orx_hal::FLUSH, cl::ALWAYS_ON);
    Deliver(::orx_hal::PAUSE, cl::ALWAYS_ON);
    nanoapp_.Tick();
    Deliver(::orx_hal::STOP, cl::ALWAYS_ON);
    Deliver(::orx_hal::FLUSH, cl::ALWAYS_ON);
    EXPECT_THAT(Shape(), ElementsAre("ALWAYS_ON x1", "ALWAYS_ON x3", "ALWAYS_ON x1", "ack", "ack"));
    const auto sent = nanoapp_.Sent();
    EXPECT_EQ(sent[3].request_id(), 3u);
    // Totals only grow, each sample a minute after the last.
    EXPECT_LT(sent[0].timestamped_data(0).data().total_load(),
              sent[1].timestamped_data(0).data().total_load());
    EXPECT_EQ(sent[1].timestamped_data(1).timestamp() - sent[1].timestamped_data(0).timestamp(),
              60'000'000'000u);
    EXPECT_THAT(nanoapp_.ProtocolErrors(), IsEmpty());
}

TEST_F(CardioLoadNanoappTest, RecordsWhatTheHostSendsAgainstTheProtocol) {
    cl::Request no_kind;
    Send(no_kind);
    cl::Request no_type;
    no_type.mutable_request_data()->set_delivery_type(::orx_hal::STREAMING);
    Send(no_type);
    cl::Request typed_start;
    typed_start.mutable_start_workout()->set_exercise_type(
            static_cast<::exercise_type::ExerciseType>(1));
    Send(typed_start);
    next_id_ = 0;
    Deliver(::orx_hal::STREAMING, cl::WORKOUT);  // an id that does not rise
    nanoapp_.OnMessage(CardioLoadNanoapp::kResponseMessageType, {}, 0);
    EXPECT_EQ(nanoapp_.ProtocolErrors().size(), 5u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
