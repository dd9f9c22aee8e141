// A client without a nanoapp: it accepts workout tracking of kAveragePace, a type the device
// offers (its goals are watched by the thresholding client) but no nanoapp streams, so that a
// request to track it succeeds instead of failing. Every hook keeps the base behaviour: tracking
// starts, pauses, resumes and stops at once, and no data ever comes.
//
// It counts as connected from its creation (there is nothing to connect to), so the base class
// calls its hooks at once instead of waiting for a connection that never comes. It is in the
// routing list but never registered with the connection manager.
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient; all state is the base class's, under GlobalLock.
#pragma once

#include <vector>

#include "SensorClient.h"
#include "SingleClientInstance.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class ZombieClient : public SensorClient {
  public:
    static constexpr const char* kName = "Zombie";

    // Creates the instance on the first call; every call replaces the callback and marks the
    // client connected. The lock is that of the first call. Never null.
    static ZombieClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    static void ResetInstanceForTest();

    ~ZombieClient() override;

    bool IsWorkoutDataTypeSupported(SensorDataType type) const override;
    std::vector<SensorDataType> GetSupportedWorkoutDataTypes() const override;

  private:
    friend class SingleClientInstance<ZombieClient>;

    ZombieClient(SensorClientCallback* callback, const GlobalLock& lock);
    void MarkConnected();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
