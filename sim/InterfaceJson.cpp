/*
 * Converts between JSON and the hal structures, in both directions. Reading goes through Read
 * functions that share one shape: a JsonReader which collects problems, the JSON value, its path
 * for messages, and an output pointer; each returns false as soon as a part fails, and the
 * structure readers fill a local first and assign the output only once all of it has been read.
 * Larger structures are read by passing the smaller readers to Required, Optional and ReadList.
 * Writing is done by ToJson overloads picked by argument type, which use the same member names as
 * the readers where both directions exist. Enumerators travel by name in both directions, with
 * numbers for values that have no name; the name tables are the only shared state, each built once
 * on first use.
 */
#include "sim/InterfaceJson.h"

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// ---- Enumerations ----------------------------------------------------------------------------

bool IsNumberText(const std::string& text) {
    // Separates real enumerator names from the digits toString gives for a value without a name.
    // "42" and "-3" count as numbers, "4-2" does not, because a sign is accepted at index 0 only;
    // an empty text is not a number.
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-')) return false;
    }
    return true;
}

// Name -> value of every named enumerator among `candidates`, found through the interface's own
// toString, so that the names here are always the ones the text forms print.
template <typename E>
std::map<std::string, int64_t, std::less<>> BuildNames(
        std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
    // The transparent comparator std::less<> is part of the map type throughout, so a signature
    // taking one of these tables must spell it out too.
    std::map<std::string, int64_t, std::less<>> names;
    for (const auto& [first, last] : ranges) {
        // Both ends are inclusive, so {131072, 131072} probes a single value. The 64-bit counter
        // can step past the last value of a narrower enumeration, so the loop ends even when a
        // range reaches the top of the underlying type.
        for (int64_t value = first; value <= last; ++value) {
            std::string name = toString(static_cast<E>(value));
            // Values without a name are left out, which keeps digit strings such as "42" from ever
            // being looked up successfully. If two values had the same name, emplace would keep
            // the first one probed.
            if (!IsNumberText(name)) names.emplace(std::move(name), value);
        }
    }
    return names;
}

// The first call asks toString about 65540 values (0 to 65536 and three single bases); later calls
// return the finished table. The initialization of a local static is thread-safe, so concurrent
// first calls build it once. A value between the bases, such as 65537, is not probed and can
// therefore be read only as a number.
const std::map<std::string, int64_t, std::less<>>& DataTypeNames() {
    // Named types lie below the first private base; the four bases are named too.
    static const auto names = BuildNames<hal::DataType>(
            {{0, 65536}, {131072, 131072}, {196608, 196608}, {262144, 262144}});
    return names;
}
// The range bounds what can be read by name. An enumerator named beyond 1023 would still be
// written by name, since EnumJson asks toString directly, but ReadEnum would refuse that name, so
// the range has to grow with the enumeration.
const std::map<std::string, int64_t, std::less<>>& ExerciseTypeNames() {
    static const auto names = BuildNames<hal::ExerciseType>({{0, 1023}});
    return names;
}
// Probes 0 to 255; the same rule as for exercise types holds, a name outside the range is not
// found when reading.
const std::map<std::string, int64_t, std::less<>>& GenderNames() {
    static const auto names = BuildNames<hal::Gender>({{0, 255}});
    return names;
}
// Probes 0 to 127, so negative values and anything above can be read by number but not by name.
const std::map<std::string, int64_t, std::less<>>& AggregationTypeNames() {
    static const auto names = BuildNames<hal::AggregationType>({{0, 127}});
    return names;
}

// An enumerator by name (one of `names`) or by number (any value of the underlying type).
template <typename E>
bool ReadEnum(JsonReader& reader, const Json& value, const std::string& path,
              const std::map<std::string, int64_t, std::less<>>& names, const char* what, E* out) {
    using Underlying = std::underlying_type_t<E>;
    // A string is looked up as a name and nothing else: "5" in quotes fails as unknown, while a
    // bare 5 takes the number branch below.
    if (value.is_string()) {
        // get_ref gives a reference into the JSON value without a copy; it requires the value to
        // be a string, which the branch has just checked.
        const std::string& name = value.get_ref<const std::string&>();
        const auto found = names.find(name);
        if (found == names.end()) {
            return reader.Fail(path, std::string("unknown ") + what + " \"" + name + "\"");
        }
        *out = static_cast<E>(found->second);
        return true;
    }
    // Checked here rather than left to Integer, so that the message can say that a name would have
    // been accepted as well. A number with a fraction part, even 5.0, ends here too.
    if (!value.is_number_integer()) {
        return reader.Fail(path, std::string("must be a ") + what + " name or number, not " +
                                         value.type_name());
    }
    // The number is read as the enumeration's own underlying type, so the cast below starts from a
    // value of that type. Whether the value has a name is not checked; that is what lets private
    // values through.
    Underlying number = 0;
    if (!reader.Integer(value, path, &number)) return false;
    *out = static_cast<E>(number);
    return true;
}

// The inverse of ReadEnum. It works for an enumeration that has a toString, including those
// without a name table here, such as the availability statuses.
template <typename E>
Json EnumJson(E value) {
    const std::string name = toString(value);
    // A value without a name is written as a bare number, not as its digits in quotes: 300 goes
    // out as 300, which ReadEnum accepts, whereas "300" would be rejected as an unknown name.
    if (IsNumberText(name)) return static_cast<int64_t>(value);
    return name;
}

// ---- Reading helpers -------------------------------------------------------------------------

template <typename T, typename ReadOne>
bool ReadList(JsonReader& reader, const Json& value, const std::string& path, ReadOne read_one,
              std::vector<T>* out) {
    // An empty array is valid and replaces the output with an empty list.
    if (!reader.Array(value, path)) return false;
    // The items are gathered in a local list, so a failure at element 3 does not leave the caller
    // with the first three elements.
    std::vector<T> list;
    for (size_t i = 0; i < value.size(); ++i) {
        T item{};
        // Reading stops at the first bad element, and its index is part of the path handed to the
        // reader, so the problem points at the element rather than at the list.
        if (!read_one(reader, value[i], ElementPath(path, i), &item)) return false;
        list.push_back(std::move(item));
    }
    *out = std::move(list);
    return true;
}

// The one member of a union object; null (problem recorded) unless exactly one of `allowed`.
const Json* UnionMember(JsonReader& reader, const Json& value, const std::string& path,
                        std::initializer_list<std::string_view> allowed, std::string* name) {
    // The key found below is not compared with the allowed names again; this call is what holds
    // the object to them. Callers depend on it, because their last else branch takes whatever name
    // is left as the remaining alternative.
    if (!reader.Object(value, path, allowed)) return nullptr;
    // Catches both an empty object and one with two alternatives, such as intValue together with
    // floatValue, and lists the choices in the message.
    if (value.size() != 1) {
        std::string names;
        for (std::string_view candidate : allowed) {
            if (!names.empty()) names += ", ";
            names += candidate;
        }
        reader.Fail(path, "must hold exactly one of: " + names);
        return nullptr;
    }
    *name = value.begin().key();
    // The returned pointer refers into the caller's JSON value, so it stays valid only as long as
    // that value lives and is not modified.
    return &value.begin().value();
}

// Reads member `key` with `read` when present; true when absent.
template <typename T, typename Read>
bool Optional(JsonReader& reader, const Json& object, const std::string& path, std::string_view key,
              Read read, T* out) {
    // An absent member leaves the output untouched, so a structure keeps the default its field was
    // declared with.
    const Json* member = JsonReader::Member(object, key);
    return member == nullptr || read(reader, *member, MemberPath(path, key), out);
}

// Reads member `key` with `read`; a missing member is a problem.
template <typename T, typename Read>
bool Required(JsonReader& reader, const Json& object, const std::string& path, std::string_view key,
              Read read, T* out) {
    // Require records the missing member itself; the null check only stops the read, so no second
    // problem is added here.
    const Json* member = reader.Require(object, path, key);
    return member != nullptr && read(reader, *member, MemberPath(path, key), out);
}

// Gives the reader's member function the shape that Optional, Required and ReadList call. The
// template argument must be the exact type of the field, because the field's address is passed on
// as a T*: an int64_t field needs ReadInteger<int64_t>.
template <typename T>
bool ReadInteger(JsonReader& reader, const Json& value, const std::string& path, T* out) {
    return reader.Integer(value, path, out);
}
// A free function for the same reason as ReadInteger: a member function of the reader cannot be
// passed as the read argument.
bool ReadBool(JsonReader& reader, const Json& value, const std::string& path, bool* out) {
    return reader.Bool(value, path, out);
}

// Binds the name table and the wording for messages, so that the function can be handed to
// Optional.
bool ReadAggregationType(JsonReader& reader, const Json& value, const std::string& path,
                         hal::AggregationType* out) {
    return ReadEnum(reader, value, path, AggregationTypeNames(), "aggregation type", out);
}

// Expects an object with one member whose name selects the type, for example {"intValue": 5} or
// {"floatValue": 1.5}. The number's own form does not decide: {"floatValue": 5} gives a float.
bool ReadMetricValue(JsonReader& reader, const Json& value, const std::string& path,
                     hal::MetricValue* out) {
    std::string name;
    const Json* member =
            UnionMember(reader, value, path, {"intValue", "floatValue", "byteValue"}, &name);
    // Null means that UnionMember has already recorded the problem, so returning false is enough.
    if (member == nullptr) return false;
    const std::string member_path = MemberPath(path, name);
    if (name == "intValue") {
        int32_t number = 0;
        if (!reader.Integer(*member, member_path, &number)) return false;
        *out = hal::MetricValue::make<hal::MetricValue::intValue>(number);
    } else if (name == "floatValue") {
        float number = 0;
        if (!reader.Float(*member, member_path, &number)) return false;
        *out = hal::MetricValue::make<hal::MetricValue::floatValue>(number);
    } else {
        // Only byteValue can arrive here, since UnionMember admitted three names and two are
        // handled above. A name added to its list needs a branch of its own, or it would be read
        // as bytes.
        std::vector<uint8_t> bytes;
        if (!reader.Bytes(*member, member_path, &bytes)) return false;
        *out = hal::MetricValue::make<hal::MetricValue::byteValue>(std::move(bytes));
    }
    return true;
}

// One body for the integer and the float statistics. Number has to be given by the caller, as it
// appears in no parameter, and it must match the type of the three fields.
template <typename Stats, typename Number>
bool ReadStatsFields(JsonReader& reader, const Json& value, const std::string& path, Stats* out) {
    if (!reader.Object(value, path, {"minimumValue", "maximumValue", "averageValue"})) {
        return false;
    }
    Stats stats;
    // if constexpr keeps only the branch that fits Number, so Float is never instantiated with an
    // integer pointer, nor Integer with a float pointer.
    const auto read = [](JsonReader& r, const Json& v, const std::string& p, Number* n) {
        if constexpr (std::is_same_v<Number, float>) {
            return r.Float(v, p, n);
        } else {
            return r.Integer(v, p, n);
        }
    };
    // Each of the three values may be missing and then keeps its default, so an empty object is
    // accepted. Their order is not compared: a minimum above the maximum passes.
    if (!Optional(reader, value, path, "minimumValue", read, &stats.minimumValue) ||
        !Optional(reader, value, path, "maximumValue", read, &stats.maximumValue) ||
        !Optional(reader, value, path, "averageValue", read, &stats.averageValue)) {
        return false;
    }
    *out = stats;
    return true;
}

// The member name chooses both the structure and the number type given to ReadStatsFields;
// intStatsValue goes with int32_t, floatStatsValue with float.
bool ReadStatsValue(JsonReader& reader, const Json& value, const std::string& path,
                    hal::StatsValue* out) {
    std::string name;
    const Json* member =
            UnionMember(reader, value, path, {"intStatsValue", "floatStatsValue"}, &name);
    if (member == nullptr) return false;
    const std::string member_path = MemberPath(path, name);
    if (name == "intStatsValue") {
        hal::StatsValue::IntStatsValue stats;
        if (!ReadStatsFields<hal::StatsValue::IntStatsValue, int32_t>(reader, *member, member_path,
                                                                      &stats)) {
            return false;
        }
        *out = hal::StatsValue::make<hal::StatsValue::intStatsValue>(stats);
    } else {
        hal::StatsValue::FloatStatsValue stats;
        if (!ReadStatsFields<hal::StatsValue::FloatStatsValue, float>(reader, *member, member_path,
                                                                      &stats)) {
            return false;
        }
        *out = hal::StatsValue::make<hal::StatsValue::floatStatsValue>(stats);
    }
    return true;
}

// Reads either the offset of a single metric or that of a statistic. Both need a data type and a
// value, but the type of the value is not checked against the data type here.
bool ReadDataTypeOffset(JsonReader& reader, const Json& value, const std::string& path,
                        hal::DataTypeOffset* out) {
    std::string name;
    const Json* member = UnionMember(reader, value, path, {"metricOffset", "statsOffset"}, &name);
    if (member == nullptr) return false;
    const std::string member_path = MemberPath(path, name);
    // The member list is checked first and the members are read in order; the || chain stops at
    // the first failure, so the later members are not looked at.
    if (name == "metricOffset") {
        hal::MetricOffset offset;
        if (!reader.Object(*member, member_path, {"dataType", "offsetValue"}) ||
            !Required(reader, *member, member_path, "dataType", ReadDataType, &offset.dataType) ||
            !Required(reader, *member, member_path, "offsetValue", ReadMetricValue,
                      &offset.offsetValue)) {
            return false;
        }
        *out = hal::DataTypeOffset::make<hal::DataTypeOffset::metricOffset>(std::move(offset));
        return true;
    }
    // The sample count and the tracking duration may be left out, unlike the data type and the
    // values. The duration is read as 64 bits and the count as 32 bits, following the fields.
    hal::StatsOffset offset;
    if (!reader.Object(
                *member, member_path,
                {"dataType", "numSampleDataPoints", "activeTrackingDurationMs", "offsetValues"}) ||
        !Required(reader, *member, member_path, "dataType", ReadDataType, &offset.dataType) ||
        !Optional(reader, *member, member_path, "numSampleDataPoints", ReadInteger<int32_t>,
                  &offset.numSampleDataPoints) ||
        !Optional(reader, *member, member_path, "activeTrackingDurationMs", ReadInteger<int64_t>,
                  &offset.activeTrackingDurationMs) ||
        !Required(reader, *member, member_path, "offsetValues", ReadStatsValue,
                  &offset.offsetValues)) {
        return false;
    }
    *out = hal::DataTypeOffset::make<hal::DataTypeOffset::statsOffset>(std::move(offset));
    return true;
}

// Takes the same three member names as ReadMetricValue but fills a different union type, which is
// why the two cannot share a body as they stand. A new alternative must be added in each of them.
bool ReadGoalThreshold(JsonReader& reader, const Json& value, const std::string& path,
                       hal::DataTypeGoal::GoalThreshold* out) {
    using Threshold = hal::DataTypeGoal::GoalThreshold;
    std::string name;
    const Json* member =
            UnionMember(reader, value, path, {"floatValue", "intValue", "byteValue"}, &name);
    if (member == nullptr) return false;
    const std::string member_path = MemberPath(path, name);
    if (name == "floatValue") {
        float number = 0;
        if (!reader.Float(*member, member_path, &number)) return false;
        *out = Threshold::make<Threshold::floatValue>(number);
    } else if (name == "intValue") {
        int32_t number = 0;
        if (!reader.Integer(*member, member_path, &number)) return false;
        *out = Threshold::make<Threshold::intValue>(number);
    } else {
        std::vector<uint8_t> bytes;
        if (!reader.Bytes(*member, member_path, &bytes)) return false;
        *out = Threshold::make<Threshold::byteValue>(std::move(bytes));
    }
    return true;
}

bool ReadAggregationInfo(JsonReader& reader, const Json& value, const std::string& path,
                         std::optional<hal::AggregationInfo>* out) {
    // ToJson writes null for a goal without aggregation info, so null has to be accepted here for
    // a written goal to be readable again. It clears the output instead of leaving it as it was.
    if (value.is_null()) {
        out->reset();
        return true;
    }
    hal::AggregationInfo info;
    if (!reader.Object(value, path, {"aggregationType", "id"}) ||
        !Optional(reader, value, path, "aggregationType", ReadAggregationType,
                  &info.aggregationType) ||
        !Optional(reader, value, path, "id", ReadInteger<int32_t>, &info.id)) {
        return false;
    }
    *out = info;
    return true;
}

// The exercise type is required here, while ReadTrackingConfig lets it be absent; only the latency
// falls back to its default.
bool ReadAutoStartConfig(JsonReader& reader, const Json& value, const std::string& path,
                         hal::AutoStartConfig* out) {
    hal::AutoStartConfig config;
    if (!reader.Object(value, path, {"exerciseType", "latencyMs"}) ||
        !Required(reader, value, path, "exerciseType", ReadExerciseType, &config.exerciseType) ||
        !Optional(reader, value, path, "latencyMs", ReadInteger<int64_t>, &config.latencyMs)) {
        return false;
    }
    *out = config;
    return true;
}

// Only dataTypes is required, and it may be an empty list. Offsets, aggregation type and segment
// exercise type keep their defaults when absent.
bool ReadAggregationConfig(JsonReader& reader, const Json& value, const std::string& path,
                           hal::AggregationConfig* out) {
    hal::AggregationConfig config;
    if (!reader.Object(
                value, path,
                {"dataTypes", "offsets", "aggregationType", "optionalSegmentExerciseType"}) ||
        !Required(reader, value, path, "dataTypes", ReadDataTypes, &config.dataTypes) ||
        !Optional(reader, value, path, "offsets", ReadDataTypeOffsets, &config.offsets) ||
        !Optional(reader, value, path, "aggregationType", ReadAggregationType,
                  &config.aggregationType) ||
        !Optional(reader, value, path, "optionalSegmentExerciseType", ReadExerciseType,
                  &config.optionalSegmentExerciseType)) {
        return false;
    }
    *out = std::move(config);
    return true;
}

// Wraps ReadAggregationConfig: the nested object must be present, while the id and the start time
// may be left out.
bool ReadAggregationConfigWithStartInfo(JsonReader& reader, const Json& value,
                                        const std::string& path,
                                        hal::AggregationConfigWithStartInfo* out) {
    hal::AggregationConfigWithStartInfo config;
    if (!reader.Object(value, path, {"id", "elapsedTimeSinceBootNanos", "aggregationConfig"}) ||
        !Optional(reader, value, path, "id", ReadInteger<int32_t>, &config.id) ||
        !Optional(reader, value, path, "elapsedTimeSinceBootNanos", ReadInteger<int64_t>,
                  &config.elapsedTimeSinceBootNanos) ||
        !Required(reader, value, path, "aggregationConfig", ReadAggregationConfig,
                  &config.aggregationConfig)) {
        return false;
    }
    *out = std::move(config);
    return true;
}

}  // namespace

// ---- Writing helpers -------------------------------------------------------------------------

// A float as the shortest decimal that reads back as the same float (1.1f is written 1.1, not
// 1.100000023841858).
static Json FloatJson(float value) {
    // The shortest form of a float has at most nine significant digits plus sign, point and
    // exponent, so 32 characters leave room for the terminator as well.
    char text[32];
    // to_chars writes no terminator, and strtod needs one, hence the zero stored at result.ptr
    // before the text is parsed.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    if (result.ec != std::errc()) return static_cast<double>(value);
    *result.ptr = '\0';
    // Parsing the short text gives the double nearest to 1.1, which prints as 1.1; casting the
    // float directly would keep its binary rounding and print the long form.
    return std::strtod(text, nullptr);
}

// Writes the form ReadMetricValue reads. These static overloads have to stand before the functions
// that call them, because a call sees only what is declared above it or in the header.
static Json ToJson(const hal::MetricValue& value) {
    switch (value.getTag()) {
        case hal::MetricValue::intValue:
            return {{"intValue", value.get<hal::MetricValue::intValue>()}};
        case hal::MetricValue::floatValue:
            return {{"floatValue", FloatJson(value.get<hal::MetricValue::floatValue>())}};
        case hal::MetricValue::byteValue:
            return {{"byteValue", value.get<hal::MetricValue::byteValue>()}};
    }
    return nullptr;
}

// Whatever is not intStatsValue is fetched as floatStatsValue, so a third alternative in the union
// would need its own branch before that get.
static Json ToJson(const hal::StatsValue& value) {
    if (value.getTag() == hal::StatsValue::intStatsValue) {
        const auto& stats = value.get<hal::StatsValue::intStatsValue>();
        return {{"intStatsValue",
                 {{"minimumValue", stats.minimumValue},
                  {"maximumValue", stats.maximumValue},
                  {"averageValue", stats.averageValue}}}};
    }
    const auto& stats = value.get<hal::StatsValue::floatStatsValue>();
    return {{"floatStatsValue",
             {{"minimumValue", FloatJson(stats.minimumValue)},
              {"maximumValue", FloatJson(stats.maximumValue)},
              {"averageValue", FloatJson(stats.averageValue)}}}};
}

static Json ToJson(const std::optional<hal::AggregationInfo>& info) {
    // Absent info is written as an explicit null, so the member is present in the output either
    // way.
    if (!info) return nullptr;
    return {{"aggregationType", ToJson(info->aggregationType)}, {"id", info->id}};
}

static Json ToJson(const hal::MetricData& data) {
    return {{"dataType", ToJson(data.dataType)},
            {"timestampNanos", data.timestampNanos},
            {"value", ToJson(data.value)},
            {"accuracy", data.accuracy},
            {"aggregationInfo", ToJson(data.aggregationInfo)}};
}

static Json ToJson(const hal::StatsData& data) {
    return {{"dataType", ToJson(data.dataType)},
            {"timestampNanos", data.timestampNanos},
            {"value", ToJson(data.value)},
            {"aggregationInfo", ToJson(data.aggregationInfo)}};
}

// Only the two gnss fields pass through FloatJson; latitude and longitude are handed over
// directly, without the shortening.
static Json ToJson(const hal::LocationData& data) {
    return {{"latitude", data.latitude},
            {"longitude", data.longitude},
            {"timestampNanos", data.timestampNanos},
            {"gnssField5", FloatJson(data.gnssField5)},
            {"gnssField8", FloatJson(data.gnssField8)}};
}

static Json ToJson(const hal::HealthEvent& event) {
    // Started as an array so that an event without samples is written with [] rather than null.
    // The event's type is written as it stands, not through EnumJson.
    Json samples = Json::array();
    for (const auto& sample : event.heartRateSamples) samples.push_back(ToJson(sample));
    return {{"timestampNanos", event.timestampNanos},
            {"type", event.type},
            {"heartRateSamples", std::move(samples)}};
}

// The outer member names the kind of event and the inner object holds its fields. autoStart alone
// carries an exercise type, written by name where it has one.
static Json ToJson(const hal::AutoExerciseEvent& event) {
    switch (event.getTag()) {
        case hal::AutoExerciseEvent::autoPause: {
            const auto& pause = event.get<hal::AutoExerciseEvent::autoPause>();
            return {{"autoPause",
                     {{"timestampNanos", pause.timestampNanos}, {"stateFlag", pause.stateFlag}}}};
        }
        case hal::AutoExerciseEvent::autoStop:
            return {{"autoStop",
                     {{"timestampNanos",
                       event.get<hal::AutoExerciseEvent::autoStop>().timestampNanos}}}};
        case hal::AutoExerciseEvent::autoStart: {
            const auto& start = event.get<hal::AutoExerciseEvent::autoStart>();
            return {{"autoStart",
                     {{"timestampNanos", start.timestampNanos},
                      {"exerciseType", ToJson(start.exerciseType)},
                      {"detectionState", start.detectionState}}}};
        }
    }
    return nullptr;
}

static Json ToJson(const hal::DataTypeGoal::GoalThreshold& threshold) {
    using Threshold = hal::DataTypeGoal::GoalThreshold;
    switch (threshold.getTag()) {
        case Threshold::floatValue:
            return {{"floatValue", FloatJson(threshold.get<Threshold::floatValue>())}};
        case Threshold::intValue:
            return {{"intValue", threshold.get<Threshold::intValue>()}};
        case Threshold::byteValue:
            return {{"byteValue", threshold.get<Threshold::byteValue>()}};
    }
    // Reached only if the tag matches none of the cases; the switch has no default, so a compiler
    // that checks switches can point out an alternative that was added later.
    return nullptr;
}

// ---- Reading ---------------------------------------------------------------------------------

bool ReadDataType(JsonReader& reader, const Json& value, const std::string& path,
                  hal::DataType* out) {
    // Private data types have no name in the table and are given as numbers, for instance 65537.
    return ReadEnum(reader, value, path, DataTypeNames(), "data type", out);
}

bool ReadDataTypes(JsonReader& reader, const Json& value, const std::string& path,
                   std::vector<hal::DataType>* out) {
    return ReadList(reader, value, path, ReadDataType, out);
}

bool ReadExerciseType(JsonReader& reader, const Json& value, const std::string& path,
                      hal::ExerciseType* out) {
    return ReadEnum(reader, value, path, ExerciseTypeNames(), "exercise type", out);
}

bool ReadExerciseTypes(JsonReader& reader, const Json& value, const std::string& path,
                       std::vector<hal::ExerciseType>* out) {
    return ReadList(reader, value, path, ReadExerciseType, out);
}

bool ReadGender(JsonReader& reader, const Json& value, const std::string& path, hal::Gender* out) {
    return ReadEnum(reader, value, path, GenderNames(), "gender", out);
}

// Every member is optional, so {} yields a configuration made of defaults only. Misplaced types
// are still problems: a member that is present must read correctly.
bool ReadTrackingConfig(JsonReader& reader, const Json& value, const std::string& path,
                        hal::TrackingConfig* out) {
    hal::TrackingConfig config;
    if (!reader.Object(value, path,
                       {"exerciseType", "enableGpsControl", "maxReportLatencyMs", "configFlag"}) ||
        !Optional(reader, value, path, "exerciseType", ReadExerciseType, &config.exerciseType) ||
        !Optional(reader, value, path, "enableGpsControl", ReadBool, &config.enableGpsControl) ||
        !Optional(reader, value, path, "maxReportLatencyMs", ReadInteger<int32_t>,
                  &config.maxReportLatencyMs) ||
        !Optional(reader, value, path, "configFlag", ReadBool, &config.configFlag)) {
        return false;
    }
    *out = config;
    return true;
}

bool ReadDataTypeOffsets(JsonReader& reader, const Json& value, const std::string& path,
                         std::vector<hal::DataTypeOffset>* out) {
    return ReadList(reader, value, path, ReadDataTypeOffset, out);
}

// A goal needs at least its data type and threshold. goalKind is read as int8_t, the type of its
// field, and aggregationInfo may be absent or null, both meaning none when the field starts out
// empty.
bool ReadDataTypeGoal(JsonReader& reader, const Json& value, const std::string& path,
                      hal::DataTypeGoal* out) {
    hal::DataTypeGoal goal;
    if (!reader.Object(value, path,
                       {"dataType", "threshold", "goalKind", "id", "goalField3", "goalField4",
                        "aggregationInfo"}) ||
        !Required(reader, value, path, "dataType", ReadDataType, &goal.dataType) ||
        !Required(reader, value, path, "threshold", ReadGoalThreshold, &goal.threshold) ||
        !Optional(reader, value, path, "goalKind", ReadInteger<int8_t>, &goal.goalKind) ||
        !Optional(reader, value, path, "id", ReadInteger<int32_t>, &goal.id) ||
        !Optional(reader, value, path, "goalField3", ReadInteger<int32_t>, &goal.goalField3) ||
        !Optional(reader, value, path, "goalField4", ReadInteger<int32_t>, &goal.goalField4) ||
        !Optional(reader, value, path, "aggregationInfo", ReadAggregationInfo,
                  &goal.aggregationInfo)) {
        return false;
    }
    *out = std::move(goal);
    return true;
}

// All three parameters are optional, and none is checked against the others or against a sensible
// range here.
bool ReadHrAlertParams(JsonReader& reader, const Json& value, const std::string& path,
                       hal::HrAlertParams* out) {
    hal::HrAlertParams params;
    if (!reader.Object(value, path, {"alertType", "durationSeconds", "thresholdBpm"}) ||
        !Optional(reader, value, path, "alertType", ReadInteger<int8_t>, &params.alertType) ||
        !Optional(reader, value, path, "durationSeconds", ReadInteger<int32_t>,
                  &params.durationSeconds) ||
        !Optional(reader, value, path, "thresholdBpm", ReadInteger<int32_t>,
                  &params.thresholdBpm)) {
        return false;
    }
    *out = params;
    return true;
}

bool ReadAutoStartConfigs(JsonReader& reader, const Json& value, const std::string& path,
                          std::vector<hal::AutoStartConfig>* out) {
    return ReadList(reader, value, path, ReadAutoStartConfig, out);
}

bool ReadAggregationConfigs(JsonReader& reader, const Json& value, const std::string& path,
                            std::vector<hal::AggregationConfig>* out) {
    return ReadList(reader, value, path, ReadAggregationConfig, out);
}

bool ReadAggregationConfigsWithStartInfo(JsonReader& reader, const Json& value,
                                         const std::string& path,
                                         std::vector<hal::AggregationConfigWithStartInfo>* out) {
    return ReadList(reader, value, path, ReadAggregationConfigWithStartInfo, out);
}

// Both parts are required, because the transition consists of the goal that triggers it and the
// configuration that follows. A problem deep inside either is reported with the full path, built
// up by MemberPath on the way down.
bool ReadAggregationTransitionConfig(JsonReader& reader, const Json& value, const std::string& path,
                                     hal::AggregationTransitionConfig* out) {
    hal::AggregationTransitionConfig config;
    if (!reader.Object(value, path, {"goal", "nextAggregationConfig"}) ||
        !Required(reader, value, path, "goal", ReadDataTypeGoal, &config.goal) ||
        !Required(reader, value, path, "nextAggregationConfig", ReadAggregationConfig,
                  &config.nextAggregationConfig)) {
        return false;
    }
    *out = std::move(config);
    return true;
}

// ---- Writing ---------------------------------------------------------------------------------

Json ToJson(hal::DataType value) { return EnumJson(value); }
Json ToJson(hal::ExerciseType value) { return EnumJson(value); }
Json ToJson(hal::AggregationType value) { return EnumJson(value); }

// The single outer member tells the reader of the JSON which alternative the update holds, so each
// case wraps its content under the name of the tag.
Json ToJson(const hal::DataUpdate& value) {
    switch (value.getTag()) {
        case hal::DataUpdate::metricData:
            return {{"metricData", ToJson(value.get<hal::DataUpdate::metricData>())}};
        case hal::DataUpdate::locationData:
            return {{"locationData", ToJson(value.get<hal::DataUpdate::locationData>())}};
        case hal::DataUpdate::statsData:
            return {{"statsData", ToJson(value.get<hal::DataUpdate::statsData>())}};
        case hal::DataUpdate::healthEvent:
            return {{"healthEvent", ToJson(value.get<hal::DataUpdate::healthEvent>())}};
        case hal::DataUpdate::autoExerciseEvent:
            return {{"autoExerciseEvent", ToJson(value.get<hal::DataUpdate::autoExerciseEvent>())}};
        case hal::DataUpdate::exerciseEvent:
            // The content of an exercise event is not written, only that there was one.
            // Json::object() is spelled out because a default Json would be null.
            return {{"exerciseEvent", Json::object()}};
    }
    return nullptr;
}

// Two alternatives are assumed: anything but dataTypeAvailability is fetched as
// locationAvailability. The statuses are written by name, or by number if toString knows none.
Json ToJson(const hal::AvailabilityUpdate& value) {
    if (value.getTag() == hal::AvailabilityUpdate::dataTypeAvailability) {
        const auto& availability = value.get<hal::AvailabilityUpdate::dataTypeAvailability>();
        return {{"dataTypeAvailability",
                 {{"dataType", ToJson(availability.dataType)},
                  {"dataTypeAvailabilityStatus", EnumJson(availability.dataTypeAvailabilityStatus)},
                  {"elapsedTimeSinceBootNanos", availability.elapsedTimeSinceBootNanos}}}};
    }
    const auto& availability = value.get<hal::AvailabilityUpdate::locationAvailability>();
    return {{"locationAvailability",
             {{"locationAvailabilityStatus", EnumJson(availability.locationAvailabilityStatus)},
              {"elapsedTimeSinceBootNanos", availability.elapsedTimeSinceBootNanos}}}};
}

// goalId is written beside the goal, whose own object also has an id; the two come from separate
// fields and are not compared.
Json ToJson(const hal::AchievedGoal& value) {
    return {{"goal", ToJson(value.goal)},
            {"timestampNanos", value.timestampNanos},
            {"goalId", value.goalId}};
}

// Writes all seven members that ReadDataTypeGoal allows, defaults included. A member added here
// must be added to that function's list too, or a written goal could not be read back.
Json ToJson(const hal::DataTypeGoal& value) {
    return {{"dataType", ToJson(value.dataType)},
            {"threshold", ToJson(value.threshold)},
            {"goalKind", value.goalKind},
            {"id", value.id},
            {"goalField3", value.goalField3},
            {"goalField4", value.goalField4},
            {"aggregationInfo", ToJson(value.aggregationInfo)}};
}

// Mirrors ReadDataTypeOffset member for member, and writes the count and duration even when they
// hold their defaults.
Json ToJson(const hal::DataTypeOffset& value) {
    if (value.getTag() == hal::DataTypeOffset::metricOffset) {
        const auto& offset = value.get<hal::DataTypeOffset::metricOffset>();
        return {{"metricOffset",
                 {{"dataType", ToJson(offset.dataType)},
                  {"offsetValue", ToJson(offset.offsetValue)}}}};
    }
    const auto& offset = value.get<hal::DataTypeOffset::statsOffset>();
    return {{"statsOffset",
             {{"dataType", ToJson(offset.dataType)},
              {"numSampleDataPoints", offset.numSampleDataPoints},
              {"activeTrackingDurationMs", offset.activeTrackingDurationMs},
              {"offsetValues", ToJson(offset.offsetValues)}}}};
}

// dataTypes and offsets are written also when empty, which keeps the result readable by
// ReadAggregationConfig, where dataTypes must be present.
Json ToJson(const hal::AggregationConfig& value) {
    return {{"dataTypes", ToJson(value.dataTypes)},
            {"offsets", ToJson(value.offsets)},
            {"aggregationType", ToJson(value.aggregationType)},
            {"optionalSegmentExerciseType", ToJson(value.optionalSegmentExerciseType)}};
}

Json ToJson(const hal::AggregationConfigWithStartInfo& value) {
    return {{"id", value.id},
            {"elapsedTimeSinceBootNanos", value.elapsedTimeSinceBootNanos},
            {"aggregationConfig", ToJson(value.aggregationConfig)}};
}

Json ToJson(const hal::AutoStartCapabilities& value) {
    // An explicit array, so that no entries gives [] and not null.
    Json entries = Json::array();
    for (const auto& entry : value.entries) {
        // The braces form one object per entry, with the exercise type and the data types that
        // belong to it kept together.
        entries.push_back({{"exerciseType", ToJson(entry.exerciseType)},
                           {"dataTypes", ToJson(entry.dataTypes)}});
    }
    return {{"entries", std::move(entries)}};
}

Json ToJson(const hal::MetricsMapping& value) {
    return {{"exerciseTypes", ToJson(value.exerciseTypes)}, {"dataTypes", ToJson(value.dataTypes)}};
}

Json ToJson(const hal::ConnectedDevicesCapabilities& value) {
    return {{"supportedCapabilities", value.supportedCapabilities}};
}

Json ToJson(const hal::AggregationCapabilities& value) {
    return {{"supportedAggregationTypes", ToJson(value.supportedAggregationTypes)}};
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
