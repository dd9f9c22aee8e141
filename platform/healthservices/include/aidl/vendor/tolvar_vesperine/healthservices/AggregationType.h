// How a workout is split into aggregations. The value 1 is also in use but has no name.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

enum class AggregationType : int8_t {
    SEGMENT = 0,
};

// The enumerator's name, or its decimal number when the value has no name.
[[nodiscard]] std::string toString(AggregationType value);

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
