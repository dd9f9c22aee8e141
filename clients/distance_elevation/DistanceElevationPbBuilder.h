// The protocol layer of the clients of the distance_elevation nanoapps (distance, elevation,
// auto-pause, heart-rate configuration): builds and sends every request of the package and
// recognises the acknowledgement of a flush.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, never reset, so a reconnection continues the sequence) and the id
// of the last flush (`flush_request_id_`, 0 before the first flush).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held; a client that sends from a thread of its own takes it first);
// both counters are guarded by it.
#pragma once

#include <cstdint>
#include <vector>

#include "NanoappSensorClient.h"
#include "distance_elevation.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DistanceElevationPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 4;
    static constexpr uint32_t kResponseMessageType = 5;

    DistanceElevationPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                               uint64_t nanoapp_id);
    ~DistanceElevationPbBuilder() override;

    // stop_workout with is_pause false / true.
    bool RequestStopWorkoutTracking() override;
    bool RequestPauseWorkoutTracking() override;
    // request_data (STOP, ALWAYS_ON).
    bool RequestStopAlwaysOnTracking() override;

    // True when `response` is exactly the acknowledgement of the last flush: a flush was sent
    // and the response carries its request id and nothing else (no data, no unknown fields).
    bool IsFlushAck(const ::distance_elevation::Response& response) const;

    // The protocol's counter for an internal counter kind.
    static ::distance_elevation::CounterType MapCounterType(SensorCounterType counter);

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // request_data with both enumerations, and batching_configuration when `delivery_type` is
    // BATCHING and the period is not 0.
    bool RequestDataDeliveryType(::distance_elevation::Request::DataDeliveryType delivery_type,
                                 ::distance_elevation::CounterType counter_type,
                                 uint32_t batching_period_s);
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;
    // request_data (FLUSH, counter); the request's id becomes the flush id.
    bool FlushBatchBuffer(SensorCounterType counter) override;
    // The workout's delivery request (batching above 1000 ms of latency, else streaming), then,
    // only when that was sent, start_workout. A start costs two consecutive request ids.
    bool RequestStartWorkoutTracking(const SensorTrackingConfig& config, bool is_new_workout);

    // push_configuration with one item each.
    bool PushDistanceCalibrationToNanoApp(const ::distance_elevation::CalibrationModel& model);
    bool PushElevationCalibrationToNanoApp(
            const ::distance_elevation::ElevationConfiguration& config);
    bool PushDistanceOffsetToNanoApp(::distance_elevation::CounterType counter_type,
                                     float distance_m);
    bool PushElevationGainOffsetToNanoApp(::distance_elevation::CounterType counter_type,
                                          float elevation_gain_m);
    bool PushFlightsOfStairsOffsetToNanoApp(::distance_elevation::CounterType counter_type,
                                            int32_t flights);
    bool PushAutoPauseOffsetToNanoApp(const ::distance_elevation::AutoPauseConfiguration& config);

    // The response carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse as a whole (so no half-read sample is ever
    // delivered).
    bool ParseResponse(const void* message, ::distance_elevation::Response* response) const;
    // A metric sample as the clients report it: whole workout, accuracy high, float payload.
    static SensorEvent MakeFloatEvent(SensorDataType type, uint64_t timestamp_ns, float value);
    // Whether the running workout / always-on tracking includes `type` (lock held).
    bool TracksWorkoutDataType(SensorDataType type) const;
    bool TracksAlwaysOnDataType(SensorDataType type) const;
    // Publishes "available" for the events' data types, then reports them as metric data.
    // Nothing happens without a callback or without events.
    void ReportMetricEvents(const std::vector<SensorEvent>& events);

  private:
    // Stamps the next request id on `request`, serializes it into a buffer of exactly its size
    // and sends it as kRequestMessageType.
    bool SendRequest(::distance_elevation::Request* request);
    bool PushCounterState(const ::distance_elevation::Request::CounterState& state);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
    uint64_t flush_request_id_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
