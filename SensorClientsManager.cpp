#include "SensorClientsManager.h"

#include <deviceinfo/DeviceInfo.h>

#include <cstdio>

#include "NanoappConnectionsManager.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

CapabilityFlags GetCapabilityFlags() {
    CapabilityFlags flags;
    const int32_t device_type = qel::deviceinfo::GetDeviceType();
    flags.device_type = static_cast<uint8_t>(device_type);
    // Decided on the full value: a type that only wraps to a known byte has no features.
    switch (device_type) {
        case 1:
            flags.ar_enabled_ = flags.ebm_enabled_ = flags.stress_cue_enabled_ = true;
            flags.site_data_enabled_ = flags.heart_rate_zones_enabled_ = true;
            flags.skin_temp_enabled_ = flags.spo2_enabled_ = flags.swim_enabled_ = true;
            flags.udpa_enabled_ = true;
            break;
        case 2:
        case 3:
        case 6:
            flags.running_dynamics_enabled_ = flags.ar_enabled_ = flags.ebm_enabled_ = true;
            flags.stress_cue_enabled_ = flags.cardio_load_enabled_ = true;
            flags.site_data_enabled_ = flags.heart_rate_zones_enabled_ = true;
            flags.sensor_compression_enabled_ = flags.skin_temp_enabled_ = true;
            flags.spo2_enabled_ = flags.swim_enabled_ = flags.udpa_enabled_ = true;
            flags.water_detection_enabled_ = true;
            break;
        case 4:
            flags.move_score_enabled_ = true;
            break;
        default:
            break;
    }
    return flags;
}

std::unique_ptr<SensorClientsManager> SensorClientsManager::Start(
        SensorClientCallback* callback, std::function<void()> on_connected,
        const GlobalLock& lock) {
    std::unique_ptr<SensorClientsManager> manager(new SensorClientsManager());
    manager->capability_flags_ = GetCapabilityFlags();
    manager->hal_start_time_ns_ = GetRealtimeNano();
    if (!NanoappConnectionsManager::MakeInstance(std::move(on_connected))) return nullptr;
    if (!manager->InitializeClients(callback, lock)) return nullptr;
    if (!NanoappConnectionsManager::ConnectToChre()) return nullptr;
    return manager;
}

std::unique_ptr<SensorClientsManager> SensorClientsManager::CreateForTest(
        const std::vector<SensorClient*>& clients) {
    std::unique_ptr<SensorClientsManager> manager(new SensorClientsManager());
    manager->capability_flags_ = GetCapabilityFlags();
    for (SensorClient* client : clients) manager->AddClient(client);
    return manager;
}

bool SensorClientsManager::InitializeClients(SensorClientCallback*, const GlobalLock&) {
    // The registry: every client the device supports, in a fixed order. Each client family adds
    // its rows here.
    return true;
}

std::vector<SensorDataType> SensorClientsManager::BuildSupportedDataTypesForDevice() const {
    std::vector<SensorDataType> types;
    for (const SensorClient* client : clients_) {
        for (SensorDataType type : client->GetSupportedAlwaysOnDataTypes()) types.push_back(type);
        for (SensorDataType type : client->GetSupportedWorkoutDataTypes()) types.push_back(type);
    }
    return types;
}

bool SensorClientsManager::AddGoal(const GoalConfig&) { return false; }

bool SensorClientsManager::RemoveGoal(const GoalConfig&) { return false; }

bool SensorClientsManager::RemoveGoal(int32_t) { return false; }

bool SensorClientsManager::RemoveGoalsOfDataTypes(const std::vector<SensorDataType>&) {
    return true;
}

bool SensorClientsManager::SetStressCueNotification(const GoalConfig&) {
    return false;  // the stress cue client comes with its family
}

bool SensorClientsManager::RemoveStressCueNotification() {
    return false;  // the stress cue client comes with its family
}

bool SensorClientsManager::HasStressCueNotificationGoal(int32_t) {
    return false;  // the stress cue client comes with its family
}

bool SensorClientsManager::DumpDebugInfo(int fd, const char** args, uint32_t num_args) const {
    dprintf(fd, "Host boot: %llu\n", static_cast<unsigned long long>(GetHostBootTimestampNano()));
    dprintf(fd, "HAL start up: %llu\n", static_cast<unsigned long long>(hal_start_time_ns_));
    dprintf(fd, "Target Device Type: %u\n", capability_flags_.device_type);
    const auto yes_no = [](bool flag) { return flag ? "yes" : "no"; };
    dprintf(fd, "Capability Flags:\n");
    dprintf(fd, "  ar_enabled_: %s\n", yes_no(capability_flags_.ar_enabled_));
    dprintf(fd, "  stress_cue_enabled_: %s\n", yes_no(capability_flags_.stress_cue_enabled_));
    dprintf(fd, "  cardio_load_enabled_: %s\n", yes_no(capability_flags_.cardio_load_enabled_));
    dprintf(fd, "  heart_rate_zones_enabled_: %s\n",
            yes_no(capability_flags_.heart_rate_zones_enabled_));
    dprintf(fd, "  move_score_enabled_: %s\n", yes_no(capability_flags_.move_score_enabled_));
    dprintf(fd, "  skin_temp_enabled_: %s\n", yes_no(capability_flags_.skin_temp_enabled_));
    dprintf(fd, "  swim_enabled_: %s\n", yes_no(capability_flags_.swim_enabled_));
    dprintf(fd, "  spo2_enabled_: %s\n", yes_no(capability_flags_.spo2_enabled_));
    for (const SensorClient* client : clients_) client->DumpDebugInfo(fd, args, num_args);
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
