// The trajectory nanoapp as the simulator plays it (app number 0x00103D): while a workout
// streams it sends one GNSS fix per sample of the person running along a Route, and speaks
// orx_hal.oem.trajectory with the host:
//  - STREAMING and BATCHING switch the receiver on (or go on with it after a PAUSE), sending each
//    fix as it comes or holding them for the batching period and sending them together;
//  - FLUSH sends what is held, then a bare response with the flush's request_id;
//  - PAUSE stops the fixes (the receiver stays warm: the next fix comes at once on the resume);
//  - STOP switches the receiver off and drops what is held, so that no fix of a stopped workout
//    reaches the next one.
// Switched on, the receiver needs its time to first fix; in the route's tunnel it has none, and
// once it has had no fix for Options::loss_after_ms it tells the host with `gnss_loss` (once per
// loss); the fixes come back after the tunnel.
//
// The route starts where the person starts and leaves along the person's heading.
//
// Each fix: the shared coprocessor clock's timestamp; latitude and longitude in 1e-7 degree;
// value_5 the horizontal accuracy (m), value_6 the vertical accuracy (m), value_7 the bearing
// (degrees), value_8 the speed (m/s), value_9 the speed accuracy (m/s), value_11 the satellites
// used, value_1 the fix's number since the receiver was switched on; and altitude_m the height
// above the ellipsoid: the person's altitude above mean sea level plus the geoid height of the
// simulated altitude service at the fix's place, so that a host that converts it back gets the
// person's altitude.
//
// It also records what the host sends against the protocol (see RequestRecord; besides: a
// request without request_data, a delivery type the host never sends, batching settings on a
// request that is not BATCHING or batching fields the host never sets), logged as warnings.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a response is sent, so
// the host receives everything in the order it was produced. `withhold_flushes_` is atomic: the
// runner flips it from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orx_hal_oem_trajectory.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/Route.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class TrajectoryNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    struct Options {
        // Simulated time per tick (and so per fix).
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        Route::Options route;
        // From switching the receiver on to its first fix (a warm start).
        uint64_t time_to_first_fix_ms = 5000;
        // Without a fix this long, after having had one, the fix counts as lost.
        uint64_t loss_after_ms = 3000;
        // The most fixes in one response; more held fixes go as several responses.
        size_t max_fixes_per_response = 16;
        // Fixes held while batching (the oldest are dropped, as the nanoapp's buffer overflows),
        // and responses kept for Sent() (the oldest are forgotten).
        size_t max_buffered_fixes = 1200;
        size_t max_recorded_responses = 4096;
    };

    static uint64_t AppId();

    TrajectoryNanoapp();
    TrajectoryNanoapp(PersonModel person, Options options);
    ~TrajectoryNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: the receiver is off, nothing is
    // delivered or held. What was recorded stays; the host's request ids go on.
    void ResetState();
    // While set, flush requests are dropped unanswered (the runner's fault).
    void SetWithholdFlushAnswers(bool withhold) { withhold_flushes_.store(withhold); }

    const Route& route() const { return route_; }
    // The person's time (since the first tick's start) of a fix's timestamp.
    uint64_t ElapsedMsAt(int64_t timestamp_ns) const;

    // Whether fixes are being delivered now (a workout streams or batches, not paused).
    bool Delivering() const;
    // Every request received, in order.
    std::vector<::orx_hal::oem::trajectory::Request> ReceivedRequests() const;
    // The responses sent (or, without a host, that would have been), in order; the last
    // Options::max_recorded_responses of them.
    std::vector<::orx_hal::oem::trajectory::Response> Sent() const;
    // What the host sent against the protocol (empty when all was well).
    std::vector<std::string> ProtocolErrors() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    using Fix = ::orx_hal::oem::trajectory::Response::GnssLocation;
    enum class Receiver { kOff, kPaused, kOn };
    enum class Delivery { kNone, kStreaming, kBatching };

    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::oem::trajectory::Request& request);
    void SubscribeLocked(const ::orx_hal::oem::trajectory::Request::RequestData& data);
    void TickLocked();
    // The next fix (counted).
    Fix MakeFixLocked(const PersonState& person, const Route::Point& point);
    void DeliverLocked(Fix fix);
    void SendHeldLocked();
    void SendLocked(const ::orx_hal::oem::trajectory::Response& response);
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }

    // Constant after construction.
    const PersonModel person_;
    const Options options_;
    const Route route_;

    std::atomic<bool> withhold_flushes_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;        // person model time
    mutable ChangeCounter changes_;  // bumped after every change, for WaitUntil
    Receiver receiver_ = Receiver::kOff;
    Delivery delivery_ = Delivery::kNone;
    uint32_t batching_period_s_ = 0;
    uint64_t on_ms_ = 0;  // time with the receiver on since it was switched on
    int64_t fixes_since_on_ = 0;
    std::optional<uint64_t> last_fix_ms_;  // person time of the last fix since switched on
    bool loss_reported_ = false;
    std::deque<Fix> held_;
    uint64_t held_ms_ = 0;  // receiver time since the last batch went out
    std::vector<::orx_hal::oem::trajectory::Request> received_;
    std::deque<::orx_hal::oem::trajectory::Response> sent_;
    RequestRecord requests_{"trajectory"};  // request framing, ids and protocol errors

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
