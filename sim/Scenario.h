// A scenario for the simulator's runner: the watch (device type), the nanoapps on its context
// hub with the person they measure, and the timed steps the platform takes (service calls,
// waits, faults). Read from a JSON file; see Scenario::Parse for the format.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_auto_utils.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmo_msg.pb.h"
#include "sim/DebugLogWriter.h"
#include "sim/JsonReader.h"
#include "sim/PersonModel.h"
#include "sim/Route.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The person the nanoapps measure, and how fast their time runs.
struct PersonConfig {
    PersonModel::Options model;
    // Simulated time per real time: 1 runs in real time, 3600 runs an hour per second.
    uint32_t time_scale = 1;
    // Simulated time between two samples of every nanoapp.
    uint64_t sample_period_ms = 1000;

    // Real time between two samples (a whole number of milliseconds, checked when read).
    std::chrono::milliseconds TickInterval() const {
        return std::chrono::milliseconds(sample_period_ms / time_scale);
    }
};

// One nanoapp of the simulated context hub.
struct NanoappConfig {
    enum class Kind {
        kDistance,
        kElevation,
        kHmo,
        kActivityRecognition,
        kThreshold,
        kMetricsManager,
        kTrajectory,
        kCardioLoad,
        // The algorithm library (0x003000), which may share its id with an hmo nanoapp.
        kAlgoLib,
        kAutoPause,
        kHeartRateConfiguration,
        // The always-on night-time SpO2, skin temperature and UDPA nanoapps.
        kNighttimeSpo2,
        kSkinTemp,
        kUdpa,
        // Nanoapps that only follow workouts and record what they are told.
        kWaterDetection,
        kOffloading
    };

    Kind kind = Kind::kHmo;
    uint32_t app_number = 0;
    // The metric types an hmo nanoapp serves (empty for the other kinds).
    std::vector<::hmo::msg::CanonicalType> canonical_types;
    // The segment totals a metrics_manager nanoapp measures, by their protocol names
    // ("distance", "steps", ...); absent: all of them.
    std::optional<std::vector<std::string>> segment_totals;
    // The loop a trajectory nanoapp's person runs; absent: the nanoapp's default.
    std::optional<Route::Options> route;
    // Listed as enabled by the hub when the host asks.
    bool enabled = true;
};

// A fault injected by the context hub or a nanoapp.
struct FaultConfig {
    enum class Kind {
        kDropConnection,        // the hub closes the host's connection
        kRefuseConnections,     // the hub refuses connections for duration_ms
        kDisableNanoapp,        // the nanoapp is unloaded: it forgets its state and is listed
                                // as disabled from now on
        kEnableNanoapp,         // listed as enabled again (the host learns it on its next list)
        kWithholdFlushAnswers,  // flushes stay unanswered (or are answered again)
        kSendMalformed,         // a malformed message from the hub
        kStopReading,           // the hub stops reading what the host sends (or reads again)
    };
    enum class Malformed {
        kContainer,  // a host message whose root offset points outside the buffer
        kTruncated,  // the first half of a nanoapp message
        kPayload,    // a well-formed nanoapp message whose payload is given bytes
    };

    Kind kind = Kind::kDropConnection;
    uint64_t duration_ms = 0;
    // The nanoapp concerned; absent for withhold_flush_answers means every nanoapp.
    std::optional<uint32_t> app_number;
    bool withhold = true;
    // stop_reading: true stalls the hub, false makes it read again.
    bool stalled = true;
    Malformed malformed = Malformed::kContainer;
    uint32_t message_type = 0;
    std::vector<uint8_t> payload;
};

// One IHealthServices operation with its arguments, read from the scenario. `listener` is the
// runner's listener (for setDataListener); getters put their result in `*result`.
using ServiceCall = std::function<ndk::ScopedAStatus(
        hal::IHealthServices& service,
        const std::shared_ptr<hal::IHealthServicesCallback>& listener, Json* result)>;

struct Step {
    enum class Kind {
        kCall,
        kWait,
        kWaitForFlush,
        kWaitForAutoExercise,
        kWaitForAggregation,
        kFault,
        kDebugLog
    };

    Kind kind = Kind::kWait;
    // When to start the step, in milliseconds since the start of the run; absent: right after
    // the previous step.
    std::optional<uint64_t> at_ms;
    // The operation or the fault as the scenario names it.
    std::string name;
    ServiceCall call;         // kCall
    uint32_t repeat = 1;      // kCall: made this many times in a row
    uint64_t wait_ms = 0;     // kWait
    int32_t flush_id = 0;     // kWaitForFlush
    uint64_t timeout_ms = 0;  // kWaitForFlush, kWaitForAutoExercise, kWaitForAggregation
    // kWaitForAggregation: the segment whose start (onAggregationsStarted) the platform awaits.
    int32_t aggregation_id = 0;
    // kWaitForAutoExercise: the event the platform waits for ("autoStart", "autoStop",
    // "autoPause").
    std::string auto_exercise_event;
    FaultConfig fault;        // kFault
    // kDebugLog: the coprocessor's debug-log service writes a set of this many records, ending
    // as given (which makes the watch one with PPG foundation data).
    uint32_t debug_log_records = 0;
    DebugLogWriter::Ending debug_log_ending = DebugLogWriter::Ending::kComplete;
};

struct Scenario {
    // How long wait_for_flush waits unless the step says otherwise: the service completes a
    // flush after at most 5 seconds by itself.
    static constexpr uint64_t kDefaultFlushWaitMs = 7000;
    // How long wait_for_auto_exercise waits unless the step says otherwise.
    static constexpr uint64_t kDefaultAutoExerciseWaitMs = 30000;
    // How long wait_for_aggregation waits unless the step says otherwise.
    static constexpr uint64_t kDefaultAggregationWaitMs = 60000;

    std::string name;
    std::string description;
    int32_t device_type = 2;
    // Features the device type does not enable, turned on for the run ("offloading",
    // "ppg_foundation"; a scenario with a debug_log step gets "ppg_foundation" anyway).
    std::vector<std::string> features;
    PersonConfig person;
    std::vector<NanoappConfig> nanoapps;
    std::vector<Step> steps;

    // Whether a step writes debug-log files (the watch then has PPG foundation).
    bool WritesDebugLog() const;

    // Reads a scenario document:
    //   {"name": "...", "description": "...", "device_type": 2, "features": ["offloading"],
    //    "person": {"time_scale": 1, "sample_period_ms": 1000,
    //               "plan": [{"activity": "walking", "duration_s": 300, "climb_m": 21},
    //                        {"activity": "sleeping", "duration_s": 3600},
    //                        {"activity": "resting", "duration_s": 300, "heart_rate_bpm": 105},
    //                        ...],
    //               "start_altitude_m": 408, "start_latitude_deg": 47.37,
    //               "start_longitude_deg": 8.54, "heading_deg": 45},
    //    "nanoapps": [{"kind": "distance"}, {"kind": "elevation"}, {"kind":
    //    "activity_recognition"},
    //                 {"kind": "threshold"}, {"kind": "cardio_load"},
    //                 {"kind": "metrics_manager", "segment_totals": ["distance", "steps"]},
    //                 {"kind": "trajectory", "route": {"loop_length_m": 2400,
    //                  "tunnel_from_m": 1500, "tunnel_to_m": 1800}},
    //                 {"kind": "algo_lib"}, {"kind": "auto_pause"},
    //                 {"kind": "heart_rate_configuration"}, {"kind": "nighttime_spo2"},
    //                 {"kind": "skin_temp"}, {"kind": "udpa"}, {"kind": "water_detection"},
    //                 {"kind": "offloading"},
    //                 {"kind": "hmo", "app_number": "0x001049",
    //                  "canonical_types": ["STEPS", "HEART_RATE"], "enabled": true}],
    //    "steps": [{"at_ms": 0, "call": "startTracking", "args": {...}},
    //              {"wait_ms": 2000}, {"wait_for_flush": 1, "timeout_ms": 7000},
    //              {"wait_for_auto_exercise": "autoStart", "timeout_ms": 30000},
    //              {"wait_for_aggregation": 2, "timeout_ms": 60000},
    //              {"fault": "drop_connection"},
    //              {"debug_log": "complete", "records": 30}, ...]}
    // A debug_log step ends its set "complete", "no_stop" or "cut_record".
    // Every step may carry "at_ms" and a "comment". Unknown fields and bad values are refused.
    // False with `*error` = "path: problem" (the path names the field, e.g.
    // "steps[2].args.config.exerciseType").
    [[nodiscard]] static bool Parse(const std::string& text, Scenario* out, std::string* error);
    // Parse on the file's content; a file that cannot be read is an error too.
    [[nodiscard]] static bool ParseFile(const std::string& path, Scenario* out, std::string* error);
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
