// Collects metric, statistics and location updates so that the platform's process is woken at
// most once a second rather than once a sample.
//
// Delivery rule: a batch goes out at the later of one second after the previous delivery and a
// short gathering margin after its first update. So two deliveries are never less than a second
// apart, no update waits longer than a second, a source that reports every second is delivered
// every second (not every other second), and an empty batch leaves no timer armed (an idle
// daemon is never woken). A flush requested by the platform, and a batch that would grow past
// kBatchFlushThreshold, go out at once regardless.
//
// Owns: the pending updates (room for kReservedUpdates reserved once and never outgrown), the
// listener it sends them to, the time of the last delivery, and the clock and one-shot timer
// that pace the deliveries.
// Threads: client reporting threads (OnDataUpdate), the batch timer's thread and flush completion
// threads (Flush), the binder thread (SetDataListener).
// Lock: every operation takes the process-wide batch lock (recursive, tried for 5 s; on timeout
// the operation gives up silently); it guards every member but time_, which is constant after
// construction. The lock is held while the listener is called, so batches never interleave.
// Lock order: GlobalLock before the batch lock, never the other way round.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/DataUpdate.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServicesCallback.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DataUpdateBatch {
  public:
    // At most this many updates are held; updates that would pass it send the batch at once.
    static constexpr size_t kBatchFlushThreshold = 9999;
    // The shortest time between two deliveries, and the longest an update waits.
    static constexpr std::chrono::nanoseconds kBatchPeriod = std::chrono::seconds(1);
    // How long an update entering an empty batch waits at least, so that the messages several
    // nanoapps send at the same tick go out together.
    static constexpr std::chrono::nanoseconds kGatherMargin = std::chrono::milliseconds(50);
    static constexpr size_t kReservedUpdates = kBatchFlushThreshold + 1;

    // The clock the deliveries are paced by and the one-shot timer that sends the batch: boot
    // time and a Timer in the daemon, simulated time in tests.
    class TimeSource {
      public:
        virtual ~TimeSource() = default;
        virtual std::chrono::nanoseconds Now() = 0;
        // Arms the one-shot timer `delay` from now, replacing a pending expiry.
        [[nodiscard]] virtual bool Start(std::chrono::nanoseconds delay) = 0;
        [[nodiscard]] virtual bool Cancel() = 0;
    };
    // Makes the time source whose timer calls `on_expiry`.
    using TimeSourceFactory =
            std::function<std::unique_ptr<TimeSource>(std::function<void()> on_expiry)>;

    DataUpdateBatch();
    explicit DataUpdateBatch(const TimeSourceFactory& make_time_source);
    ~DataUpdateBatch();
    DataUpdateBatch(const DataUpdateBatch&) = delete;
    DataUpdateBatch& operator=(const DataUpdateBatch&) = delete;

    void SetDataListener(std::shared_ptr<
                         ::aidl::vendor::tolvar_vesperine::healthservices::IHealthServicesCallback>
                                 listener);

    // Appends `updates` (metric, location or statistics updates; anything else is ignored),
    // moving them in. Large opaque PPG foundation metrics bypass the batch and go out at once.
    void OnDataUpdate(
            std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataUpdate> updates);

    // Sends and empties the batch now.
    void Flush();

    // Number of updates waiting, and room reserved for them (for tests and dumps).
    size_t PendingCount() const;
    size_t Capacity() const;

  private:
    // Timer expiry: sends the batch when its time has come.
    void OnTimer();
    // Sends `updates` (the batch or a list too large for it) and notes the time.
    void
    Send(const std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataUpdate>& updates);

    std::shared_ptr<::aidl::vendor::tolvar_vesperine::healthservices::IHealthServicesCallback>
            listener_;
    std::vector<::aidl::vendor::tolvar_vesperine::healthservices::DataUpdate> batch_;
    std::optional<std::chrono::nanoseconds> last_delivery_;  // none before the first
    std::chrono::nanoseconds due_{0};  // when the armed timer sends a non-empty batch
    // Declared last: destroyed first, so its timer never calls into a dead batch.
    std::unique_ptr<TimeSource> time_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
