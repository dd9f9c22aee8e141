// The metrics manager nanoapp as the simulator plays it (app number 0x00102E): it measures the
// running metrics of the person model (pace in milliseconds per kilometre, speed in m/s, cadence
// in steps per minute, heart rate, stride length in metres and the running dynamics: ground
// contact time in ms, ground contact balance in % left, vertical oscillation in cm, vertical
// ratio in %), keeps their statistics over the workout and over the current segment and the
// segment's running totals (distance, steps, calories, elevation gain, floors, effort band
// minutes, heart-rate zones, cardio load), and speaks orx_hal.metrics_manager with the host:
//  - start_workout starts a workout afresh; resume_workout carries on (after a pause, a new
//    segment or a lost connection) from the durations and the segment it names;
//    start_aggregation begins a new segment: segment statistics and totals start again;
//  - set_initial_value offsets set a duration, statistics or a segment total; those received
//    since the last workout request also survive the next start, so a start carrying offsets
//    starts from them;
//  - request_data subscribes (streaming: one response per sample; batching: the responses of a
//    period at once), flushes (what is buffered, then a bare response with the flush's
//    request_id) or stops the always-on heart rate.
// Each sample of a running workout makes one response with the instantaneous values the
// workout's providers ask for (target_providers: pace_speed, steps_per_minute, heartrate,
// advanced_running), one workout statistic and one segment statistic (the protocol carries one
// metric per message, so the metrics take turns), and one response per segment total the segment
// asks for (target_segment_providers) among those it measures (Options::segment_totals). The
// host's durations (active time per span) are taken as given and then grow by the simulated
// time of each running sample, so with a time scale above 1 they stand for a mix of the host's
// and the person's time; they only weigh statistics offsets. A subscription made while no
// workout runs is the always-on heart rate, sent alone.
//
// It also checks what the host sends and keeps a list of every breach of the protocol (a message
// type other than the requests' and the host's enabled notice, a request that does not parse,
// request ids that do not rise, a request without a kind, an offset naming neither or both
// provider sets, a delivery type the host never sends, a start or resume without the two
// durations), which it logs as warnings too.
//
// Time is the simulated coprocessor's: each Tick advances it by one sample period. Tests tick by
// hand; the scenario runner lets a thread of its own tick at a real-time interval.
//
// Threads: OnMessage on the simulator's server thread; Tick, the ticking thread and every
// accessor from any thread. `mutex_` guards all state and is held while a response is sent, so
// the host receives everything in the order it was produced. `withhold_flushes_` is atomic: the
// runner flips it from its own thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orx_hal_metrics_manager.pb.h"
#include "sim/ChangeCounter.h"
#include "sim/PersonModel.h"
#include "sim/RequestRecord.h"
#include "sim/SimulatedNanoapp.h"
#include "sim/TickingThread.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class MetricsManagerNanoapp : public SimulatedNanoapp {
  public:
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;
    // Height of one flight of stairs.
    static constexpr double kFlightHeightM = 3.0;

    // The segment totals it can measure.
    enum class Total {
        kEffortBandMinutes,
        kCalories,
        kCardioLoad,
        kDistance,
        kElevationGain,
        kFloors,
        kHeartRateZones,
        kSteps,
    };
    // A total by its name in the protocol ("effort_band_minutes", "calories", "cardio_load",
    // "distance", "elevation_gain", "floors", "heart_rate_zones", "steps").
    static std::optional<Total> TotalNamed(std::string_view name);

    struct Options {
        // Simulated time per tick (and so per sample).
        uint64_t sample_period_ms = 1000;
        // Coprocessor time of the first tick's start; absent: the host's time since boot now.
        std::optional<uint64_t> start_time_ns;
        // Responses kept for Sent() (the oldest are forgotten), and responses held back while
        // batching (the oldest are dropped, as the nanoapp's buffer overflows).
        size_t max_recorded_responses = 4096;
        size_t max_buffered_responses = 4096;
        // The segment totals it measures and sends when a segment asks for them; a watch whose
        // other nanoapps already count a total per segment leaves it out here.
        std::set<Total> segment_totals = {Total::kEffortBandMinutes, Total::kCalories,
                                          Total::kCardioLoad,        Total::kDistance,
                                          Total::kElevationGain,     Total::kFloors,
                                          Total::kHeartRateZones,    Total::kSteps};
    };

    // The metrics with statistics, in the order they take turns.
    enum class Metric {
        kPace,
        kSpeed,
        kStepsPerMinute,
        kHeartRate,
        kGroundContactTime,
        kGroundContactBalance,
        kVerticalOscillation,
        kVerticalRatio,
        kStrideLength,
    };
    static constexpr size_t kMetricCount = 9;

    // Running statistics of one metric: a sample adds to them, an offset replaces them.
    struct Stats {
        double minimum = 0;
        double maximum = 0;
        double sum = 0;
        uint64_t count = 0;

        void Add(double value);
        double Average() const { return count == 0 ? 0 : sum / static_cast<double>(count); }
    };

    // A workout or a segment as the nanoapp counts it.
    struct Span {
        uint64_t active_ms = 0;
        std::array<Stats, kMetricCount> stats{};
    };

    // The running totals of the current segment.
    struct Totals {
        double distance_m = 0;
        double steps = 0;
        double calories_kcal = 0;
        double elevation_gain_m = 0;
        uint32_t floors = 0;
        double climb_toward_next_floor_m = 0;
        // Time in each band of effort (heart rate below 100, 130, 160 bpm, and above), and in
        // each heart-rate zone (50-60, 60-70, 70-80, 80+ % of the maximum), in milliseconds.
        std::array<uint64_t, 4> effort_band_ms{};
        std::array<uint64_t, 4> heart_rate_zone_ms{};
        double cardio_load = 0;
        double minute_load = 0;
    };

    static uint64_t AppId();
    // The person's heart rate maximum behind the zones.
    static constexpr double kMaxHeartRateBpm = 185.0;

    MetricsManagerNanoapp();
    MetricsManagerNanoapp(PersonModel person, Options options);
    ~MetricsManagerNanoapp() override;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;

    // Advances the simulated time by `samples` sample periods.
    void Tick(uint32_t samples = 1);
    void StartTicking(std::chrono::milliseconds interval);
    void StopTicking();
    // Forgets everything, as a nanoapp that was restarted: the workout, the segment, offsets,
    // subscriptions and buffered responses. What was recorded stays; the host's request ids go
    // on across a restart.
    void ResetState();
    // While set, flush requests are dropped unanswered (the runner's fault).
    void SetWithholdFlushAnswers(bool withhold) { withhold_flushes_.store(withhold); }

    // Every request received, in order.
    std::vector<::orx_hal::metrics_manager::Request> ReceivedRequests() const;
    // The responses sent (or, without a host, that would have been), in order; the last
    // Options::max_recorded_responses of them.
    std::vector<::orx_hal::metrics_manager::Response> Sent() const;
    // What the host sent against the protocol (empty when all was well).
    std::vector<std::string> ProtocolErrors() const;
    // The workout (absent while none is started) and the current segment (absent while the
    // nanoapp knows of none), with its identifier.
    std::optional<Span> Workout() const;
    std::optional<Span> Segment() const;
    std::optional<uint32_t> SegmentId() const;
    Totals SegmentTotals() const;
    // Waits until `condition` holds or `timeout` passes; returns whether it holds. `condition`
    // runs without the nanoapp's lock and may call the accessors above; it is tried again after
    // every change of the nanoapp's state.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;

  private:
    enum class Delivery { kNone, kStreaming, kBatching };
    // The values measured in one sample; absent where the person gives none (no pace and no
    // running dynamics while standing).
    struct Sample {
        double speed_mps = 0;
        std::optional<double> pace_ms_per_km;
        double steps_per_minute = 0;
        double heart_rate_bpm = 0;
        std::optional<double> ground_contact_time_ms;
        std::optional<double> ground_contact_balance_pct;
        std::optional<double> vertical_oscillation_cm;
        std::optional<double> vertical_ratio_pct;
        std::optional<double> stride_length_m;
    };

    // Each requires mutex_.
    void HandleRequestLocked(const ::orx_hal::metrics_manager::Request& request);
    void HandleRequestDataLocked(const ::orx_hal::metrics_manager::Request& request);
    // Applies an offset; false when the request is not a well-formed offset.
    bool ApplyOffsetLocked(const ::orx_hal::metrics_manager::Request& request);
    void ApplyPendingOffsetsLocked();
    // Takes the timing and the segment of a start or resume; false when the two durations are
    // not there.
    bool TakeWorkoutConfigsLocked(
            const google::protobuf::RepeatedPtrField<
                    ::orx_hal::metrics_manager::Request::AggregationDurationConfig>& durations,
            const google::protobuf::RepeatedPtrField<
                    ::orx_hal::metrics_manager::Request::AggregationConfig>& configs);
    void StartSegmentLocked(uint32_t segment_id);
    void TickLocked();
    Sample MeasureLocked(const PersonState& person) const;
    void AdvanceTotalsLocked(const PersonState& before, const PersonState& now,
                             const Sample& sample);
    // The responses of one sample of a running workout (the main one first).
    std::vector<::orx_hal::metrics_manager::Response> WorkoutResponsesLocked(const Sample& sample);
    // The next statistic to send for a span (turn by turn among `wanted`), if any has samples.
    bool NextStatsLocked(const Span& span, const std::vector<Metric>& wanted, size_t* turn,
                         const std::optional<::orx_hal::metrics_manager::Aggregation>& aggregation,
                         ::orx_hal::metrics_manager::Response::TimestampedStatsData* out) const;
    std::vector<Metric> WorkoutStatsMetricsLocked() const;
    std::vector<Metric> SegmentStatsMetricsLocked() const;
    void AppendTotalsLocked(std::vector<::orx_hal::metrics_manager::Response>* out) const;
    void DeliverLocked(std::vector<::orx_hal::metrics_manager::Response> responses);
    void SendBufferedLocked();
    void SendLocked(const ::orx_hal::metrics_manager::Response& response);
    void ChangedLocked();
    uint64_t NowNsLocked() const { return start_time_ns_ + elapsed_ms_ * 1000000; }
    bool WorkoutRunningLocked() const { return workout_ && !paused_; }

    // Constant after construction.
    const PersonModel person_;
    const Options options_;

    std::atomic<bool> withhold_flushes_{false};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    uint64_t start_time_ns_ = 0;
    uint64_t elapsed_ms_ = 0;        // person model time
    mutable ChangeCounter changes_;  // bumped after every change, for WaitUntil
    std::optional<Span> workout_;
    bool paused_ = false;
    std::optional<uint32_t> segment_id_;
    Span segment_;
    Totals totals_;
    ::orx_hal::metrics_manager::Request::TargetProviders providers_;
    ::orx_hal::metrics_manager::Request::TargetSegmentProviders segment_providers_;
    // Offsets since the last workout request, applied again after a start.
    std::vector<::orx_hal::metrics_manager::Request> pending_offsets_;
    Delivery delivery_ = Delivery::kNone;
    uint32_t batching_period_s_ = 0;
    bool always_on_heart_rate_ = false;
    std::deque<::orx_hal::metrics_manager::Response> buffered_;
    uint64_t buffered_ms_ = 0;  // sample time behind the buffered responses
    size_t workout_stats_turn_ = 0;
    size_t segment_stats_turn_ = 0;
    std::vector<::orx_hal::metrics_manager::Request> received_;
    std::deque<::orx_hal::metrics_manager::Response> sent_;
    RequestRecord requests_{"metrics manager"};  // request framing, ids and protocol errors

    TickingThread ticking_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
