// What a simulated nanoapp keeps of the requests the host sends it, for the tests that check the
// daemon speaks the protocol: the framing every request shares (its message type, a payload that
// parses, strictly increasing request ids) and each breach of the protocol, logged as a warning
// and recorded.
//
// Threads and lock: used by the owning nanoapp with its own mutex held, which guards this state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace vendor::tolvar_vesperine::healthservices::sim {

class RequestRecord {
  public:
    // `nanoapp` names the nanoapp in the log ("threshold", "metrics manager", ...).
    explicit RequestRecord(std::string nanoapp) : nanoapp_(std::move(nanoapp)) {}

    // Logs and records one breach of the protocol.
    void Error(const std::string& error);
    // True when `payload` of `message_type` is a request that parsed into `request`. The host's
    // notice that it saw the nanoapp enabled is passed over; another message type than
    // `request_type` and a payload that does not parse are protocol errors.
    [[nodiscard]] bool Parse(uint32_t message_type, const std::vector<uint8_t>& payload,
                             uint32_t request_type, google::protobuf::MessageLite* request);
    // Every request carries an id above the previous one's.
    void CheckId(bool has_id, uint64_t id);

    uint64_t last_request_id() const { return last_request_id_; }
    const std::vector<std::string>& errors() const { return errors_; }

  private:
    const std::string nanoapp_;
    uint64_t last_request_id_ = 0;
    std::vector<std::string> errors_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
