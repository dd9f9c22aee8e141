// The calibration store: the parameters that several nanoapps need across restarts (the user's
// body data, the step-length calibration and pressure bias the nanoapps learn, alert thresholds,
// zone, debounce, stress-cue normalisation and pool settings), kept in one
// orx_hal.NanoappCalibrations message that is loaded from its file at start-up and written back
// whole after every change.
//
// Owns: `calibrations_`, the stored message, and the file at `file_path_`. The file holds exactly
// the serialised message (no header, version or checksum), mode 0600, and is replaced atomically
// (temporary file, sync, rename), so a crash or power loss during a write leaves either the old
// or the new content. A missing, unreadable or damaged file loads as the calorie defaults.
//
// Threads: the clients manager builds it at start-up and then owns it; settings arrive on binder
// threads, learnt calibrations on the context hub receive thread (through the distance and
// elevation clients), reads from any client thread, the dump from the binder thread.
// Lock: every operation takes the process-wide GlobalLock (recursive) for up to 5000 ms and
// fails without changing anything when it cannot; `calibrations_` is guarded by it. Clients that
// read `calibrations()` must hold the same lock. Because the lock is recursive, a client that
// holds it while handling a nanoapp message may call a setter without blocking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GlobalLock.h"
#include "distance_elevation.pb.h"
#include "orx_hal.pb.h"
#include "orx_hal_oem.pb.h"
#include "orx_hal_oem_heart_rate_zones.pb.h"
#include "orx_hal_oem_move_score.pb.h"
#include "orx_hal_oem_msa.pb.h"
#include "orx_hal_oem_swim.pb.h"
#include "orx_hal_oem_threshold.pb.h"
#include "orx_hal_trovik.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class CalibrationManager {
  public:
    static constexpr uint32_t kLockTimeoutMs = 5000;
    static constexpr char kCalibrationFilePath[] = "/data/vendor/orxhal/calibration.data";
    // The calorie parameters' resting heart rate until the platform sets one.
    static constexpr uint32_t kDefaultRestingHeartRateBpm = 75;

    // An empty store for the file at `file_path` (a device path); nothing is read until Init.
    CalibrationManager(const GlobalLock& lock, std::string file_path);
    // Moving is meant for start-up only, before any other thread can reach the store: the
    // clients manager builds the store, initialises it and then moves it into itself.
    CalibrationManager(CalibrationManager&&) = default;
    CalibrationManager(const CalibrationManager&) = delete;
    CalibrationManager& operator=(const CalibrationManager&) = delete;
    CalibrationManager& operator=(CalibrationManager&&) = delete;

    // Loads the file. True when the store then holds usable content: the file's message when it
    // parses and holds calorie user parameters; otherwise (missing, unreadable, unparsable, or
    // without calorie parameters) the whole content is discarded, an error is logged, and the
    // result of InitCaloriesUserParametersWithDefaults is returned. Never writes the file.
    [[nodiscard]] bool Init();

    // Empties the message and sets only the calorie user parameters from the profile defaults
    // (170 cm, 73 kg, 30 years, gender 0, resting heart rate 75). Does not write the file.
    [[nodiscard]] bool InitCaloriesUserParametersWithDefaults();

    // Replaces the file with the serialised message. False when the message cannot be
    // serialised or the file cannot be written; the old file is then left as it was.
    [[nodiscard]] bool WriteToFile();

    // Each setter replaces its field with a copy of the argument and writes the file; the result
    // is the write's. After a failed write the new value stays in memory (it is still pushed to
    // the nanoapps) and reaches the file with the next successful write.
    [[nodiscard]] bool SetDistanceCalibrationModel(
            const ::distance_elevation::CalibrationModel& model);
    // Calorie, move-score and cardio-load user parameters from the profile, in one write; the
    // stored resting heart rate is kept. False, nothing changed, when the height has no whole
    // centimetre value (NaN, infinite, negative or too large).
    [[nodiscard]] bool SetUserProfile(const ::orx_hal::UserProfile& profile);
    // Resting heart rate of the calorie and the cardio-load parameters (each created if absent).
    [[nodiscard]] bool SetRestingHeartRate(uint32_t bpm);
    // Replaced whole, geoid height record included.
    [[nodiscard]] bool SetElevationConfiguration(
            const ::distance_elevation::ElevationConfiguration& config);
    [[nodiscard]] bool SetEbmParameters(
            const ::orx_hal::oem::EffortBandMinutesUserParameters& params);
    [[nodiscard]] bool SetLowHeartRateAlertParams(
            const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params);
    [[nodiscard]] bool SetElevatedHeartRateAlertParams(
            const ::orx_hal::trovik::Request::HeartRateNotificationParameters& params);
    [[nodiscard]] bool SetMoveScoreUiTunableParams(
            const ::orx_hal::oem::move_score::MoveScoreUiTunableParams& params);
    [[nodiscard]] bool SetCustomHrZone(
            const ::orx_hal::oem::heart_rate_zones::CustomHeartRateZoneConfig& config);
    [[nodiscard]] bool SetMsaNormalizationParameters(
            const ::orx_hal::oem::msa::MsaConfiguration& config);
    // Merges per sensor type: an input entry replaces the stored entry of the same sensor type,
    // or is appended when there is none; entries without a sensor type are skipped. The stored
    // list never shrinks.
    [[nodiscard]] bool SetThresholdDebouncingParameters(
            const ::orx_hal::oem::threshold::ThresholdConfig& config);
    [[nodiscard]] bool SetSwimConfiguration(const ::orx_hal::oem::swim::SwimConfiguration& config);

    // The platform's configuration blobs: parsed as the message, then stored by the typed setter.
    // False, nothing changed, when the bytes do not parse.
    [[nodiscard]] bool SetMoveScoreUiTunableParams(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool SetCustomHrZone(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool SetMsaNormalizationParameters(const std::vector<uint8_t>& bytes);
    [[nodiscard]] bool SetThresholdDebouncingParameters(const std::vector<uint8_t>& bytes);

    // The store's section of the service dump; absent fields print as empty messages.
    void DumpDebugInfo(int fd, const char** args, uint32_t num_args) const;

    // Read access for the clients. The caller must hold the lock (lock().Acquire(kLockTimeoutMs))
    // for as long as it uses the reference, and tests a field's presence before pushing it.
    const ::orx_hal::NanoappCalibrations& calibrations() const { return calibrations_; }
    const GlobalLock& lock() const { return lock_; }
    const std::string& file_path() const { return file_path_; }

  private:
    // Takes the lock, applies `change` (a callable returning false to refuse the change) and
    // writes the file. `operation` names the caller in the log.
    template <typename Change>
    [[nodiscard]] bool ChangeAndWrite(const char* operation, Change&& change);
    // Expects the lock held.
    [[nodiscard]] bool WriteToFileLocked();

    // Constant after construction.
    const GlobalLock& lock_;
    const std::string file_path_;

    // Guarded by lock_.
    ::orx_hal::NanoappCalibrations calibrations_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
