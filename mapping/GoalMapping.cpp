/*
 * Converts goals in both directions between the platform's DataTypeGoal and the internal
 * GoalConfig, whose thresholds are plain floats. On the way in, the threshold alternative is
 * checked against the data type, the type is mapped, and the value is reduced to a float, decoding
 * a protobuf message if it is a byte array. On the way out, a config becomes one goal per
 * threshold, with byte-array types shown by a placeholder; EncodeByteArrayThreshold builds the
 * real message bytes instead. One table ties data types to messages, so decoding and encoding
 * agree on the format. Refusals come back as nullopt or an empty list, and no state is kept
 * between calls.
 */
#include "mapping/GoalMapping.h"

#include <array>

#include "mapping/EventMapping.h"
#include "mapping/FloatConversion.h"
#include "mapping/RequestMapping.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_move_score.pb.h"
#include "orx_hal_oem_msa.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using GoalTag = hal::DataTypeGoal::GoalThreshold::Tag;

// The single-field messages that carry a byte-array goal threshold.
enum class ThresholdMessage {
    kAvgPace,     // orx_hal.oem.AvgPaceThreshold, float
    kEbm,         // orx_hal.oem.EffortBandMinutesThreshold, uint64
    kCardioLoad,  // orx_hal.oem.cardio_load.CardioLoadGoal, float
    kMoveScore,   // orx_hal.oem.move_score.MoveScoreGoal, float
    kStressCue,   // orx_hal.oem.msa.StressCueNotificationGoal, uint32
};

struct ThresholdMessageRow {
    SensorDataType type;
    ThresholdMessage message;
};

// Types that share a message share its decoding and encoding: both Ebm types use kEbm and both
// CardioLoad types use kCardioLoad. A type without a row has no byte-array threshold in either
// direction, so a new one needs a row here before its bytes can be read or written.
constexpr std::array<ThresholdMessageRow, 7> kThresholdMessages = {{
        {SensorDataType::kAveragePace, ThresholdMessage::kAvgPace},
        {SensorDataType::kEbmAlwaysOn, ThresholdMessage::kEbm},
        {SensorDataType::kEbmWorkout, ThresholdMessage::kEbm},
        {SensorDataType::kCardioLoadAlwaysOn, ThresholdMessage::kCardioLoad},
        {SensorDataType::kCardioLoadWorkout, ThresholdMessage::kCardioLoad},
        {SensorDataType::kMoveScoreAlwaysOn, ThresholdMessage::kMoveScore},
        {SensorDataType::kMsaAlwaysOn, ThresholdMessage::kStressCue},
}};

std::optional<ThresholdMessage> FindThresholdMessage(SensorDataType type) {
    for (const ThresholdMessageRow& row : kThresholdMessages) {
        if (row.type == type) return row.message;
    }
    return std::nullopt;
}

// The buffer is sized by ByteSizeLong before writing, so the message fills it exactly and no
// trimming is needed afterwards.
template <typename Message>
std::optional<std::vector<uint8_t>> Serialize(const Message& message) {
    std::vector<uint8_t> bytes(message.ByteSizeLong());
    if (!message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

// Success does not mean that a field is present: zero bytes can parse as a message with nothing
// set. The callers therefore test the has_ accessor as well before they read field 1.
template <typename Message>
bool Parse(const std::vector<uint8_t>& bytes, Message& message) {
    return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Field 1 of the threshold message of `type`, as a float; nothing when the bytes are not such a
// message or field 1 is absent.
std::optional<float> DecodeByteArrayThreshold(SensorDataType type,
                                              const std::vector<uint8_t>& bytes) {
    const std::optional<ThresholdMessage> kind = FindThresholdMessage(type);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case ThresholdMessage::kAvgPace: {
            ::orx_hal::oem::AvgPaceThreshold message;
            if (!Parse(bytes, message) || !message.has_threshold()) return std::nullopt;
            return message.threshold();
        }
        case ThresholdMessage::kEbm: {
            ::orx_hal::oem::EffortBandMinutesThreshold message;
            if (!Parse(bytes, message) || !message.has_threshold()) return std::nullopt;
            // A float holds whole numbers exactly only up to 2^24, so larger counts may be
            // rounded: 16777217 becomes 16777216.
            return static_cast<float>(message.threshold());
        }
        case ThresholdMessage::kCardioLoad: {
            ::orx_hal::oem::cardio_load::CardioLoadGoal message;
            if (!Parse(bytes, message) || !message.has_goal_value()) return std::nullopt;
            return message.goal_value();
        }
        case ThresholdMessage::kMoveScore: {
            ::orx_hal::oem::move_score::MoveScoreGoal message;
            if (!Parse(bytes, message) || !message.has_threshold()) return std::nullopt;
            return message.threshold();
        }
        case ThresholdMessage::kStressCue: {
            ::orx_hal::oem::msa::StressCueNotificationGoal message;
            if (!Parse(bytes, message) || !message.has_threshold()) return std::nullopt;
            return static_cast<float>(message.threshold());
        }
    }
    // Each enumerator returns inside the switch; this is reached only by a value outside the
    // enumeration.
    return std::nullopt;
}

// The threshold of a platform goal as a float; nothing when it is refused.
std::optional<float> ThresholdValue(SensorDataType type,
                                    const hal::DataTypeGoal::GoalThreshold& threshold) {
    // The union may be read only through the alternative it currently holds, so the tag selects
    // the accessor.
    switch (threshold.getTag()) {
        case GoalTag::floatValue: {
            const float value = threshold.get<GoalTag::floatValue>();
            // Written so that NaN, which is not a positive threshold either, is refused too.
            if (!(value > 0.0f)) return std::nullopt;
            return value;
        }
        case GoalTag::intValue: {
            const int32_t value = threshold.get<GoalTag::intValue>();
            // Zero is refused here as it is for floats, so an integer goal left at 0 yields no
            // config.
            if (value == 0) return std::nullopt;
            return static_cast<float>(value);
        }
        case GoalTag::byteValue:
            // The bytes do not say which message they hold; the internal data type decides how
            // they are parsed.
            return DecodeByteArrayThreshold(type, threshold.get<GoalTag::byteValue>());
    }
    return std::nullopt;
}

// The threshold shown for a supported goal, in the alternative the data type expects; nothing
// when the value cannot be represented in it.
std::optional<hal::DataTypeGoal::GoalThreshold> SupportedGoalThreshold(GoalTag tag, float value) {
    switch (tag) {
        case GoalTag::floatValue:
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::floatValue>(value);
        case GoalTag::intValue: {
            // The fraction is dropped towards zero, so 9.9 is shown as 9. A value such as 3e9 lies
            // beyond the int32 limit of 2^31 and is refused, as is NaN.
            const std::optional<int32_t> int_value = FloatToInteger<int32_t>(value);
            if (!int_value) return std::nullopt;
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::intValue>(*int_value);
        }
        case GoalTag::byteValue: {
            // The supported-goals list only shows that a goal takes bytes: the threshold is the
            // length of a zero-filled placeholder, not an encoded message.
            const std::optional<uint32_t> length = FloatToInteger<uint32_t>(value);
            if (!length) return std::nullopt;
            // A threshold of 4.0 gives four zero bytes, and 0.5 truncates to 0 and gives an empty
            // array.
            return hal::DataTypeGoal::GoalThreshold::make<GoalTag::byteValue>(
                    std::vector<uint8_t>(*length, 0));
        }
    }
    return std::nullopt;
}

}  // namespace

// Builds a config with exactly one threshold, or nothing if any step refuses the goal. The type
// has to be mapped before the threshold is read, because a byte array is decoded according to the
// internal type.
std::optional<GoalConfig> MapGoalToGoalConfig(const hal::DataTypeGoal& goal) {
    const std::optional<GoalTag> expected = GetExpectedGoalThresholdTag(goal.dataType);
    // A goal whose threshold alternative differs from the one its data type expects is refused
    // here, before any value is read.
    if (!expected || *expected != goal.threshold.getTag()) return std::nullopt;
    const SensorDataType type = MapDataTypeToThresholdingDataType(goal.dataType);
    if (type == SensorDataType::kUnsupported) return std::nullopt;
    const std::optional<float> threshold = ThresholdValue(type, goal.threshold);
    if (!threshold) return std::nullopt;

    GoalConfig config;
    config.data_type.data_type = type;
    // The presence of aggregationInfo alone marks the goal as a segment goal; its aggregation type
    // is not looked at.
    if (goal.aggregationInfo) {
        config.data_type.is_segment = true;
        // The cast keeps the bit pattern, so a negative id survives the round trip: -1 is stored
        // as 4294967295 and becomes -1 again in MapGoalConfigToDataTypeGoal.
        config.data_type.segment_id = static_cast<uint32_t>(goal.aggregationInfo->id);
    }
    // Any kind other than 1 is folded to 0, so a goalKind of 2 does not come back as 2.
    config.thresholds.push_back({
            .goal_kind = goal.goalKind == 1 ? 1u : 0u,
            .goal_id = goal.id,
            .threshold = *threshold,
            .goal_field_3 = static_cast<uint32_t>(goal.goalField3),
            .goal_field_4 = static_cast<uint32_t>(goal.goalField4),
    });
    return config;
}

// Counterpart of DecodeByteArrayThreshold: writes the float into field 1 of the message that
// belongs to the type. Float fields take the value unchanged, while integer fields drop the
// fraction and refuse what does not fit.
std::optional<std::vector<uint8_t>> EncodeByteArrayThreshold(SensorDataType type, float value) {
    const std::optional<ThresholdMessage> kind = FindThresholdMessage(type);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case ThresholdMessage::kAvgPace: {
            ::orx_hal::oem::AvgPaceThreshold message;
            message.set_threshold(value);
            return Serialize(message);
        }
        case ThresholdMessage::kEbm: {
            // The conversion comes before the message is built, so NaN, negative whole values or
            // values from 2^64 up give no bytes. A value of 30.8 is encoded as 30.
            const std::optional<uint64_t> threshold = FloatToInteger<uint64_t>(value);
            if (!threshold) return std::nullopt;
            ::orx_hal::oem::EffortBandMinutesThreshold message;
            message.set_threshold(*threshold);
            return Serialize(message);
        }
        case ThresholdMessage::kCardioLoad: {
            ::orx_hal::oem::cardio_load::CardioLoadGoal message;
            message.set_goal_value(value);
            return Serialize(message);
        }
        case ThresholdMessage::kMoveScore: {
            ::orx_hal::oem::move_score::MoveScoreGoal message;
            message.set_threshold(value);
            return Serialize(message);
        }
        case ThresholdMessage::kStressCue: {
            const std::optional<uint32_t> threshold = FloatToInteger<uint32_t>(value);
            if (!threshold) return std::nullopt;
            ::orx_hal::oem::msa::StressCueNotificationGoal message;
            message.set_threshold(*threshold);
            return Serialize(message);
        }
    }
    return std::nullopt;
}

// All or nothing for one config: the goals keep the order of the thresholds and share data type
// and aggregation info, but a single threshold that cannot be represented empties the result.
std::vector<hal::DataTypeGoal> MapGoalConfigToDataTypeGoal(const GoalConfig& config) {
    const std::optional<hal::DataType> data_type =
            MapSensorDataTypeToHalDataType(config.data_type.data_type);
    if (!data_type || config.thresholds.empty()) return {};
    // The expected alternative depends only on the data type, so it is looked up once and applied
    // to all thresholds of the config.
    const std::optional<GoalTag> tag = GetExpectedGoalThresholdTag(*data_type);
    if (!tag) return {};

    std::vector<hal::DataTypeGoal> goals;
    goals.reserve(config.thresholds.size());
    for (const GoalThreshold& threshold : config.thresholds) {
        std::optional<hal::DataTypeGoal::GoalThreshold> value =
                SupportedGoalThreshold(*tag, threshold.threshold);
        // Goals already built for earlier thresholds are discarded here, so a caller does not
        // receive part of a config.
        if (!value) return {};
        std::optional<hal::AggregationInfo> aggregation_info;
        if (config.data_type.is_segment) {
            aggregation_info =
                    hal::AggregationInfo{hal::AggregationType::SEGMENT,
                                         static_cast<int32_t>(config.data_type.segment_id)};
        }
        goals.push_back(hal::DataTypeGoal{
                .dataType = *data_type,
                .threshold = std::move(*value),
                .goalKind = static_cast<int8_t>(threshold.goal_kind != 0 ? 1 : 0),
                .id = threshold.goal_id,
                .goalField3 = static_cast<int32_t>(threshold.goal_field_3),
                .goalField4 = static_cast<int32_t>(threshold.goal_field_4),
                .aggregationInfo = aggregation_info,
        });
    }
    return goals;
}

// Unlike thresholds within a config, configs do not affect each other: one that maps to nothing is
// left out and the rest stay in order. Configs yielding two, zero and one goals give a list of
// three.
std::vector<hal::DataTypeGoal> MapGoalConfigVectorToDataTypeGoals(
        const std::vector<GoalConfig>& configs) {
    std::vector<hal::DataTypeGoal> goals;
    for (const GoalConfig& config : configs) {
        std::vector<hal::DataTypeGoal> mapped = MapGoalConfigToDataTypeGoal(config);
        goals.insert(goals.end(), std::make_move_iterator(mapped.begin()),
                     std::make_move_iterator(mapped.end()));
    }
    return goals;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
