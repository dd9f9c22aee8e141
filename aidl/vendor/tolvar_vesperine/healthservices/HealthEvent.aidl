package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.MetricData;

/** A health event: a sleep detection (type 1 or 2) or a heart-rate notification (3 or 4). */
@VintfStability
parcelable HealthEvent {
    long timestampNanos;
    int type;
    /** Filled for heart-rate notifications. */
    MetricData[] heartRateSamples;
}
