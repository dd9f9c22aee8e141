// The client of the streaming (offloading) nanoapp: it produces no data type of its own, but asks
// the nanoapp to stream the data types of the running workout (to a connected device) when the
// workout's configuration turns offloading on (config_flag), and to stop at the workout's end.
//
// It learns the workout's data types from the routing layer's event test: every workout data type
// the test is asked about joins `pending_offload_types_`. A start or resume with config_flag set
// sends start_streaming with those types; a start or resume without it sends nothing and forgets
// them; a stop forgets them and sends stop_streaming.
//
// The list holds each type once. The event test is asked for every workout event (start, pause,
// resume, stop), also while the nanoapp is away and none of these reaches it; a list that took
// every answer would grow with each pause and resume until start_streaming no longer fits in a
// message. It is also kept from one start to the next until the workout stops: a pause or resume
// asks the event test only until the first yes, so what a resume collects is not the workout's
// whole set, and the replay after a reconnection collects nothing at all; both must still ask for
// every type the workout streams.
//
// Owns: `pending_offload_types_`, the only copy in the process.
// One process-wide instance (MakeInstance), kept until exit.
// Threads and lock: as SensorClient. The routing layer asks the event test on binder threads
// without any lock held, so the test takes GlobalLock itself; the hooks run with it held.
// GlobalLock guards `pending_offload_types_`.
#pragma once

#include <optional>
#include <vector>

#include "NanoappSensorClient.h"
#include "SingleClientInstance.h"
#include "orx_hal_rts.pb.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class OffloadingClient : public NanoappSensorClient {
  public:
    static constexpr const char* kName = "Offloading";
    static constexpr uint32_t kRequestMessageType = 1;

    // Creates the instance on the first call; later calls reuse it and replace the callback
    // only; the lock is that of the first call. Never null.
    static OffloadingClient* MakeInstance(SensorClientCallback* callback, const GlobalLock& lock);
    // For tests only: destroys the instance so that the next MakeInstance creates a fresh one.
    // The instance must no longer be registered with a live connection manager.
    static void ResetInstanceForTest();

    ~OffloadingClient() override;

    // Takes part in every workout; a workout data type joins the types to stream.
    bool ShouldReceiveWorkoutEvents(SensorDataType type, WorkoutEvent event,
                                    const std::optional<SensorTrackingConfig>& config) override;

    // A copy of the types the next start would ask for (takes the lock).
    std::vector<SensorDataType> GetPendingOffloadTypes() const;

  protected:
    // start_streaming with the collected types when config_flag is set (nothing otherwise).
    // False, with nothing sent and the types kept, when a type has neither a device-private nor
    // a platform number.
    bool StartWorkout() override;
    bool ResumeWorkout() override;
    // Forgets the types, then stop_streaming.
    bool StopWorkout() override;

    // The nanoapp has no subscriptions: it streams what start_streaming names.
    bool SubscribeForBatchingData(SensorCounterType counter, uint32_t batching_period_s) override;
    bool SubscribeForStreamingData(SensorCounterType counter) override;

  private:
    friend class SingleClientInstance<OffloadingClient>;

    OffloadingClient(SensorClientCallback* callback, const GlobalLock& lock);

    bool SendRequest(const ::orx_hal::rts::Request& request);

    // Guarded by GlobalLock. Insertion order, no duplicates.
    std::vector<SensorDataType> pending_offload_types_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
