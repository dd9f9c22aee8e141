// Clocks used to stamp every record. Timestamps are unsigned 64-bit nanoseconds.
#pragma once

#include <cstdint>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// Time since boot, including time spent suspended.
uint64_t GetElapsedRealtimeNano();
uint64_t GetElapsedRealtimeMilli();
// Wall-clock time.
uint64_t GetRealtimeNano();
// Wall-clock time of boot, truncated to a whole millisecond; recomputed on every call.
uint64_t GetHostBootTimestampNano();

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
