// Ground contact balance statistics (kGroundContactBalanceStats).
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class GroundContactBalanceHandler final : public StatsHandler<float> {
  public:
    GroundContactBalanceHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
