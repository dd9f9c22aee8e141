/*
 * Turns the JSON text of a scenario into typed settings and steps that are ready to run, or into
 * one error message. Parse walks the document from the top and hands the nested sections to Read
 * functions, which return false once the shared JsonReader has recorded a failure. The nanoapps
 * are read before the steps because some faults must name an app number from that list. A call
 * step is looked up in a table of readers; the reader checks the arguments at once and binds them
 * into a closure, which is invoked later with the service and the runner's listener.
 */
#include "sim/Scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "NanoappIds.h"
#include "sim/InterfaceJson.h"
#include "sim/MetricsManagerNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

using implementation::kActivityRecognitionAppNumber;
using implementation::kAutoPauseAppNumber;
using implementation::kDistanceAppNumber;
using implementation::kElevationAppNumber;
using implementation::kHeartRateConfigurationAppNumber;
using implementation::kMetricsManagerAppNumber;
using implementation::kNighttimeSpo2AppNumber;
using implementation::kSkinTemperatureAppNumber;
using implementation::kUdpaAppNumber;
using implementation::kCardioLoadAppNumber;
using implementation::kThresholdingAppNumber;
using implementation::kTrajectoryAppNumber;
using implementation::kWellnessAppNumber;

// A time scale within this bound fits the uint32_t that ReadPerson casts it to.
constexpr int64_t kMaxTimeScale = 1'000'000;
// One day is 86,400,000 ms, which still fits a 32-bit int, so the product does not overflow before
// it widens to int64_t.
constexpr int64_t kMaxSamplePeriodMs = 24 * 3600 * 1000;
// A scenario longer than a day of real time is a mistake rather than a plan.
constexpr int64_t kMaxStepTimeMs = 24 * 3600 * 1000;
// The most times one call step may be made in a row.
constexpr int64_t kMaxRepeat = 10000;
// The most records one debug-log set may have.
constexpr int64_t kMaxDebugLogRecords = 100000;
// The longest a refuse_connections fault may last: one hour, or 3,600,000 ms.
constexpr int64_t kMaxRefuseMs = 3600 * 1000;
// What a truncated message carries unless the scenario gives a payload.
constexpr uint8_t kDefaultTruncatedPayload[] = {0x0a, 0x04, 0x08, 0x01, 0x10, 0x02,
                                                0x12, 0x04, 0x08, 0x03, 0x10, 0x04};

// Marks off a value inside an error message, so that an empty name still shows. Quotes within the
// text are not escaped, so the result suits messages and not JSON output.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- Person ----------------------------------------------------------------------------------

bool ReadActivity(JsonReader& reader, const Json& value, const std::string& path,
                  PersonSegment* out) {
    // One name sets two fields. "swimming" gives kResting with kSwimming, while "walking" gives
    // kWalking with kNone.
    std::string name;
    if (!reader.String(value, path, &name)) return false;
    // Cleared first so that the plain activities need not set it. On an unknown name this field
    // has already been changed, but ReadPlan then discards the segment.
    out->pursuit = Pursuit::kNone;
    if (name == "resting") {
        out->activity = Activity::kResting;
    } else if (name == "walking") {
        out->activity = Activity::kWalking;
    } else if (name == "running") {
        out->activity = Activity::kRunning;
    } else if (name == "sleeping" || name == "swimming") {
        // Both rest as far as steps and distance on foot go.
        out->activity = Activity::kResting;
        out->pursuit = name == "sleeping" ? Pursuit::kSleeping : Pursuit::kSwimming;
    } else {
        return reader.Fail(path,
                           "unknown activity " + Quoted(name) +
                                   " (expected resting, walking, running, sleeping or swimming)");
    }
    return true;
}

// Reads the person's timeline in list order, one segment per entry. The segments gather in a local
// vector that replaces `*out` after the last entry has passed, so a bad entry leaves the earlier
// plan in place. A plan that is given replaces the default whole; nothing is merged. An empty list
// is refused, so a scenario that wants the default plan leaves the member out.
bool ReadPlan(JsonReader& reader, const Json& value, const std::string& path,
              std::vector<PersonSegment>* out) {
    if (!reader.Array(value, path)) return false;
    if (value.empty()) return reader.Fail(path, "must list at least one activity");
    std::vector<PersonSegment> plan;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string item = ElementPath(path, i);
        const Json& entry = value[i];
        // The list holds the keys an entry may have, so a misspelt optional member such as a wrong
        // climb_m is reported instead of being passed over.
        if (!reader.Object(entry, item, {"activity", "duration_s", "climb_m", "heart_rate_bpm"})) {
            return false;
        }
        PersonSegment segment;
        double duration_s = 0;
        const Json* activity = reader.Require(entry, item, "activity");
        const Json* duration = reader.Require(entry, item, "duration_s");
        // The null tests come first because the reads after them dereference both pointers. The
        // chain stops at the first failure, so the later reads do not run on an entry that is
        // already bad.
        if (activity == nullptr || duration == nullptr ||
            !ReadActivity(reader, *activity, MemberPath(item, "activity"), &segment) ||
            !reader.Number(*duration, MemberPath(item, "duration_s"), 0.001, 7 * 24 * 3600.0,
                           &duration_s)) {
            return false;
        }
        // Seconds may be fractional: 1.5 s becomes 1500 ms. Multiplying can land a hair under a
        // whole number, where plain truncation would lose a millisecond, so the product is
        // rounded. The lower bound of 0.001 s becomes 1 ms, so no segment has zero length, and the
        // upper bound of a week becomes 604,800,000 ms.
        segment.duration_ms = static_cast<uint64_t>(std::llround(duration_s * 1000.0));
        // The climb is signed, so a descent is written as a negative number. When it is left out,
        // the segment keeps its default.
        if (const Json* climb = JsonReader::Member(entry, "climb_m");
            climb != nullptr &&
            !reader.Number(*climb, MemberPath(item, "climb_m"), -10000, 10000, &segment.climb_m)) {
            return false;
        }
        if (const Json* heart_rate = JsonReader::Member(entry, "heart_rate_bpm");
            heart_rate != nullptr) {
            // Read into a local first and assigned after success, so the segment's field is set
            // when the scenario gives a rate and otherwise keeps its default.
            double bpm = 0;
            if (!reader.Number(*heart_rate, MemberPath(item, "heart_rate_bpm"), 30, 220, &bpm)) {
                return false;
            }
            segment.heart_rate_bpm = bpm;
        }
        plan.push_back(segment);
    }
    *out = std::move(plan);
    return true;
}

// Starts from a default PersonConfig and overwrites the members that the document gives, so the
// members can be left out one by one. The filled copy moves to `*out` at the end, after the checks
// across members have passed too.
bool ReadPerson(JsonReader& reader, const Json& value, const std::string& path, PersonConfig* out) {
    if (!reader.Object(value, path,
                       {"time_scale", "sample_period_ms", "plan", "start_altitude_m",
                        "start_latitude_deg", "start_longitude_deg", "heading_deg"})) {
        return false;
    }
    PersonConfig person;
    if (const Json* scale = JsonReader::Member(value, "time_scale"); scale != nullptr) {
        int64_t time_scale = 0;
        if (!reader.Integer(*scale, MemberPath(path, "time_scale"), 1, kMaxTimeScale,
                            &time_scale)) {
            return false;
        }
        person.time_scale = static_cast<uint32_t>(time_scale);
    }
    if (const Json* period = JsonReader::Member(value, "sample_period_ms"); period != nullptr) {
        int64_t period_ms = 0;
        if (!reader.Integer(*period, MemberPath(path, "sample_period_ms"), 1, kMaxSamplePeriodMs,
                            &period_ms)) {
            return false;
        }
        person.sample_period_ms = static_cast<uint64_t>(period_ms);
    }
    // The nanoapps tick on whole milliseconds of real time.
    if (person.sample_period_ms % person.time_scale != 0) {
        // The check runs on the final pair, whether the two values were given or are defaults.
        // With a period of 1000 ms, a scale of 10 gives 100 ms of real time and passes. A scale of
        // 3 leaves a remainder of 1 and fails, and a scale of 2000 leaves 1000 and fails as well,
        // so a period that passes is at least 1 ms of real time. The lower bound of 1 on a given
        // time_scale also keeps the remainder from dividing by zero.
        return reader.Fail(MemberPath(path, "time_scale"),
                           std::to_string(person.time_scale) +
                                   " does not divide sample_period_ms (" +
                                   std::to_string(person.sample_period_ms) +
                                   ") into whole milliseconds of real time");
    }
    if (const Json* plan = JsonReader::Member(value, "plan");
        plan != nullptr && !ReadPlan(reader, *plan, MemberPath(path, "plan"), &person.model.plan)) {
        return false;
    }
    // One optional number of the person's model: its JSON key, its accepted range and the field
    // that receives it.
    struct Place {
        const char* key;
        double min;
        double max;
        double* field;
    };
    // The field pointers point into the local `person`, so the loop has to finish before `person`
    // is moved to `*out`. A new numeric member needs a row here and its key in the Object list at
    // the top.
    const Place places[] = {
            {"start_altitude_m", -500, 9000, &person.model.start_altitude_m},
            {"start_latitude_deg", -90, 90, &person.model.start_latitude_deg},
            {"start_longitude_deg", -180, 180, &person.model.start_longitude_deg},
            {"heading_deg", -360, 360, &person.model.heading_deg},
    };
    for (const Place& place : places) {
        const Json* member = JsonReader::Member(value, place.key);
        // An absent member leaves its field alone, which keeps the model's default. The null test
        // must come before the dereference.
        if (member != nullptr && !reader.Number(*member, MemberPath(path, place.key), place.min,
                                                place.max, place.field)) {
            return false;
        }
    }
    *out = std::move(person);
    return true;
}

// ---- Nanoapps --------------------------------------------------------------------------------

bool ReadCanonicalType(JsonReader& reader, const Json& value, const std::string& path,
                       ::hmo::msg::CanonicalType* out) {
    // A type may be given by enum number or by name. A number with a fraction is not an integer,
    // so it goes on to the String read and is refused there.
    if (value.is_number_integer()) {
        int32_t number = 0;
        if (!reader.Integer(value, path, &number)) return false;
        // The check has to precede the cast, since casting a number that the enum does not define
        // would let it pass for a type.
        if (!::hmo::msg::CanonicalType_IsValid(number)) {
            return reader.Fail(path, "unknown canonical type " + std::to_string(number));
        }
        *out = static_cast<::hmo::msg::CanonicalType>(number);
        return true;
    }
    std::string name;
    if (!reader.String(value, path, &name)) return false;
    ::hmo::msg::CanonicalType type = ::hmo::msg::CANONICAL_TYPE_UNSPECIFIED;
    // The name is tried as written and then with the prefix, so both the full enum name and its
    // tail work: "X" is looked up as "X" and then as "CANONICAL_TYPE_X". The error quotes the name
    // as the scenario wrote it.
    if (!::hmo::msg::CanonicalType_Parse(name, &type) &&
        !::hmo::msg::CanonicalType_Parse("CANONICAL_TYPE_" + name, &type)) {
        return reader.Fail(path, "unknown canonical type " + Quoted(name));
    }
    *out = type;
    return true;
}

// The simulated nanoapp kinds a scenario may list, with the app number each is fixed to (none:
// the scenario names it).
struct NanoappKindRow {
    const char* name;
    NanoappConfig::Kind kind;
    std::optional<uint32_t> fixed_app_number;
};
// ReadNanoapp uses this table for its lookup and, in this order, for the list of kinds in its
// error message. hmo is the one row without a fixed app number, which is why the message about a
// missing app_number can name hmo outright; another such row would need that text changed.
const NanoappKindRow kNanoappKinds[] = {
        {"distance", NanoappConfig::Kind::kDistance, kDistanceAppNumber},
        {"elevation", NanoappConfig::Kind::kElevation, kElevationAppNumber},
        {"activity_recognition", NanoappConfig::Kind::kActivityRecognition,
         kActivityRecognitionAppNumber},
        {"threshold", NanoappConfig::Kind::kThreshold, kThresholdingAppNumber},
        {"metrics_manager", NanoappConfig::Kind::kMetricsManager, kMetricsManagerAppNumber},
        {"trajectory", NanoappConfig::Kind::kTrajectory, kTrajectoryAppNumber},
        {"cardio_load", NanoappConfig::Kind::kCardioLoad, kCardioLoadAppNumber},
        {"hmo", NanoappConfig::Kind::kHmo, std::nullopt},
        {"algo_lib", NanoappConfig::Kind::kAlgoLib, kWellnessAppNumber},
        {"auto_pause", NanoappConfig::Kind::kAutoPause, kAutoPauseAppNumber},
        {"heart_rate_configuration", NanoappConfig::Kind::kHeartRateConfiguration,
         kHeartRateConfigurationAppNumber},
        {"nighttime_spo2", NanoappConfig::Kind::kNighttimeSpo2, kNighttimeSpo2AppNumber},
        {"skin_temp", NanoappConfig::Kind::kSkinTemp, kSkinTemperatureAppNumber},
        {"udpa", NanoappConfig::Kind::kUdpa, kUdpaAppNumber},
        {"water_detection", NanoappConfig::Kind::kWaterDetection,
         implementation::kWaterDetectionAppNumber},
        {"offloading", NanoappConfig::Kind::kOffloading, implementation::kOffloadingAppNumber},
};

// The features a scenario may turn on beyond its device type's.
const char* const kFeatures[] = {"offloading", "ppg_foundation"};

// A trajectory nanoapp's loop: its length, and the tunnel on it (both ends or neither; neither:
// at the default's share of the loop).
bool ReadRoute(JsonReader& reader, const Json& value, const std::string& path,
               Route::Options* out) {
    if (!reader.Object(value, path, {"loop_length_m", "tunnel_from_m", "tunnel_to_m"})) {
        return false;
    }
    // The length is settled before the tunnel because the default tunnel and the limits for
    // explicit ends both depend on it.
    double length = Route::Options().loop_length_m;
    if (const Json* loop = JsonReader::Member(value, "loop_length_m");
        loop != nullptr && !reader.Number(*loop, MemberPath(path, "loop_length_m"),
                                          Route::kMinLoopLengthM, Route::kMaxLoopLengthM,
                                          &length)) {
        return false;
    }
    // This places the default tunnel for the chosen length; explicit ends overwrite it further
    // down.
    Route::Options route = Route::Options::WithLoop(length);
    const Json* from = JsonReader::Member(value, "tunnel_from_m");
    const Json* to = JsonReader::Member(value, "tunnel_to_m");
    // True when exactly one end is given, and the error then points at the absent one. With both
    // ends absent the default tunnel stays, so a loop without a tunnel has to be asked for with
    // equal ends, such as 0 and 0.
    if ((from == nullptr) != (to == nullptr)) {
        return reader.Fail(MemberPath(path, from == nullptr ? "tunnel_from_m" : "tunnel_to_m"),
                           "missing (the tunnel needs both ends)");
    }
    if (from != nullptr) {
        if (!reader.Number(*from, MemberPath(path, "tunnel_from_m"), 0, length,
                           &route.tunnel_from_m) ||
            !reader.Number(*to, MemberPath(path, "tunnel_to_m"), 0, length, &route.tunnel_to_m)) {
            return false;
        }
        // The ends must run forward, so a tunnel cannot wrap past the start of the loop: from 350
        // to 50 is refused, and has to be described with a different starting point.
        if (route.tunnel_to_m < route.tunnel_from_m) {
            return reader.Fail(MemberPath(path, "tunnel_to_m"),
                               "before tunnel_from_m (equal ends: no tunnel)");
        }
    }
    *out = route;
    return true;
}

// Whether two nanoapps of a scenario may play one app id: the algorithm library shares its id
// with an hmo nanoapp, as on the watch.
bool MayShareAppId(const NanoappConfig& a, const NanoappConfig& b) {
    using Kind = NanoappConfig::Kind;
    // Both orders are tested because either kind may come first in the list. Two nanoapps of the
    // same kind still clash, so one app id is held by at most one algo_lib and one hmo.
    return (a.kind == Kind::kAlgoLib && b.kind == Kind::kHmo) ||
           (a.kind == Kind::kHmo && b.kind == Kind::kAlgoLib);
}

// Reads one entry of the nanoapp list. The kind is settled first, since it decides which app
// number is right and which other members are required or allowed; a member that belongs to
// another kind is an error and is not passed over. Clashes between entries are left to
// Scenario::Parse, which sees the whole list.
bool ReadNanoapp(JsonReader& reader, const Json& value, const std::string& path,
                 NanoappConfig* out) {
    if (!reader.Object(value, path,
                       {"kind", "app_number", "canonical_types", "segment_totals", "route",
                        "enabled"})) {
        return false;
    }
    NanoappConfig nanoapp;
    const Json* kind = reader.Require(value, path, "kind");
    std::string kind_name;
    if (kind == nullptr || !reader.String(*kind, MemberPath(path, "kind"), &kind_name)) {
        return false;
    }
    const NanoappKindRow* row = nullptr;
    for (const NanoappKindRow& candidate : kNanoappKinds) {
        if (kind_name == candidate.name) row = &candidate;
    }
    if (row == nullptr) {
        std::string expected;
        for (const NanoappKindRow& candidate : kNanoappKinds) {
            // Joins the names as "a, b or c". Comparing addresses picks out the last row of the
            // table, which gets " or " in front of it instead of a comma.
            if (!expected.empty())
                expected += &candidate == std::end(kNanoappKinds) - 1 ? " or " : ", ";
            expected += candidate.name;
        }
        return reader.Fail(MemberPath(path, "kind"), "unknown nanoapp kind " + Quoted(kind_name) +
                                                             " (expected " + expected + ")");
    }
    nanoapp.kind = row->kind;
    const std::optional<uint32_t> fixed_app_number = row->fixed_app_number;

    const Json* app_number = JsonReader::Member(value, "app_number");
    if (app_number != nullptr) {
        if (!reader.AppNumber(*app_number, MemberPath(path, "app_number"), &nanoapp.app_number)) {
            return false;
        }
        // Repeating the fixed number is allowed as long as it matches. A scenario cannot move such
        // a kind to another id.
        if (fixed_app_number && nanoapp.app_number != *fixed_app_number) {
            return reader.Fail(
                    MemberPath(path, "app_number"),
                    "the " + kind_name + " nanoapp is " + FormatAppNumber(*fixed_app_number));
        }
    } else if (fixed_app_number) {
        nanoapp.app_number = *fixed_app_number;
    } else {
        return reader.Fail(MemberPath(path, "app_number"), "missing (required for hmo)");
    }

    const Json* types = JsonReader::Member(value, "canonical_types");
    // For hmo the list is required and must not be empty; for the other kinds its mere presence is
    // an error. Types are stored in the order given, and a type listed twice is kept twice.
    if (nanoapp.kind == NanoappConfig::Kind::kHmo) {
        const std::string types_path = MemberPath(path, "canonical_types");
        if (types == nullptr) return reader.Fail(types_path, "missing (required for hmo)");
        if (!reader.Array(*types, types_path)) return false;
        if (types->empty()) return reader.Fail(types_path, "must list at least one type");
        for (size_t i = 0; i < types->size(); ++i) {
            ::hmo::msg::CanonicalType type = ::hmo::msg::CANONICAL_TYPE_UNSPECIFIED;
            if (!ReadCanonicalType(reader, (*types)[i], ElementPath(types_path, i), &type)) {
                return false;
            }
            nanoapp.canonical_types.push_back(type);
        }
    } else if (types != nullptr) {
        return reader.Fail(MemberPath(path, "canonical_types"), "only hmo nanoapps take types");
    }

    if (const Json* totals = JsonReader::Member(value, "segment_totals"); totals != nullptr) {
        const std::string totals_path = MemberPath(path, "segment_totals");
        if (nanoapp.kind != NanoappConfig::Kind::kMetricsManager) {
            return reader.Fail(totals_path, "only metrics_manager nanoapps take segment totals");
        }
        if (!reader.Array(*totals, totals_path)) return false;
        // Filling the optional before the loop makes an empty list differ from an absent member:
        // [] yields a list that is present but empty, while leaving the member out does not touch
        // the field.
        nanoapp.segment_totals.emplace();
        for (size_t i = 0; i < totals->size(); ++i) {
            std::string name;
            if (!reader.String((*totals)[i], ElementPath(totals_path, i), &name)) return false;
            // The name is checked now although it is stored as a string, so a misspelt total is
            // reported with its position in the document and not when the nanoapp is set up.
            if (!MetricsManagerNanoapp::TotalNamed(name)) {
                return reader.Fail(ElementPath(totals_path, i),
                                   "unknown segment total " + Quoted(name));
            }
            nanoapp.segment_totals->push_back(name);
        }
    }

    if (const Json* route = JsonReader::Member(value, "route"); route != nullptr) {
        const std::string route_path = MemberPath(path, "route");
        if (nanoapp.kind != NanoappConfig::Kind::kTrajectory) {
            return reader.Fail(route_path, "only trajectory nanoapps take a route");
        }
        // emplace creates a default route inside the optional and returns a reference for
        // ReadRoute to fill. If that fails, the optional goes away with the local `nanoapp`.
        if (!ReadRoute(reader, *route, route_path, &nanoapp.route.emplace())) return false;
    }

    // A nanoapp that is not enabled is still added to the list. Its app number therefore counts in
    // the duplicate check, and fault steps can name it, for instance to enable it later.
    if (const Json* enabled = JsonReader::Member(value, "enabled");
        enabled != nullptr &&
        !reader.Bool(*enabled, MemberPath(path, "enabled"), &nanoapp.enabled)) {
        return false;
    }
    *out = std::move(nanoapp);
    return true;
}

// ---- Service calls ---------------------------------------------------------------------------

using CallReader = std::function<bool(JsonReader& reader, const Json& args, const std::string& path,
                                      ServiceCall* out)>;

// Picks the conversion at compile time: numbers, bools and strings become JSON values directly,
// and other types go through a ToJson overload. `if constexpr` matters here because the branch not
// taken is discarded, so plain types need no ToJson of their own.
template <typename T>
Json ResultJson(const T& value) {
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        return value;
    } else {
        return ToJson(value);
    }
}

// An operation without arguments that returns one value.
template <typename T>
ServiceCall Getter(ndk::ScopedAStatus (hal::IHealthServices::*operation)(T*)) {
    // The closure holds just the member pointer, so it can be invoked repeatedly. It takes the
    // listener parameter to fit the shape shared by the service calls and leaves it unused.
    return [operation](hal::IHealthServices& service,
                       const std::shared_ptr<hal::IHealthServicesCallback>&, Json* result) {
        T value{};
        ndk::ScopedAStatus status = (service.*operation)(&value);
        // The result is written on success alone. After an error status the caller's Json keeps
        // what it held before.
        if (status.isOk()) *result = ResultJson(value);
        return status;
    };
}

// Reads member `key` of `args` with `read` into `*out`; `required` decides whether it may be
// left out (then `*out` keeps its value).
template <typename T, typename Read>
bool Arg(JsonReader& reader, const Json& args, const std::string& path, std::string_view key,
         bool required, Read read, T* out) {
    // Require records the error for a missing member itself, so returning false is enough in that
    // case. A missing optional member counts as success, and `read` is not run.
    const Json* member = required ? reader.Require(args, path, key) : JsonReader::Member(args, key);
    if (member == nullptr) return !required;
    // The member's own path is passed on, so an error inside a nested value names the argument it
    // belongs to.
    return read(reader, *member, MemberPath(path, key), out);
}

// Gives the JsonReader method the free-function shape that Arg and OneArgCall expect, as do the
// next three wrappers. No range is passed, so this code sets no limit beyond the type: a negative
// number is handed to the service as it is.
bool IntArg(JsonReader& reader, const Json& value, const std::string& path, int32_t* out) {
    return reader.Integer(value, path, out);
}
bool FloatArg(JsonReader& reader, const Json& value, const std::string& path, float* out) {
    return reader.Float(value, path, out);
}
bool BoolArg(JsonReader& reader, const Json& value, const std::string& path, bool* out) {
    return reader.Bool(value, path, out);
}
bool BytesArg(JsonReader& reader, const Json& value, const std::string& path,
              std::vector<uint8_t>* out) {
    return reader.Bytes(value, path, out);
}

// With an empty key list, {} passes and a stray argument is an error.
bool NoArgs(JsonReader& reader, const Json& args, const std::string& path) {
    return reader.Object(args, path, {});
}

// startTracking and startTrackingWithAggregations share their first four arguments.
struct StartArgs {
    hal::TrackingConfig config;
    std::vector<hal::DataType> data_types;
    std::vector<hal::DataTypeOffset> offsets;
    // Applies when isPaused is left out, so tracking starts unpaused by default.
    bool is_paused = false;
};

// Reads the shared arguments in order and stops at the first failure. It does not check for
// unknown keys, because its two callers accept different sets; each of them must call Object with
// its own list first.
bool ReadStartArgs(JsonReader& reader, const Json& args, const std::string& path, StartArgs* out) {
    return Arg(reader, args, path, "config", true, ReadTrackingConfig, &out->config) &&
           Arg(reader, args, path, "dataTypes", true, ReadDataTypes, &out->data_types) &&
           Arg(reader, args, path, "offsets", false, ReadDataTypeOffsets, &out->offsets) &&
           Arg(reader, args, path, "isPaused", false, BoolArg, &out->is_paused);
}

// An operation without arguments that returns one value.
template <auto Operation>
bool ReadGetterCall(JsonReader& reader, const Json& args, const std::string& path,
                    ServiceCall* out) {
    // The operation is a template argument, so each instance is a plain function with the
    // CallReader signature and can stand in the table as it is, without a capturing lambda.
    if (!NoArgs(reader, args, path)) return false;
    *out = Getter(Operation);
    return true;
}

// An operation with one argument, read from member `key` of the arguments with `read`.
template <typename Read, typename Param>
CallReader OneArgCall(const char* key, Read read,
                      ndk::ScopedAStatus (hal::IHealthServices::*operation)(Param)) {
    // The key is captured as a pointer, so it has to outlive the table; the string literals passed
    // in CallReaders do.
    return [key, read, operation](JsonReader& reader, const Json& args, const std::string& path,
                                  ServiceCall* out) {
        // Param is deduced from the operation's signature and may be a const reference. Stripping
        // the reference and the const gives a type that can be filled here and then captured by
        // value. The closure owns that copy, so it no longer depends on the JSON and gives the
        // same argument each time a repeated step invokes it.
        std::remove_cvref_t<Param> value{};
        if (!reader.Object(args, path, {key}) ||
            !Arg(reader, args, path, key, true, read, &value)) {
            return false;
        }
        *out = [value, operation](hal::IHealthServices& service,
                                  const std::shared_ptr<hal::IHealthServicesCallback>&,
                                  Json*) { return (service.*operation)(value); };
        return true;
    };
}

// One reader per operation: each checks the argument object and binds what it read.
const std::map<std::string, CallReader, std::less<>>& CallReaders() {
    // Built once, on the first call, and shared from then on. The key is the operation name that a
    // scenario writes in `call`, so a new operation becomes available by adding an entry; ReadStep
    // needs no change.
    static const std::map<std::string, CallReader, std::less<>> readers = {
            {"getSupportedGoals", ReadGetterCall<&hal::IHealthServices::getSupportedGoals>},
            {"getSupportedMetrics", ReadGetterCall<&hal::IHealthServices::getSupportedMetrics>},
            {"getAutoStartCapabilities",
             ReadGetterCall<&hal::IHealthServices::getAutoStartCapabilities>},
            {"getAutoPauseAndResumeEnabledExerciseTypes",
             ReadGetterCall<&hal::IHealthServices::getAutoPauseAndResumeEnabledExerciseTypes>},
            {"getAutoStopEnabledExerciseTypes",
             ReadGetterCall<&hal::IHealthServices::getAutoStopEnabledExerciseTypes>},
            {"getSupportedMetricsMapping",
             ReadGetterCall<&hal::IHealthServices::getSupportedMetricsMapping>},
            {"getConnectedDevicesCapabilities",
             ReadGetterCall<&hal::IHealthServices::getConnectedDevicesCapabilities>},
            {"getAggregationCapabilities",
             ReadGetterCall<&hal::IHealthServices::getAggregationCapabilities>},
            {"getInterfaceVersion", ReadGetterCall<&hal::IHealthServices::getInterfaceVersion>},
            {"getInterfaceHash", ReadGetterCall<&hal::IHealthServices::getInterfaceHash>},
            {"pauseTracking",
             OneArgCall("dataTypes", ReadDataTypes, &hal::IHealthServices::pauseTracking)},
            {"resumeTracking",
             OneArgCall("dataTypes", ReadDataTypes, &hal::IHealthServices::resumeTracking)},
            {"stopTracking",
             OneArgCall("dataTypes", ReadDataTypes, &hal::IHealthServices::stopTracking)},
            {"startAutomaticExerciseDetection",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 std::vector<hal::AutoStartConfig> configs;
                 if (!reader.Object(args, path, {"configs", "event"}) ||
                     !Arg(reader, args, path, "configs", true, ReadAutoStartConfigs, &configs)) {
                     return false;
                 }
                 // The event carries no fields: null (absent) or an empty object.
                 std::optional<hal::AutoStartEvent> event;
                 // Null and {} lead to different calls: {} passes an optional that holds an event,
                 // while null or an absent member passes an empty one.
                 if (const Json* given = JsonReader::Member(args, "event");
                     given != nullptr && !given->is_null()) {
                     if (!reader.Object(*given, MemberPath(path, "event"), {})) return false;
                     event = hal::AutoStartEvent{};
                 }
                 *out = [configs, event](hal::IHealthServices& service,
                                         const std::shared_ptr<hal::IHealthServicesCallback>&,
                                         Json*) {
                     return service.startAutomaticExerciseDetection(configs, event);
                 };
                 return true;
             }},
            {"stopAutomaticExerciseDetection",
             OneArgCall("exerciseTypes", ReadExerciseTypes,
                        &hal::IHealthServices::stopAutomaticExerciseDetection)},
            {"startTracking",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 StartArgs start;
                 // `aggregations` is not in this list, so giving it here is an error that points
                 // to the wrong choice of operation.
                 if (!reader.Object(args, path, {"config", "dataTypes", "offsets", "isPaused"}) ||
                     !ReadStartArgs(reader, args, path, &start)) {
                     return false;
                 }
                 *out = [start](hal::IHealthServices& service,
                                const std::shared_ptr<hal::IHealthServicesCallback>&, Json*) {
                     return service.startTracking(start.config, start.data_types, start.offsets,
                                                  start.is_paused);
                 };
                 return true;
             }},
            {"startTrackingWithAggregations",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 StartArgs start;
                 std::vector<hal::AggregationConfigWithStartInfo> aggregations;
                 // The same members as for startTracking, plus `aggregations`, which must be
                 // given.
                 if (!reader.Object(
                             args, path,
                             {"config", "dataTypes", "offsets", "isPaused", "aggregations"}) ||
                     !ReadStartArgs(reader, args, path, &start) ||
                     !Arg(reader, args, path, "aggregations", true,
                          ReadAggregationConfigsWithStartInfo, &aggregations)) {
                     return false;
                 }
                 *out = [start, aggregations](hal::IHealthServices& service,
                                              const std::shared_ptr<hal::IHealthServicesCallback>&,
                                              Json*) {
                     return service.startTrackingWithAggregations(start.config, start.data_types,
                                                                  start.offsets, start.is_paused,
                                                                  aggregations);
                 };
                 return true;
             }},
            {"flush",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 int32_t id = 0;
                 std::vector<hal::DataType> types;
                 if (!reader.Object(args, path, {"id", "dataTypes"}) ||
                     !Arg(reader, args, path, "id", true, IntArg, &id) ||
                     !Arg(reader, args, path, "dataTypes", true, ReadDataTypes, &types)) {
                     return false;
                 }
                 *out = [id, types](hal::IHealthServices& service,
                                    const std::shared_ptr<hal::IHealthServicesCallback>&,
                                    Json*) { return service.flush(id, types); };
                 return true;
             }},
            {"updateTrackingConfig",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 // Both arguments are required, so an update restates the whole configuration;
                 // fields that ReadTrackingConfig does not set keep the defaults of a new
                 // TrackingConfig, not the values of an earlier start.
                 hal::TrackingConfig config;
                 std::vector<hal::DataType> types;
                 if (!reader.Object(args, path, {"config", "dataTypes"}) ||
                     !Arg(reader, args, path, "config", true, ReadTrackingConfig, &config) ||
                     !Arg(reader, args, path, "dataTypes", true, ReadDataTypes, &types)) {
                     return false;
                 }
                 *out = [config, types](hal::IHealthServices& service,
                                        const std::shared_ptr<hal::IHealthServicesCallback>&,
                                        Json*) {
                     return service.updateTrackingConfig(config, types);
                 };
                 return true;
             }},
            {"resetDataTypeOffsets", OneArgCall("offsets", ReadDataTypeOffsets,
                                                &hal::IHealthServices::resetDataTypeOffsets)},
            {"addGoal", OneArgCall("goal", ReadDataTypeGoal, &hal::IHealthServices::addGoal)},
            {"removeGoal", OneArgCall("goal", ReadDataTypeGoal, &hal::IHealthServices::removeGoal)},
            {"removeGoalById", OneArgCall("id", IntArg, &hal::IHealthServices::removeGoalById)},
            {"setDataListener",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 if (!reader.Object(args, path, {"listener"})) return false;
                 // "json": the runner's listener, which prints every call; null: none.
                 const Json* listener = reader.Require(args, path, "listener");
                 // Two kinds of null are told apart here. A null pointer means the member was left
                 // out, which is an error; a JSON null is a valid request for no listener.
                 if (listener == nullptr) return false;
                 const bool set = !listener->is_null();
                 // The string is fetched after is_string has passed, so a number or an object goes
                 // to the error below without being read as text.
                 if (set && !(listener->is_string() && listener->get<std::string>() == "json")) {
                     return reader.Fail(MemberPath(path, "listener"),
                                        "must be \"json\" (the runner's listener) or null");
                 }
                 *out = [set](hal::IHealthServices& service,
                              const std::shared_ptr<hal::IHealthServicesCallback>& runner_listener,
                              Json*) {
                     // The closure stores just the choice. The listener itself is not at hand
                     // while parsing and arrives as an argument when the step is run.
                     return service.setDataListener(set ? runner_listener : nullptr);
                 };
                 return true;
             }},
            {"setHeartRateAlertParams", OneArgCall("params", ReadHrAlertParams,
                                                   &hal::IHealthServices::setHeartRateAlertParams)},
            {"setProfile",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 float height_cm = 0;
                 float weight_kg = 0;
                 int32_t age_years = 0;
                 // A starting value that the required read below replaces. A missing gender is an
                 // error and does not fall back to OTHER.
                 hal::Gender gender = hal::Gender::OTHER;
                 if (!reader.Object(args, path, {"heightCm", "weightKg", "ageYears", "gender"}) ||
                     !Arg(reader, args, path, "heightCm", true, FloatArg, &height_cm) ||
                     !Arg(reader, args, path, "weightKg", true, FloatArg, &weight_kg) ||
                     !Arg(reader, args, path, "ageYears", true, IntArg, &age_years) ||
                     !Arg(reader, args, path, "gender", true, ReadGender, &gender)) {
                     return false;
                 }
                 *out = [=](hal::IHealthServices& service,
                            const std::shared_ptr<hal::IHealthServicesCallback>&, Json*) {
                     return service.setProfile(height_cm, weight_kg, age_years, gender);
                 };
                 return true;
             }},
            {"setSwimmingPoolLength",
             OneArgCall("meters", IntArg, &hal::IHealthServices::setSwimmingPoolLength)},
            {"setSwimmingPoolLengthMeters",
             OneArgCall("meters", FloatArg, &hal::IHealthServices::setSwimmingPoolLengthMeters)},
            {"setGolfShotDetectionParams",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 // The parameters carry no fields: an empty object when given.
                 if (!reader.Object(args, path, {"params"})) return false;
                 // What is given is checked but not passed on: the call sends a fresh parameter
                 // object whether or not the member is there.
                 if (const Json* params = JsonReader::Member(args, "params");
                     params != nullptr && !reader.Object(*params, MemberPath(path, "params"), {})) {
                     return false;
                 }
                 *out = [](hal::IHealthServices& service,
                           const std::shared_ptr<hal::IHealthServicesCallback>&, Json*) {
                     return service.setGolfShotDetectionParams(hal::GolfShotDetectionParams{});
                 };
                 return true;
             }},
            {"setOemCustomConfiguration",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 int32_t config_id = 0;
                 std::vector<uint8_t> payload;
                 if (!reader.Object(args, path, {"configId", "payload"}) ||
                     !Arg(reader, args, path, "configId", true, IntArg, &config_id) ||
                     !Arg(reader, args, path, "payload", true, BytesArg, &payload)) {
                     return false;
                 }
                 *out = [config_id, payload](hal::IHealthServices& service,
                                             const std::shared_ptr<hal::IHealthServicesCallback>&,
                                             Json*) {
                     return service.setOemCustomConfiguration(config_id, payload);
                 };
                 return true;
             }},
            {"setTestMode", OneArgCall("enabled", BoolArg, &hal::IHealthServices::setTestMode)},
            {"startNewAggregations", OneArgCall("configs", ReadAggregationConfigs,
                                                &hal::IHealthServices::startNewAggregations)},
            {"scheduleAggregationTransition",
             OneArgCall("transition", ReadAggregationTransitionConfig,
                        &hal::IHealthServices::scheduleAggregationTransition)},
            {"cancelScheduledAggregationTransition",
             [](JsonReader& reader, const Json& args, const std::string& path, ServiceCall* out) {
                 // Written out by hand because Getter needs an operation with an output parameter,
                 // and this one has none. The Json result is left untouched.
                 if (!NoArgs(reader, args, path)) return false;
                 *out = [](hal::IHealthServices& service,
                           const std::shared_ptr<hal::IHealthServicesCallback>&,
                           Json*) { return service.cancelScheduledAggregationTransition(); };
                 return true;
             }},
    };
    return readers;
}

// ---- Faults ----------------------------------------------------------------------------------

struct FaultName {
    const char* name;
    FaultConfig::Kind kind;
};
// ReadFault uses this table for its lookup and for the names in its error message. A new fault
// needs a row here and a case in the switch there that checks its own keys.
constexpr FaultName kFaultNames[] = {
        {"drop_connection", FaultConfig::Kind::kDropConnection},
        {"refuse_connections", FaultConfig::Kind::kRefuseConnections},
        {"disable_nanoapp", FaultConfig::Kind::kDisableNanoapp},
        {"enable_nanoapp", FaultConfig::Kind::kEnableNanoapp},
        {"withhold_flush_answers", FaultConfig::Kind::kWithholdFlushAnswers},
        {"send_malformed", FaultConfig::Kind::kSendMalformed},
        {"stop_reading", FaultConfig::Kind::kStopReading},
};

// A nanoapp named by its app number, which must be one of the scenario's.
bool ReadListedNanoapp(JsonReader& reader, const Json& value, const std::string& path,
                       const std::vector<NanoappConfig>& nanoapps, uint32_t* out) {
    uint32_t app_number = 0;
    if (!reader.AppNumber(value, path, &app_number)) return false;
    // The list is complete at this point, because Scenario::Parse reads the nanoapps before the
    // steps. Where an algo_lib and an hmo share a number, the first match ends the search; the
    // result is the bare number, so it does not say which of the two was meant.
    for (const NanoappConfig& nanoapp : nanoapps) {
        if (nanoapp.app_number == app_number) {
            *out = app_number;
            return true;
        }
    }
    return reader.Fail(path,
                       FormatAppNumber(app_number) + " is not one of the scenario's nanoapps");
}

// Reads a step whose action is `fault`. ReadStep has already accepted the keys known to steps in
// general, so each case checks again with the narrower list of its own kind: `duration_ms` on a
// drop_connection fault passes there and is refused here. When this is called, `out` already holds
// the step's time, which is left as it is.
bool ReadFault(JsonReader& reader, const Json& step, const std::string& path,
               const std::vector<NanoappConfig>& nanoapps, Step* out) {
    const std::string fault_path = MemberPath(path, "fault");
    std::string name;
    // Indexing with `at` relies on the caller, which takes this path after finding a `fault`
    // member.
    if (!reader.String(step.at("fault"), fault_path, &name)) return false;
    const FaultName* found = nullptr;
    for (const FaultName& candidate : kFaultNames) {
        if (name == candidate.name) found = &candidate;
    }
    if (found == nullptr) {
        std::string names;
        for (const FaultName& candidate : kFaultNames) {
            if (!names.empty()) names += ", ";
            names += candidate.name;
        }
        return reader.Fail(fault_path,
                           "unknown fault " + Quoted(name) + " (expected one of: " + names + ")");
    }
    FaultConfig fault;
    fault.kind = found->kind;
    switch (fault.kind) {
        case FaultConfig::Kind::kDropConnection:
            if (!reader.Object(step, path, {"fault", "at_ms", "comment"})) return false;
            break;
        case FaultConfig::Kind::kRefuseConnections: {
            if (!reader.Object(step, path, {"fault", "duration_ms", "at_ms", "comment"})) {
                return false;
            }
            // The duration has no default. It must lie between 1 ms and an hour, so a refusal
            // without an end cannot be written.
            const Json* duration = reader.Require(step, path, "duration_ms");
            int64_t duration_ms = 0;
            if (duration == nullptr || !reader.Integer(*duration, MemberPath(path, "duration_ms"),
                                                       1, kMaxRefuseMs, &duration_ms)) {
                return false;
            }
            fault.duration_ms = static_cast<uint64_t>(duration_ms);
            break;
        }
        // Both kinds take the same keys and are read alike; `fault.kind`, set before the switch,
        // keeps them apart.
        case FaultConfig::Kind::kDisableNanoapp:
        case FaultConfig::Kind::kEnableNanoapp: {
            if (!reader.Object(step, path, {"fault", "nanoapp", "at_ms", "comment"})) {
                return false;
            }
            const Json* nanoapp = reader.Require(step, path, "nanoapp");
            uint32_t app_number = 0;
            if (nanoapp == nullptr ||
                !ReadListedNanoapp(reader, *nanoapp, MemberPath(path, "nanoapp"), nanoapps,
                                   &app_number)) {
                return false;
            }
            fault.app_number = app_number;
            break;
        }
        case FaultConfig::Kind::kWithholdFlushAnswers: {
            if (!reader.Object(step, path, {"fault", "nanoapp", "enabled", "at_ms", "comment"})) {
                return false;
            }
            // Both members are optional here. Without `nanoapp` the fault's app_number keeps its
            // default, and without `enabled` the `withhold` flag keeps the value that FaultConfig
            // gives it. A nanoapp that is named must still be one from the list.
            if (const Json* nanoapp = JsonReader::Member(step, "nanoapp"); nanoapp != nullptr) {
                uint32_t app_number = 0;
                if (!ReadListedNanoapp(reader, *nanoapp, MemberPath(path, "nanoapp"), nanoapps,
                                       &app_number)) {
                    return false;
                }
                fault.app_number = app_number;
            }
            if (const Json* enabled = JsonReader::Member(step, "enabled");
                enabled != nullptr &&
                !reader.Bool(*enabled, MemberPath(path, "enabled"), &fault.withhold)) {
                return false;
            }
            break;
        }
        case FaultConfig::Kind::kStopReading:
            if (!reader.Object(step, path, {"fault", "enabled", "at_ms", "comment"})) return false;
            // The JSON member and the field have different names: `enabled` is stored in
            // `stalled`. When it is left out, the default of FaultConfig stands.
            if (const Json* enabled = JsonReader::Member(step, "enabled");
                enabled != nullptr &&
                !reader.Bool(*enabled, MemberPath(path, "enabled"), &fault.stalled)) {
                return false;
            }
            break;
        case FaultConfig::Kind::kSendMalformed: {
            if (!reader.Object(step, path,
                               {"fault", "kind", "nanoapp", "message_type", "payload", "at_ms",
                                "comment"})) {
                return false;
            }
            // This `kind` is the form of the malformed message and is separate from the fault's
            // own kind, which comes from the `fault` member.
            const Json* kind = reader.Require(step, path, "kind");
            std::string kind_name;
            if (kind == nullptr || !reader.String(*kind, MemberPath(path, "kind"), &kind_name)) {
                return false;
            }
            if (kind_name == "container") {
                fault.malformed = FaultConfig::Malformed::kContainer;
            } else if (kind_name == "truncated") {
                fault.malformed = FaultConfig::Malformed::kTruncated;
            } else if (kind_name == "payload") {
                fault.malformed = FaultConfig::Malformed::kPayload;
            } else {
                return reader.Fail(MemberPath(path, "kind"),
                                   "unknown malformed message " + Quoted(kind_name) +
                                           " (expected container, truncated or payload)");
            }
            // Splits the forms in two. A container fault must not have the message members, while
            // the truncated and payload forms need at least a nanoapp and a message type.
            const bool needs_message = fault.malformed != FaultConfig::Malformed::kContainer;
            const Json* nanoapp = JsonReader::Member(step, "nanoapp");
            const Json* message_type = JsonReader::Member(step, "message_type");
            const Json* payload = JsonReader::Member(step, "payload");
            if (!needs_message) {
                // The key list above has to allow these members for the other two forms, so the
                // container form looks for them by hand. The error names the first one present in
                // this order.
                for (const char* key : {"nanoapp", "message_type", "payload"}) {
                    if (JsonReader::Member(step, key) != nullptr) {
                        return reader.Fail(MemberPath(path, key),
                                           "a container fault carries no nanoapp message");
                    }
                }
                break;
            }
            if (nanoapp == nullptr) return reader.Fail(MemberPath(path, "nanoapp"), "missing");
            if (message_type == nullptr) {
                return reader.Fail(MemberPath(path, "message_type"), "missing");
            }
            uint32_t app_number = 0;
            // AppNumber is used here and not ReadListedNanoapp, so the message may carry an app
            // number that the scenario does not list.
            if (!reader.AppNumber(*nanoapp, MemberPath(path, "nanoapp"), &app_number) ||
                !reader.Integer(*message_type, MemberPath(path, "message_type"),
                                &fault.message_type)) {
                return false;
            }
            fault.app_number = app_number;
            // The payload form requires a payload, while the truncated form falls back to
            // kDefaultTruncatedPayload. The test is for presence: an empty payload that is given
            // counts as given and does not bring in the default.
            if (payload != nullptr) {
                if (!reader.Bytes(*payload, MemberPath(path, "payload"), &fault.payload)) {
                    return false;
                }
            } else if (fault.malformed == FaultConfig::Malformed::kPayload) {
                return reader.Fail(MemberPath(path, "payload"), "missing");
            } else {
                fault.payload.assign(std::begin(kDefaultTruncatedPayload),
                                     std::end(kDefaultTruncatedPayload));
            }
            break;
        }
    }
    // The cases that succeed arrive here by `break`, and the failing ones have returned, so `out`
    // is changed after the whole fault has been accepted.
    out->kind = Step::Kind::kFault;
    out->name = name;
    out->fault = std::move(fault);
    return true;
}

// ---- Steps -----------------------------------------------------------------------------------

// The optional `timeout_ms` of a waiting step: how long the runner waits for what the step waits
// for, `default_ms` when absent.
bool ReadStepTimeout(JsonReader& reader, const Json& step, const std::string& path,
                     uint64_t default_ms, uint64_t* timeout_ms) {
    *timeout_ms = default_ms;
    const Json* timeout = JsonReader::Member(step, "timeout_ms");
    // The default is already stored, so absence is a success. A value that is given must lie
    // between 1 ms and a day, which means 0 cannot be used to ask for no timeout.
    if (timeout == nullptr) return true;
    int64_t value = 0;
    if (!reader.Integer(*timeout, MemberPath(path, "timeout_ms"), 1, kMaxStepTimeMs, &value)) {
        return false;
    }
    *timeout_ms = static_cast<uint64_t>(value);
    return true;
}

// Reads one step in three passes: a check against the keys of the various step kinds together, a
// search for the one action it names, and then a check of the narrower keys and the values of that
// action. The result is built in `parsed` and moved to `*out` at the end. A new action needs its
// key in the first list, an entry in `actions` and a branch of its own.
bool ReadStep(JsonReader& reader, const Json& step, const std::string& path,
              const std::vector<NanoappConfig>& nanoapps, Step* out) {
    if (!reader.Object(step, path,
                       {"at_ms", "comment", "call", "args", "repeat", "wait_ms", "wait_for_flush",
                        "wait_for_auto_exercise", "wait_for_aggregation", "timeout_ms", "fault",
                        "duration_ms", "nanoapp", "enabled", "kind", "message_type", "payload",
                        "debug_log", "records"})) {
        return false;
    }
    // The scan follows this array and not the order in the document. For a step with both wait_ms
    // and call, `call` is found first, so the error is placed on wait_ms and names `call` as the
    // action already there.
    const char* const actions[] = {
            "call", "wait_ms", "wait_for_flush", "wait_for_auto_exercise", "wait_for_aggregation",
            "fault", "debug_log"};
    const char* action = nullptr;
    for (const char* candidate : actions) {
        if (JsonReader::Member(step, candidate) == nullptr) continue;
        if (action != nullptr) {
            return reader.Fail(
                    MemberPath(path, candidate),
                    std::string("a step does one thing; this one already has \"") + action + "\"");
        }
        action = candidate;
    }
    // A step with nothing but a time or a comment ends up here as well, so a pure pause has to be
    // written as wait_ms.
    if (action == nullptr) {
        return reader.Fail(path,
                           "a step needs one of: call, wait_ms, wait_for_flush, "
                           "wait_for_auto_exercise, wait_for_aggregation, fault");
    }

    Step parsed;
    // Shared by the step kinds, so it is read before the branches. When it is absent,
    // `parsed.at_ms` stays empty. Whether the times run forward is checked in Scenario::Parse,
    // which sees the neighbouring steps.
    if (const Json* at = JsonReader::Member(step, "at_ms"); at != nullptr) {
        int64_t at_ms = 0;
        if (!reader.Integer(*at, MemberPath(path, "at_ms"), 0, kMaxStepTimeMs, &at_ms)) {
            return false;
        }
        parsed.at_ms = static_cast<uint64_t>(at_ms);
    }
    // The comment is checked for its type and then dropped; nothing of it reaches the parsed step.
    if (const Json* comment = JsonReader::Member(step, "comment");
        comment != nullptr && !comment->is_string()) {
        return reader.Fail(MemberPath(path, "comment"), "must be a string");
    }

    // As a string_view, the comparisons below test the characters. Comparing the `const char*`
    // itself with a literal would compare addresses.
    const std::string_view kind = action;
    if (kind == "call") {
        // This list is narrower than the one at the top, so a member of another step kind, such as
        // timeout_ms, is refused on a call.
        if (!reader.Object(step, path, {"call", "args", "repeat", "at_ms", "comment"}) ||
            !reader.String(step.at("call"), MemberPath(path, "call"), &parsed.name)) {
            return false;
        }
        if (const Json* repeat = JsonReader::Member(step, "repeat"); repeat != nullptr) {
            int64_t times = 1;
            if (!reader.Integer(*repeat, MemberPath(path, "repeat"), 1, kMaxRepeat, &times)) {
                return false;
            }
            // The range check has capped the value at 10000, so the cast loses nothing. Without
            // `repeat` the default of Step stands.
            parsed.repeat = static_cast<uint32_t>(times);
        }
        const auto& readers = CallReaders();
        // The match is exact, including case.
        const auto found = readers.find(parsed.name);
        if (found == readers.end()) {
            return reader.Fail(MemberPath(path, "call"),
                               "unknown IHealthServices operation " + Quoted(parsed.name));
        }
        const Json* args = JsonReader::Member(step, "args");
        // Arguments that are left out are treated as {}. An operation without arguments then
        // passes, and one that needs some reports the first missing member by name. The readers
        // copy what they read into the closure, so this object may go away at the end of the
        // block.
        const Json no_args = Json::object();
        // The arguments are checked and bound here, but the service is not called. A mistake in
        // the last step is therefore reported while parsing, before the first step has run.
        if (!found->second(reader, args != nullptr ? *args : no_args, MemberPath(path, "args"),
                           &parsed.call)) {
            return false;
        }
        parsed.kind = Step::Kind::kCall;
    } else if (kind == "wait_ms") {
        int64_t wait_ms = 0;
        // 0 is a valid wait, unlike a timeout, whose lower bound is 1. The upper bound is one day
        // for both.
        if (!reader.Object(step, path, {"wait_ms", "at_ms", "comment"}) ||
            !reader.Integer(step.at("wait_ms"), MemberPath(path, "wait_ms"), 0, kMaxStepTimeMs,
                            &wait_ms)) {
            return false;
        }
        parsed.kind = Step::Kind::kWait;
        // Steps that are not calls or faults get a fixed name, so `name` is filled for each kind
        // of step.
        parsed.name = "wait";
        parsed.wait_ms = static_cast<uint64_t>(wait_ms);
    } else if (kind == "wait_for_flush") {
        if (!reader.Object(step, path, {"wait_for_flush", "timeout_ms", "at_ms", "comment"}) ||
            !reader.Integer(step.at("wait_for_flush"), MemberPath(path, "wait_for_flush"),
                            &parsed.flush_id)) {
            return false;
        }
        // The three steps that wait for an event take a timeout, each with its own default from
        // Scenario. A wait_ms step takes none, since its length is the wait itself.
        if (!ReadStepTimeout(reader, step, path, Scenario::kDefaultFlushWaitMs,
                             &parsed.timeout_ms)) {
            return false;
        }
        parsed.kind = Step::Kind::kWaitForFlush;
        parsed.name = "wait_for_flush";
    } else if (kind == "wait_for_auto_exercise") {
        const std::string event_path = MemberPath(path, "wait_for_auto_exercise");
        if (!reader.Object(step, path,
                           {"wait_for_auto_exercise", "timeout_ms", "at_ms", "comment"}) ||
            !reader.String(step.at("wait_for_auto_exercise"), event_path,
                           &parsed.auto_exercise_event)) {
            return false;
        }
        // The spelling is checked now, since the run could otherwise wait for an event name that
        // does not exist until its timeout was over.
        if (parsed.auto_exercise_event != "autoStart" && parsed.auto_exercise_event != "autoStop" &&
            parsed.auto_exercise_event != "autoPause") {
            return reader.Fail(event_path, "unknown event " + Quoted(parsed.auto_exercise_event) +
                                                   " (expected autoStart, autoStop or autoPause)");
        }
        if (!ReadStepTimeout(reader, step, path, Scenario::kDefaultAutoExerciseWaitMs,
                             &parsed.timeout_ms)) {
            return false;
        }
        parsed.kind = Step::Kind::kWaitForAutoExercise;
        parsed.name = "wait_for_auto_exercise";
    } else if (kind == "wait_for_aggregation") {
        if (!reader.Object(step, path,
                           {"wait_for_aggregation", "timeout_ms", "at_ms", "comment"}) ||
            !reader.Integer(step.at("wait_for_aggregation"),
                            MemberPath(path, "wait_for_aggregation"), &parsed.aggregation_id)) {
            return false;
        }
        if (!ReadStepTimeout(reader, step, path, Scenario::kDefaultAggregationWaitMs,
                             &parsed.timeout_ms)) {
            return false;
        }
        parsed.kind = Step::Kind::kWaitForAggregation;
        parsed.name = "wait_for_aggregation";
    } else if (kind == "debug_log") {
        const std::string ending_path = MemberPath(path, "debug_log");
        std::string ending;
        if (!reader.Object(step, path, {"debug_log", "records", "at_ms", "comment"}) ||
            !reader.String(step.at("debug_log"), ending_path, &ending)) {
            return false;
        }
        // The word selects how the written log ends. The comparison is exact, and an unknown word
        // is an error; it does not fall back to complete.
        if (ending == "complete") {
            parsed.debug_log_ending = DebugLogWriter::Ending::kComplete;
        } else if (ending == "no_stop") {
            parsed.debug_log_ending = DebugLogWriter::Ending::kNoStop;
        } else if (ending == "cut_record") {
            parsed.debug_log_ending = DebugLogWriter::Ending::kCutRecord;
        } else {
            return reader.Fail(ending_path, "unknown ending " + Quoted(ending) +
                                                    " (expected complete, no_stop or cut_record)");
        }
        int64_t records = 0;
        // The number of records has no default. Its range of 1 to 100000 rules out an empty set
        // and fits the uint32_t it is cast to.
        const Json* count = reader.Require(step, path, "records");
        if (count == nullptr ||
            !reader.Integer(*count, MemberPath(path, "records"), 1, kMaxDebugLogRecords,
                            &records)) {
            return false;
        }
        parsed.kind = Step::Kind::kDebugLog;
        parsed.name = "debug_log";
        parsed.debug_log_records = static_cast<uint32_t>(records);
    } else if (!ReadFault(reader, step, path, nanoapps, &parsed)) {
        // The remaining action is `fault`, since `actions` holds no other name that the branches
        // above leave out. ReadFault sets the kind, name and fault of `parsed` itself, next to the
        // time read earlier.
        return false;
    }
    *out = std::move(parsed);
    return true;
}

}  // namespace

// Parses a whole scenario. On failure `*error` holds the message and `*out` is unchanged, because
// the result grows in a local that is moved out as the last act. device_type, nanoapps and steps
// are required, though both lists may be empty; the other sections are optional and keep their
// defaults. Parsing stops at the first problem, so one call reports one error.
bool Scenario::Parse(const std::string& text, Scenario* out, std::string* error) {
    Json document;
    // ParseJsonDocument writes its own message to `*error`. The reader has none at this point,
    // which is why this return does not go through `fail`.
    if (!ParseJsonDocument(text, &document, error)) return false;
    JsonReader reader;
    Scenario scenario;
    // The shared exit for failures after this point: the message sits in the reader, and this
    // copies it out. Returning false without it would leave the caller without the reason.
    const auto fail = [&] {
        *error = reader.error();
        return false;
    };
    if (!reader.Object(document, "",
                       {"name", "description", "device_type", "features", "person", "nanoapps",
                        "steps"})) {
        return fail();
    }
    if (const Json* name = JsonReader::Member(document, "name");
        name != nullptr && !reader.String(*name, "name", &scenario.name)) {
        return fail();
    }
    if (const Json* description = JsonReader::Member(document, "description");
        description != nullptr &&
        !reader.String(*description, "description", &scenario.description)) {
        return fail();
    }
    const Json* device_type = reader.Require(document, "", "device_type");
    if (device_type == nullptr ||
        !reader.Integer(*device_type, "device_type", &scenario.device_type)) {
        return fail();
    }
    if (const Json* features = JsonReader::Member(document, "features"); features != nullptr) {
        if (!reader.Array(*features, "features")) return fail();
        for (size_t i = 0; i < features->size(); ++i) {
            const std::string path = ElementPath("features", i);
            std::string feature;
            if (!reader.String((*features)[i], path, &feature)) return fail();
            if (std::find(std::begin(kFeatures), std::end(kFeatures), feature) ==
                std::end(kFeatures)) {
                // The message spells the feature names out, so it has to change together with
                // kFeatures. Fail records the message, and `fail` then copies it to `*error`.
                reader.Fail(path, "unknown feature " + Quoted(feature) +
                                          " (expected offloading or ppg_foundation)");
                return fail();
            }
            // A repeated feature is dropped without an error, unlike a repeated nanoapp:
            // offloading listed twice gives one entry. The order of first mention is kept.
            if (std::find(scenario.features.begin(), scenario.features.end(), feature) ==
                scenario.features.end()) {
                scenario.features.push_back(feature);
            }
        }
    }
    // Without a person the default PersonConfig is used as it stands, and ReadPerson's check of
    // the scale against the period does not run.
    if (const Json* person = JsonReader::Member(document, "person");
        person != nullptr && !ReadPerson(reader, *person, "person", &scenario.person)) {
        return fail();
    }

    const Json* nanoapps = reader.Require(document, "", "nanoapps");
    if (nanoapps == nullptr || !reader.Array(*nanoapps, "nanoapps")) return fail();
    for (size_t i = 0; i < nanoapps->size(); ++i) {
        const std::string path = ElementPath("nanoapps", i);
        NanoappConfig nanoapp;
        if (!ReadNanoapp(reader, (*nanoapps)[i], path, &nanoapp)) return fail();
        // Comparing the new entry with those before it covers each pair once, because the entry
        // joins the list after the loop. Nanoapps that are not enabled take part too. The error is
        // placed on the later of the two entries.
        for (const NanoappConfig& listed : scenario.nanoapps) {
            if (listed.app_number == nanoapp.app_number && !MayShareAppId(listed, nanoapp)) {
                reader.Fail(MemberPath(path, "app_number"),
                            FormatAppNumber(nanoapp.app_number) + " is listed twice");
                return fail();
            }
        }
        scenario.nanoapps.push_back(std::move(nanoapp));
    }

    const Json* steps = reader.Require(document, "", "steps");
    if (steps == nullptr || !reader.Array(*steps, "steps")) return fail();
    // The time of the most recent step that had one; empty until the first such step.
    std::optional<uint64_t> last_at_ms;
    for (size_t i = 0; i < steps->size(); ++i) {
        const std::string path = ElementPath("steps", i);
        Step step;
        if (!ReadStep(reader, (*steps)[i], path, scenario.nanoapps, &step)) return fail();
        // Times must not run backwards, but equal ones are allowed, and steps without a time are
        // passed over. 500, none, 500 is accepted. 500, none, 400 is refused, because 400 is held
        // against the 500 from two steps earlier.
        if (step.at_ms) {
            if (last_at_ms && *step.at_ms < *last_at_ms) {
                reader.Fail(MemberPath(path, "at_ms"),
                            std::to_string(*step.at_ms) + " is earlier than an earlier step's " +
                                    std::to_string(*last_at_ms));
                return fail();
            }
            last_at_ms = step.at_ms;
        }
        scenario.steps.push_back(std::move(step));
    }
    *out = std::move(scenario);
    return true;
}

// Stops at the first debug_log step, whatever its ending. The answer comes from the parsed steps,
// so it is known before the scenario runs; without steps it is false.
bool Scenario::WritesDebugLog() const {
    for (const Step& step : steps) {
        if (step.kind == Step::Kind::kDebugLog) return true;
    }
    return false;
}

// Loads the file whole and hands its text to Parse, so what Parse promises about `*out` and
// `*error` holds here too. The message for an unreadable file leaves out the path, so a caller
// that wants it shown has to add it.
bool Scenario::ParseFile(const std::string& path, Scenario* out, std::string* error) {
    // Binary mode passes the bytes through without translating line endings.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read the file";
        return false;
    }
    std::ostringstream text;
    // For an empty file this adds nothing and sets the fail bit on `text`, not on `file`, so the
    // empty string still goes on to Parse as the document.
    text << file.rdbuf();
    if (file.bad()) {
        *error = "cannot read the file";
        return false;
    }
    return Parse(text.str(), out, error);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
