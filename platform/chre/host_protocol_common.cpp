/*
 * Encodes nanoapp messages and checks received buffers for both ends of the socket. Each encoder
 * builds its inner table first and hands it to finalize(), which adds the typed container.
 * Receivers go through getVerifiedContainer() before they look at the message type. No state is
 * kept between calls; the builder belongs to the caller.
 */
#include "chre_host/host_protocol_common.h"

#undef LOG_TAG
#define LOG_TAG "chre_client"
#include <log/log.h>

namespace android::chre {

using ::chre::fbs::ChreMessage;

bool HostProtocolCommon::encodeNanoappMessage(flatbuffers::FlatBufferBuilder& builder,
                                              uint64_t app_id, uint32_t message_type,
                                              uint16_t host_endpoint, const void* data, size_t size,
                                              uint32_t permissions, uint32_t message_permissions,
                                              bool is_reliable, uint32_t sequence_number) {
    // Checked before the payload is copied into the builder. Null with size 0 passes and yields an
    // empty vector.
    if ((data == nullptr && size != 0) || size > kMaxMessageSize) {
        ALOGE("Cannot encode a nanoapp message with a payload of %zu bytes", size);
        return false;
    }
    auto payload = builder.CreateVector(static_cast<const uint8_t*>(data), size);
    auto message = ::chre::fbs::CreateNanoappMessage(builder, app_id, message_type, host_endpoint,
                                                     payload, permissions, message_permissions,
                                                     is_reliable, sequence_number);
    finalize(builder, ChreMessage::NanoappMessage, message.Union());
    // The table and container add bytes to the payload, so a payload of exactly 65536 bytes passes
    // the first check and fails here.
    if (builder.GetSize() > kMaxMessageSize) {
        ALOGE("Nanoapp message of %u bytes exceeds the limit of %zu", builder.GetSize(),
              kMaxMessageSize);
        return false;
    }
    return true;
}

const ::chre::fbs::MessageContainer* HostProtocolCommon::getVerifiedContainer(const void* data,
                                                                              size_t length) {
    if (data == nullptr || length == 0) {
        ALOGE("Dropping an empty message");
        return nullptr;
    }
    if (length > kMaxMessageSize) {
        ALOGE("Dropping a message of %zu bytes (limit %zu)", length, kMaxMessageSize);
        return nullptr;
    }
    flatbuffers::Verifier verifier(static_cast<const uint8_t*>(data), length);
    // Must precede GetMessageContainer(), which only casts the pointer and checks no offsets.
    if (!::chre::fbs::VerifyMessageContainerBuffer(verifier)) {
        ALOGE("Dropping a message of %zu bytes that fails verification", length);
        return nullptr;
    }
    const auto* container = ::chre::fbs::GetMessageContainer(data);
    ChreMessage type = container->message_type();
    // FlatBuffers verification accepts union types it does not know, so the range needs its own
    // test.
    if (type == ChreMessage::NONE || type > ChreMessage::MAX) {
        ALOGE("Dropping a message of unknown type %u", static_cast<unsigned>(type));
        return nullptr;
    }
    return container;
}

// The offset has lost its table type, so `type` must name the table that was really built.
void HostProtocolCommon::finalize(flatbuffers::FlatBufferBuilder& builder, ChreMessage type,
                                  flatbuffers::Offset<void> message) {
    auto container = ::chre::fbs::CreateMessageContainer(builder, type, message);
    ::chre::fbs::FinishMessageContainerBuffer(builder, container);
}

}  // namespace android::chre
