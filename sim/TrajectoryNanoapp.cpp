/*
 * Simulates a location receiver that follows a person along a route. Host requests switch the
 * receiver and the delivery mode; each tick advances the clock and, while the receiver is on,
 * makes a fix, or reports a loss once fixes have been missing long enough. Fixes are either
 * streamed at once or held until the batching period, a flush, a loss report or a change to
 * streaming sends them. Held fixes go out before whatever triggered them is answered, which keeps
 * responses in time order. One mutex guards this state.
 */
#include "sim/TrajectoryNanoapp.h"

#include <utils/SystemClock.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "NanoappIds.h"
#include "sim/SimAltitudeService.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace tr = ::orx_hal::oem::trajectory;

namespace {

constexpr double kMetersPerDegree = 111195.0;
// Fixes after (re)acquisition whose accuracy is still settling.
constexpr int64_t kSettlingFixes = 10;

// Rounds instead of truncating: 12.34567891 becomes 123456789. Even 180 degrees gives
// 1,800,000,000, which fits 32 bits.
int32_t ToE7(double degrees) { return static_cast<int32_t>(std::lround(degrees * 1e7)); }

// The direction the person model travels in, from where it is once it has moved.
double HeadingOf(const PersonModel& person) {
    const PersonState start = person.StateAt(0);
    constexpr uint64_t kStepMs = 60000;
    constexpr uint64_t kSearchMs = 7 * 24 * 3600 * 1000ULL;
    // Looks ahead in steps of a minute, for up to seven days, because the person may rest before
    // setting out.
    for (uint64_t t = kStepMs; t <= kSearchMs; t += kStepMs) {
        const PersonState moved = person.StateAt(t);
        // Under a metre of travel is too little to take a direction from.
        if (moved.distance_m < 1.0) continue;
        const double north = (moved.latitude_deg - start.latitude_deg) * kMetersPerDegree;
        // The remainder takes the short way over the 180 degree meridian: from 179.9 to -179.9 is
        // 0.2 degrees and not -359.8. The cosine allows for degrees of longitude narrowing away
        // from the equator.
        const double east = std::remainder(moved.longitude_deg - start.longitude_deg, 360.0) *
                            kMetersPerDegree * std::cos(start.latitude_deg * M_PI / 180.0);
        // With east as the first argument the angle runs clockwise from north: due east is 90, due
        // west -90.
        return std::atan2(east, north) * 180.0 / M_PI;
    }
    // A person who does not move in that time gets a route heading north.
    return 0.0;
}

Route MakeRoute(const PersonModel& person, const Route::Options& options) {
    const PersonState start = person.StateAt(0);
    return Route(start.latitude_deg, start.longitude_deg, HeadingOf(person), options);
}

}  // namespace

uint64_t TrajectoryNanoapp::AppId() {
    return implementation::MakeNanoappId(implementation::kTrajectoryAppNumber);
}

TrajectoryNanoapp::TrajectoryNanoapp() : TrajectoryNanoapp(PersonModel(), Options{}) {}

// The route is computed from person_ and options_, so both must be declared ahead of route_ in the
// class.
TrajectoryNanoapp::TrajectoryNanoapp(PersonModel person, Options options)
    : SimulatedNanoapp(AppId()),
      person_(std::move(person)),
      options_(options),
      route_(MakeRoute(person_, options_.route)) {
    start_time_ns_ = ClockStart(options_.start_time_ns);
}

TrajectoryNanoapp::~TrajectoryNanoapp() { StopTicking(); }

// ---- Host requests ------------------------------------------------------------------------------

void TrajectoryNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                                  uint16_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.Bump();
    tr::Request request;
    if (!requests_.Parse(message_type, payload, kRequestMessageType, &request)) return;
    const bool is_flush = request.request_data().delivery_type() == ::orx_hal::FLUSH;
    // A withheld flush is dropped before it is recorded or its id checked, and gets no
    // acknowledgement.
    if (is_flush && withhold_flushes_.load()) return;
    received_.push_back(request);
    HandleRequestLocked(request);
}

void TrajectoryNanoapp::HandleRequestLocked(const tr::Request& request) {
    requests_.CheckId(request.has_request_id(), request.request_id());
    if (!request.has_request_data()) {
        requests_.Error("a request without request_data");
        return;
    }
    const tr::Request::RequestData& data = request.request_data();
    const ::orx_hal::DataDeliveryType type = data.delivery_type();
    if (data.has_batching_configuration()) {
        const auto& batching = data.batching_configuration();
        // Wrong batching settings are noted as errors, but the request is still carried out.
        if (type != ::orx_hal::BATCHING) {
            requests_.Error("batching settings on delivery type " + std::to_string(type));
        }
        if (batching.has_batching_param_1() || batching.has_batching_param_3()) {
            requests_.Error("batching fields the host never sets");
        }
    }
    switch (type) {
        case ::orx_hal::STREAMING:
        case ::orx_hal::BATCHING:
            SubscribeLocked(data);
            return;
        case ::orx_hal::FLUSH: {
            // Held fixes leave before the acknowledgement, so a host that sees the acknowledgement
            // has already been sent everything held.
            SendHeldLocked();
            tr::Response ack;
            ack.set_request_id(request.request_id());
            SendLocked(ack);
            return;
        }
        case ::orx_hal::STOP:
            // The workout is over: what it left behind must not reach the next one.
            receiver_ = Receiver::kOff;
            delivery_ = Delivery::kNone;
            held_.clear();
            held_ms_ = 0;
            return;
        case ::orx_hal::PAUSE:
            // Pausing an inactive receiver leaves it off. The delivery mode, held fixes and
            // counters stay as they are for a later resume.
            if (receiver_ == Receiver::kOn) receiver_ = Receiver::kPaused;
            return;
        default:
            requests_.Error("delivery type " + std::to_string(type) + " (the host sends 1 to 5)");
            return;
    }
}

void TrajectoryNanoapp::SubscribeLocked(const tr::Request::RequestData& data) {
    // Only a receiver that was off starts cold. One that was paused keeps on_ms_, so time already
    // spent towards the first fix still counts.
    if (receiver_ == Receiver::kOff) {
        // A cold receiver: the first fix takes its time.
        on_ms_ = 0;
        fixes_since_on_ = 0;
        last_fix_ms_.reset();
        loss_reported_ = false;
    }
    receiver_ = Receiver::kOn;
    if (data.delivery_type() == ::orx_hal::STREAMING) {
        // Empties the buffer before the mode changes, so older fixes are not overtaken by streamed
        // ones.
        SendHeldLocked();
        delivery_ = Delivery::kStreaming;
    } else {
        // The host leaves the settings out for a period of 0: every fix goes at once.
        if (delivery_ != Delivery::kBatching) held_ms_ = 0;
        delivery_ = Delivery::kBatching;
        // A new period is measured against the time already held: after 8 s of holding, a change
        // to 5 s sends on the next tick.
        batching_period_s_ = data.batching_configuration().batching_period_s();
    }
}

// ---- Time ---------------------------------------------------------------------------------------

void TrajectoryNanoapp::Tick(uint32_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < samples; ++i) TickLocked();
    changes_.Bump();
}

void TrajectoryNanoapp::TickLocked() {
    elapsed_ms_ += options_.sample_period_ms;
    // The clock above has already moved, so the person travels on while the receiver is off or
    // paused, and the next fix lies further along the route.
    if (receiver_ != Receiver::kOn) return;
    on_ms_ += options_.sample_period_ms;
    held_ms_ += options_.sample_period_ms;
    const PersonState person = person_.StateAt(elapsed_ms_);
    const Route::Point point = route_.At(person.distance_m);

    // Time in a tunnel counts towards the first fix, but no fix is made until the tunnel ends.
    if (on_ms_ >= options_.time_to_first_fix_ms && !point.in_tunnel) {
        // A gap too short to be reported as a loss does not restart the settling count.
        if (!last_fix_ms_ || loss_reported_) fixes_since_on_ = 0;  // (re)acquired
        Fix fix = MakeFixLocked(person, point);
        last_fix_ms_ = elapsed_ms_;
        loss_reported_ = false;
        DeliverLocked(std::move(fix));
    } else if (last_fix_ms_ && !loss_reported_ &&
               elapsed_ms_ - *last_fix_ms_ >= options_.loss_after_ms) {
        // Its own loss detection: only a fix it had can be lost, and each loss is told once,
        // after the fixes it came after.
        SendHeldLocked();
        tr::Response loss;
        // Calling the mutable accessor is enough to mark the empty message as present.
        loss.mutable_gnss_loss();
        SendLocked(loss);
        loss_reported_ = true;
    }
    // Checked after this tick's fix is held, so the batch includes it: with samples of 1000 ms and
    // a period of 5 s, the fifth tick sends. A period of 0 sends on every tick.
    if (delivery_ == Delivery::kBatching &&
        held_ms_ >= static_cast<uint64_t>(batching_period_s_) * 1000) {
        SendHeldLocked();
    }
}

TrajectoryNanoapp::Fix TrajectoryNanoapp::MakeFixLocked(const PersonState& person,
                                                        const Route::Point& point) {
    // The variation below depends on simulated time alone, so a repeated run gives the same
    // values.
    const double t_s = static_cast<double>(elapsed_ms_) / 1000.0;
    ++fixes_since_on_;
    // Accuracy wanders a little and is worse while the receiver settles after acquiring.
    double accuracy_m = 3.5 + 1.0 * std::sin(t_s / 17.0);
    // Accuracy wanders between 2.5 and 4.5; for the first ten fixes that becomes 7.5 to 13.5.
    if (fixes_since_on_ <= kSettlingFixes) accuracy_m *= 3.0;

    Fix fix;
    // Incremented above, so the count starts at 1 and starts again after a reported loss.
    fix.set_value_1(fixes_since_on_);
    fix.set_timestamp(static_cast<int64_t>(NowNsLocked()));
    fix.set_lat_deg_e7(ToE7(point.latitude_deg));
    fix.set_lng_deg_e7(ToE7(point.longitude_deg));
    fix.set_value_5(static_cast<float>(accuracy_m));
    fix.set_value_6(static_cast<float>(accuracy_m * 1.5));
    fix.set_value_7(static_cast<float>(point.bearing_deg));
    fix.set_value_8(static_cast<float>(person.speed_mps));
    fix.set_value_9(0.3f);
    // Height above the ellipsoid: what the host turns back into the height above sea level.
    const double geoid_m =
            SimAltitudeService::GeoidHeightAt(fix.lat_deg_e7() / 1e7, fix.lng_deg_e7() / 1e7);
    // The geoid height is looked up at the rounded coordinates the fix carries, so a lookup from
    // the fix itself gives the same figure. At 100 m above sea level with a geoid height of 30 m,
    // the fix says 130 m.
    fix.set_altitude_m(static_cast<float>(person.altitude_m + geoid_m));
    // Whole numbers from 11 to 17.
    fix.set_value_11(static_cast<float>(std::lround(14.0 + 3.0 * std::sin(t_s / 29.0))));
    fix.set_location_flag(Fix::LOCATION_FLAG_1);
    return fix;
}

void TrajectoryNanoapp::DeliverLocked(Fix fix) {
    if (delivery_ == Delivery::kStreaming) {
        tr::Response response;
        *response.add_locations() = std::move(fix);
        SendLocked(response);
        return;
    }
    // A full buffer loses its oldest fix. The limit is at least 1, because a limit of 0 would pop
    // from an empty buffer.
    if (held_.size() >= std::max<size_t>(options_.max_buffered_fixes, 1)) held_.pop_front();
    held_.push_back(std::move(fix));
}

void TrajectoryNanoapp::SendHeldLocked() {
    // At least 1, or the inner loop would take nothing and the outer one would never end.
    const size_t per_response = std::max<size_t>(options_.max_fixes_per_response, 1);
    // Splits the buffer, oldest first: 250 fixes at 100 per response go out as 100, 100 and 50. An
    // empty buffer sends nothing.
    while (!held_.empty()) {
        tr::Response response;
        while (!held_.empty() && static_cast<size_t>(response.locations_size()) < per_response) {
            *response.add_locations() = std::move(held_.front());
            held_.pop_front();
        }
        SendLocked(response);
    }
    // Restarts the batching period even when nothing was held.
    held_ms_ = 0;
}

void TrajectoryNanoapp::SendLocked(const tr::Response& response) {
    // The record is bounded and drops its oldest response, so a long run keeps the latest ones.
    if (sent_.size() >= std::max<size_t>(options_.max_recorded_responses, 1)) sent_.pop_front();
    sent_.push_back(response);
    const std::string bytes = response.SerializeAsString();
    // Nobody to tell while the host is away: like the real nanoapp, it drops the response.
    (void)SendToHost(kResponseMessageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TrajectoryNanoapp::StartTicking(std::chrono::milliseconds interval) {
    ticking_.Start(interval, [this] { Tick(); });
}

// Joins the thread, so the caller must not hold mutex_, which a running Tick needs in order to
// finish.
void TrajectoryNanoapp::StopTicking() { ticking_.Stop(); }

// ---- State and records --------------------------------------------------------------------------

void TrajectoryNanoapp::ResetState() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves elapsed_ms_ and the records alone; the next subscription finds a cold receiver.
    receiver_ = Receiver::kOff;
    delivery_ = Delivery::kNone;
    batching_period_s_ = 0;
    on_ms_ = 0;
    fixes_since_on_ = 0;
    last_fix_ms_.reset();
    loss_reported_ = false;
    held_.clear();
    held_ms_ = 0;
    changes_.Bump();
}

uint64_t TrajectoryNanoapp::ElapsedMsAt(int64_t timestamp_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Signed, so that a time before the start comes out negative and is clamped to 0 below. A
    // timestamp 2,500,000 ns after the start gives 2 ms.
    const int64_t since_start = timestamp_ns - static_cast<int64_t>(start_time_ns_);
    return since_start <= 0 ? 0 : static_cast<uint64_t>(since_start) / 1000000;
}

bool TrajectoryNanoapp::Delivering() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // False while paused, although the delivery mode is still remembered.
    return receiver_ == Receiver::kOn && delivery_ != Delivery::kNone;
}

std::vector<tr::Request> TrajectoryNanoapp::ReceivedRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<tr::Response> TrajectoryNanoapp::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied oldest first under the lock, so the caller can read it while ticks go on.
    return {sent_.begin(), sent_.end()};
}

std::vector<std::string> TrajectoryNanoapp::ProtocolErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.errors();
}

bool TrajectoryNanoapp::WaitUntil(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout) const {
    return changes_.WaitUntil(mutex_, condition, timeout);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
