#include "clients/cardio_load/CardioLoadClient.h"

#include <log/log.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <variant>

#include "NanoappIds.h"
#include "PersistentFileWriter.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace cl = ::orx_hal::oem::cardio_load;

namespace {

std::mutex g_instance_mutex;
CardioLoadClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

bool IsValidLoad(float value) { return std::isfinite(value) && value >= 0.0f; }

// The host's boot time is read from two clocks one after the other and rounded to the
// millisecond, so two readings without any change of the wall clock may differ by a millisecond.
constexpr uint64_t kBootTimeJitterNs = 2'000'000;

bool BootTimeMoved(uint64_t pushed_ns, uint64_t now_ns) {
    return (pushed_ns > now_ns ? pushed_ns - now_ns : now_ns - pushed_ns) > kBootTimeJitterNs;
}

}  // namespace

CardioLoadClient* CardioLoadClient::MakeInstance(SensorClientCallback* callback,
                                                 const GlobalLock& lock,
                                                 const CalibrationManager& calibration_manager,
                                                 const std::string& last_always_on_file_path) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) {
        g_instance =
                new CardioLoadClient(callback, lock, calibration_manager, last_always_on_file_path);
    }
    g_instance->SetCallback(callback);
    return g_instance;
}

void CardioLoadClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

CardioLoadClient::CardioLoadClient(SensorClientCallback* callback, const GlobalLock& lock,
                                   const CalibrationManager& calibration_manager, std::string path)
    : CardioLoadPbBuilder(callback, lock, MakeNanoappId(kCardioLoadAppNumber)),
      calibration_manager_(calibration_manager),
      last_always_on_file_path_(std::move(path)) {
    name_ = kName;
}

CardioLoadClient::~CardioLoadClient() = default;

// ---- What the client can do --------------------------------------------------------------------

bool CardioLoadClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kCardioLoadWorkout;
}

bool CardioLoadClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kCardioLoadAlwaysOn;
}

std::vector<SensorDataType> CardioLoadClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kCardioLoadWorkout};
}

std::vector<SensorDataType> CardioLoadClient::GetSupportedAlwaysOnDataTypes() const {
    return {SensorDataType::kCardioLoadAlwaysOn};
}

bool CardioLoadClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent,
                                                  const std::optional<SensorTrackingConfig>&) {
    return IsWorkoutDataType(type);
}

// ---- Tracking ----------------------------------------------------------------------------------

bool CardioLoadClient::StartWorkout() {
    return RequestStartWorkout() && UpdateSubscriptionForCounter(SensorCounterType::kWorkout);
}

bool CardioLoadClient::ResumeWorkout() {
    return RequestResumeWorkout() && UpdateSubscriptionForCounter(SensorCounterType::kWorkout);
}

bool CardioLoadClient::PauseWorkout() {
    return RequestDataDeliveryType(::orx_hal::PAUSE, cl::WORKOUT) && RequestPauseWorkout();
}

bool CardioLoadClient::StopWorkout() {
    last_workout_sample_.reset();
    return StopAggregation();
}

bool CardioLoadClient::StopAggregation() {
    return RequestDataDeliveryType(::orx_hal::STOP, cl::WORKOUT) && RequestStopWorkout();
}

bool CardioLoadClient::StartAlwaysOn() {
    return UpdateSubscriptionForCounter(SensorCounterType::kAlwaysOn);
}

bool CardioLoadClient::StopAlwaysOn() { return RequestStopAlwaysOnTracking(); }

void CardioLoadClient::ClearWorkoutOffset() {
    // Called by the routing layer outside any client operation, while nanoapp messages may be
    // handled on the receive thread.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    last_workout_sample_.reset();
}

void CardioLoadClient::OnNanoappConnected() {
    // Held across the replay (the lock is recursive), so that no push slips in between.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    last_pushed_configuration_.Clear();
    CardioLoadPbBuilder::OnNanoappConnected();
}

// ---- Offsets and calibration -------------------------------------------------------------------

bool CardioLoadClient::SetOffset(const SensorDataOffset& offset) {
    const SensorDataType type = offset.data_type.data_type;
    if (type != SensorDataType::kCardioLoadAlwaysOn && type != SensorDataType::kCardioLoadWorkout) {
        return false;
    }
    if (!offset.value) return false;
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&*offset.value);
    if (bytes == nullptr) return false;
    cl::CardioLoadData data;
    if (bytes->empty()) {
        data.set_total_load(0.0f);
        data.set_minute_load(0.0f);
    } else if (bytes->size() > INT_MAX ||
               !data.ParseFromArray(bytes->data(), static_cast<int>(bytes->size())) ||
               !data.has_minute_load()) {
        return false;
    }
    return SetLastCardioLoadDataSample(
            type == SensorDataType::kCardioLoadWorkout ? cl::WORKOUT : cl::ALWAYS_ON, data);
}

bool CardioLoadClient::PushCalibration() {
    const cl::Request::PushConfiguration::UserParameters& stored =
            calibration_manager_.calibrations().cardio_load_user_parameters();
    cl::Request::PushConfiguration configuration;
    const cl::Request::PushConfiguration::UserParameters& pushed =
            last_pushed_configuration_.user_parameters();
    if (!last_pushed_configuration_.has_user_parameters() || stored.gender() != pushed.gender() ||
        stored.age_years() != pushed.age_years() ||
        stored.resting_heart_rate_bpm() != pushed.resting_heart_rate_bpm()) {
        // The fourth parameter is the nanoapp's own and is not pushed.
        cl::Request::PushConfiguration::UserParameters* parameters =
                configuration.mutable_user_parameters();
        if (stored.has_gender()) parameters->set_gender(stored.gender());
        if (stored.has_age_years()) parameters->set_age_years(stored.age_years());
        if (stored.has_resting_heart_rate_bpm()) {
            parameters->set_resting_heart_rate_bpm(stored.resting_heart_rate_bpm());
        }
    }
    // The boot time moves when the wall clock is set.
    const uint64_t boot_ns = GetHostBootTimestampNano();
    if (!last_pushed_configuration_.has_timestamp_configuration() ||
        BootTimeMoved(last_pushed_configuration_.timestamp_configuration().host_boot_timestamp_ns(),
                      boot_ns)) {
        configuration.mutable_timestamp_configuration()->set_host_boot_timestamp_ns(boot_ns);
    }
    if (!configuration.has_user_parameters() && !configuration.has_timestamp_configuration()) {
        return true;
    }
    // Remembered only once sent, so that a failed push is tried again by the next one.
    if (!PushCardioLoadCalibrationToNanoApp(configuration)) return false;
    if (configuration.has_user_parameters()) {
        *last_pushed_configuration_.mutable_user_parameters() = configuration.user_parameters();
    }
    if (configuration.has_timestamp_configuration()) {
        *last_pushed_configuration_.mutable_timestamp_configuration() =
                configuration.timestamp_configuration();
    }
    return true;
}

bool CardioLoadClient::PushAlwaysOnOffset() {
    // The file is for a new process: a value held in memory is at least as new as the file's,
    // and a missing or unreadable file must not take it back.
    if (!last_always_on_sample_) last_always_on_sample_ = ReadLastAlwaysOnFromFile();
    if (!last_always_on_sample_) return true;
    return PushInitialValue(cl::ALWAYS_ON, *last_always_on_sample_);
}

bool CardioLoadClient::PushWorkoutOffset() {
    if (!last_workout_sample_) return true;
    return PushInitialValue(cl::WORKOUT, *last_workout_sample_);
}

bool CardioLoadClient::SetLastCardioLoadDataSample(cl::DataType data_type,
                                                   const cl::CardioLoadData& data) {
    if (data_type == cl::WORKOUT) {
        last_workout_sample_ = data;
        return true;
    }
    last_always_on_sample_ = data;
    std::string content;
    if (!data.SerializeToString(&content)) return false;
    if (content == last_saved_content_) return true;
    // Written in the background: the receive thread holds GlobalLock here and must not wait for
    // storage. The writer coalesces values handed while a write is under way, so a nanoapp that
    // reports often costs one write at a time at most.
    PersistentFileWriter::Instance().Write(last_always_on_file_path_, content);
    last_saved_content_ = std::move(content);
    return true;
}

std::optional<cl::CardioLoadData> CardioLoadClient::ParseSavedAlwaysOn(const std::string& content) {
    cl::CardioLoadData data;
    if (!data.ParseFromString(content) || !data.has_total_load()) return std::nullopt;
    if (!IsValidLoad(data.total_load())) return std::nullopt;
    if (data.has_minute_load() && !IsValidLoad(data.minute_load())) return std::nullopt;
    // Exactly the two fields, each once: anything else is not a file this client wrote.
    cl::CardioLoadData known;
    known.set_total_load(data.total_load());
    if (data.has_minute_load()) known.set_minute_load(data.minute_load());
    if (known.SerializeAsString() != content) return std::nullopt;
    return known;
}

std::optional<cl::CardioLoadData> CardioLoadClient::ReadLastAlwaysOnFromFile() const {
    // Through the writer: a value handed to it but not yet (or not successfully) written is
    // newer than the file's.
    const std::optional<std::string> content =
            PersistentFileWriter::Instance().Read(last_always_on_file_path_);
    if (!content) return std::nullopt;
    std::optional<cl::CardioLoadData> data = ParseSavedAlwaysOn(*content);
    if (!data) {
        ALOGW("%s: ignoring unreadable %s", name_.c_str(), last_always_on_file_path_.c_str());
    }
    return data;
}

// ---- Nanoapp messages --------------------------------------------------------------------------

void CardioLoadClient::HandleSensorData(const void* message) {
    cl::Response response;
    if (!ParseResponse(message, &response)) return;
    if (response.has_data_type()) {
        HandleSamples(response);
    } else if (IsFlushAck(response)) {
        HandleFlushAck();
    }
}

void CardioLoadClient::HandleSamples(const cl::Response& response) {
    const cl::DataType data_type = response.data_type();
    if (data_type == cl::DATA_TYPE_UNSPECIFIED || response.timestamped_data_size() == 0) return;
    const bool workout = data_type == cl::WORKOUT;
    const SensorDataType type =
            workout ? SensorDataType::kCardioLoadWorkout : SensorDataType::kCardioLoadAlwaysOn;
    ++(workout ? workout_batches_ : always_on_batches_);
    uint64_t& samples = workout ? workout_samples_ : always_on_samples_;

    std::vector<SensorEvent> events;
    const cl::CardioLoadData* latest = nullptr;
    for (const cl::Response::TimestampedData& entry : response.timestamped_data()) {
        if (!entry.has_data()) continue;
        latest = &entry.data();
        ++samples;
        std::string bytes;
        if (!entry.data().SerializeToString(&bytes)) continue;
        SensorEvent event;
        event.data_type = AggregatedDataType{type, 0, false};
        event.timestamp_ns = entry.timestamp();
        event.accuracy = SensorAccuracy::kUnknown;
        event.payload = std::vector<uint8_t>(bytes.begin(), bytes.end());
        events.push_back(std::move(event));
    }
    // Only the newest value of a batch is kept (and, always-on, written).
    if (latest != nullptr) (void)SetLastCardioLoadDataSample(data_type, *latest);
    if (callback_ == nullptr || events.empty()) return;
    PublishAvailabilityAvailable(events);
    callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
}

void CardioLoadClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    if (last_workout_sample_) {
        // Ended with a line end, so that the next client's dump starts on a line of its own.
        dprintf(fd, "last received workout CardioLoad: total load=%.2f minute load=%.2f\n",
                last_workout_sample_->total_load(), last_workout_sample_->minute_load());
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
