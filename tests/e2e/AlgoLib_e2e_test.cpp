// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub where the algorithm-library nanoapp and the hmo calories nanoapp play one app id (0x003000),
// on a watch with stress cues, site data and swimming (device type 1):
//  - the night: the sleep the nanoapp classifies and a low heart-rate alert with the samples of
//    its stretch reach the platform as health events, while the calories go on;
//  - the pool swim: the laps counted in the pool length set through the settings reach the
//    platform, and carry on without a gap or a repeat after the hub drops the connection in the
//    middle of the swim.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "sim/AlgoLibNanoapp.h"
#include "sim/ContextHubSimulator.h"
#include "sim/HmoNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace trovik = ::orx_hal::trovik;
namespace msg = ::hmo::msg;
using namespace std::chrono_literals;
using testing_support::RecordingListener;

constexpr auto kTimeout = 10s;
// The platform's health event types: the sleep classifier's "asleep" and the low heart-rate
// alert (notification type 1 of the nanoapp).
constexpr int32_t kAsleepEvent = 1;
constexpr int32_t kLowHeartRateEvent = 3;

std::vector<hal::HealthEvent> HealthEvents(const RecordingListener& listener) {
    std::vector<hal::HealthEvent> events;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() == hal::DataUpdate::healthEvent) {
                events.push_back(update.get<hal::DataUpdate::healthEvent>());
            }
        }
    }
    return events;
}

// The metric values of `type` the platform received, in order.
std::vector<hal::MetricData> Metrics(const RecordingListener& listener, hal::DataType type) {
    std::vector<hal::MetricData> metrics;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            const hal::MetricData& metric = update.get<hal::DataUpdate::metricData>();
            if (metric.dataType == type) metrics.push_back(metric);
        }
    }
    return metrics;
}

class AlgoLibEndToEndTest : public ::testing::Test {
  protected:
    void Start(std::vector<sim::PersonSegment> plan) {
        binder_test::ResetServiceManager();
        setenv("HEALTHSERVICES_DEVICE_TYPE", "1", 1);
        sim::PersonModel::Options person;
        person.plan = std::move(plan);
        sim::AlgoLibNanoapp::Options options;
        options.start_time_ns = 1'000'000'000;
        algo_lib_ = std::make_shared<sim::AlgoLibNanoapp>(sim::PersonModel(person), options);
        calories_ = std::make_shared<sim::HmoNanoapp>(
                MakeNanoappId(kWellnessAppNumber),
                std::vector<msg::CanonicalType>{msg::CANONICAL_TYPE_CALORIES});
        ASSERT_TRUE(hub_.AddNanoapp(calories_));
        ASSERT_TRUE(hub_.ShareNanoappId(algo_lib_, &sim::AlgoLibNanoapp::IsRequest));
        ASSERT_TRUE(hub_.Start());

        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
    }
    void TearDown() override {
        hub_.Stop();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
        if (algo_lib_) {
            EXPECT_EQ(algo_lib_->ProtocolErrors(), std::vector<std::string>{});
        }
    }

    // Waits until the algorithm library has received a request after its first `seen` that
    // satisfies `match`.
    bool WaitForRequest(size_t seen, const std::function<bool(const trovik::Request&)>& match) {
        return algo_lib_->WaitUntil(
                [&] {
                    const auto requests = algo_lib_->ReceivedRequests();
                    for (size_t i = seen; i < requests.size(); ++i) {
                        if (match(requests[i])) return true;
                    }
                    return false;
                },
                kTimeout);
    }
    // The calories reach the platform: the hmo nanoapp sharing the id works alongside.
    void ExpectCaloriesFlow(hal::DataType type, msg::DataTypeDerivation view) {
        ASSERT_TRUE(calories_->WaitUntil(
                [&] { return calories_->IsTracking(msg::CANONICAL_TYPE_CALORIES, view); },
                kTimeout));
        calories_->Tick(3);
        EXPECT_TRUE(listener_->WaitFor(
                [&](const RecordingListener& listener) { return !Metrics(listener, type).empty(); },
                kTimeout))
                << "no calories";
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::AlgoLibNanoapp> algo_lib_;
    std::shared_ptr<sim::HmoNanoapp> calories_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(AlgoLibEndToEndTest, NightBringsSleepAndALowHeartRateAlertWithItsSamples) {
    sim::PersonSegment asleep{sim::Activity::kResting, 20 * 60000, 0.0};
    asleep.pursuit = sim::Pursuit::kSleeping;
    Start({{sim::Activity::kResting, 60000, 0.0}, asleep, {sim::Activity::kResting, 600000, 0.0}});

    ASSERT_TRUE(service_->setHeartRateAlertParams(
                                {.alertType = 1, .durationSeconds = 120, .thresholdBpm = 55})
                        .isOk());
    hal::TrackingConfig passive;
    passive.exerciseType = hal::ExerciseType::NONE;
    passive.maxReportLatencyMs = 0;
    ASSERT_TRUE(service_->startTracking(passive,
                                        {hal::DataType::SLEEP_DETECTION,
                                         hal::DataType::PASSIVE_ALL_CALORIES},
                                        {}, false)
                        .isOk());
    // The alert parameters and the sleep subscription reached the nanoapp, and the calories
    // flow from its hmo neighbour.
    ASSERT_TRUE(WaitForRequest(0, [](const trovik::Request& request) {
        return request.push_configuration().low_heart_rate_alert_params().threshold_bpm() == 55;
    }));
    ASSERT_TRUE(WaitForRequest(0, [](const trovik::Request& request) {
        return request.has_request_data() &&
               request.request_data().delivery_type() == ::orx_hal::UNSPECIFIED;
    }));
    ExpectCaloriesFlow(hal::DataType::PASSIVE_ALL_CALORIES,
                       msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);

    algo_lib_->Tick(25 * 60);
    ASSERT_TRUE(listener_->WaitFor(
            [](const RecordingListener& listener) {
                bool asleep = false;
                bool alert = false;
                for (const hal::HealthEvent& event : HealthEvents(listener)) {
                    asleep = asleep || event.type == kAsleepEvent;
                    alert = alert || event.type == kLowHeartRateEvent;
                }
                return asleep && alert;
            },
            kTimeout));
    for (const hal::HealthEvent& event : HealthEvents(*listener_)) {
        if (event.type != kLowHeartRateEvent) continue;
        // The samples of the stretch below the threshold, two minutes of them, in order.
        ASSERT_GE(event.heartRateSamples.size(), 2u);
        int64_t previous = 0;
        for (const hal::MetricData& sample : event.heartRateSamples) {
            EXPECT_EQ(sample.dataType, hal::DataType::HEART_RATE_BPM);
            EXPECT_LT(sample.value.get<hal::MetricValue::floatValue>(), 55.0f);
            EXPECT_GT(sample.timestampNanos, previous);
            previous = sample.timestampNanos;
        }
        EXPECT_GE(event.heartRateSamples.back().timestampNanos -
                          event.heartRateSamples.front().timestampNanos,
                  119'000'000'000);
    }
    EXPECT_EQ(algo_lib_->AlertsSent(sim::AlgoLibNanoapp::kLowHeartRateAlert), 1u);
}

TEST_F(AlgoLibEndToEndTest, PoolSwimLapsCarryOnAcrossALostConnection) {
    sim::PersonSegment swim{sim::Activity::kResting, 3600000, 0.0};
    swim.pursuit = sim::Pursuit::kSwimming;
    Start({swim});

    ASSERT_TRUE(service_->setSwimmingPoolLength(50).isOk());
    hal::TrackingConfig workout;
    workout.exerciseType = hal::ExerciseType::INDOOR_SWIMMING;
    workout.maxReportLatencyMs = 0;
    ASSERT_TRUE(service_->startTracking(workout,
                                        {hal::DataType::EXERCISE_SWIM_LAP_COUNT,
                                         hal::DataType::EXERCISE_ALL_CALORIES},
                                        {}, false)
                        .isOk());
    ASSERT_TRUE(WaitForRequest(0, [](const trovik::Request& request) {
        const auto& pool = request.push_configuration().swim_configuration();
        return pool.pool_length() == 50 &&
               pool.pool_length_unit() ==
                       ::orx_hal::oem::swim::SwimConfiguration::POOL_LENGTH_UNIT_METERS;
    }));
    ASSERT_TRUE(algo_lib_->WaitUntil(
            [&] { return algo_lib_->WorkoutRunning(trovik::PROVIDER_ID_SWIM); }, kTimeout));
    ExpectCaloriesFlow(hal::DataType::EXERCISE_ALL_CALORIES,
                       msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);

    const auto laps_reach = [&](int32_t laps) {
        return listener_->WaitFor(
                [laps](const RecordingListener& listener) {
                    const auto metrics = Metrics(listener, hal::DataType::EXERCISE_SWIM_LAP_COUNT);
                    return !metrics.empty() &&
                           metrics.back().value.get<hal::MetricValue::intValue>() >= laps;
                },
                kTimeout);
    };
    // 0.9 m/s in a 50 m pool: a lap every 55.6 s.
    algo_lib_->Tick(170);
    ASSERT_TRUE(laps_reach(3));

    const size_t seen = algo_lib_->ReceivedRequests().size();
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(WaitForRequest(seen, [](const trovik::Request& request) {
        return request.provider_id() == trovik::PROVIDER_ID_SWIM && request.has_resume_workout();
    }));
    algo_lib_->Tick(120);
    ASSERT_TRUE(laps_reach(5));

    std::vector<int32_t> laps;
    for (const hal::MetricData& metric :
         Metrics(*listener_, hal::DataType::EXERCISE_SWIM_LAP_COUNT)) {
        laps.push_back(metric.value.get<hal::MetricValue::intValue>());
    }
    EXPECT_EQ(laps, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
