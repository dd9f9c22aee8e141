/*
 * Reads the Android system clocks, casts their signed results to unsigned, and derives the
 * wall-clock time of boot from two of them.
 */
#include "mapping/TimeUtils.h"

#include <utils/SystemClock.h>
#include <utils/Timers.h>

#include <chrono>

namespace vendor::tolvar_vesperine::healthservices::implementation {

uint64_t GetElapsedRealtimeNano() { return static_cast<uint64_t>(android::elapsedRealtimeNano()); }

uint64_t GetElapsedRealtimeMilli() { return static_cast<uint64_t>(android::elapsedRealtime()); }

uint64_t GetRealtimeNano() { return static_cast<uint64_t>(systemTime(SYSTEM_TIME_REALTIME)); }

uint64_t GetHostBootTimestampNano() {
    const uint64_t now_us =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    // Wall time minus time since boot gives the boot moment. Truncation hides most jitter between
    // the two clock reads: 1234567891 becomes 1234000000.
    const uint64_t boot_ns = now_us * 1000 - GetElapsedRealtimeNano();
    return boot_ns - boot_ns % 1000000;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
