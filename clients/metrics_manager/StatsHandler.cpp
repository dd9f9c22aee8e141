/*
 * Keeps two optional records, one for the workout and one for the current segment, and moves
 * statistics between nanoapp messages, platform offsets and SensorEvents. A record is absent,
 * present with timestamp 0, or valid once a message or accepted offset has given it a nonzero
 * timestamp. Statistics and offsets go to one record, picked by their segment mark, while sample
 * counts go to whichever records exist at that moment. The traits row decides what is read and how
 * offsets are stored.
 */
#include "clients/metrics_manager/StatsHandler.h"

#include <stdio.h>

#include <type_traits>
#include <variant>

#include "mapping/NanoappTypeMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// The offset value alternative that carries a handler's statistics.
template <typename T>
constexpr size_t kStatsOffsetIndex = std::is_same_v<T, float> ? 4 : 3;
// These pin the numeric indexes: if the alternatives of OffsetValue were reordered, the build
// would stop here instead of the offset check testing for another type.
static_assert(std::is_same_v<std::variant_alternative_t<3, OffsetValue>, Stats<int32_t>>);
static_assert(std::is_same_v<std::variant_alternative_t<4, OffsetValue>, Stats<float>>);

// printf arguments for the dump lines: %d for whole numbers, a double for the float formats.
int DumpValue(int32_t value) { return value; }
double DumpValue(float value) { return value; }

}  // namespace

template <typename T>
SensorEvent StatsHandler<T>::GetStatsSensorEvent(
        const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
    SensorEvent event;
    event.data_type = {traits_.event_data_type, 0, false};
    event.timestamp_ns = msg.timestamp_ns();
    event.accuracy = SensorAccuracy::kHigh;
    const Stats<T> stats = traits_.read_stats(msg);
    event.payload = stats;

    bool is_segment = false;
    // An aggregation lacking either its type or its segment id counts as whole workout, and the
    // event keeps segment id 0.
    if (msg.has_aggregation() && msg.aggregation().has_aggregation_type() &&
        msg.aggregation().has_segment_id()) {
        is_segment = GetAggregationInfoType(msg.aggregation().aggregation_type());
        event.data_type.is_segment = is_segment;
        // The id is copied even when the type maps to the whole workout, so is_segment, not a
        // nonzero id, tells the two apart.
        event.data_type.segment_id = msg.aggregation().segment_id();
    }

    std::optional<AggregateStats<T>>& span =
            is_segment ? last_received_segment_stats_ : last_received_stats_;
    if (!span) span.emplace();
    // Only the timestamp and the statistics are overwritten; the sample count and active duration
    // of an existing span survive the message.
    span->timestamp_ns = msg.timestamp_ns();
    span->stats = stats;
    return event;
}

template <typename T>
void StatsHandler<T>::IncrementNumSampleDataPoints(
        const ::orx_hal::metrics_manager::Response& response) {
    const auto count = static_cast<uint32_t>(response.instant_data_size());
    // With a count of 10 and 3 instant entries the span ends at 13; entries arriving while a span
    // is absent are not made up later.
    if (last_received_stats_) last_received_stats_->num_sample_data_points += count;
    if (last_received_segment_stats_) last_received_segment_stats_->num_sample_data_points += count;
}

template <typename T>
bool StatsHandler<T>::ValidateAndSaveStatsOffset(const std::optional<SensorDataOffset>& offset) {
    if (!offset) return false;
    std::optional<AggregateStats<T>>& span =
            offset->data_type.is_segment ? last_received_segment_stats_ : last_received_stats_;
    if (traits_.initialize_span_before_offset_check && !span) span.emplace();
    // The index is tested before std::get, which throws on a mismatch. A Stats<int32_t> offset
    // (index 3) given to a float handler (index 4) is refused here.
    if (!offset->value || offset->value->index() != kStatsOffsetIndex<T>) return false;
    // Handlers that check first create the span only for an accepted offset.
    if (!span) span.emplace();
    span->timestamp_ns = 1;
    span->stats = std::get<kStatsOffsetIndex<T>>(*offset->value);
    switch (traits_.offset_counts) {
        case StatsOffsetCounts::kZero:
            span->num_sample_data_points = 0;
            span->active_tracking_duration_ms = 0;
            break;
        case StatsOffsetCounts::kKeep:
            break;
        case StatsOffsetCounts::kFromOffset:
            span->num_sample_data_points = offset->num_sample_data_points;
            break;
    }
    return true;
}

template <typename T>
void StatsHandler<T>::InitializeLastReceivedStats() {
    last_received_stats_.emplace();
    last_received_segment_stats_.emplace();
}

template <typename T>
void StatsHandler<T>::InitializeLastReceivedSegmentStats() {
    last_received_segment_stats_.emplace();
}

template <typename T>
void StatsHandler<T>::ResetLastReceivedStats() {
    last_received_stats_.reset();
    last_received_segment_stats_.reset();
}

template <typename T>
bool StatsHandler<T>::IsLastReceivedStatsValid() const {
    return last_received_stats_ && last_received_stats_->timestamp_ns != 0;
}

template <typename T>
bool StatsHandler<T>::IsLastReceivedSegmentStatsValid() const {
    return last_received_segment_stats_ && last_received_segment_stats_->timestamp_ns != 0;
}

template <typename T>
void StatsHandler<T>::HandleDebugDump(int fd, const char**, uint32_t) const {
    if (!last_received_stats_) {
        dprintf(fd, "%s", traits_.empty_line);
        return;
    }
    const AggregateStats<T>& span = *last_received_stats_;
    if (span.timestamp_ns == 0) {
        dprintf(fd, "%s", traits_.invalid_line);
        return;
    }
    const auto timestamp = static_cast<unsigned long long>(span.timestamp_ns);
    // The flag must agree with the row's format string: dprintf cannot check the arguments it
    // gets, and a missing or extra duration would pair the later values with the wrong
    // conversions.
    if (traits_.value_line_has_duration) {
        dprintf(fd, traits_.value_line, timestamp, span.num_sample_data_points,
                static_cast<unsigned long long>(span.active_tracking_duration_ms),
                DumpValue(span.stats.minimum), DumpValue(span.stats.maximum),
                DumpValue(span.stats.average));
    } else {
        dprintf(fd, traits_.value_line, timestamp, span.num_sample_data_points,
                DumpValue(span.stats.minimum), DumpValue(span.stats.maximum),
                DumpValue(span.stats.average));
    }
}

// The member bodies are visible only here, so these instantiations provide the code that the
// header's extern declarations refer to; another value type would need its own line.
template class StatsHandler<float>;
template class StatsHandler<int32_t>;

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
