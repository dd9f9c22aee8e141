// The clients that follow workouts without producing data of their own: water detection (tells
// its nanoapp the exercise type as each stretch of the workout starts and stops), offloading
// (asks its nanoapp to stream the workout's data types) and the zombie client (accepts tracking
// of the average pace and never sends anything). Driven through the routing layer, as the service
// drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "SensorClientsManager.h"
#include "SensorClientsManagerBase.h"
#include "clients/oem/OffloadingClient.h"
#include "clients/oem/WaterDetectionClient.h"
#include "clients/oem/ZombieClient.h"
#include "mapping/NanoappTypeMapping.h"
#include "orx_hal_rts.pb.h"
#include "orx_hal_water_detection_exercise_type.pb.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace wd = ::orx_hal::water_detection_exercise_type;
namespace rts = ::orx_hal::rts;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing_support::FakeNanoappConnection;
using testing_support::RecordingClientCallback;
using T = SensorDataType;

const uint64_t kWaterDetectionId = MakeNanoappId(kWaterDetectionAppNumber);
const uint64_t kOffloadingId = MakeNanoappId(kOffloadingAppNumber);
constexpr int32_t kIndoorSwimming = 6;

class Router : public SensorClientsManagerBase {
  public:
    using SensorClientsManagerBase::AddClient;
};

SensorClientConfig Config(const std::vector<T>& types, bool config_flag,
                          int32_t exercise_type = kIndoorSwimming) {
    SensorClientConfig config;
    for (T type : types) {
        SensorDataOffset offset;
        offset.data_type.data_type = type;
        config.offsets.push_back(offset);
    }
    config.tracking_config.hal_exercise_type = exercise_type;
    config.tracking_config.config_flag = config_flag;
    return config;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

// What one nanoapp was sent, each request in a short text form.
std::vector<std::string> Heard(const FakeNanoappConnection& nanoapps, uint64_t nanoapp_id) {
    std::vector<std::string> heard;
    for (const auto& message : nanoapps.Sent()) {
        if (message.nanoapp_id != nanoapp_id) continue;
        EXPECT_EQ(message.message_type, 1u);
        if (nanoapp_id == kWaterDetectionId) {
            wd::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            std::string text = "#" + std::to_string(request.request_id()) + " ";
            if (request.has_start_workout()) {
                text += "start_workout";
                if (request.start_workout().has_exercise_type()) {
                    text += " " + std::to_string(request.start_workout().exercise_type());
                }
            } else if (request.has_stop_workout()) {
                text += "stop_workout";
            }
            heard.push_back(text);
        } else {
            rts::Request request;
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            if (request.has_start_streaming()) {
                std::string text = "start_streaming";
                for (int type : request.start_streaming().data_types()) {
                    text += " " + std::to_string(type);
                }
                for (int type : request.start_streaming().oem_data_types()) {
                    text += " oem:" + std::to_string(type);
                }
                heard.push_back(text);
            } else if (request.has_stop_streaming()) {
                heard.push_back("stop_streaming");
            }
        }
    }
    return heard;
}

class OemWorkoutClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        water_ = WaterDetectionClient::MakeInstance(&callback_, lock_);
        offloading_ = OffloadingClient::MakeInstance(&callback_, lock_);
        zombie_ = ZombieClient::MakeInstance(&callback_, lock_);
        router_.AddClient(water_);
        router_.AddClient(offloading_);
        router_.AddClient(zombie_);
    }
    void TearDown() override {
        WaterDetectionClient::ResetInstanceForTest();
        OffloadingClient::ResetInstanceForTest();
        ZombieClient::ResetInstanceForTest();
    }
    void Connect() {
        water_->OnNanoappConnected();
        offloading_->OnNanoappConnected();
    }
    void Disconnect() {
        water_->OnNanoappDisconnected();
        offloading_->OnNanoappDisconnected();
    }

    FakeNanoappConnection nanoapps_;
    RecordingClientCallback callback_;
    GlobalLock lock_;
    Router router_;
    WaterDetectionClient* water_ = nullptr;
    OffloadingClient* offloading_ = nullptr;
    ZombieClient* zombie_ = nullptr;
};

// The exact bytes of every request kind, so that a wrong field number or type shows.
TEST_F(OemWorkoutClientsTest, RequestBytes) {
    Connect();
    struct Case {
        const char* what;
        std::function<bool()> action;
        uint64_t nanoapp_id;
        std::string hex;
    } cases[] = {
            {"water start, indoor swimming, id 1",
             [&] { return router_.StartTracking(Config({T::kSwimLapCount}, false), 0, 0, false); },
             kWaterDetectionId, "08 01 12 02 08 06"},
            {"water stop, id 2", [&] { return router_.StopTracking({T::kSwimLapCount}); },
             kWaterDetectionId, "08 02 1a 00"},
            {"water start without a nameable exercise type, id 3",
             [&] {
                 return router_.StartTracking(Config({T::kSwimLapCount}, false, 96), 0, 0, false);
             },
             kWaterDetectionId, "08 03 12 00"},
            {"offloading stop", [&] { return router_.StopTracking({T::kSwimLapCount}); },
             kOffloadingId, "12 00"},
            // Platform numbers first (field 1: 4105 lap count, 20501 heart rate stats), then the
            // device-private ones (field 2: 131077 swim), each unpacked.
            {"offloading start",
             [&] {
                 return router_.StartTracking(
                         Config({T::kSwimLapCount, T::kSwim, T::kHeartRateStats}, true), 0, 0,
                         false);
             },
             kOffloadingId, "0a 0b 08 89 20 08 95 a0 01 10 85 80 08"},
    };
    for (const Case& c : cases) {
        nanoapps_.Clear();
        ASSERT_TRUE(c.action()) << c.what;
        std::vector<std::string> sent;
        for (const auto& message : nanoapps_.Sent()) {
            if (message.nanoapp_id == c.nanoapp_id) sent.push_back(Hex(message.bytes));
        }
        EXPECT_THAT(sent, ElementsAre(c.hex)) << c.what;
    }
}

TEST_F(OemWorkoutClientsTest, WaterDetectionHearsEachStretchAsAStartAndAStop) {
    Connect();
    const std::vector<T> types = {T::kSwimLapCount, T::kCaloriesTotalWorkout};
    ASSERT_TRUE(router_.StartTracking(Config(types, false), 1000, 0, false));
    ASSERT_TRUE(router_.PauseTracking(types, 2000));
    ASSERT_TRUE(router_.ResumeTracking(types, 3000));
    ASSERT_TRUE(router_.StopTracking(types));
    EXPECT_THAT(Heard(nanoapps_, kWaterDetectionId),
                ElementsAre("#1 start_workout 6", "#2 stop_workout", "#3 start_workout 6",
                            "#4 stop_workout"));

    // A workout started paused is a start followed at once by a stop.
    nanoapps_.Clear();
    ASSERT_TRUE(router_.StartTracking(Config(types, false, 2), 4000, 0, true));
    EXPECT_THAT(Heard(nanoapps_, kWaterDetectionId),
                ElementsAre("#5 start_workout 2", "#6 stop_workout"));
}

TEST_F(OemWorkoutClientsTest, WaterDetectionIgnoresAlwaysOnTypes) {
    Connect();
    EXPECT_TRUE(router_.StartTracking(Config({T::kStepCounterAlwaysOn}, false), 0, 0, false));
    EXPECT_TRUE(router_.StopTracking({T::kStepCounterAlwaysOn}));
    EXPECT_THAT(nanoapps_.Sent(), IsEmpty());
}

// A stop while the hub is away reaches the nanoapp when it is back; a workout that ran through
// the outage is started again with its exercise type (and stopped again when it was paused).
TEST_F(OemWorkoutClientsTest, WaterDetectionCatchesUpAfterAnOutage) {
    Connect();
    const std::vector<T> types = {T::kSwimLapCount};
    ASSERT_TRUE(router_.StartTracking(Config(types, false), 0, 0, false));
    Disconnect();
    ASSERT_TRUE(router_.StopTracking(types));
    nanoapps_.Clear();
    Connect();
    EXPECT_THAT(Heard(nanoapps_, kWaterDetectionId), ElementsAre("#2 stop_workout"));

    ASSERT_TRUE(router_.StartTracking(Config(types, false, 7), 0, 0, false));
    ASSERT_TRUE(router_.PauseTracking(types, 10));
    Disconnect();
    nanoapps_.Clear();
    Connect();
    EXPECT_THAT(Heard(nanoapps_, kWaterDetectionId),
                ElementsAre("#5 start_workout 7", "#6 stop_workout"));
}

TEST_F(OemWorkoutClientsTest, OffloadingWithoutTheFlagSendsNothingAndForgetsTheTypes) {
    Connect();
    const std::vector<T> types = {T::kSwimLapCount, T::kSwim};
    ASSERT_TRUE(router_.StartTracking(Config(types, false), 0, 0, false));
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), IsEmpty());
    EXPECT_THAT(offloading_->GetPendingOffloadTypes(), IsEmpty());
    ASSERT_TRUE(router_.PauseTracking(types, 10));
    ASSERT_TRUE(router_.ResumeTracking(types, 20));
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), IsEmpty());
    // The stop still tells the nanoapp to stop streaming.
    ASSERT_TRUE(router_.StopTracking(types));
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), ElementsAre("stop_streaming"));
    EXPECT_THAT(offloading_->GetPendingOffloadTypes(), IsEmpty());
}

TEST_F(OemWorkoutClientsTest, OffloadingStreamsTheWorkoutsTypesAndIgnoresOthers) {
    Connect();
    // Steps always-on are not a workout type: the offloading client does not take them.
    const std::vector<T> types = {T::kHeartRateStats, T::kStepCounterAlwaysOn, T::kSwim,
                                  T::kAveragePace};
    ASSERT_TRUE(router_.StartTracking(Config(types, true), 0, 0, false));
    ASSERT_TRUE(router_.StopTracking(types));
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId),
                ElementsAre("start_streaming 20501 oem:131077", "stop_streaming"));
}

// The list of types to stream holds each type once, however often the event test is asked: pause
// and resume ask it again, and while the nanoapp is away no start empties it. A list that took
// every answer grew by two entries per pause and resume, so a long enough workout (or a long
// outage) built a start_streaming too big for a message. Each resume, and the replay after a
// reconnection, still asks for every type of the workout.
TEST_F(OemWorkoutClientsTest, OffloadingTypesNeverRepeat) {
    Connect();
    const std::vector<T> types = {T::kSwimLapCount, T::kHeartRateStats, T::kSwim};
    const char* const kAll = "start_streaming 4105 20501 oem:131077";
    ASSERT_TRUE(router_.StartTracking(Config(types, true), 0, 0, false));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(router_.PauseTracking(types, 10 + i));
        ASSERT_TRUE(router_.ResumeTracking(types, 20 + i));
    }
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), ElementsAre(kAll, kAll, kAll, kAll));

    Disconnect();
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(router_.PauseTracking(types, 100 + 2 * i));
        ASSERT_TRUE(router_.ResumeTracking(types, 101 + 2 * i));
    }
    EXPECT_THAT(offloading_->GetPendingOffloadTypes(),
                ElementsAre(T::kSwimLapCount, T::kHeartRateStats, T::kSwim));
    nanoapps_.Clear();
    Connect();
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), ElementsAre(kAll));

    ASSERT_TRUE(router_.StopTracking(types));
    EXPECT_THAT(offloading_->GetPendingOffloadTypes(), IsEmpty());
    // The next workout streams its own types only.
    nanoapps_.Clear();
    ASSERT_TRUE(router_.StartTracking(Config({T::kSwim}, true), 0, 0, false));
    EXPECT_THAT(Heard(nanoapps_, kOffloadingId), ElementsAre("start_streaming oem:131077"));
}

// A start fails only for a type with neither a device-private nor a platform number; every type
// that joins the list (a workout type) has one of them, so no workout's start fails that way.
TEST_F(OemWorkoutClientsTest, EveryWorkoutTypeHasAStreamingNumber) {
    for (int value = 0; value < static_cast<int>(T::kNumSensorDataTypes); ++value) {
        const T type = static_cast<T>(value);
        if (!SensorClient::IsWorkoutDataType(type)) continue;
        const auto platform = MapSensorDataTypeToRtsDataType(type);
        EXPECT_TRUE(MapSensorDataTypeToOemMetricDataType(type) ||
                    (platform && rts::DataType_IsValid(*platform)))
                << "type " << value;
    }
}

TEST_F(OemWorkoutClientsTest, FailedSendFailsTheStartAndKeepsTheTypes) {
    Connect();
    nanoapps_.SetSendResult(false);
    EXPECT_FALSE(router_.StartTracking(Config({T::kSwim}, true), 0, 0, false));
    EXPECT_THAT(offloading_->GetPendingOffloadTypes(), ElementsAre(T::kSwim));
}

TEST_F(OemWorkoutClientsTest, AveragePaceAloneIsTrackedThroughTheZombieWithoutAnyMessage) {
    Connect();
    const std::vector<T> types = {T::kAveragePace};
    EXPECT_TRUE(router_.StartTracking(Config(types, true), 0, 0, false));
    EXPECT_EQ(router_.GetTrackedWorkoutDataTypes(), types);
    EXPECT_TRUE(router_.PauseTracking(types, 10));
    EXPECT_TRUE(router_.ResumeTracking(types, 20));
    EXPECT_TRUE(router_.StopTracking(types));
    EXPECT_THAT(router_.GetTrackedWorkoutDataTypes(), IsEmpty());
    // Average pace is no workout data type: neither nanoapp-backed client took part.
    EXPECT_THAT(nanoapps_.Sent(), IsEmpty());
    EXPECT_THAT(callback_.EventCalls(), IsEmpty());
}

// Offloading exists only where the capability flags enable it (no device type does); the zombie
// is in the routing list of every device (it has no nanoapp to be registered for).
TEST(OemWorkoutClientsRegistryTest, OffloadingOnlyWithItsFlag) {
    testing_support::TempHostRoot root;
    GlobalLock lock;
    setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
    const auto names = [&](std::optional<CapabilityFlags> flags) {
        OverrideCapabilityFlagsForTest(flags);
        auto manager = SensorClientsManager::Start(
                nullptr, [] {}, lock);
        EXPECT_NE(manager, nullptr);
        std::string dump;
        if (manager) {
            dump = testing_support::WrittenText(
                    [&](int fd) { EXPECT_TRUE(manager->DumpDebugInfo(fd, nullptr, 0)); });
        }
        std::vector<std::string> found;
        const std::regex line("\n(Zombie|WaterDetection|Offloading) Client \n");
        for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line);
             it != std::sregex_iterator(); ++it) {
            found.push_back((*it)[1]);
        }
        manager.reset();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        return found;
    };
    EXPECT_THAT(names(std::nullopt), ElementsAre("Zombie", "WaterDetection"));
    CapabilityFlags flags = GetCapabilityFlags();
    flags.offloading_enabled_ = true;
    EXPECT_THAT(names(flags), ElementsAre("Zombie", "WaterDetection", "Offloading"));
    flags.water_detection_enabled_ = false;
    EXPECT_THAT(names(flags), ElementsAre("Zombie", "Offloading"));
    OverrideCapabilityFlagsForTest(std::nullopt);
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
