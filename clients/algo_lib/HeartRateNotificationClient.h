// The heart-rate notification client of the algorithm-library nanoapp: pushes the low and
// elevated heart-rate alert parameters from the calibration store and reports the alerts the
// nanoapp raises, each with the heart-rate samples behind it, as health events.
//
// It tracks no data type (both support tests answer false, so no tracking request reaches it):
// the alert parameters go out when the settings change and again on every connection of the
// nanoapp, so that they survive a restart of it.
// Owns nothing beyond the base; reads the alert parameters from the calibration store.
// One process-wide instance (MakeInstance), kept until exit; provider id 0.
// Threads and lock: as SensorClient; everything runs under GlobalLock.
#pragma once

#include <vector>

#include "CalibrationManager.h"
#include "SingleClientInstance.h"
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class HeartRateNotificationClient : public TrovikAlgoLibPbBuilder {
  public:
    static constexpr const char* kName = "HeartRateNotification";

    // Creates the instance on the first call; later calls reuse it and set the callback. The
    // lock and store are those of the first call. Never null.
    static HeartRateNotificationClient* MakeInstance(SensorClientCallback* callback,
                                                     const GlobalLock& lock,
                                                     const CalibrationManager& calibration_manager);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~HeartRateNotificationClient() override;

    // Listed as the always-on type it reports, though it is never tracked.
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;

    // The base's connection replay, which pushes nothing for a client that tracks nothing; then,
    // on a new connection, the stored alert parameters.
    void OnNanoappConnected() override;

  protected:
    bool StartAlwaysOn() override;
    bool StopAlwaysOn() override;
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;
    // One push_configuration with each alert whose duration and threshold are both stored;
    // false, and nothing sent, when neither is complete.
    bool PushCalibration() override;
    void HandleResponseData(const ::orx_hal::trovik::Response& response) override;

  private:
    friend class SingleClientInstance<HeartRateNotificationClient>;
    HeartRateNotificationClient(SensorClientCallback* callback, const GlobalLock& lock,
                                const CalibrationManager& calibration_manager);

    // The alert parameters to push, or false when neither alert is complete (lock held).
    bool BuildAlertParams(::orx_hal::trovik::Request::PushConfiguration* push) const;

    // Constant after construction.
    const CalibrationManager& calibration_manager_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
