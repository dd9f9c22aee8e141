// Host stand-in for the service manager: an in-process table of named binders.
// A name counts as declared once a service was added under it or a test declared it
// (binder_test::DeclareService).
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

// Adds or replaces the service. Returns EX_NONE (STATUS_OK), or EX_ILLEGAL_ARGUMENT for null
// arguments.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
bool AServiceManager_isDeclared(const char* instance);
// Blocks until the service is added when the name is declared; returns null at once when it is
// not declared. The result carries one strong reference (adopt it with ndk::SpAIBinder).
AIBinder* AServiceManager_waitForService(const char* instance);
// Non-blocking; null when absent. The result carries one strong reference.
AIBinder* AServiceManager_checkService(const char* instance);
AIBinder* AServiceManager_getService(const char* instance);
