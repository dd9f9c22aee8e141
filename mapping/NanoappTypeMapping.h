// The numbering the nanoapp protocols use for data types: the hmo canonical type and derivation
// pairs, the device-private and streaming data type numbers, the metrics manager's aggregation
// type and the threshold nanoapp's sensor types.
//
// Pure functions over constant tables: no state, no lock, no log; safe from any thread. A value
// that a table does not hold yields its "nothing" (kUnsupported, an unspecified enumerator, an
// empty optional); tables indexed by a value check the range first.
#pragma once

#include <cstdint>
#include <optional>

#include "hmo_msg.pb.h"
#include "mapping/SensorDataType.h"
#include "orx_hal_aggregation_type.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_threshold_sensor_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The hmo canonical type of an internal data type (CANONICAL_TYPE_UNSPECIFIED for kUnsupported,
// kActivityRecognition and values outside the enumeration).
::hmo::msg::CanonicalType MapSensorDataTypeToCanonicalType(const SensorDataType& type);
// The derivation of an internal data type; types with a per-segment view give the segment
// derivation (12, 22, 42) when `is_segment` is true.
::hmo::msg::DataTypeDerivation MapSensorDataTypeToDerivationType(const SensorDataType& type,
                                                                 bool is_segment);
// The internal data type of a (canonical type, derivation) pair; kUnsupported for any pair the
// system does not read.
SensorDataType MapCanonicalTypeToSensorDataType(const ::hmo::msg::CanonicalType& canonical,
                                                const ::hmo::msg::DataTypeDerivation& derivation);
// True for the per-segment derivations 12, 22 and 42.
bool IsSegmentDerivation(::hmo::msg::DataTypeDerivation derivation);

// The platform number of a device-private data type; nothing for every other type.
std::optional<::orx_hal::oem::OemMetricDataType> MapSensorDataTypeToOemMetricDataType(
        SensorDataType type);
// The platform number of a data type that is not device-private, as the streaming protocol uses
// it; nothing for device-private types, kActivityRecognition and kUnsupported.
std::optional<int32_t> MapSensorDataTypeToRtsDataType(SensorDataType type);

// Whether a metrics manager result of this aggregation type is a per-segment value: true for
// every value other than 0 (the whole workout).
bool GetAggregationInfoType(::orx_hal::AggregationType type);

// The data type a threshold nanoapp sensor type watches, with is_segment set for the per-segment
// sensor types and segment_id 0; kUnsupported for 0 and any value outside the enumeration.
AggregatedDataType MapThresholdSensorTypeToAggregatedDataType(
        ::orx_hal::threshold::ThresholdSensorType type);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
