package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationType;

/** The aggregation (segment) a value or a goal belongs to. */
@VintfStability
parcelable AggregationInfo {
    AggregationType aggregationType = AggregationType.SEGMENT;
    /** The segment's identifier. */
    int id;
}
