// HealthServices: the platform's settings (profile, heart-rate alerts, pool length, device
// configuration blobs, test mode, golf) and the switching on and off of automatic exercise
// detection. None of these takes the service request lock: the clients manager, the calibration
// store and the clients serialise their own state.
#include <log/log.h>
#include <zarniatoms/ZarniAtoms.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "HealthServices.h"
#include "mapping/SettingsMapping.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace atoms = ::android::hardware::tolvar::zarni::vendor;

namespace {

// These codes go only into the failure record made by LogFailedRequest. The caller sees the status
// built by the helpers below, so a new failure path has to choose both.
constexpr int32_t kOperationFailed = atoms::OrxHalRequestFailed_ErrorCode_OPERATION_FAILED;
constexpr int32_t kInvalidArgument = atoms::OrxHalRequestFailed_ErrorCode_INVALID_ARGUMENT;
constexpr int32_t kUnsupportedOperation =
        atoms::OrxHalRequestFailed_ErrorCode_UNSUPPORTED_OPERATION;

// The largest configuration id the nanoapps can subscribe to: they keep ids in one byte.
constexpr int32_t kMaxOemConfigId = 255;

// The code 0 does not make this a success: isOk() looks at the exception, which is
// EX_SERVICE_SPECIFIC here. The caller learns that the operation failed but gets no further
// detail.
ndk::ScopedAStatus ServiceSpecificError() {
    return ndk::ScopedAStatus::fromServiceSpecificError(0);
}
ndk::ScopedAStatus IllegalArgument() {
    return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
}
ndk::ScopedAStatus Unsupported() {
    return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

// A body measure the store can keep: a number, and not below zero.
bool IsBodyMeasure(float value) { return std::isfinite(value) && value >= 0.0f; }

// Entries follow one another without a separator, since the brackets already part them: two
// configurations give "[...][...]". An empty list gives an empty text.
std::string AutoStartConfigsLogText(const std::vector<hal::AutoStartConfig>& configs) {
    std::string text;
    for (const hal::AutoStartConfig& config : configs) {
        text += "[ExerciseType: " + hal::toString(config.exerciseType) +
                " Latency: " + std::to_string(config.latencyMs) + " ms]";
    }
    return text;
}

}  // namespace

// Both detection requests ask this before they build their configurations. The answer comes from a
// linear search of supported_data_types_, not from a question to the clients.
bool HealthServices::SupportsAutoStartDetection() const {
    return std::find(supported_data_types_.begin(), supported_data_types_.end(),
                     hal::DataType::AUTO_START_DETECTION) != supported_data_types_.end();
}

// The same profile is handed over twice, in two forms, and the second is tried only once the first
// was accepted. An error can therefore come back with the first form already set; repeating the
// call sets both again. Zero passes for height, weight and age, while NaN, infinities and negative
// values are refused before either form is built.
ndk::ScopedAStatus HealthServices::setProfile(float in_heightCm, float in_weightKg,
                                              int32_t in_ageYears, hal::Gender in_gender) {
    constexpr int32_t kRequestType = atoms::OrxHalRequestFailed_RequestType_SET_PROFILE;
    // Refused before anything is stored: such values would be persisted for good, or become
    // nonsense as the unsigned numbers the nanoapps take.
    if (!IsBodyMeasure(in_heightCm) || !IsBodyMeasure(in_weightKg) || in_ageYears < 0) {
        LogFailedRequest("setProfile", __LINE__, kInvalidArgument, kRequestType);
        return IllegalArgument();
    }
    // The cast relies on the check above: an age of -1 would turn into 4294967295.
    const auto age_years = static_cast<uint32_t>(in_ageYears);
    if (!clients_manager_->SetUserProfile(
                BuildUserProfile(in_heightCm, in_weightKg, age_years, in_gender))) {
        LogFailedRequest("setProfile", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    // The argument's type selects this other overload of SetUserProfile. Both calls get the same
    // checked values.
    if (!clients_manager_->SetUserProfile(
                BuildHmoUserProfile(in_heightCm, in_weightKg, age_years, in_gender))) {
        LogFailedRequest("setProfile", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// Takes the same path as setProfile: check, store one form, then hand on the second. Each step
// runs only if the one before it succeeded, and each failure is both recorded and returned.
ndk::ScopedAStatus HealthServices::setHeartRateAlertParams(const hal::HrAlertParams& in_params) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_SET_HEART_RATE_ALERT_PARAMS;
    // Checked while the numbers are still signed, because after the casts below a negative value
    // could no longer be told from a large one. Zero is accepted for both.
    if (in_params.durationSeconds < 0 || in_params.thresholdBpm < 0) {
        LogFailedRequest("setHeartRateAlertParams", __LINE__, kInvalidArgument, kRequestType);
        return IllegalArgument();
    }
    const auto duration_s = static_cast<uint32_t>(in_params.durationSeconds);
    const auto threshold_bpm = static_cast<uint32_t>(in_params.thresholdBpm);
    constexpr int8_t kLowHeartRateAlert = 1;
    const auto params = BuildHrAlertParams(duration_s, threshold_bpm);
    // Type 1 selects the low alert and any other value the elevated one, so exactly one of the two
    // sets is written per call.
    const bool stored = in_params.alertType == kLowHeartRateAlert
                                ? clients_manager_->SetLowHeartRateAlertParams(params)
                                : clients_manager_->SetElevatedHeartRateAlertParams(params);
    if (!stored) {
        LogFailedRequest("setHeartRateAlertParams", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    if (!clients_manager_->SetHeartRateAlertParams(
                BuildHmoHrAlertParams(duration_s, threshold_bpm))) {
        LogFailedRequest("setHeartRateAlertParams", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// A pool of 25 becomes 25.0f. A converted integer is finite, so the check in the called method
// cannot refuse it; an error from here means that the clients manager did not take the length.
ndk::ScopedAStatus HealthServices::setSwimmingPoolLength(int32_t in_lengthMeters) {
    // Through the interface operation, so that both are recorded under one name.
    return setSwimmingPoolLengthMeters(static_cast<float>(in_lengthMeters));
}

ndk::ScopedAStatus HealthServices::setSwimmingPoolLengthMeters(float in_lengthMeters) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_SET_SWIMMING_POOL_LENGTH_METERS;
    // Catches NaN and both infinities. Every finite length goes on to the clients manager, and its
    // refusal comes back as a service-specific error, not as an illegal argument.
    if (!std::isfinite(in_lengthMeters)) {
        LogFailedRequest("setSwimmingPoolLengthMeters", __LINE__, kInvalidArgument, kRequestType);
        return IllegalArgument();
    }
    if (!clients_manager_->SetSwimmingPoolLength(in_lengthMeters)) {
        LogFailedRequest("setSwimmingPoolLengthMeters", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// Ids 0 to 255 are accepted, both ends included; in one byte 256 would read as 0, and -1 as 255.
// The payload is handed on without a check here, even when it is empty.
ndk::ScopedAStatus HealthServices::setOemCustomConfiguration(
        int32_t in_configId, const std::vector<uint8_t>& in_payload) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_SET_OEM_CUSTOM_CONFIGURATION;
    // The nanoapps subscribe by one byte while the stored set is keyed by the whole id: an id
    // beyond a byte would reach a nanoapp under another id's subscription and stay stored.
    if (in_configId < 0 || in_configId > kMaxOemConfigId) {
        LogFailedRequest("setOemCustomConfiguration", __LINE__, kInvalidArgument, kRequestType);
        return IllegalArgument();
    }
    if (!clients_manager_->SetOemCustomConfiguration(in_configId, in_payload)) {
        LogFailedRequest("setOemCustomConfiguration", __LINE__, kOperationFailed, kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

// The parameters are left unnamed because they are not read: whatever they hold, the request is
// recorded as failed and refused as unsupported.
ndk::ScopedAStatus HealthServices::setGolfShotDetectionParams(const hal::GolfShotDetectionParams&) {
    LogFailedRequest("setGolfShotDetectionParams", __LINE__, kUnsupportedOperation,
                     atoms::OrxHalRequestFailed_RequestType_SET_GOLF_SHOT_DETECTION_PARAMS);
    return Unsupported();
}

ndk::ScopedAStatus HealthServices::setTestMode(bool) { return ndk::ScopedAStatus::ok(); }

ndk::ScopedAStatus HealthServices::startAutomaticExerciseDetection(
        const std::vector<hal::AutoStartConfig>& in_configs,
        const std::optional<hal::AutoStartEvent>&) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_START_AUTOMATIC_EXERCISE_DETECTION;
    // Logged ahead of the checks, so that a refused request also shows what it asked for.
    ALOGI("%s", AutoStartConfigsLogText(in_configs).c_str());
    // Support is checked before the list, so a device without detection answers "unsupported" even
    // to an empty or faulty list.
    if (!SupportsAutoStartDetection()) {
        LogFailedRequest("startAutomaticExerciseDetection", __LINE__, kInvalidArgument,
                         kRequestType);
        return Unsupported();
    }
    // A negative latency would reach the nanoapp as an unsigned number of about 584 million
    // years.
    const bool negative_latency =
            std::any_of(in_configs.begin(), in_configs.end(),
                        [](const hal::AutoStartConfig& config) { return config.latencyMs < 0; });
    const std::vector<ArAutoStartConfiguration> configs =
            BuildArAutoStartConfigurationForEnable(in_configs);
    // One negative latency refuses the whole request: with latencies of 5000 and -1, neither
    // configuration is sent. The emptiness test looks at the built list, not at in_configs.
    if (configs.empty() || negative_latency) {
        LogFailedRequest("startAutomaticExerciseDetection", __LINE__, kInvalidArgument,
                         kRequestType);
        return IllegalArgument();
    }
    // Starting and stopping go through this same call; what differs is the builder that made the
    // list, for enabling or for disabling.
    if (!clients_manager_->ConfigAutoStartDetection(configs)) {
        LogFailedRequest("startAutomaticExerciseDetection", __LINE__, kOperationFailed,
                         kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus HealthServices::stopAutomaticExerciseDetection(
        const std::vector<hal::ExerciseType>& in_exerciseTypes) {
    constexpr int32_t kRequestType =
            atoms::OrxHalRequestFailed_RequestType_STOP_AUTOMATIC_EXERCISE_DETECTION;
    if (!SupportsAutoStartDetection()) {
        LogFailedRequest("stopAutomaticExerciseDetection", __LINE__, kInvalidArgument,
                         kRequestType);
        return Unsupported();
    }
    const std::vector<ArAutoStartConfiguration> configs =
            BuildArAutoStartConfigurationForDisable(in_exerciseTypes);
    // An empty list is an error and not a short way of saying "stop all": the caller has to name
    // the exercise types to switch off.
    if (configs.empty()) {
        LogFailedRequest("stopAutomaticExerciseDetection", __LINE__, kInvalidArgument,
                         kRequestType);
        return IllegalArgument();
    }
    if (!clients_manager_->ConfigAutoStartDetection(configs)) {
        LogFailedRequest("stopAutomaticExerciseDetection", __LINE__, kOperationFailed,
                         kRequestType);
        return ServiceSpecificError();
    }
    return ndk::ScopedAStatus::ok();
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
