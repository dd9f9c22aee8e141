package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationType;
import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.DataTypeOffset;
import vendor.tolvar_vesperine.healthservices.ExerciseType;

/** One aggregation (segment) of a workout: its data types and where they start from. */
@VintfStability
parcelable AggregationConfig {
    DataType[] dataTypes;
    DataTypeOffset[] offsets;
    AggregationType aggregationType = AggregationType.SEGMENT;
    ExerciseType optionalSegmentExerciseType = ExerciseType.NONE;
}
