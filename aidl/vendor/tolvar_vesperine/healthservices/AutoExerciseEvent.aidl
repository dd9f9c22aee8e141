package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** An automatic exercise event: pause or resume, stop, or a detected start. */
@VintfStability
union AutoExerciseEvent {
    AutoPauseEvent autoPause;
    AutoStopEvent autoStop;
    AutoStartDetectedEvent autoStart;

    /** The exercise was paused or resumed automatically. */
    @VintfStability
    parcelable AutoPauseEvent {
        long timestampNanos;
        boolean stateFlag;
    }

    /** The exercise was stopped automatically. */
    @VintfStability
    parcelable AutoStopEvent {
        long timestampNanos;
    }

    /** An exercise was detected; detectionState is 0, 1 or 2. */
    @VintfStability
    parcelable AutoStartDetectedEvent {
        long timestampNanos;
        ExerciseType exerciseType = ExerciseType.NONE;
        byte detectionState;
    }
}
