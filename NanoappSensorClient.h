// A sensor client bound to one context hub nanoapp.
//
// Adds to SensorClient the nanoapp id (constant after construction), the path for sending
// messages to the nanoapp through the connection manager, the translation of the connection
// manager's events into the base class's connection handling, and the choice between streaming
// and batching subscriptions. Protocol classes (one per message package) implement the message
// hooks; feature clients derive from those.
//
// Threads and lock: as SensorClient. The connection manager calls OnNanoappConnected,
// OnNanoappDisconnected and OnSensorData on the context hub receive thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "SensorClient.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class NanoappSensorClient : public SensorClient {
public:
    NanoappSensorClient(SensorClientCallback* callback, const GlobalLock& lock,
                        uint64_t nanoapp_id);
    ~NanoappSensorClient() override;

    uint64_t GetNanoappId() const { return nanoapp_id_; }

    // The context hub listed this client's nanoapp as enabled: replay the tracking state.
    virtual void OnNanoappConnected();
    // The connection to the context hub was lost.
    virtual void OnNanoappDisconnected();
    // Ask the nanoapp to stop or pause on its own account (clients that support it override).
    virtual bool RequestStopWorkoutTracking();
    virtual bool RequestPauseWorkoutTracking();
    virtual bool RequestStopAlwaysOnTracking();
    // A message for a nanoapp that several clients share: hands it (a chre::fbs::NanoappMessageT)
    // to the clients among `peers` that should handle it. `peers` are every client registered for
    // the nanoapp, in registration order, this one first; the connection manager calls the first
    // one only, on the receive thread. The default hands it to every one of them; a protocol
    // whose messages name their owner overrides it to read the owner once and hand it to that
    // client alone.
    virtual void RouteSharedMessage(const void* message,
                                    const std::vector<NanoappSensorClient*>& peers);

    // Where every client's outgoing messages go instead of the connection manager while set:
    // (nanoapp id, message type, bytes, size) -> sent. For tests that capture the exact requests
    // a client builds; an empty function restores the connection manager.
    using MessageSink = std::function<bool(uint64_t, uint32_t, const void*, uint32_t)>;
    static void SetMessageSinkForTest(MessageSink sink);

protected:
    virtual bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) = 0;
    virtual bool SubscribeForStreamingData(SensorCounterType counter) = 0;

    // Sends one message to this client's nanoapp. False when there is no connection manager or
    // the message could not be sent (for example while disconnected).
    [[nodiscard]] bool SendMessageToNanoApp(uint32_t message_type, const void* data,
                                            uint32_t size);
    // Serializes `message` into a buffer of exactly its size and sends it as above.
    [[nodiscard]] bool SendProtoToNanoApp(uint32_t message_type,
                                          const google::protobuf::MessageLite& message);

    // Parses the payload of `message` (a nanoapp message record from the receive thread) into
    // `response` when it comes from this client's nanoapp as `message_type`. A payload that does
    // not parse as a whole is dropped and logged: fields decoded before the damage could be cut
    // short or belong to something else, and a half-read response must neither become data nor
    // acknowledge a flush.
    [[nodiscard]] bool ParseProtoFromNanoApp(const void* message, uint32_t message_type,
                                             google::protobuf::MessageLite* response) const;

    // Streams for a latency up to 1000 ms; batches every latency / 1000 seconds above that.
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;

private:
    const uint64_t nanoapp_id_;
};

// Whether `response` is exactly the acknowledgement of the flush sent with `flush_request_id`
// (0: no flush was sent): the bare request id. Anything beside it (data, an event, a field this
// build does not know) adds bytes to the encoding.
template <typename Response>
bool IsBareFlushAck(const Response& response, uint64_t flush_request_id) {
    if (flush_request_id == 0 || !response.has_request_id() ||
        response.request_id() != flush_request_id) {
        return false;
    }
    Response bare;
    bare.set_request_id(flush_request_id);
    return response.ByteSizeLong() == bare.ByteSizeLong();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
