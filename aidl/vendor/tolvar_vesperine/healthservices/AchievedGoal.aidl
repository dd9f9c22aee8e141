package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataTypeGoal;

/** A goal that was reached. */
@VintfStability
parcelable AchievedGoal {
    DataTypeGoal goal;
    /** When the goal was reached, as the coprocessor reports it. */
    long timestampNanos;
    int goalId;
}
