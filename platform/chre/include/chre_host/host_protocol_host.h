// The host's side of the context hub protocol: what the daemon sends to the hub and how it reads
// what the hub sends back.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>

#include "chre_host/chre_message_handlers.h"
#include "chre_host/host_protocol_common.h"

namespace android::chre {

// Stateless helpers; safe to call from any thread.
class HostProtocolHost : public HostProtocolCommon {
  public:
    // Encodes a request for the list of loaded nanoapps and finishes the buffer.
    static void encodeNanoappListRequest(flatbuffers::FlatBufferBuilder& builder);

    // Verifies and decodes one message from the hub, then calls the matching handler of
    // `handlers` on the calling thread. Returns false, with an error log and no handler called,
    // for a buffer that is oversized, fails verification or carries a message the host does not
    // expect from the hub.
    [[nodiscard]] static bool decodeMessageFromChre(const void* data, size_t length,
                                                    IChreMessageHandlers& handlers);
};

}  // namespace android::chre
