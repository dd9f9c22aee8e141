// The whole daemon, started as healthservicesd starts it, against the simulated context hub: the
// user's profile reaches the calibration file, the hmo nanoapp that uses it and the activity
// recognition nanoapp, and both nanoapps get it again after the connection was lost; a setting
// made while the hub is away is accepted and delivered on reconnection; automatic exercise
// detection configured through the service reaches the nanoapp, whose detection reaches the
// listener.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "CalibrationManager.h"
#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "PersistentFile.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "sim/ActivityRecognitionNanoapp.h"
#include "sim/ContextHubSimulator.h"
#include "sim/HmoNanoapp.h"
#include "support/DumpText.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"
#include "support/WaitUntil.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace msg = ::hmo::msg;
using namespace std::chrono_literals;
using testing_support::RecordingListener;

constexpr auto kTimeout = 10s;

class SettingsEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        sim::HmoNanoapp::Options options;
        options.persistent_configuration_interval_samples = 0;
        options.geoid_poll_interval_samples = 0;
        wellness_ = std::make_shared<sim::HmoNanoapp>(
                MakeNanoappId(kWellnessAppNumber),
                std::vector<msg::CanonicalType>{msg::CANONICAL_TYPE_CALORIES}, sim::PersonModel(),
                options);
        sim::ActivityRecognitionNanoapp::Options ar_options;
        ar_options.sample_period_ms = 1000;
        ar_ = std::make_shared<sim::ActivityRecognitionNanoapp>(RunAfterFiveSeconds(), ar_options);
        ASSERT_TRUE(hub_.AddNanoapp(wellness_));
        ASSERT_TRUE(hub_.AddNanoapp(ar_));
        ASSERT_TRUE(hub_.Start());

        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
        // Connected: the activity recognition nanoapp got its (empty) configuration.
        ASSERT_TRUE(ar_->WaitUntil([&] { return !ar_->ReceivedRequests().empty(); }, kTimeout));
    }
    void TearDown() override {
        ar_->StopTicking();
        NanoappConnectionsManager::ResetInstanceForTest();
        // The single-instance clients refer to this test's daemon: the next test starts afresh.
        SensorClientsManager::ResetClientInstancesForTest();
        EXPECT_TRUE(ar_->ProtocolErrors().empty());
    }

    static sim::PersonModel RunAfterFiveSeconds() {
        sim::PersonModel::Options options;
        options.plan = {{sim::Activity::kResting, 5000, 0.0},
                        {sim::Activity::kRunning, 600000, 0.0}};
        return sim::PersonModel(options);
    }

    // Waits until the daemon has handled the loss of the connection (the activity recognition
    // client is told last of the clients of this hub's nanoapps).
    bool WaitForArDisconnection() const {
        return testing_support::WaitUntil(
                [&] {
                    const std::string dump = testing_support::DumpText(*service_);
                    const size_t client = dump.find("ActivityRecognition Client");
                    return client != std::string::npos &&
                           dump.find("Disconnected events: 1", client) != std::string::npos;
                },
                kTimeout);
    }
    // The last profile the wellness nanoapp received in a configuration set, if any.
    std::optional<msg::Profile> LastHmoProfile() const {
        const auto received = wellness_->ReceivedConfigurations();
        if (received.empty() || !received.back().has_profile()) return std::nullopt;
        return received.back().profile();
    }
    // How many pushes carrying user parameters of `age` the activity recognition nanoapp got.
    size_t ArPushesWithAge(uint32_t age) const {
        size_t count = 0;
        for (const auto& request : ar_->ReceivedRequests()) {
            if (request.has_push_configuration() &&
                request.push_configuration().user_parameters().age_years() == age) {
                ++count;
            }
        }
        return count;
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::HmoNanoapp> wellness_;
    std::shared_ptr<sim::ActivityRecognitionNanoapp> ar_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(SettingsEndToEndTest, ProfileReachesTheFileAndTheNanoappsAndAgainAfterReconnection) {
    ASSERT_TRUE(service_->setProfile(181.5f, 77.0f, 41, hal::Gender::MALE).isOk());

    const std::optional<std::string> file =
            ReadPersistentFile(CalibrationManager::kCalibrationFilePath);
    ASSERT_TRUE(file.has_value());
    ::orx_hal::NanoappCalibrations stored;
    ASSERT_TRUE(stored.ParseFromString(*file));
    EXPECT_EQ(stored.calories_user_parameters().height_cm(), 181u);
    EXPECT_EQ(stored.calories_user_parameters().age_years(), 41u);

    ASSERT_TRUE(wellness_->WaitUntil([&] { return LastHmoProfile().has_value(); }, kTimeout));
    EXPECT_FLOAT_EQ(LastHmoProfile()->profile_float_1(), 181.5f);
    EXPECT_EQ(LastHmoProfile()->profile_int(), 41);
    ASSERT_TRUE(ar_->WaitUntil([&] { return ArPushesWithAge(41) == 1; }, kTimeout));
    EXPECT_EQ(ar_->UserParameters()->resting_heart_rate_bpm(), 75u);  // the store's default

    // The connection is lost and comes back: the host gives both nanoapps the profile again,
    // though nothing is tracked.
    const size_t configurations_before = wellness_->ReceivedConfigurations().size();
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(wellness_->WaitUntil(
            [&] { return wellness_->ReceivedConfigurations().size() > configurations_before; },
            kTimeout));
    EXPECT_EQ(LastHmoProfile()->profile_int(), 41);
    ASSERT_TRUE(ar_->WaitUntil([&] { return ArPushesWithAge(41) == 2; }, kTimeout));
}

TEST_F(SettingsEndToEndTest, ASettingMadeWhileTheHubIsAwayIsDeliveredOnReconnection) {
    hub_.RefuseConnectionsFor(1500ms);
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(WaitForArDisconnection());
    ASSERT_TRUE(service_->setProfile(165.0f, 58.0f, 29, hal::Gender::FEMALE).isOk());
    ASSERT_TRUE(service_->startAutomaticExerciseDetection({{hal::ExerciseType::RUNNING, 2000}},
                                                          std::nullopt)
                        .isOk());

    ASSERT_TRUE(wellness_->WaitUntil(
            [&] { return LastHmoProfile() && LastHmoProfile()->profile_int() == 29; }, kTimeout));
    ASSERT_TRUE(ar_->WaitUntil([&] { return ArPushesWithAge(29) > 0; }, kTimeout));
    const auto configuration = ar_->AutoStartConfiguration();
    ASSERT_EQ(configuration.count(::exercise_type::RUNNING), 1u);
    EXPECT_EQ(configuration.at(::exercise_type::RUNNING).notification_latency_ms, 2000u);
}

TEST_F(SettingsEndToEndTest, AutoStartConfiguredThroughTheServiceReachesTheListener) {
    hal::AutoStartCapabilities capabilities;
    ASSERT_TRUE(service_->getAutoStartCapabilities(&capabilities).isOk());
    EXPECT_EQ(capabilities.entries.size(), 6u);

    ASSERT_TRUE(service_->startAutomaticExerciseDetection({{hal::ExerciseType::RUNNING, 2000},
                                                           {hal::ExerciseType::WALKING, 0}},
                                                          std::nullopt)
                        .isOk());
    ASSERT_TRUE(
            ar_->WaitUntil([&] { return ar_->AutoStartConfiguration().size() == 2; }, kTimeout));
    ar_->StartTicking(20ms);
    ASSERT_TRUE(listener_->WaitFor(
            [](const auto& l) {
                for (const auto& call : l.DataCalls()) {
                    for (const auto& update : call) {
                        if (update.getTag() == hal::DataUpdate::Tag::autoExerciseEvent) return true;
                    }
                }
                return false;
            },
            kTimeout));
    ar_->StopTicking();
    bool seen = false;
    for (const auto& call : listener_->DataCalls()) {
        for (const auto& update : call) {
            if (update.getTag() != hal::DataUpdate::Tag::autoExerciseEvent) continue;
            const auto& event = update.get<hal::DataUpdate::Tag::autoExerciseEvent>();
            ASSERT_EQ(event.getTag(), hal::AutoExerciseEvent::Tag::autoStart);
            const auto& start = event.get<hal::AutoExerciseEvent::Tag::autoStart>();
            EXPECT_EQ(start.exerciseType, hal::ExerciseType::RUNNING);
            EXPECT_EQ(start.detectionState, 0);  // detected
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(ar_->AutoStartsSent(), 1u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
