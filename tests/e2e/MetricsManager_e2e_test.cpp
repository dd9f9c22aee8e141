// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub with the metrics manager nanoapp, during an interval workout: pace and speed reach the
// platform with their statistics for the workout and for each segment, each tagged with its
// segment; and when the hub goes away in the middle of a segment and the nanoapp comes back
// having forgotten everything, the daemon gives it back the workout's and the segment's timing
// (no duration goes back) and statistics, so that the statistics carry on instead of starting
// again.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "sim/ContextHubSimulator.h"
#include "sim/MetricsManagerNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace mm = ::orx_hal::metrics_manager;
using namespace std::chrono_literals;
using testing_support::RecordingListener;
using Metric = sim::MetricsManagerNanoapp::Metric;

const std::vector<hal::DataType> kWorkoutTypes = {hal::DataType::PACE, hal::DataType::PACE_STATS,
                                                  hal::DataType::SPEED, hal::DataType::SPEED_STATS};

hal::AggregationConfig Segment() {
    hal::AggregationConfig config;
    config.dataTypes = {hal::DataType::PACE_STATS, hal::DataType::SPEED_STATS};
    config.aggregationType = hal::AggregationType::SEGMENT;
    config.optionalSegmentExerciseType = hal::ExerciseType::RUNNING;
    return config;
}

// The statistics the listener received last for `type` and the span `segment` (absent: the
// whole workout).
std::optional<hal::StatsData> LastStats(const RecordingListener& listener, hal::DataType type,
                                        std::optional<int32_t> segment) {
    std::optional<hal::StatsData> last;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::statsData) continue;
            const hal::StatsData& stats = update.get<hal::DataUpdate::statsData>();
            const std::optional<int32_t> span =
                    stats.aggregationInfo ? std::optional(stats.aggregationInfo->id) : std::nullopt;
            if (stats.dataType == type && span == segment) last = stats;
        }
    }
    return last;
}

const hal::StatsValue::FloatStatsValue& Floats(const hal::StatsData& stats) {
    return stats.value.get<hal::StatsValue::floatStatsValue>();
}

class MetricsManagerEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        // Running all the time, at about 3 m/s.
        sim::PersonModel::Options person;
        person.plan = {{sim::Activity::kRunning, 3600000, 0.0}};
        nanoapp_ = std::make_shared<sim::MetricsManagerNanoapp>(
                sim::PersonModel(person), sim::MetricsManagerNanoapp::Options{});
        ASSERT_TRUE(hub_.AddNanoapp(nanoapp_));
        ASSERT_TRUE(hub_.Start());

        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());

        hal::TrackingConfig config;
        config.exerciseType = hal::ExerciseType::RUNNING;
        config.maxReportLatencyMs = 0;
        hal::AggregationConfigWithStartInfo first;
        first.id = 1;
        first.aggregationConfig = Segment();
        ASSERT_TRUE(
                service_->startTrackingWithAggregations(config, kWorkoutTypes, {}, false, {first})
                        .isOk());
        // Started and subscribed.
        ASSERT_TRUE(nanoapp_->WaitUntil(
                [&] {
                    const auto requests = nanoapp_->ReceivedRequests();
                    return !requests.empty() && requests.back().has_request_data() &&
                           nanoapp_->Workout().has_value();
                },
                10s));
    }
    void TearDown() override {
        hub_.Stop();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
    }

    // Runs `seconds` of the workout and waits until the platform has the segment's speed
    // statistics of the last second.
    void Run(uint32_t seconds, int32_t segment) {
        const size_t before = nanoapp_->Sent().size();
        nanoapp_->Tick(seconds);
        ASSERT_GT(nanoapp_->Sent().size(), before) << "the nanoapp sent nothing";
        const uint64_t last_ns = nanoapp_->Sent().back().instant_data(0).timestamp_ns();
        ASSERT_TRUE(listener_->WaitFor(
                [&](const RecordingListener&) {
                    const auto stats = LastStats(*listener_, hal::DataType::SPEED_STATS, segment);
                    return stats && static_cast<uint64_t>(stats->timestampNanos) == last_ns;
                },
                10s))
                << "segment " << segment;
    }

    // Waits until the nanoapp, after its first `seen` requests, has been told to resume and
    // subscribed again: the daemon's requests reach it on the hub's own thread.
    bool WaitForResumeAfter(size_t seen) {
        return nanoapp_->WaitUntil(
                [&] {
                    const std::vector<mm::Request> requests = nanoapp_->ReceivedRequests();
                    bool resumed = false;
                    for (size_t i = seen; i < requests.size(); ++i) {
                        resumed = resumed || requests[i].has_resume_workout();
                        if (resumed &&
                            requests[i].request_data().delivery_type() == ::orx_hal::STREAMING) {
                            return true;
                        }
                    }
                    return false;
                },
                20s);
    }
    void StartSegment() {
        const size_t seen = nanoapp_->ReceivedRequests().size();
        ASSERT_TRUE(service_->startNewAggregations({Segment()}).isOk());
        ASSERT_TRUE(WaitForResumeAfter(seen));
    }

    // The start and resume requests the nanoapp received, in order: (workout active duration,
    // segment active duration when given).
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> Timings() const {
        std::vector<std::pair<uint64_t, std::optional<uint64_t>>> timings;
        for (const mm::Request& request : nanoapp_->ReceivedRequests()) {
            const auto& durations = request.has_start_workout()
                                            ? request.start_workout().duration_configs()
                                            : request.resume_workout().duration_configs();
            if (!request.has_start_workout() && !request.has_resume_workout()) continue;
            EXPECT_EQ(durations.size(), 2);
            if (durations.size() != 2) continue;
            timings.emplace_back(durations[0].active_duration_ns(),
                                 durations[1].has_active_duration_ns()
                                         ? std::optional(durations[1].active_duration_ns())
                                         : std::nullopt);
        }
        return timings;
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::MetricsManagerNanoapp> nanoapp_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(MetricsManagerEndToEndTest, PaceAndSpeedWithStatisticsPerWorkoutAndPerSegment) {
    Run(5, 1);
    StartSegment();
    ASSERT_EQ(nanoapp_->SegmentId(), std::optional<uint32_t>(2));
    Run(3, 2);

    // Instant pace in milliseconds per kilometre, matching speed.
    std::optional<float> pace;
    std::optional<float> speed;
    for (const auto& call : listener_->DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            const hal::MetricData& metric = update.get<hal::DataUpdate::metricData>();
            const float value = metric.value.get<hal::MetricValue::floatValue>();
            if (metric.dataType == hal::DataType::PACE) pace = value;
            if (metric.dataType == hal::DataType::SPEED) speed = value;
        }
    }
    ASSERT_TRUE(pace && speed);
    EXPECT_NEAR(*speed, 3.0, 0.1);
    EXPECT_NEAR(*pace * *speed, 1e6, 10);

    // The workout's statistics span both segments; each segment's only its own samples.
    const auto workout = LastStats(*listener_, hal::DataType::SPEED_STATS, std::nullopt);
    const auto first = LastStats(*listener_, hal::DataType::SPEED_STATS, 1);
    const auto second = LastStats(*listener_, hal::DataType::SPEED_STATS, 2);
    const auto second_pace = LastStats(*listener_, hal::DataType::PACE_STATS, 2);
    ASSERT_TRUE(workout && first && second && second_pace);
    const sim::MetricsManagerNanoapp::Stats nanoapp_speed =
            nanoapp_->Workout()->stats[static_cast<size_t>(Metric::kSpeed)];
    const sim::MetricsManagerNanoapp::Stats segment_speed =
            nanoapp_->Segment()->stats[static_cast<size_t>(Metric::kSpeed)];
    EXPECT_EQ(nanoapp_speed.count, 8u);
    EXPECT_FLOAT_EQ(Floats(*workout).maximumValue, nanoapp_speed.maximum);
    EXPECT_FLOAT_EQ(Floats(*workout).averageValue, nanoapp_speed.Average());
    EXPECT_EQ(segment_speed.count, 3u);
    EXPECT_FLOAT_EQ(Floats(*second).averageValue, segment_speed.Average());
    EXPECT_NE(Floats(*second).averageValue, Floats(*workout).averageValue);
    EXPECT_EQ(second->aggregationInfo->aggregationType, hal::AggregationType::SEGMENT);
    EXPECT_NEAR(Floats(*second_pace).averageValue * Floats(*second).averageValue, 1e6, 1e3);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

TEST_F(MetricsManagerEndToEndTest, AHubDropDuringASegmentRestoresTimingAndStatistics) {
    Run(4, 1);
    StartSegment();
    Run(6, 2);
    const hal::StatsData workout_before =
            *LastStats(*listener_, hal::DataType::SPEED_STATS, std::nullopt);
    const hal::StatsData segment_before = *LastStats(*listener_, hal::DataType::SPEED_STATS, 2);
    const size_t timings_before = Timings().size();
    const size_t requests_before = nanoapp_->ReceivedRequests().size();
    std::this_thread::sleep_for(20ms);  // so that the daemon's clock shows the segment running

    // The hub restarts: the connection drops and the nanoapp is reloaded, forgetting all.
    const uint32_t connections = hub_.GetTraffic().connections;
    ASSERT_TRUE(hub_.DropConnection());
    nanoapp_->ResetState();
    ASSERT_TRUE(hub_.WaitUntil(
            [&](const auto& traffic) {
                return traffic.connected && traffic.connections > connections;
            },
            20s));
    ASSERT_TRUE(WaitForResumeAfter(requests_before)) << "the workout was not resumed";
    ASSERT_GT(Timings().size(), timings_before);

    // What the daemon replayed: offsets first, then the resume of the same segment.
    const std::vector<mm::Request> requests = nanoapp_->ReceivedRequests();
    std::optional<mm::Request> segment_speed_offset;
    for (size_t i = requests_before; i < requests.size(); ++i) {
        const mm::Request& request = requests[i];
        if (request.has_set_initial_value() && request.set_initial_value().has_pace_speed_stats() &&
            request.has_target_segment_providers()) {
            segment_speed_offset = request;
        }
        if (request.has_resume_workout()) {
            bool names_segment = false;
            for (const auto& config : request.resume_workout().aggregation_configs()) {
                names_segment = names_segment || config.segment_id() == 2;
            }
            EXPECT_TRUE(names_segment) << "the resume forgot the segment";
            break;
        }
    }
    ASSERT_TRUE(segment_speed_offset.has_value()) << "no segment statistics offset";
    const auto& offered = segment_speed_offset->set_initial_value().pace_speed_stats().speed();
    EXPECT_FLOAT_EQ(offered.maximum(), Floats(segment_before).maximumValue);
    EXPECT_FLOAT_EQ(offered.minimum(), Floats(segment_before).minimumValue);
    EXPECT_EQ(nanoapp_->SegmentId(), std::optional<uint32_t>(2));

    // No duration goes back: each resume carries at least the active time of the one before,
    // for the workout and for the segment.
    const auto timings = Timings();
    ASSERT_GE(timings.size(), 3u);
    for (size_t i = 1; i < timings.size(); ++i) {
        EXPECT_GE(timings[i].first, timings[i - 1].first) << "workout, request " << i;
    }
    ASSERT_TRUE(timings.back().second.has_value()) << "the segment's duration was not given";
    EXPECT_GT(timings.back().second, 0u);
    EXPECT_GE(timings.back().first, *timings.back().second);

    // The statistics carry on from where they were, for the workout and for the segment.
    Run(2, 2);
    const hal::StatsData workout_after =
            *LastStats(*listener_, hal::DataType::SPEED_STATS, std::nullopt);
    const hal::StatsData segment_after = *LastStats(*listener_, hal::DataType::SPEED_STATS, 2);
    EXPECT_LE(Floats(workout_after).minimumValue, Floats(workout_before).minimumValue);
    EXPECT_GE(Floats(workout_after).maximumValue, Floats(workout_before).maximumValue);
    EXPECT_LE(Floats(segment_after).minimumValue, Floats(segment_before).minimumValue);
    EXPECT_GE(Floats(segment_after).maximumValue, Floats(segment_before).maximumValue);
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
