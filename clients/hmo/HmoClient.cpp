/*
 * Serves one canonical type of a nanoapp that several instances can share. Tracking commands,
 * offsets, configurations and goals leave as protobuf messages through SendHmoMessageToNanoApp;
 * data comes back in chunks, is joined in the reassembly buffer, decoded on an arena and turned
 * into sensor events for the callback. Totals and statistics met on that path are remembered, so
 * that PushWorkoutOffset and PushAlwaysOnOffset can hand them back to the nanoapp. Configurations
 * and some always-on totals are also kept in files named after the canonical type. Requests on
 * goals, configurations and subscriptions need GlobalLock and change nothing when it is not
 * obtained.
 */
#include "clients/hmo/HmoClient.h"

#include <log/log.h>

#include <google/protobuf/arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>
#include <utility>
#include <variant>

#include "AvailabilityHelper.h"
#include "PersistentFile.h"
#include "PersistentFileWriter.h"
#include "clients/hmo/HmoProtocol.h"
#include "host_messages_generated.h"
#include "mapping/NanoappTypeMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using ::hmo::msg::CanonicalType;
using ::hmo::msg::DataTypeDerivation;

bool Contains(const std::vector<SensorDataType>& list, SensorDataType type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// The MetricValue of an offset; nothing for the statistics alternatives.
std::optional<::hmo::msg::MetricValue> MakeMetricValue(const OffsetValue& value) {
    ::hmo::msg::MetricValue metric;
    if (const auto* f = std::get_if<float>(&value)) {
        metric.set_float_value(*f);
    } else if (const auto* u = std::get_if<uint32_t>(&value)) {
        // The unsigned count keeps its 32 bits in the signed field: 3000000000 is stored as
        // -1294967296, and the cast to uint32_t in HandleMetricData turns such a number back into
        // 3000000000.
        metric.set_int_value(static_cast<int32_t>(*u));
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
        metric.set_bytes_value(bytes->data(), bytes->size());
    } else {
        return std::nullopt;
    }
    return metric;
}

// The StatsData of a statistics offset; nothing for the single-value alternatives.
std::optional<::hmo::msg::StatsData> MakeStatsData(const SensorDataOffset& offset) {
    // The variant is read through the optional below, so an offset without a value has to leave
    // here.
    if (!offset.value) return std::nullopt;
    ::hmo::msg::StatsData stats;
    // An average can be carried on only with the number of samples behind it: 120 over 10 samples
    // and a new 131 make 1331 / 11 = 121.
    stats.set_num_sample_data_points(offset.num_sample_data_points);
    if (const auto* i = std::get_if<Stats<int32_t>>(&*offset.value)) {
        auto* out = stats.mutable_stats_value()->mutable_int_stats();
        out->set_minimum(i->minimum);
        out->set_maximum(i->maximum);
        out->set_average(i->average);
    } else if (const auto* f = std::get_if<Stats<float>>(&*offset.value)) {
        auto* out = stats.mutable_stats_value()->mutable_float_stats();
        out->set_minimum(f->minimum);
        out->set_maximum(f->maximum);
        out->set_average(f->average);
    } else {
        return std::nullopt;
    }
    return stats;
}

// The value an update carries, from the first of its three single-value fields that is present.
std::optional<::hmo::msg::MetricValue> MetricValueOf(const ::hmo::msg::DataUpdate& update) {
    ::hmo::msg::MetricValue metric;
    // Presence decides, not the value: an integer 0 that was sent is a valid total and must not
    // fall through to the other fields.
    if (update.has_int_value()) {
        metric.set_int_value(update.int_value());
    } else if (update.has_float_value()) {
        metric.set_float_value(update.float_value());
    } else if (update.has_bytes_value()) {
        metric.set_bytes_value(update.bytes_value());
    } else {
        return std::nullopt;
    }
    return metric;
}

// Decodes a DataUpdates batch and hands it to `use`; false when the bytes do not decode. The
// batch lives on an arena whose first block is on the stack, so that the batches of a streaming
// nanoapp (up to a few dozen updates) are decoded without a heap allocation per update.
template <typename Use>
bool DecodeDataUpdates(std::string_view bytes, Use&& use) {
    // Declared before the arena, so that it is destroyed after it. The alignment is needed because
    // the arena places message objects straight into these bytes; a batch that outgrows them
    // continues in heap blocks of the arena.
    alignas(std::max_align_t) char first_block[8192];
    google::protobuf::ArenaOptions options;
    options.initial_block = first_block;
    options.initial_block_size = sizeof(first_block);
    google::protobuf::Arena arena(options);
    auto* batch = google::protobuf::Arena::CreateMessage<::hmo::msg::DataUpdates>(&arena);
    if (!batch->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
    // The batch and all it refers to end with the arena when this function returns, so `use` has
    // to copy whatever it wants to keep.
    use(*batch);
    return true;
}

// Text for the dump. "none" means that no value is stored, "empty" that one is stored without a
// field set; raw bytes are shown by their length alone.
std::string MetricValueText(const std::optional<::hmo::msg::MetricValue>& value) {
    if (!value) return "none";
    if (value->has_int_value()) return std::to_string(value->int_value());
    if (value->has_float_value()) {
        char text[32];
        snprintf(text, sizeof(text), "%.2f", value->float_value());
        return text;
    }
    if (value->has_bytes_value()) return std::to_string(value->bytes_value().size()) + " bytes";
    return "empty";
}

// Text for the dump, with the sample count at the end, such as "min 60 max 150 avg 95 (12
// samples)". snprintf cuts text that is too long for the buffer.
std::string StatsText(const std::optional<::hmo::msg::StatsData>& stats) {
    if (!stats) return "none";
    char text[96];
    const auto& value = stats->stats_value();
    if (value.has_int_stats()) {
        snprintf(text, sizeof(text), "min %d max %d avg %d", value.int_stats().minimum(),
                 value.int_stats().maximum(), value.int_stats().average());
    } else if (value.has_float_stats()) {
        snprintf(text, sizeof(text), "min %.2f max %.2f avg %.2f", value.float_stats().minimum(),
                 value.float_stats().maximum(), value.float_stats().average());
    } else {
        snprintf(text, sizeof(text), "no value");
    }
    return std::string(text) + " (" + std::to_string(stats->num_sample_data_points()) + " samples)";
}

}  // namespace

// Sorts the derivations into workout and always-on data types, which later decide what the
// tracking requests name, builds the file paths and loads the stored configuration. The altitude
// service client is created for the elevation gain type alone.
HmoClient::HmoClient(std::string name, CanonicalType canonical_type,
                     std::vector<DataTypeDerivation> derivations, SensorClientCallback* callback,
                     uint64_t nanoapp_id, const GlobalLock& lock)
    : NanoappSensorClient(callback, lock, nanoapp_id),
      canonical_type_(canonical_type),
      derivations_(std::move(derivations)) {
    name_ = std::move(name);
    for (DataTypeDerivation derivation : derivations_) {
        const SensorDataType type = MapCanonicalTypeToSensorDataType(canonical_type_, derivation);
        if (IsWorkoutDataType(type)) {
            // Two derivations can lead to the same data type; listing it once keeps UpdateTracking
            // from requesting the same derivation twice.
            if (!Contains(workout_types_, type)) workout_types_.push_back(type);
        } else {
            always_on_types_.push_back(type);
        }
    }
    const std::string& type_name = ::hmo::msg::CanonicalType_Name(canonical_type_);
    // The type name keeps the files of different canonical types apart. Two instances of one
    // canonical type would write to the same file.
    algo_config_path_ = std::string(kFileDirectory) + type_name + "_algo_config.data";
    const bool keeps_always_on_total =
            std::find(derivations_.begin(), derivations_.end(),
                      ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL) != derivations_.end();
    // Only the cumulative OEM metrics are counted from a persisted total.
    if (keeps_always_on_total &&
        canonical_type_ > ::hmo::msg::CANONICAL_TYPE_CUMULATIVE_OEM_BEGIN &&
        canonical_type_ < ::hmo::msg::CANONICAL_TYPE_CUMULATIVE_OEM_END) {
        // The path doubles as the switch for persistence: while it is empty, UpdatePassiveOffset
        // keeps the total in memory and ReadLastPassiveUpdateFromFile does nothing. Both
        // comparisons above are strict, so the BEGIN and END markers themselves do not count as
        // cumulative metrics.
        last_passive_update_path_ =
                std::string(kFileDirectory) + type_name + "_last_passive_update.data";
    }
    // Has to follow the building of algo_config_path_, which it reads.
    ReadSetAlgoConfigFromFile();
    if (canonical_type_ == ::hmo::msg::CANONICAL_TYPE_ELEVATION_GAIN) {
        // The callback holds a plain `this` and runs when the altitude service answers, which is
        // why the destructor gets rid of this client before the other members go.
        altitude_service_client_ = std::make_unique<AltitudeServiceClient>(
                [this](bool success, double geoid_height_m, double latitude_deg,
                       double longitude_deg, float expiration_distance_m) {
                    OnGeoidHeightReceivedCallback(success, geoid_height_m, latitude_deg,
                                                  longitude_deg, expiration_distance_m);
                });
        // Holds a plain pointer to the client owned above, so it must not be called once that
        // client is gone. For the other canonical types the function stays empty, and
        // HandlePollGeoidHeight tests for that.
        msl_conversion_requester_ = [client = altitude_service_client_.get()](
                                            double latitude_deg, double longitude_deg) {
            client->RequestMslConversion(latitude_deg, longitude_deg);
        };
    }
}

HmoClient::~HmoClient() {
    // Stop the altitude worker before anything it could call back into goes away.
    altitude_service_client_.reset();
}

// ---- What the client can do --------------------------------------------------------------------

bool HmoClient::IsWorkoutDataTypeSupported(SensorDataType type) const {
    return Contains(workout_types_, type);
}

bool HmoClient::IsAlwaysOnDataTypeSupported(SensorDataType type) const {
    return Contains(always_on_types_, type);
}

std::vector<SensorDataType> HmoClient::GetSupportedWorkoutDataTypes() const {
    return workout_types_;
}

std::vector<SensorDataType> HmoClient::GetSupportedAlwaysOnDataTypes() const {
    return always_on_types_;
}

// This question has a side effect. When the stop of a workout concerns one of this client's types,
// the flag raised here makes the next tracking request name the segment derivations as well;
// StopWorkout lowers it again after sending.
bool HmoClient::ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                           const std::optional<SensorTrackingConfig>&) {
    if (event != WorkoutEvent::kStop || !Contains(workout_types_, type)) return false;
    segment_derivations_ = true;
    return true;
}

bool HmoClient::SetAggregation(const SensorClientConfig& config,
                               std::optional<SensorClientConfig> segment_config) {
    // Held across the base call, so that the configuration the base takes over and the segment
    // state below change together.
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // A refusal by the base leaves the segment flag and the segment id as they were.
    if (!SensorClient::SetAggregation(config, std::move(segment_config))) return false;
    // Segments are requested only if this configuration brings an offset for this canonical type.
    // With several such offsets the segment id of the last one stays; with none, the flag is off
    // and the old id is kept.
    segment_derivations_ = false;
    for (const SensorDataOffset& offset : config.offsets) {
        if (MapSensorDataTypeToCanonicalType(offset.data_type.data_type) != canonical_type_) {
            continue;
        }
        segment_derivations_ = true;
        segment_id_ = offset.data_type.segment_id;
    }
    return true;
}

// ---- Connection --------------------------------------------------------------------------------

void HmoClient::OnNanoappConnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // Chunks from before the connection belong to a batch whose end will never come.
    const bool was_connected = is_connected_;
    // A repeated notice on a live connection must not throw away a batch whose chunks are still
    // arriving, hence the condition.
    if (!is_connected_) reassembly_.Clear();
    NanoappSensorClient::OnNanoappConnected();
    // The base replays the configuration set only along with tracking; settings made while
    // nothing is tracked must reach the nanoapp as well.
    if (!was_connected && is_connected_ && !is_workout_active_ && always_on_data_types_.empty() &&
        !PushCalibration()) {
        ++push_calibration_failures_;
    }
    // Comes after the base has handled the connection, and also runs on a repeated notice. Goals
    // are stored by id, so the same set goes out each time.
    PushAllGoals();
}

void HmoClient::OnNanoappDisconnected() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // The rest of a half-received batch cannot be expected after this, so its chunks are dropped
    // before the base handles the loss of the connection.
    reassembly_.Clear();
    NanoappSensorClient::OnNanoappDisconnected();
}

// ---- Tracking requests -------------------------------------------------------------------------

bool HmoClient::UpdateTracking(::hmo::msg::TrackingCommand command,
                               const SensorTrackingConfig& config,
                               const std::vector<SensorDataType>& types) {
    ::hmo::msg::SetTracking request;
    // Builds the one request behind start, stop, pause and resume, for workout and always-on
    // alike. The caller chooses the command, the configuration and the types; the segment and
    // duration state is taken from the members.
    request.set_canonical_type(canonical_type_);
    // Whoever calls this has to leave the flag alone until the request is built: StopWorkout, for
    // example, lowers it only afterwards.
    const bool with_segments = segment_derivations_;
    for (SensorDataType type : types) {
        const DataTypeDerivation whole = MapSensorDataTypeToDerivationType(type, false);
        request.add_derivations(whole);
        if (with_segments) {
            const DataTypeDerivation segment = MapSensorDataTypeToDerivationType(type, true);
            // A type without a view of its own for segments maps to the same derivation both
            // times, and the request should not name it twice.
            if (segment != whole) request.add_derivations(segment);
        }
    }
    request.set_command(command);
    request.set_segment_id(segment_id_);
    ::hmo::msg::TrackingConfig* tracking = request.mutable_tracking_config();
    // Start and resume carry the full tracking configuration. Stop clears the exercise type and
    // switches GPS control off; pause clears the exercise type too but leaves GPS control as
    // configured, since the workout goes on later.
    switch (command) {
        case ::hmo::msg::TRACKING_COMMAND_START:
        case ::hmo::msg::TRACKING_COMMAND_RESUME:
            tracking->set_exercise_type(config.hal_exercise_type);
            tracking->set_gps_control_enabled(config.enable_gps_control);
            tracking->set_report_interval(static_cast<int32_t>(config.max_report_latency_ms));
            break;
        case ::hmo::msg::TRACKING_COMMAND_STOP:
            tracking->set_exercise_type(0);
            tracking->set_gps_control_enabled(false);
            break;
        case ::hmo::msg::TRACKING_COMMAND_PAUSE:
            tracking->set_exercise_type(0);
            tracking->set_gps_control_enabled(config.enable_gps_control);
            break;
        default:
            break;
    }
    // Each time is sent only when it is known. An absent field tells the nanoapp that there is no
    // value, which a 0 could not.
    if (active_stretch_start_ms_) request.set_resume_time_ms(*active_stretch_start_ms_);
    if (total_active_duration_ms_) request.set_active_duration_ms(*total_active_duration_ms_);
    if (accumulated_duration_ms_) {
        request.set_active_duration_since_start_ms(*accumulated_duration_ms_);
    }
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_TRACKING, request);
}

// Sends a tracking message that holds the derivations and the report interval but no command,
// segment id or durations, so it changes the reporting rate without asking for a start or a stop.
bool HmoClient::UpdateBatchRate(int32_t rate, const std::vector<SensorDataType>& types) {
    ::hmo::msg::SetTracking request;
    request.set_canonical_type(canonical_type_);
    for (SensorDataType type : types) {
        request.add_derivations(MapSensorDataTypeToDerivationType(type, false));
    }
    request.mutable_tracking_config()->set_report_interval(rate);
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_TRACKING, request);
}

// The common way out for this client's messages. A message that cannot be serialized is reported
// as a failure and nothing is sent; otherwise the result is that of SendMessageToNanoApp.
bool HmoClient::SendHmoMessageToNanoApp(::hmo::msg::ChreHostTag tag,
                                        const google::protobuf::MessageLite& message) {
    std::string bytes;
    if (!SerializeHmoMessage(message, &bytes)) return false;
    return SendMessageToNanoApp(static_cast<uint32_t>(tag), bytes.data(),
                                static_cast<uint32_t>(bytes.size()));
}

bool HmoClient::StartWorkout() {
    // A new workout counts from its beginning. With the flag down IsBelowLastTotal lets a first
    // total of 12 through even if 5000 is still stored from the workout before.
    workout_total_continues_ = false;
    return UpdateTracking(::hmo::msg::TRACKING_COMMAND_START, workout_config_, workout_types_);
}

bool HmoClient::StopWorkout() {
    workout_total_continues_ = false;
    // Reset before the request is built, so the stop message itself carries segment id 0.
    segment_id_ = 0;
    const bool sent =
            UpdateTracking(::hmo::msg::TRACKING_COMMAND_STOP, workout_config_, workout_types_);
    // Only now, because UpdateTracking reads the flag to decide whether the stop covers the
    // segment derivations.
    segment_derivations_ = false;
    return sent;
}

bool HmoClient::PauseWorkout() {
    return UpdateTracking(::hmo::msg::TRACKING_COMMAND_PAUSE, workout_config_, workout_types_);
}

bool HmoClient::ResumeWorkout() {
    if (!is_workout_paused_) {
        // Continuing a workout (a resumed start, a reconnection) rather than ending a pause: the
        // nanoapp learns the active time up to now.
        const uint64_t now_ms = GetElapsedRealtimeMilli();
        // One clock reading serves both the recalculation and the new start of the active stretch,
        // so the durations and the resume time in the message describe the same instant.
        RecalculateWorkoutDuration(now_ms);
        active_stretch_start_ms_ = now_ms;
    }
    // From here on a workout total below the stored one is held back by IsBelowLastTotal, since
    // the nanoapp continues an existing count.
    workout_total_continues_ = true;
    return UpdateTracking(::hmo::msg::TRACKING_COMMAND_RESUME, workout_config_, workout_types_);
}

// Forgets the segment values alone; the totals and statistics of the whole workout go on across
// segments.
void HmoClient::ClearSegmentOffsets() {
    last_segment_total_.reset();
    last_segment_stats_.reset();
}

// The types are mapped as whole-workout views, and the segment value is cleared together with its
// whole-workout partner. A leftover would otherwise go out as an offset in the next
// PushWorkoutOffset.
void HmoClient::ClearLastValues(const std::vector<SensorDataType>& types) {
    for (SensorDataType type : types) {
        switch (MapSensorDataTypeToDerivationType(type, false)) {
            case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
                last_workout_total_.reset();
                last_segment_total_.reset();
                break;
            case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_STATS:
                last_workout_stats_.reset();
                last_segment_stats_.reset();
                break;
            default:
                // The always-on total is kept: the daily count goes on across stops.
                break;
        }
    }
}

bool HmoClient::StartAlwaysOn() {
    return UpdateTracking(::hmo::msg::TRACKING_COMMAND_START, always_on_config_, always_on_types_);
}

bool HmoClient::StopAlwaysOn() {
    return UpdateTracking(::hmo::msg::TRACKING_COMMAND_STOP, always_on_config_, always_on_types_);
}

bool HmoClient::SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) {
    return UpdateBatchRate(
            static_cast<int32_t>(batching_period_s),
            counter == SensorCounterType::kWorkout ? workout_types_ : always_on_types_);
}

bool HmoClient::SubscribeForStreamingData(SensorCounterType counter) {
    // Streaming uses the same message as batching, with a report interval of 0.
    return UpdateBatchRate(
            0, counter == SensorCounterType::kWorkout ? workout_types_ : always_on_types_);
}

// The counter kind plays no part, because the request names the canonical type alone. The answer
// arrives in HandleSensorData as a flush-completed message and ends in HandleFlushAck.
bool HmoClient::FlushBatchBuffer(SensorCounterType) {
    ::hmo::msg::Flush request;
    request.set_canonical_type(canonical_type_);
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_FLUSH, request);
}

// ---- Offsets -----------------------------------------------------------------------------------

bool HmoClient::SetOffset(const SensorDataOffset& offset) {
    // Takes over an offset for later; nothing is sent here. PushWorkoutOffset and
    // PushAlwaysOnOffset deliver what is stored.
    if (!offset.value) return false;
    switch (MapSensorDataTypeToDerivationType(offset.data_type.data_type, false)) {
        case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_STATS:
            // A value that is not a statistic makes MakeStatsData return nothing, which clears the
            // stored statistics.
            last_workout_stats_ = MakeStatsData(offset);
            return true;
        case ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
            // Goes through UpdatePassiveOffset and not straight into the member, so that a
            // persisted total also reaches its file.
            UpdatePassiveOffset(MakeMetricValue(*offset.value));
            return true;
        case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
            last_workout_total_ = MakeMetricValue(*offset.value);
            return true;
        case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_DURATION: {
            // A duration is a whole number of milliseconds; any other value is refused rather
            // than read as one.
            const auto* duration_ms = std::get_if<uint32_t>(&*offset.value);
            if (!duration_ms) return false;
            total_active_duration_ms_ = static_cast<uint64_t>(*duration_ms);
            return true;
        }
        default:
            // Other views keep no offset in this client; they are accepted without effect, so that
            // one of them does not make a whole request fail.
            return true;
    }
}

// The one place where the always-on total changes because of a request or a received update.
// SetOffset and SaveLastReceivedMetricValue both come here, which keeps memory and file in step.
void HmoClient::UpdatePassiveOffset(const std::optional<::hmo::msg::MetricValue>& value) {
    if (!value) {
        // Forgotten in memory only: the file keeps the last total for the next push.
        last_always_on_total_.reset();
        return;
    }
    last_always_on_total_ = value;
    if (last_passive_update_path_.empty()) return;
    // Written in the background: the receive thread holds GlobalLock here and must not wait for
    // storage. The writer keeps the newest total until it is in the file (or its write failed),
    // and the file is read back only through it, so an older total never replaces a newer one.
    PersistentFileWriter::Instance().Write(last_passive_update_path_, value->SerializeAsString());
}

// Reloads the total first, so that one cleared in memory but still in the file is replayed. Having
// no total at all is a success: the nanoapp then has nothing to continue from.
bool HmoClient::PushAlwaysOnOffset() {
    ReadLastPassiveUpdateFromFile();
    if (!last_always_on_total_) return true;
    ::hmo::msg::SetTracking request;
    request.set_canonical_type(canonical_type_);
    for (SensorDataType type : always_on_types_) {
        request.add_derivations(MapSensorDataTypeToDerivationType(type, false));
    }
    if (!always_on_types_.empty()) *request.mutable_always_on_offset() = *last_always_on_total_;
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_TRACKING, request);
}

bool HmoClient::PushWorkoutOffset() {
    ::hmo::msg::SetTracking request;
    request.set_canonical_type(canonical_type_);
    for (SensorDataType type : workout_types_) {
        request.add_derivations(MapSensorDataTypeToDerivationType(type, false));
    }
    // Fields without a stored value stay absent instead of being sent as 0. The message goes out
    // even if all four are missing, and then merely lists the derivations.
    if (last_workout_total_) *request.mutable_workout_offset() = *last_workout_total_;
    if (last_segment_total_) *request.mutable_segment_offset() = *last_segment_total_;
    if (last_workout_stats_) *request.mutable_workout_stats_offset() = *last_workout_stats_;
    if (last_segment_stats_) *request.mutable_segment_stats_offset() = *last_segment_stats_;
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_TRACKING, request);
}

// ---- Configuration -----------------------------------------------------------------------------

void HmoClient::ReadSetAlgoConfigFromFile() {
    // After a failed write memory is newer than the file, and reading would bring the older
    // configuration back. The next successful write lifts the block.
    if (algo_config_file_stale_) return;
    const std::optional<std::string> content = ReadPersistentFile(algo_config_path_);
    if (!content) return;
    ::hmo::msg::SetConfigurations read;
    if (!read.ParseFromString(*content)) {
        // Treated as absent: what is in memory stays.
        ALOGW("%s: ignoring unreadable %s", name_.c_str(), algo_config_path_.c_str());
        return;
    }
    // Replaces the whole set, and only after the content has parsed completely, so a damaged file
    // cannot leave a half-filled configuration behind.
    configurations_ = std::move(read);
}

void HmoClient::WriteSetAlgoConfigToFile() {
    // Dereferences configurations_, so callers must have filled it first; the update methods and
    // HandlePersistentConfiguration do so with emplace.
    algo_config_file_stale_ =
            !WritePersistentFile(algo_config_path_, configurations_->SerializeAsString());
    if (algo_config_file_stale_) ALOGE("%s: cannot keep the configuration", name_.c_str());
}

void HmoClient::ReadLastPassiveUpdateFromFile() {
    if (last_passive_update_path_.empty()) return;
    // The newest total handed to the writer when the file does not hold it yet (written later,
    // or its write failed): the file would take the total back.
    const std::optional<std::string> content =
            PersistentFileWriter::Instance().Read(last_passive_update_path_);
    // Nothing stored yet: a total held in memory stays valid.
    if (!content) return;
    ::hmo::msg::MetricValue read;
    if (!read.ParseFromString(*content)) {
        ALOGW("%s: ignoring unreadable %s", name_.c_str(), last_passive_update_path_.c_str());
        return;
    }
    last_always_on_total_ = std::move(read);
}

bool HmoClient::SendConfigurations() {
    // Without any configuration there is nothing to deliver, which counts as success, so callers
    // do not record a failed push.
    if (!configurations_) return true;
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_CONFIGURATIONS, *configurations_);
}

bool HmoClient::PersistAndPushConfigurations() {
    // The whole set goes to the file before the reload, so that the reload cannot take back the
    // update just made.
    WriteSetAlgoConfigToFile();
    // After a failed write this returns at once because of the stale flag, and the update in
    // memory is the one that gets sent.
    ReadSetAlgoConfigFromFile();
    // Kept for the nanoapp, which gets the whole set when it connects: not a failure.
    if (!is_connected_) return true;
    return SendConfigurations();
}

bool HmoClient::PushCalibration() {
    // Picks up the stored set before sending, unless the last write failed and memory is the newer
    // copy.
    ReadSetAlgoConfigFromFile();
    return SendConfigurations();
}

// Like the other update methods, it changes its own part of the configuration set and then stores
// and sends the set as a whole, because the nanoapp receives the set in a single message.
bool HmoClient::UpdateHeartRateAlert(const ::hmo::msg::HeartRateAlertConfiguration& config) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // A client that did not subscribe to this setting ignores it. That is reported as success,
    // since nothing went wrong.
    if (!platform_subscriptions_.contains(PlatformConfig::kHeartRateAlertConfig)) return true;
    // Created only when missing: a fresh set in place of an existing one would lose the profile,
    // the pool length and the other parts.
    if (!configurations_) configurations_.emplace();
    *configurations_->mutable_heart_rate_alert() = config;
    return PersistAndPushConfigurations();
}

bool HmoClient::UpdateProfile(const ::hmo::msg::Profile& profile) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (!platform_subscriptions_.contains(PlatformConfig::kUserProfile)) return true;
    if (!configurations_) configurations_.emplace();
    *configurations_->mutable_profile() = profile;
    return PersistAndPushConfigurations();
}

bool HmoClient::UpdateSwimmingPoolLength(float meters) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (!platform_subscriptions_.contains(PlatformConfig::kSwimmingPoolLength)) return true;
    if (!configurations_) configurations_.emplace();
    configurations_->mutable_swimming_pool_length()->set_pool_length_m(meters);
    return PersistAndPushConfigurations();
}

bool HmoClient::UpdateOemCustomConfiguration(int32_t config_id, const std::vector<uint8_t>& data) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    if (!oem_subscriptions_.contains(static_cast<uint8_t>(config_id))) return true;
    if (!configurations_) configurations_.emplace();
    ::hmo::msg::OemCustomConfiguration* entry = nullptr;
    // An entry with the same id is overwritten in place, so repeated updates do not make the file
    // and the message grow. If ids 3 and 7 are stored, new data for 7 changes the second entry,
    // while id 9 adds a third.
    for (auto& existing : *configurations_->mutable_oem_custom_configurations()) {
        if (existing.config_id() == config_id) {
            entry = &existing;
            break;
        }
    }
    if (!entry) {
        entry = configurations_->add_oem_custom_configurations();
        entry->set_config_id(config_id);
    }
    entry->set_data(data.data(), data.size());
    return PersistAndPushConfigurations();
}

// Has to be called before the matching update method. Updates that arrive earlier are ignored and
// are not made up for when the subscription comes.
void HmoClient::SubscribeToPlatformConfig(PlatformConfig config) {
    auto lock = AcquireLock();
    if (lock.owns_lock()) platform_subscriptions_.insert(config);
}

void HmoClient::SubscribeToOemCustomConfig(uint8_t config_id) {
    auto lock = AcquireLock();
    if (lock.owns_lock()) oem_subscriptions_.insert(config_id);
}

// ---- Goals -------------------------------------------------------------------------------------

bool HmoClient::SendAddGoal(const GoalConfig& goal) {
    // Needs at least one threshold. AddGoal checks that before it stores a goal, and only the
    // first threshold is ever sent.
    const GoalThreshold& threshold = goal.thresholds.front();
    ::hmo::msg::AddGoal request;
    request.set_canonical_type(MapSensorDataTypeToCanonicalType(goal.data_type.data_type));
    request.set_derivation(
            MapSensorDataTypeToDerivationType(goal.data_type.data_type, goal.data_type.is_segment));
    request.set_float_threshold(threshold.threshold);
    // Kind 0 means reaching the threshold from below (at least), anything else at most. AddGoal
    // refuses kinds above 1, so 1 is the only other kind it lets through.
    request.set_threshold_kind(threshold.goal_kind == 0 ? ::hmo::msg::GOAL_THRESHOLD_KIND_GTE
                                                        : ::hmo::msg::GOAL_THRESHOLD_KIND_LTE);
    request.set_goal_id(threshold.goal_id);
    request.set_goal_param_1(static_cast<int32_t>(threshold.goal_field_3));
    request.set_goal_param_2(static_cast<int32_t>(threshold.goal_field_4));
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_ADD_GOAL, request);
}

bool HmoClient::AddGoal(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // Every check comes before the stored goals are touched: a refused goal changes nothing.
    if (goal.thresholds.empty()) return false;
    const GoalThreshold& threshold = goal.thresholds.front();
    // -1 is the segment-transition goal, which exists only per segment.
    if (threshold.goal_id == -1 && !goal.data_type.is_segment) return false;
    if (threshold.goal_kind > 1) return false;
    // Every stored goal is sent again on each reconnection: their number stays bounded.
    if (goals_.size() >= kMaxGoals && !goals_.contains(threshold.goal_id)) return false;
    // Stored before it is sent, and kept if sending fails: PushAllGoals then delivers it on the
    // next connection. A goal with an id already in use replaces the old one, which is why the
    // limit above does not apply to it.
    goals_[threshold.goal_id] = goal;
    return SendAddGoal(goal);
}

bool HmoClient::RemoveGoal(int32_t goal_id) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // An unknown id is a failure and sends nothing. A known goal is forgotten even if the message
    // cannot be sent, so it is not pushed again after a reconnection.
    if (goals_.erase(goal_id) == 0) return false;
    ::hmo::msg::RemoveGoal request;
    request.set_goal_id(goal_id);
    return SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_REMOVE_GOAL, request);
}

// Removes the stored goals with the same data type whose id and kind appear among the thresholds
// of `goal`. The threshold value itself is not compared. If nothing matches, the result is true.
bool HmoClient::RemoveGoal(const GoalConfig& goal) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    // The ids are collected first because RemoveGoal erases from goals_, which would invalidate
    // the iterator of a loop running over that map.
    std::vector<int32_t> ids;
    for (const auto& [id, stored] : goals_) {
        if (!(stored.data_type == goal.data_type)) continue;
        const GoalThreshold& kept = stored.thresholds.front();
        for (const GoalThreshold& named : goal.thresholds) {
            if (named.goal_id == id && named.goal_kind == kept.goal_kind) {
                ids.push_back(id);
                break;
            }
        }
    }
    bool removed = true;
    // The call stands before the &&, so a failure does not keep the remaining goals from being
    // removed: with ids 4, 5 and 6 and a failure at 4, both 5 and 6 are still tried and the result
    // is false. RemoveGoal takes the lock again, so GlobalLock must allow its holder to do that.
    for (int32_t id : ids) removed = RemoveGoal(id) && removed;
    return removed;
}

// Compares the data type alone, so goals on the whole workout and goals on a segment of that type
// both go.
bool HmoClient::RemoveGoalsOfDataTypes(const std::vector<SensorDataType>& types) {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return false;
    std::vector<int32_t> ids;
    for (SensorDataType type : types) {
        for (const auto& [id, goal] : goals_) {
            if (goal.data_type.data_type == type &&
                std::find(ids.begin(), ids.end(), id) == ids.end()) {
                // An id is listed once even if `types` names its data type twice; a second removal
                // would find nothing and turn the result to false.
                ids.push_back(id);
            }
        }
    }
    bool removed = true;
    for (int32_t id : ids) removed = RemoveGoal(id) && removed;
    return removed;
}

// Sends the stored goals again. One that cannot be sent does not stop the rest, and all of them
// stay stored for the next attempt.
void HmoClient::PushAllGoals() {
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    for (const auto& [id, goal] : goals_) {
        if (goal.thresholds.front().goal_kind > 1) continue;
        (void)SendAddGoal(goal);
    }
}

// ---- Geoid height ------------------------------------------------------------------------------

void HmoClient::SetMslConversionRequesterForTest(MslConversionRequester requester) {
    auto lock = AcquireLock();
    if (lock.owns_lock()) msl_conversion_requester_ = std::move(requester);
}

// The success flag is left unused: the height and the expiration distance are forwarded as the
// altitude service gives them, for a failed lookup too.
void HmoClient::OnGeoidHeightReceivedCallback(bool, double geoid_height_m, double latitude_deg,
                                              double longitude_deg, float expiration_distance_m) {
    ::hmo::msg::SetGeoidHeight answer;
    answer.set_geoid_height_m(static_cast<float>(geoid_height_m));
    answer.set_expiration_distance_m(expiration_distance_m);
    // The place is the one the nanoapp asked for, in its own unit: rounded, not truncated, so
    // that the round trip through degrees gives back exactly the numbers it sent.
    answer.set_lat_deg_e7(static_cast<int32_t>(std::lround(latitude_deg * 1e7)));
    // Fits in 32 bits: 180 degrees become 1800000000, below the limit of 2147483647.
    answer.set_lng_deg_e7(static_cast<int32_t>(std::lround(longitude_deg * 1e7)));
    if (!SendHmoMessageToNanoApp(::hmo::msg::CHRE_HOST_TAG_SET_GEOID_HEIGHT, answer)) {
        ALOGW("%s: geoid height not delivered", name_.c_str());
    }
}

// ---- Incoming messages -------------------------------------------------------------------------

void HmoClient::HandleSensorData(const void* message) {
    const auto* received = static_cast<const ::chre::fbs::NanoappMessageT*>(message);
    // Messages of other nanoapps are ignored, as is a missing message.
    if (!received || received->app_id != GetNanoappId()) return;
    const uint8_t* data = received->message.data();
    const size_t size = received->message.size();
    switch (received->message_type) {
        case ::hmo::msg::HMO_MSG_DATA_UPDATES_CHUNK:
            reassembly_.AppendChunk(data, size);
            break;
        // The end message carries data of its own, which Finish gets together with the chunks
        // appended before. Without a result from Finish there is nothing to decode, and the
        // undecodable counter stays as it is.
        case ::hmo::msg::HMO_MSG_DATA_UPDATES_END: {
            const std::optional<std::string_view> bytes = reassembly_.Finish(data, size);
            // Nothing of a batch that does not decode is used.
            if (bytes && !DecodeDataUpdates(*bytes, [this](const ::hmo::msg::DataUpdates& batch) {
                    HandleDataUpdates(batch);
                })) {
                ++undecodable_messages_;
            }
            break;
        }
        case ::hmo::msg::HMO_MSG_ACHIEVED_GOAL:
            HandleAchievedGoal(data, size);
            break;
        case ::hmo::msg::HMO_MSG_FLUSH_COMPLETED: {
            ::hmo::msg::FlushCompleted ack;
            // Every instance on the nanoapp can see this acknowledgement, so the type is compared
            // before a flush is taken as completed.
            if (ack.ParseFromArray(data, static_cast<int>(size)) && ack.has_canonical_type() &&
                ack.canonical_type() == canonical_type_) {
                HandleFlushAck();
            }
            break;
        }
        case ::hmo::msg::HMO_MSG_PERSISTENT_CONFIGURATION:
            HandlePersistentConfiguration(data, size);
            break;
        case ::hmo::msg::HMO_MSG_POLL_GEOID_HEIGHT:
            HandlePollGeoidHeight(data, size);
            break;
        default:
            // The _IGNORED variants and every unknown type.
            break;
    }
}

void HmoClient::RouteSharedMessage(const void* message,
                                   const std::vector<NanoappSensorClient*>& peers) {
    const auto* received = static_cast<const ::chre::fbs::NanoappMessageT*>(message);
    if (!received || (received->message_type != ::hmo::msg::HMO_MSG_DATA_UPDATES_CHUNK &&
                      received->message_type != ::hmo::msg::HMO_MSG_DATA_UPDATES_END)) {
        // Goals, flush acknowledgements, configurations and polls are rare: every instance
        // looks at them and the one they concern reacts.
        NanoappSensorClient::RouteSharedMessage(message, peers);
        return;
    }
    auto lock = AcquireLock();
    if (!lock.owns_lock()) return;
    // The peers are registered during start-up only: looked at once.
    if (shared_peers_.size() != peers.size()) {
        shared_peers_.clear();
        for (NanoappSensorClient* peer : peers) {
            // A peer of another class is kept as a null pointer. Leaving it out would make the two
            // sizes differ for good and rebuild the list on every message.
            shared_peers_.push_back(dynamic_cast<HmoClient*>(peer));
        }
    }
    // This instance joins the chunks for all of them, and decodes the batch once: the batch names
    // its canonical type, and the one instance of that type handles it.
    const uint8_t* data = received->message.data();
    const size_t size = received->message.size();
    if (received->message_type == ::hmo::msg::HMO_MSG_DATA_UPDATES_CHUNK) {
        reassembly_.AppendChunk(data, size);
        return;
    }
    const std::optional<std::string_view> bytes = reassembly_.Finish(data, size);
    if (!bytes) return;
    const bool decoded = DecodeDataUpdates(*bytes, [&](const ::hmo::msg::DataUpdates& batch) {
        if (!batch.has_canonical_type()) return;
        for (HmoClient* owner : shared_peers_) {
            if (owner != nullptr && owner->canonical_type_ == batch.canonical_type()) {
                // HandleDataUpdates takes no lock itself and relies on the one acquired at the
                // top. The search ends at the first match, so a batch is handled once.
                owner->HandleDataUpdates(batch);
                return;
            }
        }
    });
    // Counted on the instance that joined the chunks, because a batch that cannot be decoded does
    // not reveal whose it was.
    if (!decoded) ++undecodable_messages_;
}

void HmoClient::HandleDataUpdates(const ::hmo::msg::DataUpdates& batch) {
    // Without a base time the deltas have nothing to build on, and a batch of another canonical
    // type belongs to another instance.
    if (!batch.has_canonical_type() || batch.canonical_type() != canonical_type_ ||
        !batch.has_base_timestamp_us()) {
        return;
    }
    // A batch with an update that has no time is unusable as a whole; it is rejected before any
    // of its values is kept.
    for (const ::hmo::msg::DataUpdate& update : batch.updates()) {
        if (!update.has_timestamp_delta_us()) return;
    }
    std::vector<SensorEvent> events;
    events.reserve(static_cast<size_t>(batch.updates_size()));
    // Unsigned, so that a nanoapp's absurd deltas wrap instead of overflowing.
    uint64_t timestamp_us = static_cast<uint64_t>(batch.base_timestamp_us());
    for (const ::hmo::msg::DataUpdate& update : batch.updates()) {
        // A delta counts from the previous update, not from the base: base 1000000 with deltas 0,
        // 500 and 500 gives 1000000, 1000500 and 1001000. It is therefore added before the kind of
        // the update is looked at, as a skipped update still moves the time on.
        timestamp_us += static_cast<uint64_t>(update.timestamp_delta_us());
        if (update.has_int_value() || update.has_float_value() || update.has_bytes_value()) {
            HandleMetricData(timestamp_us, update, &events);
        } else if (update.has_stats()) {
            HandleStatsData(timestamp_us, update, &events);
        }
    }
    // The totals and statistics have been saved by now, so the offsets stay current even without a
    // callback to deliver to.
    if (callback_ == nullptr || events.empty()) return;
    CountSamples(events);
    // Availability is reported first, so that the receiver knows about a type's state before its
    // samples arrive.
    PublishAvailability(events);
    callback_->OnSensorEvent(SensorEventType::kMetricDataEvent, events);
}

void HmoClient::HandleMetricData(uint64_t timestamp_us, const ::hmo::msg::DataUpdate& update,
                                 std::vector<SensorEvent>* events) {
    const SensorDataType type =
            MapCanonicalTypeToSensorDataType(canonical_type_, update.derivation());
    // A view the host cannot name would make the whole batch undeliverable.
    if (type == SensorDataType::kUnsupported) return;
    // A total never goes back. After a reconnection the nanoapp continues from the total
    // replayed to it, but a value it sent before the replay reached it may already be on its way
    // and higher: the values that follow it are not delivered until they pass it again.
    if (IsBelowLastTotal(update)) return;
    SensorEvent event;
    event.data_type.data_type = type;
    // The id is passed on only for a segment view; a segment id on a whole-workout value does not
    // turn it into a segment value.
    if (update.has_segment_id() && IsSegmentDerivation(update.derivation())) {
        event.data_type.is_segment = true;
        event.data_type.segment_id = static_cast<uint32_t>(update.segment_id());
    }
    event.timestamp_ns = timestamp_us * 1000;
    // The nanoapp may leave the accuracy out; such a value counts as high accuracy.
    event.accuracy = update.has_metric_accuracy()
                             ? MapHmoMetricAccuracyToSensorAccuracy(update.metric_accuracy())
                             : SensorAccuracy::kHigh;
    if (update.has_int_value()) {
        // Reverses the cast in MakeMetricValue, so a count above 2147483647 arrives as the
        // positive number it stands for.
        event.payload = static_cast<uint32_t>(update.int_value());
    } else if (update.has_float_value()) {
        event.payload = update.float_value();
    } else {
        const std::string& bytes = update.bytes_value();
        event.payload = std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    events->push_back(std::move(event));
    // Reached only by values that were added to the events. One rejected above must not replace
    // the stored total, or the next comparison would start from the lower value.
    SaveLastReceivedMetricValue(update);
}

void HmoClient::SaveLastReceivedMetricValue(const ::hmo::msg::DataUpdate& update) {
    // Only the totals are kept (as the offsets replayed later): the value is built for them alone.
    switch (update.derivation()) {
        case ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL:
            last_segment_total_ = MetricValueOf(update);
            break;
        case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
            last_workout_total_ = MetricValueOf(update);
            break;
        case ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
            UpdatePassiveOffset(MetricValueOf(update));
            break;
        default:
            break;
    }
}

// Tells whether an update would take a total backwards. With 1200 stored, 1180 and 1199 are held
// back, while 1200 itself passes because equal is not below.
bool HmoClient::IsBelowLastTotal(const ::hmo::msg::DataUpdate& update) const {
    const std::optional<::hmo::msg::MetricValue>* last = nullptr;
    switch (update.derivation()) {
        case ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL:
            // Before a resume the stored total may belong to an earlier workout, so a lower value
            // is legitimate.
            if (!workout_total_continues_) return false;
            last = &last_workout_total_;
            break;
        case ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL:
            last = &last_always_on_total_;
            break;
        default:
            // Segment totals start over with each segment, and the other views are not totals, so
            // neither is compared.
            return false;
    }
    // With no stored total there is nothing to fall below, and the first value passes.
    if (!*last) return false;
    // Read by presence, as the value itself is: the integer first.
    if (update.has_int_value()) {
        // Compared only with a stored value of the same kind. If the stored total is a float and
        // the update an integer, the update passes.
        return (*last)->has_int_value() && update.int_value() < (*last)->int_value();
    }
    if (update.has_float_value()) {
        return (*last)->has_float_value() && update.float_value() < (*last)->float_value();
    }
    // Raw bytes have no order, so they are let through.
    return false;
}

void HmoClient::HandleStatsData(uint64_t timestamp_us, const ::hmo::msg::DataUpdate& update,
                                std::vector<SensorEvent>* events) {
    // Statistics without a value make no event and leave the stored ones untouched.
    if (!update.stats().has_stats_value()) return;
    const SensorDataType type =
            MapCanonicalTypeToSensorDataType(canonical_type_, update.derivation());
    const ::hmo::msg::StatsValue& value = update.stats().stats_value();
    // Unlike in HandleMetricData, a view without a data type merely skips the event here; the
    // statistics are still saved at the end.
    if (type != SensorDataType::kUnsupported &&
        (value.has_int_stats() || value.has_float_stats())) {
        SensorEvent event;
        event.data_type.data_type = type;
        if (update.has_segment_id() && IsSegmentDerivation(update.derivation())) {
            event.data_type.is_segment = true;
            event.data_type.segment_id = static_cast<uint32_t>(update.segment_id());
        }
        event.timestamp_ns = timestamp_us * 1000;
        event.accuracy = SensorAccuracy::kHigh;
        if (value.has_int_stats()) {
            const auto& s = value.int_stats();
            // The sample count is not part of the event. It stays with the statistics saved below,
            // for the next PushWorkoutOffset.
            event.payload = Stats<int32_t>{s.minimum(), s.maximum(), s.average()};
        } else {
            const auto& s = value.float_stats();
            event.payload = Stats<float>{s.minimum(), s.maximum(), s.average()};
        }
        events->push_back(std::move(event));
    }
    SaveLastReceivedStatsValue(update);
}

void HmoClient::SaveLastReceivedStatsValue(const ::hmo::msg::DataUpdate& update) {
    const ::hmo::msg::StatsData& stats = update.stats();
    const bool has_content = stats.stats_value().has_int_stats() ||
                             stats.stats_value().has_float_stats() ||
                             stats.has_num_sample_data_points();
    // An empty message must not overwrite usable statistics, which are replayed to the nanoapp as
    // offsets.
    if (!has_content) return;
    if (update.derivation() == ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_STATS) {
        last_segment_stats_ = stats;
    } else if (update.derivation() == ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_STATS) {
        last_workout_stats_ = stats;
    }
}

void HmoClient::HandleAchievedGoal(const uint8_t* data, size_t size) {
    ::hmo::msg::AchievedGoal achieved;
    if (!achieved.ParseFromArray(data, static_cast<int>(size)) || !achieved.has_goal_id()) {
        ++undecodable_messages_;
        return;
    }
    // Every instance on the nanoapp sees every achieved goal; the one holding the id reacts.
    const auto found = goals_.find(achieved.goal_id());
    if (found == goals_.end()) return;
    // Moved out before the erase, which destroys the map entry that `found` points to.
    const GoalConfig goal = std::move(found->second);
    // A goal fires once. Were it kept, PushAllGoals would set it again on the next connection. It
    // is removed even when there is no callback to tell.
    goals_.erase(found);
    if (callback_ == nullptr) return;
    const GoalThreshold& threshold = goal.thresholds.front();
    SensorEvent event;
    // The event takes its data type, threshold and kind from the stored goal; the message supplies
    // the id and the time.
    event.data_type = goal.data_type;
    event.timestamp_ns = static_cast<uint64_t>(achieved.timestamp_ns());
    event.accuracy = SensorAccuracy::kUnknown;
    event.payload = ThresholdEvent{threshold.goal_id, threshold.goal_kind, threshold.threshold, 0};
    callback_->OnSensorEvent(SensorEventType::kGoalEvent, {event});
}

void HmoClient::HandlePersistentConfiguration(const uint8_t* data, size_t size) {
    ::hmo::msg::PersistentConfiguration received;
    if (!received.ParseFromArray(data, static_cast<int>(size))) {
        ++undecodable_messages_;
        return;
    }
    if (!received.has_canonical_type() || received.canonical_type() != canonical_type_) return;
    // The nanoapp's own state becomes one part of the set, next to the profile and the other
    // settings, and returns to it with the next SendConfigurations.
    if (!configurations_) configurations_.emplace();
    *configurations_->mutable_persistent_configuration() = std::move(received);
    // Stored but not sent back at once, since the nanoapp has just supplied it.
    WriteSetAlgoConfigToFile();
}

void HmoClient::HandlePollGeoidHeight(const uint8_t* data, size_t size) {
    ::hmo::msg::PollGeoidHeight poll;
    if (!poll.ParseFromArray(data, static_cast<int>(size))) {
        ++undecodable_messages_;
        return;
    }
    // A poll for another canonical type is left to the instance concerned. The requester is also
    // tested, because calling an empty std::function throws.
    if (!poll.has_canonical_type() || poll.canonical_type() != canonical_type_ ||
        !msl_conversion_requester_) {
        return;
    }
    // From units of 1e-7 degree to degrees: 473769000 becomes 47.3769. The answer comes later,
    // through OnGeoidHeightReceivedCallback.
    msl_conversion_requester_(poll.lat_deg_e7() / 1e7, poll.lng_deg_e7() / 1e7);
}

// ---- Availability and counters -----------------------------------------------------------------

void HmoClient::PublishAvailability(const std::vector<SensorEvent>& events) {
    // One report per message with the changes in the order the samples make them. An off-body
    // sample makes its type unavailable; any other sample makes its type available, together with
    // every type of the message seen available before it (so that a type that went off body and
    // back within the message reads available again). The shared table suppresses what it
    // already reported, so it is asked only when a sample can change something: for a type new to
    // the message, and after an off-body sample of a type already seen available. The lists hold
    // distinct data types, so they fit on the stack.
    constexpr size_t kMaxTypes = static_cast<size_t>(SensorDataType::kNumSensorDataTypes);
    // Read once, so that all records of a message share the same time.
    const uint64_t now_ns = GetElapsedRealtimeNano();
    std::vector<Availability> records;
    std::array<SensorDataType, kMaxTypes> available_types;
    size_t available_count = 0;  // distinct, in the order first seen
    std::array<SensorDataType, kMaxTypes> off_body_types;
    size_t off_body_count = 0;  // reported off body since the available ones were last asked
    // Looks at the first `count` entries only; the rest of the array has not been set.
    const auto contains = [](const auto& types, size_t count, SensorDataType type) {
        return std::find(types.begin(), types.begin() + count, type) != types.begin() + count;
    };
    const auto append = [&records](std::vector<Availability>&& more) {
        if (records.empty()) {
            records = std::move(more);
        } else {
            records.insert(records.end(), more.begin(), more.end());
        }
    };
    bool ask_available = false;
    for (const SensorEvent& event : events) {
        const SensorDataType type = event.data_type.data_type;
        // Also protects the fixed arrays: with distinct types below kMaxTypes, neither list can
        // hold more than kMaxTypes entries.
        if (static_cast<size_t>(type) >= kMaxTypes) continue;  // no such data type
        if (event.accuracy == SensorAccuracy::kNoContact) {
            // Further off-body samples of a type already reported add nothing until an available
            // sample takes it off the list.
            if (contains(off_body_types, off_body_count, type)) continue;
            off_body_types[off_body_count++] = type;
            append(BuildAvailabilityUpdates(std::span(&type, 1), now_ns,
                                            AvailabilityStatus::kUnavailableDeviceOffBody));
            // Remembers that a type reported available has just gone off body, so the next good
            // sample has to ask again although its own type may not be new.
            ask_available = ask_available || contains(available_types, available_count, type);
            continue;
        }
        if (!contains(available_types, available_count, type)) {
            available_types[available_count++] = type;
            ask_available = true;
        }
        // Good samples of known types with no off-body change in between end here, which keeps
        // long batches cheap.
        if (!ask_available) continue;
        ask_available = false;
        // For the samples A good, A off body, B good, the first asks for A, the second reports A
        // unavailable, and the third asks for A and B together, so A reads available again.
        append(BuildAvailabilityUpdates(std::span(available_types.data(), available_count),
                                        now_ns, AvailabilityStatus::kAvailable));
        // Every type seen available is available again.
        off_body_count = static_cast<size_t>(
                std::remove_if(off_body_types.begin(), off_body_types.begin() + off_body_count,
                               [&](SensorDataType t) {
                                   return contains(available_types, available_count, t);
                               }) -
                off_body_types.begin());
    }
    // Nothing changed, nothing reported: an empty update is not passed on.
    if (callback_ && !records.empty()) callback_->OnAvailabilityUpdate(records);
}

void HmoClient::CountSamples(const std::vector<SensorEvent>& events) {
    uint64_t workout = 0;
    uint64_t always_on = 0;
    for (const SensorEvent& event : events) {
        // Whatever is not one of the workout types counts as always-on.
        if (Contains(workout_types_, event.data_type.data_type)) {
            ++workout;
        } else {
            ++always_on;
        }
    }
    workout_samples_ += workout;
    always_on_samples_ += always_on;
    // A batch raises the counter of each kind it contains: three workout and two always-on samples
    // add 3 and 2 to the sample counters and 1 to both batch counters.
    if (workout > 0) ++workout_batches_;
    if (always_on > 0) ++always_on_batches_;
}

// ---- Dump --------------------------------------------------------------------------------------

void HmoClient::HandleDebugDump(int fd, const char**, uint32_t) const {
    dprintf(fd, "Canonical type: %s (%d)\n",
            ::hmo::msg::CanonicalType_Name(canonical_type_).c_str(),
            static_cast<int>(canonical_type_));
    dprintf(fd, "Segment derivations: %s, segment id: %u\n", segment_derivations_ ? "yes" : "no",
            segment_id_);
    std::string ids;
    for (const auto& [id, goal] : goals_) ids += " " + std::to_string(id);
    dprintf(fd, "Goals: %zu%s\n", goals_.size(), ids.c_str());
    dprintf(fd, "Last always-on total: %s\n", MetricValueText(last_always_on_total_).c_str());
    dprintf(fd, "Last workout total: %s, segment total: %s\n",
            MetricValueText(last_workout_total_).c_str(),
            MetricValueText(last_segment_total_).c_str());
    dprintf(fd, "Last workout stats: %s\n", StatsText(last_workout_stats_).c_str());
    dprintf(fd, "Last segment stats: %s\n", StatsText(last_segment_stats_).c_str());
    // Shows which parts are present, not what they contain, so personal settings stay out of the
    // dump.
    if (configurations_) {
        dprintf(fd,
                "Configuration: persistent %s, custom %d, profile %s, heart rate alert %s, "
                "pool length %s%s\n",
                configurations_->has_persistent_configuration() ? "yes" : "no",
                configurations_->oem_custom_configurations_size(),
                configurations_->has_profile() ? "yes" : "no",
                configurations_->has_heart_rate_alert() ? "yes" : "no",
                configurations_->has_swimming_pool_length() ? "yes" : "no",
                algo_config_file_stale_ ? " (file not updated)" : "");
    } else {
        dprintf(fd, "Configuration: none\n");
    }
    // When instances share a nanoapp, undecodable data batches appear here for the instance that
    // joins the chunks, which need not be the one whose type they carried.
    dprintf(fd, "Dropped messages: %u undecodable, %u oversized batches\n", undecodable_messages_,
            reassembly_.DroppedBatches());
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
