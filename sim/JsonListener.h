// The platform's listener as the scenario runner plays it.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/JsonReader.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// Prints every listener call it receives as one JSON line on `out`, with the time since `start`
// first ({"t_ms":1002,"listener":"onDataUpdate","updates":[...]}), and is also the one printer
// of the runner's other lines (steps, faults) so that lines never interleave. Each line, once
// written, also goes to the observer, if any (the run's live report and summary). It keeps the
// ids of the completed flushes and counts the automatic exercise events (auto-start, auto-stop,
// auto-pause) so that a scenario can wait for one.
//
// Threads: the service calls the listener operations from its delivery, timer and binder
// threads; the runner prints and waits from its own thread. mutex_ guards the output stream, the
// silenced flag, the completed flush ids and the event counts; each line is written, flushed and
// observed under it, so the observer sees the lines one at a time, in the trace's order.
class JsonListener : public hal::BnHealthServicesCallback {
  public:
    using Clock = std::chrono::steady_clock;
    // Called with every line printed, under the listener's lock: must not call the listener.
    using LineObserver = std::function<void(const Json& line)>;

    // `out` stays owned by the caller and must outlive the listener's use.
    JsonListener(FILE* out, Clock::time_point start, LineObserver observer = {});

    ndk::ScopedAStatus onAvailabilityUpdate(
            const std::vector<hal::AvailabilityUpdate>& updates) override;
    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override;
    ndk::ScopedAStatus onFlushCompleted(int32_t id) override;
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) override;
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>& aggregations) override;

    // Milliseconds since the start.
    int64_t ElapsedMs() const;
    // Prints {"t_ms":<now>, <the members of `fields` in order>} as one line.
    void PrintLine(const Json& fields);
    // Prints text as it is (the dump), after every line printed so far.
    void PrintText(const std::string& text);
    // From now on listener calls are no longer printed (flush completions are still kept), so
    // that nothing lands in the middle of the dump.
    void Silence();

    // Waits until onFlushCompleted(id) has arrived or `limit` passes; whether it has.
    bool WaitForFlushCompleted(int32_t id, std::chrono::milliseconds limit) const;
    // Waits until an automatic exercise event of `kind` ("autoStart", "autoStop" or
    // "autoPause") has arrived that no earlier wait has taken, or `limit` passes; whether one
    // has (it is then taken).
    bool WaitForAutoExerciseEvent(const std::string& kind, std::chrono::milliseconds limit);

  private:
    void PrintListenerCall(const char* operation, const char* member, Json value);
    // Requires mutex_.
    void WriteLocked(const std::string& text);
    // Writes and observes one line. Requires mutex_.
    void PrintLocked(const Json& line);

    // Constant after construction.
    FILE* const out_;
    const Clock::time_point start_;
    const LineObserver observer_;

    mutable std::mutex mutex_;
    mutable std::condition_variable flush_completed_;
    bool silenced_ = false;             // guarded by mutex_
    std::multiset<int32_t> flush_ids_;  // guarded by mutex_
    // Automatic exercise events received and taken by waits, by kind; guarded by mutex_.
    std::map<std::string, uint64_t> auto_exercise_received_;
    std::map<std::string, uint64_t> auto_exercise_taken_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
