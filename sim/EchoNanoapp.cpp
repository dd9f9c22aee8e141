/*
 * Bounces each host message straight back through SendToHost within the same call; a send that
 * fails is only logged, so that answer is lost without a retry.
 */
#include "sim/EchoNanoapp.h"

#undef LOG_TAG
#define LOG_TAG "chre_sim"
#include <log/log.h>

namespace vendor::tolvar_vesperine::healthservices::sim {

void EchoNanoapp::OnMessage(uint32_t message_type, const std::vector<uint8_t>& payload,
                            uint16_t host_endpoint) {
    if (!SendToHost(message_type, payload, host_endpoint)) {
        ALOGW("Echo nanoapp 0x%016llx: could not answer a message of type %u",
              static_cast<unsigned long long>(AppId()), message_type);
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
