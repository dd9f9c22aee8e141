// Host stand-in for the binder NDK object calls. Everything is in-process: an AIBinder is the
// handle of one local object (ndk::ICInterface), created by that object's asBinder() and living
// exactly as long as the object. Death notices are delivered by the test hook
// binder_test::KillBinder (BinderTestHooks.h), synchronously on the thread that calls it.
#pragma once

#include <android/binder_status.h>

#include <cstdint>
#include <memory>

namespace ndk {
class ICInterface;
}

struct AIBinder;
struct AIBinder_DeathRecipient;

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);

// Transaction codes of an interface's operations: the first declared operation has
// FIRST_CALL_TRANSACTION, each following one the next code.
typedef uint32_t transaction_code_t;
inline constexpr transaction_code_t FIRST_CALL_TRANSACTION = 0x00000001;

// Keeps the binder's object alive until the matching AIBinder_decStrong.
void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);

// False once the binder was killed (test hook) or its object is gone.
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);

// The interface descriptor the binder was created for.
const char* AIBinder_getDescriptor(const AIBinder* binder);

// The local object behind the binder, or null when it is gone (stand-in only: every binder on
// a host is local, so interfaces convert binders back to objects through this).
std::shared_ptr<ndk::ICInterface> AIBinder_getLocalObject(const AIBinder* binder);

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied on_died);
// Also removes every link the recipient still has.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

// STATUS_OK, STATUS_DEAD_OBJECT when the binder is already dead, STATUS_UNEXPECTED_NULL for
// null arguments.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie);
// STATUS_OK, or STATUS_NAME_NOT_FOUND when no such link exists.
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie);
