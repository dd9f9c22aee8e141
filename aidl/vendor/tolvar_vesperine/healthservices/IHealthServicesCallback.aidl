package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AchievedGoal;
import vendor.tolvar_vesperine.healthservices.AggregationConfigWithStartInfo;
import vendor.tolvar_vesperine.healthservices.AvailabilityUpdate;
import vendor.tolvar_vesperine.healthservices.DataUpdate;

/**
 * The platform's listener for everything the service reports, handed over with
 * IHealthServices.setDataListener. The service ignores the status each call returns.
 */
@VintfStability
interface IHealthServicesCallback {
    void onAvailabilityUpdate(in AvailabilityUpdate[] updates);
    void onDataUpdate(in DataUpdate[] updates);
    /** Carries back the id that the platform gave to IHealthServices.flush. */
    void onFlushCompleted(int id);
    void onGoalsAchieved(in AchievedGoal[] goals);
    void onAggregationsStarted(in AggregationConfigWithStartInfo[] aggregations);
}
