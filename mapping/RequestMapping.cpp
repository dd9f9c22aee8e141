/*
 * Turns tracking and aggregation requests into SensorClientConfig records, with constant tables
 * for exercise types and the rows found by FindDataTypeRow for data types. A request is worked
 * from the outside in: BuildSensorClientConfig looks up the exercise type, MapDataTypesWithOffsets
 * pairs the requested data types with their offsets, and MapDataTypeOffsetToSensorDataOffset hands
 * each pair on by the kind of offset the type takes. Failure travels back the same way as an empty
 * optional, so a single data type that cannot be mapped costs the whole configuration. The list
 * overloads sit on top, skip configurations that failed, and turn the remaining offsets into
 * per-segment ones.
 */
#include "mapping/RequestMapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "mapping/DataTypeTable.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using hal::DataType;
using hal::ExerciseType;

// ---- Exercise type tables -----------------------------------------------------------------------

constexpr int kNumExerciseTypes = 97;  // NONE (0) .. MULTI_SEGMENT (96)

// The gate in front of both tables indexed by exercise type: 96 gives index 96, while 97 and -1
// give nothing. The sign has to be tested before the cast to size_t, which would turn -1 into a
// huge index. An exercise type numbered above 96 stays unknown until kNumExerciseTypes is raised.
constexpr std::optional<std::size_t> ExerciseTypeIndex(ExerciseType exercise_type) {
    const auto value = static_cast<int32_t>(exercise_type);
    if (value < 0 || value >= kNumExerciseTypes) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// The nanoapps number exercise types as the platform does, except that a multi-segment exercise
// has no type of its own there: each segment brings its own.
constexpr auto kHalExerciseTypes = [] {
    std::array<int32_t, kNumExerciseTypes> table{};
    for (int32_t i = 0; i < kNumExerciseTypes; ++i) table[i] = i;
    // Has to come after the loop, which has just stored 96 in this slot.
    table[static_cast<std::size_t>(ExerciseType::MULTI_SEGMENT)] = 0;
    return table;
}();

// Later writes win: the fill gives each slot 3, then the lists overwrite their own entries, so
// BIKING ends as 2 and a type in no list keeps 3. An exercise type belongs in one list at most,
// since a second list would silently override the first. A type added by raising kNumExerciseTypes
// also gets 3 until it is listed.
constexpr auto kWorkoutModes = [] {
    using E = ExerciseType;
    std::array<WorkoutMode, kNumExerciseTypes> table{};
    // Indoor and stationary activities unless listed below.
    table.fill(3);
    for (E e : {E::NONE, E::PREPARING, E::MULTI_SEGMENT}) table[static_cast<std::size_t>(e)] = 0;
    // On foot, outdoors.
    for (E e : {E::WALKING,
                E::RUNNING,
                E::WORKOUT,
                E::BACKPACKING,
                E::BADMINTON,
                E::BASEBALL,
                E::BASKETBALL,
                E::CRICKET,
                E::FRISBEE_DISC,
                E::FOOTBALL_AMERICAN,
                E::FOOTBALL_AUSTRALIAN,
                E::GOLF,
                E::HIKING,
                E::ICE_HOCKEY,
                E::ICE_SKATING,
                E::ORIENTEERING,
                E::ROCK_CLIMBING,
                E::RUGBY,
                E::SNOWSHOEING,
                E::SOCCER,
                E::SOFTBALL,
                E::TENNIS,
                E::VOLLEYBALL}) {
        table[static_cast<std::size_t>(e)] = 1;
    }
    // Moving outdoors on wheels, boards, boats or animals.
    for (E e : {E::BIKING, E::ALPINE_SKIING, E::CROSS_COUNTRY_SKIING, E::HORSE_RIDING,
                E::INLINE_SKATING, E::MOUNTAIN_BIKING, E::PADDLING, E::PARA_GLIDING,
                E::ROLLER_SKATING, E::ROWING, E::SAILING, E::SKATING, E::SKIING, E::SNOWBOARDING,
                E::SURFING, E::YACHTING, E::WHEELCHAIR_OUTDOOR}) {
        table[static_cast<std::size_t>(e)] = 2;
    }
    // Swimming has a mode of its own, the same indoors and outdoors, so OUTDOOR_SWIMMING is not in
    // the outdoor lists above.
    for (E e : {E::INDOOR_SWIMMING, E::OUTDOOR_SWIMMING}) table[static_cast<std::size_t>(e)] = 4;
    return table;
}();

struct TrovikExerciseRow {
    ExerciseType exercise_type;
    int32_t trovik_exercise_type;
};

// The exercise types the algorithm library models specifically; everything else is "other".
constexpr int32_t kTrovikOtherExercise = 5;
// The size must match the number of rows. A size raised without a new row would leave a
// zero-filled one, and that would match NONE (0) and give it type 0 instead of
// kTrovikOtherExercise.
constexpr std::array<TrovikExerciseRow, 8> kTrovikExerciseTypes = {{
        {ExerciseType::WALKING, 4},
        {ExerciseType::GOLF, 4},
        {ExerciseType::HIKING, 4},
        {ExerciseType::RUNNING, 3},
        {ExerciseType::RUNNING_TREADMILL, 3},
        {ExerciseType::BIKING, 1},
        {ExerciseType::INDOOR_SWIMMING, 6},
        {ExerciseType::HIGH_INTENSITY_INTERVAL_TRAINING, 2},
}};

// ---- Offsets ------------------------------------------------------------------------------------

const hal::MetricOffset* AsMetricOffset(const std::optional<hal::DataTypeOffset>& offset) {
    // Gives nullptr both when there is no offset and when the union holds the statistics
    // alternative, so a caller cannot tell the two apart. The pointer refers into the argument and
    // is good only while that optional lives.
    if (!offset || offset->getTag() != hal::DataTypeOffset::metricOffset) return nullptr;
    return &offset->get<hal::DataTypeOffset::metricOffset>();
}

const hal::StatsOffset* AsStatsOffset(const std::optional<hal::DataTypeOffset>& offset) {
    if (!offset || offset->getTag() != hal::DataTypeOffset::statsOffset) return nullptr;
    return &offset->get<hal::DataTypeOffset::statsOffset>();
}

// Reads any tag other than metricOffset as statsOffset, so a further alternative in the union
// would need its own branch here.
DataType OffsetDataType(const hal::DataTypeOffset& offset) {
    return offset.getTag() == hal::DataTypeOffset::metricOffset
                   ? offset.get<hal::DataTypeOffset::metricOffset>().dataType
                   : offset.get<hal::DataTypeOffset::statsOffset>().dataType;
}

// Starting point for both builders: whole workout, segment id 0, no value. The list overloads of
// BuildSensorClientConfigs change the segment fields afterwards.
SensorDataOffset MakeOffset(SensorDataType type) {
    SensorDataOffset offset;
    offset.data_type = {type, 0, false};
    return offset;
}

// Maps every data type with its offset; nothing as soon as one type cannot be mapped.
std::optional<std::vector<SensorDataOffset>> MapDataTypesWithOffsets(
        const std::vector<DataType>& data_types, const std::vector<hal::DataTypeOffset>& offsets) {
    // The first offset naming each data type (either alternative), found in one pass: a request
    // may carry many data types and many offsets, and a search per data type would hold the
    // binder thread for seconds.
    std::unordered_map<int32_t, const hal::DataTypeOffset*> first_offsets;
    first_offsets.reserve(offsets.size());
    for (const hal::DataTypeOffset& offset : offsets) {
        // emplace leaves an existing entry alone, which is what makes the first offset win;
        // assigning through operator[] would keep the last. The stored pointers refer into
        // `offsets`, which is not modified while the map is in use.
        first_offsets.emplace(static_cast<int32_t>(OffsetDataType(offset)), &offset);
    }
    std::vector<SensorDataOffset> mapped;
    mapped.reserve(data_types.size());
    for (const DataType data_type : data_types) {
        const auto found = first_offsets.find(static_cast<int32_t>(data_type));
        // A data type without an offset is still mapped, with nullopt, and becomes a record
        // without a value. A data type requested twice gives two records, both built from the same
        // first offset.
        std::optional<SensorDataOffset> offset = MapDataTypeOffsetToSensorDataOffset(
                data_type, found == first_offsets.end()
                                   ? std::nullopt
                                   : std::optional<hal::DataTypeOffset>(*found->second));
        // All or nothing: with three data types of which the second cannot be mapped, the record
        // already built for the first is dropped too. An empty list of data types never gets here
        // and yields an empty vector, not nothing.
        if (!offset) return std::nullopt;
        mapped.push_back(std::move(*offset));
    }
    return mapped;
}

}  // namespace

// ---- Data types ---------------------------------------------------------------------------------

SensorDataType MapDataTypeToSensorDataType(DataType data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row ? row->sensor_data_type : SensorDataType::kUnsupported;
}

std::vector<SensorDataType> MapDataTypeVector(const std::vector<DataType>& data_types) {
    std::vector<SensorDataType> types;
    types.reserve(data_types.size());
    for (const DataType data_type : data_types) {
        types.push_back(MapDataTypeToSensorDataType(data_type));
    }
    return types;
}

// Whether a type accepts goals is read from the presence of a goal threshold tag in its row. The
// test is on the optional and not on the tag inside it, so a tag numbered 0 counts as well.
SensorDataType MapDataTypeToThresholdingDataType(DataType data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row && row->goal_threshold ? row->sensor_data_type : SensorDataType::kUnsupported;
}

std::vector<SensorDataType> MapDataTypeVectorToThresholdingTypes(
        const std::vector<DataType>& data_types) {
    std::vector<SensorDataType> types;
    for (const DataType data_type : data_types) {
        const SensorDataType type = MapDataTypeToThresholdingDataType(data_type);
        // Dropping entries means that positions no longer line up with the input, unlike in
        // MapDataTypeVector. Duplicates are kept.
        if (type != SensorDataType::kUnsupported) types.push_back(type);
    }
    return types;
}

// Flushing has its own flag in the row, so a known type can be refused here although
// MapDataTypeToSensorDataType maps it.
SensorDataType GetSensorDataTypeForFlushing(DataType data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row && row->flush ? row->sensor_data_type : SensorDataType::kUnsupported;
}

std::vector<SensorDataType> GetSensorDataTypesForFlushing(const std::vector<DataType>& data_types) {
    std::vector<SensorDataType> types;
    for (const DataType data_type : data_types) {
        const SensorDataType type = GetSensorDataTypeForFlushing(data_type);
        if (type != SensorDataType::kUnsupported) types.push_back(type);
    }
    return types;
}

// False for an unknown data type as well, so false alone does not mean that the type takes an
// offset. MapDataTypeOffsetToSensorDataOffset rules out unknown types before it asks.
bool HasNoOffset(DataType data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row && row->offset == OffsetKind::kNone;
}

// Empty in two cases, an unknown type and a known type without single values;
// BuildMetricSensorDataOffset refuses both.
std::optional<hal::MetricValue::Tag> GetExpectedMetricValueTag(const DataType& data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row ? row->metric_value : std::nullopt;
}

std::optional<hal::DataTypeGoal::GoalThreshold::Tag> GetExpectedGoalThresholdTag(
        const DataType& data_type) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    return row ? row->goal_threshold : std::nullopt;
}

// Searches by the internal type, not the platform's. Integer and float statistics both count;
// BuildStatsSensorDataOffset tells them apart again from the same row.
bool IsStatsDataType(SensorDataType type) {
    const DataTypeRow* row = FindDataTypeRow(type);
    return row && (row->offset == OffsetKind::kIntStats || row->offset == OffsetKind::kFloatStats);
}

// ---- Exercise types -----------------------------------------------------------------------------

std::optional<int32_t> MapExerciseTypeToHalExerciseType(ExerciseType exercise_type) {
    const std::optional<std::size_t> index = ExerciseTypeIndex(exercise_type);
    if (!index) return std::nullopt;
    return kHalExerciseTypes[*index];
}

// Cannot fail: GOLF gives 4, TENNIS has no row and gives 5, and so does a number outside the
// enumeration. Callers that must refuse unknown exercise types therefore rely on one of the two
// range-checked lookups, as both BuildSensorClientConfig overloads do.
int32_t MapExerciseTypeToTrovikExerciseType(ExerciseType exercise_type) {
    for (const TrovikExerciseRow& row : kTrovikExerciseTypes) {
        if (row.exercise_type == exercise_type) return row.trovik_exercise_type;
    }
    return kTrovikOtherExercise;
}

std::optional<WorkoutMode> MapExerciseTypeToWorkoutMode(ExerciseType exercise_type) {
    const std::optional<std::size_t> index = ExerciseTypeIndex(exercise_type);
    if (!index) return std::nullopt;
    return kWorkoutModes[*index];
}

// ---- Offsets ------------------------------------------------------------------------------------

std::optional<SensorDataOffset> MapDataTypeOffsetToSensorDataOffset(
        const DataType& data_type, const std::optional<hal::DataTypeOffset>& offset) {
    const SensorDataType type = MapDataTypeToSensorDataType(data_type);
    // Has to come first: HasNoOffset is false for an unknown type, so it would otherwise go on to
    // the builders.
    if (type == SensorDataType::kUnsupported) return std::nullopt;
    // These types are only ever tracked; whatever offset the platform sends is not looked at.
    if (HasNoOffset(data_type)) return MakeOffset(type);
    if (IsStatsDataType(type)) return BuildStatsSensorDataOffset(data_type, offset);
    // What remains must have a metric value tag. A known type without one is refused by the
    // builder even when the request carries no offset for it.
    return BuildMetricSensorDataOffset(data_type, offset);
}

// There are three outcomes. Without a metric offset the record comes back with no value; with a
// fitting one it carries the value; with one for another data type or of another value kind
// nothing comes back. For a type expecting floatValue, 1250.5 is stored as the float alternative,
// while an intValue of 1250 is refused and not converted.
std::optional<SensorDataOffset> BuildMetricSensorDataOffset(
        const DataType& data_type, const std::optional<hal::DataTypeOffset>& offset) {
    const std::optional<hal::MetricValue::Tag> expected = GetExpectedMetricValueTag(data_type);
    if (!expected) return std::nullopt;
    SensorDataOffset result = MakeOffset(MapDataTypeToSensorDataType(data_type));

    if (const hal::MetricOffset* metric = AsMetricOffset(offset)) {
        // Offsets coming through MapDataTypesWithOffsets were found by this very data type and
        // pass; the check matters for callers that pair type and offset themselves.
        if (metric->dataType != data_type) return std::nullopt;
        const hal::MetricValue& value = metric->offsetValue;
        if (value.getTag() != *expected) return std::nullopt;
        switch (value.getTag()) {
            case hal::MetricValue::Tag::intValue:
                // The index selects the variant alternative explicitly, so it must stay in step
                // with the order in OffsetValue. Moving an alternative there means changing the
                // indices in both builders.
                result.value.emplace(
                        std::in_place_index<1>,
                        static_cast<uint32_t>(value.get<hal::MetricValue::intValue>()));
                break;
            case hal::MetricValue::Tag::floatValue: {
                // A total cannot continue from NaN or an infinity: every value after it would be
                // one too.
                const float total = value.get<hal::MetricValue::floatValue>();
                if (!std::isfinite(total)) return std::nullopt;
                result.value.emplace(std::in_place_index<0>, total);
                break;
            }
            case hal::MetricValue::Tag::byteValue:
                result.value.emplace(std::in_place_index<2>,
                                     value.get<hal::MetricValue::byteValue>());
                break;
        }
    }
    return result;
}

// Follows the same three outcomes as the metric builder, but the row's offset kind decides whether
// integer or float statistics are expected. It checks that kind itself because it can also be
// called directly, without the IsStatsDataType test.
std::optional<SensorDataOffset> BuildStatsSensorDataOffset(
        const DataType& data_type, const std::optional<hal::DataTypeOffset>& offset) {
    const DataTypeRow* row = FindDataTypeRow(data_type);
    if (!row || (row->offset != OffsetKind::kIntStats && row->offset != OffsetKind::kFloatStats)) {
        return std::nullopt;
    }
    SensorDataOffset result = MakeOffset(row->sensor_data_type);

    if (const hal::StatsOffset* stats = AsStatsOffset(offset)) {
        if (stats->dataType != data_type) return std::nullopt;
        const hal::StatsValue& value = stats->offsetValues;
        if (row->offset == OffsetKind::kFloatStats) {
            if (value.getTag() != hal::StatsValue::floatStatsValue) return std::nullopt;
            const auto& v = value.get<hal::StatsValue::floatStatsValue>();
            // One bad figure spoils the set: minimum 2.0 and maximum 4.0 with an average of NaN
            // are refused together. The integer branch needs no such test, since integers have
            // neither NaN nor infinity.
            if (!std::isfinite(v.minimumValue) || !std::isfinite(v.maximumValue) ||
                !std::isfinite(v.averageValue)) {
                return std::nullopt;
            }
            result.value.emplace(std::in_place_index<4>,
                                 Stats<float>{v.minimumValue, v.maximumValue, v.averageValue});
        } else {
            if (value.getTag() != hal::StatsValue::intStatsValue) return std::nullopt;
            const auto& v = value.get<hal::StatsValue::intStatsValue>();
            result.value.emplace(std::in_place_index<3>,
                                 Stats<int32_t>{v.minimumValue, v.maximumValue, v.averageValue});
        }
        // Reached only once the statistics have been accepted. Without a statistics offset both
        // fields keep their default of 0, along with the absent value.
        result.num_sample_data_points = static_cast<uint32_t>(stats->numSampleDataPoints);
        result.active_tracking_duration_ms = static_cast<uint64_t>(stats->activeTrackingDurationMs);
    }
    return result;
}

// ---- Configurations -----------------------------------------------------------------------------

std::optional<SensorClientConfig> BuildSensorClientConfig(
        const hal::TrackingConfig& config, const std::vector<DataType>& data_types,
        const std::vector<hal::DataTypeOffset>& offsets) {
    // Looked up before any data type is mapped, so an unknown exercise type refuses the request
    // even when its list of data types is empty.
    const std::optional<WorkoutMode> workout_mode =
            MapExerciseTypeToWorkoutMode(config.exerciseType);
    if (!workout_mode) return std::nullopt;

    std::optional<std::vector<SensorDataOffset>> mapped =
            MapDataTypesWithOffsets(data_types, offsets);
    if (!mapped) return std::nullopt;

    SensorClientConfig result;
    result.offsets = std::move(*mapped);
    result.tracking_config.workout_mode = *workout_mode;
    // A request without data types configures nothing but the workout mode.
    if (!data_types.empty()) {
        // Without data types these fields keep their defaults. A BIKING request with GPS control
        // enabled but no data types yields workout mode 2, GPS control off, both exercise types 0
        // and no offsets.
        SensorTrackingConfig& tracking = result.tracking_config;
        tracking.enable_gps_control = config.enableGpsControl;
        tracking.max_report_latency_ms = static_cast<uint32_t>(config.maxReportLatencyMs);
        // The workout mode lookup above has already checked the range.
        tracking.hal_exercise_type =
                MapExerciseTypeToHalExerciseType(config.exerciseType).value_or(0);
        tracking.trovik_exercise_type = MapExerciseTypeToTrovikExerciseType(config.exerciseType);
        tracking.config_flag = config.configFlag;
    }
    return result;
}

// Only a SEGMENT aggregation has its exercise type read; for other kinds
// optionalSegmentExerciseType is ignored and the tracking configuration stays at its defaults. GPS
// control, report latency and the config flag are not set here for either kind.
std::optional<SensorClientConfig> BuildSensorClientConfig(
        const hal::AggregationConfig& aggregation) {
    SensorTrackingConfig tracking;
    if (aggregation.aggregationType == hal::AggregationType::SEGMENT) {
        const ExerciseType exercise_type = aggregation.optionalSegmentExerciseType;
        // A segment of an exercise type the tables do not know is refused: taken as "no
        // exercise", it would run with a type the nanoapps were never asked for.
        const std::optional<int32_t> hal_exercise_type =
                MapExerciseTypeToHalExerciseType(exercise_type);
        if (!hal_exercise_type) return std::nullopt;
        tracking.hal_exercise_type = *hal_exercise_type;
        tracking.trovik_exercise_type = MapExerciseTypeToTrovikExerciseType(exercise_type);
        // The fallback to 0 is not taken: the lookup above has already refused the numbers that
        // this table would refuse, as both use ExerciseTypeIndex.
        tracking.workout_mode = MapExerciseTypeToWorkoutMode(exercise_type).value_or(0);
    }
    // Needs its own test because MapDataTypesWithOffsets succeeds with an empty vector for an
    // empty list. A tracking request, by contrast, may come without data types.
    if (aggregation.dataTypes.empty()) return std::nullopt;

    std::optional<std::vector<SensorDataOffset>> mapped =
            MapDataTypesWithOffsets(aggregation.dataTypes, aggregation.offsets);
    if (!mapped) return std::nullopt;
    return SensorClientConfig{std::move(*mapped), tracking};
}

namespace {

// Offsets of an aggregation are per-segment values: the clients' segment bookkeeping refuses an
// aggregation whose offsets are not marked so.
void MarkPerSegment(SensorClientConfig& config) {
    // Has to run on the finished configuration, since MakeOffset creates each record as a
    // whole-workout one.
    for (SensorDataOffset& offset : config.offsets) offset.data_type.is_segment = true;
}

// BuildSensorClientConfig returns the same empty optional for each of its failures. This test
// singles out the one that refuses the whole list, where the others only skip an aggregation.
bool HasUnknownSegmentExerciseType(const hal::AggregationConfig& aggregation) {
    return aggregation.aggregationType == hal::AggregationType::SEGMENT &&
           !MapExerciseTypeToHalExerciseType(aggregation.optionalSegmentExerciseType);
}

}  // namespace

std::vector<SensorClientConfig> BuildSensorClientConfigs(
        const std::vector<hal::AggregationConfigWithStartInfo>& infos) {
    std::vector<SensorClientConfig> configs;
    for (const hal::AggregationConfigWithStartInfo& info : infos) {
        // Checked for the whole list before anything is built, because the loop below would pass
        // over such a segment like any other failure. Of three aggregations, an empty data type
        // list in the second leaves two configurations, while a segment of exercise type 97 there
        // leaves none.
        if (HasUnknownSegmentExerciseType(info.aggregationConfig)) return {};
    }
    for (const hal::AggregationConfigWithStartInfo& info : infos) {
        std::optional<SensorClientConfig> config = BuildSensorClientConfig(info.aggregationConfig);
        if (!config) continue;
        MarkPerSegment(*config);
        for (SensorDataOffset& offset : config->offsets) {
            // The id is what ties a configuration to its aggregation, as skipped entries shift the
            // positions. AggregatedDataType leaves it out of comparisons, so records of one data
            // type from two segments compare equal and only this field tells them apart.
            offset.data_type.segment_id = static_cast<uint32_t>(info.id);
        }
        configs.push_back(std::move(*config));
    }
    return configs;
}

// The result can be shorter than `aggregations`, so a caller that fills in segment ids by position
// must first make sure that nothing was skipped.
std::vector<SensorClientConfig> BuildSensorClientConfigs(
        const std::vector<hal::AggregationConfig>& aggregations) {
    std::vector<SensorClientConfig> configs;
    for (const hal::AggregationConfig& aggregation : aggregations) {
        if (HasUnknownSegmentExerciseType(aggregation)) return {};
    }
    for (const hal::AggregationConfig& aggregation : aggregations) {
        std::optional<SensorClientConfig> config = BuildSensorClientConfig(aggregation);
        if (!config) continue;
        MarkPerSegment(*config);
        configs.push_back(std::move(*config));
    }
    return configs;
}

std::vector<DataType> GetDataTypesForExerciseType(
        ExerciseType exercise_type, const std::vector<DataType>& data_types,
        const std::vector<hal::MetricsMapping>& mappings) {
    // Stops at the first mapping that lists the exercise type; later ones that list it too are
    // neither consulted nor merged.
    const auto mapping = std::find_if(mappings.begin(), mappings.end(), [&](const auto& m) {
        return std::find(m.exerciseTypes.begin(), m.exerciseTypes.end(), exercise_type) !=
               m.exerciseTypes.end();
    });
    if (mapping == mappings.end()) return {};
    std::vector<DataType> result;
    for (const DataType data_type : mapping->dataTypes) {
        // The mapping drives the loop and `data_types` only filters. If the mapping offers speed,
        // pace and heart rate and the caller passes heart rate and speed, the result is speed,
        // then heart rate. An empty result can thus also mean that the mapping was found but
        // shares no type with the caller.
        if (std::find(data_types.begin(), data_types.end(), data_type) != data_types.end()) {
            result.push_back(data_type);
        }
    }
    return result;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
