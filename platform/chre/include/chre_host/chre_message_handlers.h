// What the host side of the context hub socket can receive. HostProtocolHost decodes a message
// and calls the handler of its kind; a receiver overrides the handlers it cares about.
#pragma once

#include "host_messages_generated.h"

namespace android::chre {

// Interface; called on whatever thread calls HostProtocolHost::decodeMessageFromChre (for the
// daemon, the socket client's receive thread). Every handler defaults to ignoring the message.
class IChreMessageHandlers {
  public:
    virtual ~IChreMessageHandlers() = default;

    virtual void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& /*message*/) {}
    virtual void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& /*response*/) {}
};

}  // namespace android::chre
