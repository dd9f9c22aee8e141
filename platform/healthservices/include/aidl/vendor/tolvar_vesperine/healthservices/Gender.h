// The user's gender in the profile. Consumers distinguish 0, 1 and every other value.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

enum class Gender : int32_t {
    MALE = 0,
    FEMALE = 1,
    OTHER = 2,
};

// The enumerator's name, or its decimal number when the value has no name.
[[nodiscard]] std::string toString(Gender value);

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
