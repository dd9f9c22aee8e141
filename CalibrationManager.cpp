/*
 * Keeps one protobuf message of calibrations in memory and mirrors it to a file. Init fills the
 * message from the file or falls back to the calorie defaults. From then on each typed setter
 * hands a small change to ChangeAndWrite, which applies it and writes the whole message under one
 * hold of the lock. The byte-vector setters parse first and then go through the typed setter of
 * the same name.
 */
#include "CalibrationManager.h"

#include <log/log.h>
#include <stdio.h>

#include <climits>
#include <optional>
#include <utility>

#include "PersistentFile.h"
#include "mapping/FloatConversion.h"
#include "mapping/ProtoDebugString.h"
#include "orx_hal_oem_cardio_load.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

using CaloriesGender = ::orx_hal::trovik::Request::CaloriesUserParameters::Gender;
using CardioLoadGender =
        ::orx_hal::oem::cardio_load::Request::PushConfiguration::UserParameters::Gender;

// The algorithm nanoapps number the genders the other way round from the profile (1..3 becomes
// 2..0).
int ReversedGender(::orx_hal::UserProfile::Gender gender) { return 3 - static_cast<int>(gender); }

// The protobuf call takes the size as an int, so a vector longer than INT_MAX is refused before
// the cast could change its value. Zero bytes encode an empty message, so an empty vector is not
// refused for its size.
template <typename Message>
bool ParseBytes(const std::vector<uint8_t>& bytes, Message* message) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

// Keeps a reference to the lock, not a copy, so the GlobalLock must outlive the store.
CalibrationManager::CalibrationManager(const GlobalLock& lock, std::string file_path)
    : lock_(lock), file_path_(std::move(file_path)) {}

// Still holds the lock when the fallback takes it a second time, so no other holder of the lock
// sees the message between a failed parse and the defaults.
bool CalibrationManager::Init() {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) {
        ALOGE("CalibrationManager::Init: lock_.Acquire() failed");
        return false;
    }
    // No value covers both a missing and an unreadable file. PersistentFileExists tells them apart
    // for the log alone: both paths end in the defaults.
    const std::optional<std::string> content = ReadPersistentFile(file_path_);
    if (!content.has_value() && !PersistentFileExists(file_path_)) {
        ALOGI("No %s yet; using the default calibrations", file_path_.c_str());
    } else if (!content.has_value()) {
        ALOGE("Cannot read %s; using the default calibrations", file_path_.c_str());
    } else if (!calibrations_.ParseFromString(*content)) {
        ALOGE("Cannot parse %s (%zu bytes); using the default calibrations", file_path_.c_str(),
              content->size());
    } else if (!calibrations_.has_calories_user_parameters()) {
        ALOGE("%s holds no calories user parameters (%zu bytes); using the default calibrations",
              file_path_.c_str(), content->size());
    } else {
        return true;
    }
    return InitCaloriesUserParametersWithDefaults();
}

bool CalibrationManager::InitCaloriesUserParametersWithDefaults() {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) {
        ALOGE("CalibrationManager::InitCaloriesUserParametersWithDefaults: lock_.Acquire() failed");
        return false;
    }
    // Needed because a failed parse can leave some fields filled, and a file without calorie
    // parameters may have filled others; the defaults must not mix with them.
    calibrations_.Clear();
    // The profile message declares the defaults; the profile's 170.0 cm is a whole number.
    const ::orx_hal::UserProfile defaults;
    auto* calories = calibrations_.mutable_calories_user_parameters();
    calories->set_height_cm(static_cast<uint32_t>(defaults.height_cm()));
    calories->set_weight_kg(defaults.weight_kg());
    calories->set_age_years(defaults.age_years());
    // Reversed as in SetUserProfile, so a default gender of 3 in the profile message is stored as
    // 3 - 3 = 0.
    calories->set_gender(static_cast<CaloriesGender>(ReversedGender(defaults.gender())));
    calories->set_resting_heart_rate_bpm(kDefaultRestingHeartRateBpm);
    return true;
}

// The write itself is in WriteToFileLocked so that ChangeAndWrite can call it under the lock it
// already holds, without a second acquisition that could time out.
bool CalibrationManager::WriteToFile() {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) {
        ALOGE("CalibrationManager::WriteToFile: lock_.Acquire() failed");
        return false;
    }
    return WriteToFileLocked();
}

bool CalibrationManager::WriteToFileLocked() {
    std::string content;
    // Serialisation fails when a required field is unset; returning here leaves the file
    // untouched.
    if (!calibrations_.SerializeToString(&content)) {
        ALOGE("Cannot serialize the calibrations for %s", file_path_.c_str());
        return false;
    }
    // WritePersistentFile logs its own failures.
    return WritePersistentFile(file_path_, content);
}

// Shared path of the typed setters. The lock covers both the change and the write, so two setters
// cannot write the file in a different order from their changes in memory. A change that returns
// false ends the call before the write, and there is no rollback, so it must refuse before it
// modifies `calibrations_`.
template <typename Change>
bool CalibrationManager::ChangeAndWrite(const char* operation, Change&& change) {
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) {
        ALOGE("CalibrationManager::%s: lock_.Acquire() failed", operation);
        return false;
    }
    if (!change()) return false;
    return WriteToFileLocked();
}

// Here __func__ is evaluated in the setter, outside the lambda, so the log names the setter and
// not the lambda's operator().
bool CalibrationManager::SetDistanceCalibrationModel(
        const ::distance_elevation::CalibrationModel& model) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_distance_calibration_model() = model;
        return true;
    });
}

bool CalibrationManager::SetElevationConfiguration(
        const ::distance_elevation::ElevationConfiguration& config) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_elevation_configuration() = config;
        return true;
    });
}

// Assignment, unlike a merge, drops stored fields that `params` leaves unset, so a caller must
// pass the complete set.
bool CalibrationManager::SetEbmParameters(
        const ::orx_hal::oem::EffortBandMinutesUserParameters& params) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_effort_band_minutes_user_parameters() = params;
        return true;
    });
}

bool CalibrationManager::SetLowHeartRateAlertParams(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_low_heart_rate_alert_params() = params;
        return true;
    });
}

bool CalibrationManager::SetElevatedHeartRateAlertParams(
        const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_elevated_heart_rate_alert_params() = params;
        return true;
    });
}

bool CalibrationManager::SetMoveScoreUiTunableParams(
        const ::orx_hal::oem::move_score::MoveScoreUiTunableParams& params) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_move_score_ui_tunable_params() = params;
        return true;
    });
}

bool CalibrationManager::SetCustomHrZone(
        const ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig& config) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_custom_heart_rate_zone() = config;
        return true;
    });
}

bool CalibrationManager::SetMsaNormalizationParameters(
        const ::orx_hal::oem::msa::MsaConfiguration& config) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_msa_normalization_params() = config;
        return true;
    });
}

bool CalibrationManager::SetSwimConfiguration(
        const ::orx_hal::oem::swim::SwimConfiguration& config) {
    return ChangeAndWrite(__func__, [&] {
        *calibrations_.mutable_swim_configuration() = config;
        return true;
    });
}

bool CalibrationManager::SetUserProfile(const ::orx_hal::UserProfile& profile) {
    return ChangeAndWrite(__func__, [&] {
        // The platform's height is a float; converting one without a whole value to an unsigned
        // integer would be undefined, so such a profile is refused as a whole.
        const std::optional<uint32_t> height_cm = FloatToInteger<uint32_t>(profile.height_cm());
        // Tested before the first mutable_ call, since that call alone would create the
        // sub-message. Returning false here also skips the file write.
        if (!height_cm.has_value()) {
            ALOGE("SetUserProfile: height %f cm refused", static_cast<double>(profile.height_cm()));
            return false;
        }
        // Computed once for the two messages that store it: 1 becomes 2, 2 becomes 1 and 3 becomes
        // 0.
        const int gender = ReversedGender(profile.gender());

        // Fields are set one at a time instead of replacing the message, because a new message
        // would lose the resting heart rate, which the profile does not supply here.
        auto* calories = calibrations_.mutable_calories_user_parameters();
        calories->set_height_cm(*height_cm);
        calories->set_weight_kg(profile.weight_kg());
        calories->set_age_years(profile.age_years());
        calories->set_gender(static_cast<CaloriesGender>(gender));

        auto* move_score = calibrations_.mutable_move_score_user_parameters();
        move_score->set_height_cm(*height_cm);
        move_score->set_weight_kg(profile.weight_kg());
        move_score->set_age_years(profile.age_years());

        auto* cardio_load = calibrations_.mutable_cardio_load_user_parameters();
        cardio_load->set_gender(static_cast<CardioLoadGender>(gender));
        cardio_load->set_age_years(profile.age_years());
        return true;
    });
}

// The mutable_ calls create a missing message, so the cardio-load parameters may afterwards be
// present with a resting heart rate but no gender or age, if no profile was set yet.
bool CalibrationManager::SetRestingHeartRate(uint32_t bpm) {
    return ChangeAndWrite(__func__, [&] {
        calibrations_.mutable_calories_user_parameters()->set_resting_heart_rate_bpm(bpm);
        calibrations_.mutable_cardio_load_user_parameters()->set_resting_heart_rate_bpm(bpm);
        return true;
    });
}

bool CalibrationManager::SetThresholdDebouncingParameters(
        const ::orx_hal::oem::threshold::ThresholdConfig& config) {
    return ChangeAndWrite(__func__, [&] {
        // This call creates the field, so even a `config` without usable entries marks it present
        // and rewrites the file.
        auto* stored = calibrations_.mutable_threshold_debounce_params();
        for (const auto& entry : config.debounce_params()) {
            if (!entry.has_sensor_type()) continue;
            bool replaced = false;
            // Looks for a stored entry of this type. For example, stored types {1, 2} and input
            // {2, 5} give {1, 2, 5}, with entry 2 taken from the input. If the input names a type
            // twice, its later entry finds the earlier one and overwrites it.
            for (auto& existing : *stored->mutable_debounce_params()) {
                if (existing.has_sensor_type() && existing.sensor_type() == entry.sensor_type()) {
                    existing = entry;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) *stored->add_debounce_params() = entry;
        }
        return true;
    });
}

// Parses into a local message before the lock is taken, so a bad blob costs no waiting and does
// not touch the store. The final call picks the typed overload by its argument type.
bool CalibrationManager::SetMoveScoreUiTunableParams(const std::vector<uint8_t>& bytes) {
    ::orx_hal::oem::move_score::MoveScoreUiTunableParams params;
    if (!ParseBytes(bytes, &params)) {
        ALOGE("SetMoveScoreUiTunableParams: %zu bytes do not parse", bytes.size());
        return false;
    }
    return SetMoveScoreUiTunableParams(params);
}

bool CalibrationManager::SetCustomHrZone(const std::vector<uint8_t>& bytes) {
    ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig config;
    if (!ParseBytes(bytes, &config)) {
        ALOGE("SetCustomHrZone: %zu bytes do not parse", bytes.size());
        return false;
    }
    return SetCustomHrZone(config);
}

bool CalibrationManager::SetMsaNormalizationParameters(const std::vector<uint8_t>& bytes) {
    ::orx_hal::oem::msa::MsaConfiguration config;
    if (!ParseBytes(bytes, &config)) {
        ALOGE("SetMsaNormalizationParameters: %zu bytes do not parse", bytes.size());
        return false;
    }
    return SetMsaNormalizationParameters(config);
}

// The parsed entries are merged, not swapped in: a blob with one entry leaves the stored entries
// of other sensor types alone.
bool CalibrationManager::SetThresholdDebouncingParameters(const std::vector<uint8_t>& bytes) {
    ::orx_hal::oem::threshold::ThresholdConfig config;
    if (!ParseBytes(bytes, &config)) {
        ALOGE("SetThresholdDebouncingParameters: %zu bytes do not parse", bytes.size());
        return false;
    }
    return SetThresholdDebouncingParameters(config);
}

// Prints the heading before it waits for the lock, so the section shows up even when the lock
// times out. Fields are listed by hand: the calorie, move-score and cardio-load user parameters,
// the effort band minutes and the swim configuration are not printed.
void CalibrationManager::DumpDebugInfo(int fd, const char** /*args*/, uint32_t /*num_args*/) const {
    dprintf(fd, "#######################\n");
    dprintf(fd, "CalibrationsManager\n");
    // The setters run on other threads; reading the message while one of them replaces a field
    // would read freed memory.
    auto lock = lock_.Acquire(kLockTimeoutMs);
    if (!lock.owns_lock()) {
        dprintf(fd, "lock_.Acquire() failed\n");
        return;
    }
    // The temporary string lives until the dprintf call ends, which keeps the c_str() pointer
    // valid.
    dprintf(fd, "Distance Calibration Model: %s\n",
            ProtoDebugString(calibrations_.distance_calibration_model()).c_str());
    dprintf(fd, "Elevation Configuration: %s\n",
            ProtoDebugString(calibrations_.elevation_configuration()).c_str());
    dprintf(fd, "Low Heart Rate Alert param: %s\n",
            ProtoDebugString(calibrations_.low_heart_rate_alert_params()).c_str());
    dprintf(fd, "Elevated Heart Rate Alert param: %s\n",
            ProtoDebugString(calibrations_.elevated_heart_rate_alert_params()).c_str());
    dprintf(fd, "Move Score UI Tunable Params: %s\n",
            ProtoDebugString(calibrations_.move_score_ui_tunable_params()).c_str());
    dprintf(fd, "Custom Heart Rate Zone: %s\n",
            ProtoDebugString(calibrations_.custom_heart_rate_zone()).c_str());
    dprintf(fd, "Threshold Debounce Params: %s\n",
            ProtoDebugString(calibrations_.threshold_debounce_params()).c_str());
    dprintf(fd, "MSA Normalization Params: %s\n",
            ProtoDebugString(calibrations_.msa_normalization_params()).c_str());
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
