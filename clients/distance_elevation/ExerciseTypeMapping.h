// The nanoapps' exercise type (exercise_type.ExerciseType) from the exercise type number the
// tracking configuration carries, and its name. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exercise_type.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The enumeration value of `hal_exercise_type` (0..95), or nothing for a number without one: a
// closed protobuf enumeration must never be set to a value it does not declare.
std::optional<::exercise_type::ExerciseType> MapHalExerciseTypeToExerciseType(
        int32_t hal_exercise_type);

// The value's name ("RUNNING"), or the empty string for a number without a name.
std::string GetExerciseTypeName(int32_t exercise_type);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
