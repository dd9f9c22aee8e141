// Vertical oscillation statistics (kVerticalOscillationStats).
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class VerticalOscillationHandler final : public StatsHandler<float> {
  public:
    VerticalOscillationHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
