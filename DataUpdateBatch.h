// Collects metric, statistics and location updates for up to one second, so that the platform's
// process is woken once a second rather than once a sample.
//
// Owns: the pending updates (room for 10000 reserved once, so ordinary batches never
// reallocate), the listener it sends them to, and the one-shot timer that sends a batch one
// second after its first update.
// Threads: client reporting threads (OnDataUpdate), the batch timer's thread and flush completion
// threads (Flush), the binder thread (SetDataListener).
// Lock: every operation takes the process-wide batch lock (recursive, tried for 5 s; on timeout
// the operation gives up silently). The lock is held while the listener is called, so batches
// never interleave. Lock order: GlobalLock before the batch lock, never the other way round.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "Timer.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DataUpdateBatch {
public:
    // A batch larger than this is sent at once.
    static constexpr size_t kBatchFlushThreshold = 9999;
    // Delay between the first update entering an empty batch and the batch being sent.
    static constexpr std::chrono::nanoseconds kBatchPeriod = std::chrono::seconds(1);
    static constexpr size_t kReservedUpdates = 10000;

    DataUpdateBatch();
    ~DataUpdateBatch();
    DataUpdateBatch(const DataUpdateBatch&) = delete;
    DataUpdateBatch& operator=(const DataUpdateBatch&) = delete;

    void SetDataListener(
            std::shared_ptr<::aidl::vendor::tolvar_vesperine::healthservices::IHealthServicesCallback>
                    listener);

    // Appends copies of `updates` (metric, location or statistics updates; anything else is
    // ignored). Large opaque PPG foundation metrics bypass the batch and go out at once.
    void OnDataUpdate(
            const std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataUpdate>&
                    updates);

    // Sends and empties the batch.
    void Flush();

    // Number of updates waiting (for tests and dumps).
    size_t PendingCount() const;

private:
    std::shared_ptr<::aidl::vendor::tolvar_vesperine::healthservices::IHealthServicesCallback>
            listener_;                                                        // guarded by the batch lock
    std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataUpdate> batch_;  // guarded by the batch lock
    Timer timer_;  // declared last: destroyed first, so its callable never sees a dead batch
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
