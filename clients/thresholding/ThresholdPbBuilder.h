// The protocol layer of the thresholding client: builds and sends every request of the
// orx_hal.threshold package (set and clear a metric's thresholds, set and clear the segment
// transition threshold) and reads the nanoapp's crossing reports.
//
// The nanoapp knows a goal only by its metric (ThresholdSensorType) and its kind: a GTE
// threshold for a kind-0 goal, an LTE threshold for a kind-1 goal. Goal ids never travel.
//
// Owns: the request id sequence (`request_counter_`, the last id used; ids start at 1 and rise by
// one per request of any kind, never reset, so a reconnection continues the sequence).
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller; the
// counter is guarded by it.
#pragma once

#include <cstdint>

#include "NanoappSensorClient.h"
#include "mapping/GoalConfig.h"
#include "mapping/SensorDataType.h"
#include "orx_hal_threshold.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The metric the threshold nanoapp watches for a goal on `data_type` (whole workout or
// always-on, or per segment); THRESHOLD_SENSOR_UNSPECIFIED for a pair it does not watch.
::orx_hal::threshold::ThresholdSensorType MapAggregatedDataTypeToThresholdSensorType(
        const AggregatedDataType& data_type);

class ThresholdPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; reports arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    ThresholdPbBuilder(SensorClientCallback* callback, const GlobalLock& lock, uint64_t nanoapp_id);
    ~ThresholdPbBuilder() override;

    // The last request id used (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }

  protected:
    // Each operation returns true when the request was serialized and handed to the transport.
    // A goal whose data type the nanoapp does not watch sends nothing and returns false.

    // The goal's thresholds on its metric: kind 1 as the LTE threshold, any other kind as the
    // GTE one, each with its parameter and debounce seconds (a later threshold of a kind
    // overrides an earlier one).
    bool RequestSetThreshold(const GoalConfig& goal);
    // The goal's first threshold as the segment transition threshold.
    bool RequestSetSegmentTransitionThreshold(const GoalConfig& goal);
    // Clears the metric's thresholds of every kind that `remaining` holds no threshold of: a
    // kind keeps its threshold on the nanoapp while a goal of that kind remains.
    bool RequestClearThreshold(const GoalConfig& remaining);
    bool RequestClearSegmentTransitionThreshold();

    // The report carried by a nanoapp message record (the host protocol's NanoappMessageT).
    // False, and nothing to handle, for a null record, a message from another nanoapp or of
    // another type, or a payload that does not parse.
    bool ParseResponse(const void* message, ::orx_hal::threshold::Response* response) const;

    // The nanoapp reports crossings on its own: there is nothing to subscribe to.
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;

  private:
    // Stamps the next request id on `request`, serializes it into a buffer of exactly its size
    // and sends it as kRequestMessageType.
    bool SendRequest(::orx_hal::threshold::Request* request);
    // The set request of `goal` with `threshold_count` of its thresholds (false: not watched).
    bool SendSetThreshold(const GoalConfig& goal, size_t threshold_count, bool segment_transition);

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
