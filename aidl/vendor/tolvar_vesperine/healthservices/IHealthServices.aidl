package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.AggregationCapabilities;
import vendor.tolvar_vesperine.healthservices.AggregationConfig;
import vendor.tolvar_vesperine.healthservices.AggregationConfigWithStartInfo;
import vendor.tolvar_vesperine.healthservices.AggregationTransitionConfig;
import vendor.tolvar_vesperine.healthservices.AutoStartCapabilities;
import vendor.tolvar_vesperine.healthservices.AutoStartConfig;
import vendor.tolvar_vesperine.healthservices.AutoStartEvent;
import vendor.tolvar_vesperine.healthservices.ConnectedDevicesCapabilities;
import vendor.tolvar_vesperine.healthservices.DataType;
import vendor.tolvar_vesperine.healthservices.DataTypeGoal;
import vendor.tolvar_vesperine.healthservices.DataTypeOffset;
import vendor.tolvar_vesperine.healthservices.ExerciseType;
import vendor.tolvar_vesperine.healthservices.Gender;
import vendor.tolvar_vesperine.healthservices.GolfShotDetectionParams;
import vendor.tolvar_vesperine.healthservices.HrAlertParams;
import vendor.tolvar_vesperine.healthservices.IHealthServicesCallback;
import vendor.tolvar_vesperine.healthservices.MetricsMapping;
import vendor.tolvar_vesperine.healthservices.TrackingConfig;

/**
 * The health-sensing service of the watch: exercise and passive tracking, aggregations
 * (segments), goals, automatic exercise detection, capabilities and the user's settings.
 * Served as "vendor.tolvar_vesperine.healthservices.IHealthServices/default".
 *
 * Operations that refuse a request return EX_ILLEGAL_ARGUMENT, EX_UNSUPPORTED_OPERATION,
 * EX_SERVICE_SPECIFIC (code 0) or EX_TRANSACTION_FAILED; results are written only on success.
 * New operations go at the end: the order fixes the transaction codes.
 */
@VintfStability
interface IHealthServices {
    DataTypeGoal[] getSupportedGoals();
    DataType[] getSupportedMetrics();
    AutoStartCapabilities getAutoStartCapabilities();
    ExerciseType[] getAutoPauseAndResumeEnabledExerciseTypes();
    ExerciseType[] getAutoStopEnabledExerciseTypes();
    void startAutomaticExerciseDetection(
            in AutoStartConfig[] configs, in @nullable AutoStartEvent event);
    void stopAutomaticExerciseDetection(in ExerciseType[] exerciseTypes);
    void startTracking(in TrackingConfig config, in DataType[] dataTypes,
            in DataTypeOffset[] offsets, boolean isPaused);
    void pauseTracking(in DataType[] dataTypes);
    void resumeTracking(in DataType[] dataTypes);
    void stopTracking(in DataType[] dataTypes);
    /** Completion is reported by IHealthServicesCallback.onFlushCompleted(id). */
    void flush(int id, in DataType[] dataTypes);
    void updateTrackingConfig(in TrackingConfig config, in DataType[] dataTypes);
    void resetDataTypeOffsets(in DataTypeOffset[] offsets);
    void addGoal(in DataTypeGoal goal);
    void removeGoal(in DataTypeGoal goal);
    /** A null listener clears the listener. */
    void setDataListener(in @nullable IHealthServicesCallback listener);
    void setHeartRateAlertParams(in HrAlertParams params);
    void setProfile(float heightCm, float weightKg, int ageYears, Gender gender);
    void setSwimmingPoolLength(int meters);
    void setGolfShotDetectionParams(in GolfShotDetectionParams params);
    void setOemCustomConfiguration(int configId, in byte[] payload);
    void setTestMode(boolean enabled);
    MetricsMapping[] getSupportedMetricsMapping();
    void startTrackingWithAggregations(in TrackingConfig config, in DataType[] dataTypes,
            in DataTypeOffset[] offsets, boolean isPaused,
            in AggregationConfigWithStartInfo[] aggregations);
    void startNewAggregations(in AggregationConfig[] configs);
    void setSwimmingPoolLengthMeters(float meters);
    void removeGoalById(int id);
    void scheduleAggregationTransition(in AggregationTransitionConfig transition);
    void cancelScheduledAggregationTransition();
    ConnectedDevicesCapabilities getConnectedDevicesCapabilities();
    AggregationCapabilities getAggregationCapabilities();
}
