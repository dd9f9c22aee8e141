/*
 * Simulates a nanoapp that measures a modelled person and reports to the host, in one of three
 * message packages chosen by kind_. OnMessage turns each package's request into a common
 * HostRequest, whose handling sets the boot time and subscription or flushes the buffer. Tick
 * moves simulated time on, and when a reading is due while subscribed, it takes one from the
 * person model into buffered_. Full batches leave through SendBufferedLocked and SendLocked, which
 * puts readings back into the package's own message. Both paths run under mutex_ from start to
 * end, so a message is handled wholly before or wholly after a run of ticks.
 */
#include "sim/OemAlwaysOnNanoapp.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "NanoappIds.h"
#include "orx_hal_oem_nighttime_spo2.pb.h"
#include "orx_hal_oem_skin_temp.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

namespace spo2 = ::orx_hal::oem::nighttime_spo2;
namespace skin = ::orx_hal::oem::skin_temp;
namespace udpa = ::orx_hal::oem::udpa;
using Type = OemAlwaysOnNanoapp::HostRequest::Type;

constexpr uint64_t kMinuteMs = 60000;

// The fields every package's request shares, and the workout requests of night-time SpO2.
template <typename ProtoRequest>
OemAlwaysOnNanoapp::HostRequest Convert(const ProtoRequest& proto) {
    OemAlwaysOnNanoapp::HostRequest request;
    if (proto.has_request_id()) request.request_id = proto.request_id();
    // When a message carries both parts, request_data wins and the boot time is not read. When it
    // carries neither, type stays kNone, which HandleRequestLocked reports. An absent delivery
    // type or boot time stays empty here, so the handlers can tell it from a zero.
    if (proto.has_request_data()) {
        request.type = Type::kRequestData;
        if (proto.request_data().has_delivery_type()) {
            request.delivery_type = proto.request_data().delivery_type();
        }
    } else if (proto.has_push_configuration()) {
        request.type = Type::kPushConfiguration;
        if (proto.push_configuration().has_host_boot_timestamp_ns()) {
            request.host_boot_timestamp_ns = proto.push_configuration().host_boot_timestamp_ns();
        }
    }
    // Resolved at compile time, because the other two packages have no workout fields and these
    // calls would not compile for them. A workout field replaces the type chosen above.
    if constexpr (std::is_same_v<ProtoRequest, spo2::Request>) {
        if (proto.has_start_workout()) request.type = Type::kStartWorkout;
        if (proto.has_stop_workout()) request.type = Type::kStopWorkout;
        if (proto.has_pause_workout()) request.type = Type::kPauseWorkout;
        if (proto.has_resume_workout()) request.type = Type::kResumeWorkout;
    }
    return request;
}

// Builds the package's own response around readings held as plain bytes. The envelope is the same
// for the three packages; set_value is the one part that differs, and stores the bytes in an
// entry. Without a request id the field stays unset, which is how a batch differs from a flush
// acknowledgement.
template <typename ProtoResponse, typename SetValue>
std::string Serialize(const OemAlwaysOnNanoapp::Response& response, SetValue set_value) {
    ProtoResponse proto;
    if (response.request_id) proto.set_request_id(*response.request_id);
    for (const OemAlwaysOnNanoapp::Reading& reading : response.readings) {
        auto* entry = proto.add_data();
        entry->set_timestamp_ns(reading.timestamp_ns);
        set_value(entry, reading.bytes);
    }
    return proto.SerializeAsString();
}

// Appends the low `size` bytes of value, lowest first, and drops the rest: 3250 is 0x0CB2, so size
// 2 gives B2 0C. The size must not exceed 8, as the shift would then pass the width of value.
void PutLittleEndian(std::string* bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes->push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

const char* OemAlwaysOnNanoapp::Name(Kind kind) {
    switch (kind) {
        case Kind::kNighttimeSpo2:
            return "nighttime_spo2";
        case Kind::kSkinTemp:
            return "skin_temp";
        case Kind::kUdpa:
            break;
    }
    // The kUdpa case breaks to here instead of returning, so the function returns a name on every
    // path while the switch needs no default.
    return "udpa";
}

uint64_t OemAlwaysOnNanoapp::AppId(Kind kind) {
    switch (kind) {
        case Kind::kNighttimeSpo2:
            return implementation::MakeNanoappId(implementation::kNighttimeSpo2AppNumber);
        case Kind::kSkinTemp:
            return implementation::MakeNanoappId(implementation::kSkinTemperatureAppNumber);
        case Kind::kUdpa:
            break;
    }
    return implementation::MakeNanoappId(implementation::kUdpaAppNumber);
}

// ---- The readings -------------------------------------------------------------------------------

std::string OemAlwaysOnNanoapp::Spo2Payload(uint8_t saturation_percent, double heart_rate_bpm) {
    std::string bytes;
    PutLittleEndian(&bytes, kPayloadVersion, 1);
    PutLittleEndian(&bytes, saturation_percent, 1);
    // Rounded and clamped before it is cut to one byte: 300 bpm becomes 255, where cutting alone
    // would leave 44. The bounds are long because lround returns long and std::clamp needs a
    // single type.
    PutLittleEndian(&bytes,
                    static_cast<uint64_t>(std::clamp(std::lround(heart_rate_bpm), 0L, 255L)), 1);
    return bytes;
}

std::string OemAlwaysOnNanoapp::SkinTempPayload(int16_t centi_celsius) {
    std::string bytes;
    PutLittleEndian(&bytes, kPayloadVersion, 1);
    // The cast keeps the two's complement bits of a temperature below zero: -50 becomes 0xFFCE and
    // goes out as CE FF.
    PutLittleEndian(&bytes, static_cast<uint16_t>(centi_celsius), 2);
    return bytes;
}

uint8_t OemAlwaysOnNanoapp::SaturationPercent(uint64_t asleep_ms) {
    // 96 or 97 percent in stretches of seven minutes, and every 45 minutes asleep a dip of three
    // minutes, as breathing pauses for a moment.
    const uint64_t minute = asleep_ms / kMinuteMs;
    static constexpr uint8_t kDip[] = {93, 90, 92};
    // The dip starts 30 minutes into each cycle, so at minutes 30, 75 and 120. Minute 76 gives 76
    // % 45 = 31 and reads 90; minute 8 lies outside a dip and reads 96 + 1 = 97. Zero, the value
    // passed for an awake person, reads 96.
    const uint64_t in_cycle = minute % 45;
    if (in_cycle >= 30 && in_cycle < 33) return kDip[in_cycle - 30];
    return static_cast<uint8_t>(96 + (minute / 7) % 2);
}

int16_t OemAlwaysOnNanoapp::SkinTempCentiCelsius(const PersonState& person) {
    // 32.5 °C at 60 bpm, three hundredths warmer per beat above, and 0.4 °C cooler asleep.
    double centi = 3250.0 + 3.0 * (std::max(person.heart_rate_bpm, 40.0) - 60.0);
    // Asleep at 50 bpm this gives 3250 - 30 - 40 = 3180, or 31.80 °C. The floor of 40 bpm above
    // limits how far a very low or zero heart rate can cool the skin.
    if (person.pursuit == Pursuit::kSleeping) centi -= 40.0;
    return static_cast<int16_t>(std::lround(centi));
}

udpa::UdpaData OemAlwaysOnNanoapp::UdpaRecord(const PersonState& person, uint64_t timestamp_ns) {
    // The floor keeps the beat interval below from dividing by zero when the person has no heart
    // rate. At 62 bpm the interval is 60000 / 62, rounded to 968 ms.
    const double bpm = std::max(person.heart_rate_bpm, 30.0);
    const bool moving = person.activity != Activity::kResting;
    const double cadence = person.cadence_steps_per_s;
    udpa::UdpaData record;
    auto* beat = record.mutable_heart_beat();
    beat->set_value_1(timestamp_ns);
    beat->set_value_2(static_cast<uint32_t>(std::lround(bpm)));
    beat->set_value_3(static_cast<uint32_t>(std::lround(60000.0 / bpm)));  // beat interval, ms
    beat->set_value_4(moving ? 60 : 95);                                   // signal quality
    // Two PPG segments in the minute, the perfusion higher with the heart rate.
    for (uint64_t back_s : {30, 0}) {
        auto* ppg = record.add_ppg_segments();
        // The older segment comes first, stamped 30 seconds before the record, and the second
        // carries the record's own time.
        ppg->set_value_1(timestamp_ns - back_s * 1000000000ull);
        ppg->set_value_2(static_cast<float>(1.0 + bpm / 200.0));
    }
    auto* accel = record.add_accelerometer_segments();
    accel->set_value_1(timestamp_ns);
    accel->set_value_2(static_cast<float>(0.3 * cadence));
    accel->set_value_3(static_cast<float>(0.1 * cadence));
    accel->set_value_4(9.81f);
    auto* variance = record.add_accel_window_variance_segments();
    variance->set_value_1(timestamp_ns);
    variance->set_value_2(static_cast<float>(0.02 + 0.5 * cadence));
    auto* led = record.add_green_led_current_segments();
    led->set_value_1(timestamp_ns);
    led->set_value_2(moving ? 12.0f : 8.0f);  // mA: brighter through motion
    return record;
}

OemAlwaysOnNanoapp::OemAlwaysOnNanoapp(Kind kind)
    : OemAlwaysOnNanoapp(kind, PersonModel(), Options{}) {}

OemAlwaysOnNanoapp::OemAlwaysOnNanoapp(Kind kind, PersonModel person, Options options)
    : SimulatedNanoapp(AppId(kind)),
      kind_(kind),
      person_(std::move(person)),
      options_(std::move(options)),
      requests_(Name(kind)) {
    // Sets where the coprocessor's clock begins. Timestamps are this start plus elapsed_ms_, so
    // they advance with the ticks and not with real time.
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

// The ticking thread's callback uses this object, so ticking has to stop before the members are
// destroyed.
OemAlwaysOnNanoapp::~OemAlwaysOnNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void OemAlwaysOnNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                   uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bumped ahead of the early returns, so that a message that fails to parse or a withheld flush
    // counts as a change too. A waiter's accessors block on mutex_ until the message is handled,
    // so they don't see it half done.
    changes_.Bump();
    // Whatever the host sends, it is there again.
    host_away_ = false;
    HostRequest request;
    if (!ParseLocked(message_type, payload, &request)) return;
    const bool is_flush =
            request.type == Type::kRequestData && request.delivery_type == ::orx_hal::FLUSH;
    // A withheld flush returns before it is recorded and before its id is checked. It has already
    // cleared host_away_, so the next due reading can still send the buffer.
    if (is_flush && withhold_flushes_.load()) return;
    received_.push_back(request);
    HandleRequestLocked(request);
}

bool OemAlwaysOnNanoapp::ParseLocked(uint32_t message_type, const std::vector<uint8_t>& payload,
                                     HostRequest* request) {
    // Points into one of the messages below, which is why all three are declared outside the
    // switch: they must outlive it for the check at the end.
    const std::string* unknown = nullptr;
    spo2::Request spo2_request;
    skin::Request skin_request;
    udpa::Request udpa_request;
    switch (kind_) {
        case Kind::kNighttimeSpo2:
            if (!requests_.Parse(message_type, payload, kRequestMessageType, &spo2_request)) {
                return false;
            }
            *request = Convert(spo2_request);
            unknown = &spo2_request.unknown_fields();
            break;
        case Kind::kSkinTemp:
            if (!requests_.Parse(message_type, payload, kRequestMessageType, &skin_request)) {
                return false;
            }
            *request = Convert(skin_request);
            unknown = &skin_request.unknown_fields();
            break;
        case Kind::kUdpa:
            if (!requests_.Parse(message_type, payload, kRequestMessageType, &udpa_request)) {
                return false;
            }
            *request = Convert(udpa_request);
            unknown = &udpa_request.unknown_fields();
            break;
    }
    // A workout request sent to skin temperature, for one.
    if (!unknown->empty()) requests_.Error("a request with fields its package lacks");
    // Unknown fields are recorded as an error but do not stop the request. A workout request to
    // skin temperature therefore arrives as kNone and is reported a second time, as a request
    // without a kind.
    return true;
}

void OemAlwaysOnNanoapp::HandleRequestLocked(const HostRequest& request) {
    // The id is checked before the type is looked at, so requests that turn out to be unusable
    // count in the id sequence as well.
    requests_.CheckId(request.request_id.has_value(), request.request_id.value_or(0));
    switch (request.type) {
        case Type::kPushConfiguration:
            // An incomplete push leaves the earlier boot time in force. A complete one replaces
            // host_boot_ns_, while boot_times_ keeps the whole series.
            if (!request.host_boot_timestamp_ns) {
                requests_.Error("a push_configuration without a boot time");
                break;
            }
            host_boot_ns_ = request.host_boot_timestamp_ns;
            boot_times_.push_back(*request.host_boot_timestamp_ns);
            break;
        case Type::kRequestData:
            HandleRequestDataLocked(request);
            break;
        case Type::kStartWorkout:
        case Type::kStopWorkout:
        case Type::kPauseWorkout:
        case Type::kResumeWorkout:
            // Recorded only: the readings are taken asleep, never during a workout.
            break;
        case Type::kNone:
            requests_.Error("a request without a kind");
            break;
    }
}

void OemAlwaysOnNanoapp::HandleRequestDataLocked(const HostRequest& request) {
    // A missing delivery type becomes UNSPECIFIED, which matches no branch below and ends in the
    // error; the error text looks at the optional again to tell the two cases apart.
    const ::orx_hal::DataDeliveryType delivery =
            request.delivery_type.value_or(::orx_hal::UNSPECIFIED);
    const bool flushes = kind_ == Kind::kNighttimeSpo2;
    if (delivery == ::orx_hal::BATCHING) {
        // The breach is only recorded: the subscription still takes effect.
        if (!host_boot_ns_) requests_.Error("a subscription before the host's boot time");
        subscribed_ = true;
    } else if (delivery == ::orx_hal::STOP) {
        subscribed_ = false;
        buffered_.clear();
    } else if (delivery == ::orx_hal::FLUSH && flushes) {
        // Readings go ahead of the acknowledgement, so the host sees the acknowledgement after the
        // readings it took. With an empty buffer only the acknowledgement is sent.
        SendBufferedLocked();
        Response ack;
        ack.request_id = request.request_id;
        (void)SendLocked(ack);
    } else {
        requests_.Error(request.delivery_type
                                ? std::string("delivery type ") +
                                          ::orx_hal::DataDeliveryType_Name(delivery)
                                : std::string("a request_data without a delivery type"));
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void OemAlwaysOnNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole run happens under one lock, so no host message can fall between two of its
    // samples, and waiters are told once at the end.
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    changes_.Bump();
}

void OemAlwaysOnNanoapp::TickLocked() {
    elapsed_ms_ += options_.sample_period_ms;
    // next_value_ms_ starts at 0, so the first tick is due at once. With the defaults, readings
    // fall due at 1000 ms, then at 60000, 120000 and so on.
    if (elapsed_ms_ < next_value_ms_) return;
    const uint64_t interval = std::max<uint64_t>(options_.value_interval_ms, 1);
    // Moves to the next multiple of the interval after now, so a tick longer than the interval
    // yields one reading and not a burst: at 150000 ms with an interval of 60000 the next is
    // 180000. It moves on without a subscription too, so a new subscriber waits for the next
    // multiple.
    next_value_ms_ = (elapsed_ms_ / interval + 1) * interval;
    // The nanoapp measures only while the host has asked for readings.
    if (!subscribed_) return;
    std::optional<Reading> reading = MeasureLocked(person_.StateAt(elapsed_ms_));
    if (!reading) return;
    // The limit is at least 1, since with 0 the pop would run on an empty deque.
    if (buffered_.size() >= std::max<size_t>(options_.max_buffered_values, 1)) {
        buffered_.pop_front();
        ++dropped_;
    }
    buffered_.push_back(std::move(*reading));
    // While the host is away no send is tried; once OnMessage clears the flag, the next reading
    // sends the whole backlog. The threshold can only be reached if max_buffered_values is no
    // smaller than batch_values.
    if (!host_away_ && buffered_.size() >= std::max<size_t>(options_.batch_values, 1)) {
        SendBufferedLocked();
    }
}

std::optional<OemAlwaysOnNanoapp::Reading> OemAlwaysOnNanoapp::MeasureLocked(
        const PersonState& person) const {
    Reading reading;
    reading.timestamp_ns = NowNsLocked();
    switch (kind_) {
        case Kind::kNighttimeSpo2: {
            const bool asleep = person.pursuit == Pursuit::kSleeping;
            if (!asleep && !options_.measure_awake) return std::nullopt;
            // Both times count from the start of the person model. The min keeps the unsigned
            // difference from wrapping, and the count starts anew with each sleeping segment.
            const uint64_t asleep_ms =
                    asleep ? elapsed_ms_ - std::min(person.segment_start_ms, elapsed_ms_) : 0;
            reading.bytes = Spo2Payload(SaturationPercent(asleep_ms), person.heart_rate_bpm);
            break;
        }
        case Kind::kSkinTemp:
            reading.bytes = SkinTempPayload(SkinTempCentiCelsius(person));
            break;
        case Kind::kUdpa:
            // Kept serialized so that one Reading type serves the three kinds; SendLocked parses
            // it back into the response entry.
            reading.bytes = UdpaRecord(person, reading.timestamp_ns).SerializeAsString();
            break;
    }
    return reading;
}

void OemAlwaysOnNanoapp::SendBufferedLocked() {
    const size_t per_response = std::max<size_t>(options_.batch_values, 1);
    while (!buffered_.empty()) {
        Response response;
        const size_t count = std::min(per_response, buffered_.size());
        // Copied and not moved, because the readings must still be in the buffer if the send
        // fails. They are erased only once the host has taken them. Twelve readings at five per
        // response go out as 5, 5 and 2.
        response.readings.assign(buffered_.begin(), buffered_.begin() + count);
        if (!SendLocked(response)) {
            // Kept for when the host is back.
            host_away_ = true;
            return;
        }
        buffered_.erase(buffered_.begin(), buffered_.begin() + count);
    }
}

bool OemAlwaysOnNanoapp::SendLocked(const Response& response) {
    std::string bytes;
    switch (kind_) {
        case Kind::kNighttimeSpo2:
            bytes = Serialize<spo2::Response>(response, [](auto* entry, const std::string& value) {
                entry->mutable_opaque_data()->set_payload(value);
            });
            break;
        case Kind::kSkinTemp:
            bytes = Serialize<skin::Response>(response, [](auto* entry, const std::string& value) {
                entry->mutable_opaque_data()->set_payload(value);
            });
            break;
        case Kind::kUdpa:
            bytes = Serialize<udpa::Response>(response, [](auto* entry, const std::string& value) {
                (void)entry->mutable_udpa_data()->ParseFromString(value);
            });
            break;
    }
    const std::vector<uint8_t> payload(bytes.begin(), bytes.end());
    // Runs with mutex_ held, so a to_host function must not call this object's locking methods.
    const bool taken = options_.to_host ? options_.to_host(payload)
                                        : SendToHost(kResponseMessageType, payload);
    if (!taken) return false;
    // Only responses the host took get here. Flush acknowledgements take up places as well.
    if (sent_.size() >= options_.max_recorded_responses) sent_.pop_front();
    sent_.push_back(response);
    return true;
}

void OemAlwaysOnNanoapp::StartTicking(std::chrono::milliseconds interval) {
    // The callback enters through the public Tick, one sample at a time, and so takes the lock
    // itself.
    ticking_.Start(interval, [this] { Tick(); });
}

// Called without mutex_, which a Tick still running on the other thread may need in order to
// finish.
void OemAlwaysOnNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void OemAlwaysOnNanoapp::ResetState() {
    // The clock and next_value_ms_ are left alone, so timestamps go on rising across a restart.
    // The host must push its boot time again before subscribing, or the subscription is recorded
    // as a breach.
    std::lock_guard<std::mutex> lock(mutex_);
    host_boot_ns_.reset();
    subscribed_ = false;
    host_away_ = false;
    buffered_.clear();
    changes_.Bump();
}

std::vector<OemAlwaysOnNanoapp::HostRequest> OemAlwaysOnNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<OemAlwaysOnNanoapp::Response> OemAlwaysOnNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

std::vector<OemAlwaysOnNanoapp::Reading> OemAlwaysOnNanoapp::SentReadings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Reading> readings;
    for (const Response& response : sent_) {
        // Acknowledgements hold no readings and add nothing here.
        readings.insert(readings.end(), response.readings.begin(), response.readings.end());
    }
    return readings;
}

std::vector<std::string> OemAlwaysOnNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

std::vector<uint64_t> OemAlwaysOnNanoapp::BootTimesPushed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boot_times_;
}

bool OemAlwaysOnNanoapp::Subscribed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscribed_;
}

size_t OemAlwaysOnNanoapp::BufferedReadings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffered_.size();
}

uint64_t OemAlwaysOnNanoapp::DroppedReadings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts only readings pushed out by newer ones; those discarded by STOP or ResetState are not
    // included.
    return dropped_;
}

bool OemAlwaysOnNanoapp::WaitUntil(const std::function<bool()>& condition,
                                   std::chrono::milliseconds timeout) const {
    // mutex_ is passed on unlocked, since the condition may call accessors that lock it
    // themselves.
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
