#include "sim/SimulatedNanoapp.h"

#include <utils/SystemClock.h>

#include "sim/ContextHubSimulator.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

uint64_t SimulatedNanoapp::ClockStart(const std::optional<uint64_t>& shared_start_ns) {
    return shared_start_ns ? *shared_start_ns
                           : static_cast<uint64_t>(android::elapsedRealtimeNano());
}

bool SimulatedNanoapp::SendToHost(uint32_t message_type, const std::vector<uint8_t>& payload,
                                  uint16_t host_endpoint) {
    // Held while sending so that the simulator cannot go away underneath; the simulator never
    // calls into a nanoapp while holding a lock, so this cannot deadlock.
    std::lock_guard lock(mutex_);
    if (simulator_ == nullptr) return false;
    return simulator_->SendNanoappMessage(app_id_, message_type, payload, host_endpoint);
}

void SimulatedNanoapp::AttachTo(ContextHubSimulator* simulator) {
    std::lock_guard lock(mutex_);
    simulator_ = simulator;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
