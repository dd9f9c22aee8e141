// Shared pieces of the hmo protocol that are not a client's state: the CHRE message types the
// nanoapps send, the accuracy conversion and the serialization every hmo request goes through.
//
// Pure functions and constants: no state, no lock; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hmo_msg.pb.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// SensorAccuracy of a nanoapp's MetricAccuracy: 1..5 one-to-one onto kNoContact..kHigh, every
// other value kUnknown.
SensorAccuracy MapHmoMetricAccuracyToSensorAccuracy(int32_t accuracy);

// The encoded form of `message`, sized exactly. False when the message cannot be encoded.
[[nodiscard]] bool SerializeHmoMessage(const google::protobuf::MessageLite& message,
                                       std::string* bytes);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
