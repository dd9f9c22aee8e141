// Builds availability reports for the clients, suppressing repeats: a status is reported for a
// data type only when it differs from the last one reported for that type.
//
// The last-reported table is process-wide and shared by every client. Most reporters hold
// GlobalLock, but some report from threads of their own, so the table has a small mutex of its
// own; the functions may be called from any thread. Its entries are atomics as well, so that the
// common case, a status reported again for types that already have it, is answered without the
// mutex and without allocating.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mapping/Availability.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The records to report for `types` moving to `status` (types already reported with exactly that
// status are left out; a type listed twice yields at most one record).
std::vector<Availability> BuildAvailabilityUpdates(std::span<const SensorDataType> types,
                                                   uint64_t timestamp_ns,
                                                   AvailabilityStatus status);

std::vector<Availability> OnAvailabilityAcquiring(const std::vector<SensorDataType>& types,
                                                  uint64_t timestamp_ns);
std::vector<Availability> OnAvailabilityAvailable(const std::vector<SensorDataType>& types,
                                                  uint64_t timestamp_ns);
std::vector<Availability> OnAvailabilityUnavailableDeviceOffBody(
        const std::vector<SensorDataType>& types, uint64_t timestamp_ns);

// Forgets what was reported for `types`: their next status is reported whatever it is.
void OnAvailabilityUnknown(const std::vector<SensorDataType>& types);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
