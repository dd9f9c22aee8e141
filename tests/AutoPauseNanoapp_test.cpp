// The simulated auto-pause and heart-rate configuration nanoapps (kinds of the distance_elevation
// nanoapp): auto-pause pauses when the person has stood still for a while during a workout and
// resumes when they move, each at once whatever the delivery, starts in the state the host pushed
// and forgets it at a stop; heart-rate configuration keeps the workout requests it received. The
// nanoapps run alone: what they would send is read from their record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/DistanceElevationNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace de = ::distance_elevation;
using testing::ElementsAre;
using testing::IsEmpty;
using Kind = DistanceElevationNanoapp::Kind;
using Request = DistanceElevationNanoapp::WorkoutRequest;

constexpr uint64_t kStartNs = 1'000'000'000;
constexpr uint64_t kSecondNs = 1'000'000'000;

// 10 s of running, a 10 s stop, running again.
PersonModel TrafficLight() {
    PersonModel::Options options;
    options.plan = {{Activity::kRunning, 10000, 0.0},
                    {Activity::kResting, 10000, 0.0},
                    {Activity::kRunning, 60000, 0.0}};
    return PersonModel(options);
}

DistanceElevationNanoapp::Options Seconds() {
    DistanceElevationNanoapp::Options options;
    options.sample_period_ms = 1000;
    options.start_time_ns = kStartNs;
    options.auto_pause_after_ms = 3000;
    return options;
}

class AutoPauseNanoappTest : public ::testing::Test {
  protected:
    void Send(DistanceElevationNanoapp& nanoapp, de::Request request) {
        request.set_request_id(++next_id_);
        const std::string bytes = request.SerializeAsString();
        nanoapp.OnMessage(DistanceElevationNanoapp::kRequestMessageType,
                          std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    void Batch(DistanceElevationNanoapp& nanoapp) {
        de::Request request;
        request.mutable_request_data()->set_counter_type(de::WORKOUT);
        request.mutable_request_data()->set_delivery_type(de::Request::BATCHING);
        request.mutable_request_data()->mutable_batching_configuration()->set_batching_period_s(10);
        Send(nanoapp, request);
    }
    void Start(DistanceElevationNanoapp& nanoapp, bool is_new) {
        de::Request request;
        auto* start = request.mutable_start_workout();
        start->set_is_new_workout(is_new);
        start->set_workout_mode(de::WORKOUT_MODE_1);
        start->set_exercise_type(exercise_type::RUNNING);
        start->set_gnss_enabled(true);
        Send(nanoapp, request);
    }
    void Stop(DistanceElevationNanoapp& nanoapp, bool is_pause) {
        de::Request request;
        request.mutable_stop_workout()->set_is_pause(is_pause);
        Send(nanoapp, request);
    }
    void Push(DistanceElevationNanoapp& nanoapp, bool auto_paused) {
        de::Request request;
        request.mutable_push_configuration()->mutable_auto_pause_configuration()->set_auto_paused(
                auto_paused);
        Send(nanoapp, request);
    }

    // The auto-pause states sent, as "PAUSED@12" (seconds of the nanoapp's clock since start).
    static std::vector<std::string> States(const DistanceElevationNanoapp& nanoapp) {
        std::vector<std::string> states;
        for (const de::Response& response : nanoapp.Sent()) {
            for (const auto& entry : response.timestamped_data()) {
                EXPECT_TRUE(entry.has_auto_pause()) << "a sample beside the events";
                EXPECT_EQ(response.timestamped_data_size(), 1) << "an event waited for another";
                states.push_back(de::AutoPauseState_Name(entry.auto_pause().state()) + "@" +
                                 std::to_string((entry.timestamp() - kStartNs) / kSecondNs));
            }
        }
        return states;
    }

    DistanceElevationNanoapp auto_pause_{Kind::kAutoPause, TrafficLight(), Seconds()};
    uint64_t next_id_ = 0;
};

TEST_F(AutoPauseNanoappTest, AStopPausesAfterAWhileAndMovingResumesEachAtOnce) {
    Batch(auto_pause_);
    Start(auto_pause_, true);
    auto_pause_.Tick(12);
    EXPECT_THAT(States(auto_pause_), ElementsAre("PAUSED@12"));
    EXPECT_TRUE(auto_pause_.IsAutoPaused());
    auto_pause_.Tick(18);
    EXPECT_THAT(States(auto_pause_), ElementsAre("PAUSED@12", "RESUMED@20"));
    EXPECT_FALSE(auto_pause_.IsAutoPaused());
}

TEST_F(AutoPauseNanoappTest, NothingIsWatchedOutsideAWorkout) {
    auto_pause_.Tick(30);
    EXPECT_THAT(auto_pause_.Sent(), IsEmpty());
}

// The host pushes the state the platform last saw before every (re)start: a workout that was
// paused when the daemon restarted goes on paused, and the next move resumes it, also while the
// host has paused the workout itself.
TEST_F(AutoPauseNanoappTest, StartsInThePushedStateAndWatchesWhileTheHostPaused) {
    auto_pause_.Tick(12);  // standing at the light
    Push(auto_pause_, true);
    Batch(auto_pause_);
    Start(auto_pause_, false);
    Stop(auto_pause_, /*is_pause=*/true);
    auto_pause_.Tick(10);
    EXPECT_THAT(States(auto_pause_), ElementsAre("RESUMED@20"));

    // A stop forgets the pause.
    auto_pause_.Tick(1);
    Push(auto_pause_, true);
    EXPECT_TRUE(auto_pause_.IsAutoPaused());
    Stop(auto_pause_, /*is_pause=*/false);
    EXPECT_FALSE(auto_pause_.IsAutoPaused());
}

TEST_F(AutoPauseNanoappTest, FlushIsAcknowledgedWithItsBareId) {
    de::Request flush;
    flush.mutable_request_data()->set_counter_type(de::WORKOUT);
    flush.mutable_request_data()->set_delivery_type(de::Request::FLUSH);
    Send(auto_pause_, flush);
    ASSERT_EQ(auto_pause_.Sent().size(), 1u);
    de::Response ack;
    ack.set_request_id(next_id_);
    EXPECT_EQ(auto_pause_.Sent()[0].SerializeAsString(), ack.SerializeAsString());
}

TEST_F(AutoPauseNanoappTest, HeartRateConfigurationKeepsTheWorkoutRequestsAndSendsNoData) {
    DistanceElevationNanoapp heart_rate(Kind::kHeartRateConfiguration, TrafficLight(), Seconds());
    EXPECT_EQ(heart_rate.AppId() & 0xFFFFFF, 0x001035u);
    Batch(heart_rate);
    Start(heart_rate, true);
    heart_rate.Tick(15);
    Stop(heart_rate, true);
    Batch(heart_rate);
    Start(heart_rate, false);
    Stop(heart_rate, false);

    const Request start{Request::Kind::kStart, de::WORKOUT_MODE_1, exercise_type::RUNNING, true};
    Request resume = start;
    resume.kind = Request::Kind::kResume;
    EXPECT_THAT(heart_rate.WorkoutRequests(), ElementsAre(start, Request{Request::Kind::kPause},
                                                          resume, Request{Request::Kind::kStop}));
    // Each workout request confirmed by its id alone; nothing else.
    std::vector<uint64_t> confirmed;
    for (const de::Response& response : heart_rate.Sent()) {
        de::Response bare;
        bare.set_request_id(response.request_id());
        EXPECT_EQ(response.SerializeAsString(), bare.SerializeAsString());
        confirmed.push_back(response.request_id());
    }
    EXPECT_THAT(confirmed, ElementsAre(2, 3, 5, 6));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
