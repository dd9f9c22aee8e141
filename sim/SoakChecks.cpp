/*
 * Turns the daemon's callbacks into checks against one record per data type and one per flush. A
 * broken rule becomes an entry in the failure log, while the callback still returns ok, so the run
 * goes on and later deliveries are checked too. The driver has to announce a flush or a workout
 * before asking the daemon for it, because the callbacks judge what arrives by those marks. Its
 * waiting methods sleep on changed_, which data deliveries and flush completions notify.
 */
#include "sim/SoakChecks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

using std::chrono::milliseconds;

// Decides which types get the value checks in CheckLocked; the others are checked for rising
// timestamps only.
bool IsTotal(hal::DataType type) {
    return std::find(kSoakWorkoutTotals.begin(), kSoakWorkoutTotals.end(), type) !=
                   kSoakWorkoutTotals.end() ||
           std::find(kSoakPassiveTotals.begin(), kSoakPassiveTotals.end(), type) !=
                   kSoakPassiveTotals.end();
}

// Below this a workout's last total says too little to tell a new workout from the old one
// carried on: a new workout's first value, a few seconds of real time after its start, is
// always well under it.
double ContinuationFloor(hal::DataType type) {
    switch (type) {
        case hal::DataType::EXERCISE_STEP_COUNT:
        case hal::DataType::EXERCISE_DISTANCE:
            return 1500;
        case hal::DataType::EXERCISE_ALL_CALORIES:
            return 100;
        default:
            // Reached for the elevation gain alone: only workout totals are ever marked as a new
            // workout, and the other three have their own case.
            return 40;
    }
}

double ValueOf(const hal::MetricValue& value) {
    switch (value.getTag()) {
        case hal::MetricValue::Tag::intValue:
            return value.get<hal::MetricValue::Tag::intValue>();
        case hal::MetricValue::Tag::floatValue:
            return value.get<hal::MetricValue::Tag::floatValue>();
        default:
            return 0;
    }
}

}  // namespace

std::string SoakFormat(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// ---- SoakFailureLog ----------------------------------------------------------------------------

void SoakFailureLog::Add(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++count_;
    // Counted before this limit is applied: after 250 failures Count() gives 250, while Kept()
    // holds the first 200 and nothing is printed for the rest.
    if (kept_.size() >= kMaxKept) return;
    // Only the time goes through the format, so a percent sign in `what` is harmless and its
    // length is not cut here.
    kept_.push_back(SoakFormat("%7.1f s ", Seconds()) + what);
    if (progress_) {
        std::fprintf(progress_, "FAILED %s\n", kept_.back().c_str());
        // Flushed line by line so that the output is there even if the process ends without
        // closing its streams.
        std::fflush(progress_);
    }
}

void SoakFailureLog::Progress(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (!progress_) return;
    std::fprintf(progress_, "%7.1f s %s\n", Seconds(), what.c_str());
    std::fflush(progress_);
}

uint64_t SoakFailureLog::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<std::string> SoakFailureLog::Kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

double SoakFailureLog::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// ---- SoakListener ------------------------------------------------------------------------------

ndk::ScopedAStatus SoakListener::onAvailabilityUpdate(const std::vector<hal::AvailabilityUpdate>&) {
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SoakListener::onGoalsAchieved(const std::vector<hal::AchievedGoal>&) {
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SoakListener::onAggregationsStarted(
        const std::vector<hal::AggregationConfigWithStartInfo>&) {
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SoakListener::onDataUpdate(const std::vector<hal::DataUpdate>& updates) {
    std::lock_guard lock(mutex_);
    // Set for every call, even one without metric data, since WaitQuiet waits for the deliveries
    // themselves to stop.
    last_delivery_ = Clock::now();
    for (const hal::DataUpdate& update : updates) {
        if (update.getTag() != hal::DataUpdate::Tag::metricData) continue;
        const auto& metric = update.get<hal::DataUpdate::Tag::metricData>();
        if (metric.aggregationInfo) continue;  // per-segment values: the soak asks for none
        CheckLocked(metric.dataType, metric.timestampNanos, ValueOf(metric.value));
    }
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

void SoakListener::CheckLocked(hal::DataType type, int64_t timestamp_ns, double value) {
    ++samples_;
    Series& series = series_[type];
    const std::string name = hal::toString(type);
    // An equal timestamp fails as well. The check spans workouts, as BeginWorkout leaves the last
    // timestamp alone.
    if (series.seen && timestamp_ns <= series.last_timestamp_ns) {
        failures_->Add(SoakFormat("%s delivered twice or out of order: timestamp %" PRId64
                                  " ns after %" PRId64 " ns",
                                  name.c_str(), timestamp_ns, series.last_timestamp_ns));
    }
    if (IsTotal(type)) {
        // The first value of a series or of a new workout has no predecessor to be compared with
        // as a running total, so it is held against the floor instead. The floor stays 0 for
        // passive totals.
        if (!series.seen || series.new_workout) {
            if (value < series.floor) {
                failures_->Add(SoakFormat("%s started at %.3f, below its offset %.3f", name.c_str(),
                                          value, series.floor));
            }
            // With an old distance of 2000, a first value of 2003 is reported and one of 12 is
            // not. With an old distance of 1400 neither is, as that lies under the continuation
            // floor of 1500.
            if (series.seen && series.last_value >= ContinuationFloor(type) &&
                value >= series.last_value) {
                failures_->Add(
                        SoakFormat("%s: the new workout carried on from the old one "
                                   "(%.3f after %.3f)",
                                   name.c_str(), value, series.last_value));
            }
        } else if (value < series.last_value) {
            failures_->Add(SoakFormat("%s went back from %.9g to %.9g (at %" PRId64
                                      " ns, the previous at %" PRId64 " ns)",
                                      name.c_str(), series.last_value, value, timestamp_ns,
                                      series.last_timestamp_ns));
        } else if (value > series.last_value) {
            series.rose = true;
        }
        series.new_workout = false;
    }
    series.seen = true;
    // Keeps the highest timestamp, so after 10, 8, 9 both the 8 and the 9 are reported. The value
    // below is simply the latest: after 100, 90, 95 only the drop to 90 is reported.
    series.last_timestamp_ns = std::max(series.last_timestamp_ns, timestamp_ns);
    series.last_value = value;
    series.last_at = Clock::now();
}

ndk::ScopedAStatus SoakListener::onFlushCompleted(int32_t id) {
    std::lock_guard lock(mutex_);
    auto found = flushes_.find(id);
    if (found == flushes_.end()) {
        failures_->Add(SoakFormat("onFlushCompleted(%d) for a flush never asked", id));
    } else if (found->second.completed) {
        failures_->Add(SoakFormat("onFlushCompleted(%d) twice", id));
    } else {
        // Relies on the driver giving out rising ids. For completions 1, 3, 2 the last is
        // reported, yet it still counts as completed and no longer holds up WaitForFlushes.
        if (id < last_completed_id_) {
            failures_->Add(SoakFormat("onFlushCompleted(%d) after that of the later flush %d", id,
                                      last_completed_id_));
        }
        last_completed_id_ = std::max(last_completed_id_, id);
        found->second.completed = true;
        last_completion_ = Clock::now();
        ++completed_;
        longest_flush_ = std::max(longest_flush_, std::chrono::duration_cast<milliseconds>(
                                                          Clock::now() - found->second.asked_at));
    }
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

void SoakListener::FlushAsked(int32_t id) {
    std::lock_guard lock(mutex_);
    flushes_[id] = Flush{Clock::now(), false, false, false};
}

void SoakListener::FlushRefused(int32_t id) {
    std::lock_guard lock(mutex_);
    // The entry stays in the map, so a completion that comes anyway is accepted rather than
    // reported as never asked.
    flushes_[id].refused = true;
}

std::vector<int32_t> SoakListener::OpenFlushesLocked() const {
    std::vector<int32_t> open;
    for (const auto& [id, flush] : flushes_) {
        if (!flush.completed && !flush.refused) open.push_back(id);
    }
    return open;
}

std::vector<int32_t> SoakListener::WaitForFlushes(milliseconds per_flush) {
    std::unique_lock lock(mutex_);
    // Fixed once, from the flushes open at the call, plus one more share: three open at 5 s each
    // give 20 s. With none open the wait returns at once.
    const auto limit = per_flush * static_cast<int64_t>(OpenFlushesLocked().size() + 1);
    changed_.wait_for(lock, limit, [&] { return OpenFlushesLocked().empty(); });
    return OpenFlushesLocked();
}

std::vector<int32_t> SoakListener::OverdueFlushes(milliseconds per_flush) {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> overdue;
    const auto now = Clock::now();
    // Each open flush is served once the one before it has ended, at the latest by that one's
    // own deadline.
    Clock::time_point previous_end = last_completion_;
    // The map's id order stands for the order of asking. With 5 s per flush and two open ones
    // asked at 10 s and 11 s, the deadlines are 15 s and 20 s. They are worked out anew on each
    // call: if the first completes at 18 s, the second has until 23 s.
    for (auto& [id, flush] : flushes_) {
        if (flush.completed) continue;
        const Clock::time_point deadline = std::max(flush.asked_at, previous_end) + per_flush;
        previous_end = deadline;
        // A refused flush may still be served (it was queued), so it holds the ones after it.
        if (!flush.refused && !flush.overdue && now > deadline) {
            flush.overdue = true;
            overdue.push_back(id);
        }
    }
    return overdue;
}

// Values of the old workout must have arrived before this call, as the next one delivered is taken
// for the new workout's first. Passive totals are untouched and must keep growing across workouts.
void SoakListener::BeginWorkout(const std::map<hal::DataType, double>& offsets) {
    std::lock_guard lock(mutex_);
    for (hal::DataType type : kSoakWorkoutTotals) {
        Series& series = series_[type];
        series.new_workout = true;
        const auto offset = offsets.find(type);
        series.floor = offset == offsets.end() ? 0 : offset->second;
    }
}

void SoakListener::WaitQuiet(milliseconds quiet, milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto asked = Clock::now();
    const auto deadline = asked + limit;
    for (auto now = asked; now < deadline; now = Clock::now()) {
        // Each delivery moves the end of the wait. With `quiet` 2 s and `limit` 10 s, asked at 100
        // s and with a last delivery at 102.5 s, it returns at 104.5 s; under a steady stream it
        // returns at 110 s. A wake-up for a flush completion only repeats the sum.
        const auto quiet_at = std::max(last_delivery_, asked) + quiet;
        if (now >= quiet_at) return;
        changed_.wait_until(lock, std::min(quiet_at, deadline));
    }
}

std::vector<hal::DataType> SoakListener::WaitForValuesAfter(const std::vector<hal::DataType>& types,
                                                            Clock::time_point since,
                                                            milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto missing = [&] {
        std::vector<hal::DataType> absent;
        for (hal::DataType type : types) {
            // Compares the time of arrival here, not the coprocessor's timestamp, so an old
            // measurement delivered late still counts as a new value.
            const auto found = series_.find(type);
            if (found == series_.end() || found->second.last_at <= since) absent.push_back(type);
        }
        return absent;
    };
    changed_.wait_for(lock, limit, [&] { return missing().empty(); });
    // Looked up again under the lock, so the answer matches the state at return, even after a
    // timeout.
    return missing();
}

std::vector<hal::DataType> SoakListener::TotalsThatNeverCounted() const {
    std::lock_guard lock(mutex_);
    std::vector<hal::DataType> flat;
    const auto check = [&](hal::DataType type) {
        const auto found = series_.find(type);
        // A total that was never delivered counts as flat too. One rise in any workout is enough,
        // since BeginWorkout does not clear `rose`.
        if (found == series_.end() || !found->second.rose) flat.push_back(type);
    };
    for (hal::DataType type : kSoakWorkoutTotals) check(type);
    for (hal::DataType type : kSoakPassiveTotals) check(type);
    return flat;
}

uint64_t SoakListener::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

uint32_t SoakListener::FlushesCompleted() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

int64_t SoakListener::LongestFlushMs() const {
    std::lock_guard lock(mutex_);
    // Measured from FlushAsked, so it includes the time a flush waited behind earlier ones and can
    // exceed the time allowed for a single flush.
    return longest_flush_.count();
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
