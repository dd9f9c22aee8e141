/*
 * Converts between hmo wire values and the types used on the host. Accuracies are matched against
 * named protocol constants, so a value the protocol gains later reads as kUnknown until a case is
 * added.
 */
#include "clients/hmo/HmoProtocol.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

SensorAccuracy MapHmoMetricAccuracyToSensorAccuracy(int32_t accuracy) {
    switch (accuracy) {
        case ::hmo::msg::METRIC_ACCURACY_NO_CONTACT:
            return SensorAccuracy::kNoContact;
        case ::hmo::msg::METRIC_ACCURACY_UNRELIABLE:
            return SensorAccuracy::kUnreliable;
        case ::hmo::msg::METRIC_ACCURACY_LOW:
            return SensorAccuracy::kLow;
        case ::hmo::msg::METRIC_ACCURACY_MEDIUM:
            return SensorAccuracy::kMedium;
        case ::hmo::msg::METRIC_ACCURACY_HIGH:
            return SensorAccuracy::kHigh;
        default:
            return SensorAccuracy::kUnknown;
    }
}

bool SerializeHmoMessage(const google::protobuf::MessageLite& message, std::string* bytes) {
    const size_t size = message.ByteSizeLong();
    bytes->resize(size);
    // After a failure the string keeps its new length without a usable message, so the result has
    // to be checked before the bytes are sent.
    return message.SerializeToArray(bytes->data(), static_cast<int>(size));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
