// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub with the night-time SpO2, skin temperature and UDPA nanoapps, on a watch that has all three
// (device type 1):
//  - a night: every reading of the three nanoapps reaches the platform once, in order, with the
//    accuracy of its type, across a connection the hub drops while the nanoapps go on measuring;
//    each connection starts with the host's boot time and then the subscription again;
//  - a flush naming the three completes at once without asking their nanoapps (their data types
//    are not flushed), and what the nanoapps hold arrives with their next batch.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "mapping/TimeUtils.h"
#include "sim/ContextHubSimulator.h"
#include "sim/OemAlwaysOnNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
using namespace std::chrono_literals;
using sim::OemAlwaysOnNanoapp;
using testing_support::RecordingListener;
using Kind = OemAlwaysOnNanoapp::Kind;
using Type = OemAlwaysOnNanoapp::HostRequest::Type;

constexpr auto kTimeout = 10s;
constexpr uint64_t kStartNs = 1'000'000'000;
// The device-private data types of the three, and the accuracy the platform gets with each.
struct Served {
    Kind kind;
    hal::DataType type;
    int32_t accuracy;
};
constexpr Served kServed[] = {
        {Kind::kNighttimeSpo2, static_cast<hal::DataType>(65538), 0},  // unknown
        {Kind::kSkinTemp, static_cast<hal::DataType>(65540), 5},       // high
        {Kind::kUdpa, static_cast<hal::DataType>(65543), 0},           // unknown
};

// The values of `type` the platform received, in order.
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

class OemAlwaysOnEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        setenv("HEALTHSERVICES_DEVICE_TYPE", "1", 1);
        sim::PersonModel::Options person;
        sim::PersonSegment asleep{sim::Activity::kResting, 8 * 3600000, 0.0};
        asleep.pursuit = sim::Pursuit::kSleeping;
        person.plan = {asleep};
        OemAlwaysOnNanoapp::Options options;
        options.sample_period_ms = 60000;
        options.start_time_ns = kStartNs;
        for (const Served& served : kServed) {
            nanoapps_.push_back(std::make_shared<OemAlwaysOnNanoapp>(
                    served.kind, sim::PersonModel(person), options));
            ASSERT_TRUE(hub_.AddNanoapp(nanoapps_.back()));
        }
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
        for (const auto& nanoapp : nanoapps_) {
            EXPECT_EQ(nanoapp->ProtocolErrors(), std::vector<std::string>{})
                    << OemAlwaysOnNanoapp::Name(nanoapp->kind());
        }
    }

    void StartTracking(std::vector<hal::DataType> types) {
        hal::TrackingConfig passive;
        passive.exerciseType = hal::ExerciseType::NONE;
        passive.maxReportLatencyMs = 0;
        ASSERT_TRUE(service_->startTracking(passive, types, {}, false).isOk());
    }
    // Waits until the nanoapp has `pushes` boot times and a subscription after the last of them.
    bool WaitForConnection(const OemAlwaysOnNanoapp& nanoapp, size_t pushes) {
        return nanoapp.WaitUntil(
                [&] {
                    size_t seen = 0;
                    bool subscribed_after = false;
                    for (const auto& request : nanoapp.ReceivedRequests()) {
                        if (request.type == Type::kPushConfiguration) {
                            ++seen;
                            subscribed_after = false;
                        } else if (request.type == Type::kRequestData &&
                                   request.delivery_type == ::orx_hal::BATCHING) {
                            subscribed_after = seen > 0;
                        }
                    }
                    return seen == pushes && subscribed_after;
                },
                kTimeout);
    }
    bool WaitForValues(hal::DataType type, size_t count) {
        return listener_->WaitFor(
                [&](const RecordingListener& listener) {
                    return Metrics(listener, type).size() >= count;
                },
                kTimeout);
    }
    // What the platform received of the nanoapp's type is exactly what it sent, in order.
    void ExpectReceivedAsSent(const Served& served, const OemAlwaysOnNanoapp& nanoapp) {
        SCOPED_TRACE(OemAlwaysOnNanoapp::Name(served.kind));
        const auto sent = nanoapp.SentReadings();
        const auto received = Metrics(*listener_, served.type);
        ASSERT_EQ(received.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(static_cast<uint64_t>(received[i].timestampNanos), sent[i].timestamp_ns);
            ASSERT_EQ(received[i].value.getTag(), hal::MetricValue::byteValue);
            const auto& bytes = received[i].value.get<hal::MetricValue::byteValue>();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), sent[i].bytes) << "value " << i;
            EXPECT_EQ(received[i].accuracy, served.accuracy);
        }
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::vector<std::shared_ptr<OemAlwaysOnNanoapp>> nanoapps_;  // in the order of kServed
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(OemAlwaysOnEndToEndTest, NightReachesThePlatformOnceAndInOrderAcrossALostConnection) {
    StartTracking({kServed[0].type, kServed[1].type, kServed[2].type});
    for (const auto& nanoapp : nanoapps_) ASSERT_TRUE(WaitForConnection(*nanoapp, 1));

    // Two batches of five minutes each.
    for (const auto& nanoapp : nanoapps_) nanoapp->Tick(10);
    for (const Served& served : kServed) ASSERT_TRUE(WaitForValues(served.type, 10));

    // The hub drops the connection and refuses the next for a moment: the nanoapps measure on,
    // and the batch due meanwhile cannot go.
    hub_.RefuseConnectionsFor(1500ms);
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(hub_.WaitUntil(
            [](const sim::ContextHubSimulator::Traffic& traffic) { return !traffic.connected; },
            kTimeout));
    for (const auto& nanoapp : nanoapps_) {
        nanoapp->Tick(7);
        EXPECT_EQ(nanoapp->BufferedReadings(), 7u);
    }
    // Back: the boot time again, then the subscription; then, with the next reading, everything
    // measured meanwhile.
    for (const auto& nanoapp : nanoapps_) ASSERT_TRUE(WaitForConnection(*nanoapp, 2));
    for (const auto& nanoapp : nanoapps_) nanoapp->Tick(1);
    for (const Served& served : kServed) ASSERT_TRUE(WaitForValues(served.type, 18));

    const uint64_t boot_ns = GetHostBootTimestampNano();
    for (size_t i = 0; i < nanoapps_.size(); ++i) {
        ExpectReceivedAsSent(kServed[i], *nanoapps_[i]);
        const auto readings = nanoapps_[i]->SentReadings();
        ASSERT_EQ(readings.size(), 18u);
        for (size_t r = 0; r < readings.size(); ++r) {
            EXPECT_EQ(readings[r].timestamp_ns, kStartNs + (r + 1) * 60'000'000'000ull);
        }
        // Each connection pushed the boot time, the same one (give or take the clocks' reading).
        const auto pushes = nanoapps_[i]->BootTimesPushed();
        ASSERT_EQ(pushes.size(), 2u);
        for (uint64_t push : pushes) {
            EXPECT_LT(push > boot_ns ? push - boot_ns : boot_ns - push, 50'000'000u);
        }
    }
}

// The opaque always-on types are not flushed: a flush naming them completes at once, and what
// their nanoapps hold comes with their next batch.
TEST_F(OemAlwaysOnEndToEndTest, FlushNamingTheOpaqueTypesCompletesWithoutAskingTheirNanoapps) {
    StartTracking({kServed[0].type, kServed[1].type, kServed[2].type});
    for (const auto& nanoapp : nanoapps_) {
        ASSERT_TRUE(WaitForConnection(*nanoapp, 1));
        nanoapp->Tick(3);  // short of a batch
    }
    ASSERT_TRUE(service_->flush(7, {kServed[0].type, kServed[1].type, kServed[2].type}).isOk());
    ASSERT_TRUE(listener_->WaitFor(
            [](const RecordingListener& listener) {
                const auto flushes = listener.FlushCalls();
                return std::find(flushes.begin(), flushes.end(), 7) != flushes.end();
            },
            kTimeout));
    for (size_t i = 0; i < nanoapps_.size(); ++i) {
        EXPECT_EQ(nanoapps_[i]->BufferedReadings(), 3u);
        for (const auto& request : nanoapps_[i]->ReceivedRequests()) {
            EXPECT_NE(request.delivery_type, ::orx_hal::FLUSH);
        }
        nanoapps_[i]->Tick(2);
        ASSERT_TRUE(WaitForValues(kServed[i].type, 5));
        ExpectReceivedAsSent(kServed[i], *nanoapps_[i]);
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
