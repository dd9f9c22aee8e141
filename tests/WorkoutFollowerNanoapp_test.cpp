// The simulated water detection and offloading nanoapps: what they record of the host's requests,
// the breaches of the protocol they catch, and the time in water the water detection nanoapp
// counts while a workout runs.
#include "sim/WorkoutFollowerNanoapp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exercise_type.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_rts.pb.h"
#include "orx_hal_water_detection_exercise_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace wd = ::orx_hal::water_detection_exercise_type;
namespace rts = ::orx_hal::rts;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using Kind = WorkoutFollowerNanoapp::Kind;

std::vector<uint8_t> Bytes(const google::protobuf::MessageLite& message) {
    const std::string text = message.SerializeAsString();
    return {text.begin(), text.end()};
}

std::vector<uint8_t> Start(uint64_t id, std::optional<::exercise_type::ExerciseType> exercise) {
    wd::Request request;
    request.set_request_id(id);
    auto* start = request.mutable_start_workout();
    if (exercise) start->set_exercise_type(*exercise);
    return Bytes(request);
}

std::vector<uint8_t> Stop(uint64_t id) {
    wd::Request request;
    request.set_request_id(id);
    request.mutable_stop_workout();
    return Bytes(request);
}

TEST(WorkoutFollowerNanoappTest, WaterDetectionCountsTimeInWaterOnlyDuringAWorkout) {
    // One minute resting, one swimming, one resting, one swimming.
    PersonModel::Options person;
    person.plan = {{Activity::kResting, 60000},
                   {Activity::kResting, 60000, 0.0, Pursuit::kSwimming},
                   {Activity::kResting, 60000},
                   {Activity::kResting, 60000, 0.0, Pursuit::kSwimming}};
    WorkoutFollowerNanoapp nanoapp(Kind::kWaterDetection, PersonModel(person), {1000, {}});

    nanoapp.Tick(30);  // no workout: the swim that follows does not count before the start
    nanoapp.OnMessage(1, Start(1, ::exercise_type::INDOOR_SWIMMING), 0);
    nanoapp.Tick(60);  // 29 s of rest, then the swim's first 31 samples (it starts at 60 s)
    nanoapp.OnMessage(1, Stop(2), 0);
    nanoapp.Tick(90);  // the rest of the swim (not counted: stopped) and the rest after it
    EXPECT_EQ(nanoapp.InWaterMs(), 31000u);
    EXPECT_FALSE(nanoapp.WorkoutExerciseType());

    nanoapp.OnMessage(1, Start(3, ::exercise_type::OUTDOOR_SWIMMING), 0);
    EXPECT_EQ(nanoapp.WorkoutExerciseType(), ::exercise_type::OUTDOOR_SWIMMING);
    nanoapp.Tick(10);
    EXPECT_EQ(nanoapp.InWaterMs(), 41000u);
    EXPECT_THAT(nanoapp.Heard(), ElementsAre("start_workout INDOOR_SWIMMING", "stop_workout",
                                             "start_workout OUTDOOR_SWIMMING"));
    EXPECT_THAT(nanoapp.ProtocolErrors(), IsEmpty());

    // A restarted nanoapp forgets the workout, but not what it heard.
    nanoapp.ResetState();
    EXPECT_FALSE(nanoapp.WorkoutExerciseType());
    EXPECT_THAT(nanoapp.Heard(), SizeIs(3));
}

TEST(WorkoutFollowerNanoappTest, WaterDetectionReportsBreachesOfTheProtocol) {
    WorkoutFollowerNanoapp nanoapp(Kind::kWaterDetection);
    nanoapp.OnMessage(2, Start(1, ::exercise_type::RUNNING), 0);  // the response type
    nanoapp.OnMessage(1, {0xff, 0xff}, 0);                        // does not parse
    nanoapp.OnMessage(1, Start(5, std::nullopt), 0);              // no exercise type
    nanoapp.OnMessage(1, Stop(5), 0);                             // the same id again
    wd::Request empty;
    empty.set_request_id(6);
    nanoapp.OnMessage(1, Bytes(empty), 0);  // no kind
    EXPECT_THAT(nanoapp.ProtocolErrors(), SizeIs(5));
    EXPECT_THAT(nanoapp.Heard(), ElementsAre("start_workout", "stop_workout"));
}

TEST(WorkoutFollowerNanoappTest, OffloadingRecordsTheStreamedTypesByName) {
    WorkoutFollowerNanoapp nanoapp(Kind::kOffloading);
    rts::Request start;
    start.mutable_start_streaming()->add_data_types(rts::DATA_TYPE_EXERCISE_SWIM_LAP_COUNT);
    start.mutable_start_streaming()->add_oem_data_types(::orx_hal::oem::OEM_METRIC_DATA_TYPE_SWIM);
    nanoapp.OnMessage(1, Bytes(start), 0);
    EXPECT_TRUE(nanoapp.Streaming());
    rts::Request stop;
    stop.mutable_stop_streaming();
    nanoapp.OnMessage(1, Bytes(stop), 0);
    EXPECT_FALSE(nanoapp.Streaming());
    EXPECT_THAT(nanoapp.Heard(),
                ElementsAre("start_streaming EXERCISE_SWIM_LAP_COUNT OEM_METRIC_DATA_TYPE_SWIM",
                            "stop_streaming"));
    EXPECT_THAT(nanoapp.ProtocolErrors(), IsEmpty());

    // A type asked for twice is a breach: the host keeps each type once.
    start.mutable_start_streaming()->add_data_types(rts::DATA_TYPE_EXERCISE_SWIM_LAP_COUNT);
    nanoapp.OnMessage(1, Bytes(start), 0);
    EXPECT_THAT(nanoapp.ProtocolErrors(), SizeIs(1));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
