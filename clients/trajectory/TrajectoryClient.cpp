#include "clients/trajectory/TrajectoryClient.h"

#include <log/log.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "AvailabilityHelper.h"
#include "NanoappIds.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trajectory = ::orx_hal::oem::trajectory;
namespace location = ::orx_hal::oem::location;

namespace {

std::mutex g_instance_mutex;
TrajectoryClient* g_instance = nullptr;  // guarded by g_instance_mutex; kept until exit

// Test overrides; a negative value (or, for the grace, 0) means the built-in value.
std::atomic<int64_t> g_grace_override_ms{-1};
std::atomic<int64_t> g_retry_override_ms{-1};

std::chrono::milliseconds LocationAvailabilityGrace() {
    const int64_t ms = g_grace_override_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : TrajectoryClient::kLocationAvailabilityGrace;
}

std::chrono::milliseconds FailedLookupRetryInterval() {
    const int64_t ms = g_retry_override_ms.load();
    return ms >= 0 ? std::chrono::milliseconds(ms) : TrajectoryClient::kFailedLookupRetryInterval;
}

bool Contains(const std::vector<SensorDataType>& types, SensorDataType type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Degrees in units of 1e-7 degree, the fraction dropped. A value beyond the 32-bit range (which
// no place on Earth has) is held at the range's end rather than converted out of range.
int32_t DegreesToE7(double degrees) {
    const double scaled = std::trunc(degrees * 1e7);
    if (std::isnan(scaled)) return 0;
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(scaled);
}

// `value_e7` rounded to the nearest multiple of the dump's step (halves away from zero), kept
// within the 32-bit range.
int32_t RoundForDump(int32_t value_e7) {
    constexpr int64_t kStep = TrajectoryClient::kDumpCoordinateStepE7;
    const int64_t value = value_e7;
    const int64_t rounded = (value >= 0 ? value + kStep / 2 : value - kStep / 2) / kStep * kStep;
    return static_cast<int32_t>(std::clamp<int64_t>(rounded, -(INT32_MAX / kStep) * kStep,
                                                    (INT32_MAX / kStep) * kStep));
}

// One CSV line: the prefix, then each field with the stream's default formatting (empty when
// absent), separated by commas, then CR LF.
class CsvLine {
  public:
    explicit CsvLine(const char* prefix) { out_ << prefix; }
    template <typename T>
    CsvLine& Add(bool present, const T& value) {
        if (!first_) out_ << ',';
        first_ = false;
        if (present) out_ << value;
        return *this;
    }
    std::string Finish() {
        out_ << "\r\n";
        return out_.str();
    }

  private:
    std::ostringstream out_;
    bool first_ = true;
};

// Location is personal data: the CSV lines are written at debug level, and only where debug
// lines of the tag were asked for (on the watch the property log.tag.ORXHAL set to D or V; on a
// host the process's minimum log priority): the default below is information level. The check
// also spares formatting a line nobody keeps.
void LogGnssFix(const trajectory::Response::GnssLocation& fix) {
    if (!__android_log_is_loggable(ANDROID_LOG_DEBUG, LOG_TAG, ANDROID_LOG_INFO)) return;
    const std::string line =
            CsvLine("$GNSS,")
                    .Add(fix.has_value_1(), fix.value_1())
                    .Add(fix.has_timestamp(), fix.timestamp())
                    .Add(fix.has_lat_deg_e7(), fix.lat_deg_e7())
                    .Add(fix.has_lng_deg_e7(), fix.lng_deg_e7())
                    .Add(fix.has_value_5(), fix.value_5())
                    .Add(fix.has_value_6(), fix.value_6())
                    .Add(fix.has_value_7(), fix.value_7())
                    .Add(fix.has_value_8(), fix.value_8())
                    .Add(fix.has_value_9(), fix.value_9())
                    .Add(fix.has_altitude_m(), fix.altitude_m())
                    .Add(fix.has_value_11(), fix.value_11())
                    .Add(fix.has_location_flag(), static_cast<int>(fix.location_flag()))
                    .Finish();
    ALOGD("%s", line.c_str());
}

void LogOemLocation(const location::LocationData& data) {
    if (!__android_log_is_loggable(ANDROID_LOG_DEBUG, LOG_TAG, ANDROID_LOG_INFO)) return;
    const std::string line = CsvLine("$OEM-Location,")
                                     .Add(data.has_lat_deg_e7(), data.lat_deg_e7())
                                     .Add(data.has_lng_deg_e7(), data.lng_deg_e7())
                                     .Add(data.has_value_3(), data.value_3())
                                     .Add(data.has_value_4(), data.value_4())
                                     .Add(data.has_msl_altitude_m(), data.msl_altitude_m())
                                     .Add(data.has_value_6(), data.value_6())
                                     .Finish();
    ALOGD("%s", line.c_str());
}

// A fix yields events only with its time, its place and the two floats the platform receives.
bool IsComplete(const trajectory::Response::GnssLocation& fix) {
    return fix.has_timestamp() && fix.has_lat_deg_e7() && fix.has_lng_deg_e7() &&
           fix.has_value_5() && fix.has_value_8();
}

SensorEvent MakeLocationEvent(const trajectory::Response::GnssLocation& fix) {
    SensorEvent event;
    event.data_type = AggregatedDataType{SensorDataType::kLocation, 0, false};
    event.timestamp_ns = static_cast<uint64_t>(fix.timestamp());
    event.accuracy = SensorAccuracy::kUnknown;
    event.payload = SensorLocationData{fix.lat_deg_e7() / 1e7, fix.lng_deg_e7() / 1e7,
                                       fix.value_5(), fix.value_8()};
    return event;
}

}  // namespace

// ---- Instance ----------------------------------------------------------------------------------

TrajectoryClient* TrajectoryClient::MakeInstance(SensorClientCallback* callback,
                                                 const GlobalLock& lock) {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new TrajectoryClient(callback, lock);
    TrajectoryClient* client = g_instance;
    auto replacement = std::make_unique<AltitudeServiceClient>(
            [client](bool success, double geoid_height_m, double latitude_deg, double longitude_deg,
                     float expiration_distance_m) {
                client->OnGeoidHeightReceivedCallback(success, geoid_height_m, latitude_deg,
                                                      longitude_deg, expiration_distance_m);
            });
    std::unique_ptr<AltitudeServiceClient> previous;
    {
        auto client_lock = client->AcquireLock();
        if (client_lock.owns_lock()) {
            client->SetCallback(callback);
            previous = std::move(client->altitude_service_client_);
            client->altitude_service_client_ = std::move(replacement);
            // The lookup the previous client was running is never answered now: the next fix
            // asks the new one, else the held fixes would wait for that answer for good.
            std::lock_guard<std::mutex> msl_lock(client->msl_mutex_);
            client->lookup_in_flight_ = false;
        }
    }
    // `previous` (or the unused replacement) stops its worker here, without GlobalLock: the
    // worker may be waiting for that lock to deliver an answer.
    return client;
}

void TrajectoryClient::ResetInstanceForTest() {
    std::lock_guard<std::mutex> instance_lock(g_instance_mutex);
    delete g_instance;
    g_instance = nullptr;
}

void TrajectoryClient::SetLocationAvailabilityGraceForTest(std::chrono::milliseconds grace) {
    g_grace_override_ms = grace.count();
}

void TrajectoryClient::SetFailedLookupRetryIntervalForTest(std::chrono::milliseconds interval) {
    g_retry_override_ms = interval.count();
}

TrajectoryClient::TrajectoryClient(SensorClientCallback* callback, const GlobalLock& lock)
    : TrajectoryPbBuilder(callback, lock, MakeNanoappId(kTrajectoryAppNumber)),
      location_availability_timer_([this] { OnLocationGraceExpired(); }) {
    name_ = kName;
}

// The members do it in their order: the altitude worker is joined first, then the timer waits for
// an expiry in progress.
TrajectoryClient::~TrajectoryClient() = default;

// ---- What the client can do --------------------------------------------------------------------

bool TrajectoryClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return type == SensorDataType::kLocation || type == SensorDataType::kOemLocation;
}

bool TrajectoryClient::IsAlwaysOnDataTypeSupported(SensorDataType) const { return false; }

std::vector<SensorDataType> TrajectoryClient::GetSupportedWorkoutDataTypes() const {
    return {SensorDataType::kLocation, SensorDataType::kOemLocation};
}

std::vector<SensorDataType> TrajectoryClient::GetSupportedAlwaysOnDataTypes() const { return {}; }

// ---- Tracking ----------------------------------------------------------------------------------

bool TrajectoryClient::StartWorkoutTracking(const SensorTrackingConfig& config,
                                            const std::vector<SensorDataType>& types,
                                            uint64_t start_ms, uint64_t previous_duration_ms,
                                            bool resume) {
    if (config.hal_exercise_type == kPreparingExerciseType) return false;
    // The sea-level records are made from the fixes of kLocation.
    if (Contains(types, SensorDataType::kOemLocation) &&
        !Contains(types, SensorDataType::kLocation)) {
        return false;
    }
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    {
        std::lock_guard<std::mutex> msl_lock(msl_mutex_);
        // A failed lookup is not the place's geoid height: the new workout asks again.
        if (msl_data_ && !msl_data_->success) msl_data_.reset();
    }
    // Fixes still held from the last workout must never come out in this one.
    if (!is_workout_active_) ClearPendingLocations();
    return TrajectoryPbBuilder::StartWorkoutTracking(config, types, start_ms, previous_duration_ms,
                                                     resume);
}

bool TrajectoryClient::StartWorkout() { return RequestStartWorkoutTracking(workout_config_); }

bool TrajectoryClient::ResumeWorkout() { return RequestStartWorkoutTracking(workout_config_); }

bool TrajectoryClient::PauseWorkout() { return RequestPauseWorkoutTracking(); }

bool TrajectoryClient::StopWorkout() {
    num_location_messages_received_in_workout_ = 0;
    num_location_data_points_received_in_workout_ = 0;
    return RequestStopWorkoutTracking();
}

bool TrajectoryClient::StopAggregation() { return RequestStopWorkoutTracking(); }

void TrajectoryClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    // Called at every stop, also while the stop cannot reach the nanoapp yet.
    if (Contains(types, SensorDataType::kLocation)) CancelLocationGrace();
    if (Contains(types, SensorDataType::kOemLocation)) ClearPendingLocations();
}

// ---- Availability ------------------------------------------------------------------------------

void TrajectoryClient::PublishAvailabilityAcquiring(const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        if (type == SensorDataType::kLocation) {
            // The first fix usually takes a few seconds: "acquiring" only if it takes longer.
            StartLocationGrace();
            continue;
        }
        const std::vector<Availability> records =
                OnAvailabilityAcquiring({type}, GetElapsedRealtimeNano());
        if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
    }
}

void TrajectoryClient::StartLocationGrace() {
    location_grace_armed_ = true;
    const std::chrono::milliseconds grace = LocationAvailabilityGrace();
    location_grace_deadline_ns_ = GetElapsedRealtimeNano() +
                                  static_cast<uint64_t>(std::chrono::nanoseconds(grace).count());
    (void)location_availability_timer_.Start(grace);
}

void TrajectoryClient::CancelLocationGrace() {
    location_grace_armed_ = false;
    (void)location_availability_timer_.Cancel();
}

void TrajectoryClient::OnLocationGraceExpired() {
    auto lock = AcquireLock();
    if (!lock.owns_lock() || !location_grace_armed_) return;
    // An expiry that waited for the lock while the grace was started again belongs to the old
    // grace: the timer fires again at the new deadline (same boot-time clock).
    if (GetElapsedRealtimeNano() < location_grace_deadline_ns_) return;
    location_grace_armed_ = false;
    if (!Contains(workout_data_types_, SensorDataType::kLocation)) return;
    const std::vector<Availability> records =
            OnAvailabilityAcquiring({SensorDataType::kLocation}, GetElapsedRealtimeNano());
    if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
}

// ---- Nanoapp messages --------------------------------------------------------------------------

void TrajectoryClient::HandleSensorData(const void* message) {
    trajectory::Response response;
    if (!ParseResponse(message, &response)) return;
    if (response.locations_size() > 0) HandleLocations(response);
    if (IsFlushAck(response)) HandleFlushAck();
    if (response.has_gnss_loss()) {
        CancelLocationGrace();
        // A loss reported after the stop (the nanoapp's last message) is not news for a type
        // that is no longer tracked.
        if (Contains(workout_data_types_, SensorDataType::kLocation)) {
            const std::vector<Availability> records =
                    OnAvailabilityAcquiring({SensorDataType::kLocation}, GetElapsedRealtimeNano());
            if (!records.empty() && callback_) callback_->OnAvailabilityUpdate(records);
        }
    }
}

void TrajectoryClient::HandleLocations(const trajectory::Response& response) {
    ++workout_batches_;
    ++num_location_messages_received_in_workout_;
    num_location_data_points_received_in_workout_ +=
            static_cast<uint32_t>(response.locations_size());
    const bool oem_tracked = Contains(workout_data_types_, SensorDataType::kOemLocation);

    std::vector<SensorEvent> location_events;
    std::vector<SensorEvent> oem_events;
    {
        std::unique_lock<std::mutex> msl_lock(msl_mutex_, std::defer_lock);
        if (oem_tracked) {
            msl_lock.lock();
            // Held fixes with no lookup running: an answer stored them but could not release
            // them. They go first.
            if (!pending_locations_.empty() && !lookup_in_flight_) {
                ReleasePendingLocationsLocked(&oem_events);
            }
        }
        bool holding = false;
        for (const GnssLocation& fix : response.locations()) {
            LogGnssFix(fix);
            if (!IsComplete(fix)) continue;
            ++workout_samples_;
            location_events.push_back(MakeLocationEvent(fix));
            if (!oem_tracked) continue;
            // Records come out in the order of the fixes: once one fix waits, every later one
            // waits behind it.
            if (!holding && pending_locations_.empty() &&
                GenerateOemLocationDataLocked(fix, &oem_events, false)) {
                continue;
            }
            holding = true;
            HoldLocationLocked(fix);
        }
    }
    if (!location_events.empty()) {
        CancelLocationGrace();
        ReportEvents(SensorEventType::kLocationDataEvent, location_events);
    }
    ReportEvents(SensorEventType::kMetricDataEvent, oem_events);
}

void TrajectoryClient::ReportEvents(SensorEventType type, const std::vector<SensorEvent>& events) {
    if (callback_ == nullptr || events.empty()) return;
    PublishAvailabilityAvailable(events);
    callback_->OnSensorEvent(type, events);
}

// ---- Sea-level altitude ------------------------------------------------------------------------

bool TrajectoryClient::GenerateOemLocationDataLocked(const GnssLocation& fix,
                                                     std::vector<SensorEvent>* events,
                                                     bool from_callback) {
    if (!msl_data_) {
        RequestMslConversionLocked(fix);
        return false;
    }
    // A failed answer stands in (geoid height 0 m) for the fixes it released and, until the
    // retry interval has passed, for the fixes that follow; then a fix asks again.
    if (!msl_data_->success && !from_callback &&
        GetElapsedRealtimeNano() - failed_lookup_at_ns_ >=
                static_cast<uint64_t>(
                        std::chrono::nanoseconds(FailedLookupRetryInterval()).count())) {
        RequestMslConversionLocked(fix);
        return false;
    }
    const float distance_m = AltitudeServiceClient::CalculateDistanceM(
            fix.lat_deg_e7(), fix.lng_deg_e7(), msl_data_->lat_deg_e7, msl_data_->lng_deg_e7);
    if (distance_m > msl_data_->expiration_distance_m) {
        RequestMslConversionLocked(fix);
        return false;
    }

    location::LocationData data;
    data.set_lat_deg_e7(fix.lat_deg_e7());
    data.set_lng_deg_e7(fix.lng_deg_e7());
    data.set_value_3(fix.value_5());
    data.set_value_4(fix.value_8());
    data.set_msl_altitude_m(fix.altitude_m() - msl_data_->geoid_height_m);
    data.set_value_6(fix.value_6());
    LogOemLocation(data);

    const size_t size = data.ByteSizeLong();
    std::vector<uint8_t> bytes(size);
    if (size <= INT_MAX && data.SerializeToArray(bytes.data(), static_cast<int>(size))) {
        SensorEvent event;
        event.data_type = AggregatedDataType{SensorDataType::kOemLocation, 0, false};
        event.timestamp_ns = static_cast<uint64_t>(fix.timestamp());
        event.accuracy = SensorAccuracy::kUnknown;
        event.payload = std::move(bytes);
        events->push_back(std::move(event));
    }
    // A record that cannot be serialized is dropped, not held: it never could be.
    return true;
}

void TrajectoryClient::RequestMslConversionLocked(const GnssLocation& fix) {
    if (!altitude_service_client_) return;
    // Only stores the place and wakes the worker: the altitude client never holds its mutex
    // while it calls back, so this is safe from within an answer too. A request made while a
    // lookup runs replaces one not yet served.
    altitude_service_client_->RequestMslConversion(fix.lat_deg_e7() / 1e7, fix.lng_deg_e7() / 1e7);
    ++num_msl_conversions_;
    lookup_in_flight_ = true;
}

void TrajectoryClient::ReleasePendingLocationsLocked(std::vector<SensorEvent>* events) {
    size_t released = 0;
    for (const GnssLocation& fix : pending_locations_) {
        if (!GenerateOemLocationDataLocked(fix, events, true)) break;
        ++released;
    }
    pending_locations_.erase(pending_locations_.begin(),
                             pending_locations_.begin() + static_cast<ptrdiff_t>(released));
    if (pending_locations_.empty()) pending_overflow_logged_ = false;
}

void TrajectoryClient::HoldLocationLocked(const GnssLocation& fix) {
    if (pending_locations_.size() >= kMaxPendingLocations) {
        pending_locations_.pop_front();
        if (!pending_overflow_logged_) {
            ALOGW("%s: no geoid height yet; holding only the newest %zu fixes", name_.c_str(),
                  kMaxPendingLocations);
            pending_overflow_logged_ = true;
        }
    }
    pending_locations_.push_back(fix);
}

void TrajectoryClient::ClearPendingLocations() {
    std::lock_guard<std::mutex> msl_lock(msl_mutex_);
    pending_locations_.clear();
    pending_overflow_logged_ = false;
}

size_t TrajectoryClient::GetNumPendingLocations() const {
    std::lock_guard<std::mutex> msl_lock(msl_mutex_);
    return pending_locations_.size();
}

void TrajectoryClient::OnGeoidHeightReceivedCallback(bool success, double geoid_height_m,
                                                     double latitude_deg, double longitude_deg,
                                                     float expiration_distance_m) {
    // On the altitude worker thread. GlobalLock first (lock order), for the tracked types and
    // the callback, and because the records are reported under it like every other report.
    auto lock = AcquireLock();
    std::vector<SensorEvent> events;
    {
        std::lock_guard<std::mutex> msl_lock(msl_mutex_);
        msl_data_ = MslData{success, DegreesToE7(latitude_deg), DegreesToE7(longitude_deg),
                            expiration_distance_m, static_cast<float>(geoid_height_m)};
        lookup_in_flight_ = false;
        if (!success) failed_lookup_at_ns_ = GetElapsedRealtimeNano();
        // Without the lock the held fixes stay held; the next fix releases them.
        if (!lock.owns_lock()) return;
        if (!Contains(workout_data_types_, SensorDataType::kOemLocation)) {
            pending_locations_.clear();
            pending_overflow_logged_ = false;
            return;
        }
        ReleasePendingLocationsLocked(&events);
    }
    ReportEvents(SensorEventType::kMetricDataEvent, events);
}

// ---- Dump --------------------------------------------------------------------------------------

void TrajectoryClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    std::optional<MslData> msl;
    {
        std::lock_guard<std::mutex> msl_lock(msl_mutex_);
        msl = msl_data_;
    }
    if (msl) {
        dprintf(fd,
                "last MSL conversion data: success: %s lat_deg_e7: %d, lng_deg_e7: %d, "
                "expiration_distance_m: %.1f, geoid_height_m: %.1f\n",
                msl->success ? "true" : "false", RoundForDump(msl->lat_deg_e7),
                RoundForDump(msl->lng_deg_e7), static_cast<double>(msl->expiration_distance_m),
                static_cast<double>(msl->geoid_height_m));
    }
    dprintf(fd, "num_location_messages_received_in_workout_: %u\n",
            num_location_messages_received_in_workout_);
    dprintf(fd, "num_location_data_points_received_in_workout_: %u\n",
            num_location_data_points_received_in_workout_);
    dprintf(fd, "num_msl_conversions_: %u\n", num_msl_conversions_.load());
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
