// Host stand-in for the binder NDK status codes: only the values this daemon uses.
#pragma once

#include <cstdint>

typedef int32_t binder_status_t;
typedef int32_t binder_exception_t;

// Failures are negative and success is 0, so a sign test is enough.
enum : binder_status_t {
    STATUS_OK = 0,
    STATUS_UNKNOWN_ERROR = INT32_MIN,
    STATUS_NO_MEMORY = -12,
    STATUS_INVALID_OPERATION = -38,
    STATUS_BAD_VALUE = -22,
    STATUS_NAME_NOT_FOUND = -2,
    STATUS_DEAD_OBJECT = -32,
    // Works out to -1022, which keeps it distinct from STATUS_BAD_VALUE (-22).
    STATUS_UNEXPECTED_NULL = -22 - 1000,
};

// EX_NONE equals STATUS_OK, and both aliases are int32_t, so the compiler cannot catch one kind
// used as the other.
enum : binder_exception_t {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_TRANSACTION_FAILED = -129,
};
