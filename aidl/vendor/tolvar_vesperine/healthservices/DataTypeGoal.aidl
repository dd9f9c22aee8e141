package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationInfo;
import vendor.tolvar_vesperine.healthservices.DataType;

/** A goal on one data type, reported once its threshold is reached. */
@VintfStability
parcelable DataTypeGoal {
    DataType dataType = DataType.PASSIVE_STEP_COUNT;
    GoalThreshold threshold;
    byte goalKind;
    /** The goal's identifier. */
    int id;
    int goalField3;
    int goalField4;
    /** When present, the goal applies to that segment only. */
    @nullable AggregationInfo aggregationInfo;

    /**
     * The threshold of a goal; which alternative a data type expects is fixed per data type.
     * byteValue is a serialized message of the goal's algorithm library.
     */
    @VintfStability
    union GoalThreshold {
        float floatValue;
        int intValue;
        byte[] byteValue;
    }
}
