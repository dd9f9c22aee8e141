// The answers to the platform's capability queries: which data types the device delivers, which
// data types each exercise type offers, which exercise types pause, stop and start by themselves,
// which aggregation types exist and what can be offloaded to connected devices. The answers are
// fixed tables of this daemon, trimmed per device by the capability flags.
//
// Pure functions over constant tables: no state, no lock; callable from any thread. Every call
// builds its answer anew, so a caller that passes flags read just before the call (see
// GetCapabilityFlags) always answers for the device as it is now. Only BuildAutoStartCapabilities
// logs.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ConnectedDevicesCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricsMapping.h>

#include <cstdint>
#include <vector>

#include "SensorClientsManager.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The data types this device withholds from the platform because the feature behind them is off:
// the rows of the withheld-types table whose flag is false, in table order, each row's types in
// order. No type occurs twice.
std::vector<hal::DataType> GetUnsupportedDataTypes(const CapabilityFlags& flags);

// The metrics mapping: all 26 rows, in order, each row's data types without the withheld ones
// (order kept). Exercise types are never changed and no row is dropped; every exercise type but
// BENCH_SIT_UP is in exactly one row.
std::vector<hal::MetricsMapping> CreateMetricsMapping(const CapabilityFlags& flags);

// [0] when the device can offload to connected devices, else empty.
std::vector<uint8_t> CreateConnectedDevicesCapabilities(const CapabilityFlags& flags);

// The supported data types as the clients manager built them for this device, unchanged: that
// list is already per device and is not trimmed by the withheld types.
std::vector<hal::DataType> BuildSupportedMetrics(
        const std::vector<hal::DataType>& supported_data_types);

// No entries when `supported_data_types` lacks AUTO_START_DETECTION. Otherwise the six entries
// of the auto-start table, in order, each without the withheld data types (an entry left empty is
// kept), and one information line per entry: "Auto-start capabilities set for exercise type
// <name> include these data types: <names>".
hal::AutoStartCapabilities BuildAutoStartCapabilities(
        const std::vector<hal::DataType>& supported_data_types, const CapabilityFlags& flags);

// Fixed lists, the same on every device.
std::vector<hal::ExerciseType> BuildAutoPauseAndResumeEnabledExerciseTypes();
std::vector<hal::ExerciseType> BuildAutoStopEnabledExerciseTypes();
// SEGMENT (0), then the unnamed aggregation type 1.
hal::AggregationCapabilities BuildAggregationCapabilities();

// The parcelable around CreateConnectedDevicesCapabilities.
hal::ConnectedDevicesCapabilities BuildConnectedDevicesCapabilities(const CapabilityFlags& flags);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
