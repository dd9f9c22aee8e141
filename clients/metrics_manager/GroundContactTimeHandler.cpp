/*
 * Binds the StatsHandler<int32_t> logic to ground contact time through a constant table with the
 * event type, the response reader, the offset rules and the dump texts, which the constructor
 * passes to the base class.
 */
#include "clients/metrics_manager/GroundContactTimeHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// The value type and value_line go together: int32_t statistics need the %d conversions for
// minimum, maximum and average, where a float handler needs %f forms.
const StatsHandlerTraits<int32_t> kTraits = {
        .event_data_type = SensorDataType::kGroundContactTimeStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    return StatsFromMessage(msg.ground_contact_time().stats());
                },
        .initialize_span_before_offset_check = false,
        .offset_counts = StatsOffsetCounts::kFromOffset,  // the offset's sample count
        .empty_line = "last_received_ground_contact_time_stats_: empty\n",
        .invalid_line = "last_received_ground_contact_time_stats_: invalid\n",
        .value_line =
                "last received GroundContactTimeStats: timestamp_ns: %llu"
                ", num_sample_data_points: %u, min_value %d, max_value: %d, avg_value: %d\n",
        .value_line_has_duration = false,
};

}  // namespace

GroundContactTimeHandler::GroundContactTimeHandler() : StatsHandler<int32_t>(kTraits) {}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
