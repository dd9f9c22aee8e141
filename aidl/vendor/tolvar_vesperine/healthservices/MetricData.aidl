package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationInfo;
import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.MetricValue;

/** One metric value. */
@VintfStability
parcelable MetricData {
    DataType dataType = DataType.PASSIVE_STEP_COUNT;
    long timestampNanos;
    MetricValue value;
    /** The sensor accuracy, 0 to 5. */
    int accuracy;
    /** Present for per-segment values. */
    @nullable AggregationInfo aggregationInfo;
}
