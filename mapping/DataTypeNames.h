// Names of internal and platform data types, and the data type lists the request logs print.
// Pure functions without locks.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>

#include <string>
#include <vector>

#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// "kHeartRate", ... ("kFlightsofStairsWorkout" keeps its lower-case "of"); values outside
// 0..58 yield "".
const char* SensorDataTypeName(SensorDataType type);

// The platform name of a data type: the device's own names for the device-private types, the
// interface's names below them, and the decimal number for anything unnamed.
std::string GetDataTypeName(::aidl::vendor::tolvar_vesperine::healthservices::DataType type);

// Every name followed by one blank ("" for an empty list).
std::string BuildDataTypeString(
        const std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataType>& types);
std::string BuildSensorDataTypeString(const std::vector<SensorDataType>& types);

// Logs "<tag> for these data types: <names>".
void PrintDataTypesWithTag(
        const std::string& tag,
        const std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataType>& types);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
