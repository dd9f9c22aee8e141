/*
 * Recognises flush requests for FlushWithholdingNanoapp, by message type alone for hmo and by
 * parsing the payload for distance_elevation.
 */
#include "sim/FlushWithholdingNanoapp.h"

#include "distance_elevation.pb.h"
#include "hmo_msg.pb.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

bool IsHmoFlushRequest(uint32_t message_type, const std::vector<uint8_t>&) {
    return message_type == ::hmo::msg::CHRE_HOST_TAG_FLUSH;
}

bool IsDistanceElevationFlushRequest(uint32_t message_type, const std::vector<uint8_t>& payload) {
    if (message_type != DistanceElevationNanoapp::kRequestMessageType) return false;
    ::distance_elevation::Request request;
    // The delivery type tells a flush apart; a payload that fails to parse counts as none and
    // still reaches the nanoapp.
    return request.ParseFromArray(payload.data(), static_cast<int>(payload.size())) &&
           request.has_request_data() &&
           request.request_data().delivery_type() == ::distance_elevation::Request::FLUSH;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
