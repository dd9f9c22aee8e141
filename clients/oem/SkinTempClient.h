// The client of the skin temperature nanoapp: always-on kSkinTempAlwaysOn, delivered to the
// platform as the nanoapp's opaque payloads, each event of high accuracy. Takes no part in
// workouts and cannot flush (the package has no flush request).
//
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as OemAlwaysOnClient; every member is guarded by GlobalLock. The clock
// listener calls PushCalibrationIfNeeded when the wall clock is set.
#pragma once

#include "SingleClientInstance.h"
#include "clients/oem/OemAlwaysOnClient.h"
#include "clients/oem/SkinTempPbBuilder.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SkinTempClient : public OemAlwaysOnClient<SkinTempPbBuilder> {
  public:
    static constexpr const char* kName = "SkinTemp";

    // Creates the instance on the first call; later calls reuse it and set the callback. Never
    // null.
    static SkinTempClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only (see SingleClientInstance).
    static void ResetInstanceForTest();

    ~SkinTempClient() override;

  private:
    friend class SingleClientInstance<SkinTempClient>;
    SkinTempClient(SensorClientCallback* callback, const GlobalLock& lock);
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
