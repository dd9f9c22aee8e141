// The batch: its delivery rule (at most one listener call a second, no update held longer than a
// second, no timer while empty), the size threshold without outgrowing the reserved room, the PPG
// bypass and flushing. Timing is checked on simulated time; one test runs the real timer.
#include "DataUpdateBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "support/RecordingListener.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using testing_support::RecordingListener;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Time that moves only when the test says so, with the batch's one-shot timer on it. Expiries
// run on the test's thread while time advances.
class SimulatedTime {
  public:
    DataUpdateBatch::TimeSourceFactory Factory() {
        return [this](std::function<void()> on_expiry)
                       -> std::unique_ptr<DataUpdateBatch::TimeSource> {
            on_expiry_ = std::move(on_expiry);
            return std::make_unique<Source>(this);
        };
    }

    // Moves time to `until`, running every expiry due on the way at its own time.
    void AdvanceTo(nanoseconds until) {
        while (deadline_ && *deadline_ <= until) {
            now_ = *deadline_;
            deadline_.reset();
            on_expiry_();
        }
        now_ = until;
    }
    void Advance(nanoseconds by) { AdvanceTo(now_ + by); }
    // Runs the expiry now, as a late delivery of an earlier expiry would.
    void ExpireNow() { on_expiry_(); }

    nanoseconds now() const { return now_; }
    bool armed() const { return deadline_.has_value(); }

  private:
    class Source : public DataUpdateBatch::TimeSource {
      public:
        explicit Source(SimulatedTime* time) : time_(time) {}
        nanoseconds Now() override { return time_->now_; }
        bool Start(nanoseconds delay) override {
            time_->deadline_ = time_->now_ + delay;
            return true;
        }
        bool Cancel() override {
            time_->deadline_.reset();
            return true;
        }

      private:
        SimulatedTime* const time_;
    };

    nanoseconds now_ = 1000s;  // boot time is far from zero
    std::optional<nanoseconds> deadline_;
    std::function<void()> on_expiry_;
};

// Records when (in simulated time) each data call came.
class TimedListener : public RecordingListener {
  public:
    explicit TimedListener(const SimulatedTime* time) : time_(time) {}
    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override {
        times_.push_back(time_->now());
        return RecordingListener::onDataUpdate(updates);
    }
    const std::vector<nanoseconds>& times() const { return times_; }

  private:
    const SimulatedTime* const time_;
    std::vector<nanoseconds> times_;
};

// A heart-rate update whose timestamp is the (simulated) time it entered the batch.
hal::DataUpdate Metric(hal::DataType type, int64_t timestamp) {
    hal::MetricData metric;
    metric.dataType = type;
    metric.timestampNanos = timestamp;
    metric.value = hal::MetricValue::make<hal::MetricValue::Tag::intValue>(1);
    return hal::DataUpdate::make<hal::DataUpdate::Tag::metricData>(metric);
}

std::vector<hal::DataUpdate> Metrics(size_t count, int64_t first = 0) {
    std::vector<hal::DataUpdate> updates;
    for (size_t i = 0; i < count; ++i) {
        updates.push_back(Metric(hal::DataType::HEART_RATE_BPM, first + static_cast<int64_t>(i)));
    }
    return updates;
}

int64_t Stamp(const hal::DataUpdate& update) {
    return update.get<hal::DataUpdate::Tag::metricData>().timestampNanos;
}

size_t TotalUpdates(const RecordingListener& listener) {
    size_t total = 0;
    for (const auto& call : listener.DataCalls()) total += call.size();
    return total;
}

class DataUpdateBatchTest : public ::testing::Test {
  protected:
    void SetUp() override { batch_.SetDataListener(listener_); }

    // Stamped with the current simulated time.
    void Arrive(size_t count = 1) { batch_.OnDataUpdate(Metrics(count, time_.now().count())); }

    SimulatedTime time_;
    std::shared_ptr<TimedListener> listener_ = ndk::SharedRefBase::make<TimedListener>(&time_);
    DataUpdateBatch batch_{time_.Factory()};
};

// Sources at several rates, over a simulated minute.
TEST_F(DataUpdateBatchTest, DeliveryRuleHoldsForEverySource) {
    struct Source {
        const char* name;
        std::vector<nanoseconds> intervals;  // between ticks, repeated
        int messages_per_tick;               // several nanoapps reporting at the same tick
        int min_calls;                       // over the minute, when the rate is steady
    };
    const Source sources[] = {
            {"1 Hz", {1s}, 1, 60},
            {"1 Hz, three nanoapps", {1s}, 3, 60},
            {"1 Hz with jitter", {1020ms, 970ms, 1010ms, 1000ms}, 1, 57},
            {"10 Hz", {100ms}, 1, 57},
            {"irregular", {300ms, 1700ms, 50ms, 2500ms, 900ms}, 2, 0},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        SimulatedTime time;
        auto listener = ndk::SharedRefBase::make<TimedListener>(&time);
        DataUpdateBatch batch(time.Factory());
        batch.SetDataListener(listener);

        const nanoseconds start = time.now();
        std::vector<nanoseconds> arrivals;
        for (size_t tick = 0; time.now() < start + 60s; ++tick) {
            for (int m = 0; m < source.messages_per_tick; ++m) {
                arrivals.push_back(time.now());
                batch.OnDataUpdate({Metric(hal::DataType::HEART_RATE_BPM, time.now().count())});
                time.Advance(5ms);
            }
            time.AdvanceTo(time.now() - 5ms * source.messages_per_tick +
                           source.intervals[tick % source.intervals.size()]);
            EXPECT_EQ(time.armed(), batch.PendingCount() > 0) << "a timer without a batch";
        }
        time.Advance(2s);
        EXPECT_EQ(batch.PendingCount(), 0u);
        EXPECT_FALSE(time.armed()) << "a timer left armed while idle";

        const auto calls = listener->DataCalls();
        const auto& times = listener->times();
        size_t delivered = 0;
        for (size_t c = 0; c < calls.size(); ++c) {
            if (c > 0) {
                EXPECT_GE(times[c] - times[c - 1], 1s) << "call " << c;
            }
            for (const auto& update : calls[c]) {
                ASSERT_LT(delivered, arrivals.size());
                EXPECT_EQ(Stamp(update), arrivals[delivered].count()) << "arrival order";
                EXPECT_LE(times[c] - arrivals[delivered], 1s) << "update " << delivered;
                ++delivered;
            }
        }
        EXPECT_EQ(delivered, arrivals.size());
        const auto in_minute = std::count_if(times.begin(), times.end(),
                                             [&](nanoseconds t) { return t < start + 60s; });
        EXPECT_GE(in_minute, source.min_calls);
        EXPECT_LE(in_minute, 60);
    }
}

TEST_F(DataUpdateBatchTest, OneHertzSourceIsDeliveredEverySecondEachTickInItsOwnCall) {
    for (int tick = 0; tick < 10; ++tick) {
        Arrive();
        time_.Advance(1s);
    }
    const auto calls = listener_->DataCalls();
    ASSERT_EQ(calls.size(), 10u);
    for (const auto& call : calls) EXPECT_EQ(call.size(), 1u);
    for (size_t c = 1; c < calls.size(); ++c) {
        EXPECT_EQ(listener_->times()[c] - listener_->times()[c - 1], 1s);
    }
}

TEST_F(DataUpdateBatchTest, AfterIdleTheFirstUpdateWaitsOnlyTheGatherMargin) {
    Arrive();
    time_.Advance(DataUpdateBatch::kGatherMargin / 2);
    Arrive();  // another nanoapp at the same tick
    EXPECT_TRUE(listener_->DataCalls().empty());
    time_.Advance(DataUpdateBatch::kGatherMargin);
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_EQ(listener_->DataCalls()[0].size(), 2u);
}

// The platform asked for the data: it goes out at once, whenever the last delivery was, and the
// next batch is paced from this one.
TEST_F(DataUpdateBatchTest, FlushSendsAtOnceAndPacesTheNextBatch) {
    batch_.Flush();
    EXPECT_TRUE(listener_->DataCalls().empty()) << "an empty batch sends nothing";

    Arrive();
    time_.Advance(100ms);
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    time_.Advance(100ms);
    Arrive(3);
    batch_.Flush();
    ASSERT_EQ(listener_->DataCalls().size(), 2u) << "a flush waits for no period";
    EXPECT_EQ(listener_->DataCalls()[1].size(), 3u);
    EXPECT_FALSE(time_.armed()) << "the flush left the timer armed";

    const nanoseconds flushed = time_.now();
    Arrive();
    time_.Advance(2s);
    ASSERT_EQ(listener_->DataCalls().size(), 3u);
    EXPECT_EQ(listener_->times()[2] - flushed, 1s);
}

// An expiry already on its way when a flush emptied the batch finds a new batch armed for later.
TEST_F(DataUpdateBatchTest, LateExpiryDoesNotSendTheNextBatchEarly) {
    Arrive();
    time_.Advance(1s);
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    time_.Advance(100ms);
    Arrive();
    time_.ExpireNow();
    EXPECT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_EQ(batch_.PendingCount(), 1u);
    time_.Advance(1s);
    EXPECT_EQ(listener_->DataCalls().size(), 2u) << "the armed timer still sends it";
}

// Message sizes that divide 10,000 and one that does not: the batch never holds more than the
// threshold, so it never reallocates, and every update goes out once, in order.
TEST_F(DataUpdateBatchTest, ThresholdSendsWhatIsHeldBeforeTheBatchWouldOutgrowItsRoom) {
    for (const size_t size : {1u, 25u, 60u, 250u, 7001u}) {
        SCOPED_TRACE(size);
        SimulatedTime time;
        auto listener = ndk::SharedRefBase::make<TimedListener>(&time);
        DataUpdateBatch batch(time.Factory());
        batch.SetDataListener(listener);
        const size_t capacity = batch.Capacity();
        ASSERT_GE(capacity, DataUpdateBatch::kBatchFlushThreshold);

        int64_t next = 0;
        while (next < 25000) {
            batch.OnDataUpdate(Metrics(size, next));
            next += static_cast<int64_t>(size);
            EXPECT_LE(batch.PendingCount(), DataUpdateBatch::kBatchFlushThreshold);
            ASSERT_EQ(batch.Capacity(), capacity) << "reallocated after " << next;
        }
        EXPECT_FALSE(listener->DataCalls().empty()) << "no threshold send within one instant";
        batch.Flush();
        int64_t expected = 0;
        for (const auto& call : listener->DataCalls()) {
            EXPECT_LE(call.size(), DataUpdateBatch::kBatchFlushThreshold);
            for (const auto& update : call) EXPECT_EQ(Stamp(update), expected++);
        }
        EXPECT_EQ(expected, next);
    }
}

TEST_F(DataUpdateBatchTest, ListLargerThanTheThresholdGoesOutAtOnceAfterWhatIsHeld) {
    batch_.OnDataUpdate(Metrics(2, 0));
    batch_.OnDataUpdate(Metrics(10000, 2));
    const auto calls = listener_->DataCalls();
    ASSERT_EQ(calls.size(), 2u) << "sent synchronously";
    EXPECT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[1].size(), 10000u);
    EXPECT_EQ(Stamp(calls[1][0]), 2);
    EXPECT_EQ(batch_.PendingCount(), 0u);
    EXPECT_FALSE(time_.armed());
    EXPECT_EQ(batch_.Capacity(), DataUpdateBatch::kReservedUpdates);
}

TEST_F(DataUpdateBatchTest, ExactlyTheThresholdStillWaitsForItsTime) {
    Arrive(9999);
    EXPECT_TRUE(listener_->DataCalls().empty());
    time_.Advance(1s);
    EXPECT_EQ(TotalUpdates(*listener_), 9999u);
}

TEST_F(DataUpdateBatchTest, PpgFoundationBypassesTheBatchAndLeavesWaitingUpdates) {
    Arrive(2);
    batch_.OnDataUpdate({Metric(static_cast<hal::DataType>(65548), 7)});
    ASSERT_EQ(listener_->DataCalls().size(), 1u);
    EXPECT_EQ(
            static_cast<int32_t>(
                    listener_->DataCalls()[0][0].get<hal::DataUpdate::Tag::metricData>().dataType),
            65548);
    EXPECT_EQ(batch_.PendingCount(), 2u);
}

TEST_F(DataUpdateBatchTest, OnlyMetricLocationAndStatsListsAreBatched) {
    hal::HealthEvent event;
    batch_.OnDataUpdate({hal::DataUpdate::make<hal::DataUpdate::Tag::healthEvent>(event)});
    batch_.OnDataUpdate({});
    EXPECT_EQ(batch_.PendingCount(), 0u);
    EXPECT_FALSE(time_.armed());
    batch_.OnDataUpdate({hal::DataUpdate::make<hal::DataUpdate::Tag::locationData>(),
                         hal::DataUpdate::make<hal::DataUpdate::Tag::statsData>()});
    EXPECT_EQ(batch_.PendingCount(), 2u);
}

TEST_F(DataUpdateBatchTest, WithoutListenerTheBatchIsDropped) {
    batch_.SetDataListener(nullptr);
    Arrive(4);
    batch_.Flush();
    EXPECT_EQ(batch_.PendingCount(), 0u);
    batch_.SetDataListener(listener_);
    batch_.Flush();
    EXPECT_TRUE(listener_->DataCalls().empty());
}

// The daemon's own clock and timer send the batch.
TEST(DataUpdateBatchBootTimeTest, TimerSendsTheBatch) {
    auto listener = ndk::SharedRefBase::make<RecordingListener>();
    DataUpdateBatch batch;
    batch.SetDataListener(listener);
    batch.OnDataUpdate(Metrics(2));
    batch.OnDataUpdate(Metrics(3, 2));
    ASSERT_TRUE(listener->WaitFor([](const auto& l) { return TotalUpdates(l) == 5; }));
    batch.OnDataUpdate(Metrics(1, 5));
    ASSERT_TRUE(listener->WaitFor([](const auto& l) { return TotalUpdates(l) == 6; }));
    EXPECT_EQ(batch.PendingCount(), 0u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
