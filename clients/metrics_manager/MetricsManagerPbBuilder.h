// The protocol layer of the metrics manager client: builds and sends every request of the
// orx_hal.metrics_manager package, keeps the workout and segment timing those requests carry, and
// recognises the acknowledgement of a flush.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, also when serializing or sending fails, never reset), the id of the
// last flush (0 before the first), the workout and segment timing (active time accumulated before
// the current stretch, and the elapsed-realtime start of the current stretch, for each span), the
// producers the workout needs, the per-segment producers and the description of the current
// segment, and whether always-on heart rate is delivered.
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); every member is guarded by it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "NanoappSensorClient.h"
#include "clients/metrics_manager/AggregateStats.h"
#include "orx_hal_metrics_manager.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class MetricsManagerPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses are read whatever their type.
    static constexpr uint32_t kRequestMessageType = 1;

    // Which producers of the nanoapp the workout needs.
    struct Providers {
        bool workout_duration = false;
        bool pace_speed = false;
        bool steps_per_minute = false;
        bool heartrate = false;
        bool advanced_running = false;
        bool operator==(const Providers&) const = default;
    };

    MetricsManagerPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                            uint64_t nanoapp_id);
    ~MetricsManagerPbBuilder() override;

    // stop_workout; both stretch starts are dropped first.
    bool RequestStopWorkoutTracking() override;
    // pause_workout; a running stretch is first folded into both accumulated durations.
    bool RequestPauseWorkoutTracking() override;
    // request_data STOP (always-on delivery).
    bool RequestStopAlwaysOnTracking() override;

    // True when `response` acknowledges the outstanding flush: a flush was sent, the response
    // carries its id and no data of any kind (fields this build does not know are ignored).
    bool IsFlushAck(const ::orx_hal::metrics_manager::Response& response) const;

    // The last request id used (0 before the first request) and the last flush's id.
    uint64_t GetRequestCounter() const { return request_counter_; }
    uint64_t GetFlushRequestId() const { return flush_request_id_; }

    // Replaces the elapsed-realtime clock the timing reads (an empty function restores it).
    void SetClockForTest(std::function<uint64_t()> clock);

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed, and timing changes made before
    // sending stay).

    // start_workout: both stretches begin now, with nothing accumulated on the wire.
    bool RequestStartWorkoutTracking();
    // resume_workout: the accumulated durations and the new stretch starts (see the .cpp).
    bool RequestResumeWorkoutTracking();
    // start_aggregation: the current segment begins; its accumulated duration becomes 0.
    bool RequestStartAggregationTracking();
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;
    // request_data FLUSH; the request's id becomes the outstanding flush id, sent or not.
    bool FlushBatchBuffer(SensorCounterType counter) override;

    // set_initial_value requests: a workout offset names its producer in target_providers, a
    // segment offset in target_segment_providers (never both).
    bool PushDurationOffsetToNanoApp(uint32_t duration_ms, bool is_segment);
    bool PushSpmStatsOffsetToNanoApp(const AggregateStats<int32_t>& stats, bool is_segment);
    bool PushPaceSpeedStatsOffsetToNanoApp(const AggregateStats<float>& pace,
                                           const AggregateStats<float>& speed, bool is_segment);
    bool PushHrStatsOffsetToNanoApp(const AggregateStats<float>& stats, bool is_segment);
    bool PushGroundContactBalanceStatsOffsetToNanoApp(const AggregateStats<float>& stats,
                                                      bool is_segment);
    bool PushGroundContactTimeStatsOffsetToNanoApp(const AggregateStats<int32_t>& stats,
                                                   bool is_segment);
    bool PushStrideLengthStatsOffsetToNanoApp(const AggregateStats<float>& stats, bool is_segment);
    bool PushVerticalOscillationStatsOffsetToNanoApp(const AggregateStats<float>& stats,
                                                     bool is_segment);
    bool PushVerticalRatioStatsOffsetToNanoApp(const AggregateStats<float>& stats, bool is_segment);
    bool PushSegmentEbmOffsetToNanoApp(const ::orx_hal::oem::EffortBandMinutesData& data);
    bool PushSegmentCaloriesOffsetToNanoApp(float calories);
    bool PushSegmentCardioLoadOffsetToNanoApp(
            const ::orx_hal::oem::cardio_load::CardioLoadData& data);
    bool PushSegmentDistanceOffsetToNanoApp(float distance);
    bool PushSegmentElevationGainOffsetToNanoApp(float elevation_gain);
    bool PushSegmentFloorsOffsetToNanoApp(uint32_t floors);
    bool PushSegmentHeartRateZonesOffsetToNanoApp(
            const ::orx_hal::oem::heart_rate_zones::HeartRateZonesData& data);
    bool PushSegmentStepsOffsetToNanoApp(uint32_t steps);

    // Now on the elapsed-realtime clock, in nanoseconds.
    uint64_t NowNanos() const;
    // Folds the running stretches (since both starts) into the accumulated durations and starts
    // new stretches at `now`.
    void AccumulateDurations(uint64_t now);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
    uint64_t flush_request_id_ = 0;
    std::optional<uint32_t> accumulated_workout_duration_millis_;
    std::optional<uint64_t> workout_start_timestamp_nanos_;
    std::optional<uint32_t> accumulated_segment_duration_millis_;
    std::optional<uint64_t> segment_start_timestamp_nanos_;
    Providers providers_;
    bool is_always_on_heart_rate_enabled_ = false;
    ::orx_hal::metrics_manager::Request::TargetSegmentProviders target_segment_providers_;
    ::orx_hal::metrics_manager::Request::AggregationConfig segment_aggregation_config_;
    // A segment configuration was just accepted: the next resume keeps the segment's own start
    // and folds in no running stretch. Cleared by the next start, resume or stop request.
    bool is_new_aggregation_ = false;
    // The last timing request was a pause: no stretch runs on the nanoapp.
    bool is_timing_paused_ = false;

  private:
    // Stamps the next request id on `request` and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::metrics_manager::Request* request);
    bool RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                 std::optional<uint32_t> batching_period_s);
    // The providers, segment providers and aggregation configurations a start or resume carries.
    void FillWorkoutTargets(::orx_hal::metrics_manager::Request* request) const;
    void AddAggregationConfigs(
            google::protobuf::RepeatedPtrField<
                    ::orx_hal::metrics_manager::Request::AggregationConfig>* configs) const;
    // A set_initial_value request naming one workout provider or the segment providers.
    bool PushStatsOffset(::orx_hal::metrics_manager::Request* request,
                         uint32_t num_sample_data_points, uint64_t active_tracking_duration_ms);

    std::function<uint64_t()> clock_;  // guarded by GlobalLock; empty: the system clock
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
