package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** An exercise type to detect automatically, and how soon. */
@VintfStability
parcelable AutoStartConfig {
    ExerciseType exerciseType = ExerciseType.NONE;
    long latencyMs;
}
