// The health-sensing service interface, version 3, of vendor.tolvar_vesperine.healthservices.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationConfigWithStartInfo.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AggregationTransitionConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartConfig.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/AutoStartEvent.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ConnectedDevicesCapabilities.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeGoal.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/DataTypeOffset.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/Gender.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/GolfShotDetectionParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/HrAlertParams.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/MetricsMapping.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices {

// The service interface: tracking, aggregations, goals, automatic exercise detection,
// capabilities and settings. Operations are declared in the interface's order (also the order of
// its transaction codes). Every operation returns a binder status and writes its out result
// (the trailing pointer) only on success. Implementations are called on binder threads and
// guard their own state.
class IHealthServices : public ndk::ICInterface {
  public:
    // Only declared here, unlike version below, so one source file has to define it: using it with
    // no definition, or defining it twice, fails at link time.
    static const char* descriptor;
    // The same number stands in IHealthServicesCallback::version and internal::kPackageVersion;
    // the two interfaces belong to one package, so the three change together.
    static inline const int32_t version = 3;
    // A std::string object, not a literal: code that runs during static initialisation of another
    // source file could read it before it is constructed.
    static const std::string hash;

    // Transaction codes, in declaration order.
    static constexpr transaction_code_t TRANSACTION_getSupportedGoals = FIRST_CALL_TRANSACTION + 0;
    // The number is what crosses the process boundary. FIRST_CALL_TRANSACTION is 1 in the NDK, so
    // this call travels as 2. Inserting or reordering entries would make callers built against the
    // old numbers reach a different operation; a new operation takes the next free offset at the
    // end.
    static constexpr transaction_code_t TRANSACTION_getSupportedMetrics =
            FIRST_CALL_TRANSACTION + 1;
    static constexpr transaction_code_t TRANSACTION_getAutoStartCapabilities =
            FIRST_CALL_TRANSACTION + 2;
    static constexpr transaction_code_t TRANSACTION_getAutoPauseAndResumeEnabledExerciseTypes =
            FIRST_CALL_TRANSACTION + 3;
    static constexpr transaction_code_t TRANSACTION_getAutoStopEnabledExerciseTypes =
            FIRST_CALL_TRANSACTION + 4;
    static constexpr transaction_code_t TRANSACTION_startAutomaticExerciseDetection =
            FIRST_CALL_TRANSACTION + 5;
    static constexpr transaction_code_t TRANSACTION_stopAutomaticExerciseDetection =
            FIRST_CALL_TRANSACTION + 6;
    static constexpr transaction_code_t TRANSACTION_startTracking = FIRST_CALL_TRANSACTION + 7;
    static constexpr transaction_code_t TRANSACTION_pauseTracking = FIRST_CALL_TRANSACTION + 8;
    static constexpr transaction_code_t TRANSACTION_resumeTracking = FIRST_CALL_TRANSACTION + 9;
    static constexpr transaction_code_t TRANSACTION_stopTracking = FIRST_CALL_TRANSACTION + 10;
    static constexpr transaction_code_t TRANSACTION_flush = FIRST_CALL_TRANSACTION + 11;
    static constexpr transaction_code_t TRANSACTION_updateTrackingConfig =
            FIRST_CALL_TRANSACTION + 12;
    static constexpr transaction_code_t TRANSACTION_resetDataTypeOffsets =
            FIRST_CALL_TRANSACTION + 13;
    static constexpr transaction_code_t TRANSACTION_addGoal = FIRST_CALL_TRANSACTION + 14;
    static constexpr transaction_code_t TRANSACTION_removeGoal = FIRST_CALL_TRANSACTION + 15;
    static constexpr transaction_code_t TRANSACTION_setDataListener = FIRST_CALL_TRANSACTION + 16;
    static constexpr transaction_code_t TRANSACTION_setHeartRateAlertParams =
            FIRST_CALL_TRANSACTION + 17;
    static constexpr transaction_code_t TRANSACTION_setProfile = FIRST_CALL_TRANSACTION + 18;
    static constexpr transaction_code_t TRANSACTION_setSwimmingPoolLength =
            FIRST_CALL_TRANSACTION + 19;
    static constexpr transaction_code_t TRANSACTION_setGolfShotDetectionParams =
            FIRST_CALL_TRANSACTION + 20;
    static constexpr transaction_code_t TRANSACTION_setOemCustomConfiguration =
            FIRST_CALL_TRANSACTION + 21;
    static constexpr transaction_code_t TRANSACTION_setTestMode = FIRST_CALL_TRANSACTION + 22;
    static constexpr transaction_code_t TRANSACTION_getSupportedMetricsMapping =
            FIRST_CALL_TRANSACTION + 23;
    // Travels as 25, apart from startTracking's 8. The form with aggregations is an operation of
    // its own, so the parcel layout of the older code stays unchanged.
    static constexpr transaction_code_t TRANSACTION_startTrackingWithAggregations =
            FIRST_CALL_TRANSACTION + 24;
    static constexpr transaction_code_t TRANSACTION_startNewAggregations =
            FIRST_CALL_TRANSACTION + 25;
    static constexpr transaction_code_t TRANSACTION_setSwimmingPoolLengthMeters =
            FIRST_CALL_TRANSACTION + 26;
    static constexpr transaction_code_t TRANSACTION_removeGoalById = FIRST_CALL_TRANSACTION + 27;
    static constexpr transaction_code_t TRANSACTION_scheduleAggregationTransition =
            FIRST_CALL_TRANSACTION + 28;
    static constexpr transaction_code_t TRANSACTION_cancelScheduledAggregationTransition =
            FIRST_CALL_TRANSACTION + 29;
    static constexpr transaction_code_t TRANSACTION_getConnectedDevicesCapabilities =
            FIRST_CALL_TRANSACTION + 30;
    // The highest offset in use; the next operation would take + 32.
    static constexpr transaction_code_t TRANSACTION_getAggregationCapabilities =
            FIRST_CALL_TRANSACTION + 31;

    IHealthServices() = default;
    // Instances are held through std::shared_ptr, as fromBinder returns them, so an implementation
    // is destroyed when its last reference goes, on whichever thread that happens.
    ~IHealthServices() override = default;

    // The interface behind `binder`, or null when the binder is null, gone, or of another
    // interface.
    static std::shared_ptr<IHealthServices> fromBinder(const ndk::SpAIBinder& binder);

    // On failure the vector keeps what it held before the call, so a caller that reuses one must
    // check the status before reading it.
    virtual ndk::ScopedAStatus getSupportedGoals(std::vector<DataTypeGoal>* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getSupportedMetrics(std::vector<DataType>* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getAutoStartCapabilities(AutoStartCapabilities* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getAutoPauseAndResumeEnabledExerciseTypes(
            std::vector<ExerciseType>* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getAutoStopEnabledExerciseTypes(
            std::vector<ExerciseType>* _aidl_return) = 0;
    // An absent in_event is std::nullopt, which stays distinct from a default-constructed
    // AutoStartEvent.
    virtual ndk::ScopedAStatus startAutomaticExerciseDetection(
            const std::vector<AutoStartConfig>& in_configs,
            const std::optional<AutoStartEvent>& in_event) = 0;
    // Takes bare exercise types, not the AutoStartConfig values given at the start.
    virtual ndk::ScopedAStatus stopAutomaticExerciseDetection(
            const std::vector<ExerciseType>& in_exerciseTypes) = 0;
    // One TrackingConfig covers the whole in_dataTypes list, so two types that need different
    // maxReportLatencyMs values, say 0 and 1000, take two calls.
    virtual ndk::ScopedAStatus startTracking(const TrackingConfig& in_config,
                                             const std::vector<DataType>& in_dataTypes,
                                             const std::vector<DataTypeOffset>& in_offsets,
                                             bool in_isPaused) = 0;
    // Pause, resume and stop carry no session handle; tracking is addressed by data type alone.
    virtual ndk::ScopedAStatus pauseTracking(const std::vector<DataType>& in_dataTypes) = 0;
    virtual ndk::ScopedAStatus resumeTracking(const std::vector<DataType>& in_dataTypes) = 0;
    virtual ndk::ScopedAStatus stopTracking(const std::vector<DataType>& in_dataTypes) = 0;
    // The returned status does not mark completion; that arrives as
    // IHealthServicesCallback::onFlushCompleted with the same id. flush(7, ...) is answered by
    // onFlushCompleted(7), so overlapping flushes need different ids to be told apart.
    virtual ndk::ScopedAStatus flush(int32_t in_id, const std::vector<DataType>& in_dataTypes) = 0;
    // TrackingConfig has no marker for an unset field, so changing one field means filling in the
    // rest as well: a field left alone arrives as its default, such as latency 0 or
    // ExerciseType::NONE. Offsets and the paused state are not part of this call.
    virtual ndk::ScopedAStatus updateTrackingConfig(const TrackingConfig& in_config,
                                                    const std::vector<DataType>& in_dataTypes) = 0;
    virtual ndk::ScopedAStatus resetDataTypeOffsets(
            const std::vector<DataTypeOffset>& in_offsets) = 0;
    virtual ndk::ScopedAStatus addGoal(const DataTypeGoal& in_goal) = 0;
    // The goal is named by its full value here, while removeGoalById needs only a number.
    virtual ndk::ScopedAStatus removeGoal(const DataTypeGoal& in_goal) = 0;
    // `in_listener` may be null: that clears the listener.
    virtual ndk::ScopedAStatus setDataListener(
            const std::shared_ptr<IHealthServicesCallback>& in_listener) = 0;
    virtual ndk::ScopedAStatus setHeartRateAlertParams(const HrAlertParams& in_params) = 0;
    // Height and weight are adjacent floats, so swapped arguments still compile: 180 cm and 75 kg
    // must be passed as (180, 75).
    virtual ndk::ScopedAStatus setProfile(float in_heightCm, float in_weightKg, int32_t in_ageYears,
                                          Gender in_gender) = 0;
    // Whole metres only. A 25-yard pool is 22.86 m, and converting that to int32_t drops the
    // fraction and leaves 22; setSwimmingPoolLengthMeters can carry 22.86.
    virtual ndk::ScopedAStatus setSwimmingPoolLength(int32_t in_meters) = 0;
    virtual ndk::ScopedAStatus setGolfShotDetectionParams(
            const GolfShotDetectionParams& in_params) = 0;
    virtual ndk::ScopedAStatus setOemCustomConfiguration(
            int32_t in_configId, const std::vector<uint8_t>& in_payload) = 0;
    virtual ndk::ScopedAStatus setTestMode(bool in_enabled) = 0;
    virtual ndk::ScopedAStatus getSupportedMetricsMapping(
            std::vector<MetricsMapping>* _aidl_return) = 0;
    // Hands over tracking and its aggregations in one transaction, so no separate
    // startNewAggregations call is needed between them. The elements have the type that
    // onAggregationsStarted reports.
    virtual ndk::ScopedAStatus startTrackingWithAggregations(
            const TrackingConfig& in_config, const std::vector<DataType>& in_dataTypes,
            const std::vector<DataTypeOffset>& in_offsets, bool in_isPaused,
            const std::vector<AggregationConfigWithStartInfo>& in_aggregations) = 0;
    // Takes plain AggregationConfig values, without start info; the type carrying that info is the
    // one onAggregationsStarted delivers.
    virtual ndk::ScopedAStatus startNewAggregations(
            const std::vector<AggregationConfig>& in_configs) = 0;
    virtual ndk::ScopedAStatus setSwimmingPoolLengthMeters(float in_meters) = 0;
    virtual ndk::ScopedAStatus removeGoalById(int32_t in_id) = 0;
    virtual ndk::ScopedAStatus scheduleAggregationTransition(
            const AggregationTransitionConfig& in_transition) = 0;
    // Takes no argument, so a caller cannot pick out one particular transition to cancel.
    virtual ndk::ScopedAStatus cancelScheduledAggregationTransition() = 0;
    virtual ndk::ScopedAStatus getConnectedDevicesCapabilities(
            ConnectedDevicesCapabilities* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getAggregationCapabilities(
            AggregationCapabilities* _aidl_return) = 0;

    // Neither this nor getInterfaceHash has a code in the list above; AIDL reserves codes for them
    // near the top of the range, clear of appended operations. The answer describes the remote
    // side, which may differ from the version constant compiled into the caller, so ask before
    // using a newer operation.
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

}  // namespace aidl::vendor::tolvar_vesperine::healthservices
