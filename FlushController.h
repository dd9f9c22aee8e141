// The queue of flush requests: the platform's and the service's own (before a segment switch),
// served one at a time. The service's own requests are marked `internal`, so that their
// completion is never taken for a platform request's, nor the other way round.
//
// Owns the waiting requests and the one being served. A request is finished when its list of
// outstanding data types is present and empty; the next queued request is started only then.
//
// Threads: binder threads queue requests; client reporting threads and the flush timer's thread
// remove reported types. Lock: every operation that touches the queue or the current request
// takes GlobalLock (5000 ms), the dump included.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "GlobalLock.h"
#include "mapping/SensorDataType.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class FlushController {
public:
    struct Request {
        int32_t id = 0;
        // Tells requests apart (platform ids may repeat); 0 for the initial and kNoRequest.
        uint64_t serial = 0;
        // Outstanding data types; absent only in kNoRequest.
        std::optional<std::vector<SensorDataType>> data_types;
        // The service's own flush: completed without telling the platform.
        bool internal = false;

        bool IsFinished() const { return data_types && data_types->empty(); }
    };

    // What GetNextRequest yields when there is nothing to serve.
    static const Request kNoRequest;

    explicit FlushController(const GlobalLock& lock);

    // Requests waiting at most: far above real use, and the bound of what a platform that
    // floods the service can make it hold.
    static constexpr size_t kMaxQueuedRequests = 256;

    // Queues a request for `types` (each kept once), the service's own when `internal`; its
    // serial goes to `*serial` when given. False when the lock could not be had or
    // kMaxQueuedRequests already wait: the request is not queued.
    [[nodiscard]] bool AddRequest(int32_t id, const std::vector<SensorDataType>& types,
                                  bool internal = false, uint64_t* serial = nullptr);

    // The next request to hand to the clients (a copy of the new current request), or kNoRequest
    // while the current one is still outstanding or nothing waits.
    Request GetNextRequest();

    // Removes every occurrence of `types` from the current request. True when each reported type
    // was outstanding exactly once (an empty report is true). `finished_now`, when given, tells
    // whether this report emptied the current request.
    bool RemoveFlushedDataTypes(const std::vector<SensorDataType>& types,
                                bool* finished_now = nullptr);

    // Gives up on the outstanding types of the current request when it is still request
    // `serial`. Returns it (with its list now empty) when it was still outstanding (the caller
    // then completes it), nothing when it was finished or another request is current by now.
    std::optional<Request> FinishCurrentRequest(uint64_t serial);

    // A copy of the request being served (kNoRequest when the lock could not be had).
    Request CurrentRequest() const;

    // The serial number of the request being served.
    uint64_t CurrentRequestSerial() const;

    // The id of the request being served.
    int32_t CurrentRequestId() const;

    // Records when the current request was handed to the clients (wall clock).
    void SetLastRequestTimestamp(int64_t timestamp_ns);

    // Always true.
    bool DumpDebugInfo(int fd, const char** args, uint32_t num_args) const;

private:
    int64_t last_request_timestamp_ns_ = 0;  // guarded by lock_
    const GlobalLock& lock_;
    std::deque<Request> requests_;                     // guarded by lock_
    uint64_t next_serial_ = 1;                         // guarded by lock_
    Request current_request_{0, 0, std::vector<SensorDataType>{}, false};  // guarded by lock_
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
