package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** The data types offered for each exercise type that can start automatically. */
@VintfStability
parcelable AutoStartCapabilities {
    Entry[] entries;

    /** One exercise type and the data types it offers. */
    @VintfStability
    parcelable Entry {
        ExerciseType exerciseType = ExerciseType.NONE;
        DataType[] dataTypes;
    }
}
