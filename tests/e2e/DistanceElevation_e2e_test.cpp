// The distance and elevation clients against the simulated nanoapps over the real context hub
// socket, started as the registry starts them, driven through the request routing as the service
// drives them.
#include <binder_test/BinderTestHooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CalibrationManager.h"
#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "clients/distance_elevation/DistanceClient.h"
#include "clients/distance_elevation/ElevationClient.h"
#include "orx_hal.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DistanceElevationNanoapp.h"
#include "sim/SimAltitudeService.h"
#include "support/DumpText.h"
#include "support/WaitUntil.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace de = ::distance_elevation;
using sim::DistanceElevationNanoapp;
using T = SensorDataType;
using namespace std::chrono_literals;

// Runs both clients and their calibration store in the test process and plays the nanoapps' side
// by ticking them sample by sample. The fixture starts the hub with its nanoapps first, then the
// store, the connections, the clients and the router. A workout request enters through the router,
// the clients turn it into nanoapp requests, and the samples come back as events in callback_,
// which the tests read with Values. StopDaemon and StartDaemon replace the daemon's part while the
// nanoapps and the files under root_ stay, and the restart test relies on that.
constexpr auto kTimeout = 5s;

using testing_support::WaitUntil;

std::string Dump(const SensorClient& client) {
    return testing_support::WrittenText(
            [&](int fd) { client.DumpDebugInfo(fd, nullptr, 0); });
}

// Reads the connection count from the debug dump, so it depends on the wording of that text. The
// full stop after the number is part of the search: without it, a check for 1 would also accept
// 10.
bool HasConnected(const SensorClient& client, int times) {
    return Dump(client).find("Connected events: " + std::to_string(times) + ".") !=
           std::string::npos;
}

SensorClientConfig WorkoutRequest(uint32_t latency_ms) {
    SensorClientConfig config;
    for (T type : {T::kDistanceWorkout, T::kElevationGainWorkout, T::kFlightsofStairsWorkout,
                   T::kAbsoluteElevation}) {
        SensorDataOffset offset;
        offset.data_type.data_type = type;
        config.offsets.push_back(offset);
    }
    config.tracking_config.workout_mode = 1;
    config.tracking_config.hal_exercise_type = 47;  // HIKING
    config.tracking_config.max_report_latency_ms = latency_ms;
    return config;
}

// is_new_workout tells a fresh start from a resume after a lost connection. The has_start_workout
// check matters for the resume case, because an unset message reads is_new_workout as false and
// other requests would pass for a resume.
bool IsWorkoutStart(const de::Request& request, bool is_new) {
    return request.has_start_workout() && request.start_workout().is_new_workout() == is_new;
}

class DistanceElevationE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NanoappConnectionsManager::ResetInstanceForTest();
        binder_test::ResetServiceManager();
        // Registered before the clients start, because the geoid height that the elevation nanoapp
        // asks for comes from this service.
        altitude_ = sim::SimAltitudeService::Register();

        DistanceElevationNanoapp::Options options;
        // Ten samples are enough to make the nanoapps share a calibration once, so the restart
        // test needs no more than a single Tick(10).
        options.calibration_interval_samples = 10;
        distance_app_ = std::make_shared<DistanceElevationNanoapp>(
                DistanceElevationNanoapp::Kind::kDistance, sim::PersonModel(), options);
        elevation_app_ = std::make_shared<DistanceElevationNanoapp>(
                DistanceElevationNanoapp::Kind::kElevation, sim::PersonModel(), options);
        ASSERT_TRUE(hub_.AddNanoapp(distance_app_));
        ASSERT_TRUE(hub_.AddNanoapp(elevation_app_));
        ASSERT_TRUE(hub_.Start());
        StartDaemon();
    }
    void TearDown() override {
        StopDaemon();
        hub_.Stop();
        binder_test::ResetServiceManager();
    }

    // The start-up of the clients' part of the daemon, in the registry's order.
    void StartDaemon() {
        // Created first because both clients are handed the store and their save callbacks write
        // through store_. The result of Init is not checked: on the first start nothing has been
        // saved under root_ yet.
        store_ = std::make_unique<CalibrationManager>(lock_,
                                                      CalibrationManager::kCalibrationFilePath);
        (void)store_->Init();
        connections_ = NanoappConnectionsManager::MakeInstance([] {});
        ASSERT_NE(connections_, nullptr);
        distance_ = DistanceClient::MakeInstance(
                &callback_, lock_, *store_, [this](const de::CalibrationModel& model) {
                    return store_->SetDistanceCalibrationModel(model);
                });
        elevation_ = ElevationClient::MakeInstance(
                &callback_, lock_, *store_, [this](const de::ElevationConfiguration& config) {
                    return store_->SetElevationConfiguration(config);
                });
        connections_->Register(distance_);
        connections_->Register(elevation_);
        router_ = SensorClientsManager::CreateForTest({distance_, elevation_});
        ASSERT_TRUE(NanoappConnectionsManager::ConnectToChre());
        ASSERT_TRUE(WaitUntil(
                [&] { return HasConnected(*distance_, 1) && HasConnected(*elevation_, 1); }));
    }
    // The store goes last because the clients' save callbacks reach through it. Clearing callback_
    // makes Values count from zero after a restart. distance_ and elevation_ must not be used
    // again until StartDaemon has set them anew.
    void StopDaemon() {
        NanoappConnectionsManager::ResetInstanceForTest();
        connections_ = nullptr;
        router_.reset();
        SensorClientsManager::ResetClientInstancesForTest();
        store_.reset();
        callback_.Clear();
    }

    // Starts the workout and waits until both nanoapps have received everything it sends.
    void StartWorkout(uint32_t latency_ms = 0) {
        // ReceivedRequests also holds what came earlier in the test, so these sizes mark where the
        // new workout's requests begin. Without them a second call could be satisfied by the first
        // workout's start.
        const size_t distance_seen = distance_app_->ReceivedRequests().size();
        const size_t elevation_seen = elevation_app_->ReceivedRequests().size();
        ASSERT_TRUE(router_->StartTracking(WorkoutRequest(latency_ms), 1000, 0, false));
        for (auto [app, seen] : {std::pair{distance_app_.get(), distance_seen},
                                 std::pair{elevation_app_.get(), elevation_seen}}) {
            ASSERT_TRUE(app->WaitForRequests(
                    [seen = seen](const auto& requests) {
                        return std::any_of(requests.begin() + seen, requests.end(),
                                           [](const auto& r) { return IsWorkoutStart(r, true); });
                    },
                    kTimeout));
        }
    }
    // One sample stands for one second of the modelled walk, and ticking both nanoapps alike keeps
    // their values in step.
    void Tick(uint32_t samples) {
        distance_app_->Tick(samples);
        elevation_app_->Tick(samples);
    }

    // Collects the values across all event calls since the last Clear, in recorded order and
    // however they were batched. std::get throws if an event of this type does not carry a float.
    std::vector<float> Values(T type) const {
        std::vector<float> values;
        for (const auto& [kind, events] : callback_.EventCalls()) {
            for (const SensorEvent& event : events) {
                if (event.data_type.data_type == type)
                    values.push_back(std::get<float>(event.payload));
            }
        }
        return values;
    }
    // The predicate ignores its argument and reads callback_ again through Values, so the recorder
    // must allow EventCalls while it evaluates a predicate.
    bool WaitForValues(T type, size_t count) const {
        return callback_.WaitFor([&](const auto&) { return Values(type).size() >= count; });
    }

    testing_support::TempHostRoot root_;
    sim::ContextHubSimulator hub_;
    std::shared_ptr<sim::SimAltitudeService> altitude_;
    std::shared_ptr<DistanceElevationNanoapp> distance_app_;
    std::shared_ptr<DistanceElevationNanoapp> elevation_app_;
    testing_support::RecordingClientCallback callback_;
    GlobalLock lock_;
    std::unique_ptr<CalibrationManager> store_;
    android::sp<NanoappConnectionsManager> connections_;
    DistanceClient* distance_ = nullptr;
    ElevationClient* elevation_ = nullptr;
    std::unique_ptr<SensorClientsManager> router_;
};

TEST_F(DistanceElevationE2eTest, WorkoutDeliversIncreasingDistanceAndElevation) {
    StartWorkout();
    // 90 s of walking uphill: 1.4 m/s, 21 m climbed in 300 s.
    Tick(90);
    ASSERT_TRUE(WaitForValues(T::kDistanceWorkout, 90));
    ASSERT_TRUE(WaitForValues(T::kElevationGainWorkout, 90));
    ASSERT_TRUE(WaitForValues(T::kFlightsofStairsWorkout, 90));
    ASSERT_TRUE(WaitForValues(T::kAbsoluteElevation, 90));

    const std::vector<float> distance = Values(T::kDistanceWorkout);
    EXPECT_TRUE(std::is_sorted(distance.begin(), distance.end(), std::less_equal<float>()) &&
                std::adjacent_find(distance.begin(), distance.end()) == distance.end())
            << "distance must rise with every sample";
    // 90 samples at 1.4 m each give 126 m.
    EXPECT_NEAR(distance.back(), 90 * 1.4, 0.01);
    const std::vector<float> gain = Values(T::kElevationGainWorkout);
    EXPECT_TRUE(std::is_sorted(gain.begin(), gain.end()));
    // 21 m in 300 s is 0.07 m per sample, so 90 samples climb 6.3 m. Unlike the distance, the gain
    // only has to avoid falling, so equal neighbours pass the check above.
    EXPECT_NEAR(gain.back(), 90 * 21.0 / 300.0, 0.01);
    EXPECT_EQ(Values(T::kFlightsofStairsWorkout).back(), 2.0f);
    // The walk starts at 408 m, so the last height is 408 + 6.3 = 414.3 m.
    EXPECT_NEAR(Values(T::kAbsoluteElevation).back(), 408.0 + 90 * 21.0 / 300.0, 0.01);

    // The elevation nanoapp asked for the geoid height where the walk began and got the
    // altitude service's answer.
    ASSERT_TRUE(elevation_app_->WaitForRequests(
            [](const auto& requests) {
                return std::any_of(requests.begin(), requests.end(), [](const de::Request& r) {
                    return r.push_configuration().elevation_configuration().has_geoid_height();
                });
            },
            kTimeout));
    // The wait above guarantees that at least one request has a geoid height. Coordinates are in
    // units of 1e-7 degree, so 473769000 is 47.3769 degrees and the tolerance is one such unit.
    for (const de::Request& request : elevation_app_->ReceivedRequests()) {
        const auto& config = request.push_configuration().elevation_configuration();
        if (!config.has_geoid_height()) continue;
        const auto& geoid = config.geoid_height();
        EXPECT_NEAR(geoid.lat_deg_e7(), 473769000, 1);
        EXPECT_NEAR(geoid.lng_deg_e7(), 85417000, 1);
        EXPECT_FLOAT_EQ(geoid.geoid_height_m(),
                        static_cast<float>(sim::SimAltitudeService::GeoidHeightAt(
                                geoid.lat_deg_e7() / 1e7, geoid.lng_deg_e7() / 1e7)));
        EXPECT_EQ(geoid.expiration_distance_m(), sim::SimAltitudeService::kExpirationDistanceM);
    }
}

TEST_F(DistanceElevationE2eTest, FlushDeliversTheBufferedSamplesThenCompletes) {
    // Five samples cover 5 s, well inside the 10 s latency, so the samples are still buffered when
    // the flush asks for them.
    StartWorkout(/*latency_ms=*/10000);
    Tick(5);
    ASSERT_TRUE(router_->Flush({T::kDistanceWorkout}));
    ASSERT_TRUE(
            callback_.WaitFor([](const auto& recorder) { return !recorder.FlushCalls().empty(); }));
    // One call with one type: the elevation client is running too, but must not report a
    // completion.
    EXPECT_THAT(callback_.FlushCalls(),
                testing::ElementsAre(testing::ElementsAre(T::kDistanceWorkout)));
    // Everything buffered arrived before the completion.
    EXPECT_EQ(Values(T::kDistanceWorkout).size(), 5u);
}

TEST_F(DistanceElevationE2eTest, ReconnectionContinuesFromTheLastValues) {
    StartWorkout();
    Tick(20);
    ASSERT_TRUE(WaitForValues(T::kDistanceWorkout, 20));
    ASSERT_TRUE(WaitForValues(T::kElevationGainWorkout, 20));
    const float last_distance = Values(T::kDistanceWorkout).back();
    const float last_gain = Values(T::kElevationGainWorkout).back();

    // The context hub restarts: the connection drops and the nanoapps forget their counts.
    const size_t distance_requests = distance_app_->ReceivedRequests().size();
    const size_t elevation_requests = elevation_app_->ReceivedRequests().size();
    ASSERT_TRUE(hub_.DropConnection());
    distance_app_->ResetState();
    elevation_app_->ResetState();

    // On reconnection the client replays the offset, then resumes the workout.
    auto resumed_after = [](size_t seen) {
        return [seen](const std::vector<de::Request>& requests) {
            return requests.size() > seen &&
                   std::any_of(requests.begin() + seen, requests.end(),
                               [](const auto& r) { return IsWorkoutStart(r, false); });
        };
    };
    ASSERT_TRUE(distance_app_->WaitForRequests(resumed_after(distance_requests), kTimeout));
    ASSERT_TRUE(elevation_app_->WaitForRequests(resumed_after(elevation_requests), kTimeout));
    bool offset_replayed = false;
    const auto requests = distance_app_->ReceivedRequests();
    for (size_t i = distance_requests; i < requests.size(); ++i) {
        for (const auto& state : requests[i].push_configuration().counter_states()) {
            // The offset must come back as exactly the float that was delivered last, so the
            // comparison has no tolerance. It is enough that one of the new requests carries it.
            offset_replayed |= state.counter_type() == de::WORKOUT &&
                               state.distance().distance_m() == last_distance;
        }
    }
    EXPECT_TRUE(offset_replayed);

    Tick(10);
    // callback_ was not cleared, so the 20 earlier values count too and index 20 is the first
    // sample after the reconnection. The first 20 samples gave 28 m, so it reads 29.4 m and the
    // last one 42 m; the gain ends at 1.4 + 0.7 = 2.1 m.
    ASSERT_TRUE(WaitForValues(T::kDistanceWorkout, 30));
    ASSERT_TRUE(WaitForValues(T::kElevationGainWorkout, 30));
    const std::vector<float> distance = Values(T::kDistanceWorkout);
    EXPECT_NEAR(distance[20], last_distance + 1.4f, 0.01);
    EXPECT_NEAR(distance.back(), last_distance + 10 * 1.4f, 0.01);
    EXPECT_NEAR(Values(T::kElevationGainWorkout).back(), last_gain + 10 * 21.0 / 300.0, 0.01);
}

TEST_F(DistanceElevationE2eTest, LearnedCalibrationsAreKeptAcrossARestart) {
    StartWorkout();
    Tick(10);  // the nanoapps share what they learned every 10 workout samples
    const std::string file = root_.Path(CalibrationManager::kCalibrationFilePath);
    orx_hal::NanoappCalibrations stored;
    // The two calibrations are saved through separate callbacks, so the file may hold only one of
    // them for a while, and it is read again until both are there. Each parse clears stored first,
    // so nothing is carried over from an earlier attempt.
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return stored.ParseFromString(content.str()) && stored.has_distance_calibration_model() &&
               stored.has_elevation_configuration();
    }));
    const de::CalibrationModel learned = DistanceElevationNanoapp::LearnedCalibrationModel(1);
    EXPECT_EQ(stored.distance_calibration_model().SerializeAsString(), learned.SerializeAsString());
    EXPECT_EQ(stored.elevation_configuration().pressure_bias_hpa(),
              DistanceElevationNanoapp::LearnedPressureBiasHpa(1));

    // The daemon restarts, and so do the nanoapps.
    StopDaemon();
    distance_app_->ResetState();
    elevation_app_->ResetState();
    // Marked before the daemon starts, so the bias is found whether it is pushed on connecting or
    // with the workout.
    const size_t elevation_requests = elevation_app_->ReceivedRequests().size();
    StartDaemon();
    StartWorkout();

    // The nanoapps were reset and have not been ticked since, so this model has to come from the
    // new daemon, which got it from the file.
    ASSERT_TRUE(distance_app_->ActiveCalibrationModel().has_value());
    EXPECT_EQ(distance_app_->ActiveCalibrationModel()->SerializeAsString(),
              learned.SerializeAsString());
    const auto requests = elevation_app_->ReceivedRequests();
    bool bias_pushed = false;
    for (size_t i = elevation_requests; i < requests.size(); ++i) {
        bias_pushed |=
                requests[i].push_configuration().elevation_configuration().pressure_bias_hpa() ==
                DistanceElevationNanoapp::LearnedPressureBiasHpa(1);
    }
    EXPECT_TRUE(bias_pushed);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
