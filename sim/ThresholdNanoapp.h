// The threshold nanoapp as the simulator plays it (app number 0x001029): it keeps the GTE and
// LTE thresholds the host sets per metric (and the segment transition threshold), computes the
// watched values from the person model, and reports a crossing once a value has stayed at or
// beyond its threshold for the threshold's debounce time; a reported threshold is spent and
// forgotten, as the host expects. A GTE crossing reports the value alone; an LTE crossing
// carries the value in `lte_value` too.
//
// Values it knows (others are kept but never cross): DISTANCE_ALWAYS_ON (metres since the
// nanoapp started), PACE (milliseconds per kilometre; none while resting), SPEED (m/s),
// STEPS_PER_MINUTES and HEART_RATE from the person; DISTANCE_WORKOUT and AVG_PACE (active
// workout time per kilometre) from the workout, which it learns from a WorkoutSource (on the
// watch the other nanoapps feed it; in the simulator, the distance nanoapp). Without a workout
// the workout values are unknown. The segment transition threshold may also watch
// SEGMENT_DISTANCE: the workout's distance since the threshold was set (the host sets it as each
// segment starts).
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a message
// type other than the requests' and the host's enabled notice, a request that does not parse,
// request ids that do not rise, a request with neither or both of set and clear, a push of
// configuration, a metric threshold without sensor type), which it logs as warnings too.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a report is sent and
// while the workout source is asked (so the source must not call back into this nanoapp).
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

#include "orx_hal_threshold.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class ThresholdNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    struct Options {
        // Simulated time per tick.
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
    };

    // A running (or paused) workout as the other nanoapps see it.
    struct WorkoutProgress {
        uint64_t active_ms = 0;
        double distance_m = 0.0;
    };
    // The workout now; absent while none runs.
    using WorkoutSource = std::function<std::optional<WorkoutProgress>()>;

    // One threshold as the nanoapp watches it.
    struct Threshold {
        float value = 0;
        uint32_t debounce_s = 0;
        // Since when (nanoapp time) the value has been at or beyond the threshold.
        std::optional<uint64_t> held_since_ms;
    };
    struct Watch {
        std::optional<Threshold> gte;
        std::optional<Threshold> lte;
    };

    static uint64_t AppId();

    ThresholdNanoapp();
    ThresholdNanoapp(PersonModel person, Options options);
    ~ThresholdNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    void SetWorkoutSource(WorkoutSource source);

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets every threshold, as a nanoapp that was restarted. What was recorded stays.
    void ResetState();
    // The protocol has no flush, so there is no answer to withhold (for the runner's fault).
    void SetWithholdFlushAnswers(bool) {}

    // Every request received, in order.
    std::vector<::orx_hal::threshold::Request> ReceivedRequests() const;
    // The thresholds watched now, by metric (metrics without a threshold are left out).
    std::map<::orx_hal::threshold::ThresholdSensorType, Watch> Watched() const;
    // Every crossing reported, in order.
    std::vector<::orx_hal::threshold::Response> CrossingsSent() const;
    // What the host sent against the protocol (empty when all was well).
    std::vector<std::string> ProtocolErrors() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    struct SegmentTransition {
        ::orx_hal::threshold::ThresholdSensorType sensor_type;
        bool lte = false;
        Threshold threshold;
        // The workout's distance when the transition was set: SEGMENT_DISTANCE counts from it.
        double segment_start_distance_m = 0.0;
    };

    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::threshold::Request& request);
    void TickLocked();
    // The value of a metric now, if known.
    std::optional<double> ValueLocked(::orx_hal::threshold::ThresholdSensorType type,
                                      const PersonState& person,
                                      const std::optional<WorkoutProgress>& workout) const;
    // Whether `threshold` has now held long enough; keeps its hold time.
    bool CrossedLocked(Threshold* threshold, bool lte, double value) const;
    void SendCrossingLocked(::orx_hal::threshold::ThresholdSensorType type, double value, bool lte,
                            bool segment_transition);
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }

    // Constant after construction.
    const PersonModel person_;
    const Options options_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    WorkoutSource workout_source_;
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    std::map<::orx_hal::threshold::ThresholdSensorType, Watch> watched_;
    std::optional<SegmentTransition> segment_transition_;
    mutable ChangeCounter changes_;  // bumped after every change, for WaitUntil
    std::vector<::orx_hal::threshold::Request> received_;
    std::vector<::orx_hal::threshold::Response> crossings_;
    RequestRecord requests_{"threshold"};  // request framing, ids and protocol errors

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
