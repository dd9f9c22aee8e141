// What the context hub's side of the socket can receive from the host. Only the simulator and
// tests use this; the daemon's code never includes it.
#pragma once

#include "host_messages_generated.h"

namespace android::chre {

// Interface; called on whatever thread calls HostProtocolChre::decodeMessageFromHost. Every
// handler defaults to ignoring the message.
class IHostMessageHandlers {
  public:
    virtual ~IHostMessageHandlers() = default;

    virtual void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& /*message*/) {}
    virtual void handleNanoappListRequest(const ::chre::fbs::NanoappListRequestT& /*request*/) {}
};

}  // namespace android::chre
