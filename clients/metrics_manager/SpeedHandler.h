// Speed statistics (kSpeedStats): min, max and average speed of the workout and of the
// current segment, read from the speed half of the nanoapp's pace and speed statistics.
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class SpeedHandler final : public StatsHandler<float> {
  public:
    SpeedHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
