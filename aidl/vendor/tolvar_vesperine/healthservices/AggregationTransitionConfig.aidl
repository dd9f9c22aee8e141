package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationConfig;
import vendor.tolvar_vesperine.healthservices.DataTypeGoal;

/** The goal whose achievement ends the current segment, and the aggregation started then. */
@VintfStability
parcelable AggregationTransitionConfig {
    DataTypeGoal goal;
    AggregationConfig nextAggregationConfig;
}
