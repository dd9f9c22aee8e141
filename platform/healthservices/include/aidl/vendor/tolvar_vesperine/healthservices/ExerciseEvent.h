// The interface parcelable ExerciseEvent of vendor.tolvar_vesperine.healthservices. A plain value:
// not synchronised; whoever shares one between threads guards it.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// An exercise event. Part of the interface; this service never sends one.
struct ExerciseEvent {
    bool operator==(const ExerciseEvent&) const = default;
    auto operator<=>(const ExerciseEvent&) const = default;

    // "ExerciseEvent{field: value, ...}", for logs.
    std::string toString() const;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
