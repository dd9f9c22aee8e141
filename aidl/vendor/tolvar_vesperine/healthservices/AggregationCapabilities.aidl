package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationType;

/** The aggregation types the device supports. */
@VintfStability
parcelable AggregationCapabilities {
    AggregationType[] supportedAggregationTypes;
}
