// Encoding and verification shared by both ends of the context hub socket: the host (this daemon,
// through HostProtocolHost) and the context hub (the simulator, through HostProtocolChre).
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>

#include "host_messages_generated.h"

namespace android::chre {

// Stateless helpers; safe to call from any thread.
class HostProtocolCommon {
  public:
    // Largest message either end sends or accepts. One socket datagram carries one message; a
    // larger datagram is dropped whole by the receiver.
    static constexpr size_t kMaxMessageSize = 64 * 1024;

    // Host endpoint meaning "every endpoint of the host" on a message to the host.
    static constexpr uint16_t kHostEndpointBroadcast = 0xFFFF;
    // Host endpoint of a message whose sender did not name one.
    static constexpr uint16_t kHostEndpointUnspecified = 0xFFFE;

    // Encodes one nanoapp message (either direction) into `builder` and finishes the buffer.
    // `data` may be null only when `size` is 0. Returns false, leaving `builder` unfinished,
    // when the payload cannot fit in one message.
    [[nodiscard]] static bool encodeNanoappMessage(flatbuffers::FlatBufferBuilder& builder,
                                                   uint64_t app_id, uint32_t message_type,
                                                   uint16_t host_endpoint, const void* data,
                                                   size_t size, uint32_t permissions,
                                                   uint32_t message_permissions, bool is_reliable,
                                                   uint32_t sequence_number);

    // Returns the message container of a received buffer, or null (after an error log) when
    // the buffer is larger than kMaxMessageSize, fails FlatBuffers verification, or carries no
    // known message. A null result means no byte of the buffer beyond the header was read.
    static const ::chre::fbs::MessageContainer* getVerifiedContainer(const void* data,
                                                                     size_t length);

  protected:
    // Wraps `message` of type `type` in a container and finishes the buffer.
    static void finalize(flatbuffers::FlatBufferBuilder& builder, ::chre::fbs::ChreMessage type,
                         flatbuffers::Offset<void> message);
};

}  // namespace android::chre
