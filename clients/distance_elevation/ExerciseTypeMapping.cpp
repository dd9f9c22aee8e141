/*
 * Turns an exercise type number into the generated protobuf enumeration value or its name, testing
 * the number with ExerciseType_IsValid first, so that an undeclared number ends as nothing or an
 * empty string and is not cast.
 */
#include "clients/distance_elevation/ExerciseTypeMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

std::optional<::exercise_type::ExerciseType> MapHalExerciseTypeToExerciseType(
        int32_t hal_exercise_type) {
    if (!::exercise_type::ExerciseType_IsValid(hal_exercise_type)) return std::nullopt;
    return static_cast<::exercise_type::ExerciseType>(hal_exercise_type);
}

std::string GetExerciseTypeName(int32_t exercise_type) {
    if (!::exercise_type::ExerciseType_IsValid(exercise_type)) return "";
    return ::exercise_type::ExerciseType_Name(
            static_cast<::exercise_type::ExerciseType>(exercise_type));
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
