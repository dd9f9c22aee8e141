/*
 * Configures the shared handler for whole-number cadence and widens its segment initialization:
 * through the virtual override, a call for a fresh segment record replaces the workout record as
 * well.
 */
#include "clients/metrics_manager/StepsPerMinuteHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// An offset accepted on a span with 40 samples replaces the statistics and leaves the count at 40;
// on an absent span the count starts at 0. A refused offset leaves an absent span absent.
const StatsHandlerTraits<int32_t> kTraits = {
        .event_data_type = SensorDataType::kStepsPerMinuteStats,
        .read_stats =
                [](const ::orx_hal::metrics_manager::Response::TimestampedStatsData& msg) {
                    return StatsFromMessage(msg.steps_per_minute().stats());
                },
        .initialize_span_before_offset_check = false,
        .offset_counts = StatsOffsetCounts::kKeep,  // sample count and active duration kept
        .empty_line = "last_received_spm_stats_: empty\n",
        .invalid_line = "last_received_spm_stats_: invalid\n",
        .value_line =
                "last_received_spm_stats_: timestamp_ns %llu, num_sample_data_points: %u"
                ", active_tracking_duration_ms: %llu, min_spm: %d, max_spm: %d"
                ", avg_spm: %d\n",
        .value_line_has_duration = true,
};

}  // namespace

StepsPerMinuteHandler::StepsPerMinuteHandler() : StatsHandler<int32_t>(kTraits) {}

// A new segment restarts the cadence statistics of the workout too.
void StepsPerMinuteHandler::InitializeLastReceivedSegmentStats() { InitializeLastReceivedStats(); }

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
