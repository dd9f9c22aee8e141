// The cardio load nanoapp as the simulator plays it (app number 0x001042): it weighs the person
// model's heart rate by its reserve (a TRIMP-like minute load from the pushed age and resting heart
// rate, steeper for the first gender code) and keeps two totals of that load, the day's (always
// counted, like the watch's own) and the running workout's, and speaks orx_hal.oem.cardio_load
// with the host:
//  - push_configuration keeps the user parameters and the host's boot time;
//  - set_initial_value continues a total from the value given (after a restart of either side);
//  - request_data subscribes a counter (streaming: one response per sample; batching: the
//    samples of Options::batching_period_ms at once), flushes it (what is buffered, then a bare
//    response with the flush's request_id), pauses or stops its delivery;
//  - start_workout starts the workout total at 0 (or at an initial value received while no
//    workout ran), pause_workout / resume_workout hold and continue it, stop_workout ends it.
// Each response is Response{data_type, timestamped_data} with the totals and the minute load.
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a message
// of another type, a request that does not parse, request ids that do not rise, a request without
// a kind, a delivery request without a data type or with a delivery type never sent, a workout
// request carrying an exercise type, a segment start), which it logs as warnings too.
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

#include "orx_hal_oem_cardio_load.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class CardioLoadNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    // Used until the host pushes the user's.
    static constexpr uint32_t kDefaultAgeYears = 30;
    static constexpr uint32_t kDefaultRestingHeartRateBpm = 60;

    struct Options {
        // Simulated time per tick (and so per sample).
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // Simulated time a batching counter gathers before it sends.
        uint64_t batching_period_ms = 600000;
        // Responses kept for Sent() (the oldest are forgotten).
        size_t max_recorded_responses = 4096;
    };

    static uint64_t AppId();
    // The load of one minute at `heart_rate_bpm` for a person of `age_years` with the given
    // resting heart rate; `first_gender` selects the steeper weighting. 0 at or below rest.
    static double MinuteLoad(double heart_rate_bpm, uint32_t age_years,
                             uint32_t resting_heart_rate_bpm, bool first_gender);

    CardioLoadNanoapp();
    CardioLoadNanoapp(PersonModel person, Options options);
    ~CardioLoadNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: totals, the workout, the user
    // parameters, subscriptions and buffered samples. What was recorded stays.
    void ResetState();
    // While set, flush requests are dropped unanswered (the runner's fault).
    void SetWithholdFlushAnswers(bool withhold) { withhold_flushes_.store(withhold); }

    std::vector<::orx_hal::oem::cardio_load::Request> ReceivedRequests() const;
    // The responses sent (or, without a host, that would have been), in order.
    std::vector<::orx_hal::oem::cardio_load::Response> Sent() const;
    std::vector<std::string> ProtocolErrors() const;
    double AlwaysOnTotal() const;
    // Absent while no workout runs.
    std::optional<double> WorkoutTotal() const;
    // The user parameters last pushed (since the last reset).
    std::optional<::orx_hal::oem::cardio_load::Request::PushConfiguration::UserParameters>
    UserParameters() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    enum class Delivery { kNone, kStreaming, kBatching, kPaused };
    struct Counter {
        Delivery delivery = Delivery::kNone;
        std::vector<::orx_hal::oem::cardio_load::Response::TimestampedData> buffered;
        uint64_t buffered_ms = 0;
    };

    Counter& CounterOf(::orx_hal::oem::cardio_load::DataType type) {
        return type == ::orx_hal::oem::cardio_load::WORKOUT ? workout_counter_ : always_on_counter_;
    }

    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::oem::cardio_load::Request& request);
    void HandleRequestDataLocked(uint64_t request_id,
                                 const ::orx_hal::oem::cardio_load::Request::RequestData& data);
    void TickLocked();
    void DeliverLocked(::orx_hal::oem::cardio_load::DataType type, double total);
    void SendBufferedLocked(::orx_hal::oem::cardio_load::DataType type);
    void SendLocked(const ::orx_hal::oem::cardio_load::Response& response);
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }

    // Constant after construction.
    const PersonModel person_;
    const Options options_;

    std::atomic<bool> withhold_flushes_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    mutable ChangeCounter changes_;
    std::optional<::orx_hal::oem::cardio_load::Request::PushConfiguration::UserParameters>
            user_parameters_;
    std::optional<uint64_t> host_boot_ns_;
    double always_on_total_ = 0;
    double minute_load_ = 0;
    std::optional<double> workout_total_;          // absent while no workout runs
    std::optional<double> workout_initial_value_;  // for the next start
    bool workout_paused_ = false;
    Counter always_on_counter_;
    Counter workout_counter_;
    std::vector<::orx_hal::oem::cardio_load::Request> received_;
    std::deque<::orx_hal::oem::cardio_load::Response> sent_;
    RequestRecord requests_{"cardio load"};

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
