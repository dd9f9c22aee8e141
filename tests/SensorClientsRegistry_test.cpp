// The registry: which clients each device type gets, in order, and where goals go.
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "clients/activity_recognition/ActivityRecognitionClient.h"
#include "clients/algo_lib/HeartRateNotificationClient.h"
#include "clients/algo_lib/StressCueClient.h"
#include "clients/algo_lib/SwimClient.h"
#include "clients/algo_lib/TrovikSiteDataClient.h"
#include "clients/cardio_load/CardioLoadClient.h"
#include "clients/thresholding/ThresholdingClient.h"
#include "orx_hal_ar.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_resting_heart_rate.pb.h"
#include "NanoappIds.h"
#include "support/DumpText.h"
#include "support/FakeNanoappConnection.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using T = SensorDataType;

// The lambda hands the descriptor given by WrittenText to DumpDebugInfo, and what gets written
// there comes back as the string. EXPECT_TRUE is used because a lambda check should report a
// failed dump and still let the text so far be returned.
std::string Dump(const SensorClientsManager& manager) {
    return testing_support::WrittenText(
            [&](int fd) { EXPECT_TRUE(manager.DumpDebugInfo(fd, nullptr, 0)); });
}

// The client names in dump order ("<name> Client " lines).
std::vector<std::string> ClientNames(const std::string& dump) {
    std::vector<std::string> names;
    // A dot does not match a newline in this regex grammar, so the captured name stays on the one
    // line right after the separator. Names with spaces survive whole: "Sensor Publisher Heart
    // Rate Client " yields "Sensor Publisher Heart Rate".
    const std::regex line("#######################\n(.*) Client \n");
    // A default-constructed iterator marks the end of the matches. The iterator reads from dump
    // without copying it, so dump has to stay alive for the whole loop.
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Starts a manager for a chosen device type and undoes the process-wide state afterwards: the
// environment variable, the connections manager and the client instances. Tests that go through
// several device types call TearDown themselves between two starts.
class RegistryTest : public ::testing::Test {
protected:
    // The manager goes first, while the singletons it worked with still exist, and then those are
    // reset. It must stand being run twice in a row, because gtest calls it once more after a test
    // that already called it: resetting a null manager_ and unsetting an absent variable both do
    // nothing.
    void TearDown() override {
        manager_.reset();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    // The variable has to be set before Start, since the set of clients is fixed there. Call
    // TearDown before a second StartFor in the same test.
    void StartFor(const char* device_type) {
        setenv("HEALTHSERVICES_DEVICE_TYPE", device_type, 1);
        manager_ = SensorClientsManager::Start(nullptr, [] {}, lock_);
        ASSERT_NE(manager_, nullptr);
    }

    // Members are destroyed in reverse order, so manager_ stands last: it must not outlive lock_,
    // which Start received, or the host root.
    testing_support::TempHostRoot root_;
    GlobalLock lock_;
    std::unique_ptr<SensorClientsManager> manager_;
};

TEST_F(RegistryTest, ClientsFollowTheDeviceTypeInRegistryOrder) {
    const std::vector<std::string> always = {"Calories", "Distance", "Steps",
                                             "Effort Band Minutes", "Elevation"};
    // Each row pairs a device type with its full list of names, so a client that is missing, added
    // or moved fails the comparison. Type 2 has the 22 names of type 1 plus six: three between
    // Udpa and Trajectory and three at the end. Type 4 differs from type 5 by Move Score alone.
    struct Case {
        const char* device_type;
        std::vector<std::string> expected;
    } cases[] = {
            {"1",
             {"MetricsManager", "Calories", "Distance", "Steps", "AutoPause", "Effort Band Minutes",
              "NighttimeSpo2", "Sleep", "Elevation", "HeartRateNotification", "TrovikSiteData",
              "Swim", "SkinTemp", "ActivityRecognition", "HeartRateConfiguration",
              "Heartrate Zones", "Zombie", "Msa", "Udpa", "Trajectory",
              "Sensor Publisher Heart Rate", "Sensor Publisher Cadence"}},
            {"2",
             {"MetricsManager", "Calories", "Distance", "Steps", "AutoPause", "Effort Band Minutes",
              "NighttimeSpo2", "Sleep", "Elevation", "HeartRateNotification", "TrovikSiteData",
              "Swim", "SkinTemp", "ActivityRecognition", "HeartRateConfiguration",
              "Heartrate Zones", "Zombie", "Msa", "Udpa", "CardioLoad", "WaterDetection",
              "SensorCompression", "Trajectory", "Sensor Publisher Heart Rate",
              "Sensor Publisher Cadence", "Ground Contact Time", "Vertical Oscillation",
              "Vertical Ratio"}},
            {"4",
             {"MetricsManager", "Calories", "Distance", "Steps", "AutoPause", "Effort Band Minutes",
              "Sleep", "Elevation", "HeartRateNotification", "Move Score", "HeartRateConfiguration",
              "Heartrate Zones", "Zombie", "Trajectory", "Sensor Publisher Heart Rate",
              "Sensor Publisher Cadence"}},
            {"5",
             {"MetricsManager", "Calories", "Distance", "Steps", "AutoPause", "Effort Band Minutes",
              "Sleep", "Elevation", "HeartRateNotification", "HeartRateConfiguration",
              "Heartrate Zones", "Zombie", "Trajectory", "Sensor Publisher Heart Rate",
              "Sensor Publisher Cadence"}},
    };
    for (const Case& c : cases) {
        StartFor(c.device_type);
        // The thresholding client, outside the routing list, is dumped last.
        std::vector<std::string> expected = c.expected;
        // For device type 5 the table holds 15 names, so the dump has to show 16.
        expected.push_back("Thresholding");
        EXPECT_THAT(ClientNames(Dump(*manager_)), ElementsAreArray(expected))
                << "device type " << c.device_type;
        // Without this the next pass would start a second manager while the first one and its
        // client instances are still in place.
        TearDown();
    }
}

// With every feature on (no device type has them all), every row of the registry is there, in
// its order: nothing a device can be asked for answers from a missing client.
TEST_F(RegistryTest, EveryRowIsCreatedWhenEveryFeatureIsOn) {
    // Begins with the default flags and switches on the listed ones. The device type is set to 2
    // by hand so that it agrees with the "2" passed to StartFor below.
    CapabilityFlags all;
    all.device_type = 2;
    // Pointers to members let one loop set all the listed flags. A new flag that brings a client
    // with it has to be added to this list as well as to the expected names below.
    for (bool CapabilityFlags::*flag :
         {&CapabilityFlags::running_dynamics_enabled_, &CapabilityFlags::ar_enabled_,
          &CapabilityFlags::ebm_enabled_, &CapabilityFlags::stress_cue_enabled_,
          &CapabilityFlags::cardio_load_enabled_, &CapabilityFlags::site_data_enabled_,
          &CapabilityFlags::heart_rate_zones_enabled_, &CapabilityFlags::move_score_enabled_,
          &CapabilityFlags::ppg_foundation_enabled_, &CapabilityFlags::sensor_compression_enabled_,
          &CapabilityFlags::skin_temp_enabled_, &CapabilityFlags::breathing_quality_enabled_,
          &CapabilityFlags::spo2_enabled_, &CapabilityFlags::swim_enabled_,
          &CapabilityFlags::udpa_enabled_, &CapabilityFlags::water_detection_enabled_,
          &CapabilityFlags::offloading_enabled_}) {
        all.*flag = true;
    }
    // The override must be in place before StartFor, because the flags decide which clients are
    // created. It is lifted straight afterwards so that it cannot leak into later tests; the
    // running manager keeps the clients it was started with.
    OverrideCapabilityFlagsForTest(all);
    StartFor("2");
    OverrideCapabilityFlagsForTest(std::nullopt);
    // Compared with plain device type 2, four more clients appear: Move Score, Offloading, PPG
    // Foundation and BQM. That makes 32 registry rows, with Thresholding as the 33rd name.
    EXPECT_THAT(ClientNames(Dump(*manager_)),
                ElementsAre("MetricsManager", "Calories", "Distance", "Steps", "AutoPause",
                            "Effort Band Minutes", "NighttimeSpo2", "Sleep", "Elevation",
                            "HeartRateNotification", "TrovikSiteData", "Swim", "SkinTemp",
                            "ActivityRecognition", "Move Score", "HeartRateConfiguration",
                            "Heartrate Zones", "Zombie", "Msa", "Udpa", "CardioLoad",
                            "WaterDetection", "Offloading", "PPG Foundation", "SensorCompression",
                            "Trajectory", "BQM", "Sensor Publisher Heart Rate",
                            "Sensor Publisher Cadence", "Ground Contact Time",
                            "Vertical Oscillation", "Vertical Ratio", "Thresholding"));
}

// The types the feature clients serve are offered exactly where their clients exist.
TEST_F(RegistryTest, FeatureClientTypesAreOfferedWhereTheDeviceHasThem) {
    const auto has = [](const std::vector<T>& types, T type) {
        return std::find(types.begin(), types.end(), type) != types.end();
    };
    for (const char* device_type : {"1", "2", "4", "5"}) {
        SCOPED_TRACE(device_type);
        StartFor(device_type);
        const std::vector<T> types = manager_->BuildSupportedDataTypesForDevice();
        // The literal is wrapped in std::string so that == compares characters; two const char
        // pointers would be compared by address. Types 1 and 2 are the ones whose client lists
        // contain NighttimeSpo2, SkinTemp and Udpa.
        const bool wellness = device_type == std::string("1") || device_type == std::string("2");
        EXPECT_TRUE(has(types, T::kAutoPause));
        EXPECT_TRUE(has(types, T::kAveragePace));
        // Comparing with the flag checks both directions: the type must be offered on device types
        // 1 and 2 and must be absent on 4 and 5.
        EXPECT_EQ(has(types, T::kNightTimeSpO2), wellness);
        EXPECT_EQ(has(types, T::kSkinTempAlwaysOn), wellness);
        EXPECT_EQ(has(types, T::kUdpa), wellness);
        // None of the four device types gets the PPG Foundation client, which appears when its
        // flag is overridden, so its type must not be offered here.
        EXPECT_FALSE(has(types, T::kPpgFoundation));
        TearDown();
    }
}

// Every device offers pace, speed, stride length and the workout duration, through the metrics
// manager client, the first row.
TEST_F(RegistryTest, MetricsManagerTypesLeadTheSupportedDataTypesOnEveryDevice) {
    for (const char* device_type : {"1", "2", "4", "5"}) {
        SCOPED_TRACE(device_type);
        StartFor(device_type);
        const std::vector<T> types = manager_->BuildSupportedDataTypesForDevice();
        // Has to stop the test when the list is too short, because begin() + 7 would otherwise
        // point past its end.
        ASSERT_GE(types.size(), 7u);
        // ElementsAre also fixes the order, so a row placed before the metrics manager client
        // would push its types out of the first seven places and fail here.
        EXPECT_THAT(std::vector<T>(types.begin(), types.begin() + 7),
                    ElementsAre(T::kPace, T::kPaceStats, T::kSpeed, T::kSpeedStats,
                                T::kStrideLength, T::kStrideLengthStats, T::kDurationWorkout));
        TearDown();
    }
}

TEST_F(RegistryTest, GoalsGoToTheClientOfTheirCanonicalType) {
    testing_support::FakeNanoappConnection nanoapps;  // the goals are sent at once
    StartFor("2");
    // Builds a goal with a single threshold entry. The second number of that entry is the goal id,
    // by which RemoveGoal(12) finds the step goal later on; the third is the threshold.
    const auto goal = [](T type, int32_t id, float threshold) {
        return GoalConfig{{type, 0, false}, {{0, id, threshold, 0, 0}}};
    };
    EXPECT_TRUE(manager_->AddGoal(goal(T::kHeartRate, 11, 150)));
    // The always-on step type has no client under its own name: the goal is expected in the Steps
    // section of the dump.
    EXPECT_TRUE(manager_->AddGoal(goal(T::kStepCounterAlwaysOn, 12, 10000)));
    // Average pace has no hmo client: the thresholding client watches it.
    EXPECT_TRUE(manager_->AddGoal(goal(T::kAveragePace, 13, 300)));

    const std::string dump = Dump(*manager_);
    // Cuts one client's part out of the dump, from its name up to the next separator. The last
    // section has no separator after it, so find returns npos and substr simply runs to the end of
    // the text; Thresholding relies on this. A name that is not in the dump makes substr throw
    // std::out_of_range.
    const auto section = [&](const std::string& name) {
        const size_t start = dump.find(name + " Client \n");
        return dump.substr(start, dump.find("#######", start) - start);
    };
    EXPECT_THAT(section("Sensor Publisher Heart Rate"), HasSubstr("Goals: 1"));
    EXPECT_THAT(section("Steps"), HasSubstr("Goals: 1"));
    // A client that was given no goal shows zero, so the two goals above were not simply handed to
    // everyone.
    EXPECT_THAT(section("Calories"), HasSubstr("Goals: 0"));

    EXPECT_THAT(section("Thresholding"), HasSubstr("AddGoal: 1, AddGoal failures: 0"));

    // Messages are kept in sending order, so they line up with the three AddGoal calls. Heart rate
    // and steps have different clients but share one nanoapp, which is why the first two ids are
    // equal.
    const auto sent = nanoapps.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].nanoapp_id, MakeNanoappId(kSensorPublisherAppNumber));
    EXPECT_EQ(sent[1].nanoapp_id, MakeNanoappId(kSensorPublisherAppNumber));
    EXPECT_EQ(sent[2].nanoapp_id, MakeNanoappId(kThresholdingAppNumber));

    // The Steps client holds id 12 and removes it, so the second call with the same id finds no
    // owner among the hmo clients.
    EXPECT_TRUE(manager_->RemoveGoal(12));
    // Unknown to every hmo client, so the thresholding client answers: an id it does not hold
    // is already gone (achieved, or never set).
    EXPECT_TRUE(manager_->RemoveGoal(12));
    // Both counters stay at zero: the answer for an id that is not held is given without counting
    // a removal or a failure.
    EXPECT_THAT(Dump(*manager_), HasSubstr("RemoveGoal: 0, RemoveGoal failures: 0"));
}

TEST_F(RegistryTest, GoalsRemovedByValueLeaveTheNanoappThatWatchedThem) {
    testing_support::FakeNanoappConnection nanoapps;
    StartFor("2");
    // The workout step type reaches the same Steps client as the always-on type does in the test
    // above. Ids 21 and 22 differ so that the two goals cannot be mistaken for each other.
    const GoalConfig steps{{T::kStepCounterWorkout, 0, false}, {{0, 21, 5000, 0, 0}}};
    const GoalConfig pace{{T::kAveragePace, 0, false}, {{1, 22, 360000, 0, 0}}};
    ASSERT_TRUE(manager_->AddGoal(steps));
    ASSERT_TRUE(manager_->AddGoal(pace));
    // Drops the two messages that added the goals, so that exactly the removals are counted below.
    nanoapps.Clear();

    // The whole goal is passed instead of its id, so its data type can lead the manager to the
    // client that took it.
    ASSERT_TRUE(manager_->RemoveGoal(steps));
    ASSERT_TRUE(manager_->RemoveGoal(pace));
    const auto sent = nanoapps.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The hmo nanoapp hears a removal of the goal id, the threshold nanoapp a clear.
    EXPECT_EQ(sent[0].nanoapp_id, MakeNanoappId(kSensorPublisherAppNumber));
    EXPECT_EQ(sent[0].message_type, static_cast<uint32_t>(::hmo::msg::CHRE_HOST_TAG_REMOVE_GOAL));
    EXPECT_EQ(sent[1].nanoapp_id, MakeNanoappId(kThresholdingAppNumber));
    const std::string dump = Dump(*manager_);
    // Checked against npos before use, because substr throws when it is given a position past the
    // end.
    const size_t at = dump.find("Steps Client \n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_THAT(dump.substr(at, dump.find("#######", at) - at), HasSubstr("Goals: 0"));
    // The message above shows that the nanoapp was told; this shows that the client's own list let
    // go of the goal too.
    ASSERT_NE(manager_->thresholding_client(), nullptr);
    EXPECT_TRUE(manager_->thresholding_client()->GetGoalsForTest().empty());
}

TEST_F(RegistryTest, AutoStartAndUserParametersReachTheActivityRecognitionClient) {
    testing_support::FakeNanoappConnection nanoapps;
    StartFor("2");
    const std::vector<T> supported = manager_->BuildSupportedDataTypesForDevice();
    EXPECT_THAT(supported, testing::Contains(T::kAutoStart));
    EXPECT_THAT(supported, testing::Contains(T::kAutoStop));
    ActivityRecognitionClient* client = manager_->activity_recognition_client();
    ASSERT_NE(client, nullptr);
    // The test raises the connection event by hand, so the client treats its nanoapp as reachable
    // before any configuration is given.
    client->OnNanoappConnected();

    // The triple is what the settings mapping builds for RUNNING with the value 1000: exercise
    // code 2, the value, and 0 for enabling.
    ASSERT_TRUE(manager_->ConfigAutoStartDetection({{2, 1000, 0}}));
    ::orx_hal::UserProfile profile;
    profile.set_gender(::orx_hal::UserProfile_Gender_GENDER_FIRST);
    profile.set_age_years(52);
    profile.set_height_cm(175);
    profile.set_weight_kg(80);
    // Forgets what the connection and the auto-start call sent. The messages counted below then
    // come from the profile and the resting heart rate alone.
    nanoapps.Clear();
    ASSERT_TRUE(manager_->SetUserProfile(profile));
    ::orx_hal::oem::resting_heart_rate::RestingHeartRate resting;
    resting.set_resting_heart_rate_bpm(49);
    // The setter takes a serialized message, so the protobuf string is copied byte by byte into a
    // vector.
    const std::string bytes = resting.SerializeAsString();
    ASSERT_TRUE(manager_->SetRestingHeartRate(std::vector<uint8_t>(bytes.begin(), bytes.end())));

    // Each change sends the whole configuration again with the new user parameters.
    std::vector<::orx_hal::ar::Request> pushes;
    for (const auto& message : nanoapps.Sent()) {
        // User parameters go to other clients as well, for example cardio load, so messages for
        // other nanoapps have to be skipped before parsing.
        if (message.nanoapp_id != MakeNanoappId(kActivityRecognitionAppNumber)) continue;
        pushes.emplace_back();
        ASSERT_TRUE(pushes.back().ParseFromString(message.bytes));
    }
    ASSERT_EQ(pushes.size(), 2u);
    // Both pushes must hold the auto-start entry and the age. The second was caused by the resting
    // heart rate alone, so it proves that a push is built from all stored settings and not just
    // from the one that changed.
    for (const auto& push : pushes) {
        ASSERT_EQ(push.push_configuration().auto_start_configs_size(), 1);
        EXPECT_EQ(push.push_configuration().user_parameters().age_years(), 52u);
    }
    // The first push leaves before a resting heart rate is set and carries 75 in its place; the
    // second carries the 49 set above.
    EXPECT_EQ(pushes[0].push_configuration().user_parameters().resting_heart_rate_bpm(), 75u);
    EXPECT_EQ(pushes[1].push_configuration().user_parameters().resting_heart_rate_bpm(), 49u);
}

TEST_F(RegistryTest, UserParametersAndClockChangesReachTheCardioLoadClient) {
    testing_support::FakeNanoappConnection nanoapps;
    StartFor("2");
    CardioLoadClient* client = manager_->cardio_load_client();
    ASSERT_NE(client, nullptr);
    client->OnNanoappConnected();
    // Tracking is started and the calibration pushed once up front, so the client is already up to
    // date and later pushes can be put down to the changes made below.
    ASSERT_TRUE(client->StartAlwaysOnTracking({}, {T::kCardioLoadAlwaysOn}));
    ASSERT_TRUE(client->PushCalibrationIfNeeded());
    // Returns the user parameters pushed since the last call, because it empties the record before
    // it returns. Messages for other nanoapps are skipped, and so are requests whose configuration
    // has no user parameters.
    const auto pushes = [&nanoapps] {
        std::vector<::orx_hal::oem::cardio_load::Request::PushConfiguration::UserParameters> found;
        for (const auto& message : nanoapps.Sent()) {
            ::orx_hal::oem::cardio_load::Request request;
            if (message.nanoapp_id != MakeNanoappId(kCardioLoadAppNumber)) continue;
            // EXPECT is needed here since gtest's ASSERT macros return without a value, which does
            // not compile in a lambda that returns a vector.
            EXPECT_TRUE(request.ParseFromString(message.bytes));
            if (request.push_configuration().has_user_parameters()) {
                found.push_back(request.push_configuration().user_parameters());
            }
        }
        nanoapps.Clear();
        return found;
    };
    (void)pushes();

    ::orx_hal::UserProfile profile;
    profile.set_age_years(47);
    ASSERT_TRUE(manager_->SetUserProfile(profile));
    ::orx_hal::oem::resting_heart_rate::RestingHeartRate resting;
    resting.set_resting_heart_rate_bpm(51);
    const std::string bytes = resting.SerializeAsString();
    ASSERT_TRUE(manager_->SetRestingHeartRate(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    // Two settings give two pushes in call order: the age of 47 first, the rate of 51 second.
    auto sent = pushes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].age_years(), 47u);
    EXPECT_EQ(sent[1].resting_heart_rate_bpm(), 51u);

    // A push that cannot be sent fails the setting; the clock listener's push makes it later.
    nanoapps.SetSendResult(false);
    profile.set_age_years(48);
    EXPECT_FALSE(manager_->SetUserProfile(profile));
    // Sending works again from here. The record is then emptied, so an attempt noted during the
    // failure cannot be taken for the push that the clock change causes.
    nanoapps.SetSendResult(true);
    (void)pushes();
    // Runs the clock listeners without touching the system clock. One push is expected, with the
    // age of 48 whose first push failed.
    ASSERT_TRUE(manager_->SimulateClockChangeForTest());
    sent = pushes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].age_years(), 48u);
}

// Without the client the accessor returns null, the type is not offered and the configuration call
// answers false, so callers of the accessor have to test for null.
TEST_F(RegistryTest, DevicesWithoutActivityRecognitionRefuseAutoStart) {
    StartFor("4");
    EXPECT_EQ(manager_->activity_recognition_client(), nullptr);
    EXPECT_THAT(manager_->BuildSupportedDataTypesForDevice(),
                testing::Not(testing::Contains(T::kAutoStart)));
    EXPECT_FALSE(manager_->ConfigAutoStartDetection({{2, 1000, 0}}));
}

// ---- The algorithm-library clients -----------------------------------------------------------

// The requests sent to the algorithm-library nanoapp, as (provider id, request).
std::vector<std::pair<int, ::orx_hal::trovik::Request>> AlgoLibRequests(
        const testing_support::FakeNanoappConnection& nanoapps) {
    // Several clients talk to this one nanoapp, so the provider id is kept beside each request to
    // tell them apart. The record is read but not cleared: a second call returns the earlier
    // requests again, along with any new ones.
    std::vector<std::pair<int, ::orx_hal::trovik::Request>> requests;
    for (const auto& message : nanoapps.Sent()) {
        // Messages of another type are skipped because their bytes need not parse as this request.
        if (message.nanoapp_id != MakeNanoappId(kWellnessAppNumber) || message.message_type != 1) {
            continue;
        }
        ::orx_hal::trovik::Request request;
        EXPECT_TRUE(request.ParseFromString(message.bytes));
        requests.emplace_back(request.provider_id(), request);
    }
    return requests;
}

TEST_F(RegistryTest, StressCueGoalsNeedTheStressCueClient) {
    StartFor("2");
    // No nanoapp connection is faked in this test, and the goal is still accepted and remembered
    // by its id, 31.
    const GoalConfig goal{{T::kMsaAlwaysOn, 0, false}, {{0, 31, 1, 0, 0}}};
    EXPECT_TRUE(manager_->SetStressCueNotification(goal));
    EXPECT_TRUE(manager_->HasStressCueNotificationGoal(31));
    EXPECT_FALSE(manager_->HasStressCueNotificationGoal(32));
    EXPECT_TRUE(manager_->RemoveStressCueNotification());
    EXPECT_FALSE(manager_->HasStressCueNotificationGoal(31));
    TearDown();

    // On a device without the client all three calls answer false. That includes the removal,
    // unlike RemoveGoal, which answers true for an id nobody holds.
    StartFor("4");
    EXPECT_FALSE(manager_->SetStressCueNotification(goal));
    EXPECT_FALSE(manager_->HasStressCueNotificationGoal(31));
    EXPECT_FALSE(manager_->RemoveStressCueNotification());
}

TEST_F(RegistryTest, SettingsReachTheAlgorithmLibraryClients) {
    testing_support::FakeNanoappConnection nanoapps;
    StartFor("2");
    // The clients are handed the manager's own store, so what the manager saves is what they push.
    const CalibrationManager& store = manager_->calibration_manager();
    // MakeInstance is used here to reach the clients the running manager already works with, as
    // the requests below show. Each one is told that its nanoapp is connected, and whatever that
    // sends is cleared before the settings are made.
    HeartRateNotificationClient::MakeInstance(nullptr, lock_, store)->OnNanoappConnected();
    SwimClient::MakeInstance(nullptr, lock_, store)->OnNanoappConnected();
    StressCueClient::MakeInstance(nullptr, lock_, store)->OnNanoappConnected();
    nanoapps.Clear();

    ::orx_hal::trovik::Request::HeartRateNotificationParameters low;
    low.set_duration_s(600);
    low.set_threshold_bpm(40);
    ASSERT_TRUE(manager_->SetLowHeartRateAlertParams(low));
    // A yard is 0.9144 m, so 22.86 / 0.9144 = 25. The client is expected to recognise this and to
    // send the length 25 with the unit yards rather than a rounded number of metres.
    ASSERT_TRUE(manager_->SetSwimmingPoolLength(22.86f));  // 25 yards
    ::orx_hal::oem::msa::MsaConfiguration msa;
    msa.add_norm_items()->set_z_score_mean(0.25f);
    const std::string msa_bytes = msa.SerializeAsString();
    // The key 2 marks the bytes as the MSA configuration, which then arrives under provider id 3.
    ASSERT_TRUE(manager_->SetOemCustomConfiguration(
            2, std::vector<uint8_t>(msa_bytes.begin(), msa_bytes.end())));

    const auto requests = AlgoLibRequests(nanoapps);
    ASSERT_EQ(requests.size(), 3u);
    // Requests appear in the order of the three calls: provider 0 takes the heart rate alert, 4
    // the swim settings and 3 the MSA configuration.
    EXPECT_EQ(requests[0].first, 0);
    EXPECT_EQ(requests[0].second.push_configuration().low_heart_rate_alert_params().threshold_bpm(),
              40u);
    EXPECT_EQ(requests[1].first, 4);
    EXPECT_EQ(requests[1].second.push_configuration().swim_configuration().pool_length(), 25u);
    EXPECT_EQ(requests[1].second.push_configuration().swim_configuration().pool_length_unit(),
              ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_YARDS);
    EXPECT_EQ(requests[2].first, 3);
    // Compares serialized bytes, so a field lost or added on the way through the store would show.
    EXPECT_EQ(requests[2].second.push_configuration().msa_configuration().SerializeAsString(),
              msa_bytes);

    // Low parameters without a threshold, and no elevated ones: stored, but nothing can be
    // pushed, so the request fails.
    ::orx_hal::trovik::Request::HeartRateNotificationParameters duration_only;
    duration_only.set_duration_s(60);
    EXPECT_FALSE(manager_->SetLowHeartRateAlertParams(duration_only));
    // The record was not cleared in between, so the count is still the three requests from above
    // and the refused call added none.
    EXPECT_EQ(AlgoLibRequests(nanoapps).size(), 3u);
}

TEST_F(RegistryTest, SiteDataPushesItsBootTimeWhenTheClockIsSet) {
    testing_support::FakeNanoappConnection nanoapps;
    StartFor("2");
    TrovikSiteDataClient* site_data = TrovikSiteDataClient::MakeInstance(nullptr, lock_);
    // Tracking starts before the nanoapp is connected, so the connection event is what triggers
    // the first push, the one made to fail below.
    ASSERT_TRUE(site_data->StartAlwaysOnTracking({}, {T::kTrovikSiteData}));
    nanoapps.SetSendResult(false);  // the push of the connection gets lost
    site_data->OnNanoappConnected();
    nanoapps.SetSendResult(true);
    nanoapps.Clear();

    // The lost push is still owed, so the clock listener sends it: one request, and it holds the
    // timestamp configuration.
    ASSERT_TRUE(manager_->SimulateClockChangeForTest());
    const auto requests = AlgoLibRequests(nanoapps);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].second.push_configuration().has_timestamp_configuration());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
