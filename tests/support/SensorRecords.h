// Small builders of the internal records the client tests hand to the clients.
#pragma once

#include <optional>
#include <utility>

#include "mapping/SensorClientConfig.h"

namespace testing_support {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;

// A whole-workout offset of `type`, holding `value` (none: an offset without a value).
inline impl::SensorDataOffset Offset(impl::SensorDataType type,
                                     std::optional<impl::OffsetValue> value) {
    impl::SensorDataOffset offset;
    offset.data_type.data_type = type;
    offset.value = std::move(value);
    return offset;
}

}  // namespace testing_support
