package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.StatsValue;

/** The statistics a data type continues from. */
@VintfStability
parcelable StatsOffset {
    DataType dataType = DataType.PASSIVE_STEP_COUNT;
    int numSampleDataPoints;
    long activeTrackingDurationMs;
    StatsValue offsetValues;
}
