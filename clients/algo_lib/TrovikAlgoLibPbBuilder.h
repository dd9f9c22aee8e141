// The protocol layer of the five clients of the algorithm-library nanoapp (site data, stress cue,
// heart-rate notification, sleep, swim): builds and sends every request of the orx_hal.trovik
// package, accepts the responses meant for one feature, and recognises the acknowledgement of a
// flush.
//
// The five features share one nanoapp id, so every request names its feature in `provider_id`
// and every client keeps only the responses that carry its own. Site data, heart-rate
// notification and sleep also share provider id 0; so that a flush acknowledgement (which names
// only a provider id and a request id) always belongs to one client, the clients of one
// (nanoapp, provider id) pair draw their request ids from one shared sequence: an id is never
// used twice within that pair, and ids of different provider ids may overlap.
//
// Owns: the provider id (constant), the id of the last request this client sent
// (`request_counter_`, 0 before the first) and of its last flush (`flush_request_id_`, 0 before
// the first flush); neither is ever reset, so a reconnection continues the sequence. Holds a
// share of the request id sequence of its (nanoapp, provider id) pair; the sequence lives as long
// as any client of the pair.
// Threads and lock: as SensorClient. Every operation expects GlobalLock held by the caller (the
// client hooks run with it held); the two ids are guarded by it. The shared sequence is atomic,
// so drawing an id needs no further lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "NanoappSensorClient.h"
#include "orx_hal_oem_msa.pb.h"
#include "orx_hal_oem_swim.pb.h"
#include "orx_hal_trovik.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class TrovikAlgoLibPbBuilder : public NanoappSensorClient {
  public:
    // Requests travel as this nanoapp message type; responses arrive as kResponseMessageType.
    static constexpr uint32_t kRequestMessageType = 1;
    static constexpr uint32_t kResponseMessageType = 2;

    TrovikAlgoLibPbBuilder(SensorClientCallback* callback, const GlobalLock& lock,
                           uint64_t nanoapp_id, ::orx_hal::trovik::ProviderId provider_id);
    ~TrovikAlgoLibPbBuilder() override;

    // An empty stop_workout / pause_workout.
    bool RequestStopWorkoutTracking() override;
    bool RequestPauseWorkoutTracking() override;
    // request_data (STOP, ALWAYS_ON).
    bool RequestStopAlwaysOnTracking() override;

    // True when `response` is exactly the acknowledgement of this client's last flush: a flush
    // was sent and the response carries its request id and this client's provider id and nothing
    // else (no counter type, no data, no unknown fields).
    bool IsFlushAck(const ::orx_hal::trovik::Response& response) const;

    // The protocol's counter for an internal counter kind.
    static ::orx_hal::trovik::CounterType MapCounterType(SensorCounterType counter);

    ::orx_hal::trovik::ProviderId GetProviderId() const { return provider_id_; }
    // The id of the last request this client sent (0 before the first request).
    uint64_t GetRequestCounter() const { return request_counter_; }
    // The id of the last flush (0 before the first flush).
    uint64_t GetFlushRequestId() const { return flush_request_id_; }

  protected:
    // Each operation below returns true when the request was serialized and handed to the
    // transport, false otherwise (the request id stays consumed).

    // The common last step: stamps the provider id (also when it is 0) and the next request id
    // of the pair's sequence, serializes into a buffer of exactly the message's size and sends it
    // as kRequestMessageType.
    bool AddProviderIdAndSend(::orx_hal::trovik::Request* request);
    // request_data with both enumerations present (also when 0), and batching_configuration
    // when `delivery_type` is BATCHING and the period is not 0.
    bool RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                 ::orx_hal::trovik::CounterType counter_type,
                                 uint32_t batching_period_s);
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;
    // request_data (UNSPECIFIED, no counter): the sleep classifier's subscription.
    bool SendUnspecifiedRequestDataMessage();
    // The workout's delivery request (batching above 1000 ms of latency, else streaming), then,
    // only when that was sent, start_workout / resume_workout with the configuration's exercise
    // type. A start costs two consecutive request ids of the sequence.
    bool RequestStartWorkoutTracking(const SensorTrackingConfig& config);
    bool RequestResumeWorkoutTracking(const SensorTrackingConfig& config);
    // request_data (FLUSH, counter); the request's id becomes the flush id, also when the send
    // failed.
    bool FlushBatchBuffer(SensorCounterType counter) override;

    // push_configuration with one item (a copy of the argument).
    bool PushTrovikSiteDataCalibrationToNanoApp(
            const ::orx_hal::trovik::Request::TimestampConfiguration& config);
    bool PushMsaCalibrationToNanoapp(const ::orx_hal::oem::msa::MsaConfiguration& config);
    bool PushSwimConfigurationToNanoApp(const ::orx_hal::oem::swim::SwimConfiguration& config);
    // push_configuration as given (the heart-rate alert parameters, one or both).
    bool PushConfigurationToNanoApp(const ::orx_hal::trovik::Request::PushConfiguration& push);
    // set_initial_value.swim_data (a copy).
    bool PushSwimInitialValueToNanoApp(const ::orx_hal::oem::swim::SwimData& swim_data);

    // The acceptance every client shares: a message from this client's nanoapp, of the response
    // type, that parses, and that carries this client's provider id. A flush acknowledgement
    // completes the flush; any other response with data goes to HandleResponseData. Everything
    // else is dropped silently.
    void HandleSensorData(const void* message) final;
    // The client's own handling of a response accepted above with at least one entry (lock held).
    virtual void HandleResponseData(const ::orx_hal::trovik::Response& response) = 0;

    // An event as these clients report it: whole workout, accuracy unknown.
    static SensorEvent MakeEvent(SensorDataType type, uint64_t timestamp_ns,
                                 SensorEventPayload payload);
    // Reports `events` as one batch of `kind`, preceded by the "available" status of their data
    // types when `with_availability`. Nothing happens without a callback or without events.
    void ReportEvents(SensorEventType kind, const std::vector<SensorEvent>& events,
                      bool with_availability);

  private:
    bool RequestWorkoutDelivery(const SensorTrackingConfig& config);

    // Constant after construction.
    const ::orx_hal::trovik::ProviderId provider_id_;
    // Shared by the clients of this (nanoapp, provider id) pair; the last id drawn.
    const std::shared_ptr<std::atomic<uint64_t>> request_ids_;

    // Guarded by GlobalLock.
    uint64_t request_counter_ = 0;
    uint64_t flush_request_id_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
