package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationConfig;

/** An aggregation with its identifier and its start time since boot. */
@VintfStability
parcelable AggregationConfigWithStartInfo {
    int id;
    long elapsedTimeSinceBootNanos;
    AggregationConfig aggregationConfig;
}
