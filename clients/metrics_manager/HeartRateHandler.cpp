/*
 * Binds the StatsHandler<float> logic to heart rate through a constant table of reader, offset
 * rules and dump texts, passed on by the constructor. Its span is initialized before the offset
 * check, and its dump includes a duration.
 */
#include "clients/metrics_manager/HeartRateHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// value_line_has_duration has to match value_line: the text has a conversion for the active
// tracking duration, and a wrong flag would pair conversions with the wrong arguments.
const StatsHandlerTraits<float> kTraits = {
        .event_data_type = SensorDataType::kHeartRateStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    return StatsFromMessage(msg.heart_rate().stats());
                },
        .initialize_span_before_offset_check = true,
        .offset_counts = StatsOffsetCounts::kFromOffset,  // the offset's sample count
        .empty_line = "last_received_heart_rate_stats_: empty\n",
        .invalid_line = "last_received_heart_rate_stats_: invalid\n",
        .value_line =
                "last received HeartRateStats: timestamp_ns: %llu"
                ", num_sample_data_points: %u, active_tracking_duration_ms: %llu"
                ", min_value %.1f, max_value: %.1f, avg_value: %.1f\n",
        .value_line_has_duration = true,
};

}  // namespace

HeartRateHandler::HeartRateHandler() : StatsHandler<float>(kTraits) {}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
