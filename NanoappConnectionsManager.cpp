/*
 * Carries messages between one context hub socket and the clients registered for each nanoapp id.
 * MakeInstance comes first, then Register for the clients, then ConnectToChre, because the routing
 * lists are read without a lock once callbacks can run. Each connection makes onConnected ask for
 * the nanoapp list; it is the response, decoded by way of onMessageReceived, that tells clients
 * they are connected. Nanoapp messages take the same way in and end at the route of their app id,
 * while outgoing ones leave through SendMessageToNanoApp.
 */
#include "NanoappConnectionsManager.h"

#include <log/log.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// The process-wide instance. g_instance owns it; g_instance_raw lets GetInstance, which runs on
// every send, read it without taking the mutex.
std::mutex g_instance_mutex;
android::sp<NanoappConnectionsManager> g_instance;  // guarded by g_instance_mutex
std::atomic<NanoappConnectionsManager*> g_instance_raw{nullptr};

}  // namespace

android::sp<NanoappConnectionsManager> NanoappConnectionsManager::MakeInstance(
        std::function<void()> on_connected) {
    if (!on_connected) return nullptr;
    std::lock_guard lock(g_instance_mutex);
    if (g_instance != nullptr) return nullptr;
    g_instance = android::sp<NanoappConnectionsManager>(
            new NanoappConnectionsManager(std::move(on_connected)));
    // The release store pairs with the acquire load in GetInstance: a thread that sees the pointer
    // also sees the fully constructed object.
    g_instance_raw.store(g_instance.get(), std::memory_order_release);
    return g_instance;
}

NanoappConnectionsManager* NanoappConnectionsManager::GetInstance() {
    return g_instance_raw.load(std::memory_order_acquire);
}

bool NanoappConnectionsManager::ConnectToChre() {
    NanoappConnectionsManager* instance = GetInstance();
    if (instance == nullptr) return false;
    if (instance->socket_client_.isConnected()) return true;
    // Wrapping the raw pointer again is sound because the reference count lives in the object
    // itself, so this counts together with g_instance.
    return instance->socket_client_.connectInBackground(
            kChreSocketName, android::sp<android::chre::SocketClient::ICallbacks>(instance));
}

void NanoappConnectionsManager::ResetInstanceForTest() {
    // Takes the reference out of the locked block, so that the disconnect, which waits for the
    // receive thread, runs without g_instance_mutex. Holding it there would deadlock with a
    // callback that needs the mutex.
    android::sp<NanoappConnectionsManager> instance;
    {
        std::lock_guard lock(g_instance_mutex);
        instance = std::move(g_instance);
        g_instance = nullptr;
        g_instance_raw.store(nullptr, std::memory_order_release);
    }
    // The socket client holds a reference to the instance while its thread runs; stopping it
    // lets the instance go when `instance` does.
    if (instance != nullptr) instance->socket_client_.disconnect();
}

NanoappConnectionsManager::NanoappConnectionsManager(std::function<void()> on_connected)
    : on_connected_(std::move(on_connected)) {}

NanoappConnectionsManager::~NanoappConnectionsManager() { socket_client_.disconnect(); }

void NanoappConnectionsManager::Register(NanoappSensorClient* client) {
    clients_.push_back(client);
    // The first client of an id opens its route and later ones join it, so no route is ever empty
    // and front() in handleNanoappMessage is valid. Registering clients with ids A, B, A gives two
    // routes, A with two clients and B with one, while clients_ holds all three.
    for (Route& route : routes_) {
        if (route.app_id == client->GetNanoappId()) {
            route.clients.push_back(client);
            return;
        }
    }
    routes_.push_back({client->GetNanoappId(), {client}});
}

bool NanoappConnectionsManager::SendMessageToNanoApp(uint64_t app_id, uint32_t message_type,
                                                     const void* data, uint32_t size) {
    if (!socket_client_.isConnected()) return false;
    flatbuffers::FlatBufferBuilder builder(kInitialBuilderSize);
    if (!android::chre::HostProtocolHost::encodeNanoappMessage(
                builder, app_id, message_type, kHostEndpoint, data, size, kAllPermissions,
                kAllPermissions, /*is_reliable=*/false, /*sequence_number=*/0)) {
        return false;
    }
    return socket_client_.sendMessage(builder.GetBufferPointer(), builder.GetSize());
}

void NanoappConnectionsManager::onMessageReceived(const void* data, size_t length) {
    // A message that fails decoding is dropped (and logged) by the decoder.
    (void)android::chre::HostProtocolHost::decodeMessageFromChre(data, length, *this);
}

void NanoappConnectionsManager::onConnected() {
    // Finishes before the list is requested, so it also comes before any OnNanoappConnected that
    // the response leads to.
    on_connected_();
    flatbuffers::FlatBufferBuilder builder(kInitialBuilderSize);
    android::chre::HostProtocolHost::encodeNanoappListRequest(builder);
    // There is no retry here: without a list response, no client gets OnNanoappConnected on this
    // connection.
    if (!socket_client_.sendMessage(builder.GetBufferPointer(), builder.GetSize())) {
        ALOGE("Failed to request the nanoapp list");
    }
}

void NanoappConnectionsManager::onConnectionAborted() {}

void NanoappConnectionsManager::onDisconnected() {
    // Reaches every client, including those whose nanoapp was never listed as enabled, so a client
    // can see a disconnect without an earlier connect.
    for (NanoappSensorClient* client : clients_) client->OnNanoappDisconnected();
}

void NanoappConnectionsManager::handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) {
    for (const Route& route : routes_) {
        // Register keeps one route per app id, so the first match is the only one. A message whose
        // id has no route is dropped without a log.
        if (route.app_id != message.app_id) continue;
        if (route.clients.size() == 1) {
            route.clients.front()->OnSensorData(&message);
        } else {
            route.clients.front()->RouteSharedMessage(&message, route.clients);
        }
        return;
    }
}

void NanoappConnectionsManager::handleNanoappListResponse(
        const ::chre::fbs::NanoappListResponseT& response) {
    size_t enabled = 0;
    for (const auto& nanoapp : response.nanoapps) {
        if (!nanoapp->enabled) continue;
        ++enabled;
        // Goes out before the clients are notified, so it precedes whatever they send in
        // OnNanoappConnected. Enabled nanoapps without a client here get it too, and a failed send
        // does not keep the clients from being notified.
        if (!SendMessageToNanoApp(nanoapp->app_id, kNanoappEnabledMessageType, nullptr, 0)) {
            ALOGE("Failed to notify nanoapp 0x%016llx",
                  static_cast<unsigned long long>(nanoapp->app_id));
        }
        for (NanoappSensorClient* client : clients_) {
            if (client->GetNanoappId() == nanoapp->app_id) client->OnNanoappConnected();
        }
    }
    ALOGI("Nanoapp list: %zu nanoapps, %zu enabled", response.nanoapps.size(), enabled);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
