package vendor.tolvar_vesperine.healthservices;

/** Parameters of a heart-rate alert. */
@VintfStability
parcelable HrAlertParams {
    /** 1 selects the low-heart-rate alert, any other value the elevated-heart-rate alert. */
    byte alertType;
    int durationSeconds;
    int thresholdBpm;
}
