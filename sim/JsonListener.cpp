/*
 * Turns listener calls and the runner's own lines into one time-stamped JSON trace, and lets the
 * runner block until a flush or an automatic exercise event has come in. Data updates and flush
 * completions are printed first, then recorded under the mutex, and then the waiters are woken.
 * Both kinds of wait share one condition variable and recheck their own condition on each wake.
 * JSON lines go through PrintLocked, which also feeds the observer, while plain text goes straight
 * to the stream.
 */
#include "sim/JsonListener.h"

#include <utility>

#include "sim/InterfaceJson.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// Indent -1 keeps the value on one line; line breaks inside strings come out escaped, so one
// record stays one line.
std::string Dump(const Json& value) {
    // Never throws: a string that is not UTF-8 is printed with replacement characters.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonListener::JsonListener(FILE* out, Clock::time_point start, LineObserver observer)
    : out_(out), start_(start), observer_(std::move(observer)) {}

ndk::ScopedAStatus JsonListener::onAvailabilityUpdate(
        const std::vector<hal::AvailabilityUpdate>& updates) {
    PrintListenerCall("onAvailabilityUpdate", "updates", ToJson(updates));
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus JsonListener::onDataUpdate(const std::vector<hal::DataUpdate>& updates) {
    // Converted before the mutex is taken, and used again below to find the events.
    Json printed = ToJson(updates);
    // Printed before a waiting runner wakes, so that its own line comes after this one.
    PrintListenerCall("onDataUpdate", "updates", printed);
    bool counted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Json& update : printed) {
            if (!update.is_object() || !update.contains("autoExerciseEvent")) continue;
            // The key is the event's kind, the same string a wait is given: {"autoExerciseEvent":
            // {"autoStart": ...}} adds one to "autoStart".
            for (const auto& [kind, event] : update["autoExerciseEvent"].items()) {
                ++auto_exercise_received_[kind];
                counted = true;
            }
        }
    }
    // Wakes all waiters, since a single wake could go to one waiting for a flush or another kind.
    if (counted) flush_completed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus JsonListener::onFlushCompleted(int32_t id) {
    // Printed before a waiting runner wakes, so that its own line comes after this one.
    PrintListenerCall("onFlushCompleted", "id", id);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flush_ids_.insert(id);
    }
    flush_completed_.notify_all();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus JsonListener::onGoalsAchieved(const std::vector<hal::AchievedGoal>& goals) {
    PrintListenerCall("onGoalsAchieved", "goals", ToJson(goals));
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus JsonListener::onAggregationsStarted(
        const std::vector<hal::AggregationConfigWithStartInfo>& aggregations) {
    PrintListenerCall("onAggregationsStarted", "aggregations", ToJson(aggregations));
    return ndk::ScopedAStatus::ok();
}

int64_t JsonListener::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

void JsonListener::PrintListenerCall(const char* operation, const char* member, Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips only the printing; the callers still record flush ids and events afterwards.
    if (silenced_) return;
    Json line = {{"t_ms", ElapsedMs()}, {"listener", operation}};
    line[member] = std::move(value);
    PrintLocked(line);
}

void JsonListener::PrintLine(const Json& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time is read under the lock, so that the lines' times never go back.
    Json line = {{"t_ms", ElapsedMs()}};
    // A member of `fields` named "t_ms" would replace the time set above.
    for (const auto& [name, value] : fields.items()) line[name] = value;
    PrintLocked(line);
}

void JsonListener::PrintText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(text);
}

void JsonListener::Silence() {
    std::lock_guard<std::mutex> lock(mutex_);
    silenced_ = true;
}

bool JsonListener::WaitForFlushCompleted(int32_t id, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Ids are not removed, so a completion that came before the wait counts, and a later wait for
    // the same id returns at once.
    return flush_completed_.wait_for(lock, limit, [&] { return flush_ids_.count(id) > 0; });
}

bool JsonListener::WaitForAutoExerciseEvent(const std::string& kind,
                                            std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool arrived = flush_completed_.wait_for(lock, limit, [&] {
        // With 2 received and 1 taken the wait returns at once and takes the second; the next one
        // blocks until a third arrives. A kind not seen yet starts at 0 in both maps.
        return auto_exercise_received_[kind] > auto_exercise_taken_[kind];
    });
    if (arrived) ++auto_exercise_taken_[kind];
    return arrived;
}

void JsonListener::PrintLocked(const Json& line) {
    WriteLocked(Dump(line) + "\n");
    if (observer_) observer_(line);
}

void JsonListener::WriteLocked(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
