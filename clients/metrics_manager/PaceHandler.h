// Pace statistics (kPaceStats): min, max and average pace of the workout and of the
// current segment, read from the pace half of the nanoapp's pace and speed statistics.
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class PaceHandler final : public StatsHandler<float> {
  public:
    PaceHandler();
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
