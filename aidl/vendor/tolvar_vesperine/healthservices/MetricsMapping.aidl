package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** The data types available during the given exercise types. */
@VintfStability
parcelable MetricsMapping {
    ExerciseType[] exerciseTypes;
    DataType[] dataTypes;
}
