/*
 * Turns segment counter messages into sensor events and remembers the latest value of each
 * converted counter, in the same members that SetOffset fills from outside. GetSensorEvent checks
 * that a message is complete and its provider enabled, builds the event and only then stores the
 * value, so a rejected message changes nothing. Message-valued counters travel as serialized bytes
 * in both directions, and ParseOffset reads them back. ClearOffsets forgets the whole set.
 */
#include "clients/metrics_manager/AggregationCountingMetricsHandler.h"

#include <log/log.h>

#include <variant>

#include "mapping/DataTypeNames.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using ::orx_hal::metrics_manager::Response;
using CounterData = Response::TimestampedAggregationCounterData;

// The message serialized into a buffer of exactly its encoded size; nothing when that fails.
std::optional<std::vector<uint8_t>> Serialize(const google::protobuf::MessageLite& message) {
    // ByteSizeLong also caches the sizes of nested messages, but SerializeToArray computes them
    // again, so the call here serves only to size the buffer.
    std::vector<uint8_t> bytes(message.ByteSizeLong());
    if (!message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

bool IsComplete(const ::orx_hal::oem::EffortBandMinutesData& data) {
    // Presence is tested, not the amount: a band sent explicitly as 0 counts as there, while a
    // missing one makes the whole message unusable.
    return data.has_ebm_value_1() && data.has_ebm_value_2() && data.has_ebm_value_3() &&
           data.has_ebm_value_4();
}

bool IsComplete(const ::orx_hal::oem::heart_rate_zones::HeartRateZonesData& data) {
    return data.has_zone_value_1() && data.has_zone_value_2() && data.has_zone_value_3() &&
           data.has_zone_value_4();
}

// Reads a message-valued offset into `member` (see SetEbmOffset).
template <typename Message>
bool ParseOffset(const std::vector<uint8_t>& bytes, bool (*is_complete)(const Message&),
                 const char* parse_failed_log, const char* incomplete_log,
                 std::optional<Message>* member) {
    // Parsing goes into a local message, so bytes that fail either check leave the earlier offset
    // in place.
    Message message;
    // Empty bytes mean an offset of nothing. The member then holds a message without fields, which
    // differs from having no offset at all, and the completeness check is skipped because it would
    // refuse such a message.
    if (bytes.empty()) {
        *member = message;
        return true;
    }
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        ALOGE("%s", parse_failed_log);
        return false;
    }
    // Successful parsing does not show that optional fields were sent, hence the separate check.
    if (!is_complete(message)) {
        ALOGE("%s", incomplete_log);
        return false;
    }
    *member = std::move(message);
    return true;
}

}  // namespace

// Gives one event or none. Values replace the stored ones and are not added up: a steps message of
// 1200 for segment 3 gives a kStepCounterWorkout event with segment id 3 and payload 1200 and sets
// steps_ to 1200; a following 1250 sets it to 1250.
std::vector<SensorEvent> AggregationCountingMetricsHandler::GetSensorEvent(
        const CounterData& data,
        const ::orx_hal::metrics_manager::Request::TargetSegmentProviders& providers) {
    if (!data.has_timestamp_ns() || !data.has_aggregation()) return {};
    const ::orx_hal::metrics_manager::Aggregation& aggregation = data.aggregation();
    // Whole-workout aggregations are turned away here, which is why the event below can be marked
    // as a segment one without a further test.
    if (!aggregation.has_aggregation_type() || !aggregation.has_segment_id() ||
        aggregation.aggregation_type() == ::orx_hal::AGGREGATION_TYPE_WORKOUT) {
        return {};
    }

    SensorEvent event;
    event.data_type.is_segment = true;
    event.data_type.segment_id = aggregation.segment_id();
    event.timestamp_ns = data.timestamp_ns();
    event.accuracy = SensorAccuracy::kHigh;

    // Generated accessors of proto2 flags read false when absent: a flag counts only when true.
    switch (data.data_case()) {
        case CounterData::kEffortBandMinutes: {
            // A counter whose flag in `providers` is off yields no event and leaves the remembered
            // value as it was, even when its data is complete.
            if (!providers.effort_band_minutes() || !IsComplete(data.effort_band_minutes())) {
                return {};
            }
            // Serialization comes before the assignment to ebm_data_, so a failure returns with
            // the old value still stored. The other message-valued cases keep the same order.
            std::optional<std::vector<uint8_t>> bytes = Serialize(data.effort_band_minutes());
            if (!bytes) return {};
            event.data_type.data_type = SensorDataType::kEbmWorkout;
            event.payload = std::move(*bytes);
            ebm_data_ = data.effort_band_minutes();
            break;
        }
        case CounterData::kCalories:
            if (!providers.calories() || !data.calories().has_value()) return {};
            event.data_type.data_type = SensorDataType::kCaloriesTotalWorkout;
            // The payload takes the variant alternative that matches the accessor's type, so a
            // change of the field's type in the protocol would change what receivers of the event
            // find.
            event.payload = data.calories().value();
            calories_ = data.calories().value();
            break;
        case CounterData::kCardioLoad: {
            const auto& cardio_load = data.cardio_load();
            // Both loads are needed for an event, whereas an offset is accepted with minute_load
            // alone.
            if (!providers.cardio_load() || !cardio_load.has_total_load() ||
                !cardio_load.has_minute_load()) {
                return {};
            }
            std::optional<std::vector<uint8_t>> bytes = Serialize(cardio_load);
            if (!bytes) return {};
            event.data_type.data_type = SensorDataType::kCardioLoadWorkout;
            event.payload = std::move(*bytes);
            cardio_load_data_ = cardio_load;
            break;
        }
        case CounterData::kDistance:
            if (!providers.distance() || !data.distance().has_value()) return {};
            event.data_type.data_type = SensorDataType::kDistanceWorkout;
            event.payload = data.distance().value();
            distance_ = data.distance().value();
            break;
        case CounterData::kElevationGain:
            if (!providers.elevation_gain() || !data.elevation_gain().has_value()) return {};
            event.data_type.data_type = SensorDataType::kElevationGainWorkout;
            event.payload = data.elevation_gain().value();
            elevation_gain_ = data.elevation_gain().value();
            break;
        case CounterData::kHeartRateZones: {
            if (!providers.heart_rate_zones() || !IsComplete(data.heart_rate_zones())) return {};
            std::optional<std::vector<uint8_t>> bytes = Serialize(data.heart_rate_zones());
            if (!bytes) return {};
            event.data_type.data_type = SensorDataType::kHeartRateZones;
            event.payload = std::move(*bytes);
            heart_rate_zones_data_ = data.heart_rate_zones();
            break;
        }
        case CounterData::kSteps:
            if (!providers.steps() || !data.steps().has_value()) return {};
            event.data_type.data_type = SensorDataType::kStepCounterWorkout;
            event.payload = data.steps().value();
            steps_ = data.steps().value();
            break;
        // As a result floors_ is changed in this code only by SetOffset and ClearOffsets, not by
        // an incoming message.
        case CounterData::kFloors:  // floors are counted elsewhere
        case CounterData::DATA_NOT_SET:
            return {};
    }
    return {std::move(event)};
}

// Overwrites the remembered value of one data type. The offset must hold exactly the alternative
// that type uses, since nothing is converted: steps given as a float are refused. Only the data
// type selects the member; the segment flag and id are not looked at.
bool AggregationCountingMetricsHandler::SetOffset(const SensorDataOffset& offset) {
    if (!offset.value) return false;
    const OffsetValue& value = *offset.value;
    // get_if returns null for an alternative that is not held, so at most one of these three
    // pointers is set.
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&value);
    const auto* float_value = std::get_if<float>(&value);
    const auto* uint_value = std::get_if<uint32_t>(&value);
    switch (offset.data_type.data_type) {
        case SensorDataType::kEbmWorkout:
            // Returning directly keeps a parse failure, which logs its own reason, from also
            // reaching the unsupported type message at the end.
            if (bytes) return SetEbmOffset(*bytes);
            break;
        case SensorDataType::kCaloriesTotalWorkout:
            if (float_value) {
                calories_ = *float_value;
                return true;
            }
            break;
        case SensorDataType::kCardioLoadWorkout:
            if (bytes) return SetCardioLoadOffset(*bytes);
            break;
        case SensorDataType::kDistanceWorkout:
            if (float_value) {
                distance_ = *float_value;
                return true;
            }
            break;
        case SensorDataType::kElevationGainWorkout:
            if (float_value) {
                elevation_gain_ = *float_value;
                return true;
            }
            break;
        case SensorDataType::kFlightsofStairsWorkout:
            if (uint_value) {
                floors_ = *uint_value;
                return true;
            }
            break;
        case SensorDataType::kHeartRateZones:
            if (bytes) return SetHeartRateZonesOffset(*bytes);
            break;
        case SensorDataType::kStepCounterWorkout:
            if (uint_value) {
                steps_ = *uint_value;
                return true;
            }
            break;
        default:
            break;
    }
    // Reached by an unknown data type and also by a known one whose value has the wrong
    // alternative; neither has changed a member.
    ALOGE("SetOffset with unsupported DataType %s", SensorDataTypeName(offset.data_type.data_type));
    return false;
}

bool AggregationCountingMetricsHandler::SetEbmOffset(const std::vector<uint8_t>& bytes) {
    // The message type is spelled out because IsComplete is overloaded: it fixes the function
    // pointer type, and that picks the overload.
    return ParseOffset<::orx_hal::oem::EffortBandMinutesData>(
            bytes, IsComplete, "Parsing opaque EBM offset data failed.",
            "Incomplete EBM offset data received.", &ebm_data_);
}

bool AggregationCountingMetricsHandler::SetCardioLoadOffset(const std::vector<uint8_t>& bytes) {
    return ParseOffset<::orx_hal::oem::cardio_load::CardioLoadData>(
            bytes,
            [](const ::orx_hal::oem::cardio_load::CardioLoadData& data) {
                return data.has_minute_load();
            },
            "Parsing opaque cardio load offset data failed.",
            "Incomplete CardioLoadData offset data received.", &cardio_load_data_);
}

bool AggregationCountingMetricsHandler::SetHeartRateZonesOffset(const std::vector<uint8_t>& bytes) {
    return ParseOffset<::orx_hal::oem::heart_rate_zones::HeartRateZonesData>(
            bytes, IsComplete, "Parsing opaque HeartRateZones offset data failed.",
            "Incomplete HeartRateZones offset data received.", &heart_rate_zones_data_);
}

// Resetting leaves no value, which is not the same as an offset of 0 or an empty message. A member
// added for a new counter has to be reset here too, or its value would outlive the clearing.
void AggregationCountingMetricsHandler::ClearOffsets() {
    ebm_data_.reset();
    calories_.reset();
    cardio_load_data_.reset();
    distance_.reset();
    elevation_gain_.reset();
    floors_.reset();
    heart_rate_zones_data_.reset();
    steps_.reset();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
