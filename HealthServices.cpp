/*
 * Carries out the platform's binder calls on the sensor clients and passes the clients' reports
 * back to the platform. A request is mapped to the service's own types and handed to
 * clients_manager_, and a refusal is recorded by LogFailedRequest before a binder error is
 * returned. Reports enter at OnSensorEvent, are mapped back, and go to the batch or straight to
 * the listener. Initialisation must succeed first, because tracking and goal calls use
 * clients_manager_ directly. The request lock orders several of the operations, separate mutexes
 * guard the listener, the failure record and the segment thread, and the segment state is held in
 * atomics.
 */
#include "HealthServices.h"

#include <aidl/android/frameworks/stats/IStats.h>
#include <android/binder_manager.h>
#include <log/log.h>
#include <zarniatoms/ZarniAtoms.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "TimedLock.h"
#include "mapping/DataTypeNames.h"
#include "Capabilities.h"
#include "GoalsManager.h"
#include "mapping/EventMapping.h"
#include "mapping/GoalMapping.h"
#include "mapping/RequestMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace atoms = ::android::hardware::tolvar::zarni::vendor;
using ::aidl::android::frameworks::stats::IStats;
using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

namespace {

// Whether the service manager declared the statistics service; asked until it says yes.
std::atomic<bool> g_stats_declared{false};

// Stands for a lock timeout as well as for a refusal by the clients. Both carry code 0, so the
// line number in the failure record is what tells them apart.
ndk::ScopedAStatus ServiceSpecificError() { return ndk::ScopedAStatus::fromServiceSpecificError(0); }

}  // namespace

// The mutex is recursive, so a thread that already holds it may enter another operation that takes
// it. On a timeout the returned handle owns nothing, so the caller must test owns_lock().
std::unique_lock<std::recursive_timed_mutex> AcquireServiceRequestLock() {
    // Never destroyed: binder and worker threads may still use it while the process exits.
    static auto* service_request_lock = new std::recursive_timed_mutex();
    return TryLockFor(*service_request_lock, std::chrono::nanoseconds(kServiceRequestLockTimeoutNs));
}

static bool ReportOrxHalRequestFailedAtom(const VendorAtom& atom) {
    const std::string instance = std::string(IStats::descriptor) + "/default";
    // Asked before the wait below, because AServiceManager_waitForService blocks until the service
    // appears and could wait without end where none is declared. A yes is remembered, while a no
    // is asked again at the next report.
    if (!g_stats_declared.load()) {
        g_stats_declared = AServiceManager_isDeclared(instance.c_str());
        if (!g_stats_declared.load()) return false;
    }
    std::shared_ptr<IStats> stats =
            IStats::fromBinder(ndk::SpAIBinder(AServiceManager_waitForService(instance.c_str())));
    if (!stats) return false;
    return stats->reportVendorAtom(atom).isOk();
}

bool LogOrxHalRequestFailedAtom(uint64_t timestamp_ns, int32_t error_code, int32_t request_type,
                                uint32_t line) {
    VendorAtom atom;
    atom.reverseDomainName = HEALTHSERVICES_VENDOR_ATOM_NAMESPACE;
    atom.atomId = atoms::kOrxHalRequestFailed;
    // Atom values are read by position, so this order must stay: time, error code, request type,
    // line.
    atom.values = {
            VendorAtomValue::make<VendorAtomValue::Tag::longValue>(
                    static_cast<int64_t>(timestamp_ns)),
            VendorAtomValue::make<VendorAtomValue::Tag::intValue>(error_code),
            VendorAtomValue::make<VendorAtomValue::Tag::intValue>(request_type),
            VendorAtomValue::make<VendorAtomValue::Tag::intValue>(static_cast<int32_t>(line)),
    };
    return ReportOrxHalRequestFailedAtom(atom);
}

HealthServices::HealthServices() = default;

HealthServices::~HealthServices() {
    std::thread segment_thread;
    {
        // The thread handle is moved out under the lock but joined after it is released. A segment
        // thread that needs segment_mutex_ to finish could otherwise never be joined.
        std::lock_guard<std::mutex> lock(segment_mutex_);
        shutting_down_ = true;
        next_transition_ns_.reset();
        segment_thread = std::move(segment_thread_);
    }
    // Without a running segment thread there is nothing to wait for, and join() on an empty handle
    // would throw.
    if (!segment_thread.joinable()) return;
    // The last reference may go on the segment thread itself, which cannot wait for itself.
    if (segment_thread.get_id() == std::this_thread::get_id()) {
        // Destroying a std::thread that is still joinable ends the process, so each path must
        // either detach or join.
        segment_thread.detach();
    } else {
        segment_thread.join();
    }
}

bool HealthServices::Initialize(std::function<void()> on_connected) {
    return InitializeWithClientsManager(
            SensorClientsManager::Start(this, std::move(on_connected), global_lock_));
}

bool HealthServices::InitializeWithClientsManager(std::unique_ptr<SensorClientsManager> manager) {
    clients_manager_ = std::move(manager);
    // On failure clients_manager_ stays null, which dump() allows for, and no death recipient is
    // made.
    if (!clients_manager_) return false;
    // Must exist before setDataListener runs, which links each listener to it.
    death_recipient_.set(AIBinder_DeathRecipient_new(&HealthServices::OnSystemServiceDeath));
    // Worked out once here; the metrics and auto-start queries answer from this copy without
    // asking the clients again.
    supported_data_types_ =
            MapSensorDataTypeToHalDataTypeVector(clients_manager_->BuildSupportedDataTypesForDevice());
    ALOGI("Capabilities %s", BuildDataTypeString(supported_data_types_).c_str());
    return true;
}

// Binder's C interface takes a plain function, so the object travels as the cookie that
// setDataListener passes when it links.
void HealthServices::OnSystemServiceDeath(void* cookie) {
    if (cookie) static_cast<HealthServices*>(cookie)->HandleSystemServiceDeath();
}

// Stops whatever is still tracked once the platform's process is gone. With nothing tracked,
// stopTracking gets an empty list and refuses it, and that status is dropped here.
void HealthServices::HandleSystemServiceDeath() {
    {
        // Cleared before the stop, so reports that arrive meanwhile find no listener through
        // GetListener(). The block ends the lock first, because such reports need listener_mutex_
        // while stopTracking waits on the clients.
        std::lock_guard<std::mutex> lock(listener_mutex_);
        callback_.reset();
    }
    // Stopped through the normal operation, so it is logged and recorded exactly as a platform
    // call would be.
    const std::vector<hal::DataType> tracked =
            MapSensorDataTypeToHalDataTypeVector(clients_manager_->GetAllTrackedDataTypes());
    (void)stopTracking(tracked);
}

// Hands out a counted reference, so the caller can call the listener without holding
// listener_mutex_. A listener replaced in the meantime stays alive until that call is over.
std::shared_ptr<hal::IHealthServicesCallback> HealthServices::GetListener() const {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    return callback_;
}

void HealthServices::LogFailedRequest(const char* function, uint32_t line, int32_t error_code,
                                      int32_t request_type) {
    // Kept outside the locked block so that the atom carries the same time as the dump. The atom
    // itself is sent after the lock is released, because reporting it may wait for another
    // process.
    uint64_t timestamp_ns;
    {
        // The details of the last failure change together, so dump() never pairs the line of one
        // failure with the function of another.
        std::lock_guard<std::mutex> lock(failure_mutex_);
        last_failed_request_line_ = line;
        ++failed_requests_count_;
        // Assigning a null pointer to a std::string is undefined, hence the substitute text.
        last_failed_request_function_ = function ? function : "UNKNOWN";
        timestamp_ns = GetRealtimeNano();
        last_failed_request_timestamp_ns_ = timestamp_ns;
    }
    (void)LogOrxHalRequestFailedAtom(timestamp_ns, error_code, request_type, line);
}

// Moves the lock into the caller's variable, so it stays held until the caller returns and not
// just for this helper. An empty result means go ahead; otherwise the caller must return the
// status it gets. The function name and line are the caller's, so the record points at the refused
// operation.
std::optional<ndk::ScopedAStatus> HealthServices::LockOrRefuse(
        std::unique_lock<std::recursive_timed_mutex>* lock, const char* function, uint32_t line,
        int32_t request_type) {
    *lock = AcquireServiceRequestLock();
    if (lock->owns_lock()) return std::nullopt;
    LogFailedRequest(function, line, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED,
                     request_type);
    return ServiceSpecificError();
}

binder_status_t HealthServices::dump(int fd, const char** args, uint32_t num_args) {
    {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        dprintf(fd, "Failed requests: %u\n", failed_requests_count_);
        if (failed_requests_count_ != 0) {
            dprintf(fd, "Last request failed in func %s line#: %u ts: %llu\n",
                    last_failed_request_function_.c_str(), last_failed_request_line_,
                    static_cast<unsigned long long>(last_failed_request_timestamp_ns_));
        }
    }
    // These figures are separate atomics read without a lock, so a transition during the dump can
    // mix old and new values. The block is left out until a first transition has happened, as
    // there is no window to describe.
    if (const uint32_t transitions = segment_transitions_count_.load(); transitions != 0) {
        dprintf(fd, "Number of segment transitions: %u\n", transitions);
        dprintf(fd, "min window length ns: %llu\n",
                static_cast<unsigned long long>(min_window_length_ns_.load()));
        dprintf(fd, "max window length ns: %llu\n",
                static_cast<unsigned long long>(max_window_length_ns_.load()));
        dprintf(fd, "avg window length ns: %llu\n",
                static_cast<unsigned long long>(avg_window_length_ns_.load()));
    }
    if (const uint32_t stray = stray_samples_count_.load(); stray != 0) {
        dprintf(fd, "Number of stray samples found: %u\n", stray);
    }
    // The clients' part is skipped when there is no manager. If it fails, the dump ends here and
    // the flush queue is not printed.
    if (clients_manager_ && !clients_manager_->DumpDebugInfo(fd, args, num_args)) {
        return STATUS_UNKNOWN_ERROR;
    }
    return flush_controller_.DumpDebugInfo(fd, args, num_args) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

ndk::ScopedAStatus HealthServices::setDataListener(
        const std::shared_ptr<hal::IHealthServicesCallback>& in_listener) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    // The old link must go, with the same recipient and cookie it was made with. Otherwise the
    // death of a replaced listener would still reach HandleSystemServiceDeath and stop tracking
    // under the new one.
    if (callback_) {
        (void)AIBinder_unlinkToDeath(callback_->asBinder().get(), death_recipient_.get(), this);
    }
    callback_ = in_listener;
    // The batch keeps its own reference, so both must change together. It takes its lock while
    // listener_mutex_ is held, so code holding the batch lock must not take listener_mutex_.
    data_update_batch_.SetDataListener(in_listener);
    // A null listener is accepted: it clears both references and needs no death link.
    if (callback_) {
        // Linking fails, for example, when the listener's process is already dead. The caller then
        // gets an error, while callback_ and the batch keep the listener just set.
        if (AIBinder_linkToDeath(callback_->asBinder().get(), death_recipient_.get(), this) !=
            STATUS_OK) {
            return ndk::ScopedAStatus::fromExceptionCode(EX_TRANSACTION_FAILED);
        }
    }
    return ndk::ScopedAStatus::ok();
}

// ---- Capabilities -------------------------------------------------------------------------

ndk::ScopedAStatus HealthServices::getSupportedGoals(std::vector<hal::DataTypeGoal>* _aidl_return) {
    *_aidl_return = MapGoalConfigVectorToDataTypeGoals(GoalsManager::GetSupportedGoals());
    return ndk::ScopedAStatus::ok();
}
// Reads supported_data_types_ without a lock, which holds only as long as it is written during
// initialisation alone.
ndk::ScopedAStatus HealthServices::getSupportedMetrics(std::vector<hal::DataType>* _aidl_return) {
    *_aidl_return = BuildSupportedMetrics(supported_data_types_);
    return ndk::ScopedAStatus::ok();
}

// The capability flags are asked for on each call, unlike the data types, which were fixed at
// initialisation.
ndk::ScopedAStatus HealthServices::getAutoStartCapabilities(
        hal::AutoStartCapabilities* _aidl_return) {
    *_aidl_return = BuildAutoStartCapabilities(supported_data_types_, GetCapabilityFlags());
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::getAutoPauseAndResumeEnabledExerciseTypes(
        std::vector<hal::ExerciseType>* _aidl_return) {
    *_aidl_return = BuildAutoPauseAndResumeEnabledExerciseTypes();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::getAutoStopEnabledExerciseTypes(
        std::vector<hal::ExerciseType>* _aidl_return) {
    *_aidl_return = BuildAutoStopEnabledExerciseTypes();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::getSupportedMetricsMapping(
        std::vector<hal::MetricsMapping>* _aidl_return) {
    *_aidl_return = CreateMetricsMapping(GetCapabilityFlags());
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::getConnectedDevicesCapabilities(
        hal::ConnectedDevicesCapabilities* _aidl_return) {
    *_aidl_return = BuildConnectedDevicesCapabilities(GetCapabilityFlags());
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::getAggregationCapabilities(
        hal::AggregationCapabilities* _aidl_return) {
    *_aidl_return = BuildAggregationCapabilities();
    return ndk::ScopedAStatus::ok();
}

// Automatic exercise detection and the settings live in HealthServicesSettings.cpp.

// ---- Tracking --------------------------------------------------------------------------------

namespace {

// The exercise's active duration carried by the offsets about to be sent: the first
// kDurationWorkout entry. Its offset arrives as a metric offset whose unsigned value is the
// duration in milliseconds; a statistics-style entry carries it in active_tracking_duration_ms.
uint64_t FindActiveDurationMs(const std::vector<SensorDataOffset>& offsets) {
    for (const SensorDataOffset& offset : offsets) {
        if (offset.data_type.data_type != SensorDataType::kDurationWorkout) continue;
        // Testing the index first keeps std::get from throwing when the variant holds another
        // type. An unsigned value of 90000 gives 90000 ms, which is 90 s.
        if (offset.value && offset.value->index() == 1) return std::get<uint32_t>(*offset.value);
        return offset.active_tracking_duration_ms;
    }
    return 0;
}

std::string TrackingConfigLogText(const hal::TrackingConfig& config) {
    return "exerciseType: " + hal::toString(config.exerciseType) +
           ", enableGpscontrol: " + std::to_string(config.enableGpsControl ? 1 : 0) +
           ", maxReportLatencyMs: " + std::to_string(config.maxReportLatencyMs);
}

}  // namespace

ndk::ScopedAStatus HealthServices::startTracking(const hal::TrackingConfig& in_config,
                                                 const std::vector<hal::DataType>& in_dataTypes,
                                                 const std::vector<hal::DataTypeOffset>& in_offsets,
                                                 bool in_isPaused) {
    ALOGI("Start Tracking! %s, is_paused: %d For these data types: %s",
          TrackingConfigLogText(in_config).c_str(), in_isPaused ? 1 : 0,
          BuildDataTypeString(in_dataTypes).c_str());
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_START_TRACKING;
    const std::optional<SensorClientConfig> config =
            BuildSensorClientConfig(in_config, in_dataTypes, in_offsets);
    // A request that cannot be mapped is answered with EX_ILLEGAL_ARGUMENT, and one the clients
    // turn down with a service-specific error. The operations below keep this split, so the
    // platform can tell a bad request from a failed one.
    if (!config) {
        LogFailedRequest("startTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    // Without a kDurationWorkout offset this is 0, the same as an explicit duration of zero.
    const uint64_t active_duration_ms = FindActiveDurationMs(config->offsets);
    if (!clients_manager_->StartTracking(*config, GetElapsedRealtimeMilli(), active_duration_ms,
                                         in_isPaused)) {
        LogFailedRequest("startTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::pauseTracking(const std::vector<hal::DataType>& in_dataTypes) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_PAUSE_TRACKING;
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "pauseTracking", __LINE__, kRequestType)) {
        // A ScopedAStatus cannot be copied, so it is moved out of the optional.
        return std::move(*refused);
    }
    PrintDataTypesWithTag("Pause Tracking", in_dataTypes);
    const std::vector<SensorDataType> types = MapDataTypeVector(in_dataTypes);
    // The test is on the mapped list, because that is what the clients would be given.
    if (types.empty()) {
        LogFailedRequest("pauseTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    // Start, pause and resume all take their time from GetElapsedRealtimeMilli(), which keeps the
    // times the clients get comparable.
    if (!clients_manager_->PauseTracking(types, GetElapsedRealtimeMilli())) {
        LogFailedRequest("pauseTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::resumeTracking(const std::vector<hal::DataType>& in_dataTypes) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_RESUME_TRACKING;
    PrintDataTypesWithTag("Resume Tracking", in_dataTypes);
    const std::vector<SensorDataType> types = MapDataTypeVector(in_dataTypes);
    if (types.empty()) {
        LogFailedRequest("resumeTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    if (!clients_manager_->ResumeTracking(types, GetElapsedRealtimeMilli())) {
        LogFailedRequest("resumeTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::stopTracking(const std::vector<hal::DataType>& in_dataTypes) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_STOP_TRACKING;
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "stopTracking", __LINE__, kRequestType)) {
        return std::move(*refused);
    }
    // A stop ends any pending segment switch, even when the request is then refused.
    segment_switch_in_progress_ = false;
    // Zero means that no transition is pending, and it makes CountStraySamples return at once.
    segment_transition_timestamp_ns_.exchange(0);
    PrintDataTypesWithTag("Stop Tracking", in_dataTypes);
    const std::vector<SensorDataType> types = MapDataTypeVector(in_dataTypes);
    if (types.empty()) {
        LogFailedRequest("stopTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    (void)clients_manager_->RemoveGoalsOfDataTypes(
            MapDataTypeVectorToThresholdingTypes(in_dataTypes));
    // The goals on these types were removed just above, so none outlives the tracking it watches.
    // The outcome of that removal does not affect the answer, and the goals stay removed even if
    // this stop fails.
    if (!clients_manager_->StopTracking(types)) {
        LogFailedRequest("stopTracking", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::updateTrackingConfig(
        const hal::TrackingConfig& in_config, const std::vector<hal::DataType>& in_dataTypes) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_UPDATE_TRACKING_CONFIG;
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "updateTrackingConfig", __LINE__, kRequestType)) {
        return std::move(*refused);
    }
    ALOGI("Updating Tracking Config! %s For these data types: %s",
          TrackingConfigLogText(in_config).c_str(), BuildDataTypeString(in_dataTypes).c_str());
    // No offsets are passed: an update changes how running types are tracked, and offsets have
    // their own operation, resetDataTypeOffsets.
    const std::optional<SensorClientConfig> config =
            BuildSensorClientConfig(in_config, in_dataTypes, {});
    if (!config) {
        LogFailedRequest("updateTrackingConfig", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    if (!clients_manager_->UpdateTracking(*config)) {
        LogFailedRequest("updateTrackingConfig", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::resetDataTypeOffsets(
        const std::vector<hal::DataTypeOffset>& in_offsets) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_RESET_DATA_TYPE_OFFSETS;
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "resetDataTypeOffsets", __LINE__, kRequestType)) {
        return std::move(*refused);
    }
    std::vector<SensorDataOffset> offsets;
    offsets.reserve(in_offsets.size());
    for (const hal::DataTypeOffset& entry : in_offsets) {
        // The offset is a union that keeps the data type in a different member for each tag.
        // Reading the member that is not set would abort the process, so the tag is checked first.
        const hal::DataType type =
                entry.getTag() == hal::DataTypeOffset::Tag::metricOffset
                        ? entry.get<hal::DataTypeOffset::Tag::metricOffset>().dataType
                        : entry.get<hal::DataTypeOffset::Tag::statsOffset>().dataType;
        std::optional<SensorDataOffset> mapped = MapDataTypeOffsetToSensorDataOffset(type, entry);
        // One entry that cannot be mapped refuses the whole request before anything reaches the
        // clients. Of three entries with a bad second one, none is applied.
        if (!mapped) {
            LogFailedRequest("resetDataTypeOffsets", __LINE__,
                             atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, kRequestType);
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        offsets.push_back(std::move(*mapped));
    }
    if (!clients_manager_->UpdateOffsets(offsets, FindActiveDurationMs(offsets))) {
        LogFailedRequest("resetDataTypeOffsets", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// ---- Goals -----------------------------------------------------------------------------------

namespace {

constexpr int32_t kOemMetricDataTypeMsa = 65542;

bool IsStressCueGoal(const hal::DataTypeGoal& goal) {
    return static_cast<int32_t>(goal.dataType) == kOemMetricDataTypeMsa;
}

}  // namespace

// Applies the same checks to adding and removing, in order: the mapping, the reserved id (for
// adding only), then the aggregation. The flag also picks the function name and request type, so a
// failure is recorded under the operation the platform called.
ndk::ScopedAStatus HealthServices::ChangeGoal(const hal::DataTypeGoal& goal, bool add) {
    const char* function = add ? "addGoal" : "removeGoal";
    const int32_t request_type = add ? atoms::OrxHalRequestFailed_RequestType_ADD_GOAL
                                     : atoms::OrxHalRequestFailed_RequestType_REMOVE_GOAL;
    const std::optional<GoalConfig> config = MapGoalToGoalConfig(goal);
    // Goal id -1 is the segment-transition goal's, which only scheduleAggregationTransition sets.
    if (!config || (add && goal.id == -1)) {
        LogFailedRequest(function, __LINE__, atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT,
                         request_type);
        return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    }
    bool accepted;
    // A stress cue goal has its own calls in the clients manager and skips the aggregation check.
    // Its removal passes no configuration on, so the goal's details do not matter there beyond its
    // data type and a successful mapping.
    if (IsStressCueGoal(goal)) {
        accepted = add ? clients_manager_->SetStressCueNotification(*config)
                       : clients_manager_->RemoveStressCueNotification();
    } else {
        // A goal tied to an aggregation must name the current one. With current id 3, a goal for
        // id 2 is refused as a bad argument, while a goal without aggregationInfo passes.
        if (goal.aggregationInfo && goal.aggregationInfo->id != current_aggregation_id_.load()) {
            LogFailedRequest(function, __LINE__,
                             atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT, request_type);
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        accepted = add ? clients_manager_->AddGoal(*config) : clients_manager_->RemoveGoal(*config);
    }
    if (!accepted) {
        LogFailedRequest(function, __LINE__, atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED,
                         request_type);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::addGoal(const hal::DataTypeGoal& in_goal) {
    // Held across ChangeGoal, so no other operation under this lock can come between the check of
    // the aggregation id and the adding of the goal.
    std::unique_lock<std::recursive_timed_mutex> lock;
    if (auto refused = LockOrRefuse(&lock, "addGoal", __LINE__,
                                    atoms::OrxHalRequestFailed_RequestType_ADD_GOAL)) {
        return std::move(*refused);
    }
    return ChangeGoal(in_goal, true);
}

ndk::ScopedAStatus HealthServices::removeGoal(const hal::DataTypeGoal& in_goal) {
    return ChangeGoal(in_goal, false);
}

ndk::ScopedAStatus HealthServices::removeGoalById(int32_t in_goalId) {
    // The id alone does not say which sort of goal it belongs to, so the stress cue is asked first
    // and the ordinary goals are tried when it does not have that id.
    const bool removed = clients_manager_->HasStressCueNotificationGoal(in_goalId)
                                 ? clients_manager_->RemoveStressCueNotification()
                                 : clients_manager_->RemoveGoal(in_goalId);
    if (!removed) {
        LogFailedRequest("removeGoalById", __LINE__,
                         atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED,
                         atoms::OrxHalRequestFailed_RequestType_REMOVE_GOAL_BY_ID);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// The aggregation operations live in HealthServicesAggregations.cpp.

// ---- Client reports --------------------------------------------------------------------------

void HealthServices::OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) {
    // There is no default label, so the compiler can warn when a new event type lacks a case. At
    // run time such a value is dropped without a trace.
    switch (type) {
        case SensorEventType::kGoalEvent:
            HandleGoalEvent(events);
            break;
        case SensorEventType::kMetricDataEvent:
            HandleMetricDataEvents(events);
            break;
        case SensorEventType::kLocationDataEvent:
            HandleLocationDataEvents(events);
            break;
        case SensorEventType::kAutoPauseDataEvent:
            HandleAutoPauseDataEvents(events);
            break;
        case SensorEventType::kHealthEvent:
            HandleHealthEvents(events);
            break;
        case SensorEventType::kActivityRecognitionEvent:
            HandleArEvents(events);
            break;
    }
}

void HealthServices::HandleGoalEvent(const std::vector<SensorEvent>& events) {
    // A goal report must hold exactly one event; an empty or longer list is ignored, which also
    // keeps front() valid.
    if (events.size() != 1) return;
    const std::vector<hal::AchievedGoal> achieved = MapSensorEventToAchievedGoal(events.front());
    if (achieved.empty()) return;
    // addGoal refuses id -1, so a goal added by the platform cannot start a segment through this
    // branch. The new segment begins at the event's own timestamp, not at the moment it is handled
    // here.
    if (achieved.front().goalId == -1) {
        // The segment-transition goal: the next segment starts from here; the listener is not
        // told about this goal.
        StartNewSegmentFromAnotherThread(events.front().timestamp_ns);
        return;
    }
    // Without a listener the achievement is dropped, not kept for a later one.
    if (auto listener = GetListener()) (void)listener->onGoalsAchieved(achieved);
}

void HealthServices::HandleMetricDataEvents(const std::vector<SensorEvent>& events) {
    DeliverDataUpdates(events, MapSensorEventsToMetricsAndStatsDataUpdates(events), true);
}

void HealthServices::HandleLocationDataEvents(const std::vector<SensorEvent>& events) {
    DeliverDataUpdates(events, MapSensorEventsToLocationDataUpdates(events), true);
}

void HealthServices::HandleAutoPauseDataEvents(const std::vector<SensorEvent>& events) {
    // These updates must not be batched: the batch takes metric, location and statistics updates
    // and ignores others. The same holds for the health and activity recognition updates below,
    // and going direct also spares them the wait of up to a second.
    DeliverDataUpdates(events, MapSensorEventsToAutoPauseDataUpdates(events), false);
}

void HealthServices::HandleHealthEvents(const std::vector<SensorEvent>& events) {
    DeliverDataUpdates(events, MapSensorEventsToHealthEventDataUpdates(events), false);
}

void HealthServices::HandleArEvents(const std::vector<SensorEvent>& events) {
    DeliverDataUpdates(events, MapSensorEventsToAutoExerciseDataUpdates(events), false);
}

// Takes the raw events beside the mapped updates, because the stray count needs their timestamps.
void HealthServices::DeliverDataUpdates(const std::vector<SensorEvent>& events,
                                        std::vector<hal::DataUpdate> updates, bool batched) {
    // Events that map to no update are neither delivered nor counted as stray.
    if (updates.empty()) return;
    // Counts but does not filter: stray samples are still delivered below.
    CountStraySamples(events);
    if (batched) {
        // The list is moved into the batch, which sends it to its own listener later, so it must
        // not be used after this call.
        data_update_batch_.OnDataUpdate(std::move(updates));
    } else if (auto listener = GetListener()) {
        (void)listener->onDataUpdate(updates);
    }
}

void HealthServices::SetSegmentSwitchStateForTest(bool in_progress, uint64_t transition_ns,
                                                  uint64_t new_segment_start_ns) {
    // Sets the three values CountStraySamples reads, so a test can place it before, during or
    // after a switch without running one.
    segment_switch_in_progress_ = in_progress;
    segment_transition_timestamp_ns_ = transition_ns;
    new_segment_start_ns_ = new_segment_start_ns;
}

void HealthServices::CountStraySamples(const std::vector<SensorEvent>& events) {
    // Outside a segment transition nothing can be stray, so the usual report costs one atomic read
    // here.
    if (segment_transition_timestamp_ns_.load() == 0) return;
    for (const SensorEvent& event : events) {
        // Read again for each event, because another thread can change it while the loop runs.
        const uint64_t transition_ns = segment_transition_timestamp_ns_.load();
        if (event.timestamp_ns < transition_ns) continue;
        // With a transition at 1000 and the new segment starting at 1200, a sample at 900 was
        // skipped above, while 1100 and 1200 count as stray. A sample at 1201 counts only while
        // the switch is still in progress.
        if (segment_switch_in_progress_.load() || event.timestamp_ns <= new_segment_start_ns_.load()) {
            // The atom below is sent directly and not through LogFailedRequest, so stray samples
            // do not raise the failed request count or replace the last failure shown by dump().
            ++stray_samples_count_;
            (void)LogOrxHalRequestFailedAtom(GetRealtimeNano(),
                                             atoms::OrxHalRequestFailed_ErrorCode_UNSPECIFIED_ERROR,
                                             atoms::OrxHalRequestFailed_RequestType_DATA_DELIVERY,
                                             __LINE__);
        }
    }
}

void HealthServices::OnAvailabilityUpdate(const std::vector<Availability>& availabilities) {
    const std::vector<hal::AvailabilityUpdate> updates = BuildAvailabilityUpdates(availabilities);
    // When nothing could be built from the report, neither the log nor the listener sees it.
    if (updates.empty()) return;
    std::string text;
    for (const hal::AvailabilityUpdate& update : updates) {
        text += update.toString();
        text += ' ';
    }
    ALOGI("Publishing availability updates: %s", text.c_str());
    // Goes out at once, without the batch. The call's status is ignored, as a listener whose
    // process has died is handled by the death notification.
    if (auto listener = GetListener()) (void)listener->onAvailabilityUpdate(updates);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
