// An hmo nanoapp as the simulator plays it: one nanoapp serving several canonical metric types at
// once (steps, calories, distance, elevation gain, heart rate, cadence, running dynamics), as the
// watch's sensor publisher and wellness nanoapps do. It honours SetTracking per canonical type and
// derivation (start, stop, pause, resume, batch rate, offsets), produces values from a person
// model, delivers them streamed or batched as chunked DataUpdates with its own timestamps,
// acknowledges flushes, watches goals and reports the achieved ones, keeps the configuration sets
// the host pushes, and now and then sends a PersistentConfiguration and asks for the geoid height
// at the person's place.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period and produces
// one value per tracked view. Tests tick by hand; the scenario runner lets a thread of its own
// tick at a real-time interval (StartTicking).
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a message is built and
// sent, so the chunks of one batch are never interleaved with another message.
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

#include "hmo_msg.pb.h"
#include "sim/PersonModel.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class HmoNanoapp : public SimulatedNanoapp {
  public:
    struct Options {
        // Simulated time per tick (and so per value).
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // A serialized DataUpdates larger than this goes out in several chunks.
        size_t max_chunk_bytes = 256;
        // Ticks with tracking between two PersistentConfiguration messages (one is also sent
        // at every workout stop); 0: only at stops.
        uint32_t persistent_configuration_interval_samples = 600;
        // Ticks with tracking between two geoid height questions; 0: never.
        uint32_t geoid_poll_interval_samples = 300;
    };

    // With the default person and options.
    HmoNanoapp(uint64_t app_id, std::vector<::hmo::msg::CanonicalType> types);
    HmoNanoapp(uint64_t app_id, std::vector<::hmo::msg::CanonicalType> types, PersonModel person,
               Options options);
    ~HmoNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    // Ticks once every `interval` of real time on a thread of its own, until StopTicking (or
    // destruction).
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();

    // While set, heart rate values carry the no-contact accuracy (the watch is off the wrist).
    void SetOffBody(bool off_body);
    // Forgets everything, as a nanoapp that was restarted: tracking, totals, goals, buffered
    // values and configurations.
    void ResetState();

    // Whether the view is tracked (started and not stopped; paused counts as tracked).
    bool IsTracking(::hmo::msg::CanonicalType type, ::hmo::msg::DataTypeDerivation view) const;
    // The running total of a total view (20, 21, 22); 0 for any other.
    double Total(::hmo::msg::CanonicalType type, ::hmo::msg::DataTypeDerivation view) const;
    // The ids of the goals being watched, ascending.
    std::vector<int32_t> GoalIds() const;
    // Every configuration set and geoid height the host sent, in order.
    std::vector<::hmo::msg::SetConfigurations> ReceivedConfigurations() const;
    std::vector<::hmo::msg::SetGeoidHeight> ReceivedGeoidHeights() const;
    // Flushes answered so far.
    uint32_t FlushesAnswered() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock (it may call the accessors above) and is evaluated again
    // after every message handled and every tick.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    struct View {
        bool active = false;
        bool paused = false;
        // 0..1000: streamed; above: a value may wait this long before it is sent.
        uint32_t report_latency_ms = 0;
    };
    struct StatsAccumulator {
        uint32_t count = 0;
        double minimum = 0;
        double maximum = 0;
        double sum = 0;
        void Add(double value);
    };
    struct Goal {
        ::hmo::msg::CanonicalType type;
        ::hmo::msg::DataTypeDerivation view;
        double threshold = 0;
        bool at_most = false;  // reached when the value is at most the threshold
    };
    struct Buffered {
        uint64_t timestamp_us = 0;
        uint64_t deadline_ms = 0;  // simulated time by which it must be sent
        ::hmo::msg::DataUpdate update;
    };
    // Everything kept for one canonical type.
    struct Stream {
        std::map<int, View> views;  // by derivation
        uint32_t segment_id = 0;
        bool segment_offset_pending = false;
        double always_on_total = 0;
        double workout_total = 0;
        double segment_total = 0;
        StatsAccumulator workout_stats;
        StatsAccumulator segment_stats;
        std::optional<double> instantaneous;
        std::vector<Buffered> buffered;
        uint32_t workouts = 0;
    };

    // Each requires mutex_.
    void HandleSetTrackingLocked(const ::hmo::msg::SetTracking& request);
    void ApplyOffsetsLocked(const ::hmo::msg::SetTracking& request, Stream* stream);
    void HandleFlushLocked(::hmo::msg::CanonicalType type);
    void TickLocked();
    void ProduceLocked(::hmo::msg::CanonicalType type, Stream* stream, const PersonState& before,
                       const PersonState& after);
    void CheckGoalsLocked(::hmo::msg::CanonicalType type, const Stream& stream);
    void SendDueLocked(::hmo::msg::CanonicalType type, Stream* stream, bool everything);
    void SendPersistentConfigurationLocked(::hmo::msg::CanonicalType type, Stream* stream);
    void SendGeoidPollLocked(const PersonState& person);
    bool SendLocked(uint32_t message_type, const google::protobuf::MessageLite& message);
    Stream* FindLocked(::hmo::msg::CanonicalType type);
    bool AnyTrackingLocked() const;
    uint64_t NowUsLocked() const;
    // Wakes WaitUntil; called after each change, with or without mutex_ held.
    void NotifyChanged();

    // Constant after construction.
    const std::vector<::hmo::msg::CanonicalType> types_;
    const PersonModel person_;
    const Options options_;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;  // person model time
    uint64_t tracking_ticks_ = 0;
    bool off_body_ = false;
    std::map<::hmo::msg::CanonicalType, Stream> streams_;
    std::map<int32_t, Goal> goals_;
    std::vector<::hmo::msg::SetConfigurations> configurations_;
    std::vector<::hmo::msg::SetGeoidHeight> geoid_heights_;
    uint32_t flushes_answered_ = 0;

    // Taken after mutex_ when both are held, never the other way round.
    mutable std::mutex changed_mutex_;
    mutable std::condition_variable changed_cv_;
    uint64_t changes_ = 0;  // guarded by changed_mutex_

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
