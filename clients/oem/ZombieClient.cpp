/*
 * Provides a process-wide client that answers for one data type without any nanoapp behind it.
 * MakeInstance gets the instance, then marks it connected under the base class lock.
 */
#include "clients/oem/ZombieClient.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

ZombieClient* ZombieClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock) {
    ZombieClient* instance = SingleClientInstance<ZombieClient>::Get(
            callback, [&] { return new ZombieClient(callback, lock); });
    // No nanoapp to wait for: it counts as connected from the start.
    if (instance != nullptr) instance->MarkConnected();
    return instance;
}

void ZombieClient::ResetInstanceForTest() { SingleClientInstance<ZombieClient>::ResetForTest(); }

ZombieClient::ZombieClient(SensorClientCallback* callback, const GlobalLock& lock)
    : SensorClient(callback, lock) {
    name_ = kName;
}

ZombieClient::~ZombieClient() = default;

// If the lock is not obtained, the flag stays as it was and the next MakeInstance tries again.
void ZombieClient::MarkConnected() {
    auto lock = AcquireLock();
    if (lock.owns_lock()) is_connected_ = true;
}

// Must agree with the list in GetSupportedWorkoutDataTypes, so change both together.
bool ZombieClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kAveragePace;
}

std::vector<SensorDataType> ZombieClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kAveragePace};
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
