// Ground contact time statistics (kGroundContactTimeStats), whole milliseconds.
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class GroundContactTimeHandler final : public StatsHandler<int32_t> {
  public:
    GroundContactTimeHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
