package vendor.tolvar_vesperine.healthservices;

/** Settings of golf shot detection. */
@VintfStability
parcelable GolfShotDetectionParams {}
