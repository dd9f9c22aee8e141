package vendor.tolvar_vesperine.healthservices;

/** An exercise event. */
@VintfStability
parcelable ExerciseEvent {}
