/*
 * Turns a status change for a list of data types into the records worth sending, by comparing it
 * with a process-wide table of the last status reported per type. The three status functions pass
 * their fixed status to BuildAvailabilityUpdates, which looks at the table without the mutex first
 * and takes it when something seems to differ. OnAvailabilityUnknown resets entries under the same
 * mutex, so the next report for those types goes through.
 */
#include "AvailabilityHelper.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// 0 means "nothing reported": the next status is reported whatever it is.
constexpr uint8_t kNotReported = 0;

// The entries start at 0, equal to kNotReported, so a fresh table counts as nothing reported. The
// 256 slots cover the whole range of the byte used as index, so no bounds check is needed.
struct LastReported {
    std::mutex mutex;
    // Indexed by the data type as an unsigned byte. Written under `mutex`; read without it only
    // to skip the mutex when nothing would change.
    std::array<std::atomic<uint8_t>, 256> status_by_type{};
};

LastReported& Table() {
    // Never destroyed: clients may report from their own threads while the process exits.
    static auto* table = new LastReported();
    return *table;
}

}  // namespace

std::vector<Availability> BuildAvailabilityUpdates(std::span<const SensorDataType> types,
                                                   uint64_t timestamp_ns,
                                                   AvailabilityStatus status) {
    std::vector<Availability> updates;
    const auto code = static_cast<uint8_t>(status);
    LastReported& table = Table();
    const auto unchanged = [&](SensorDataType type) {
        return table.status_by_type[static_cast<uint8_t>(type)].load(std::memory_order_relaxed) ==
               code;
    };
    // An empty `types` leaves this true and returns no records.
    bool all_unchanged = true;
    for (SensorDataType type : types) all_unchanged = all_unchanged && unchanged(type);
    if (all_unchanged) return updates;
    std::lock_guard<std::mutex> lock(table.mutex);
    // The entries are compared again because another thread may have changed them between the
    // first look and the lock.
    for (SensorDataType type : types) {
        std::atomic<uint8_t>& last = table.status_by_type[static_cast<uint8_t>(type)];
        if (last.load(std::memory_order_relaxed) == code) continue;
        // Stored inside the loop so that a type listed twice meets its new code the second time
        // and is skipped.
        last.store(code, std::memory_order_relaxed);
        updates.push_back({type, timestamp_ns, status});
    }
    return updates;
}

std::vector<Availability> OnAvailabilityAcquiring(const std::vector<SensorDataType>& types,
                                                  uint64_t timestamp_ns) {
    return BuildAvailabilityUpdates(types, timestamp_ns, AvailabilityStatus::kAcquiring);
}

std::vector<Availability> OnAvailabilityAvailable(const std::vector<SensorDataType>& types,
                                                  uint64_t timestamp_ns) {
    return BuildAvailabilityUpdates(types, timestamp_ns, AvailabilityStatus::kAvailable);
}

std::vector<Availability> OnAvailabilityUnavailableDeviceOffBody(
        const std::vector<SensorDataType>& types, uint64_t timestamp_ns) {
    return BuildAvailabilityUpdates(types, timestamp_ns,
                                    AvailabilityStatus::kUnavailableDeviceOffBody);
}

void OnAvailabilityUnknown(const std::vector<SensorDataType>& types) {
    LastReported& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (SensorDataType type : types) {
        table.status_by_type[static_cast<uint8_t>(type)].store(kNotReported,
                                                               std::memory_order_relaxed);
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
