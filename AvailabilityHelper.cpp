#include "AvailabilityHelper.h"

#include <map>
#include <mutex>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// 0 means "nothing reported": the next status is reported whatever it is.
constexpr uint8_t kNotReported = 0;

struct LastReported {
    std::mutex mutex;
    std::map<uint8_t, uint8_t> status_by_type;  // keyed by the data type as an unsigned byte
};

LastReported& Table() {
    // Never destroyed: clients may report from their own threads while the process exits.
    static auto* table = new LastReported();
    return *table;
}

}  // namespace

std::vector<Availability> BuildAvailabilityUpdates(const std::vector<SensorDataType>& types,
                                                   uint64_t timestamp_ns,
                                                   AvailabilityStatus status) {
    std::vector<Availability> updates;
    const auto code = static_cast<uint8_t>(status);
    LastReported& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (SensorDataType type : types) {
        uint8_t& last = table.status_by_type[static_cast<uint8_t>(type)];
        if (last == code) continue;
        last = code;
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
    for (SensorDataType type : types) table.status_by_type[static_cast<uint8_t>(type)] = kNotReported;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
