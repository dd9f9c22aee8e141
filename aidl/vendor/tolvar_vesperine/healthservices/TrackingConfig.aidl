package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** How a set of data types is tracked. */
@VintfStability
parcelable TrackingConfig {
    ExerciseType exerciseType = ExerciseType.NONE;
    boolean enableGpsControl;
    /** Longest delay of a report; above 1000 the updates are batched. */
    int maxReportLatencyMs;
    boolean configFlag;
}
