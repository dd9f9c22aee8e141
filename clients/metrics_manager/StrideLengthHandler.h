// Stride length statistics (kStrideLengthStats).
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class StrideLengthHandler final : public StatsHandler<float> {
  public:
    StrideLengthHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
