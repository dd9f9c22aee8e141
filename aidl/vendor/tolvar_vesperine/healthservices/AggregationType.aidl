package vendor.tolvar_vesperine.healthservices;

/** How a workout is split into aggregations. The value 1 is also in use and has no name. */
@VintfStability
@Backing(type="byte")
enum AggregationType {
    SEGMENT = 0,
}
