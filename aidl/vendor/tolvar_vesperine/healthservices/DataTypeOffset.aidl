package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.MetricOffset;
import vendor.tolvar_vesperine.healthservices.StatsOffset;

/** The offset of one data type: a metric value or statistics. */
@VintfStability
union DataTypeOffset {
    MetricOffset metricOffset;
    StatsOffset statsOffset;
}
