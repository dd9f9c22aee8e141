/*
 * Sets up the shared float handler for vertical ratio through its traits row alone.
 */
#include "clients/metrics_manager/VerticalRatioHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// An accepted offset carrying 25 samples sets the span's count to 25, whatever it was, and later
// instant entries add to that. The value line has no slot for the active duration, so its flag
// must stay false or the duration would be passed where the minimum is expected.
const StatsHandlerTraits<float> kTraits = {
        .event_data_type = SensorDataType::kVerticalRatioStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    return StatsFromMessage(msg.vertical_ratio().stats());
                },
        .initialize_span_before_offset_check = false,
        .offset_counts = StatsOffsetCounts::kFromOffset,  // the offset's sample count
        .empty_line = "last_received_vertical_ratio_stats_: empty\n",
        .invalid_line = "last_received_vertical_ratio_stats_: invalid\n",
        .value_line =
                "last received VerticalRatioStats: timestamp_ns: %llu"
                ", num_sample_data_points: %u, min_value %.1f, max_value: %.1f"
                ", avg_value: %.1f\n",
        .value_line_has_duration = false,
};

}  // namespace

VerticalRatioHandler::VerticalRatioHandler() : StatsHandler<float>(kTraits) {}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
