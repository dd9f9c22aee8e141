/*
 * Runs the health service inside the fuzzing process, with a recording sink in place of the
 * nanoapp transport. A FuzzDaemon builds the service and its listener; Connect then reports the
 * nanoapps as loaded, starts tracking and returns the ids that were sent requests, which callers
 * use to address messages. Messages enter through the connections manager, and results come back
 * to FuzzListener, which counts them. The sink, the recorder, the device type variable and the
 * client instances are process-wide, so one daemon must be gone before the next is built.
 */
#include "fuzz/FuzzDaemon.h"

#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <chre_host/host_protocol_common.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "CalibrationManager.h"
#include "NanoappIds.h"
#include "NanoappSensorClient.h"
#include "PersistentFileWriter.h"
#include "SensorClientsManager.h"
#include "clients/hmo/HmoClient.h"
#include "hostroot/HostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace {

namespace fs = std::filesystem;

// The nanoapps the clients sent requests to since the last Clear; the sink stands in for the
// socket and takes every message.
class SentRecorder {
  public:
    void Record(uint64_t app_id) {
        std::lock_guard lock(mutex_);
        ids_.insert(app_id);
    }
    std::vector<uint64_t> Ids() const {
        std::lock_guard lock(mutex_);
        // Copied out of a set, so the ids are sorted and free of duplicates. The order in which
        // clients sent their requests does not change which nanoapp an input byte selects.
        return {ids_.begin(), ids_.end()};
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        ids_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::set<uint64_t> ids_;  // guarded by mutex_
};

SentRecorder& Recorder() {
    // Never deleted, so a sink call made while the process is exiting still finds a live recorder
    // and mutex.
    static SentRecorder* recorder = new SentRecorder();
    return *recorder;
}

std::string g_scratch_root;

void RemoveScratchRoot() {
    std::error_code error;
    if (!g_scratch_root.empty()) fs::remove_all(g_scratch_root, error);
}

}  // namespace

bool UseScratchHostRoot() {
    // Later calls keep the first directory, so one process has one scratch root and one exit
    // handler.
    if (!g_scratch_root.empty()) return true;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "hs-fuzz-XXXXXX").string();
    // The error is tested before mkdtemp runs. mkdtemp replaces the X characters in place, so
    // pattern holds the real directory name afterwards.
    if (error || mkdtemp(pattern.data()) == nullptr) return false;
    g_scratch_root = pattern;
    setenv("HEALTHSERVICES_HOST_ROOT", g_scratch_root.c_str(), 1);
    // Exit handlers run in reverse order of registration, so this one runs while g_scratch_root
    // still exists.
    std::atexit(RemoveScratchRoot);
    return true;
}

void ClearDaemonFiles() {
    (void)impl::PersistentFileWriter::Instance().ResetForTest(std::chrono::seconds(5));
    // Only ever under a host root: never the device's own files.
    if (hostroot::Root().empty()) return;
    std::error_code error;
    const fs::path directory = hostroot::Resolve(impl::HmoClient::kFileDirectory);
    // With the error code, a directory that does not exist gives an empty loop instead of an
    // exception. The entries are removed with their contents, and the directory itself stays.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        fs::remove_all(entry.path(), error);
    }
}

const std::vector<uint64_t>& KnownNanoappIds() {
    // Built on the first call and then shared. Reconnect announces exactly this list, so a nanoapp
    // left out of it is never reported as loaded.
    static const std::vector<uint64_t> ids = [] {
        std::vector<uint64_t> all;
        for (uint32_t number :
             {impl::kWellnessAppNumber, impl::kNighttimeSpo2AppNumber,
              impl::kSkinTemperatureAppNumber, impl::kActivityRecognitionAppNumber,
              impl::kHeartRateZonesAppNumber, impl::kDistanceAppNumber, impl::kElevationAppNumber,
              impl::kAutoPauseAppNumber, impl::kThresholdingAppNumber,
              impl::kMetricsManagerAppNumber, impl::kOffloadingAppNumber,
              impl::kHeartRateConfigurationAppNumber, impl::kUdpaAppNumber,
              impl::kTrajectoryAppNumber, impl::kMoveScoreAppNumber, impl::kCardioLoadAppNumber,
              impl::kWaterDetectionAppNumber, impl::kRunningDynamicsAppNumber,
              impl::kSensorPublisherAppNumber, impl::kBqmAppNumber,
              impl::kPpgFoundationAppNumber, impl::kSensorCompressionAppNumber}) {
            all.push_back(impl::MakeNanoappId(number));
        }
        return all;
    }();
    return ids;
}

void StartTrackingEverything(impl::HealthServices& service,
                             const std::vector<hal::DataType>& types) {
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 0;
    // Some supported types are refused in a workout request (the automatic exercise detection
    // types, for one): the types that start on their own are learnt once, the first time a set
    // of types is seen, and later daemons start them all in one request.
    static std::mutex startable_mutex;
    // The key is the whole list, order included. If A, B and C are tried and B is refused, the
    // entry holds A and C, and the next daemon with the same list asks for those two together.
    static std::map<std::vector<hal::DataType>, std::vector<hal::DataType>> startable;
    // Held across the startTracking calls as well, because known points into the map while the
    // service is being asked.
    std::unique_lock lock(startable_mutex);
    const auto known = startable.find(types);
    if (known == startable.end() ||
        !service.startTracking(config, known->second, {}, /*isPaused=*/false).isOk()) {
        // Also reached when a remembered set is refused as a whole. Without the erase, the types
        // learnt now would be appended to the old ones and appear twice.
        startable.erase(types);
        std::vector<hal::DataType>& started = startable[types];
        for (hal::DataType type : types) {
            if (service.startTracking(config, {type}, {}, /*isPaused=*/false).isOk()) {
                started.push_back(type);
            }
        }
    }
    // The goals below do not touch the map.
    lock.unlock();
    // One goal of every kind the service supports, so that achieved goals have somewhere to go.
    std::vector<hal::DataTypeGoal> goals;
    if (service.getSupportedGoals(&goals).isOk()) {
        int32_t id = 1;
        for (hal::DataTypeGoal goal : goals) {
            using Tag = hal::DataTypeGoal::GoalThreshold::Tag;
            // The threshold keeps its kind and only the value changes, to 100 or 100.0. A
            // threshold of another kind goes back as the service gave it.
            if (goal.threshold.getTag() == Tag::intValue) {
                goal.threshold = hal::DataTypeGoal::GoalThreshold::make<Tag::intValue>(100);
            } else if (goal.threshold.getTag() == Tag::floatValue) {
                goal.threshold = hal::DataTypeGoal::GoalThreshold::make<Tag::floatValue>(100.0f);
            }
            // Numbered from 1 across the whole list, so no two goals of this run share an id. A
            // refused goal uses up its number too.
            goal.id = id++;
            (void)service.addGoal(goal);
        }
    }
}

// ---- FuzzListener --------------------------------------------------------------------------------

FuzzListener::Counts FuzzListener::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// The pointer to member selects which counter grows by items; null, as for started aggregations,
// counts nothing. The text length is added in both cases, so the string built from the callback's
// data is put to use. The lock covers both totals, since counts() may read them from another
// thread.
void FuzzListener::Touch(const std::string& text, size_t Counts::*count, size_t items) {
    std::lock_guard lock(mutex_);
    characters_ += text.size();
    if (count != nullptr) counts_.*count += items;
}

ndk::ScopedAStatus FuzzListener::onDataUpdate(const std::vector<hal::DataUpdate>& updates) {
    // Counted per element, not per callback: one call with three updates adds 3.
    for (const auto& update : updates) Touch(update.toString(), &Counts::updates, 1);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FuzzListener::onAvailabilityUpdate(
        const std::vector<hal::AvailabilityUpdate>& updates) {
    for (const auto& update : updates) Touch(update.toString(), &Counts::availability, 1);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FuzzListener::onFlushCompleted(int32_t id) {
    Touch(std::to_string(id), &Counts::flushes, 1);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FuzzListener::onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) {
    for (const auto& goal : goals) Touch(goal.toString(), &Counts::goals, 1);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus FuzzListener::onAggregationsStarted(
        const std::vector<hal::AggregationConfigWithStartInfo>& configs) {
    for (const auto& config : configs) Touch(config.toString(), nullptr, 0);
    return ndk::ScopedAStatus::ok();
}

// ---- FuzzDaemon ----------------------------------------------------------------------------------

FuzzDaemon::FuzzDaemon(const char* device_type) {
    // The device type, the empty recorder and the sink are in place before the service exists, so
    // requests sent during its construction or Initialize are recorded for this daemon.
    setenv("HEALTHSERVICES_DEVICE_TYPE", device_type, 1);
    Recorder().Clear();
    impl::NanoappSensorClient::SetMessageSinkForTest(
            [](uint64_t app_id, uint32_t, const void*, uint32_t) {
                Recorder().Record(app_id);
                return true;
            });
    service_ = ndk::SharedRefBase::make<impl::HealthServices>();
    // Each early return skips the assignment of ok_ at the end. Connect, Flush, DeliverBatch and
    // Dump check that flag before they use the service.
    if (!service_->Initialize([] {})) return;
    listener_ = ndk::SharedRefBase::make<FuzzListener>();
    if (!service_->setDataListener(listener_).isOk()) return;
    if (!service_->getSupportedMetrics(&supported_).isOk()) return;
    ok_ = true;
}

FuzzDaemon::~FuzzDaemon() {
    // On the watch none of this is ever destroyed. Here the connection goes first (no more
    // callbacks), then the process-wide clients (whose workers, such as the elevation client's
    // altitude worker, call back into the service and its lock), then the service with its
    // clients manager and hmo clients, so that the next input can create them all again.
    impl::NanoappConnectionsManager::ResetInstanceForTest();
    impl::SensorClientsManager::ResetClientInstancesForTest();
    service_.reset();
    // Removed after the service, so a request sent during teardown still reaches the recorder. The
    // files go after that, which also clears what the service wrote on its way out.
    impl::NanoappSensorClient::SetMessageSinkForTest({});
    ClearDaemonFiles();
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

std::vector<uint64_t> FuzzDaemon::Connect() {
    if (!ok_) return {};
    // The nanoapps are announced before tracking starts. The result covers the requests recorded
    // since construction; a nanoapp first contacted later is not in it.
    Reconnect();
    StartTrackingEverything(*service_, supported_);
    return Recorder().Ids();
}

void FuzzDaemon::Receive(const void* data, size_t size) {
    impl::NanoappConnectionsManager* connections = impl::NanoappConnectionsManager::GetInstance();
    // Without a connections manager the message is dropped.
    if (connections != nullptr) connections->onMessageReceived(data, size);
}

void FuzzDaemon::ReceiveNanoappMessage(uint64_t app_id, uint32_t message_type,
                                       const uint8_t* payload, size_t size) {
    // Payload size plus 128 bytes is a starting capacity for the message around the payload; the
    // builder grows if it needs more.
    flatbuffers::FlatBufferBuilder builder(size + 128);
    if (!android::chre::HostProtocolCommon::encodeNanoappMessage(
                builder, app_id, message_type,
                android::chre::HostProtocolCommon::kHostEndpointBroadcast, payload, size,
                /*permissions=*/0, /*message_permissions=*/0, /*is_reliable=*/false,
                /*sequence_number=*/0)) {
        return;
    }
    // The encoded bytes take the same entry as raw input, so the host protocol decoding runs too.
    // The builder owns the buffer, which is gone once this function returns.
    Receive(builder.GetBufferPointer(), builder.GetSize());
}

void FuzzDaemon::Reconnect() {
    impl::NanoappConnectionsManager* connections = impl::NanoappConnectionsManager::GetInstance();
    if (connections == nullptr) return;
    // Disconnecting first makes the list that follows count as a new connection, on the first call
    // from Connect as well as on later ones.
    connections->onDisconnected();
    ::chre::fbs::NanoappListResponseT response;
    // The list is the same for all device types, with each nanoapp enabled and at version 1.
    for (uint64_t id : KnownNanoappIds()) {
        auto entry = std::make_unique<::chre::fbs::NanoappListEntryT>();
        entry->app_id = id;
        entry->version = 1;
        entry->enabled = true;
        response.nanoapps.push_back(std::move(entry));
    }
    connections->handleNanoappListResponse(response);
}

void FuzzDaemon::Flush(int32_t id) {
    if (ok_) (void)service_->flush(id, supported_);
}

void FuzzDaemon::DeliverBatch() {
    // A flush that names no data types. RunNanoappMessages sends it after the last message and
    // before it reads the listener's counts.
    if (ok_) (void)service_->flush(kDeliveryFlushId, {});
}

void FuzzDaemon::Dump() {
    if (!ok_) return;
    // An anonymous file in memory: the dump gets a real descriptor to write to, and its contents
    // vanish on close, leaving nothing under the host root.
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    if (fd < 0) return;
    (void)service_->dump(fd, nullptr, 0);
    close(fd);
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
