package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationInfo;
import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.StatsValue;

/** Statistics of one data type. */
@VintfStability
parcelable StatsData {
    DataType dataType = DataType.PASSIVE_STEP_COUNT;
    long timestampNanos;
    StatsValue value;
    /** Present for per-segment values. */
    @nullable AggregationInfo aggregationInfo;
}
