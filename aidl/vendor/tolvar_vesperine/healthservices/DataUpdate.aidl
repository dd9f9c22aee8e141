package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AutoExerciseEvent;
import vendor.tolvar_vesperine.healthservices.ExerciseEvent;
import vendor.tolvar_vesperine.healthservices.HealthEvent;
import vendor.tolvar_vesperine.healthservices.LocationData;
import vendor.tolvar_vesperine.healthservices.MetricData;
import vendor.tolvar_vesperine.healthservices.StatsData;

/** One update delivered to the listener. */
@VintfStability
union DataUpdate {
    MetricData metricData;
    LocationData locationData;
    StatsData statsData;
    HealthEvent healthEvent;
    AutoExerciseEvent autoExerciseEvent;
    ExerciseEvent exerciseEvent;
}
