// The whole daemon, started as healthservicesd starts it on a watch with water detection (device
// type 2), against the simulated context hub over the real socket, with the two nanoapps that
// only follow workouts: the water detection nanoapp hears every stretch of a swim as a start with
// the exercise type and a stop, also across a lost connection; the offloading nanoapp is asked to
// stream the workout's types only where offloading is on and the workout asks for it; and the
// average pace, which no nanoapp streams, is tracked without any message.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "orx_hal_oem.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/JsonReader.h"
#include "sim/WorkoutFollowerNanoapp.h"
#include "support/DumpText.h"
#include "support/RecordingListener.h"
#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"
#include "support/WaitUntil.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using namespace std::chrono_literals;
using sim::WorkoutFollowerNanoapp;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::RecordingListener;

constexpr auto kTimeout = 10s;
const std::vector<hal::DataType> kSwim = {hal::DataType::EXERCISE_SWIM_LAP_COUNT,
                                          hal::DataType::EXERCISE_ALL_CALORIES};
const hal::DataType kAveragePace =
        static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_AVG_PACE);

hal::TrackingConfig Config(hal::ExerciseType exercise, bool config_flag) {
    hal::TrackingConfig config;
    config.exerciseType = exercise;
    config.maxReportLatencyMs = 0;
    config.configFlag = config_flag;
    return config;
}

class WaterDetectionEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1); }
    void TearDown() override {
        StopDaemon();
        if (hub_) hub_->Stop();
        OverrideCapabilityFlagsForTest(std::nullopt);
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    // The hub with both nanoapps, and the daemon connected to it (with offloading on when
    // asked, through the capability flags no device type sets).
    void Start(bool offloading) {
        if (offloading) {
            CapabilityFlags flags = GetCapabilityFlags();
            flags.offloading_enabled_ = true;
            OverrideCapabilityFlagsForTest(flags);
        }
        water_ = std::make_shared<WorkoutFollowerNanoapp>(
                WorkoutFollowerNanoapp::Kind::kWaterDetection);
        offloading_ =
                std::make_shared<WorkoutFollowerNanoapp>(WorkoutFollowerNanoapp::Kind::kOffloading);
        hub_ = std::make_unique<sim::ContextHubSimulator>();
        ASSERT_TRUE(hub_->AddNanoapp(water_));
        ASSERT_TRUE(hub_->AddNanoapp(offloading_));
        ASSERT_TRUE(hub_->Start());

        binder_test::ResetServiceManager();
        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        listener_ = ndk::SharedRefBase::make<RecordingListener>();
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
        ASSERT_TRUE(WaitForConnections(1));
        // The clients learn of their nanoapps from the list's answer, after the hub sent it.
        ASSERT_TRUE(WaitForClientCounter("WaterDetection", "Connected events: 1"));
        if (offloading) {
            ASSERT_TRUE(WaitForClientCounter("Offloading", "Connected events: 1"));
        }
    }
    void StopDaemon() {
        // Joins the receive thread before the clients go away with the service.
        NanoappConnectionsManager::ResetInstanceForTest();
        service_.reset();
        binder_test::ResetServiceManager();
        SensorClientsManager::ResetClientInstancesForTest();
    }

    // The daemon's `count`th connection is up and has asked for the nanoapp list.
    bool WaitForConnections(uint32_t count) {
        return hub_->WaitUntil(
                [count](const sim::ContextHubSimulator::Traffic& traffic) {
                    return traffic.connected && traffic.connections >= count &&
                           traffic.list_requests >= count;
                },
                kTimeout);
    }
    // The dump's section of `client` shows `counter` (for example "Connected events: 1").
    bool WaitForClientCounter(const std::string& client, const std::string& counter) const {
        return testing_support::WaitUntil(
                [&] {
                    const std::string dump = testing_support::DumpText(*service_);
                    const size_t section = dump.find(client + " Client");
                    return section != std::string::npos &&
                           dump.find(counter, section) != std::string::npos;
                },
                kTimeout);
    }
    // The daemon has seen its connection to the hub drop `count` times.
    bool WaitForDisconnections(int count) const {
        return WaitForClientCounter("WaterDetection",
                                    "Disconnected events: " + std::to_string(count));
    }
    // The hub goes away for a while; returns once the daemon has noticed.
    void LoseTheHub(int times_before) {
        hub_->RefuseConnectionsFor(1000ms);
        ASSERT_TRUE(hub_->DropConnection());
        ASSERT_TRUE(WaitForDisconnections(times_before + 1));
    }
    // Waits until `nanoapp` has heard `expected`, then returns what it heard.
    std::vector<std::string> HeardOnce(const WorkoutFollowerNanoapp& nanoapp,
                                       const std::vector<std::string>& expected) {
        (void)nanoapp.WaitUntil([&] { return nanoapp.Heard().size() >= expected.size(); },
                                kTimeout);
        return nanoapp.Heard();
    }

    testing_support::TempHostRoot root_;
    std::unique_ptr<sim::ContextHubSimulator> hub_;
    std::shared_ptr<WorkoutFollowerNanoapp> water_;
    std::shared_ptr<WorkoutFollowerNanoapp> offloading_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_;
};

TEST_F(WaterDetectionEndToEndTest, SwimHeardAsAStartAndAStopPerStretch) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(service_->startTracking(Config(hal::ExerciseType::INDOOR_SWIMMING, true), kSwim, {},
                                        false)
                        .isOk());
    ASSERT_TRUE(service_->pauseTracking(kSwim).isOk());
    ASSERT_TRUE(service_->resumeTracking(kSwim).isOk());
    ASSERT_TRUE(service_->stopTracking(kSwim).isOk());
    const std::vector<std::string> expected = {"start_workout INDOOR_SWIMMING", "stop_workout",
                                               "start_workout INDOOR_SWIMMING", "stop_workout"};
    EXPECT_EQ(HeardOnce(*water_, expected), expected);
    EXPECT_THAT(water_->ProtocolErrors(), IsEmpty());
    // Offloading is off on this device: its nanoapp hears nothing, and the platform is told so.
    EXPECT_THAT(offloading_->Heard(), IsEmpty());
    hal::ConnectedDevicesCapabilities capabilities;
    ASSERT_TRUE(service_->getConnectedDevicesCapabilities(&capabilities).isOk());
    EXPECT_THAT(capabilities.supportedCapabilities, IsEmpty());
}

// A pause while the hub is away reaches the nanoapp with the replay (the workout's start, then
// its pause); a stop while the hub is away reaches it when the hub is back.
TEST_F(WaterDetectionEndToEndTest, PauseAndStopDuringOutagesArriveAfterReconnection) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_TRUE(service_->startTracking(Config(hal::ExerciseType::OUTDOOR_SWIMMING, false), kSwim,
                                        {}, false)
                        .isOk());
    ASSERT_EQ(HeardOnce(*water_, {"start_workout OUTDOOR_SWIMMING"}),
              std::vector<std::string>{"start_workout OUTDOOR_SWIMMING"});

    ASSERT_NO_FATAL_FAILURE(LoseTheHub(0));
    ASSERT_TRUE(service_->pauseTracking(kSwim).isOk());
    ASSERT_TRUE(WaitForConnections(2));
    EXPECT_EQ(HeardOnce(*water_, {"", "", ""}),
              (std::vector<std::string>{"start_workout OUTDOOR_SWIMMING",
                                        "start_workout OUTDOOR_SWIMMING", "stop_workout"}));

    ASSERT_TRUE(service_->resumeTracking(kSwim).isOk());
    ASSERT_NO_FATAL_FAILURE(LoseTheHub(1));
    ASSERT_TRUE(service_->stopTracking(kSwim).isOk());
    ASSERT_TRUE(WaitForConnections(3));
    const auto heard = HeardOnce(*water_, {"", "", "", "", ""});
    EXPECT_THAT(std::vector<std::string>(heard.begin() + 3, heard.end()),
                ElementsAre("start_workout OUTDOOR_SWIMMING", "stop_workout"));
    EXPECT_THAT(water_->ProtocolErrors(), IsEmpty());
}

TEST_F(WaterDetectionEndToEndTest, OffloadingStreamsTheWorkoutsTypesOnlyWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    hal::ConnectedDevicesCapabilities capabilities;
    ASSERT_TRUE(service_->getConnectedDevicesCapabilities(&capabilities).isOk());
    EXPECT_THAT(capabilities.supportedCapabilities, ElementsAre(0));

    const char* const kStream = "start_streaming EXERCISE_SWIM_LAP_COUNT EXERCISE_ALL_CALORIES";
    ASSERT_TRUE(service_->startTracking(Config(hal::ExerciseType::INDOOR_SWIMMING, true), kSwim, {},
                                        false)
                        .isOk());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(service_->pauseTracking(kSwim).isOk());
        ASSERT_TRUE(service_->resumeTracking(kSwim).isOk());
    }
    ASSERT_TRUE(service_->stopTracking(kSwim).isOk());
    // Each resume asks for the whole workout again, never for a type twice.
    const std::vector<std::string> expected = {kStream, kStream, kStream, kStream,
                                               "stop_streaming"};
    EXPECT_EQ(HeardOnce(*offloading_, expected), expected);

    // A workout that does not ask for offloading streams nothing; its stop still says stop.
    ASSERT_TRUE(service_->startTracking(Config(hal::ExerciseType::INDOOR_SWIMMING, false), kSwim,
                                        {}, false)
                        .isOk());
    ASSERT_TRUE(service_->stopTracking(kSwim).isOk());
    const auto heard = HeardOnce(*offloading_, std::vector<std::string>(6));
    EXPECT_THAT(std::vector<std::string>(heard.begin() + 5, heard.end()),
                ElementsAre("stop_streaming"));
    EXPECT_THAT(offloading_->ProtocolErrors(), IsEmpty());
}

TEST_F(WaterDetectionEndToEndTest, AveragePaceAloneIsTrackedWithoutAnyNanoapp) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    std::vector<hal::DataType> supported;
    ASSERT_TRUE(service_->getSupportedMetrics(&supported).isOk());
    EXPECT_NE(std::find(supported.begin(), supported.end(), kAveragePace), supported.end());

    const hal::TrackingConfig run = Config(hal::ExerciseType::RUNNING, true);
    ASSERT_TRUE(service_->startTracking(run, {kAveragePace}, {}, false).isOk());
    ASSERT_TRUE(service_->pauseTracking({kAveragePace}).isOk());
    ASSERT_TRUE(service_->resumeTracking({kAveragePace}).isOk());
    ASSERT_TRUE(service_->stopTracking({kAveragePace}).isOk());
    // A later swim's first message arrives after anything sent for the pace would have.
    ASSERT_TRUE(service_->startTracking(Config(hal::ExerciseType::INDOOR_SWIMMING, false), kSwim,
                                        {}, false)
                        .isOk());
    EXPECT_EQ(HeardOnce(*water_, {"start_workout INDOOR_SWIMMING"}),
              std::vector<std::string>{"start_workout INDOOR_SWIMMING"});
    EXPECT_THAT(offloading_->Heard(), IsEmpty());
    for (const auto& call : listener_->DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            EXPECT_NE(update.get<hal::DataUpdate::metricData>().dataType, kAveragePace);
        }
    }
}

// The shipped swim with pauses, run whole by healthservices-sim: its offloading feature reaches
// the platform and the nanoapps, and the water detection nanoapp follows every pause and resume,
// and the replay after the lost connection, while it counts the time in water.
TEST(SwimPausesScenarioTest, FollowersHearEveryStretchOfTheSwim) {
    testing_support::TempHostRoot root;
    const auto result = testing_support::RunSimulator(
            {"--quiet-log", "--trace", "-", "--host-root", root.path() + "/watch",
             testing_support::ScenarioDirectory() + "/swim_pauses.json"},
            root.path(), std::chrono::seconds(120));
    ASSERT_TRUE(result.started) << testing_support::SimulatorPath();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;

    std::optional<sim::Json> capabilities;
    std::optional<sim::Json> water;
    std::optional<sim::Json> offloading;
    std::istringstream out(result.out);
    std::string text;
    while (std::getline(out, text)) {
        sim::Json line;
        std::string error;
        if (!sim::ParseJsonDocument(text, &line, &error)) break;  // the dump follows the lines
        if (line.value("call", "") == "getConnectedDevicesCapabilities") capabilities = line;
        if (line.value("nanoapp", "") == "water detection") water = line;
        if (line.value("nanoapp", "") == "offloading") offloading = line;
    }
    ASSERT_TRUE(capabilities && water && offloading) << result.out;
    EXPECT_EQ((*capabilities)["result"]["supportedCapabilities"], sim::Json::parse("[0]"));

    const std::string start = "start_workout INDOOR_SWIMMING";
    // Start, pause, resume; the replay after the lost connection starts the running workout
    // again; pause, resume, stop.
    EXPECT_EQ((*water)["heard"].get<std::vector<std::string>>(),
              (std::vector<std::string>{start, "stop_workout", start, start, "stop_workout", start,
                                        "stop_workout"}));
    EXPECT_FALSE(water->contains("protocol_errors")) << water->dump();
    // The swimming stretches in the workout's active time (the breathers are the pauses): about
    // 19 minutes of the person's time.
    const int64_t in_water_ms = (*water)["in_water_ms"].get<int64_t>();
    EXPECT_GT(in_water_ms, 10 * 60 * 1000) << water->dump();
    EXPECT_LE(in_water_ms, 19 * 60 * 1000) << water->dump();

    const std::string stream = "start_streaming EXERCISE_SWIM_LAP_COUNT EXERCISE_ALL_CALORIES";
    EXPECT_EQ((*offloading)["heard"].get<std::vector<std::string>>(),
              (std::vector<std::string>{stream, stream, stream, stream, "stop_streaming"}));
    EXPECT_FALSE(offloading->contains("protocol_errors")) << offloading->dump();
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
