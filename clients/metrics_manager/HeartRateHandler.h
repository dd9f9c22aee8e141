// Heart-rate statistics (kHeartRateStats) of the workout and of the current segment.
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class HeartRateHandler final : public StatsHandler<float> {
  public:
    HeartRateHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
