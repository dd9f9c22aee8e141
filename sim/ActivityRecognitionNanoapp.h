// The activity recognition nanoapp as the simulator plays it (app number 0x003004): it keeps
// the auto-start configuration and user parameters the host pushes, watches the person model,
// and reports an auto-start (state 1, "detected") once the person has been running or walking
// for the configured notification latency while auto-start is enabled for that exercise type
// and no workout runs; during a workout it reports an auto-stop once the person has stopped
// (rested for `auto_stop_after_ms`). It also checks what the host sends and keeps a list of
// every breach of the protocol (a message type other than the requests' and the host's enabled
// notice, a request that does not parse, request ids
// that do not rise, more than ten auto-start entries in one request, user parameters with only
// one of their two values), which it logs as warnings too.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a report is sent, so
// the host receives the reports in the order they were made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orx_hal_ar.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class ActivityRecognitionNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    static constexpr int kMaxEntriesPerRequest = 10;

    struct Options {
        // Simulated time per tick.
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // How long the person must have stopped during a workout before an auto-stop.
        uint64_t auto_stop_after_ms = 5000;
    };

    struct AutoStartEntry {
        uint64_t notification_latency_ms = 0;
        bool disabled = false;
    };

    static uint64_t AppId();

    ActivityRecognitionNanoapp();
    ActivityRecognitionNanoapp(PersonModel person, Options options);
    ~ActivityRecognitionNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: configuration, user parameters, the
    // workout and what it detected. What was recorded stays.
    void ResetState();
    // The protocol has no flush, so there is no answer to withhold (for the runner's fault).
    void SetWithholdFlushAnswers(bool) {}

    // Every request received, in order.
    std::vector<::orx_hal::ar::Request> ReceivedRequests() const;
    // The configuration as the nanoapp holds it, by exercise type.
    std::map<int32_t, AutoStartEntry> AutoStartConfiguration() const;
    std::optional<::orx_hal::ar::Request::PushConfiguration::UserParameters> UserParameters() const;
    bool WorkoutRunning() const;
    // Reports sent so far: auto-starts and auto-stops.
    uint32_t AutoStartsSent() const;
    uint32_t AutoStopsSent() const;
    // What the host sent against the protocol (empty when all was well).
    std::vector<std::string> ProtocolErrors() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::ar::Request& request);
    void TickLocked();
    void SendEventLocked(const ::orx_hal::ar::ArEvent& event);
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }

    // Constant after construction.
    const PersonModel person_;
    const Options options_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    std::map<int32_t, AutoStartEntry> configuration_;
    std::optional<::orx_hal::ar::Request::PushConfiguration::UserParameters> user_parameters_;
    bool workout_running_ = false;
    bool workout_paused_ = false;
    // The activity the person is in and since when (person model time).
    Activity activity_ = Activity::kResting;
    uint64_t activity_since_ms_ = 0;
    bool reported_this_activity_ = false;
    mutable ChangeCounter changes_;  // bumped after every change, for WaitUntil
    uint32_t auto_starts_sent_ = 0;
    uint32_t auto_stops_sent_ = 0;
    std::vector<::orx_hal::ar::Request> received_;
    RequestRecord requests_{"activity recognition"};  // request framing, ids and protocol errors

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
