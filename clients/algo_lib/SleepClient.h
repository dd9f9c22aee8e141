// The sleep client of the algorithm-library nanoapp: subscribes to the sleep classifier
// (always-on kSleep) and reports each change of the classified state as a health event.
//
// Owns: the last state reported (`last_sleep_state_`, 0 at creation and after every start; a
// state 0 counts as 1, and state 3 is ignored).
// One process-wide instance (MakeInstance), kept until exit; provider id 0.
// Threads and lock: as SensorClient; every member is guarded by GlobalLock.
#pragma once

#include <cstdint>
#include <vector>

#include "SingleClientInstance.h"
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SleepClient : public TrovikAlgoLibPbBuilder {
  public:
    static constexpr const char* kName = "Sleep";

    // Creates the instance on the first call; later calls reuse it and set the callback. Never
    // null.
    static SleepClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~SleepClient() override;

    bool IsAlwaysOnDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedAlwaysOnDataTypes() const override;

  protected:
    // Forgets the last state and subscribes (request_data without a counter or delivery type).
    bool StartAlwaysOn() override;
    // The classifier is never told to stop: nothing is sent.
    bool StopAlwaysOn() override;
    // The same subscription again for the always-on counter; false for the workout counter.
    bool UpdateSubscriptionForCounter(SensorCounterType counter) override;
    void HandleResponseData(const ::orx_hal::trovik::Response& response) override;

  private:
    friend class SingleClientInstance<SleepClient>;
    SleepClient(SensorClientCallback* callback, const GlobalLock& lock);

    // Guarded by GlobalLock.
    uint32_t last_sleep_state_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
