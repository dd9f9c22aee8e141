// Cadence statistics (kStepsPerMinuteStats), whole steps per minute. A new segment resets
// its workout statistics along with the segment's.
// Owned by the metrics manager client; see StatsHandler.h for the threads and the lock.
#pragma once

#include "clients/metrics_manager/StatsHandler.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class StepsPerMinuteHandler final : public StatsHandler<int32_t> {
  public:
    StepsPerMinuteHandler();

    // Initialises both spans, the workout's included.
    void InitializeLastReceivedSegmentStats() override;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
