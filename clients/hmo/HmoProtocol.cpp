#include "clients/hmo/HmoProtocol.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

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

std::optional<int32_t> PeekDataUpdatesCanonicalType(std::string_view bytes) {
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    std::optional<int32_t> canonical_type;
    while (const uint32_t tag = input.ReadTag()) {
        if (tag == WireFormatLite::MakeTag(::hmo::msg::DataUpdates::kCanonicalTypeFieldNumber,
                                           WireFormatLite::WIRETYPE_VARINT)) {
            uint32_t value = 0;
            if (!input.ReadVarint32(&value)) return std::nullopt;
            canonical_type = static_cast<int32_t>(value);
        } else if (!WireFormatLite::SkipField(&input, tag)) {
            return std::nullopt;
        }
    }
    // ReadTag gives 0 at the end of the bytes, and also for a malformed tag.
    if (!input.ConsumedEntireMessage()) return std::nullopt;
    return canonical_type;
}

bool SerializeHmoMessage(const google::protobuf::MessageLite& message, std::string* bytes) {
    const size_t size = message.ByteSizeLong();
    bytes->resize(size);
    return message.SerializeToArray(bytes->data(), static_cast<int>(size));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
