package vendor.tolvar_vesperine.healthservices;

/** Minimum, maximum and average of one statistic, as integers or as floats. */
@VintfStability
union StatsValue {
    IntStatsValue intStatsValue;
    FloatStatsValue floatStatsValue;

    @VintfStability
    parcelable IntStatsValue {
        int minimumValue;
        int maximumValue;
        int averageValue;
    }

    @VintfStability
    parcelable FloatStatsValue {
        float minimumValue;
        float maximumValue;
        float averageValue;
    }
}
