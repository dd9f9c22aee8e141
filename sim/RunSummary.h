// What a scenario run did, gathered from its JSON-lines trace and the service's dump: the values
// the listener received per data type, the listener calls, goals, flushes, pauses, connection
// losses and the message counters. Feeds the end-of-run table and the plot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/JsonReader.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Accumulates one run, line by line, in the order the trace holds them. Lines it does not know
// are ignored and members of the wrong type are skipped, so a trace written by an older or newer
// runner still reads.
//
// Not synchronised: the caller feeds it from one thread at a time (the live run feeds it under
// the listener's print lock; a test or a reader from its own thread).
class RunSummary {
  public:
    // One value of a data type. Stats carry their minimum, maximum and average; a metric has
    // the three equal.
    struct Sample {
        double t_ms = 0;  // on the run's clock: when the value was measured, as near as known
        double value = 0;
        double minimum = 0;
        double maximum = 0;
    };
    struct Series {
        bool is_stats = false;
        std::vector<Sample> samples;
    };
    struct LocationFix {
        double t_ms = 0;
        double latitude = 0;
        double longitude = 0;
    };
    // A location availability the platform heard ("ACQUIRING", "ACQUIRED_UNTETHERED", ...).
    struct LocationStatus {
        int64_t t_ms = 0;
        std::string status;
    };
    // A moment worth marking on the time line.
    struct Event {
        enum class Kind { kGoal, kPause, kResume, kSegment, kConnectionLost, kConnectionBack };
        Kind kind;
        int64_t t_ms = 0;
        std::string label;
    };
    struct Flush {
        int64_t asked_ms = 0;
        std::optional<int32_t> id;            // known once completed
        std::optional<int64_t> completed_ms;  // absent: never completed
    };
    // Counters the service's dump prints (absent from the dump: 0).
    struct DumpCounters {
        bool have_dump = false;
        uint64_t failed_requests = 0;
        uint64_t stray_samples = 0;
        uint64_t undecodable_messages = 0;
        uint64_t oversized_batches = 0;
        uint64_t aborted_flushes = 0;
    };

    // Takes one trace line (a JSON object with "t_ms").
    void Add(const Json& line);
    // Takes one trace line as text; false (and nothing taken) when it is not a JSON object.
    [[nodiscard]] bool AddText(const std::string& text);
    // Takes the service's dump text (none when empty).
    void AddDump(const std::string& dump);

    // The summary table and the lines under it, each line ending in '\n'. `files` (when not
    // empty) is the last line: where the run's files are.
    std::string Table(const std::string& files = "") const;

    const std::string& scenario_name() const { return scenario_name_; }
    // The last time seen in the trace.
    int64_t end_ms() const { return end_ms_; }
    // Every data type that got a value, by name.
    const std::map<std::string, Series>& series() const { return series_; }
    const std::vector<LocationFix>& locations() const { return locations_; }
    const std::vector<LocationStatus>& location_availability() const {
        return location_availability_;
    }
    // The altitudes above sea level of the device-private location records, in order.
    const std::vector<double>& sea_level_altitudes() const { return sea_level_altitudes_; }
    const std::vector<Event>& events() const { return events_; }
    const std::vector<Flush>& flushes() const { return flushes_; }
    // When each onDataUpdate call arrived.
    const std::vector<int64_t>& data_call_times() const { return data_call_times_; }
    // Listener calls per operation name.
    const std::map<std::string, size_t>& listener_calls() const { return listener_calls_; }
    size_t goals_achieved() const { return goals_achieved_; }
    size_t malformed_sent() const { return malformed_sent_; }
    const DumpCounters& dump_counters() const { return dump_; }
    // The auto-pause events the platform received: when (on the run's clock), and whether it
    // was a pause (false: a resume).
    struct AutoPause {
        int64_t t_ms = 0;
        bool paused = false;
    };
    const std::vector<AutoPause>& auto_pauses() const { return auto_pauses_; }
    // What a nanoapp that only follows workouts was told, as the runner lists it at the end.
    struct FollowerRecord {
        std::string nanoapp;  // "water detection", "offloading", "heart rate configuration"
        std::vector<std::string> heard;
        std::optional<int64_t> in_water_ms;
        size_t protocol_errors = 0;
    };
    const std::vector<FollowerRecord>& followers() const { return followers_; }
    // Health events received per type (sleep, heart-rate alerts).
    size_t health_events(int64_t type) const {
        const auto found = health_events_.find(type);
        return found == health_events_.end() ? 0 : found->second.count;
    }

  private:
    void AddDataUpdate(int64_t t_ms, const Json& updates);
    void AddCall(int64_t t_ms, const Json& line);

    std::string scenario_name_;
    double time_scale_ = 1;
    int64_t end_ms_ = 0;
    std::map<std::string, Series> series_;
    std::vector<LocationFix> locations_;
    std::vector<LocationStatus> location_availability_;
    std::vector<double> sea_level_altitudes_;
    std::map<std::string, size_t> other_updates_;  // auto-exercise events and the like, by kind
    std::vector<AutoPause> auto_pauses_;
    // Health events by their type: how many, and the heart-rate samples they carried.
    struct HealthEvents {
        size_t count = 0;
        size_t samples = 0;
    };
    std::map<int64_t, HealthEvents> health_events_;
    std::map<std::string, size_t> byte_updates_;  // metric values in bytes, by data type name
    std::vector<Event> events_;
    std::vector<Flush> flushes_;
    size_t next_unanswered_flush_ = 0;                            // index into flushes_
    std::vector<std::pair<int64_t, int32_t>> early_completions_;  // (t_ms, id) before the call
    std::vector<int64_t> data_call_times_;
    std::map<std::string, size_t> listener_calls_;
    size_t goals_achieved_ = 0;
    bool set_up_done_ = false;  // the steps have begun
    size_t steps_ = 0;
    std::vector<std::string> failed_calls_;
    size_t failed_faults_ = 0;
    size_t malformed_sent_ = 0;
    size_t availability_changes_ = 0;
    DumpCounters dump_;
    std::vector<FollowerRecord> followers_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
