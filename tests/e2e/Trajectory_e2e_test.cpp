// The whole daemon, started exactly as healthservicesd starts it, against the simulated context
// hub with the trajectory nanoapp, while the person runs laps of a loop with a tunnel: the
// platform gets every fix as a location update and as a device-private location record whose
// altitude above sea level is the person's own (the nanoapp sends ellipsoid heights, the daemon
// converts them back with the altitude service's geoid height); location availability goes
// ACQUIRING (no fix within the grace), ACQUIRED_UNTETHERED, ACQUIRING in the tunnel (the
// nanoapp's loss), ACQUIRED_UNTETHERED after it, lap after lap; the fixes carry on after the hub
// drops the connection; and the fixes held while a geoid lookup hangs at a workout's stop never
// come out in the next workout.
#include <aidl/android/frameworks/location/altitude/IAltitudeService.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"
#include "clients/trajectory/TrajectoryClient.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_location.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/SimAltitudeService.h"
#include "sim/TrajectoryNanoapp.h"
#include "support/RecordingListener.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace altitude = ::aidl::android::frameworks::location::altitude;
namespace tr = ::orx_hal::oem::trajectory;
using namespace std::chrono_literals;
using testing_support::RecordingListener;
using Status = hal::AvailabilityUpdate::LocationAvailability::LocationAvailabilityStatus;

const hal::DataType kOemLocationType =
        static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_LOCATION);
const std::vector<hal::DataType> kLocationTypes = {hal::DataType::LOCATION, kOemLocationType};

// Running at 3 m/s, up 15 m and down again every 400 s.
sim::PersonModel Runner() {
    sim::PersonModel::Options options;
    options.plan = {{sim::Activity::kRunning, 200000, 15.0},
                    {sim::Activity::kRunning, 200000, -15.0}};
    return sim::PersonModel(options);
}

// A 600 m loop (200 s a lap) with a 90 m tunnel from 300 m: on each lap the fixes stop at 100 s
// into it, the loss is told 3 s later and the fixes come back at 130 s.
sim::TrajectoryNanoapp::Options NanoappOptions() {
    sim::TrajectoryNanoapp::Options options;
    options.route = {600, 300, 390};
    options.time_to_first_fix_ms = 5000;
    options.loss_after_ms = 3000;
    return options;
}

// An altitude service whose answers wait until the test lets them go (at most 20 s).
class HoldingAltitudeService : public altitude::BnAltitudeService {
  public:
    ndk::ScopedAStatus getGeoidHeight(const altitude::GetGeoidHeightRequest& request,
                                      altitude::GetGeoidHeightResponse* response) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asked_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return released_; });
        response->geoidHeightMeters = sim::SimAltitudeService::GeoidHeightAt(
                request.latitudeDegrees, request.longitudeDegrees);
        response->expirationDistanceMeters = sim::SimAltitudeService::kExpirationDistanceM;
        response->success = true;
        return ndk::ScopedAStatus::ok();
    }
    bool WaitAsked(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return asked_ > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t asked_ = 0;
    bool released_ = false;
};

// What the platform received, read from the listener.
std::vector<Status> LocationStatuses(const RecordingListener& listener) {
    std::vector<Status> statuses;
    for (const auto& call : listener.AvailabilityCalls()) {
        for (const hal::AvailabilityUpdate& update : call) {
            if (update.getTag() != hal::AvailabilityUpdate::locationAvailability) continue;
            statuses.push_back(update.get<hal::AvailabilityUpdate::locationAvailability>()
                                       .locationAvailabilityStatus);
        }
    }
    return statuses;
}
std::vector<hal::LocationData> Locations(const RecordingListener& listener) {
    std::vector<hal::LocationData> locations;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() == hal::DataUpdate::locationData) {
                locations.push_back(update.get<hal::DataUpdate::locationData>());
            }
        }
    }
    return locations;
}
// The device-private location records: (timestamp, record).
std::vector<std::pair<int64_t, ::orx_hal::oem::location::LocationData>> Records(
        const RecordingListener& listener) {
    std::vector<std::pair<int64_t, ::orx_hal::oem::location::LocationData>> records;
    for (const auto& call : listener.DataCalls()) {
        for (const hal::DataUpdate& update : call) {
            if (update.getTag() != hal::DataUpdate::metricData) continue;
            const hal::MetricData& metric = update.get<hal::DataUpdate::metricData>();
            if (metric.dataType != kOemLocationType) continue;
            const std::vector<uint8_t>& bytes = metric.value.get<hal::MetricValue::byteValue>();
            ::orx_hal::oem::location::LocationData record;
            EXPECT_TRUE(record.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
            records.emplace_back(metric.timestampNanos, record);
        }
    }
    return records;
}

std::string Names(const std::vector<Status>& statuses) {
    std::string text;
    for (Status status : statuses) text += hal::toString(status) + " ";
    return text;
}

class TrajectoryEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        binder_test::ResetServiceManager();
        // Far shorter than the 10 s on the watch: the start's ACQUIRING comes without waiting.
        TrajectoryClient::SetLocationAvailabilityGraceForTest(200ms);
        nanoapp_ = std::make_shared<sim::TrajectoryNanoapp>(Runner(), NanoappOptions());
        ASSERT_TRUE(hub_.AddNanoapp(nanoapp_));
        ASSERT_TRUE(hub_.Start());
        ASSERT_NE(StartHealthServices(), nullptr);
        service_ = hal::IHealthServices::fromBinder(
                ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(service_->setDataListener(listener_).isOk());
    }
    void TearDown() override {
        if (holding_) holding_->Release();
        hub_.Stop();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
        TrajectoryClient::SetLocationAvailabilityGraceForTest(0ms);
    }

    void StartRun() {
        hal::TrackingConfig config;
        config.exerciseType = hal::ExerciseType::RUNNING;
        config.maxReportLatencyMs = 0;
        const size_t seen = nanoapp_->ReceivedRequests().size();
        ASSERT_TRUE(service_->startTracking(config, kLocationTypes, {}, false).isOk());
        ASSERT_TRUE(WaitForStreamingAfter(seen));
    }
    // Whether the nanoapp, after its first `seen` requests, was asked to stream.
    bool WaitForStreamingAfter(size_t seen) {
        return nanoapp_->WaitUntil(
                [&] {
                    const std::vector<tr::Request> requests = nanoapp_->ReceivedRequests();
                    for (size_t i = seen; i < requests.size(); ++i) {
                        if (requests[i].request_data().delivery_type() == ::orx_hal::STREAMING) {
                            return nanoapp_->Delivering();
                        }
                    }
                    return false;
                },
                10s);
    }
    // Waits until the platform has `count` location updates and as many location records, and
    // the last location status is `status`.
    void WaitForLocations(size_t count, Status status) {
        EXPECT_TRUE(listener_->WaitFor(
                [&](const RecordingListener& listener) {
                    const std::vector<Status> statuses = LocationStatuses(listener);
                    return Locations(listener).size() >= count &&
                           Records(listener).size() >= count && !statuses.empty() &&
                           statuses.back() == status;
                },
                10s))
                << Locations(*listener_).size() << " locations, " << Records(*listener_).size()
                << " records, statuses " << Names(LocationStatuses(*listener_)) << "; want "
                << count << " and " << hal::toString(status);
    }
    // The fixes the nanoapp sent, by timestamp.
    std::map<int64_t, tr::Response::GnssLocation> SentFixes() const {
        std::map<int64_t, tr::Response::GnssLocation> fixes;
        for (const tr::Response& response : nanoapp_->Sent()) {
            for (const auto& fix : response.locations()) fixes[fix.timestamp()] = fix;
        }
        return fixes;
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::TrajectoryNanoapp> nanoapp_;
    std::shared_ptr<HoldingAltitudeService> holding_;
    std::shared_ptr<hal::IHealthServices> service_;
    std::shared_ptr<RecordingListener> listener_ = ndk::SharedRefBase::make<RecordingListener>();
};

TEST_F(TrajectoryEndToEndTest, LapsWithATunnelAndAHubDrop) {
    const auto service = sim::SimAltitudeService::Register();
    StartRun();
    // No fix within the grace: acquiring.
    ASSERT_TRUE(listener_->WaitFor(
            [](const RecordingListener& listener) {
                return LocationStatuses(listener) == std::vector<Status>{Status::ACQUIRING};
            },
            5s))
            << Names(LocationStatuses(*listener_));

    // The first lap: fixes from 5 s, the tunnel from 100 s, out of it at 130 s.
    nanoapp_->Tick(100);
    WaitForLocations(95, Status::ACQUIRED_UNTETHERED);
    nanoapp_->Tick(30);
    WaitForLocations(96, Status::ACQUIRED_UNTETHERED);
    EXPECT_EQ(LocationStatuses(*listener_),
              (std::vector<Status>{Status::ACQUIRING, Status::ACQUIRED_UNTETHERED,
                                   Status::ACQUIRING, Status::ACQUIRED_UNTETHERED}))
            << Names(LocationStatuses(*listener_));
    nanoapp_->Tick(40);
    WaitForLocations(136, Status::ACQUIRED_UNTETHERED);

    // The hub drops the connection; the daemon comes back and subscribes again.
    const size_t seen = nanoapp_->ReceivedRequests().size();
    const uint32_t connections = hub_.GetTraffic().connections;
    ASSERT_TRUE(hub_.DropConnection());
    ASSERT_TRUE(hub_.WaitUntil(
            [&](const auto& traffic) {
                return traffic.connected && traffic.connections > connections;
            },
            20s));
    ASSERT_TRUE(WaitForStreamingAfter(seen));
    // The second lap goes on: the rest of it, its tunnel included.
    nanoapp_->Tick(230);
    WaitForLocations(336, Status::ACQUIRED_UNTETHERED);

    // Every fix once, where the route has it, with the person's own altitude above sea level.
    const std::map<int64_t, tr::Response::GnssLocation> sent = SentFixes();
    const std::vector<hal::LocationData> locations = Locations(*listener_);
    ASSERT_EQ(locations.size(), 336u);
    EXPECT_EQ(sent.size(), 336u);
    std::set<int64_t> seen_timestamps;
    const sim::PersonModel person = Runner();
    for (const hal::LocationData& location : locations) {
        EXPECT_TRUE(seen_timestamps.insert(location.timestampNanos).second) << "twice";
        const auto fix = sent.find(location.timestampNanos);
        ASSERT_NE(fix, sent.end());
        EXPECT_DOUBLE_EQ(location.latitude, fix->second.lat_deg_e7() / 1e7);
        EXPECT_DOUBLE_EQ(location.longitude, fix->second.lng_deg_e7() / 1e7);
        EXPECT_EQ(location.gnssField5, fix->second.value_5());
        EXPECT_EQ(location.gnssField8, fix->second.value_8());
        const sim::PersonState state =
                person.StateAt(nanoapp_->ElapsedMsAt(location.timestampNanos));
        const sim::Route::Point point = nanoapp_->route().At(state.distance_m);
        EXPECT_NEAR(location.latitude, point.latitude_deg, 1e-7);
        EXPECT_FALSE(point.in_tunnel);
    }
    const auto records = Records(*listener_);
    ASSERT_EQ(records.size(), 336u);
    double lowest = 1e9;
    double highest = -1e9;
    for (const auto& [timestamp, record] : records) {
        ASSERT_EQ(sent.count(timestamp), 1u);
        const double expected_m = person.StateAt(nanoapp_->ElapsedMsAt(timestamp)).altitude_m;
        EXPECT_NEAR(record.msl_altitude_m(), expected_m, 0.05) << "at " << timestamp;
        EXPECT_NE(record.msl_altitude_m(), sent.at(timestamp).altitude_m());
        lowest = std::min<double>(lowest, record.msl_altitude_m());
        highest = std::max<double>(highest, record.msl_altitude_m());
    }
    EXPECT_GT(highest - lowest, 10.0) << "the run goes up and down";

    // Lap after lap the same sequence: lost in each tunnel, found after it.
    const std::vector<Status> statuses = LocationStatuses(*listener_);
    ASSERT_GE(statuses.size(), 6u) << Names(statuses);
    EXPECT_EQ(std::vector<Status>(statuses.end() - 2, statuses.end()),
              (std::vector<Status>{Status::ACQUIRING, Status::ACQUIRED_UNTETHERED}))
            << Names(statuses);
    for (size_t i = 1; i < statuses.size(); ++i) {
        EXPECT_NE(statuses[i], statuses[i - 1]) << "repeated: " << Names(statuses);
    }
    EXPECT_EQ(service->RequestCount(), 1u) << "the loop stays within one answer's reach";
    EXPECT_TRUE(nanoapp_->ProtocolErrors().empty());
}

// The geoid lookup hangs while the first workout's fixes wait for it; the workout stops and a new
// one starts; when the answer comes at last, only the new workout's fixes become records.
TEST_F(TrajectoryEndToEndTest, FixesOfAStoppedWorkoutNeverReachTheNext) {
    holding_ = ndk::SharedRefBase::make<HoldingAltitudeService>();
    AServiceManager_addService(holding_->asBinder().get(), AltitudeServiceClient::kServiceInstance);
    StartRun();
    nanoapp_->Tick(8);  // fixes at 5 to 8 s
    ASSERT_TRUE(holding_->WaitAsked(10s));
    ASSERT_TRUE(listener_->WaitFor(
            [](const RecordingListener& listener) { return Locations(listener).size() == 4; },
            10s));

    const size_t seen = nanoapp_->ReceivedRequests().size();
    ASSERT_TRUE(service_->stopTracking(kLocationTypes).isOk());
    ASSERT_TRUE(nanoapp_->WaitUntil([&] { return !nanoapp_->Delivering(); }, 10s));
    ASSERT_GT(nanoapp_->ReceivedRequests().size(), seen);
    StartRun();
    nanoapp_->Tick(5);  // the receiver starts again: its first fix at 13 s
    const std::map<int64_t, tr::Response::GnssLocation> first_of_next = SentFixes();
    ASSERT_EQ(first_of_next.size(), 5u);
    const int64_t next_start_ns = first_of_next.rbegin()->first;

    holding_->Release();
    nanoapp_->Tick(5);
    ASSERT_TRUE(listener_->WaitFor(
            [](const RecordingListener& listener) { return Records(listener).size() >= 6; }, 10s))
            << Records(*listener_).size() << " records";
    for (const auto& [timestamp, record] : Records(*listener_)) {
        EXPECT_GE(timestamp, next_start_ns) << "a fix of the stopped workout";
    }
    EXPECT_EQ(Records(*listener_).size(), 6u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
