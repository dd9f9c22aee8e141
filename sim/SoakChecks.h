// What the soak checks as the platform sees it: every delivery and every flush completion that
// reaches its listener, and a record of every check that failed.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/BnHealthServicesCallback.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;

// The totals the soak tracks: the workout's, which only grow within one workout, and the
// passive ones, which only grow.
inline constexpr std::array kSoakWorkoutTotals = {
        hal::DataType::EXERCISE_STEP_COUNT, hal::DataType::EXERCISE_DISTANCE,
        hal::DataType::EXERCISE_ALL_CALORIES, hal::DataType::EXERCISE_ELEVATION_GAIN};
inline constexpr std::array kSoakPassiveTotals = {
        hal::DataType::PASSIVE_STEP_COUNT, hal::DataType::PASSIVE_DISTANCE,
        hal::DataType::PASSIVE_ALL_CALORIES, hal::DataType::PASSIVE_ELEVATION_GAIN,
        hal::DataType::PASSIVE_FLOORS};

// printf into a std::string (up to 511 characters).
std::string SoakFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every failed check of a run, from any thread, with the seconds since the run's start; the
// first few hundred are kept as text, all are counted. Progress lines and failures also go to
// `progress` when given. mutex_ guards the list and the count, and keeps lines whole.
class SoakFailureLog {
  public:
    static constexpr size_t kMaxKept = 200;

    SoakFailureLog(FILE* progress, std::chrono::steady_clock::time_point start)
        : progress_(progress), start_(start) {}

    void Add(const std::string& what);
    void Progress(const std::string& what);
    uint64_t Count() const;
    std::vector<std::string> Kept() const;

  private:
    double Seconds() const;

    FILE* const progress_;
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<std::string> kept_;  // guarded by mutex_
    uint64_t count_ = 0;             // guarded by mutex_
};

// The platform's listener, checking each delivery as it comes: per data type the coprocessor's
// timestamps strictly rise (nothing delivered twice or out of order); a total never goes back
// within a workout (a passive one never); a workout starts at or above its offsets and, once
// the platform started another, the new one does not carry on from the old one's total. Every
// flush completes once, in the order asked, and in time: flushes are served one at a time,
// each within the daemon's timeout.
//
// Threads: the daemon calls the listener operations from its delivery, timer and receive
// threads; the driver marks flushes and workouts and reads the figures from its own. mutex_
// guards all state; the failure log locks itself (always taken after mutex_).
class SoakListener : public hal::BnHealthServicesCallback {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SoakListener(SoakFailureLog* failures) : failures_(failures) {}

    ndk::ScopedAStatus onAvailabilityUpdate(const std::vector<hal::AvailabilityUpdate>&) override;
    ndk::ScopedAStatus onDataUpdate(const std::vector<hal::DataUpdate>& updates) override;
    ndk::ScopedAStatus onFlushCompleted(int32_t id) override;
    ndk::ScopedAStatus onGoalsAchieved(const std::vector<hal::AchievedGoal>&) override;
    ndk::ScopedAStatus onAggregationsStarted(
            const std::vector<hal::AggregationConfigWithStartInfo>&) override;

    // Before flush(id) is asked (it may complete before the call returns)...
    void FlushAsked(int32_t id);
    // ... and when the call was refused: its completion is then not owed.
    void FlushRefused(int32_t id);
    // Waits until every accepted flush has completed, allowing `per_flush` for each one open;
    // the ids still open.
    std::vector<int32_t> WaitForFlushes(std::chrono::milliseconds per_flush);
    // Flushes are served in turn: each open one must complete within `per_flush` of being
    // asked or of the end of the one before it, whichever is later (an open one before it
    // counts as ending at its own deadline). The accepted flushes past that, each reported
    // once.
    std::vector<int32_t> OverdueFlushes(std::chrono::milliseconds per_flush);

    // The platform starts a workout (again): the next value of each workout total begins it and
    // must be at least its offset in `offsets` (0 when absent).
    void BeginWorkout(const std::map<hal::DataType, double>& offsets);

    // Waits until no delivery came for `quiet`, counting from now at the earliest, or until
    // `limit` passes.
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // Waits until every type in `types` got a value after `since`, or `limit`; those that did
    // not.
    std::vector<hal::DataType> WaitForValuesAfter(const std::vector<hal::DataType>& types,
                                                  Clock::time_point since,
                                                  std::chrono::milliseconds limit);
    // The tracked totals that never rose from one value to the next.
    std::vector<hal::DataType> TotalsThatNeverCounted() const;

    uint64_t Samples() const;
    uint32_t FlushesCompleted() const;
    int64_t LongestFlushMs() const;

  private:
    struct Series {
        bool seen = false;
        int64_t last_timestamp_ns = 0;
        double last_value = 0;
        bool rose = false;  // in any workout
        Clock::time_point last_at;
        // A new workout begins with the next value, which must be at least `floor`.
        bool new_workout = false;
        double floor = 0;
    };
    struct Flush {
        Clock::time_point asked_at;
        bool refused = false;
        bool completed = false;
        bool overdue = false;
    };

    // Each requires mutex_.
    void CheckLocked(hal::DataType type, int64_t timestamp_ns, double value);
    std::vector<int32_t> OpenFlushesLocked() const;

    SoakFailureLog* const failures_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::map<hal::DataType, Series> series_;
    std::map<int32_t, Flush> flushes_;
    int32_t last_completed_id_ = 0;
    uint32_t completed_ = 0;
    std::chrono::milliseconds longest_flush_{0};
    uint64_t samples_ = 0;
    Clock::time_point last_delivery_;
    Clock::time_point last_completion_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
