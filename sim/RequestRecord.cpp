/*
 * Checks the framing of each request a simulated nanoapp receives and keeps the breaches as text.
 * Parse and CheckId report through Error and never stop the run, so a test reads the outcome from
 * errors() afterwards.
 */
#include "sim/RequestRecord.h"

#include <google/protobuf/message_lite.h>
#include <log/log.h>

#include <algorithm>
#include <climits>

#include "NanoappConnectionsManager.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

void RequestRecord::Error(const std::string& error) {
    ALOGW("Simulated %s nanoapp: %s", nanoapp_.c_str(), error.c_str());
    errors_.push_back(error);
}

bool RequestRecord::Parse(uint32_t message_type, const std::vector<uint8_t>& payload,
                          uint32_t request_type, google::protobuf::MessageLite* request) {
    // The host's notice that it saw the nanoapp enabled carries nothing to answer.
    if (message_type == implementation::NanoappConnectionsManager::kNanoappEnabledMessageType) {
        // False without an error: the caller has nothing to handle, yet no breach is recorded.
        return false;
    }
    if (message_type != request_type) {
        Error("message type " + std::to_string(message_type) + " (requests are " +
              std::to_string(request_type) + ")");
        return false;
    }
    // ParseFromArray takes an int length, so the size is tested before the cast could narrow it.
    if (payload.size() > INT_MAX ||
        !request->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
        Error("a request that does not parse (" + std::to_string(payload.size()) + " bytes)");
        return false;
    }
    return true;
}

void RequestRecord::CheckId(bool has_id, uint64_t id) {
    if (!has_id || id <= last_request_id_) {
        Error("request id " + std::to_string(id) + " after " + std::to_string(last_request_id_));
    }
    // The highest id stays the mark: after 5, a 3 is an error and so is a following 4.
    last_request_id_ = std::max(last_request_id_, id);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
