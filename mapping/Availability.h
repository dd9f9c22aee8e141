// The availability of a data type as a client decides it.
#pragma once

#include <cstdint>

#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

enum class AvailabilityStatus : uint32_t {
    kAcquiring = 1,
    kAvailable = 2,
    kUnavailableDeviceOffBody = 3,
};

struct Availability {
    SensorDataType data_type = SensorDataType::kUnsupported;
    uint64_t timestamp_ns = 0;  // elapsed-realtime nanoseconds when the status was decided
    AvailabilityStatus status = AvailabilityStatus::kAcquiring;
    bool operator==(const Availability&) const = default;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
