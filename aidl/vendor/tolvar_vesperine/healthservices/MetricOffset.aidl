package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.MetricValue;

/** The value a metric continues counting from. */
@VintfStability
parcelable MetricOffset {
    DataType dataType = DataType.PASSIVE_STEP_COUNT;
    MetricValue offsetValue;
}
