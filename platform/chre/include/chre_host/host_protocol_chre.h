// The context hub's side of the host protocol, used by the simulator that stands in for the hub
// on a host (and by tests). The daemon's code never includes this header.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <vector>

#include "chre_host/host_message_handlers.h"
#include "chre_host/host_protocol_common.h"

namespace android::chre {

// Stateless helpers; safe to call from any thread.
class HostProtocolChre : public HostProtocolCommon {
  public:
    // Encodes the list of loaded nanoapps, in the given order, and finishes the buffer.
    static void encodeNanoappListResponse(
            flatbuffers::FlatBufferBuilder& builder,
            const std::vector<::chre::fbs::NanoappListEntryT>& entries);

    // Verifies and decodes one message from the host, then calls the matching handler of
    // `handlers`. Returns false, with an error log and no handler called, for a buffer that is
    // oversized, fails verification or carries a message the hub does not expect from the host.
    [[nodiscard]] static bool decodeMessageFromHost(const void* data, size_t length,
                                                    IHostMessageHandlers& handlers);
};

}  // namespace android::chre
