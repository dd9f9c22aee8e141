// The client of the metrics manager nanoapp: the running-workout metrics (instantaneous pace,
// speed and stride length with their workout and segment statistics, the workout duration) and
// the per-segment running totals (effort band minutes, calories, cardio load, distance, elevation
// gain, heart-rate zones, steps).
//
// Owns: the nine statistics handlers and the totals handler, whose last values it pushes back to
// the nanoapp as offsets on every (re)connection and new segment; through its protocol class, the
// workout and segment timing the nanoapp needs to resume after a pause, a reconnection or a new
// segment.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient: requests on binder threads, nanoapp messages on the context
// hub receive thread, all under GlobalLock, which guards every member below. SetAggregation and
// StartAggregationTracking take it themselves (it is recursive); the hooks run with it held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "clients/metrics_manager/AggregationCountingMetricsHandler.h"
#include "clients/metrics_manager/GroundContactBalanceHandler.h"
#include "clients/metrics_manager/GroundContactTimeHandler.h"
#include "clients/metrics_manager/HeartRateHandler.h"
#include "clients/metrics_manager/MetricsManagerPbBuilder.h"
#include "clients/metrics_manager/PaceHandler.h"
#include "clients/metrics_manager/SpeedHandler.h"
#include "clients/metrics_manager/StepsPerMinuteHandler.h"
#include "clients/metrics_manager/StrideLengthHandler.h"
#include "clients/metrics_manager/VerticalOscillationHandler.h"
#include "clients/metrics_manager/VerticalRatioHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class MetricsManagerClient : public MetricsManagerPbBuilder {
  public:
    static constexpr const char* kName = "MetricsManager";

    // Creates the instance on the first call; later calls reuse it. Every call replaces the
    // event callback; the lock is that of the first call. Never null.
    static MetricsManagerClient* MakeInstance(SensorClientCallback* callback,
                                              const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~MetricsManagerClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;
    bool IsAggregatedCounterDataTypeSupported(SensorDataType type) override;

    // Records the segment's description and the per-segment producers its offsets ask for.
    [[nodiscard]] bool SetAggregation(const SensorClientConfig& config,
                                      std::optional<SensorClientConfig> segment_config) override;
    // Starts a new segment on the nanoapp, then pushes the offsets and resumes (or starts) the
    // workout. While the nanoapp is not connected only the state changes: the reconnection
    // carries the segment to the nanoapp in its resume.
    [[nodiscard]] bool StartAggregationTracking(const std::vector<SensorClientConfig>& configs,
                                                const std::vector<SensorDataType>& types,
                                                uint64_t start_ns) override;
    // Forgets every workout state (timing, statistics, producers, segment) without sending.
    void ClearWorkoutOffset() override;

    // The context hub listed the nanoapp: the base replays the tracking state. A pause or resume
    // made while the nanoapp was away reached only the base; the timing is brought in line first.
    void OnNanoappConnected() override;
    void OnNanoappDisconnected() override;

  protected:
    bool StartWorkout() override;
    // The stop request, after folding in the running stretch; a partial stop keeps the state.
    bool StopWorkout() override;
    bool PauseWorkout() override;
    bool ResumeWorkout() override;
    bool StopAggregation() override;
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;
    // A duration, statistics or segment total offset.
    bool SetOffset(const SensorDataOffset& offset) override;
    void ClearSegmentOffsets() override;
    // Forgets the workout's state once the stop of `types` has ended it.
    void ClearLastValues(const std::vector<SensorDataType>& types) override;
    bool PushCalibration() override;
    bool PushAlwaysOnOffset() override;
    // Durations, then workout statistics, segment statistics and segment totals, each when held.
    bool PushWorkoutOffset() override;
    void HandleSensorData(const void* message) override;
    void HandleDebugDump(int fd, const char** args, uint32_t num_args) const override;

  private:
    MetricsManagerClient(SensorClientCallback* callback, const GlobalLock& lock);

    // The nine statistics handlers, in the order of their members.
    std::array<StatsHandlerBase*, 9> StatsHandlers();
    // The per-segment running totals the nanoapp produces.
    static bool IsSegmentTotalType(SensorDataType type);
    // The producers the workout being started or resumed needs, from workout_offset_data_types_.
    void SetActiveProviders();
    // The subscription for `latency_ms`: streaming up to 1000 ms, else batching.
    bool Subscribe(SensorCounterType counter, uint32_t latency_ms);
    // Brings the stretches in line with a pause or resume the base recorded during an outage.
    void ReconcileTimingAfterOutage();
    // Forgets the workout's timing, statistics, producers and segment.
    void ForgetWorkoutState();
    // The reading of one parsed response.
    void ProcessData(const ::orx_hal::metrics_manager::Response& response);
    void AppendInstantEvents(
            const ::orx_hal::metrics_manager::Response::TimestampedInstantData& entry,
            std::vector<SensorEvent>* events) const;
    // The events of one statistics message; `response` advances the workout sample counts when
    // given (workout statistics only).
    void AppendStatsEvents(const ::orx_hal::metrics_manager::Response::TimestampedStatsData& stats,
                           const ::orx_hal::metrics_manager::Response* response,
                           std::vector<SensorEvent>* events);
    void PublishAvailabilityAvailableOrUnavailableOffBody(const std::vector<SensorEvent>& events);

    // Guarded by GlobalLock.
    AggregationCountingMetricsHandler counting_handler_;
    GroundContactBalanceHandler ground_contact_balance_handler_;
    GroundContactTimeHandler ground_contact_time_handler_;
    PaceHandler pace_handler_;
    SpeedHandler speed_handler_;
    StrideLengthHandler stride_length_handler_;
    StepsPerMinuteHandler steps_per_minute_handler_;
    HeartRateHandler heart_rate_handler_;
    VerticalOscillationHandler vertical_oscillation_handler_;
    VerticalRatioHandler vertical_ratio_handler_;
    // True while the base replays the tracking state after a connection.
    bool is_replaying_ = false;
    // When the connection was last lost (elapsed-realtime ns).
    std::optional<uint64_t> disconnected_at_ns_;
};

// The accuracy of an instant heart rate: no contact for 0 bpm with accuracy 0, else by accuracy.
SensorAccuracy GetSensorAccuracyFromHeartRateData(const ::orx_hal::hr::HeartRateData& data);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
