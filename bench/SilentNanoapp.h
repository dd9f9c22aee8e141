// A nanoapp of the simulated hub that is listed (so its clients connect and replay their state)
// but answers nothing: it stands for the watch's nanoapps that have no simulated peer yet.
//
// Stateless; OnMessage runs on the simulator's server thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/SimulatedNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::bench {

class SilentNanoapp : public sim::SimulatedNanoapp {
  public:
    using SimulatedNanoapp::SimulatedNanoapp;
    void OnMessage(uint32_t, const std::vector<uint8_t>&, uint16_t) override {}
};

}  // namespace vendor::tolvar_vesperine::healthservices::bench
