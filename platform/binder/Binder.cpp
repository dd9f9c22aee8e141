// In-process binder objects, death links and the service manager of the host stand-in.
//
// One mutex (g_mutex) guards every binder's strong pins, alive flag and the death-link table, and
// the service table. Death callbacks and blocking waits run without it.
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_manager.h>
#include <binder_test/BinderTestHooks.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Handle of one local object. The object owns the handle, so the pointer back is weak; a strong
// one would keep both alive forever. Only the pins hold the object, one for each outstanding C
// reference.
struct AIBinder {
    std::weak_ptr<ndk::ICInterface> object;
    std::string descriptor;
    // Strong references handed out through the C calls (SpAIBinder); each keeps the object alive.
    std::vector<std::shared_ptr<ndk::ICInterface>> pins;
    // Cleared by KillBinder and not set again; the object itself may live on after that.
    bool alive = true;
};

struct AIBinder_DeathRecipient {
    AIBinder_DeathRecipient_onBinderDied on_died;
};

namespace {

// One registration by AIBinder_linkToDeath. The pointers are not owned, so links are erased before
// their binder or recipient is deleted.
struct DeathLink {
    AIBinder* binder;
    AIBinder_DeathRecipient* recipient;
    void* cookie;
};

std::mutex g_mutex;
// Notified after changes to g_services or g_declared, because the wait in LookUp depends on both.
std::condition_variable g_services_changed;
std::vector<DeathLink> g_links;
// Holds a strong reference, so a registered object lives at least until it is replaced or removed.
std::map<std::string, std::shared_ptr<ndk::ICInterface>> g_services;
std::set<std::string> g_declared;

// Erases the links that match `pred`. The caller must hold g_mutex.
template <typename Pred>
void EraseLinks(Pred pred) {
    g_links.erase(std::remove_if(g_links.begin(), g_links.end(), pred), g_links.end());
}

// Returns `binder` with one more strong reference, or null when its object is gone.
AIBinder* PinLocked(AIBinder* binder) {
    if (!binder) return nullptr;
    std::shared_ptr<ndk::ICInterface> object = binder->object.lock();
    if (!object) return nullptr;
    binder->pins.push_back(std::move(object));
    return binder;
}

}  // namespace

namespace ndk {

ICInterface::ICInterface() = default;

// No pins can be left here, since a pin would have kept the object alive. Links to the handle are
// erased without calling their recipients: plain destruction sends no death notice.
ICInterface::~ICInterface() {
    if (!binder_) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    AIBinder* binder = binder_;
    EraseLinks([binder](const DeathLink& link) { return link.binder == binder; });
    delete binder;
}

SpAIBinder ICInterface::LocalBinder(const char* descriptor) {
    // Concurrent first calls end up with one handle, and only the first call's descriptor counts.
    // ref() needs an object already owned by a shared_ptr, so this cannot run from a constructor.
    std::call_once(binder_once_, [&] {
        auto* binder = new AIBinder();
        binder->object = ref<ICInterface>();
        binder->descriptor = descriptor ? descriptor : "";
        binder_ = binder;
    });
    std::lock_guard<std::mutex> lock(g_mutex);
    // The pin taken here is the strong reference that SpAIBinder adopts and later gives back.
    return SpAIBinder(PinLocked(binder_));
}

}  // namespace ndk

void AIBinder_incStrong(AIBinder* binder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    PinLocked(binder);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (!binder) return;
    std::shared_ptr<ndk::ICInterface> last;  // released after the lock, may destroy the object
    std::lock_guard<std::mutex> lock(g_mutex);
    // Pins are interchangeable, so the last one is dropped whichever caller took it. With no pins
    // left the call does nothing.
    if (!binder->pins.empty()) {
        last = std::move(binder->pins.back());
        binder->pins.pop_back();
    }
    // `last` is destroyed after `lock` (declared before it): the object's destructor takes g_mutex.
}

bool AIBinder_isAlive(const AIBinder* binder) {
    if (!binder) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return binder->alive && !binder->object.expired();
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    return AIBinder_isAlive(binder) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

// The text belongs to the handle, so the pointer is valid only while the object lives. A null
// binder gives an empty string.
const char* AIBinder_getDescriptor(const AIBinder* binder) {
    return binder ? binder->descriptor.c_str() : "";
}

// Works without g_mutex: `object` is set once, before the handle is given out, and weak_ptr::lock
// is atomic. It therefore also returns the object of a killed binder.
std::shared_ptr<ndk::ICInterface> AIBinder_getLocalObject(const AIBinder* binder) {
    if (!binder) return nullptr;
    return binder->object.lock();
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied on_died) {
    if (!on_died) return nullptr;
    return new AIBinder_DeathRecipient{on_died};
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (!recipient) return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Links go before the recipient is freed, so a later KillBinder finds none that points to
        // it.
        EraseLinks([recipient](const DeathLink& link) { return link.recipient == recipient; });
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (!binder || !recipient) return STATUS_UNEXPECTED_NULL;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checked under the same lock in which KillBinder clears `alive` and collects links, so a link
    // is either refused here or seen by that call.
    if (!binder->alive || binder->object.expired()) return STATUS_DEAD_OBJECT;
    g_links.push_back({binder, recipient, cookie});
    return STATUS_OK;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (!binder || !recipient) return STATUS_UNEXPECTED_NULL;
    std::lock_guard<std::mutex> lock(g_mutex);
    // All three values must match, and one link is removed per call; a link made twice needs two
    // unlinks.
    auto it = std::find_if(g_links.begin(), g_links.end(), [&](const DeathLink& link) {
        return link.binder == binder && link.recipient == recipient && link.cookie == cookie;
    });
    if (it == g_links.end()) return STATUS_NAME_NOT_FOUND;
    g_links.erase(it);
    return STATUS_OK;
}

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (!binder || !instance) return EX_ILLEGAL_ARGUMENT;
    std::shared_ptr<ndk::ICInterface> object = AIBinder_getLocalObject(binder);
    if (!object) return EX_ILLEGAL_ARGUMENT;
    std::shared_ptr<ndk::ICInterface> replaced;  // released after the lock: its destructor takes it
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Registering a name again replaces the earlier object, and also declares the name if it
        // was not declared.
        replaced = std::exchange(g_services[instance], std::move(object));
        g_declared.insert(instance);
    }
    g_services_changed.notify_all();
    return EX_NONE;
}

bool AServiceManager_isDeclared(const char* instance) {
    if (!instance) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_declared.count(instance) != 0;
}

namespace {


// Finds a service and returns it with one strong reference that the caller must release, or null.
// With `wait` set it blocks while the name is declared but not registered; an undeclared name
// returns at once.
AIBinder* LookUp(const char* instance, bool wait) {
    if (!instance) return nullptr;
    std::string name(instance);
    std::shared_ptr<ndk::ICInterface> object;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (wait) {
            g_services_changed.wait(lock, [&] {
                // The second condition also frees a waiter whose name is withdrawn by
                // DeclareService or ResetServiceManager; it then gets null.
                return g_services.count(name) != 0 || g_declared.count(name) == 0;
            });
        }
        auto it = g_services.find(name);
        if (it == g_services.end()) return nullptr;
        object = it->second;
    }
    // Called after g_mutex is released, because LocalBinder locks it and the mutex is not
    // recursive.
    return object->asBinder().release();
}

}  // namespace

AIBinder* AServiceManager_waitForService(const char* instance) { return LookUp(instance, true); }
AIBinder* AServiceManager_checkService(const char* instance) { return LookUp(instance, false); }
AIBinder* AServiceManager_getService(const char* instance) { return LookUp(instance, false); }

namespace binder_test {

// Marks the binder dead, calls each of its links once and returns their number. A second call
// returns 0.
int KillBinder(AIBinder* binder) {
    if (!binder) return 0;
    std::vector<DeathLink> fired;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!binder->alive) return 0;
        binder->alive = false;
        for (const DeathLink& link : g_links) {
            if (link.binder == binder) fired.push_back(link);
        }
        EraseLinks([binder](const DeathLink& link) { return link.binder == binder; });
    }
    // Run from a copy and without the lock, so a callback may call the link functions. Its own
    // link is already gone, so unlinking it there gives STATUS_NAME_NOT_FOUND.
    for (const DeathLink& link : fired) link.recipient->on_died(link.cookie);
    return static_cast<int>(fired.size());
}

void DeclareService(const char* instance, bool declared) {
    if (!instance) return;
    // Keeps the withdrawn object until the lock is released, as its destructor may take g_mutex.
    std::shared_ptr<ndk::ICInterface> removed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (declared) {
            g_declared.insert(instance);
        } else {
            g_declared.erase(instance);
            auto it = g_services.find(instance);
            if (it != g_services.end()) {
                removed = std::move(it->second);
                g_services.erase(it);
            }
        }
    }
    g_services_changed.notify_all();
}

void ResetServiceManager() {
    std::map<std::string, std::shared_ptr<ndk::ICInterface>> removed;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Swapped out so that the services are destroyed after the lock is released.
        removed.swap(g_services);
        g_declared.clear();
    }
    g_services_changed.notify_all();
}

}  // namespace binder_test
