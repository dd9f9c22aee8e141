// The client of the UDPA nanoapp: always-on kUdpa, delivered to the platform as each UdpaData of
// the nanoapp's responses, encoded again whole (the host reads none of its fields). Takes no part
// in workouts and cannot flush (the package has no flush request).
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as OemAlwaysOnClient; every member is guarded by GlobalLock. The clock
// listener calls PushCalibrationIfNeeded when the wall clock is set.
#pragma once

#include "SingleClientInstance.h"
#include "clients/oem/OemAlwaysOnClient.h"
#include "clients/oem/UdpaPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class UdpaClient : public OemAlwaysOnClient<UdpaPbBuilder> {
  public:
    static constexpr const char* kName = "Udpa";

    // Creates the instance on the first call; later calls reuse it and set the callback. Never
    // null.
    static UdpaClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~UdpaClient() override;

  private:
    friend class SingleClientInstance<UdpaClient>;
    UdpaClient(SensorClientCallback* callback, const GlobalLock& lock);
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
