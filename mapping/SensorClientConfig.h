// What a tracking request asks of the clients: per data type offsets and the tracking
// configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "mapping/SensorDataType.h"
#include "mapping/SensorEvent.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The value a client resumes counting from. Alternatives in a fixed index order.
using OffsetValue = std::variant<float,                 // 0
                                 uint32_t,              // 1
                                 std::vector<uint8_t>,  // 2
                                 Stats<int32_t>,        // 3
                                 Stats<float>>;         // 4

struct SensorDataOffset {
    AggregatedDataType data_type;  // segment_id carries the aggregation id for aggregations
    uint32_t num_sample_data_points = 0;       // statistics offsets only
    uint64_t active_tracking_duration_ms = 0;  // statistics offsets only
    std::optional<OffsetValue> value;          // absent: tracked, but no offset
};

// Values 0..4, passed to the nanoapps unchanged; 0 stands for no exercise.
using WorkoutMode = int32_t;

struct SensorTrackingConfig {
    WorkoutMode workout_mode = 0;
    bool enable_gps_control = false;
    // Above 1000: batch with a period of max_report_latency_ms / 1000 seconds; else stream.
    uint32_t max_report_latency_ms = 0;
    int32_t hal_exercise_type = 0;
    int32_t trovik_exercise_type = 0;  // the algorithm library's exercise type, 1..6
    bool config_flag = false;          // turns the offloading client's workout streaming on
};

struct SensorClientConfig {
    std::vector<SensorDataOffset> offsets;  // one entry per requested data type, request order
    SensorTrackingConfig tracking_config;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
