// The stress cue client of the algorithm-library nanoapp: passes the nanoapp's stress cue records
// (minute, window and continuous-EDA minute records) to the platform as always-on kMsaAlwaysOn
// data, pushes the stress cue normalization parameters from the calibration store, and raises
// the stress cue goal notification when the nanoapp sends a window-only record.
//
// Owns: the stored notification goal (`stress_cue_goal_`), set by SetStressCueNotification and
// dropped by RemoveStressCueNotification or by the notification it triggers (it fires once).
// Reads the normalization parameters from the calibration store.
// One process-wide instance (MakeInstance), kept until exit; provider id 3.
// Threads and lock: as SensorClient. The goal operations arrive on binder threads while responses
// arrive on the context hub receive thread: every member, the goal included, is guarded by
// GlobalLock, which each goal operation takes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CalibrationManager.h"
#include "SingleClientInstance.h"
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"
#include "mapping/GoalConfig.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class StressCueClient : public TrovikAlgoLibPbBuilder {
  public:
    static constexpr const char* kName = "Msa";

    // Creates the instance on the first call; later calls reuse it and set the callback. The
    // lock and store are those of the first call. Never null.
    static StressCueClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock,
                                         const CalibrationManager& calibration_manager);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~StressCueClient() override;

    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;

    // Stores a copy of `goal`, replacing any earlier one. False only when the lock cannot be
    // taken within 5000 ms.
    [[nodiscard]] bool SetStressCueNotification(const GoalConfig& goal);
    // Drops the stored goal. False only on a lock timeout.
    [[nodiscard]] bool RemoveStressCueNotification();
    // True when a goal is stored and one of its thresholds has `goal_id`. False on a lock
    // timeout.
    [[nodiscard]] bool HasStressCueNotificationGoal(int32_t goal_id) const;
    // The nanoapp saw the stress cue at `timestamp_ns`: reports the stored goal as achieved (its
    // first threshold) and drops it. Nothing without a callback or a goal; a goal without a
    // threshold is dropped without a report. Lock held.
    void HandleStressCueNotification(uint64_t timestamp_ns);

  protected:
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    // The normalization parameters when the store holds them; true otherwise.
    bool PushCalibration() override;
    void HandleResponseData(const ::orx_hal::trovik::Response& response) override;

  private:
    friend class SingleClientInstance<StressCueClient>;
    StressCueClient(SensorClientCallback* callback, const GlobalLock& lock,
                    const CalibrationManager& calibration_manager);

    // Constant after construction.
    const CalibrationManager& calibration_manager_;

    // Guarded by GlobalLock.
    std::optional<GoalConfig> stress_cue_goal_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
