// JSON forms of the IHealthServices interface values, for the scenario runner: reading the
// arguments of a scenario's calls and writing what the listener receives and what the getters
// return. Fields keep the interface's own names; a union is an object with one member named
// after its alternative ({"metricData": {...}}); enumerations are written by name (a number when
// the value has no name) and read by name or number; byte lists are arrays of numbers (read also
// as hexadecimal strings, see JsonReader::Bytes).
//
// Stateless apart from the enumeration name tables, built once on first use (thread-safe
// static initialisation); callable from any thread.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>

#include <string>
#include <vector>

#include "sim/JsonReader.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// ---- Reading (each false with the problem recorded in `reader`) ----------------------------

bool ReadDataType(JsonReader& reader, const Json& value, const std::string& path,
                  hal::DataType* out);
bool ReadDataTypes(JsonReader& reader, const Json& value, const std::string& path,
                   std::vector<hal::DataType>* out);
bool ReadExerciseType(JsonReader& reader, const Json& value, const std::string& path,
                      hal::ExerciseType* out);
bool ReadExerciseTypes(JsonReader& reader, const Json& value, const std::string& path,
                       std::vector<hal::ExerciseType>* out);
bool ReadGender(JsonReader& reader, const Json& value, const std::string& path, hal::Gender* out);
bool ReadTrackingConfig(JsonReader& reader, const Json& value, const std::string& path,
                        hal::TrackingConfig* out);
bool ReadDataTypeOffsets(JsonReader& reader, const Json& value, const std::string& path,
                         std::vector<hal::DataTypeOffset>* out);
bool ReadDataTypeGoal(JsonReader& reader, const Json& value, const std::string& path,
                      hal::DataTypeGoal* out);
bool ReadHrAlertParams(JsonReader& reader, const Json& value, const std::string& path,
                       hal::HrAlertParams* out);
bool ReadAutoStartConfigs(JsonReader& reader, const Json& value, const std::string& path,
                          std::vector<hal::AutoStartConfig>* out);
bool ReadAggregationConfigs(JsonReader& reader, const Json& value, const std::string& path,
                            std::vector<hal::AggregationConfig>* out);
bool ReadAggregationConfigsWithStartInfo(JsonReader& reader, const Json& value,
                                         const std::string& path,
                                         std::vector<hal::AggregationConfigWithStartInfo>* out);
bool ReadAggregationTransitionConfig(JsonReader& reader, const Json& value, const std::string& path,
                                     hal::AggregationTransitionConfig* out);

// ---- Writing ---------------------------------------------------------------------------------

Json ToJson(hal::DataType value);
Json ToJson(hal::ExerciseType value);
Json ToJson(hal::AggregationType value);
Json ToJson(const hal::DataUpdate& value);
Json ToJson(const hal::AvailabilityUpdate& value);
Json ToJson(const hal::AchievedGoal& value);
Json ToJson(const hal::DataTypeGoal& value);
Json ToJson(const hal::DataTypeOffset& value);
Json ToJson(const hal::AggregationConfig& value);
Json ToJson(const hal::AggregationConfigWithStartInfo& value);
Json ToJson(const hal::AutoStartCapabilities& value);
Json ToJson(const hal::MetricsMapping& value);
Json ToJson(const hal::ConnectedDevicesCapabilities& value);
Json ToJson(const hal::AggregationCapabilities& value);

template <typename T>
Json ToJson(const std::vector<T>& values) {
    Json array = Json::array();
    for (const T& value : values) array.push_back(ToJson(value));
    return array;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
