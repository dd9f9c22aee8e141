/*
 * Feeds ground contact balance statistics into the shared StatsHandler<float> logic: a constant
 * table holds the event type, the reader for the response, the offset rules and the dump texts,
 * and the constructor hands it to the base class.
 */
#include "clients/metrics_manager/GroundContactBalanceHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

const StatsHandlerTraits<float> kTraits = {
        .event_data_type = SensorDataType::kGroundContactBalanceStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    // Presence is not tested here. MetricsManagerClient asks for an event only
                    // once has_stats() is true, since an unset message would read as default
                    // values.
                    return StatsFromMessage(msg.ground_contact_balance().stats());
                },
        .initialize_span_before_offset_check = false,
        .offset_counts = StatsOffsetCounts::kFromOffset,  // the offset's sample count
        .empty_line = "last_received_ground_contact_balance_stats_: empty\n",
        .invalid_line = "last_received_ground_contact_balance_stats_: invalid\n",
        .value_line =
                "last received GroundContactBalanceStats: timestamp_ns: %llu"
                ", num_sample_data_points: %u, min_value %1f, max_value: %1f"
                ", avg_value: %1f\n",
        .value_line_has_duration = false,
};

}  // namespace

GroundContactBalanceHandler::GroundContactBalanceHandler() : StatsHandler<float>(kTraits) {}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
