#include "NanoappSensorClient.h"

#include "NanoappConnectionsManager.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

NanoappSensorClient::NanoappSensorClient(SensorClientCallback* callback, const GlobalLock& lock,
                                         uint64_t nanoapp_id)
    : SensorClient(callback, lock), nanoapp_id_(nanoapp_id) {}

NanoappSensorClient::~NanoappSensorClient() = default;

void NanoappSensorClient::OnNanoappConnected() { OnConnected(); }

void NanoappSensorClient::OnNanoappDisconnected() { OnDisconnected(); }

bool NanoappSensorClient::RequestStopWorkoutTracking() { return false; }
bool NanoappSensorClient::RequestPauseWorkoutTracking() { return false; }
bool NanoappSensorClient::RequestStopAlwaysOnTracking() { return false; }

bool NanoappSensorClient::SendMessageToNanoApp(uint32_t message_type, const void* data,
                                               uint32_t size) {
    NanoappConnectionsManager* connections = NanoappConnectionsManager::GetInstance();
    if (!connections) return false;
    return connections->SendMessageToNanoApp(nanoapp_id_, message_type, data, size);
}

bool NanoappSensorClient::UpdateSubscriptionForCounter(SensorCounterType counter) {
    constexpr uint32_t kStreamingLatencyLimitMs = 1000;
    const uint32_t latency_ms = counter == SensorCounterType::kWorkout
                                        ? workout_config_.max_report_latency_ms
                                        : always_on_config_.max_report_latency_ms;
    if (latency_ms <= kStreamingLatencyLimitMs) return SubscribeForStreamingData(counter);
    return SubscribeForBatchingData(counter, latency_ms / 1000);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
