/*
 * Turns the JSON lines of a scenario run into running totals, series and events, and prints them
 * as a plain-text summary. AddText parses a line and hands it to Add, which picks one branch by
 * the members the line has and passes calls to AddCall and data batches to AddDataUpdate. Lines
 * must come in trace order, because the time scale, the end of set-up and the pairing of flushes
 * with their completions depend on what came before. AddDump adds the service's counters from a
 * separate text. Table only reads the gathered state, so it can be called at any point and more
 * than once.
 */
#include "sim/RunSummary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_location.pb.h"
#include "mapping/DataTypeNames.h"
#include "sim/OemAlwaysOnNanoapp.h"
#include "sim/RunText.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// How many goals and flushes the lines under the table name one by one.
constexpr size_t kListedItems = 4;

// Null for anything that is not an object, so lookups can be chained through values of unknown
// shape without a check at each level.
const Json* Member(const Json& object, const char* key) {
    return object.is_object() ? JsonReader::Member(object, key) : nullptr;
}

// Takes the pointer as Member returns it, null included. Strings and booleans give nothing, even a
// string of digits.
std::optional<double> Number(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The value passes through a double: a fraction is cut toward zero (2.9 gives 2), and whole
// numbers are exact up to 2^53. An absent or non-numeric member gives `fallback`.
int64_t Integer(const Json& object, const char* key, int64_t fallback = 0) {
    const std::optional<double> number = Number(Member(object, key));
    return number ? static_cast<int64_t>(*number) : fallback;
}

// An absent member, one of another type and an empty string all come back as "", so callers that
// must know whether the member is there ask Member first.
std::string String(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The "dataType" member of `object`: the interface's name, or for a device-private type (which
// the trace carries as a number) the device's own name.
std::string DataTypeText(const Json& object) {
    const Json* type = Member(object, "dataType");
    // Only whole numbers are looked up by the device's name; other values go on to String, which
    // gives "" unless the member is text.
    if (type != nullptr && type->is_number_integer()) {
        return implementation::GetDataTypeName(
                static_cast<::aidl::vendor::tolvar_vesperine::healthservices::DataType>(
                        type->get<int64_t>()));
    }
    return String(object, "dataType");
}

// Absent, non-boolean and false are the same here. A call or fault line without "ok" therefore
// counts as failed.
bool True(const Json& object, const char* key) {
    const Json* value = Member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The number in a metric value union ({"intValue": 5} or {"floatValue": 1.5}); byte values
// have none.
std::optional<double> UnionNumber(const Json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    // The first alternative that holds a number wins, the integer before the float. A value with
    // only "byteValue" passes through both and gives nothing.
    for (const char* alternative : {"intValue", "floatValue"}) {
        if (auto number = Number(Member(*value, alternative))) return number;
    }
    return std::nullopt;
}

// A stats value union ({"floatStatsValue": {"minimumValue": ..., ...}}) as a sample.
std::optional<RunSummary::Sample> StatsSample(const Json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    for (const char* alternative : {"intStatsValue", "floatStatsValue"}) {
        const Json* stats = Member(*value, alternative);
        // The first alternative present decides: if its statistics are incomplete the result is
        // empty, and the other alternative is not tried.
        if (stats == nullptr) continue;
        const auto minimum = Number(Member(*stats, "minimumValue"));
        const auto maximum = Number(Member(*stats, "maximumValue"));
        const auto average = Number(Member(*stats, "averageValue"));
        // All three numbers are required, since a missing one left at 0 would distort the minimum
        // and maximum in the table. AddDataUpdate counts the rejected update under its kind
        // instead.
        if (!minimum || !maximum || !average) return std::nullopt;
        RunSummary::Sample sample;
        // The average stands for the sample's value. The time stays 0 until AddDataUpdate has seen
        // the whole batch and can place the sample.
        sample.value = *average;
        sample.minimum = *minimum;
        sample.maximum = *maximum;
        return sample;
    }
    return std::nullopt;
}

std::string Seconds(int64_t t_ms) {
    return FormatNumber(static_cast<double>(t_ms) / 1000.0) + " s";
}

// "a, b, c, +2 more" of the first kListedItems items.
std::string ListSome(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size() && i < kListedItems; ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    if (items.size() > kListedItems) {
        text += ", +" + std::to_string(items.size() - kListedItems) + " more";
    }
    return text;
}

// Sums the first number of every dump line that starts with `prefix`.
uint64_t SumAfter(const std::string& dump, const std::string& prefix, int nth_number = 0) {
    // `nth_number` counts from 0 within a line: for "Dropped messages: 3 a, 2 b" it gives 3 with 0
    // and 2 with 1. A line with fewer numbers adds nothing, and several matching lines add up.
    uint64_t sum = 0;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test; an indented line does not match.
        if (line.rfind(prefix, 0) != 0) continue;
        const char* p = line.c_str() + prefix.size();
        // Each round skips to the next digit and reads one run of digits. Signs and points are
        // plain separators, so "1.5" counts as two numbers, 1 and 5.
        for (int n = 0; *p != '\0'; ++n) {
            while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
            if (*p == '\0') break;
            char* end = nullptr;
            const unsigned long long value = std::strtoull(p, &end, 10);
            if (n == nth_number) {
                sum += value;
                break;
            }
            // Continues after the digits just read; without this the same number would be read
            // again for each n.
            p = end;
        }
    }
    return sum;
}

// The altitude above sea level of a device-private location record ({"dataType": 131075,
// "value": {"byteValue": [...]}}), if the value is one.
std::optional<double> SeaLevelAltitude(const Json& metric) {
    const auto type = Number(Member(metric, "dataType"));
    // The trace gives private types as numbers and the interface's types by name, so a type given
    // as text ends here.
    if (!type || *type != static_cast<double>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_LOCATION)) {
        return std::nullopt;
    }
    const Json* value = Member(metric, "value");
    const Json* bytes = value != nullptr ? Member(*value, "byteValue") : nullptr;
    if (bytes == nullptr || !bytes->is_array()) return std::nullopt;
    std::string payload;
    for (const Json& byte : *bytes) {
        if (!byte.is_number_integer()) return std::nullopt;
        // The cast keeps the low eight bits, so a byte reads the same whether it was written
        // signed or unsigned: -56 and 200 give the same character.
        payload.push_back(static_cast<char>(byte.get<int64_t>()));
    }
    ::orx_hal::oem::location::LocationData record;
    // A record that does not parse or carries no altitude gives nothing; AddDataUpdate then counts
    // its bytes among the opaque values.
    if (!record.ParseFromString(payload) || !record.has_msl_altitude_m()) return std::nullopt;
    return record.msl_altitude_m();
}

// The reading of a simulated night-time SpO2 or skin temperature payload (the layouts of
// OemAlwaysOnNanoapp) as a series of its own, named with its unit: the saturation in percent, the
// temperature in degrees Celsius. Absent for every other value.
std::optional<std::pair<std::string, double>> OemReading(const Json& metric) {
    using ::orx_hal::oem::OEM_METRIC_DATA_TYPE_NIGHTTIME_SPO2;
    using ::orx_hal::oem::OEM_METRIC_DATA_TYPE_SKIN_TEMP;
    // An absent type leaves both flags false, and the function ends before it looks at the value.
    const auto type = Number(Member(metric, "dataType"));
    const bool spo2 = type && *type == static_cast<double>(OEM_METRIC_DATA_TYPE_NIGHTTIME_SPO2);
    const bool skin_temp = type && *type == static_cast<double>(OEM_METRIC_DATA_TYPE_SKIN_TEMP);
    if (!spo2 && !skin_temp) return std::nullopt;
    const Json* value = Member(metric, "value");
    const Json* bytes = value != nullptr ? Member(*value, "byteValue") : nullptr;
    if (bytes == nullptr || !bytes->is_array()) return std::nullopt;
    std::vector<uint8_t> payload;
    for (const Json& byte : *bytes) {
        if (!byte.is_number_integer()) return std::nullopt;
        payload.push_back(static_cast<uint8_t>(byte.get<int64_t>()));
    }
    // The size test comes first so that the version byte and the two bytes after it can be read.
    // Another version means another layout, so such a payload is left to be counted as opaque.
    if (payload.size() < 3 || payload[0] != OemAlwaysOnNanoapp::kPayloadVersion) {
        return std::nullopt;
    }
    if (spo2) {
        return std::make_pair(std::string("NIGHTTIME_SPO2 (%)"), static_cast<double>(payload[1]));
    }
    // Hundredths of a degree as a signed 16-bit number, low byte first. Bytes 22 and 13 give 22 +
    // 13 * 256 = 3350, so 33.5; bytes 56 and 255 give 65336, which the cast turns into -200, so
    // -2.
    const auto centi = static_cast<int16_t>(payload[1] | (payload[2] << 8));
    return std::make_pair(std::string("SKIN_TEMP (C)"), centi / 100.0);
}

}  // namespace

// The checks come before Add, so a false result leaves the summary unchanged. The parser's error
// text is dropped.
bool RunSummary::AddText(const std::string& text) {
    Json line;
    std::string error;
    if (!ParseJsonDocument(text, &line, &error) || !line.is_object()) return false;
    Add(line);
    return true;
}

// A line is sorted by which members it has, and only the first branch that matches takes it. A new
// kind of line that shares a member name with an earlier branch must be tested before that branch.
void RunSummary::Add(const Json& line) {
    if (!line.is_object()) return;
    // A line without a time is placed at the latest time seen so far. The maximum keeps the end of
    // the run from moving back when lines are printed slightly out of order.
    const int64_t t_ms = Integer(line, "t_ms", end_ms_);
    end_ms_ = std::max(end_ms_, t_ms);

    if (Member(line, "scenario") != nullptr) {
        scenario_name_ = String(line, "scenario");
        // AddDataUpdate divides by the scale, so zero and negative values are ignored and the
        // scale in force stays. It applies to batches added from here on, so this line has to come
        // before the data.
        if (const auto scale = Number(Member(line, "time_scale")); scale && *scale > 0) {
            time_scale_ = *scale;
        }
    } else if (Member(line, "hub_connected") != nullptr) {
        set_up_done_ = true;
    } else if (Member(line, "call") != nullptr) {
        AddCall(t_ms, line);
    } else if (Member(line, "fault") != nullptr) {
        // A fault counts as a step whether or not it worked; a malformed message counts as sent
        // only when the fault reports success.
        ++steps_;
        const bool ok = True(line, "ok");
        if (!ok) ++failed_faults_;
        if (ok && String(line, "fault") == "send_malformed") ++malformed_sent_;
    } else if (Member(line, "wait_ms") != nullptr || Member(line, "wait_for_flush") != nullptr) {
        ++steps_;
    } else if (Member(line, "nanoapp") != nullptr && Member(line, "heard") != nullptr) {
        // The record is kept even if "heard" is not an array: the nanoapp then shows up in the
        // table with 0 requests.
        FollowerRecord follower;
        follower.nanoapp = String(line, "nanoapp");
        const Json* heard = Member(line, "heard");
        if (heard->is_array()) {
            for (const Json& request : *heard) {
                if (request.is_string()) follower.heard.push_back(request.get<std::string>());
            }
        }
        // Left absent when the line has no such number, so Table can tell a nanoapp that does not
        // report water from one that reports 0 ms.
        if (const auto in_water = Number(Member(line, "in_water_ms"))) {
            follower.in_water_ms = static_cast<int64_t>(*in_water);
        }
        if (const Json* errors = Member(line, "protocol_errors"); errors && errors->is_array()) {
            follower.protocol_errors = errors->size();
        }
        followers_.push_back(std::move(follower));
    } else if (Member(line, "hub_connection") != nullptr) {
        // Any value other than "lost" is taken as the connection coming back.
        const bool lost = String(line, "hub_connection") == "lost";
        events_.push_back({lost ? Event::Kind::kConnectionLost : Event::Kind::kConnectionBack, t_ms,
                           lost ? "connection lost" : "connection back"});
    } else if (Member(line, "listener") != nullptr) {
        const std::string operation = String(line, "listener");
        // Counted before the operation is looked at, so calls this code does not otherwise handle,
        // and those with unusable contents, still appear in the totals.
        ++listener_calls_[operation];
        if (operation == "onDataUpdate") {
            // The time is noted even if the call has no updates, since the data rate in Table is
            // about calls and not values.
            data_call_times_.push_back(t_ms);
            if (const Json* updates = Member(line, "updates")) AddDataUpdate(t_ms, *updates);
        } else if (operation == "onAvailabilityUpdate") {
            const Json* updates = Member(line, "updates");
            if (updates == nullptr || !updates->is_array()) return;
            // Counts the updates in the batch, not the calls: one call with three updates adds 3.
            availability_changes_ += updates->size();
            for (const Json& update : *updates) {
                const Json* location = Member(update, "locationAvailability");
                if (location == nullptr) continue;
                const Json* status = Member(*location, "locationAvailabilityStatus");
                if (status == nullptr) continue;
                // A status that is not text is kept in its JSON form, so a bare number 3 becomes
                // "3" and still groups with its repeats in Table.
                location_availability_.push_back(
                        {t_ms, status->is_string() ? status->get<std::string>() : status->dump()});
            }
        } else if (operation == "onGoalsAchieved") {
            const Json* goals = Member(line, "goals");
            if (goals == nullptr || !goals->is_array()) return;
            for (const Json& achieved : *goals) {
                // The counter and the event go together, one of each per achieved goal. Table
                // takes the total from the counter and the names from the events.
                ++goals_achieved_;
                // The label grows with what the trace gives: id 2 on type STEPS starts "goal 2
                // STEPS", and the threshold follows if it is a number. A missing id reads as 0.
                std::string label = "goal " + std::to_string(Integer(achieved, "goalId"));
                if (const Json* goal = Member(achieved, "goal")) {
                    label += " " + DataTypeText(*goal);
                    if (auto threshold = UnionNumber(Member(*goal, "threshold"))) {
                        label += " " + FormatNumber(*threshold);
                    }
                }
                events_.push_back({Event::Kind::kGoal, t_ms, label});
            }
        } else if (operation == "onAggregationsStarted") {
            const Json* aggregations = Member(line, "aggregations");
            if (aggregations == nullptr || !aggregations->is_array()) return;
            for (const Json& aggregation : *aggregations) {
                events_.push_back({Event::Kind::kSegment, t_ms,
                                   "segment " + std::to_string(Integer(aggregation, "id"))});
            }
        } else if (operation == "onFlushCompleted") {
            const auto id = static_cast<int32_t>(Integer(line, "id"));
            // Flush calls carry no id in the trace: completions pair with the calls in order
            // (the service completes flushes in the order they were asked).
            if (next_unanswered_flush_ < flushes_.size()) {
                Flush& flush = flushes_[next_unanswered_flush_++];
                flush.id = id;
                // Keeps the completion from lying before the request, so the latency in Table is
                // never negative.
                flush.completed_ms = std::max(t_ms, flush.asked_ms);
            } else {
                // No flush is waiting, so the completion came ahead of its call's line. AddCall
                // picks it up, oldest first.
                early_completions_.push_back({t_ms, id});
            }
        }
    }
}

void RunSummary::AddCall(int64_t t_ms, const Json& line) {
    // The runner's own set-up (setDataListener) comes before the line on the hub's connection.
    if (set_up_done_) ++steps_;
    const std::string operation = String(line, "call");
    // A refused call leaves only its name, though it already counted as a step. It must not reach
    // the branches below: a refused flush in the queue would take the completion of the next one.
    if (!True(line, "ok")) {
        failed_calls_.push_back(operation);
        return;
    }
    if (operation == "pauseTracking") {
        events_.push_back({Event::Kind::kPause, t_ms, "pause"});
    } else if (operation == "resumeTracking") {
        events_.push_back({Event::Kind::kResume, t_ms, "resume"});
    } else if (operation == "flush") {
        Flush flush;
        flush.asked_ms = t_ms;
        // The completion may be printed before the call's own line when it comes at once.
        if (!early_completions_.empty()) {
            flush.id = early_completions_.front().second;
            // The completion's own time is earlier than this line's, so the call's time is used
            // and the latency comes out as 0.
            flush.completed_ms = t_ms;
            early_completions_.erase(early_completions_.begin());
            flushes_.push_back(flush);
            // Skips no waiting flush: a completion is stored as early only when all flushes so far
            // are answered, and later flushes use up the stored ones first. The new flush is
            // answered too, so the index moves to the end.
            next_unanswered_flush_ = flushes_.size();
            return;
        }
        flushes_.push_back(flush);
    }
}

// Works in two passes. The first sorts the updates by kind and finds the newest timestamp per
// series; the second dates the values, which needs that newest timestamp from the whole batch.
void RunSummary::AddDataUpdate(int64_t t_ms, const Json& updates) {
    if (!updates.is_array()) return;
    // A call carries a batch: each value is placed back from the call's time by its distance
    // from the newest value of its type, on the coprocessor's clock slowed to the run's.
    struct Value {
        std::string type;
        int64_t timestamp_ns;
        Sample sample;
        bool is_stats;
    };
    std::vector<Value> values;
    std::map<std::string, int64_t> newest_ns;
    for (const Json& update : updates) {
        if (!update.is_object() || update.empty()) continue;
        // An update is an object whose first member names its kind and holds its data.
        const std::string kind = update.begin().key();
        const Json& data = update.begin().value();
        // Fixes are dated by the arrival of the call, not by a timestamp of their own. One that
        // lacks a coordinate is dropped and counted nowhere.
        if (kind == "locationData") {
            const auto latitude = Number(Member(data, "latitude"));
            const auto longitude = Number(Member(data, "longitude"));
            if (latitude && longitude) {
                locations_.push_back({static_cast<double>(t_ms), *latitude, *longitude});
            }
            continue;
        }
        if (kind == "healthEvent") {
            // Creates the entry on the first event of a type. An event without a type is counted
            // as type 0, which Table names "other".
            HealthEvents& events = health_events_[Integer(data, "type")];
            ++events.count;
            if (const Json* samples = Member(data, "heartRateSamples");
                samples && samples->is_array()) {
                events.samples += samples->size();
            }
            continue;
        }
        // Non-null only for an auto-exercise event that holds an auto-pause; other auto-exercise
        // events carry on and end in the count of other updates.
        if (const Json* pause = kind == "autoExerciseEvent" ? Member(data, "autoPause") : nullptr) {
            // stateFlag is true for a resume.
            auto_pauses_.push_back({t_ms, !True(*pause, "stateFlag")});
            continue;
        }
        std::optional<Sample> sample;
        const bool is_stats = kind == "statsData";
        std::string type;
        if (kind == "metricData") {
            if (const auto altitude = SeaLevelAltitude(data)) {
                sea_level_altitudes_.push_back(*altitude);
                continue;
            }
            if (const auto reading = OemReading(data)) {
                // Setting the type here keeps the series name with its unit, because the name from
                // the trace is filled in below only if the type is still empty.
                type = reading->first;
                sample = Sample{0, reading->second, reading->second, reading->second};
            }
            // A decoded device reading takes precedence over a number in the same value. A plain
            // metric gets the same number as value, minimum and maximum, so Table treats metrics
            // and statistics alike.
            if (auto number = UnionNumber(Member(data, "value")); number && !sample) {
                sample = Sample{0, *number, *number, *number};
            }
        } else if (is_stats) {
            sample = StatsSample(Member(data, "value"));
        }
        const Json* value = Member(data, "value");
        if (!sample && kind == "metricData" && value && Member(*value, "byteValue")) {
            // Opaque values (site data, stress-cue records): counted per data type, by the name
            // the device gives its private types.
            ++byte_updates_[DataTypeText(data)];
            continue;
        }
        if (!sample) {
            // What ends here: kinds without a branch of their own, incomplete statistics, and
            // metrics with neither a number nor bytes.
            ++other_updates_[kind];
            continue;
        }
        // Per-segment values restart at every segment: a series of their own, apart from the
        // whole workout's.
        if (type.empty()) type = String(data, "dataType");
        if (const Json* info = Member(data, "aggregationInfo"); info && info->is_object()) {
            type += "/segments";
        }
        const int64_t timestamp_ns = Integer(data, "timestampNanos");
        // The first value of a series sets its entry and later ones can only raise it, so the
        // batch need not be in time order. Segment values have their own name by now and so their
        // own newest timestamp.
        auto [newest, inserted] = newest_ns.emplace(type, timestamp_ns);
        if (!inserted) newest->second = std::max(newest->second, timestamp_ns);
        values.push_back({type, timestamp_ns, *sample, is_stats});
    }
    for (Value& value : values) {
        // The newest value lands on the call's time and the others before it. With a scale of 10,
        // a value 2 s older than the newest lies 2000 / 10 = 200 ms back, so a call at 1500 ms
        // places it at 1300 ms.
        const double behind_ms =
                static_cast<double>(newest_ns[value.type] - value.timestamp_ns) / 1e6 / time_scale_;
        // A value measured before the run began is placed at 0 rather than at a negative time.
        value.sample.t_ms = std::max(0.0, static_cast<double>(t_ms) - behind_ms);
        // A series is created only here, with a sample added right after. Table relies on this: it
        // reads the first and last sample without checking for an empty series.
        Series& series = series_[value.type];
        series.is_stats = value.is_stats;
        series.samples.push_back(value.sample);
    }
}

void RunSummary::AddDump(const std::string& dump) {
    // A run that ended before the service was up has no dump: no counters to tell.
    if (dump.empty()) return;
    // Lets Table tell a dump whose counters are all 0 from a run without a dump. The counters are
    // assigned, not added, so a later dump replaces an earlier one.
    dump_.have_dump = true;
    dump_.failed_requests = SumAfter(dump, "Failed requests:");
    dump_.stray_samples = SumAfter(dump, "Number of stray samples found:");
    // Both counts stand on the same dump line: the first number is for undecodable messages, the
    // second for oversized batches.
    dump_.undecodable_messages = SumAfter(dump, "Dropped messages:", 0);
    dump_.oversized_batches = SumAfter(dump, "Dropped messages:", 1);
    dump_.aborted_flushes = SumAfter(dump, "Aborted flushes:");
}

std::string RunSummary::Table(const std::string& files) const {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("Summary of \"" + scenario_name_ + "\" (" + Seconds(end_ms_) + ")");

    if (series_.empty()) {
        line("  no data updates");
    } else {
        char row[256];
        // The widths must match those of the rows below or the columns no longer line up. A longer
        // type name pushes its row to the right, and text beyond the buffer is cut off.
        std::snprintf(row, sizeof(row), "  %-30s %8s %12s %12s %12s %12s", "data type", "updates",
                      "first", "last", "min", "max");
        line(row);
        bool any_stats = false;
        for (const auto& [type, series] : series_) {
            // Starts from the first sample's own bounds, not from 0, which would be wrong for a
            // series that is wholly above or below zero.
            double minimum = series.samples.front().minimum;
            double maximum = series.samples.front().maximum;
            for (const Sample& sample : series.samples) {
                minimum = std::min(minimum, sample.minimum);
                maximum = std::max(maximum, sample.maximum);
            }
            any_stats = any_stats || series.is_stats;
            // The temporary strings behind the c_str() calls live until the end of this statement,
            // so they must stay inside the call.
            std::snprintf(row, sizeof(row), "  %-30s %8zu %12s %12s %12s %12s",
                          (type + (series.is_stats ? " *" : "")).c_str(), series.samples.size(),
                          FormatNumber(series.samples.front().value).c_str(),
                          FormatNumber(series.samples.back().value).c_str(),
                          FormatNumber(minimum).c_str(), FormatNumber(maximum).c_str());
            line(row);
        }
        if (any_stats)
            line("  * statistics: first and last are averages; min and max of the whole run");
    }
    if (!locations_.empty()) {
        line("  location: " + std::to_string(locations_.size()) + " fixes, from " +
             FormatNumber(locations_.front().latitude, 6) + "," +
             FormatNumber(locations_.front().longitude, 6) + " to " +
             FormatNumber(locations_.back().latitude, 6) + "," +
             FormatNumber(locations_.back().longitude, 6));
    }
    if (!sea_level_altitudes_.empty()) {
        // "from" and "to" are the first and last altitude in order of arrival, the brackets hold
        // the extremes: 12, 10, 15, 14 reads from 12 to 14, with 10 to 15 in brackets.
        const auto [lowest, highest] =
                std::minmax_element(sea_level_altitudes_.begin(), sea_level_altitudes_.end());
        line("  sea-level altitude: " + std::to_string(sea_level_altitudes_.size()) +
             " location records, from " + FormatNumber(sea_level_altitudes_.front(), 1) + " to " +
             FormatNumber(sea_level_altitudes_.back(), 1) + " m (" + FormatNumber(*lowest, 1) +
             " to " + FormatNumber(*highest, 1) + " m)");
    }
    // Each location status with the times it was reported, in the order they first came: the
    // times tell a lost fix from a found one.
    std::vector<std::pair<std::string, std::vector<std::string>>> statuses;
    // A list searched from the front, not a map, because a map would sort the statuses by name and
    // lose the order in which they came.
    for (const LocationStatus& status : location_availability_) {
        auto found = std::find_if(statuses.begin(), statuses.end(),
                                  [&](const auto& entry) { return entry.first == status.status; });
        // The insertion can move the list's storage, so `found` is taken anew from its result.
        if (found == statuses.end()) found = statuses.insert(statuses.end(), {status.status, {}});
        found->second.push_back(FormatNumber(static_cast<double>(status.t_ms) / 1000.0));
    }
    for (const auto& [status, times] : statuses) {
        line("  location " + status + " at " + ListSome(times) + " s");
    }
    if (!health_events_.empty()) {
        // The types as the simulated algorithm library means them.
        std::vector<std::string> kinds;
        // The map runs by ascending type number. ListSome then names the first few types and only
        // counts the rest.
        for (const auto& [type, events] : health_events_) {
            std::string text = std::to_string(events.count) + " ";
            switch (type) {
                case 1:
                    text += "asleep";
                    break;
                case 2:
                    text += "awake";
                    break;
                case 3:
                    text += "low heart rate";
                    break;
                case 4:
                    text += "elevated heart rate";
                    break;
                default:
                    text += "other";
                    break;
            }
            text += " (type " + std::to_string(type);
            if (events.samples > 0) text += ", " + std::to_string(events.samples) + " samples";
            kinds.push_back(text + ")");
        }
        line("  health events: " + ListSome(kinds));
    }
    if (!byte_updates_.empty()) {
        std::vector<std::string> kinds;
        for (const auto& [type, count] : byte_updates_) {
            kinds.push_back(std::to_string(count) + " " + type);
        }
        line("  opaque values: " + ListSome(kinds));
    }
    if (!auto_pauses_.empty()) {
        std::vector<std::string> moments;
        for (const AutoPause& pause : auto_pauses_) {
            moments.push_back((pause.paused ? "paused at " : "resumed at ") + Seconds(pause.t_ms));
        }
        line("  auto-pause: " + ListSome(moments));
    }
    if (!other_updates_.empty()) {
        std::vector<std::string> kinds;
        for (const auto& [kind, count] : other_updates_) {
            kinds.push_back(std::to_string(count) + " " + kind);
        }
        line("  other updates: " + ListSome(kinds));
    }

    std::vector<std::string> calls;
    size_t total_calls = 0;
    for (const auto& [operation, count] : listener_calls_) {
        calls.push_back(std::to_string(count) + " " + operation);
        total_calls += count;
    }
    std::string listener = "listener calls: " + (calls.empty() ? "none" : ListSome(calls));
    // Avoids a division by zero for a trace whose times are all 0. For example, 30 calls in a run
    // of 60000 ms give 30 * 1000 / 60000 = 0.5 per second.
    if (end_ms_ > 0 && total_calls > 0) {
        listener += "; " + FormatNumber(total_calls * 1000.0 / end_ms_, 2) + " per second";
    }
    // A rate between the first and last data call, so the quiet time before and after does not
    // lower it. It counts the gaps: calls at 1, 2 and 3 s are two gaps in 2 s, 1 per second.
    // Without two distinct times there is no span to divide by.
    if (data_call_times_.size() >= 2 && data_call_times_.back() > data_call_times_.front()) {
        const double span_s = (data_call_times_.back() - data_call_times_.front()) / 1000.0;
        listener += ", data " + FormatNumber((data_call_times_.size() - 1) / span_s, 2) +
                    " per second from " + Seconds(data_call_times_.front()) + " to " +
                    Seconds(data_call_times_.back());
    }
    line(listener);
    line("availability changes: " + std::to_string(availability_changes_));

    std::vector<std::string> goals;
    for (const Event& event : events_) {
        if (event.kind == Event::Kind::kGoal)
            goals.push_back(event.label + " at " + Seconds(event.t_ms));
    }
    line("goals achieved: " + std::to_string(goals_achieved_) +
         (goals.empty() ? "" : " (" + ListSome(goals) + ")"));

    std::vector<std::string> latencies;
    size_t completed = 0;
    for (const Flush& flush : flushes_) {
        // A flush still open when the table is made is listed with the time it was asked and left
        // out of the completed count.
        if (!flush.completed_ms) {
            latencies.push_back("one asked at " + Seconds(flush.asked_ms) + " never completed");
            continue;
        }
        ++completed;
        // A flush asked at 2000 ms and completed at 2350 ms as id 7 reads "flush 7 in 350 ms".
        // Both times are the trace's, so this is the run's clock.
        latencies.push_back("flush " + std::to_string(flush.id.value_or(0)) + " in " +
                            std::to_string(*flush.completed_ms - flush.asked_ms) + " ms");
    }
    line("flushes: " + std::to_string(flushes_.size()) + " asked, " + std::to_string(completed) +
         " completed" + (latencies.empty() ? "" : " (" + ListSome(latencies) + ")"));

    size_t lost = 0;
    size_t back = 0;
    for (const Event& event : events_) {
        // Each comparison adds 1 or 0. Fewer returns than losses means the connection was still
        // down when the trace ended.
        lost += event.kind == Event::Kind::kConnectionLost;
        back += event.kind == Event::Kind::kConnectionBack;
    }
    line("hub connection: " +
         (lost == 0 ? std::string("never lost")
                    : std::to_string(lost) + " lost, " + std::to_string(back) + " back"));
    line("steps: " + std::to_string(steps_) +
         "; calls failed: " + std::to_string(failed_calls_.size()) +
         (failed_calls_.empty() ? "" : " (" + ListSome(failed_calls_) + ")") +
         "; faults with nothing to act on: " + std::to_string(failed_faults_));
    line("messages: the hub sent " + std::to_string(malformed_sent_) + " malformed");
    for (const FollowerRecord& follower : followers_) {
        std::string text = follower.nanoapp + " nanoapp heard " +
                           std::to_string(follower.heard.size()) + " requests";
        if (follower.in_water_ms) {
            text += "; in water for " + Seconds(*follower.in_water_ms) + " of the person's time";
        }
        if (follower.protocol_errors > 0) {
            text += "; " + std::to_string(follower.protocol_errors) + " protocol errors";
        }
        // The colon announces the list below, so it is left out when nothing was heard.
        line(follower.heard.empty() ? text : text + ":");
        // The requests in order, as many to a line as fit; a workout's are few, but a run that
        // repeats them by the dozen lists the first ones only.
        constexpr size_t kListedRequests = 24;
        constexpr size_t kLineWidth = 96;
        std::string row;
        for (size_t i = 0; i < follower.heard.size() && i < kListedRequests; ++i) {
            // Only the very last request goes without a comma. When the list is cut short, the
            // last one shown keeps its comma and leads on to the "+N more".
            const std::string item = follower.heard[i] + (i + 1 < follower.heard.size() ? "," : "");
            // The extra 1 is the space between items, and the row's indent counts toward the
            // width. An item too wide for any line still gets a row of its own, because an empty
            // row takes whatever comes.
            if (!row.empty() && row.size() + 1 + item.size() > kLineWidth) {
                line(row);
                row.clear();
            }
            row += (row.empty() ? "    " : " ") + item;
        }
        // The row cannot be empty here, since it is cleared only right before another item is
        // added. The note is appended without a check of the width, so this row may run slightly
        // past it.
        if (follower.heard.size() > kListedRequests) {
            row += " +" + std::to_string(follower.heard.size() - kListedRequests) + " more";
        }
        // Prints the last, partly filled row, which the loop leaves behind.
        if (!row.empty()) line(row);
    }
    if (dump_.have_dump) {
        line("service counters (dump): " + std::to_string(dump_.stray_samples) +
             " stray samples, " + std::to_string(dump_.undecodable_messages) +
             " undecodable messages and " + std::to_string(dump_.oversized_batches) +
             " oversized batches dropped, " + std::to_string(dump_.aborted_flushes) +
             " flushes aborted, " + std::to_string(dump_.failed_requests) + " failed requests");
    } else {
        line("service counters: no dump");
    }
    if (!files.empty()) line(files);
    return out;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
