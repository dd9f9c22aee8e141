// The simulated trajectory nanoapp: the loop its person runs (closed, of the length asked, with
// its tunnel), the fixes it streams (the route's place, the person's speed, an ellipsoid altitude
// that gives the person's altitude back through the geoid), its time to first fix and its own
// loss detection in the tunnel, what it answers to each delivery request, and the protocol
// breaches it records; and the scenario entry that configures it. The nanoapp runs alone: what it
// would send is read from its record.
#include "sim/TrajectoryNanoapp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_location.pb.h"
#include "sim/InterfaceJson.h"
#include "sim/RunSummary.h"
#include "sim/Scenario.h"
#include "sim/SimAltitudeService.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace tr = ::orx_hal::oem::trajectory;
using ::testing::HasSubstr;

constexpr uint64_t kStartNs = 7'000'000'000;
constexpr double kMetersPerDegree = 111195.0;

// Running at 3 m/s for an hour, climbing 90 m on the way.
PersonModel Runner() {
    PersonModel::Options options;
    options.plan = {{Activity::kRunning, 3600000, 90.0}};
    return PersonModel(options);
}

// A 600 m loop (200 s a lap) with a 90 m tunnel (30 s) from 300 m.
TrajectoryNanoapp::Options NanoappOptions() {
    TrajectoryNanoapp::Options options;
    options.start_time_ns = kStartNs;
    options.route.loop_length_m = 600;
    options.route.tunnel_from_m = 300;
    options.route.tunnel_to_m = 390;
    options.time_to_first_fix_ms = 5000;
    options.loss_after_ms = 3000;
    return options;
}

double DistanceM(double lat1, double lng1, double lat2, double lng2) {
    const double north = (lat2 - lat1) * kMetersPerDegree;
    const double east = (lng2 - lng1) * kMetersPerDegree * std::cos(lat1 * M_PI / 180.0);
    return std::hypot(north, east);
}

tr::Request Delivery(::orx_hal::DataDeliveryType type, uint32_t period_s = 0) {
    tr::Request request;
    request.mutable_request_data()->set_delivery_type(type);
    if (type == ::orx_hal::BATCHING && period_s != 0) {
        request.mutable_request_data()->mutable_batching_configuration()->set_batching_period_s(
                period_s);
    }
    return request;
}

class TrajectoryNanoappTest : public ::testing::Test {
  protected:
    TrajectoryNanoappTest() : nanoapp_(Runner(), NanoappOptions()) {}

    void Send(tr::Request request) {
        request.set_request_id(++request_id_);
        SendBytes(TrajectoryNanoapp::kRequestMessageType, request.SerializeAsString());
    }
    void SendBytes(uint32_t message_type, const std::string& bytes) {
        nanoapp_.OnMessage(message_type, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    // The responses sent since the last call.
    std::vector<tr::Response> Take() {
        const std::vector<tr::Response> all = nanoapp_.Sent();
        std::vector<tr::Response> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_),
                                        all.end());
        taken_ = all.size();
        return fresh;
    }
    static size_t Fixes(const std::vector<tr::Response>& responses) {
        size_t fixes = 0;
        for (const tr::Response& response : responses) fixes += response.locations_size();
        return fixes;
    }
    static size_t Losses(const std::vector<tr::Response>& responses) {
        size_t losses = 0;
        for (const tr::Response& response : responses) losses += response.has_gnss_loss();
        return losses;
    }

    TrajectoryNanoapp nanoapp_;
    uint64_t request_id_ = 0;
    size_t taken_ = 0;
};

TEST(RouteTest, AClosedLoopOfTheLengthAskedAlongTheHeading) {
    for (const double length : {400.0, 2400.0, 10000.0}) {
        SCOPED_TRACE(length);
        const Route route(47.0, 8.0, 30.0, Route::Options::WithLoop(length));
        const Route::Point start = route.At(0);
        EXPECT_DOUBLE_EQ(start.latitude_deg, 47.0);
        EXPECT_DOUBLE_EQ(start.longitude_deg, 8.0);
        EXPECT_NEAR(start.bearing_deg, 30.0, 1e-9);
        // Walking it in one-metre steps covers its length and comes back to the start; no step
        // jumps, and the loop stays near its start.
        double walked = 0;
        double farthest = 0;
        Route::Point previous = start;
        for (double along = 1; along <= length; along += 1) {
            const Route::Point point = route.At(along);
            const double step = DistanceM(previous.latitude_deg, previous.longitude_deg,
                                          point.latitude_deg, point.longitude_deg);
            ASSERT_LT(step, 1.001) << "at " << along;
            walked += step;
            farthest = std::max(farthest,
                                DistanceM(47.0, 8.0, point.latitude_deg, point.longitude_deg));
            previous = point;
        }
        EXPECT_NEAR(walked, length, length * 0.002);
        EXPECT_NEAR(DistanceM(47.0, 8.0, previous.latitude_deg, previous.longitude_deg), 0, 0.01);
        EXPECT_LT(farthest, length / 2);
        // Laps: the same place again.
        EXPECT_NEAR(route.At(length * 2 + 123).latitude_deg, route.At(123).latitude_deg, 1e-9);
        EXPECT_DOUBLE_EQ(route.At(length * 3 + 5).along_m, route.At(5).along_m);
    }
    // The tunnel is its stretch of the loop, on every lap; the start's side runs along the heading
    // (north-east from the start).
    const Route route(47.0, 8.0, 45.0, {600, 300, 390});
    EXPECT_FALSE(route.At(299).in_tunnel);
    EXPECT_TRUE(route.At(300).in_tunnel);
    EXPECT_TRUE(route.At(600 + 389).in_tunnel);
    EXPECT_FALSE(route.At(390).in_tunnel);
    EXPECT_GT(route.At(50).latitude_deg, 47.0);
    EXPECT_GT(route.At(50).longitude_deg, 8.0);
    EXPECT_FALSE(Route(47.0, 8.0, 0, {600, 300, 300}).At(300).in_tunnel) << "no tunnel";
}

// After the time to first fix, one fix per sample: the route's place after the person's
// distance, the person's speed, the coprocessor's timestamp, and an ellipsoid altitude that is
// the person's altitude plus the geoid height there.
TEST_F(TrajectoryNanoappTest, StreamsFixesAlongTheRouteWithTheEllipsoidAltitude) {
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(4);
    EXPECT_TRUE(Take().empty()) << "before the first fix";
    nanoapp_.Tick(1);
    nanoapp_.Tick(60);
    const std::vector<tr::Response> sent = Take();
    ASSERT_EQ(sent.size(), 61u);
    const PersonModel person = Runner();
    for (const tr::Response& response : sent) {
        ASSERT_EQ(response.locations_size(), 1);
        EXPECT_FALSE(response.has_request_id());
        const tr::Response::GnssLocation& fix = response.locations(0);
        ASSERT_TRUE(fix.has_timestamp() && fix.has_lat_deg_e7() && fix.has_lng_deg_e7() &&
                    fix.has_value_5() && fix.has_value_8() && fix.has_altitude_m());
        const uint64_t elapsed_ms = (fix.timestamp() - kStartNs) / 1000000;
        EXPECT_EQ(elapsed_ms % 1000, 0u);
        EXPECT_EQ(nanoapp_.ElapsedMsAt(fix.timestamp()), elapsed_ms);
        const PersonState state = person.StateAt(elapsed_ms);
        const Route::Point point = nanoapp_.route().At(state.distance_m);
        EXPECT_NEAR(fix.lat_deg_e7() / 1e7, point.latitude_deg, 1e-7);
        EXPECT_NEAR(fix.lng_deg_e7() / 1e7, point.longitude_deg, 1e-7);
        EXPECT_FLOAT_EQ(fix.value_8(), 3.0f);
        EXPECT_GT(fix.value_5(), 0.0f);
        const double geoid_m =
                SimAltitudeService::GeoidHeightAt(fix.lat_deg_e7() / 1e7, fix.lng_deg_e7() / 1e7);
        EXPECT_NEAR(fix.altitude_m() - geoid_m, state.altitude_m, 1e-3);
    }
    EXPECT_EQ(sent.front().locations(0).timestamp(), kStartNs + 5'000'000'000);
    EXPECT_NE(sent.front().locations(0).altitude_m(), sent.back().locations(0).altitude_m())
            << "the runner climbs";
    EXPECT_TRUE(nanoapp_.ProtocolErrors().empty());
}

// In the tunnel the fixes stop; after loss_after_ms without one, one gnss_loss; after it, the
// fixes come back. Waiting for the first fix is no loss.
TEST_F(TrajectoryNanoappTest, TheTunnelLosesTheFixOnceAndItComesBackAfter) {
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(4);
    EXPECT_EQ(Losses(Take()), 0u) << "still acquiring";
    // The tunnel spans 300 to 390 m: 100 to 130 s at 3 m/s. The last fix before it is at 99 s.
    nanoapp_.Tick(95);
    std::vector<tr::Response> sent = Take();
    EXPECT_EQ(Fixes(sent), 95u);
    EXPECT_EQ(Losses(sent), 0u);
    nanoapp_.Tick(2);  // 100 and 101 s: in the tunnel, 2 s without a fix
    EXPECT_TRUE(Take().empty());
    nanoapp_.Tick(1);  // 102 s: 3 s without a fix
    sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].has_gnss_loss());
    EXPECT_EQ(sent[0].locations_size(), 0);
    nanoapp_.Tick(27);  // to 129 s, still in the tunnel
    EXPECT_TRUE(Take().empty()) << "the loss is told once";
    nanoapp_.Tick(1);  // 130 s: out
    sent = Take();
    ASSERT_EQ(Fixes(sent), 1u);
    EXPECT_EQ(sent[0].locations(0).timestamp(), kStartNs + 130'000'000'000);
    // And on the next lap the same again.
    nanoapp_.Tick(200);
    sent = Take();
    EXPECT_EQ(Losses(sent), 1u);
    EXPECT_EQ(Fixes(sent), 170u);
}

TEST_F(TrajectoryNanoappTest, BatchingFlushPauseAndStop) {
    // Every 10 s what came meanwhile: fixes from 5 s on.
    Send(Delivery(::orx_hal::BATCHING, 10));
    nanoapp_.Tick(9);
    EXPECT_TRUE(Take().empty());
    nanoapp_.Tick(1);
    std::vector<tr::Response> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].locations_size(), 6);
    nanoapp_.Tick(10);
    EXPECT_EQ(Fixes(Take()), 10u);

    // A flush: what is held, then the bare acknowledgement.
    nanoapp_.Tick(3);
    Send(Delivery(::orx_hal::FLUSH));
    sent = Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].locations_size(), 3);
    tr::Response ack;
    ack.set_request_id(request_id_);
    EXPECT_EQ(sent[1].SerializeAsString(), ack.SerializeAsString());

    // Paused: nothing; resumed: the next fix at once (the receiver stayed warm).
    Send(Delivery(::orx_hal::PAUSE));
    nanoapp_.Tick(5);
    EXPECT_FALSE(nanoapp_.Delivering());
    Send(Delivery(::orx_hal::STREAMING));
    EXPECT_TRUE(Take().empty());
    nanoapp_.Tick(1);
    EXPECT_EQ(Fixes(Take()), 1u);

    // Stopped with fixes held: they never come out, and a new workout waits for its first fix
    // again.
    Send(Delivery(::orx_hal::BATCHING, 60));
    nanoapp_.Tick(4);
    Send(Delivery(::orx_hal::STOP));
    EXPECT_FALSE(nanoapp_.Delivering());
    nanoapp_.Tick(3);
    Send(Delivery(::orx_hal::STREAMING));
    nanoapp_.Tick(4);
    Send(Delivery(::orx_hal::FLUSH));
    sent = Take();
    ASSERT_EQ(sent.size(), 1u) << "only the acknowledgement";
    EXPECT_EQ(sent[0].locations_size(), 0);
    nanoapp_.Tick(1);
    EXPECT_EQ(Fixes(Take()), 1u);
    EXPECT_TRUE(nanoapp_.ProtocolErrors().empty());
}

// A long batch goes as several responses; an overflowing buffer drops its oldest fixes.
TEST(TrajectoryNanoappBufferTest, SplitsLongBatchesAndDropsTheOldestOnOverflow) {
    TrajectoryNanoapp::Options options = NanoappOptions();
    options.time_to_first_fix_ms = 0;
    options.max_fixes_per_response = 4;
    options.max_buffered_fixes = 6;
    TrajectoryNanoapp nanoapp(Runner(), options);
    tr::Request request = Delivery(::orx_hal::BATCHING, 9);
    request.set_request_id(1);
    const std::string bytes = request.SerializeAsString();
    nanoapp.OnMessage(1, std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    nanoapp.Tick(9);
    const std::vector<tr::Response> sent = nanoapp.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].locations_size(), 4);
    EXPECT_EQ(sent[1].locations_size(), 2);
    EXPECT_EQ(sent[0].locations(0).timestamp(), kStartNs + 4'000'000'000) << "3 dropped";
}

TEST_F(TrajectoryNanoappTest, RecordsProtocolErrors) {
    struct Case {
        const char* name;
        std::function<void()> send;
        const char* expected;
    };
    const Case cases[] = {
            {"message type", [&] { SendBytes(2, Delivery(::orx_hal::FLUSH).SerializeAsString()); },
             "message type 2"},
            {"not a request", [&] { SendBytes(1, "\xff\xff\xff"); }, "does not parse"},
            {"no request data", [&] { Send(tr::Request()); }, "without request_data"},
            {"id not rising",
             [&] {
                 tr::Request request = Delivery(::orx_hal::STREAMING);
                 request.set_request_id(1);
                 SendBytes(1, request.SerializeAsString());
             },
             "request id 1 after"},
            {"unspecified", [&] { Send(Delivery(::orx_hal::UNSPECIFIED)); }, "delivery type 0"},
            {"batching settings on streaming",
             [&] {
                 tr::Request request = Delivery(::orx_hal::STREAMING);
                 request.mutable_request_data()
                         ->mutable_batching_configuration()
                         ->set_batching_period_s(5);
                 Send(request);
             },
             "batching settings on delivery type 1"},
            {"fields never set",
             [&] {
                 tr::Request request = Delivery(::orx_hal::BATCHING, 5);
                 request.mutable_request_data()
                         ->mutable_batching_configuration()
                         ->set_batching_param_1(1);
                 Send(request);
             },
             "never sets"},
    };
    Send(Delivery(::orx_hal::STREAMING));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = nanoapp_.ProtocolErrors().size();
        c.send();
        const std::vector<std::string> errors = nanoapp_.ProtocolErrors();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_THAT(errors.back(), HasSubstr(c.expected));
    }
}

// The scenario entry: the kind with its fixed app number and its optional route, each setting
// checked.
TEST(TrajectoryScenarioTest, ReadsTheRouteAndRefusesBadOnes) {
    const auto parse = [](const std::string& nanoapp, Scenario* scenario, std::string* error) {
        return Scenario::Parse(
                R"({"name": "t", "device_type": 2, "nanoapps": [)" + nanoapp + R"(], "steps": []})",
                scenario, error);
    };
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(parse(R"({"kind": "trajectory"})", &scenario, &error)) << error;
    ASSERT_EQ(scenario.nanoapps.size(), 1u);
    EXPECT_EQ(scenario.nanoapps[0].kind, NanoappConfig::Kind::kTrajectory);
    EXPECT_EQ(scenario.nanoapps[0].app_number, 0x00103Du);
    EXPECT_FALSE(scenario.nanoapps[0].route.has_value());

    ASSERT_TRUE(parse(R"({"kind": "trajectory", "route": {"loop_length_m": 3000,
                          "tunnel_from_m": 1000, "tunnel_to_m": 1250}})",
                      &scenario, &error))
            << error;
    ASSERT_TRUE(scenario.nanoapps[0].route.has_value());
    EXPECT_EQ(scenario.nanoapps[0].route->loop_length_m, 3000);
    EXPECT_EQ(scenario.nanoapps[0].route->tunnel_from_m, 1000);
    EXPECT_EQ(scenario.nanoapps[0].route->tunnel_to_m, 1250);
    // A loop alone keeps the tunnel at its usual share of it.
    ASSERT_TRUE(
            parse(R"({"kind": "trajectory", "route": {"loop_length_m": 4800}})", &scenario, &error))
            << error;
    EXPECT_EQ(scenario.nanoapps[0].route->tunnel_from_m, 3000);
    EXPECT_EQ(scenario.nanoapps[0].route->tunnel_to_m, 3600);

    struct Case {
        const char* nanoapp;
        const char* expected;
    };
    const Case cases[] = {
            {R"({"kind": "trajectory", "route": 5})", "nanoapps[0].route"},
            {R"({"kind": "trajectory", "route": {"loop_length_m": 100}})",
             "nanoapps[0].route.loop_length_m"},
            {R"({"kind": "trajectory", "route": {"lap": 1}})", "lap"},
            {R"({"kind": "trajectory", "route": {"tunnel_from_m": 10}})",
             "nanoapps[0].route.tunnel_to_m"},
            {R"({"kind": "trajectory", "route": {"tunnel_from_m": 900, "tunnel_to_m": 800}})",
             "nanoapps[0].route.tunnel_to_m"},
            {R"({"kind": "trajectory", "route": {"loop_length_m": 1000, "tunnel_from_m": 900,
                 "tunnel_to_m": 1100}})",
             "nanoapps[0].route.tunnel_to_m"},
            {R"({"kind": "distance", "route": {}})", "nanoapps[0].route"},
            {R"({"kind": "trajectory", "app_number": "0x001023"})", "nanoapps[0].app_number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nanoapp);
        EXPECT_FALSE(parse(c.nanoapp, &scenario, &error));
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
}

// A route run's summary: the location availability the platform heard, each status with its
// times, and the sea-level altitudes of the device-private location records.
TEST(RouteRunSummaryTest, LocationAvailabilityAndSeaLevelAltitude) {
    using Location = hal::AvailabilityUpdate::LocationAvailability;
    RunSummary summary;
    summary.Add({{"t_ms", 0}, {"scenario", "route"}, {"time_scale", 1}});
    const auto status = [&](int64_t t_ms, Location::LocationAvailabilityStatus value) {
        Location location;
        location.locationAvailabilityStatus = value;
        const hal::AvailabilityUpdate update =
                hal::AvailabilityUpdate::make<hal::AvailabilityUpdate::locationAvailability>(
                        location);
        summary.Add({{"t_ms", t_ms},
                     {"listener", "onAvailabilityUpdate"},
                     {"updates", Json::array({ToJson(update)})}});
    };
    const auto record = [&](int64_t t_ms, float msl_altitude_m) {
        ::orx_hal::oem::location::LocationData data;
        data.set_lat_deg_e7(473769000);
        data.set_msl_altitude_m(msl_altitude_m);
        const std::string bytes = data.SerializeAsString();
        hal::MetricData metric;
        metric.dataType = static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_LOCATION);
        metric.value = hal::MetricValue::make<hal::MetricValue::byteValue>(
                std::vector<uint8_t>(bytes.begin(), bytes.end()));
        summary.Add(
                {{"t_ms", t_ms},
                 {"listener", "onDataUpdate"},
                 {"updates", Json::array({ToJson(hal::DataUpdate::make<hal::DataUpdate::metricData>(
                                     metric))})}});
    };
    status(500, Location::LocationAvailabilityStatus::ACQUIRING);
    status(1000, Location::LocationAvailabilityStatus::ACQUIRED_UNTETHERED);
    record(1000, 410.5f);
    record(2000, 423.0f);
    record(3000, 415.0f);
    status(4500, Location::LocationAvailabilityStatus::ACQUIRING);
    status(6000, Location::LocationAvailabilityStatus::ACQUIRED_UNTETHERED);

    ASSERT_EQ(summary.location_availability().size(), 4u);
    EXPECT_EQ(summary.location_availability()[2].status, "ACQUIRING");
    EXPECT_EQ(summary.location_availability()[2].t_ms, 4500);
    EXPECT_EQ(summary.sea_level_altitudes(), (std::vector<double>{410.5, 423.0, 415.0}));
    const std::string table = summary.Table();
    EXPECT_THAT(table, HasSubstr("sea-level altitude: 3 location records, from 410.5 to 415 m "
                                 "(410.5 to 423 m)"));
    EXPECT_THAT(table, HasSubstr("location ACQUIRING at 0.5, 4.5 s\n"));
    EXPECT_THAT(table, HasSubstr("location ACQUIRED_UNTETHERED at 1, 6 s\n"));
    EXPECT_THAT(table, ::testing::Not(HasSubstr("other updates"))) << "records are not others";
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
