// The daemon as the context hub sees it, brought up for one fuzz input and taken down after it,
// so that every input starts from the same state (no files, no clients, no connection) and a
// crash found by the fuzzer replays on its own.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HealthServices.h"
#include "NanoappConnectionsManager.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;
namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// Makes a fresh temporary directory the process's HEALTHSERVICES_HOST_ROOT (removed at exit), so
// that a fuzzer never touches this machine's device paths. Fuzzer processes call it once, before
// any input; tests set their own root instead.
bool UseScratchHostRoot();

// Removes every file the daemon keeps under the host root (the calibration store, the hmo files),
// waiting first for the background writer, so that the next input starts without them.
void ClearDaemonFiles();

// The platform's listener: takes every call and reads every value it is given (its text form),
// so that a corrupt update is touched where the sanitizers see it.
class FuzzListener : public hal::BnHealthServicesCallback {
  public:
    struct Counts {
        size_t updates = 0;  // data updates, every kind
        size_t availability = 0;
        size_t flushes = 0;
        size_t goals = 0;
    };
    Counts counts() const;

    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override;
    ndk::ScopedAStatus onAvailabilityUpdate(
            const std::vector<hal::AvailabilityUpdate>& updates) override;
    ndk::ScopedAStatus onFlushCompleted(int32_t id) override;
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) override;
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>& configs) override;

  private:
    void Touch(const std::string& text, size_t Counts::*count, size_t items);
    mutable std::mutex mutex_;
    size_t characters_ = 0;  // guarded by mutex_
    Counts counts_;          // guarded by mutex_
};

// Starts the service through its real initialisation with every client of `device_type`, with
// the nanoapps taking every request (a message sink in place of the socket) and a listener set.
// Connect() then lists every nanoapp as enabled and starts a workout and the always-on tracking of
// every supported data type, with a goal on the hmo and on the thresholding side, so that the
// clients handle their nanoapps' results as in a workout. The destructor takes everything down
// again (the process-wide instances included) and removes the files.
//
// Threads: one at a time, from the fuzzer's thread; the daemon runs its own threads (timers, the
// background connection attempts to a socket that does not exist) until the destructor.
class FuzzDaemon {
  public:
    // The id of DeliverBatch's flush (the inputs' own flushes use ids 0 to 255).
    static constexpr int32_t kDeliveryFlushId = 1000;

    explicit FuzzDaemon(const char* device_type);
    ~FuzzDaemon();
    FuzzDaemon(const FuzzDaemon&) = delete;
    FuzzDaemon& operator=(const FuzzDaemon&) = delete;

    // False when the service did not start (the input is then skipped).
    bool ok() const { return ok_; }

    // The hub lists every nanoapp as enabled (the clients replay their state), then the platform
    // starts tracking. Returns the ids of the nanoapps the service sent requests to, ascending.
    std::vector<uint64_t> Connect();

    // One datagram from the hub, as the socket's receive thread hands it over.
    void Receive(const void* data, size_t size);
    // One nanoapp message, encoded as the hub sends it and then received.
    void ReceiveNanoappMessage(uint64_t app_id, uint32_t message_type, const uint8_t* payload,
                               size_t size);
    // The connection is lost and comes back: every client is told and replays its state.
    void Reconnect();
    void Flush(int32_t id);
    // Hands what the service has batched to the listener now (the service's own timer would
    // do so within a second): a flush of nothing, which completes at once.
    void DeliverBatch();
    // The service's dump, written to a scratch file and read back (so every line is formatted).
    void Dump();

    impl::HealthServices& service() { return *service_; }
    const FuzzListener& listener() const { return *listener_; }

  private:
    std::shared_ptr<impl::HealthServices> service_;
    std::shared_ptr<FuzzListener> listener_;
    std::vector<hal::DataType> supported_;
    bool ok_ = false;
};

// What the platform does at the start of a workout, as the fuzzers want it: starts tracking every
// type in `types` (a running workout and the always-on types) and sets one goal of every kind the
// service supports, so that results and achieved goals have somewhere to go. Results are ignored.
void StartTrackingEverything(impl::HealthServices& service, const std::vector<hal::DataType>& types);

// Every nanoapp id the daemon knows, for the nanoapp list the hub answers with.
const std::vector<uint64_t>& KnownNanoappIds();

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
