// The one connection of this service to the context hub, shared by every nanoapp client.
#pragma once

#include <chre_host/host_protocol_host.h>
#include <chre_host/socket_client.h>
#include <utils/StrongPointer.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "NanoappSensorClient.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// Owns the context hub socket client and routes between it and the nanoapp clients: an incoming
// nanoapp message goes to the client registered for the message's app id, or, when several
// clients share the nanoapp, to the first of them to route among them (RouteSharedMessage, which
// knows the protocol); outgoing messages are encoded and sent on the clients' behalf, and
// connection events become per-client OnNanoappConnected / OnNanoappDisconnected notifications.
// It knows nothing of message content.
//
// One process-wide instance (MakeInstance), kept until exit. Clients are registered during
// start-up, before ConnectToChre, and are owned elsewhere; they must outlive the instance.
//
// Threads: Register and ConnectToChre run on the start-up thread; SendMessageToNanoApp on any
// thread (binder, timers, the receive thread); every callback on the socket client's receive
// thread. No lock of its own: the client list is written only before the connection is requested
// and only read afterwards, and the socket client's send is safe from any thread.
class NanoappConnectionsManager : public android::chre::SocketClient::ICallbacks,
                                  public android::chre::IChreMessageHandlers {
  public:
    // Sender of every message from this service to a nanoapp.
    static constexpr uint16_t kHostEndpoint = 0x9026;
    static constexpr uint32_t kAllPermissions = 0xFFFFFFFF;
    // Empty message sent to each nanoapp the hub lists as enabled, on every list response.
    static constexpr uint32_t kNanoappEnabledMessageType = 7;
    static constexpr const char* kChreSocketName = "chre";
    static constexpr size_t kInitialBuilderSize = 1024;

    // Creates and publishes the instance. Null when an instance already exists or `on_connected`
    // is empty. `on_connected` runs on the receive thread at every (re)connection, before the
    // nanoapp list is requested.
    static android::sp<NanoappConnectionsManager> MakeInstance(std::function<void()> on_connected);
    // The instance, or null before MakeInstance.
    static NanoappConnectionsManager* GetInstance();
    // Starts connecting to the context hub in the background (reconnecting after every loss).
    // False when there is no instance or the socket client refuses; true at once when connected.
    [[nodiscard]] static bool ConnectToChre();
    // For tests only: closes the instance's connection (joining its receive thread) and drops
    // the instance, so that the next MakeInstance creates a fresh one.
    static void ResetInstanceForTest();

    ~NanoappConnectionsManager() override;

    // Appends a client; messages and connection events for its nanoapp id reach it from then on.
    // Call before ConnectToChre.
    void Register(NanoappSensorClient* client);

    // Sends one message to nanoapp `app_id` from kHostEndpoint with every permission. False,
    // without a log, when not connected (the message is not queued); false when encoding or
    // sending fails.
    [[nodiscard]] bool SendMessageToNanoApp(uint64_t app_id, uint32_t message_type,
                                            const void* data, uint32_t size);

    // SocketClient::ICallbacks
    void onMessageReceived(const void* data, size_t length) override;
    void onConnected() override;
    void onConnectionAborted() override;
    void onDisconnected() override;

    // IChreMessageHandlers
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override;
    void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& response) override;

  private:
    explicit NanoappConnectionsManager(std::function<void()> on_connected);

    // Constant after construction.
    const std::function<void()> on_connected_;
    // The clients of one nanoapp, in registration order.
    struct Route {
        uint64_t app_id;
        std::vector<NanoappSensorClient*> clients;
    };
    // Written during start-up only (see the class comment).
    std::vector<NanoappSensorClient*> clients_;
    std::vector<Route> routes_;
    // Declared last so that it is destroyed first: its receive thread stops before the members
    // its callbacks use go away.
    android::chre::SocketClient socket_client_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
