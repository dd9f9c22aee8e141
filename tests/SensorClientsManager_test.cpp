// The clients manager: capability flags per device type, the wall-clock listener, the dump.
#include "SensorClientsManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "support/DumpText.h"
#include "support/FakeSensorClient.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using testing_support::FakeSensorClient;
using ::testing::HasSubstr;
using T = SensorDataType;

// Returns the text that DumpDebugInfo writes to a descriptor supplied by WrittenText. The null
// argument array goes with a count of 0, and a dump that returns false fails the calling test.
std::string Dump(const SensorClientsManager& manager) {
    return testing_support::WrittenText(
            [&](int fd) { EXPECT_TRUE(manager.DumpDebugInfo(fd, nullptr, 0)); });
}

// The device type comes from a process-wide environment variable, so it is cleared after each
// test; otherwise a later test would inherit the last value set.
class DeviceTypeTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("HEALTHSERVICES_DEVICE_TYPE"); }
};

// Each row sets the variable before reading the flags, so the test relies on GetCapabilityFlags
// following a change made within the same process. For device type "4" the list {8} means
// flags[7], move_score_enabled_, must be true and the other sixteen false.
TEST_F(DeviceTypeTest, FlagsFollowTheDeviceType) {
    struct Case {
        const char* device_type;
        // Flags 9, 12 and 17 appear in no row, so they are expected to be off for all the device
        // types listed here.
        std::vector<int> flags;  // numbered 1..17 in declaration order
    } cases[] = {
            {"1", {2, 3, 4, 6, 7, 11, 13, 14, 15}},
            {"2", {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 16}},
            {"3", {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 16}},
            {"6", {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 16}},
            {"4", {8}},
            {"5", {}},
            {"0", {}},
            {"258", {}},  // 2 in its low byte, but not device type 2
    };
    for (const Case& c : cases) {
        setenv("HEALTHSERVICES_DEVICE_TYPE", c.device_type, 1);
        const CapabilityFlags f = GetCapabilityFlags();
        // The position in this array gives a flag its number, so the order must match the numbers
        // in the table. A new flag needs an entry here and a higher loop bound.
        const bool flags[] = {f.running_dynamics_enabled_, f.ar_enabled_, f.ebm_enabled_,
                              f.stress_cue_enabled_, f.cardio_load_enabled_, f.site_data_enabled_,
                              f.heart_rate_zones_enabled_, f.move_score_enabled_,
                              f.ppg_foundation_enabled_, f.sensor_compression_enabled_,
                              f.skin_temp_enabled_, f.breathing_quality_enabled_, f.spo2_enabled_,
                              f.swim_enabled_, f.udpa_enabled_, f.water_detection_enabled_,
                              f.offloading_enabled_};
        for (int flag = 1; flag <= 17; ++flag) {
            // A number missing from the row makes this false, so flags that are wrongly on are
            // caught as well as flags that are wrongly off.
            const bool expected =
                    std::find(c.flags.begin(), c.flags.end(), flag) != c.flags.end();
            EXPECT_EQ(flags[flag - 1], expected)
                    << "device type " << c.device_type << " flag " << flag;
        }
    }
}

// Device type 5 has no flags of its own, so offloading can only come from the override. Passing
// nullopt goes back to the environment; TearDown does not clear an override, so this test has to.
TEST_F(DeviceTypeTest, AnOverrideReplacesTheDeviceTypeUntilCleared) {
    setenv("HEALTHSERVICES_DEVICE_TYPE", "5", 1);
    CapabilityFlags offloading;
    offloading.device_type = 5;
    offloading.offloading_enabled_ = true;
    OverrideCapabilityFlagsForTest(offloading);
    EXPECT_TRUE(GetCapabilityFlags().offloading_enabled_);
    OverrideCapabilityFlagsForTest(std::nullopt);
    EXPECT_FALSE(GetCapabilityFlags().offloading_enabled_);
}

TEST_F(DeviceTypeTest, DumpListsEightFlags) {
    setenv("HEALTHSERVICES_DEVICE_TYPE", "4", 1);
    auto manager = SensorClientsManager::CreateForTest({});
    const std::string dump = Dump(*manager);
    // The expected text is one contiguous piece, so the order, indentation and line breaks of the
    // eight flags matter too. On device type 4 only move_score_enabled_ reads yes.
    EXPECT_THAT(dump, HasSubstr("Target Device Type: 4\nCapability Flags:\n"
                                "  ar_enabled_: no\n  stress_cue_enabled_: no\n"
                                "  cardio_load_enabled_: no\n  heart_rate_zones_enabled_: no\n"
                                "  move_score_enabled_: yes\n  skin_temp_enabled_: no\n"
                                "  swim_enabled_: no\n  spo2_enabled_: no\n"));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the dump begins with the host boot line.
    EXPECT_EQ(dump.rfind("Host boot: ", 0), 0u);
}

TEST(SettingsFanOutTest, PoolLengthIsStoredInWholeMetersOrWholeYards) {
    testing_support::TempHostRoot root;
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");  // device type 2 has swimming
    auto manager = SensorClientsManager::CreateForTest({});
    using Unit = ::orx_hal::oem::swim::SwimConfiguration;
    // A length near a whole number of meters is kept in meters, otherwise yards are tried: 22.86 /
    // 0.9144 is 25 yards. 33.33 m is about 36.45 yards, whole in neither unit, so it is stored as
    // 33 meters.
    struct Case {
        float meters;
        bool accepted;
        uint32_t length;
        Unit::PoolLengthUnit unit;
    } cases[] = {
            {25.0f, true, 25, Unit::POOL_LENGTH_UNIT_METERS},
            {22.86f, true, 25, Unit::POOL_LENGTH_UNIT_YARDS},
            {50.04f, true, 50, Unit::POOL_LENGTH_UNIT_METERS},
            {33.33f, true, 33, Unit::POOL_LENGTH_UNIT_METERS},  // neither: nearest meter
            {0.0f, false, 0, Unit::POOL_LENGTH_UNIT_UNSPECIFIED},
            {-25.0f, false, 0, Unit::POOL_LENGTH_UNIT_UNSPECIFIED},
            {std::nanf(""), false, 0, Unit::POOL_LENGTH_UNIT_UNSPECIFIED},
            {1e30f, false, 0, Unit::POOL_LENGTH_UNIT_UNSPECIFIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager->SetSwimmingPoolLength(c.meters), c.accepted) << c.meters;
        // The length and unit in a rejected row are only fillers, so they are not compared.
        if (!c.accepted) continue;
        // The stored calibration is read under the global lock. The lock is released at the end of
        // each pass, before the next SetSwimmingPoolLength call.
        const auto lock = GlobalLock().Acquire(5000);
        const auto& stored = manager->calibration_manager().calibrations().swim_configuration();
        EXPECT_EQ(stored.pool_length(), c.length) << c.meters;
        EXPECT_EQ(stored.pool_length_unit(), c.unit) << c.meters;
    }
    // The variable is set before a new manager is created, so that the manager is built and used
    // under device type 4.
    setenv("HEALTHSERVICES_DEVICE_TYPE", "4", 1);  // no swimming
    EXPECT_FALSE(SensorClientsManager::CreateForTest({})->SetSwimmingPoolLength(25.0f));
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

TEST(SettingsFanOutTest, CustomConfigurationsByIdentifier) {
    testing_support::TempHostRoot root;
    struct Case {
        const char* device_type;
        int32_t id;
        // Built from a C string literal, so a zero byte inside a literal would cut the payload
        // short.
        std::string bytes;
        bool accepted;
    } cases[] = {
            {"2", 7, "anything", true},      // not ours: handed on, accepted
            {"2", 1, "\xff\xff", false},     // effort band minutes that do not parse
            {"2", 1, "", true},              // an empty message parses
            {"4", 2, "", false},             // no stress cue on device type 4
            {"2", 2, "", true},
            {"2", 4, "", false},             // no move score on device type 2
            {"4", 4, "", true},
            {"5", 5, "", false},             // no heart-rate zones on device type 5
            {"2", 3, "\x08\x3c", true},      // resting heart rate 60
            {"2", 6, "", true},
    };
    // A fresh manager per row keeps settings accepted earlier from affecting later rows. The same
    // empty payload for id 4 is refused on device type 2 and accepted on 4, so the device type
    // decides there, not the bytes.
    for (const Case& c : cases) {
        setenv("HEALTHSERVICES_DEVICE_TYPE", c.device_type, 1);
        auto manager = SensorClientsManager::CreateForTest({});
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(manager->SetOemCustomConfiguration(c.id, bytes), c.accepted)
                << "device type " << c.device_type << " id " << c.id;
    }
    // These tests have no fixture to clean up the environment, so the variable is cleared by hand.
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

TEST(SystemClockListenerTest, ClockChangePushesCalibrationOfTrackingClientsOnly) {
    GlobalLock lock;
    FakeSensorClient tracking("Tracking", nullptr, lock);
    FakeSensorClient idle("Idle", nullptr, lock);
    // Both clients get connected, but only this one starts tracking, which is the difference the
    // test depends on.
    tracking.SetAlwaysOnTypes({T::kCardioLoadAlwaysOn});
    tracking.Connect();
    idle.Connect();
    ASSERT_TRUE(tracking.StartAlwaysOnTracking({}, {T::kCardioLoadAlwaysOn}));
    // Setup calls are dropped so that the checks below see only what the clock change causes.
    tracking.ClearCalls();
    idle.ClearCalls();

    // The manager gets pointers to clients on the stack. Being declared after them, it is
    // destroyed first, so the pointers stay valid for its whole life.
    auto manager = SensorClientsManager::CreateForTest({&tracking, &idle});
    manager->AddClockChangeClientForTest(&tracking);
    // The idle client is registered too, so its silence comes from not tracking rather than from
    // not being notified.
    manager->AddClockChangeClientForTest(&idle);
    manager->StartSystemClockListener();
    ASSERT_TRUE(manager->SimulateClockChangeForTest());
    // The hooks are read without waiting, so the push must be finished when the simulated change
    // returns. Comparing the whole list also rules out a second push.
    EXPECT_EQ(tracking.HookCalls(), std::vector<std::string>{"PushCalibration"});
    EXPECT_TRUE(idle.HookCalls().empty());
}

TEST(SystemClockListenerTest, DestructionStopsTheThreadPromptly) {
    // The inner scope puts the listener's destructor inside the timed span, so a thread slow to
    // stop would exceed the two seconds. A steady clock keeps wall-clock adjustments out of the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    {
        SystemClockListener listener([] {});
        EXPECT_TRUE(listener.SimulateClockChangeForTest());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
