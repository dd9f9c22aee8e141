// Availability reports suppress repeats per data type until the type is forgotten.
#include "AvailabilityHelper.h"

#include <gtest/gtest.h>

#include <thread>

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using T = SensorDataType;

// Checks that a report returns only the data types whose status differs from the one last reported
// for them. The fixture puts the shared table back through OnAvailabilityUnknown before each test,
// so a test's first report for a type counts as a change. The tests then go through a plain
// repeat, a scripted run of statuses and two racing threads.
class AvailabilityHelperTest : public ::testing::Test {
protected:
    // The table is process-wide: start every test from "nothing reported".
    void SetUp() override {
        std::vector<SensorDataType> all;
        for (int i = 0; i < static_cast<int>(T::kNumSensorDataTypes); ++i) {
            all.push_back(static_cast<SensorDataType>(i));
        }
        OnAvailabilityUnknown(all);
    }
};

TEST_F(AvailabilityHelperTest, RepeatIsSuppressedUntilForgotten) {
    EXPECT_EQ(OnAvailabilityAvailable({T::kHeartRate}, 10),
              (std::vector<Availability>{{T::kHeartRate, 10, AvailabilityStatus::kAvailable}}));
    // The time moved from 10 to 11 but the status did not, so a new timestamp alone is not a
    // change.
    EXPECT_TRUE(OnAvailabilityAvailable({T::kHeartRate}, 11).empty());
    OnAvailabilityUnknown({T::kHeartRate});
    EXPECT_EQ(OnAvailabilityAvailable({T::kHeartRate}, 12).size(), 1u);
}

TEST_F(AvailabilityHelperTest, EachStatusChangeIsReportedOnce) {
    // The steps share one table, so their order matters. Step 0 names kHeartRate twice and gets
    // one entry for it; at step 2 kSpeed is already available from step 1, so only kHeartRate
    // comes back.
    struct Step {
        std::vector<Availability> (*report)(const std::vector<SensorDataType>&, uint64_t);
        std::vector<SensorDataType> types;
        std::vector<Availability> expected;
    } steps[] = {
            {OnAvailabilityAcquiring,
             {T::kHeartRate, T::kSpeed, T::kHeartRate},
             {{T::kHeartRate, 1, AvailabilityStatus::kAcquiring},
              {T::kSpeed, 1, AvailabilityStatus::kAcquiring}}},
            {OnAvailabilityAvailable, {T::kSpeed}, {{T::kSpeed, 1, AvailabilityStatus::kAvailable}}},
            {OnAvailabilityAvailable,
             {T::kHeartRate, T::kSpeed},
             {{T::kHeartRate, 1, AvailabilityStatus::kAvailable}}},
            {OnAvailabilityUnavailableDeviceOffBody,
             {T::kHeartRate},
             {{T::kHeartRate, 1, AvailabilityStatus::kUnavailableDeviceOffBody}}},
            {OnAvailabilityUnavailableDeviceOffBody, {T::kHeartRate}, {}},
            {OnAvailabilityAvailable, {}, {}},
    };
    int index = 0;
    for (const Step& step : steps) {
        EXPECT_EQ(step.report(step.types, 1), step.expected) << "step " << index;
        ++index;
    }
}

TEST_F(AvailabilityHelperTest, ConcurrentReportersEachSeeOneChange) {
    // Two threads reporting the same change: exactly one of them reports it.
    for (int round = 0; round < 200; ++round) {
        // Without this reset, every round after the first would find the type already available
        // and the sum would be 0.
        OnAvailabilityUnknown({T::kStepsPerMinute});
        size_t a = 0, b = 0;
        std::thread first([&] { a = OnAvailabilityAvailable({T::kStepsPerMinute}, 1).size(); });
        std::thread second([&] { b = OnAvailabilityAvailable({T::kStepsPerMinute}, 1).size(); });
        first.join();
        second.join();
        ASSERT_EQ(a + b, 1u);
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
