// The whole daemon on a watch with PPG foundation, started as healthservicesd starts it, with the
// simulator playing the coprocessor's debug-log service: the sets it writes reach the platform
// as PPG foundation data updates through the real service, in order, and their files are
// deleted; a set cut short or never finished delivers nothing half-written.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappConnectionsManager.h"
#include "PersistentFileWriter.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "clients/debug_log/DebugLogServiceFileParser.h"
#include "orx_hal_oem.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DebugLogWriter.h"
#include "sim/JsonReader.h"
#include "support/RecordingListener.h"
#include "support/SimulatorProcess.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RecordingListener;
using Bytes = std::vector<uint8_t>;

// Follows PPG foundation records from debug-log files on disk to a platform listener, first inside
// the test process and then through the simulator run as a separate process. The fixture turns the
// capability on, makes sure the writer's directory exists, then starts the hub and the service and
// registers a recording listener, in that order. Its tests write sets, wait until the listener
// holds as many payloads as expected, compare them byte for byte and look for leftover files. The
// scenario test uses none of that state and judges the simulator's JSON trace instead.
constexpr auto kTimeout = 10s;
// The value comes from the proto's OEM metric enum and is cast to the HAL type so that it compares
// directly with an update's dataType.
const hal::DataType kPpgFoundation =
        static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_PPG_FOUNDATION);

// The PPG foundation payloads the listener received, in order.
std::vector<Bytes> Payloads(const RecordingListener& listener) {
    std::vector<Bytes> payloads;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            const hal::MetricData& metric = update.get<hal::DataUpdate::metricData>();
            if (metric.dataType != kPpgFoundation ||
                metric.value.getTag() != hal::MetricValue::byteValue) {
                continue;
            }
            // The tag was checked before this read because get may only be called for the
            // alternative the union holds.
            const auto& bytes = metric.value.get<hal::MetricValue::byteValue>();
            payloads.emplace_back(bytes.begin(), bytes.end());
        }
    }
    return payloads;
}

std::vector<std::string> DataFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code passed in, a directory that does not exist gives an empty list instead of
    // an exception, so an empty result alone does not show that the directory is there.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(DebugLogServiceFileParser::kDataFilePrefix)) names.push_back(name);
    }
    return names;
}

class DebugLogEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
        // No device type has PPG foundation.
        CapabilityFlags flags = GetCapabilityFlags();
        flags.ppg_foundation_enabled_ = true;
        OverrideCapabilityFlagsForTest(flags);
        OnAvailabilityUnknown({SensorDataType::kPpgFoundation});
        // The coprocessor's directory exists before the daemon starts.
        directory_ = writer_.Directory();
        ASSERT_FALSE(directory_.empty());

        hub_ = std::make_unique<sim::ContextHubSimulator>();
        ASSERT_TRUE(hub_->Start());
        binder_test::ResetServiceManager();
        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        listener_ = ndk::SharedRefBase::make<RecordingListener>();
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
    }
    // The service and the daemon's singletons go while the hub is still running, and the hub stops
    // after them. The capability override and the environment variable belong to the whole
    // process, so the next test would inherit them if they were not cleared here.
    void TearDown() override {
        service_.reset();
        binder_test::ResetServiceManager();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        EXPECT_TRUE(PersistentFileWriter::Instance().ResetForTest(kTimeout));
        hub_->Stop();
        OverrideCapabilityFlagsForTest(std::nullopt);
        unsetenv("HEALTHSERVICES_DEVICE_TYPE");
    }

    // The count is a running total since the listener was made, not the size of the latest set,
    // and a larger number also satisfies it. Callers therefore compare the full list afterwards.
    bool WaitForPayloads(size_t count) {
        return listener_->WaitFor(
                [&](const RecordingListener& listener) {
                    return Payloads(listener).size() >= count;
                },
                kTimeout);
    }

    testing_support::TempHostRoot root_;
    // The probe in the unfinished-set test is built with the same model and limit, so a change
    // here has to be made there too.
    sim::DebugLogWriter writer_{sim::PersonModel(), {.max_file_bytes = 512}};
    std::string directory_;
    std::unique_ptr<sim::ContextHubSimulator> hub_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_;
};

TEST_F(DebugLogEndToEndTest, WrittenSetsReachThePlatformInOrderAndTheirFilesAreDeleted) {
    // WriteSet returns the records that should be delivered, so its result serves directly as the
    // expected payloads: all 40 here, nine of ten for the cut set below.
    const std::vector<Bytes> first = writer_.WriteSet(40);
    ASSERT_EQ(first.size(), 40u);
    ASSERT_TRUE(WaitForPayloads(first.size()));
    EXPECT_EQ(Payloads(*listener_), first);
    EXPECT_TRUE(DataFiles(directory_).empty());

    // The platform heard once that the data is available.
    size_t available = 0;
    for (const auto& call : listener_->AvailabilityCalls()) {
        for (const hal::AvailabilityUpdate& update : call) {
            if (update.getTag() == hal::AvailabilityUpdate::dataTypeAvailability &&
                update.get<hal::AvailabilityUpdate::dataTypeAvailability>().dataType ==
                        kPpgFoundation) {
                ++available;
            }
        }
    }
    EXPECT_EQ(available, 1u);

    // A set cut inside its last record delivers the rest; a set never finished waits and goes
    // with the next one.
    std::vector<Bytes> expected = first;
    // Ten records are written and the cut one is left out of the result, so the expected list
    // grows to 40 + 9 = 49 and still starts with the first set.
    const std::vector<Bytes> cut = writer_.WriteSet(10, sim::DebugLogWriter::Ending::kCutRecord);
    ASSERT_EQ(cut.size(), 9u);
    expected.insert(expected.end(), cut.begin(), cut.end());
    ASSERT_TRUE(WaitForPayloads(expected.size()));
    EXPECT_EQ(Payloads(*listener_), expected);
    EXPECT_TRUE(DataFiles(directory_).empty());
}

TEST_F(DebugLogEndToEndTest, AnUnfinishedSetIsDeliveredWithTheNextStop) {
    // WriteSet returns nothing for a kNoStop set, so the five payloads to expect are taken from a
    // second writer that starts at the same point as writer_.
    sim::DebugLogWriter probe(sim::PersonModel(), {.max_file_bytes = 512});
    // The unfinished set's records, as the writer made them: the same waveform from the start.
    const std::vector<Bytes> unfinished = probe.NextRecords(5);
    EXPECT_TRUE(writer_.WriteSet(5, sim::DebugLogWriter::Ending::kNoStop).empty());
    EXPECT_FALSE(DataFiles(directory_).empty());
    const std::vector<Bytes> finished = writer_.WriteSet(5);
    ASSERT_EQ(finished.size(), 5u);
    // The held-back records come first: five unfinished, then five finished, ten in all.
    std::vector<Bytes> expected = unfinished;
    expected.insert(expected.end(), finished.begin(), finished.end());
    ASSERT_TRUE(WaitForPayloads(expected.size()));
    EXPECT_EQ(Payloads(*listener_), expected);
    EXPECT_TRUE(DataFiles(directory_).empty());
}

TEST(DebugLogScenarioTest, AScenarioWritesSetsThatTheDaemonDelivers) {
    testing_support::TempHostRoot root;
    const std::string scenario = root.path() + "/debug_log.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator opens it.
    std::ofstream(scenario) << R"({"name": "debug log", "device_type": 2, "nanoapps": [],
        "steps": [{"debug_log": "complete", "records": 3},
                  {"at_ms": 800, "debug_log": "no_stop", "records": 2},
                  {"debug_log": "cut_record", "records": 2},
                  {"at_ms": 1600, "wait_ms": 200}]})";
    const auto result = testing_support::RunSimulator(
            {"--quiet-log", "--trace", "-", "--host-root", root.path() + "/watch", scenario},
            root.path(), std::chrono::seconds(60));
    ASSERT_TRUE(result.started) << testing_support::SimulatorPath();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Every whole record of the three sets, once: the unfinished set goes with the cut one,
    // whose last record is dropped.
    size_t records = 0;
    std::istringstream out(result.out);
    std::string text;
    while (std::getline(out, text)) {
        sim::Json line;
        std::string error;
        if (!sim::ParseJsonDocument(text, &line, &error)) continue;
        if (line.contains("dump")) break;
        if (line.value("listener", "") != "onDataUpdate") continue;
        for (const sim::Json& update : line["updates"]) {
            // This type appears in the trace as a number, unlike EXERCISE_DISTANCE in the
            // traffic-light test, which is matched by name.
            if (update.contains("metricData") &&
                update["metricData"]["dataType"] == static_cast<int32_t>(kPpgFoundation)) {
                ++records;
            }
        }
    }
    // 3 complete + 2 unfinished + 1 of the 2 cut records = 6.
    EXPECT_EQ(records, 6u);
    EXPECT_TRUE(
            DataFiles(root.path() + "/watch" + DebugLogServiceFileParser::kLogDirectory).empty());
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
