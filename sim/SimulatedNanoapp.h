// A nanoapp of the simulated context hub.
#pragma once

#include <chre_host/host_protocol_common.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

class ContextHubSimulator;

// Base of every simulated nanoapp: its app id and version (constant after construction), the
// handler of messages from the host, and a way to send messages to the host at any time.
//
// Threads: OnMessage runs on the simulator's server thread; SendToHost may be called from any
// thread, including from within OnMessage. mutex_ guards the link to the simulator, which the
// simulator sets when the nanoapp is added and clears when the simulator is destroyed.
class SimulatedNanoapp {
  public:
    explicit SimulatedNanoapp(uint64_t app_id, uint32_t version = 1)
        : app_id_(app_id), version_(version) {}
    virtual ~SimulatedNanoapp() = default;
    SimulatedNanoapp(const SimulatedNanoapp&) = delete;
    SimulatedNanoapp& operator=(const SimulatedNanoapp&) = delete;

    // Where a nanoapp's clock starts (elapsed-realtime nanoseconds): the start the hub's nanoapps
    // share when given, so that values measured at one instant carry one timestamp whichever
    // nanoapp sends them; else the moment of the call.
    static uint64_t ClockStart(const std::optional<uint64_t>& shared_start_ns);

    uint64_t AppId() const { return app_id_; }
    uint32_t Version() const { return version_; }

    // A message from the host endpoint `host_endpoint` to this nanoapp.
    virtual void OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                           uint16_t host_endpoint) = 0;

    // Sends a message from this nanoapp to the host. False when the nanoapp is not part of a
    // simulator or no host is connected.
    [[nodiscard]] bool SendToHost(
            uint32_t message_type, const std::vector<uint8_t>& payload,
            uint16_t host_endpoint = android::chre::HostProtocolCommon::kHostEndpointBroadcast);

  private:
    friend class ContextHubSimulator;
    void AttachTo(ContextHubSimulator* simulator);

    const uint64_t app_id_;
    const uint32_t version_;

    std::mutex mutex_;
    ContextHubSimulator* simulator_ = nullptr;  // guarded by mutex_
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
