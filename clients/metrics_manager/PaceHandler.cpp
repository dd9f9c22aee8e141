/*
 * Supplies the traits row that makes the shared StatsHandler<float> report pace; the class adds no
 * logic of its own, so events, offsets and dumps run through the base.
 */
#include "clients/metrics_manager/PaceHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// A refused offset for an absent workout span still creates it with timestamp 0, so the dump then
// prints the invalid line instead of the empty one.
const StatsHandlerTraits<float> kTraits = {
        .event_data_type = SensorDataType::kPaceStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    return StatsFromMessage(msg.pace_speed().pace());
                },
        .initialize_span_before_offset_check = true,
        .offset_counts = StatsOffsetCounts::kZero,  // sample count and active duration 0
        .empty_line = "last_received_pace_stats_: empty\n",
        .invalid_line = "last_received_pace_stats_: invalid\n",
        .value_line =
                "last_received_pace_stats_: timestamp_ns %llu, num_sample_data_points: %u"
                ", active_tracking_duration_ms: %llu, min_pace: %.1f, max_pace: %.1f"
                ", avg_pace: %.1f\n",
        .value_line_has_duration = true,
};

}  // namespace

PaceHandler::PaceHandler() : StatsHandler<float>(kTraits) {}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
