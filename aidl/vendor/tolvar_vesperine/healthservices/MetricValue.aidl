package vendor.tolvar_vesperine.healthservices;

/** The value of one metric. */
@VintfStability
union MetricValue {
    int intValue;
    float floatValue;
    byte[] byteValue;
}
