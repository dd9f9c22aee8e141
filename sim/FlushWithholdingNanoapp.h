// A simulated nanoapp that can be told to leave flushes unanswered, for the scenario runner's
// "withhold flush answers" fault.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/DistanceElevationNanoapp.h"
#include "sim/HmoNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Whether a host message is a flush request of the hmo protocol / of the distance_elevation
// protocol.
bool IsHmoFlushRequest(uint32_t message_type, const std::vector<uint8_t>& payload);
bool IsDistanceElevationFlushRequest(uint32_t message_type, const std::vector<uint8_t>& payload);

// `Base` (HmoNanoapp or DistanceElevationNanoapp) with a switch: while it is on, flush requests
// never reach the nanoapp, so the host gets no flush answer (nor the early delivery a flush
// brings; buffered values still come at their usual time). Everything else passes unchanged.
//
// Threads: as Base. The switch and the counter are atomic: the runner sets the switch from its
// own thread while OnMessage runs on the simulator's server thread.
template <typename Base>
class FlushWithholdingNanoapp : public Base {
    static_assert(std::is_same_v<Base, HmoNanoapp> ||
                          std::is_same_v<Base, DistanceElevationNanoapp>,
                  "a nanoapp whose flush requests are known");

  public:
    template <typename... Args>
    explicit FlushWithholdingNanoapp(Args&&... args) : Base(std::forward<Args>(args)...) {}

    void SetWithholdFlushAnswers(bool withhold) { withhold_.store(withhold); }
    // Flush requests dropped so far.
    uint32_t FlushesWithheld() const { return withheld_.load(); }

    void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                   uint16_t host_endpoint) override {
        if (withhold_.load() && IsFlushRequest(message_type, payload)) {
            withheld_.fetch_add(1);
            return;
        }
        Base::OnMessage(message_type, payload, host_endpoint);
    }

  private:
    static bool IsFlushRequest(uint32_t message_type, const std::vector<uint8_t>& payload) {
        if constexpr (std::is_same_v<Base, HmoNanoapp>) {
            return IsHmoFlushRequest(message_type, payload);
        } else {
            return IsDistanceElevationFlushRequest(message_type, payload);
        }
    }

    std::atomic<bool> withhold_{false};
    std::atomic<uint32_t> withheld_{0};
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
