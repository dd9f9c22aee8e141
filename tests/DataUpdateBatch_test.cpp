// The one-second batch: one listener call per period, the size threshold, the PPG bypass and
// flushing.
#include "DataUpdateBatch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/RecordingListener.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using testing_support::RecordingListener;
using Clock = std::chrono::steady_clock;

hal::DataUpdate Metric(hal::DataType type, int32_t value) {
    hal::MetricData metric;
    metric.dataType = type;
    metric.timestampNanos = value;
    metric.value = hal::MetricValue::make<hal::MetricValue::Tag::intValue>(value);
    return hal::DataUpdate::make<hal::DataUpdate::Tag::metricData>(metric);
}

std::vector<hal::DataUpdate> Metrics(int count, int first = 0) {
    std::vector<hal::DataUpdate> updates;
    for (int i = 0; i < count; ++i) updates.push_back(Metric(hal::DataType::HEART_RATE_BPM, first + i));
    return updates;
}

size_t TotalUpdates(const RecordingListener& listener) {
    size_t total = 0;
    for (const auto& call : listener.DataCalls()) total += call.size();
    return total;
}

class DataUpdateBatchTest : public ::testing::Test {
protected:
    void SetUp() override { batch_.SetDataListener(listener_); }

    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
    DataUpdateBatch batch_;
};

TEST_F(DataUpdateBatchTest, UpdatesWithinOnePeriodGoOutInOneCallAfterThePeriod) {
    const auto first = Clock::now();
    batch_.OnDataUpdate(Metrics(2, 0));
    ASSERT_FALSE(listener_->WaitFor([](const auto& l) { return !l.DataCalls().empty(); },
                                    std::chrono::milliseconds(200)));
    batch_.OnDataUpdate(Metrics(3, 2));

    ASSERT_TRUE(listener_->WaitFor([](const auto& l) { return !l.DataCalls().empty(); }));
    const auto delivered = Clock::now();
    EXPECT_GE(delivered - first, std::chrono::milliseconds(950));
    const auto calls = listener_->DataCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(calls[0][i].get<hal::DataUpdate::Tag::metricData>().timestampNanos, i)
                << "arrival order";
    }
    EXPECT_EQ(batch_.PendingCount(), 0u);
}

TEST_F(DataUpdateBatchTest, BatchBeyondTheThresholdGoesOutAtOnceAndLeavesNoTimer) {
    batch_.OnDataUpdate(Metrics(10000));
    ASSERT_EQ(listener_->DataCalls().size(), 1u) << "sent synchronously";
    EXPECT_EQ(listener_->DataCalls()[0].size(), 10000u);
    // No timer left running: nothing more arrives within well over a period.
    EXPECT_FALSE(listener_->WaitFor([](const auto& l) { return l.DataCalls().size() > 1; },
                                    std::chrono::milliseconds(1500)));
}

TEST_F(DataUpdateBatchTest, ExactlyTheThresholdStillWaitsForThePeriod) {
    batch_.OnDataUpdate(Metrics(9999));
    EXPECT_TRUE(listener_->DataCalls().empty());
    EXPECT_TRUE(listener_->WaitFor([](const auto& l) { return TotalUpdates(l) == 9999; }));
}

TEST_F(DataUpdateBatchTest, PpgFoundationBypassesTheBatchAndLeavesWaitingUpdates) {
    batch_.OnDataUpdate(Metrics(2));
    batch_.OnDataUpdate({Metric(static_cast<hal::DataType>(65548), 7)});
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(listener_->DataCalls()[0][0]
                                           .get<hal::DataUpdate::Tag::metricData>()
                                           .dataType),
              65548);
    EXPECT_EQ(batch_.PendingCount(), 2u);
}

TEST_F(DataUpdateBatchTest, FlushSendsAtOnceAndIgnoresAnEmptyBatch) {
    batch_.Flush();
    EXPECT_TRUE(listener_->DataCalls().empty()) << "an empty batch sends nothing";
    batch_.OnDataUpdate(Metrics(3));
    batch_.Flush();
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_EQ(listener_->DataCalls()[0].size(), 3u);
    // The timer was cancelled with the flush.
    EXPECT_FALSE(listener_->WaitFor([](const auto& l) { return l.DataCalls().size() > 1; },
                                    std::chrono::milliseconds(1300)));
}

TEST_F(DataUpdateBatchTest, OnlyMetricLocationAndStatsListsAreBatched) {
    hal::HealthEvent event;
    batch_.OnDataUpdate({hal::DataUpdate::make<hal::DataUpdate::Tag::healthEvent>(event)});
    batch_.OnDataUpdate({});
    EXPECT_EQ(batch_.PendingCount(), 0u);
    batch_.OnDataUpdate({hal::DataUpdate::make<hal::DataUpdate::Tag::locationData>(),
                         hal::DataUpdate::make<hal::DataUpdate::Tag::statsData>()});
    EXPECT_EQ(batch_.PendingCount(), 2u);
}

TEST_F(DataUpdateBatchTest, WithoutListenerTheBatchIsDropped) {
    batch_.SetDataListener(nullptr);
    batch_.OnDataUpdate(Metrics(4));
    batch_.Flush();
    EXPECT_EQ(batch_.PendingCount(), 0u);
    batch_.SetDataListener(listener_);
    batch_.Flush();
    EXPECT_TRUE(listener_->DataCalls().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
