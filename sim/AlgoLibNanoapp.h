// The algorithm-library nanoapp as the simulator plays it (app number 0x003000): one nanoapp
// running five features side by side, each named by the provider id of the requests and
// responses, all fed by the person model:
//  - site data (provider 0): while the always-on site data is subscribed, an opaque payload every
//    `site_data_interval_ms`; and one payload summing up each workout when it stops;
//  - sleep (provider 0): once subscribed (a request_data with both enums 0), the classifier's
//    state whenever it changes: sleep_state_2 is 1 awake or 2 asleep, sleep_state_1 the depth
//    (0 awake, 1 light, 2 deep; deep and light sleep take turns every `sleep_cycle_ms`);
//  - heart-rate alerts (provider 0): with the low and elevated alert parameters the host pushes,
//    an alert once the heart rate has stayed below the low threshold (notification_type 1) or,
//    while the person is not moving, above the elevated threshold (notification_type 2) for the
//    parameters' duration, carrying the samples of that stretch; one alert per stretch;
//  - stress cue (provider 3): while subscribed, one MSA and one CEDA minute record per minute of
//    the person's time, and a window-only entry (only msa_window_records) once the person has
//    rested for `stress_after_ms` with a heart rate `stress_margin_bpm` above the resting level:
//    the stress cue the host turns into its goal notification. A window-only entry always goes
//    out alone, after what was buffered: the host drops the data that shares its response;
//  - swim (provider 4): during a workout, the laps swum in the pool whose length the host pushes
//    (swim_configuration; 25 m until one is pushed), each lap as swim_data with the counter type
//    WORKOUT; a set_initial_value.swim_data makes the next start count on from its lap count, and
//    a resume carries on with the count.
// Each subscription streams (one response per entry) or batches (the entries of a period in one
// response). A flush (request_data FLUSH) sends what the provider holds for that counter, then a
// bare Response{request_id, provider_id} that answers the flush's (provider id, request id).
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a
// message type other than the requests' and the host's enabled notice, a request that does not
// parse, a request without provider id or request id, request ids that do not rise within one
// provider, a provider id it does not serve, a request without content, a delivery type the
// host never sends, alert parameters lacking a value), which it logs as warnings too.
//
// It shares its app id with the hmo nanoapp of the same number, whose SetTracking also travels as
// message type 1: IsRequest tells the two apart, so that the hub gives each its own messages.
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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orx_hal_trovik.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class AlgoLibNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    // The two alert kinds of heart_rate_notification.notification_type.
    static constexpr uint32_t kLowHeartRateAlert = 1;
    static constexpr uint32_t kElevatedHeartRateAlert = 2;
    // sleep_state_2.
    static constexpr uint32_t kAwake = 1;
    static constexpr uint32_t kAsleep = 2;

    struct Options {
        // Simulated time per tick.
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // How often always-on site data makes a payload.
        uint64_t site_data_interval_ms = 60000;
        // How long deep and light sleep last in turn (light first).
        uint64_t sleep_cycle_ms = 30 * 60000;
        // The person's heart rate at rest, and how far above it a resting person counts as
        // stressed, for how long.
        double resting_heart_rate_bpm = 62.0;
        double stress_margin_bpm = 20.0;
        uint64_t stress_after_ms = 60000;
        // The most samples an alert carries (a longer stretch is thinned evenly).
        size_t max_alert_samples = 60;
        // Responses kept for Sent() (the oldest are forgotten).
        size_t max_recorded_responses = 4096;
        // Entries per response; more go out in several.
        size_t max_entries_per_response = 32;
        // Entries a batching subscription holds (the oldest are dropped, as the nanoapp's
        // buffer overflows).
        size_t max_buffered_entries = 4096;
    };

    static uint64_t AppId();
    // Whether a host message is a request of this nanoapp's protocol rather than an hmo message
    // to the nanoapp sharing its id: type 1 carrying a provider id (hmo's field 10 is a message,
    // never a number).
    static bool IsRequest(uint32_t message_type, const std::vector<uint8_t>& payload);

    AlgoLibNanoapp();
    AlgoLibNanoapp(PersonModel person, Options options);
    ~AlgoLibNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: subscriptions, workouts, parameters,
    // buffered entries, lap counts and what it detected. What was recorded stays; the host's
    // request ids go on across a restart.
    void ResetState();
    // While set, flush requests are dropped unanswered (the runner's fault).
    void SetWithholdFlushAnswers(bool withhold) { withhold_flushes_.store(withhold); }

    // Every request received, in order.
    std::vector<::orx_hal::trovik::Request> ReceivedRequests() const;
    // The responses sent (or, without a host, that would have been), in order; the last
    // Options::max_recorded_responses of them.
    std::vector<::orx_hal::trovik::Response> Sent() const;
    // What the host sent against the protocol (empty when all was well).
    std::vector<std::string> ProtocolErrors() const;
    // The laps of the current (or last) swim workout, the initial value included.
    uint32_t LapCount() const;
    // Whether the provider's workout runs (started or resumed, not stopped; paused counts).
    bool WorkoutRunning(::orx_hal::trovik::ProviderId provider) const;
    // Alerts sent so far, by notification type.
    uint32_t AlertsSent(uint32_t notification_type) const;
    // Stress cues (window-only entries) sent so far.
    uint32_t StressCuesSent() const;
    // Flushes answered so far.
    uint32_t FlushesAnswered() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    enum class Delivery { kNone, kStreaming, kBatching };
    // One subscription: a provider's entries for one counter type.
    struct Stream {
        Delivery delivery = Delivery::kNone;
        uint64_t batching_period_ms = 0;
        std::vector<::orx_hal::trovik::Response::TimestampedData> pending;
        uint64_t pending_since_ms = 0;  // person model time of the oldest pending entry
    };
    using StreamKey = std::pair<int, int>;  // provider id, counter type
    struct Workout {
        bool paused = false;
        uint64_t started_ms = 0;
        uint64_t active_ms = 0;
    };
    // A stretch of heart rate beyond one alert's threshold.
    struct AlertWatch {
        std::optional<::orx_hal::trovik::Request::HeartRateNotificationParameters> parameters;
        std::optional<uint64_t> since_ms;                  // when the current stretch began
        bool sent = false;                                 // this stretch's alert has gone out
        std::vector<std::pair<uint64_t, double>> samples;  // timestamp ns, bpm
    };
    struct Swim {
        uint32_t initial_laps = 0;
        uint32_t laps = 0;  // counted in this workout, the initial value not included
        double swum_m = 0;
        uint64_t lap_started_ms = 0;
        uint32_t strokes = 0;
        double stroke_carry = 0;
        uint32_t lap_strokes_start = 0;
    };

    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::trovik::Request& request);
    void HandlePushLocked(const ::orx_hal::trovik::Request& request);
    void HandleRequestDataLocked(const ::orx_hal::trovik::Request& request);
    void HandleWorkoutLocked(const ::orx_hal::trovik::Request& request);
    void TickLocked();
    void TickSiteDataLocked(const PersonState& now);
    void TickSleepLocked(const PersonState& now);
    void TickAlertsLocked(const PersonState& now);
    void TickAlertLocked(AlertWatch* watch, bool beyond, uint32_t notification_type, double bpm);
    void TickStressLocked(const PersonState& now);
    void TickSwimLocked(const PersonState& before, const PersonState& now);
    // Adds an entry to a stream: sent now when streaming, kept when batching, dropped when the
    // stream is not subscribed (entries of no subscription, the alerts, go out at once).
    void AddLocked(StreamKey key, ::orx_hal::trovik::Response::TimestampedData entry);
    void SendNowLocked(StreamKey key,
                       std::vector<::orx_hal::trovik::Response::TimestampedData> entries);
    void SendPendingLocked(StreamKey key);
    void SendDueLocked();
    void SendLocked(const ::orx_hal::trovik::Response& response);
    ::orx_hal::trovik::Response::TimestampedData EntryLocked() const;
    void ChangedLocked() { changes_.Bump(); }
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }
    uint32_t SwimLapsLocked() const { return swim_.initial_laps + swim_.laps; }
    double PoolLengthMLocked() const;

    // Constant after construction.
    const PersonModel person_;
    const Options options_;

    std::atomic<bool> withhold_flushes_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    mutable ChangeCounter changes_;
    std::map<StreamKey, Stream> streams_;
    std::map<int, Workout> workouts_;  // by provider id
    bool sleep_subscribed_ = false;
    std::optional<std::pair<int, int>> last_sleep_state_;  // state_1, state_2 last sent
    uint64_t next_site_data_ms_ = 0;
    uint32_t site_data_count_ = 0;
    AlertWatch low_alert_;
    AlertWatch elevated_alert_;
    std::optional<uint64_t> stressed_since_ms_;
    bool stress_cue_sent_ = false;  // for the current stressed stretch
    uint64_t next_stress_minute_ms_ = 0;
    std::optional<::orx_hal::oem::swim::SwimConfiguration> swim_configuration_;
    std::optional<uint32_t> pending_initial_laps_;
    Swim swim_;
    std::map<uint32_t, uint32_t> alerts_sent_;
    uint32_t stress_cues_sent_ = 0;
    uint32_t flushes_answered_ = 0;
    std::map<int, uint64_t> last_request_ids_;  // by provider id
    std::vector<::orx_hal::trovik::Request> received_;
    std::deque<::orx_hal::trovik::Response> sent_;
    RequestRecord requests_{"algorithm library"};  // request framing and protocol errors

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
