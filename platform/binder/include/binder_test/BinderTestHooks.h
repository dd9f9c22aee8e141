// Test hooks of the host binder stand-in. The daemon's code never includes this header.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>

namespace binder_test {

// Makes the binder die: it stops being alive and every death recipient linked to it is called
// once with its cookie, on the calling thread. Returns the number of recipients notified.
int KillBinder(AIBinder* binder);

// Declares (or undeclares) a service name without adding a binder. Undeclaring also removes a
// service added under that name.
void DeclareService(const char* instance, bool declared);

// Forgets every service and declaration, for test isolation.
void ResetServiceManager();

// Makes a pending or future ABinderProcess_joinThreadPool return (as SIGTERM would).
void RequestJoinThreadPoolExit();

// The last value given to ABinderProcess_setThreadPoolMaxThreadCount (0 before any call).
uint32_t ThreadPoolMaxThreadCount();

}  // namespace binder_test
