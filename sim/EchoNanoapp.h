// A nanoapp that answers every message with the same message.
#pragma once

#include "sim/SimulatedNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Sends every message it receives back to the sending host endpoint, with the same type and
// payload. Stateless beyond its base; see SimulatedNanoapp for threads.
class EchoNanoapp : public SimulatedNanoapp {
  public:
    using SimulatedNanoapp::SimulatedNanoapp;

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
