// The whole daemon, started exactly as healthservicesd starts it on a watch with cardio load,
// against the simulated context hub with the cardio load nanoapp: the day's cardio load reaches
// the platform and survives a restart of the daemon and of the nanoapp (a reboot): the new daemon
// gives the nanoapp the last total from its file, so the total of the day carries on instead of
// going back to zero; and a workout's cardio load reaches the platform.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "PersistentFile.h"
#include "PersistentFileWriter.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "clients/cardio_load/CardioLoadClient.h"
#include "orx_hal_oem.pb.h"
#include "sim/CardioLoadNanoapp.h"
#include "sim/ContextHubSimulator.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace cl = ::orx_hal::oem::cardio_load;
using namespace std::chrono_literals;
using testing_support::RecordingListener;

constexpr auto kTimeout = 10s;
const hal::DataType kPassive =
        static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_CARDIO_LOAD_PASSIVE);
const hal::DataType kActive =
        static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_CARDIO_LOAD_ACTIVE);

// The cardio load values of `type` the listener received, in order.
std::vector<cl::CardioLoadData> Loads(const RecordingListener& listener, hal::DataType type) {
    std::vector<cl::CardioLoadData> loads;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            const hal::MetricData& metric = update.get<hal::DataUpdate::metricData>();
            if (metric.dataType != type || metric.value.getTag() != hal::MetricValue::byteValue) {
                continue;
            }
            const auto& bytes = metric.value.get<hal::MetricValue::byteValue>();
            loads.emplace_back();
            EXPECT_TRUE(loads.back().ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        }
    }
    return loads;
}

class CardioLoadEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
        StartHub();
        StartDaemon();
    }
    void TearDown() override {
        StopDaemon();
        hub_->Stop();
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    // A context hub whose cardio load nanoapp starts afresh, the person running, one sample a
    // minute.
    void StartHub() {
        sim::PersonModel::Options person;
        person.plan = {{sim::Activity::kRunning, 3600000, 0.0}};
        sim::CardioLoadNanoapp::Options options;
        options.sample_period_ms = 60000;
        nanoapp_ = std::make_shared<sim::CardioLoadNanoapp>(sim::PersonModel(person), options);
        hub_ = std::make_unique<sim::ContextHubSimulator>();
        ASSERT_TRUE(hub_->AddNanoapp(nanoapp_));
        ASSERT_TRUE(hub_->Start());
    }

    void StartDaemon() {
        binder_test::ResetServiceManager();
        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        listener_ = ndk::SharedRefBase::make<RecordingListener>();
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
    }
    // As the process ends: what the file writer had not written yet is lost with it.
    void StopDaemon() {
        service_.reset();
        binder_test::ResetServiceManager();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        EXPECT_TRUE(PersistentFileWriter::Instance().ResetForTest(kTimeout));
    }

    // Starts tracking `type` and waits until the nanoapp delivers it.
    void Track(hal::ExerciseType exercise, hal::DataType type, cl::DataType counter) {
        hal::TrackingConfig config;
        config.exerciseType = exercise;
        config.maxReportLatencyMs = 0;
        ASSERT_TRUE(service_->startTracking(config, {type}, {}, false).isOk());
        ASSERT_TRUE(nanoapp_->WaitUntil(
                [&] {
                    const auto requests = nanoapp_->ReceivedRequests();
                    return !requests.empty() && requests.back().has_request_data() &&
                           requests.back().request_data().delivery_type() == ::orx_hal::STREAMING &&
                           requests.back().request_data().data_types(0) == counter;
                },
                kTimeout));
    }
    // Ticks and waits until the listener has the value the nanoapp sent last.
    std::vector<cl::CardioLoadData> RunAndCollect(uint32_t minutes, hal::DataType type) {
        const size_t before = nanoapp_->Sent().size();
        nanoapp_->Tick(minutes);
        EXPECT_GT(nanoapp_->Sent().size(), before) << "the nanoapp sent nothing";
        const float last = nanoapp_->Sent().back().timestamped_data(0).data().total_load();
        EXPECT_TRUE(listener_->WaitFor(
                [&](const RecordingListener& listener) {
                    const auto loads = Loads(listener, type);
                    return !loads.empty() && loads.back().total_load() == last;
                },
                kTimeout));
        return Loads(*listener_, type);
    }

    testing_support::TempHostRoot root_;
    std::unique_ptr<sim::ContextHubSimulator> hub_;
    std::shared_ptr<sim::CardioLoadNanoapp> nanoapp_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_;
};

TEST_F(CardioLoadEndToEndTest, DayTotalSurvivesARestartOfDaemonAndNanoapp) {
    Track(hal::ExerciseType::NONE, kPassive, cl::ALWAYS_ON);
    const std::vector<cl::CardioLoadData> before = RunAndCollect(20, kPassive);
    ASSERT_EQ(before.size(), 20u);
    const float day_total = before.back().total_load();
    ASSERT_GT(day_total, 10.0f);
    ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kTimeout));

    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());

    // A reboot: the daemon ends, the hub and its nanoapp start again knowing nothing, and so
    // does the daemon, on the same storage.
    StopDaemon();
    hub_->Stop();
    StartHub();
    StartDaemon();
    Track(hal::ExerciseType::NONE, kPassive, cl::ALWAYS_ON);
    std::optional<cl::CardioLoadData> restored;
    for (const cl::Request& request : nanoapp_->ReceivedRequests()) {
        if (request.set_initial_value().init_data().has_always_on()) {
            restored = request.set_initial_value().init_data().always_on();
        }
    }
    ASSERT_TRUE(restored.has_value()) << "the new daemon gave the nanoapp no initial value";
    EXPECT_EQ(restored->total_load(), day_total);

    const std::vector<cl::CardioLoadData> after = RunAndCollect(5, kPassive);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_GT(after.front().total_load(), day_total);
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_GT(after[i].total_load(), after[i - 1].total_load());
    }
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

TEST_F(CardioLoadEndToEndTest, WorkoutLoadReachesThePlatform) {
    Track(hal::ExerciseType::RUNNING, kActive, cl::WORKOUT);
    ASSERT_TRUE(nanoapp_->WorkoutTotal().has_value());
    ASSERT_TRUE(nanoapp_->UserParameters().has_value()) << "no user parameters pushed";

    const std::vector<cl::CardioLoadData> loads = RunAndCollect(10, kActive);
    ASSERT_EQ(loads.size(), 10u);
    EXPECT_GT(loads.front().total_load(), 0.0f);
    EXPECT_GT(loads.front().minute_load(), 0.0f);
    EXPECT_FLOAT_EQ(loads.back().total_load(), static_cast<float>(*nanoapp_->WorkoutTotal()));
    // Only the day's total is kept on the disk.
    ASSERT_TRUE(PersistentFileWriter::Instance().WaitIdle(kTimeout));
    EXPECT_FALSE(PersistentFileExists(CardioLoadClient::kLastAlwaysOnFilePath));

    ASSERT_TRUE(service_->stopTracking({kActive}).isOk());
    ASSERT_TRUE(
            nanoapp_->WaitUntil([&] { return !nanoapp_->WorkoutTotal().has_value(); }, kTimeout));
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
