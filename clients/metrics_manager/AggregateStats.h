// The remembered statistics of one span (the whole workout or the current segment) of one
// running metric, as the metrics manager's statistics handlers keep them and push them back to the
// nanoapp as offsets.
#pragma once

#include <cstdint>

#include "mapping/SensorEvent.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// T is int32_t or float.
template <typename T>
struct AggregateStats {
    // The timestamp of the message the statistics came from; 1 when they came from an offset;
    // 0 when the span was only initialised (the span is then not valid).
    uint64_t timestamp_ns = 0;
    uint32_t num_sample_data_points = 0;
    uint64_t active_tracking_duration_ms = 0;
    Stats<T> stats;

    bool operator==(const AggregateStats&) const = default;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
