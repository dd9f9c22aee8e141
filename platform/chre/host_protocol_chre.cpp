/*
 * Builds the hub's nanoapp list reply and dispatches what the host sends. Encoding writes the
 * entries, their vector, the response and the container, in that order, into the caller's builder.
 * Decoding passes the bytes through getVerifiedContainer() and calls one handler synchronously.
 */
#include "chre_host/host_protocol_chre.h"

#undef LOG_TAG
#define LOG_TAG "chre_hub"
#include <log/log.h>

namespace android::chre {

using ::chre::fbs::ChreMessage;

void HostProtocolChre::encodeNanoappListResponse(
        flatbuffers::FlatBufferBuilder& builder,
        const std::vector<::chre::fbs::NanoappListEntryT>& entries) {
    // FlatBuffers cannot nest tables under construction, so every entry is finished before the
    // vector that refers to it.
    std::vector<flatbuffers::Offset<::chre::fbs::NanoappListEntry>> offsets;
    offsets.reserve(entries.size());
    for (const auto& entry : entries) {
        offsets.push_back(::chre::fbs::CreateNanoappListEntry(builder, entry.app_id, entry.version,
                                                              entry.enabled, entry.is_system));
    }
    auto response = ::chre::fbs::CreateNanoappListResponse(builder, builder.CreateVector(offsets));
    finalize(builder, ChreMessage::NanoappListResponse, response.Union());
}

bool HostProtocolChre::decodeMessageFromHost(const void* data, size_t length,
                                             IHostMessageHandlers& handlers) {
    const auto* container = getVerifiedContainer(data, length);
    if (container == nullptr) return false;

    switch (container->message_type()) {
        case ChreMessage::NanoappMessage: {
            ::chre::fbs::NanoappMessageT message;
            container->message_as_NanoappMessage()->UnPackTo(&message);
            // The handler gets an unpacked copy that lives until this case ends, so it must copy
            // what it keeps.
            handlers.handleNanoappMessage(message);
            return true;
        }
        case ChreMessage::NanoappListRequest: {
            ::chre::fbs::NanoappListRequestT request;
            container->message_as_NanoappListRequest()->UnPackTo(&request);
            handlers.handleNanoappListRequest(request);
            return true;
        }
        // Known types for the other direction, such as NanoappListResponse, also end here.
        default:
            ALOGE("Dropping a message of type %u, which the hub does not expect from the host",
                  static_cast<unsigned>(container->message_type()));
            return false;
    }
}

}  // namespace android::chre
