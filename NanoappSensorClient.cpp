/*
 * Binds the generic sensor client to one nanoapp. Outgoing protobuf messages are serialized by
 * SendProtoToNanoApp and pass through SendMessageToNanoApp, which prefers the test sink, when set,
 * to the connection manager. For the way back, ParseProtoFromNanoApp checks where a record comes
 * from before parsing it. Connection events go straight to the base class, and a counter's
 * configured latency decides how it subscribes.
 */
#include "NanoappSensorClient.h"

#include <log/log.h>

#include <climits>
#include <mutex>
#include <vector>

#include "NanoappConnectionsManager.h"
#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

std::mutex g_sink_mutex;
NanoappSensorClient::MessageSink g_sink;  // guarded by g_sink_mutex

}  // namespace

void NanoappSensorClient::SetMessageSinkForTest(MessageSink sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    g_sink = std::move(sink);
}

NanoappSensorClient::NanoappSensorClient(SensorClientCallback* callback, const GlobalLock& lock,
                                         uint64_t nanoapp_id)
    : SensorClient(callback, lock), nanoapp_id_(nanoapp_id) {}

NanoappSensorClient::~NanoappSensorClient() = default;

void NanoappSensorClient::OnNanoappConnected() { OnConnected(); }

void NanoappSensorClient::OnNanoappDisconnected() { OnDisconnected(); }

void NanoappSensorClient::RouteSharedMessage(const void* message,
                                             const std::vector<NanoappSensorClient*>& peers) {
    // Peers share one nanoapp id, so the app id check in ParseProtoFromNanoApp cannot tell their
    // messages apart.
    for (NanoappSensorClient* peer : peers) peer->OnSensorData(message);
}

bool NanoappSensorClient::RequestStopWorkoutTracking() { return false; }
bool NanoappSensorClient::RequestPauseWorkoutTracking() { return false; }
bool NanoappSensorClient::RequestStopAlwaysOnTracking() { return false; }

bool NanoappSensorClient::SendProtoToNanoApp(uint32_t message_type,
                                             const google::protobuf::MessageLite& message) {
    const size_t size = message.ByteSizeLong();
    // SerializeToArray takes its size as an int, so a larger value would not survive the cast.
    if (size > INT_MAX) return false;
    // A message that encodes to nothing has size 0 and is still sent, with an empty payload.
    std::vector<uint8_t> buffer(size, 0);
    if (!message.SerializeToArray(buffer.data(), static_cast<int>(size))) return false;
    return SendMessageToNanoApp(message_type, buffer.data(), static_cast<uint32_t>(size));
}

bool NanoappSensorClient::ParseProtoFromNanoApp(const void* message, uint32_t message_type,
                                                google::protobuf::MessageLite* response) const {
    if (message == nullptr) return false;
    const auto& record = *static_cast<const ::chre::fbs::NanoappMessageT*>(message);
    // A record of another nanoapp or type is no error: it returns false without a log and leaves
    // `response` untouched. After a failed parse, by contrast, `response` may be partly filled.
    if (record.app_id != nanoapp_id_ || record.message_type != message_type) return false;
    if (record.message.size() > INT_MAX ||
        !response->ParseFromArray(record.message.data(), static_cast<int>(record.message.size()))) {
        ALOGW("%s: dropped a response that does not parse (%zu bytes)", name_.c_str(),
              record.message.size());
        return false;
    }
    return true;
}

bool NanoappSensorClient::SendMessageToNanoApp(uint32_t message_type, const void* data,
                                               uint32_t size) {
    {
        std::lock_guard<std::mutex> lock(g_sink_mutex);
        // The sink runs with g_sink_mutex held, so replacing it waits for a running call to end. A
        // sink must not send through a client or replace itself, as either would lock the mutex
        // again.
        if (g_sink) return g_sink(nanoapp_id_, message_type, data, size);
    }
    NanoappConnectionsManager* connections = NanoappConnectionsManager::GetInstance();
    if (!connections) return false;
    return connections->SendMessageToNanoApp(nanoapp_id_, message_type, data, size);
}

bool NanoappSensorClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    // Some callers reach here after releasing the lock (the offset pushes while tracking), yet
    // the configurations are changed on other threads: read them and subscribe under the lock.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    constexpr uint32_t kStreamingLatencyLimitMs = 1000;
    // Every counter other than kWorkout takes its latency from the always-on configuration.
    const uint32_t latency_ms = counter == SensorCounterType::kWorkout
                                        ? workout_config_.max_report_latency_ms
                                        : always_on_config_.max_report_latency_ms;
    if (latency_ms <= kStreamingLatencyLimitMs) return SubscribeForStreamingData(counter);
    // The division drops the remainder: 2500 ms gives a period of 2 s. The smallest latency to get
    // here, 1001 ms, gives 1 s, so the period is never 0.
    return SubscribeForBatchingData(counter, latency_ms / 1000);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
