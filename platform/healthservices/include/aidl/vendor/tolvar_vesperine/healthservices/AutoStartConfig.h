// The interface parcelable AutoStartConfig of vendor.tolvar_vesperine.healthservices. A plain
// value: not synchronised; whoever shares one between threads guards it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// Enables automatic start detection for one exercise type.
struct AutoStartConfig {
    ExerciseType exerciseType = ExerciseType::NONE;
    int64_t latencyMs = 0;

    bool operator==(const AutoStartConfig&) const = default;
    auto operator<=>(const AutoStartConfig&) const = default;

    // "AutoStartConfig{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
