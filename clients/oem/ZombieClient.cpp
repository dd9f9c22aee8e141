#include "clients/oem/ZombieClient.h"

#include <mutex>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

std::mutex g_instance_mutex;
ZombieClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

}  // namespace

ZombieClient* ZombieClient::MakeInstance(SensorClientCallback* callback, const GlobalLock& lock) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new ZombieClient(callback, lock);
    g_instance->SetCallback(callback);
    g_instance->MarkConnected();
    return g_instance;
}

void ZombieClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

ZombieClient::ZombieClient(SensorClientCallback* callback, const GlobalLock& lock)
    : SensorClient(callback, lock) {
    name_ = kName;
}

ZombieClient::~ZombieClient() = default;

void ZombieClient::MarkConnected() {
    auto lock = AcquireLock();
    if (lock.owns_lock()) is_connected_ = true;
}

bool ZombieClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kAveragePace;
}

std::vector<SensorDataType> ZombieClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kAveragePace};
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
