#include "fuzz/FuzzTargets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "CalibrationManager.h"
#include "clients/hmo/HmoClient.h"
#include "fuzz/FuzzDaemon.h"
#include "fuzz/NanoappMessageInput.h"
#include "hmo_msg.pb.h"
#include "hostroot/HostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace {

namespace fs = std::filesystem;

// Reads `size` bytes at `at` as a little-endian number; false when fewer are left.
bool ReadLittleEndian(const uint8_t* data, size_t size, size_t* at, size_t bytes,
                      uint64_t* value) {
    if (size - *at < bytes) return false;
    *value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        *value |= static_cast<uint64_t>(data[*at + i]) << (8 * i);
    }
    *at += bytes;
    return true;
}

// Writes `content` as the file at `device_path` (under the host root), directory included.
void PlaceFile(const std::string& device_path, const uint8_t* data, size_t size) {
    const fs::path path = hostroot::Resolve(device_path);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every hmo file name of the given suffix, one per canonical type, so that whichever hmo
// clients the device has find the content.
void PlaceHmoFiles(const char* suffix, const uint8_t* data, size_t size) {
    for (int type = 0; type < 1000; ++type) {
        if (!::hmo::msg::CanonicalType_IsValid(type)) continue;
        const std::string& name =
                ::hmo::msg::CanonicalType_Name(static_cast<::hmo::msg::CanonicalType>(type));
        PlaceFile(std::string(impl::HmoClient::kFileDirectory) + name + suffix, data, size);
    }
}

// Starts the daemon of `device_type` on the files placed, connects it (which pushes what the files
// hold to the nanoapps), makes it rewrite its settings and dumps it.
void RunDaemonOnFiles(const char* device_type) {
    FuzzDaemon daemon(device_type);
    if (!daemon.ok()) return;
    (void)daemon.Connect();
    // Settings merge with what was read and are written back.
    (void)daemon.service().setProfile(175.0f, 70.0f, 40, hal::Gender::MALE);
    (void)daemon.service().setSwimmingPoolLength(25);
    daemon.Reconnect();
    daemon.Dump();
}

}  // namespace

int FuzzNanoappMessages(const uint8_t* data, size_t size) {
    (void)RunNanoappMessages(data, size);
    return 0;
}

ListenerCounts RunNanoappMessages(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    constexpr size_t kDeviceTypeCount = sizeof(kDeviceTypes) / sizeof(kDeviceTypes[0]);
    FuzzDaemon daemon(kDeviceTypes[data[0] % kDeviceTypeCount]);
    if (!daemon.ok()) return {};
    const std::vector<uint64_t> ids = daemon.Connect();
    if (ids.empty()) return {};
    bool dump = false;
    size_t at = 1;
    while (at < size) {
        const uint8_t step = data[at++];
        uint64_t app_id = 0;
        if (step < kRawId) {
            app_id = ids[step % ids.size()];
        } else if (step == kRawId) {
            if (!ReadLittleEndian(data, size, &at, 8, &app_id)) break;
        } else if (step == kReconnect) {
            daemon.Reconnect();
            continue;
        } else if (step == kFlush) {
            uint64_t id = 0;
            if (!ReadLittleEndian(data, size, &at, 1, &id)) break;
            daemon.Flush(static_cast<int32_t>(id));
            continue;
        } else if (step == kDump) {
            dump = true;
            continue;
        } else {
            continue;
        }
        uint64_t message_type = 0;
        uint64_t length = 0;
        if (!ReadLittleEndian(data, size, &at, 1, &message_type)) break;
        if (!ReadLittleEndian(data, size, &at, 2, &length)) break;
        length = std::min<uint64_t>(length, size - at);
        daemon.ReceiveNanoappMessage(app_id, static_cast<uint32_t>(message_type), data + at,
                                     static_cast<size_t>(length));
        at += static_cast<size_t>(length);
    }
    daemon.DeliverBatch();
    if (dump) daemon.Dump();
    const FuzzListener::Counts counts = daemon.listener().counts();
    return {counts.updates, counts.availability, counts.flushes, counts.goals};
}

std::vector<uint64_t> NanoappsByIndex(uint8_t device_type_index) {
    constexpr size_t kDeviceTypeCount = sizeof(kDeviceTypes) / sizeof(kDeviceTypes[0]);
    FuzzDaemon daemon(kDeviceTypes[device_type_index % kDeviceTypeCount]);
    if (!daemon.ok()) return {};
    return daemon.Connect();
}

int FuzzCalibrationFile(const uint8_t* data, size_t size) {
    PlaceFile(impl::CalibrationManager::kCalibrationFilePath, data, size);
    RunDaemonOnFiles("2");
    return 0;
}

int FuzzHmoConfigurationFile(const uint8_t* data, size_t size) {
    PlaceHmoFiles("_algo_config.data", data, size);
    RunDaemonOnFiles("2");
    return 0;
}

int FuzzHmoLastPassiveFile(const uint8_t* data, size_t size) {
    PlaceHmoFiles("_last_passive_update.data", data, size);
    // The device with the move score, whose always-on total is kept too.
    RunDaemonOnFiles("4");
    return 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
