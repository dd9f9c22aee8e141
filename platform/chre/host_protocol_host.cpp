/*
 * Encodes the host's list request and dispatches what the hub sends back. Both directions rely on
 * the base class: finalize() wraps the request, and getVerifiedContainer() screens received bytes
 * before the type is switched on.
 */
#include "chre_host/host_protocol_host.h"

#undef LOG_TAG
#define LOG_TAG "chre_client"
#include <log/log.h>

namespace android::chre {

using ::chre::fbs::ChreMessage;

void HostProtocolHost::encodeNanoappListRequest(flatbuffers::FlatBufferBuilder& builder) {
    // No fields are set; the container's type alone tells the hub what is asked.
    auto request = ::chre::fbs::CreateNanoappListRequest(builder);
    finalize(builder, ChreMessage::NanoappListRequest, request.Union());
}

bool HostProtocolHost::decodeMessageFromChre(const void* data, size_t length,
                                             IChreMessageHandlers& handlers) {
    const auto* container = getVerifiedContainer(data, length);
    if (container == nullptr) return false;

    switch (container->message_type()) {
        case ChreMessage::NanoappMessage: {
            ::chre::fbs::NanoappMessageT message;
            container->message_as_NanoappMessage()->UnPackTo(&message);
            // Runs before this call returns, on an unpacked copy that does not outlive the case.
            handlers.handleNanoappMessage(message);
            return true;
        }
        case ChreMessage::NanoappListResponse: {
            ::chre::fbs::NanoappListResponseT response;
            container->message_as_NanoappListResponse()->UnPackTo(&response);
            handlers.handleNanoappListResponse(response);
            return true;
        }
        // A NanoappListRequest is a known type but travels the other way, so it is refused here.
        default:
            ALOGE("Dropping a message of type %u, which the host does not expect",
                  static_cast<unsigned>(container->message_type()));
            return false;
    }
}

}  // namespace android::chre
