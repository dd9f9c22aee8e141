package vendor.tolvar_vesperine.healthservices;

/** The event that led the platform to enable automatic exercise detection. */
@VintfStability
parcelable AutoStartEvent {}
