package vendor.tolvar_vesperine.healthservices;

/** One location fix. */
@VintfStability
parcelable LocationData {
    /** Degrees. */
    double latitude;
    /** Degrees. */
    double longitude;
    long timestampNanos;
    /** Copied from the coprocessor's location fix. */
    float gnssField5;
    /** Copied from the coprocessor's location fix. */
    float gnssField8;
}
