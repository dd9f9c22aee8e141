// The simulated night-time SpO2, skin temperature and UDPA nanoapps: readings batched after the
// host's boot time and subscription, each package's wire form, the night-time SpO2 flush with its
// bare acknowledgement, readings kept while the host is away and sent once (in order) when it is
// back, the readings' dependence on the person, and the record of what the host sends against the
// protocol. The nanoapps run alone: what they send goes to a function of the test.
#include "sim/OemAlwaysOnNanoapp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orx_hal_oem_nighttime_spo2.pb.h"
#include "orx_hal_oem_skin_temp.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {
namespace {

namespace spo2 = ::orx_hal::oem::nighttime_spo2;
namespace skin = ::orx_hal::oem::skin_temp;
namespace udpa = ::orx_hal::oem::udpa;
using Kind = OemAlwaysOnNanoapp::Kind;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr uint64_t kStartNs = 1'000'000'000;
constexpr uint64_t kBootNs = 1'765'000'000'000'000'000;
constexpr uint64_t kMinuteNs = 60'000'000'000;

PersonModel Sleeper() {
    PersonModel::Options options;
    PersonSegment asleep{Activity::kResting, 4 * 3600000, 0.0};
    asleep.pursuit = Pursuit::kSleeping;
    options.plan = {asleep};
    return PersonModel(options);
}

// The readings and request id of a response as it went over the wire.
OemAlwaysOnNanoapp::Response Decode(Kind kind, const std::vector<uint8_t>& bytes) {
    OemAlwaysOnNanoapp::Response decoded;
    const auto take = [&decoded](const auto& response, auto value_of) {
        if (response.has_request_id()) decoded.request_id = response.request_id();
        for (const auto& entry : response.data()) {
            decoded.readings.push_back({entry.timestamp_ns(), value_of(entry)});
        }
    };
    const int size = static_cast<int>(bytes.size());
    if (kind == Kind::kNighttimeSpo2) {
        spo2::Response response;
        EXPECT_TRUE(response.ParseFromArray(bytes.data(), size));
        take(response, [](const auto& entry) { return entry.opaque_data().payload(); });
    } else if (kind == Kind::kSkinTemp) {
        skin::Response response;
        EXPECT_TRUE(response.ParseFromArray(bytes.data(), size));
        take(response, [](const auto& entry) { return entry.opaque_data().payload(); });
    } else {
        udpa::Response response;
        EXPECT_TRUE(response.ParseFromArray(bytes.data(), size));
        take(response, [](const auto& entry) {
            EXPECT_TRUE(entry.has_udpa_data());
            return entry.udpa_data().SerializeAsString();
        });
    }
    return decoded;
}

// One nanoapp sampling once a minute, three readings per batch, with a host the test plays.
class OemAlwaysOnNanoappTest : public ::testing::Test {
  public:
    void Make(Kind kind, PersonModel person = Sleeper()) {
        OemAlwaysOnNanoapp::Options options;
        options.sample_period_ms = 60000;
        options.start_time_ns = kStartNs;
        options.batch_values = 3;
        options.max_buffered_values = 8;
        options.to_host = [this](const std::vector<uint8_t>& bytes) {
            if (!host_present_) return false;
            wire_.push_back(bytes);
            return true;
        };
        nanoapp_ = std::make_unique<OemAlwaysOnNanoapp>(kind, std::move(person), options);
    }
    // All three packages number the shared fields alike: a night-time SpO2 request is a request
    // of each of them.
    void Send(spo2::Request request, bool with_id = true) {
        if (with_id) request.set_request_id(++next_id_);
        const std::string bytes = request.SerializeAsString();
        nanoapp_->OnMessage(OemAlwaysOnNanoapp::kRequestMessageType,
                            std::vector<uint8_t>(bytes.begin(), bytes.end()), 0);
    }
    void PushBootTime(uint64_t boot_ns = kBootNs) {
        spo2::Request request;
        request.mutable_push_configuration()->set_host_boot_timestamp_ns(boot_ns);
        Send(request);
    }
    void Deliver(::orx_hal::DataDeliveryType type) {
        spo2::Request request;
        request.mutable_request_data()->set_delivery_type(type);
        Send(request);
    }
    std::vector<uint64_t> Timestamps() const {
        std::vector<uint64_t> timestamps;
        for (const auto& reading : nanoapp_->SentReadings()) {
            timestamps.push_back(reading.timestamp_ns);
        }
        return timestamps;
    }

    std::unique_ptr<OemAlwaysOnNanoapp> nanoapp_;
    bool host_present_ = true;
    std::vector<std::vector<uint8_t>> wire_;
    uint64_t next_id_ = 0;
};

// The same for each of the three kinds.
class OemAlwaysOnNanoappKindTest : public OemAlwaysOnNanoappTest,
                                   public testing::WithParamInterface<Kind> {};

TEST_P(OemAlwaysOnNanoappKindTest, BatchesReadingsWhileSubscribedAndStopsOnStop) {
    Make(GetParam());
    nanoapp_->Tick(2);  // nobody asked: nothing measured
    PushBootTime();
    Deliver(::orx_hal::BATCHING);
    nanoapp_->Tick(7);
    // Two full batches of three; the seventh reading waits for the third.
    ASSERT_EQ(wire_.size(), 2u);
    std::vector<OemAlwaysOnNanoapp::Reading> on_wire;
    for (const auto& bytes : wire_) {
        const auto response = Decode(GetParam(), bytes);
        EXPECT_FALSE(response.request_id);
        EXPECT_EQ(response.readings.size(), 3u);
        on_wire.insert(on_wire.end(), response.readings.begin(), response.readings.end());
    }
    EXPECT_EQ(on_wire, nanoapp_->SentReadings());
    EXPECT_THAT(Timestamps(), ElementsAre(kStartNs + 3 * kMinuteNs, kStartNs + 4 * kMinuteNs,
                                          kStartNs + 5 * kMinuteNs, kStartNs + 6 * kMinuteNs,
                                          kStartNs + 7 * kMinuteNs, kStartNs + 8 * kMinuteNs));
    EXPECT_EQ(nanoapp_->BufferedReadings(), 1u);

    // A renewal keeps what is buffered; a stop drops it and ends the readings.
    Deliver(::orx_hal::BATCHING);
    EXPECT_EQ(nanoapp_->BufferedReadings(), 1u);
    Deliver(::orx_hal::STOP);
    nanoapp_->Tick(6);
    EXPECT_EQ(wire_.size(), 2u);
    EXPECT_FALSE(nanoapp_->Subscribed());
    EXPECT_EQ(nanoapp_->BufferedReadings(), 0u);
    EXPECT_THAT(nanoapp_->BootTimesPushed(), ElementsAre(kBootNs));
    EXPECT_THAT(nanoapp_->ProtocolErrors(), IsEmpty());
}

TEST_P(OemAlwaysOnNanoappKindTest, KeepsReadingsWhileTheHostIsAwayAndSendsEachOnceWhenItIsBack) {
    Make(GetParam());
    PushBootTime();
    Deliver(::orx_hal::BATCHING);
    nanoapp_->Tick(3);
    ASSERT_EQ(wire_.size(), 1u);

    host_present_ = false;
    nanoapp_->Tick(5);  // a batch fails at the third reading; nothing tried after it
    EXPECT_EQ(nanoapp_->BufferedReadings(), 5u);
    host_present_ = true;
    nanoapp_->Tick(1);  // the host has not spoken yet
    EXPECT_EQ(wire_.size(), 1u);

    // The host is back: the boot time and the subscription again, then the next batch takes
    // everything buffered, in responses of at most three.
    PushBootTime(kBootNs + 5);
    Deliver(::orx_hal::BATCHING);
    nanoapp_->Tick(1);
    EXPECT_EQ(wire_.size(), 4u);
    EXPECT_EQ(nanoapp_->BufferedReadings(), 0u);
    std::vector<uint64_t> expected;
    for (uint64_t minute = 1; minute <= 10; ++minute) {
        expected.push_back(kStartNs + minute * kMinuteNs);
    }
    EXPECT_EQ(Timestamps(), expected);
    EXPECT_THAT(nanoapp_->BootTimesPushed(), ElementsAre(kBootNs, kBootNs + 5));
    EXPECT_THAT(nanoapp_->ProtocolErrors(), IsEmpty());

    // A long absence keeps the newest readings only.
    host_present_ = false;
    nanoapp_->Tick(12);
    EXPECT_EQ(nanoapp_->BufferedReadings(), 8u);
    EXPECT_EQ(nanoapp_->DroppedReadings(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OemAlwaysOnNanoappKindTest,
                         testing::Values(Kind::kNighttimeSpo2, Kind::kSkinTemp, Kind::kUdpa),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(OemAlwaysOnNanoapp::Name(info.param));
                         });

TEST_F(OemAlwaysOnNanoappTest, NighttimeSpo2FlushSendsWhatIsBufferedThenABareAnswer) {
    Make(Kind::kNighttimeSpo2);
    PushBootTime();
    Deliver(::orx_hal::BATCHING);
    nanoapp_->Tick(2);
    Deliver(::orx_hal::FLUSH);
    const uint64_t flush_id = next_id_;
    ASSERT_EQ(wire_.size(), 2u);
    EXPECT_EQ(Decode(Kind::kNighttimeSpo2, wire_[0]).readings.size(), 2u);
    const auto ack = Decode(Kind::kNighttimeSpo2, wire_[1]);
    EXPECT_EQ(ack.request_id, flush_id);
    EXPECT_THAT(ack.readings, IsEmpty());
    // Exactly a Response with the flush's id and nothing else, as the host recognises it.
    spo2::Response bare;
    bare.set_request_id(flush_id);
    EXPECT_EQ(std::string(wire_[1].begin(), wire_[1].end()), bare.SerializeAsString());

    // Nothing buffered: the answer alone.
    Deliver(::orx_hal::FLUSH);
    ASSERT_EQ(wire_.size(), 3u);
    EXPECT_EQ(Decode(Kind::kNighttimeSpo2, wire_[2]).request_id, next_id_);

    // Withheld (the runner's fault): no answer at all.
    nanoapp_->SetWithholdFlushAnswers(true);
    Deliver(::orx_hal::FLUSH);
    EXPECT_EQ(wire_.size(), 3u);
    EXPECT_THAT(nanoapp_->ProtocolErrors(), IsEmpty());
}

TEST_F(OemAlwaysOnNanoappTest, WorkoutRequestsReachNighttimeSpo2Only) {
    Make(Kind::kNighttimeSpo2);
    spo2::Request request;
    request.mutable_start_workout();
    Send(request);
    request.mutable_pause_workout();
    Send(request);
    request.mutable_resume_workout();
    Send(request);
    request.mutable_stop_workout();
    Send(request);
    using Type = OemAlwaysOnNanoapp::HostRequest::Type;
    std::vector<Type> types;
    for (const auto& received : nanoapp_->ReceivedRequests()) types.push_back(received.type);
    EXPECT_THAT(types, ElementsAre(Type::kStartWorkout, Type::kPauseWorkout, Type::kResumeWorkout,
                                   Type::kStopWorkout));
    EXPECT_THAT(nanoapp_->ProtocolErrors(), IsEmpty());

    // Skin temperature's package has no workouts.
    Make(Kind::kSkinTemp);
    Send(request);
    EXPECT_THAT(nanoapp_->ProtocolErrors(),
                ElementsAre(HasSubstr("fields its package lacks"), HasSubstr("without a kind")));
}

// Each breach of the protocol is recorded, and named.
TEST_F(OemAlwaysOnNanoappTest, RecordsWhatTheHostSendsAgainstTheProtocol) {
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(OemAlwaysOnNanoappTest&)> send;
        const char* error;
    };
    const std::vector<Case> cases = {
            {"subscription before a boot time", Kind::kUdpa,
             [](OemAlwaysOnNanoappTest& t) { t.Deliver(::orx_hal::BATCHING); },
             "before the host's boot time"},
            {"push without a boot time", Kind::kSkinTemp,
             [](OemAlwaysOnNanoappTest& t) {
                 spo2::Request request;
                 request.mutable_push_configuration();
                 t.Send(request);
             },
             "without a boot time"},
            {"flush of a nanoapp without flushes", Kind::kSkinTemp,
             [](OemAlwaysOnNanoappTest& t) { t.Deliver(::orx_hal::FLUSH); }, "delivery type FLUSH"},
            {"streaming", Kind::kNighttimeSpo2,
             [](OemAlwaysOnNanoappTest& t) { t.Deliver(::orx_hal::STREAMING); },
             "delivery type STREAMING"},
            {"no delivery type", Kind::kUdpa,
             [](OemAlwaysOnNanoappTest& t) {
                 spo2::Request request;
                 request.mutable_request_data();
                 t.Send(request);
             },
             "without a delivery type"},
            {"no request id", Kind::kNighttimeSpo2,
             [](OemAlwaysOnNanoappTest& t) {
                 spo2::Request request;
                 request.mutable_push_configuration()->set_host_boot_timestamp_ns(kBootNs);
                 t.Send(request, /*with_id=*/false);
             },
             "request id 0 after 0"},
            {"another message type", Kind::kSkinTemp,
             [](OemAlwaysOnNanoappTest& t) { t.nanoapp_->OnMessage(4, {}, 0); }, "message type 4"},
            {"does not parse", Kind::kUdpa,
             [](OemAlwaysOnNanoappTest& t) {
                 t.nanoapp_->OnMessage(OemAlwaysOnNanoapp::kRequestMessageType, {0x0a, 0x05}, 0);
             },
             "does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.kind);
        next_id_ = 0;
        c.send(*this);
        EXPECT_THAT(nanoapp_->ProtocolErrors(), ElementsAre(HasSubstr(c.error)));
        EXPECT_THAT(wire_, IsEmpty());
    }
}

TEST(OemAlwaysOnNanoappReadingsTest, FollowThePerson) {
    // SpO2: 96 or 97 percent, with a dip of three minutes every 45 minutes asleep.
    std::vector<int> night;
    for (uint64_t minute = 0; minute < 90; ++minute) {
        night.push_back(OemAlwaysOnNanoapp::SaturationPercent(minute * 60000));
    }
    for (size_t minute = 0; minute < night.size(); ++minute) {
        const bool dip = minute % 45 >= 30 && minute % 45 < 33;
        EXPECT_EQ(night[minute] < 95, dip) << "minute " << minute;
        EXPECT_GE(night[minute], 88);
        EXPECT_LE(night[minute], 97);
    }
    EXPECT_EQ(OemAlwaysOnNanoapp::Spo2Payload(96, 51.6), std::string("\x01\x60\x34", 3));

    // Skin temperature: warmer with the heart rate, cooler asleep; little-endian centi-degrees.
    PersonState resting;
    resting.heart_rate_bpm = 62;
    PersonState running = resting;
    running.activity = Activity::kRunning;
    running.heart_rate_bpm = 150;
    PersonState asleep = resting;
    asleep.pursuit = Pursuit::kSleeping;
    const int16_t rest_temp = OemAlwaysOnNanoapp::SkinTempCentiCelsius(resting);
    EXPECT_GT(OemAlwaysOnNanoapp::SkinTempCentiCelsius(running), rest_temp + 100);
    EXPECT_LT(OemAlwaysOnNanoapp::SkinTempCentiCelsius(asleep), rest_temp);
    EXPECT_GT(rest_temp, 3000);
    EXPECT_LT(rest_temp, 3500);
    EXPECT_EQ(OemAlwaysOnNanoapp::SkinTempPayload(3256), std::string("\x01\xb8\x0c", 3));
    EXPECT_EQ(OemAlwaysOnNanoapp::SkinTempPayload(-5), std::string("\x01\xfb\xff", 3));

    // UDPA: the heart beat of the person's heart rate, at the reading's time, and its segments.
    const udpa::UdpaData record = OemAlwaysOnNanoapp::UdpaRecord(running, 7 * kMinuteNs);
    EXPECT_EQ(record.heart_beat().value_1(), 7 * kMinuteNs);
    EXPECT_EQ(record.heart_beat().value_2(), 150u);
    EXPECT_EQ(record.heart_beat().value_3(), 400u);
    EXPECT_EQ(record.ppg_segments_size(), 2);
    EXPECT_EQ(record.accelerometer_segments_size(), 1);
    EXPECT_EQ(record.accel_window_variance_segments_size(), 1);
    EXPECT_EQ(record.green_led_current_segments_size(), 1);
    EXPECT_FALSE(record.has_detection_event());
}

TEST_F(OemAlwaysOnNanoappTest, NighttimeSpo2MeasuresOnlyAsleep) {
    PersonModel::Options options;
    PersonSegment asleep{Activity::kResting, 5 * 60000, 0.0};
    asleep.pursuit = Pursuit::kSleeping;
    options.plan = {{Activity::kResting, 5 * 60000, 0.0}, asleep};
    Make(Kind::kNighttimeSpo2, PersonModel(options));
    PushBootTime();
    Deliver(::orx_hal::BATCHING);
    nanoapp_->Tick(9);  // awake until minute 5, asleep from then on
    Deliver(::orx_hal::FLUSH);
    EXPECT_THAT(Timestamps(), ElementsAre(kStartNs + 5 * kMinuteNs, kStartNs + 6 * kMinuteNs,
                                          kStartNs + 7 * kMinuteNs, kStartNs + 8 * kMinuteNs,
                                          kStartNs + 9 * kMinuteNs));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::sim
