// Internal records: map-key order of AggregatedDataType, goal comparisons, payload index order
// and the clocks.
#include <gtest/gtest.h>

#include <map>

#include "mapping/GoalConfig.h"
#include "mapping/SensorClientConfig.h"
#include "mapping/SensorEvent.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

TEST(AggregatedDataTypeTest, MapHoldsOneWholeAndOneSegmentEntryPerDataType) {
    std::map<AggregatedDataType, int> map;
    // Four writes leave three entries: the write for segment 9 replaces the 2 stored under segment
    // 7, because the segment number takes no part in the key.
    map[{SensorDataType::kHeartRate, 0, false}] = 1;
    map[{SensorDataType::kHeartRate, 7, true}] = 2;
    map[{SensorDataType::kHeartRate, 9, true}] = 3;  // same key as segment 7
    map[{SensorDataType::kDistanceWorkout, 3, false}] = 4;
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ((map[{SensorDataType::kHeartRate, 7, true}]), 3);
    // Stored with segment number 3 and found with 0. operator[] adds a missing key with value 0,
    // so a miss would show here as 0 instead of 4.
    EXPECT_EQ((map[{SensorDataType::kDistanceWorkout, 0, false}]), 4);

    // Order: by data type, then whole-workout before per-segment.
    auto it = map.begin();
    EXPECT_EQ(it->first.data_type, SensorDataType::kDistanceWorkout);
    ++it;
    EXPECT_FALSE(it->first.is_segment);
    ++it;
    EXPECT_TRUE(it->first.is_segment);
}

// As a byte, -1 is 255 and sorts after kAbsoluteElevation, which is 1; a signed comparison would
// put it first. The segment flags run the other way, so the data type has to decide before the
// flag.
TEST(AggregatedDataTypeTest, OrdersDataTypeAsUnsignedByte) {
    const AggregatedDataType low{SensorDataType::kAbsoluteElevation, 0, true};
    const AggregatedDataType high{static_cast<SensorDataType>(-1), 0, false};
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
}

// 99.5 lies below 100 but above 1, 5, 7 and 8, so a comparison with another field would fail.
// Equality is neither less nor greater.
TEST(GoalThresholdTest, ComparesValueWithThresholdOnly) {
    const GoalThreshold goal{1, 5, 100.0f, 7, 8};
    EXPECT_TRUE(99.5f < goal);
    EXPECT_FALSE(100.0f < goal);
    EXPECT_TRUE(100.5f > goal);
    EXPECT_FALSE(100.0f > goal);
}

TEST(SensorEventTest, PayloadAlternativesKeepTheirIndexOrder) {
    struct Case {
        SensorEventPayload payload;
        uint32_t index;
    } cases[] = {
            {1.5f, kPayloadFloat},
            {SensorLocationData{}, kPayloadLocation},
            {uint32_t{3}, kPayloadUint32},
            {SensorAutoPauseData{}, kPayloadAutoPause},
            {SleepDetectedEvent{}, kPayloadSleep},
            {HeartRateNotificationEvent{}, kPayloadHeartRateNotification},
            {std::vector<uint8_t>{1}, kPayloadBytes},
            {ThresholdEvent{}, kPayloadThreshold},
            {SensorAutoStartData{}, kPayloadAutoStart},
            {Stats<int32_t>{}, kPayloadIntStats},
            {Stats<float>{}, kPayloadFloatStats},
    };
    // Variant indexes follow declaration order, so moving an alternative without its kPayload
    // constant fails here.
    for (const Case& c : cases) EXPECT_EQ(c.payload.index(), c.index);
    EXPECT_EQ(OffsetValue(Stats<float>{}).index(), 4u);
    EXPECT_EQ(OffsetValue(uint32_t{1}).index(), 1u);
}

TEST(TimeUtilsTest, ClocksAreConsistent) {
    const uint64_t boot = GetHostBootTimestampNano();
    EXPECT_EQ(boot % 1000000, 0u);
    // Boot time plus time since boot is now, within a generous second.
    const uint64_t now = GetRealtimeNano();
    const uint64_t since_boot = GetElapsedRealtimeNano();
    // The unsigned difference wraps when now is the smaller; the cast turns it into a small
    // negative number.
    const int64_t diff = static_cast<int64_t>(now - (boot + since_boot));
    EXPECT_LT(std::llabs(diff), 1000000000LL);
    const uint64_t ms = GetElapsedRealtimeMilli();
    // The later nanosecond reading, rounded down, cannot be below ms; the other bound allows a
    // second's delay.
    EXPECT_LE(ms, GetElapsedRealtimeNano() / 1000000);
    EXPECT_GE(ms + 1000, GetElapsedRealtimeNano() / 1000000);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
