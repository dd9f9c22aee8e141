/*
 * Delivers the records of a set of debug-log data files as sensor events once a marker file shows
 * that the set is finished. The directory watcher calls OnDirectoryEvent: a modified start marker
 * opens a set, and a modified stop marker closes it through HandleStopWriting, which lists the
 * files, reads them with DebugLogRecordReader, deletes them and then sends the batches. The
 * open-set flag, the delete-failure flag and the marker times last seen carry the state between
 * events. GlobalLock is taken only around reporting, not while files are read.
 */
#include "clients/debug_log/DebugLogServiceFileParser.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <hostroot/HostRoot.h>
#include <log/log.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "AvailabilityHelper.h"
#include "clients/debug_log/DebugLogRecordReader.h"
#include "mapping/NanoappTypeMapping.h"
#include "mapping/TimeUtils.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

// The longest wait for GlobalLock before one report; after that the report is skipped and counted
// in lock_failures_.
constexpr uint32_t kLockTimeoutMs = 5000;
// The bytes read from a data file at a time.
constexpr size_t kReadChunkBytes = 64 * 1024;

// Nanoseconds decide only when the seconds are equal: 6 s + 100 ns is later than 5 s + 900 ns.
// Equal times are not later in either direction.
bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Two missing times are the same, a missing and a present one are not, so a marker that appears
// for the first time counts as changed.
bool Same(const std::optional<timespec>& a, const std::optional<timespec>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

}  // namespace

DebugLogServiceFileParser::DebugLogServiceFileParser(::hmo::msg::CanonicalType canonical_type,
                                                     SensorClientCallback& callback,
                                                     const GlobalLock& lock)
    : DebugLogServiceFileParser(canonical_type, callback, lock, Options{}) {}

DebugLogServiceFileParser::DebugLogServiceFileParser(::hmo::msg::CanonicalType canonical_type,
                                                     SensorClientCallback& callback,
                                                     const GlobalLock& lock, Options options)
    : data_type_(MapCanonicalTypeToSensorDataType(canonical_type,
                                                  ::hmo::msg::DATA_TYPE_DERIVATION_OPAQUE)),
      callback_(callback),
      lock_(lock),
      options_(std::move(options)),
      directory_(hostroot::Resolve(kLogDirectory)) {
    // Left over from an earlier run: deleted unread, before the watcher starts, so that the
    // watcher thread alone touches the files and the state afterwards.
    DeleteDataLogFiles();
    // The baseline for OnQueueOverflow: without it, markers left by an earlier run would look new
    // after the first overflow.
    last_seen_start_ = MarkerTime(kStartMarker);
    last_seen_stop_ = MarkerTime(kStopMarker);
    // Only modifications matter; the queue overflow is reported whatever the mask.
    if (!file_observer_.StartWatching(
                directory_,
                [this](int mask, std::string_view name) {
                    OnDirectoryEvent(mask, name);
                    if (options_.after_event_for_test) options_.after_event_for_test(mask, name);
                },
                IN_MODIFY)) {
        ALOGW("DebugLogServiceFileParser: not watching %s", directory_.c_str());
    }
}

DebugLogServiceFileParser::~DebugLogServiceFileParser() {
    {
        // The flag changes under the mutex so that PauseAfterBatch cannot miss the wake-up between
        // testing the flag and starting to wait.
        std::lock_guard<std::mutex> hold(stop_mutex_);
        stopping_ = true;
    }
    // Notifying before Stop() cuts short a pause between batches that is still running in the
    // watcher's callback.
    stop_changed_.notify_all();
    file_observer_.Stop();
}

std::vector<DebugLogServiceFileParser::DataFile> DebugLogServiceFileParser::GetOrderedDataFiles()
        const {
    std::vector<DataFile> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory_.c_str()), closedir);
    // A directory that cannot be opened looks like an empty one to the callers.
    if (!dir) return files;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strncmp(entry->d_name, kDataFilePrefix, sizeof(kDataFilePrefix) - 1) != 0) {
            continue;
        }
        // The name is appended without a separator, so directory_ has to end with a slash.
        DataFile file{directory_ + entry->d_name, std::nullopt};
        struct stat status;
        // A link is examined itself, not its target, so it gets no size here. An entry without a
        // size stays in the list: DeleteDataLogFiles passes over it, and ReadDataFiles judges it
        // again after opening it.
        if (fstatat(dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            file.regular_size = static_cast<uint64_t>(status.st_size);
        }
        files.push_back(std::move(file));
    }
    // readdir promises no order, but a record may run on into the next file, so the order decides
    // whether records come out whole. Paths compare character by character: a name ending in 10
    // sorts before the same name ending in 2.
    std::sort(files.begin(), files.end(),
              [](const DataFile& a, const DataFile& b) { return a.path < b.path; });
    return files;
}

void DebugLogServiceFileParser::DeleteDataLogFiles() {
    std::vector<std::string> paths;
    for (const DataFile& file : GetOrderedDataFiles()) {
        if (file.regular_size) paths.push_back(file.path);
    }
    DeleteFiles(paths);
}

void DebugLogServiceFileParser::DeleteFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // A file already gone is as good as deleted.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            ALOGE("DebugLogServiceFileParser: cannot delete %s: %s", path.c_str(), strerror(errno));
            has_delete_failed_ = true;
            // The first failure ends the pass and leaves the remaining files too; the flag makes
            // the next stop delete instead of deliver.
            return;
        }
    }
    // Reached when every path is gone, and also for an empty list, so a later pass that succeeds
    // allows delivery again.
    has_delete_failed_ = false;
}

std::optional<timespec> DebugLogServiceFileParser::MarkerTime(const char* name) const {
    struct stat status;
    if (lstat((directory_ + name).c_str(), &status) != 0) return std::nullopt;
    return status.st_mtim;
}

void DebugLogServiceFileParser::OnDirectoryEvent(int mask, std::string_view name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
        OnQueueOverflow();
        return;
    }
    // The length test turns away other names early. It lets both markers through only as long as
    // their names are equally long.
    if ((mask & IN_MODIFY) == 0 || name.size() != sizeof(kStartMarker) - 1) return;
    if (name == kStartMarker) {
        is_writing_ = true;
        // Noted on ordinary events as well, so that a later overflow does not take this start for
        // a new one.
        last_seen_start_ = MarkerTime(kStartMarker);
    } else if (name == kStopMarker) {
        last_seen_stop_ = MarkerTime(kStopMarker);
        HandleStopWriting();
    }
}

void DebugLogServiceFileParser::OnQueueOverflow() {
    ++overflows_;
    ALOGW("DebugLogServiceFileParser: events lost; looking at the markers afresh");
    const std::optional<timespec> start = MarkerTime(kStartMarker);
    const std::optional<timespec> stop = MarkerTime(kStopMarker);
    // With start 10 and stop 20 last seen, finding 30 and 40 means a whole set was missed, and it
    // is delivered. Finding 30 and 20 means a set is open and its stop is still to come.
    const bool new_start = start && !Same(start, last_seen_start_);
    const bool new_stop = stop && !Same(stop, last_seen_stop_);
    if (new_start) {
        // A set has begun; whether it is finished, only a stop newer than it says.
        last_seen_start_ = start;
        is_writing_ = true;
    }
    // Equal times cannot tell "started, then stopped" from "stopped, then started again": the
    // set is then left for the next stop, which delivers it with whatever follows.
    if (new_stop && (!start || Later(*stop, *start))) {
        last_seen_stop_ = stop;
        HandleStopWriting();
    }
}

void DebugLogServiceFileParser::HandleStopWriting() {
    if (!is_writing_) {
        // A stop without a start: whatever is there belongs to no set.
        DeleteDataLogFiles();
        return;
    }
    // Cleared before the early return below, so one start allows at most one delivery and a
    // repeated stop finds no open set.
    is_writing_ = false;
    if (has_delete_failed_) {
        // The files of the last set may still be there: never deliver them twice.
        DeleteDataLogFiles();
        return;
    }
    // Taken once before reading, so all events of the set carry the same time, which the
    // availability report uses too.
    const uint64_t now_ns = GetElapsedRealtimeNano();
    const std::vector<DataFile> files = GetOrderedDataFiles();
    std::vector<bool> read(files.size(), false);
    std::optional<Batches> batches = ReadDataFiles(files, now_ns, &read);
    if (options_.after_read_for_test) options_.after_read_for_test();
    // The set as listed, and whatever of it was read; files that appeared since belong to the
    // next one.
    std::vector<std::string> taken;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].regular_size || read[i]) taken.push_back(files[i].path);
    }
    // Deleting comes before sending and also follows a failed read: a set gets one attempt, and
    // events dropped later for want of the lock are not read again.
    DeleteFiles(taken);
    if (batches) SendSensorEventBatches(*batches);
}

std::optional<DebugLogServiceFileParser::Batches> DebugLogServiceFileParser::ReadDataFiles(
        const std::vector<DataFile>& files, uint64_t now_ns, std::vector<bool>* opened) {
    Batches batches;
    uint64_t batch_bytes = 0;
    DebugLogRecordReader reader([&](std::vector<uint8_t>&& record) {
        const uint64_t size = record.size();
        // A batch is full at kMaxBatchEvents events, or when the next record would bring it to
        // kMaxBatchBytes. A record that reaches the byte limit by itself still goes out, alone in
        // its batch.
        if (batches.empty() || batches.back().size() >= kMaxBatchEvents ||
            batch_bytes + size >= kMaxBatchBytes) {
            batches.emplace_back();
            batches.back().reserve(std::min<size_t>(kMaxBatchEvents, 64));
            batch_bytes = 0;
        }
        // Counted per batch, whichever file its records came from, so that no batch grows past
        // the limit by spanning files.
        batch_bytes += size;
        SensorEvent event;
        event.data_type = {data_type_, 0, false};
        event.timestamp_ns = now_ns;
        event.accuracy = SensorAccuracy::kHigh;
        event.payload = std::move(record);
        batches.back().push_back(std::move(event));
    });

    std::vector<uint64_t> later_bytes(files.size(), 0);
    // Sums from the back: listed sizes 100, 50 and 30 give 80, 30 and 0. An entry without a size
    // adds nothing.
    for (size_t i = files.size(); i-- > 1;) {
        later_bytes[i - 1] = later_bytes[i] + files[i].regular_size.value_or(0);
    }
    std::vector<uint8_t> chunk(kReadChunkBytes);
    for (size_t i = 0; i < files.size() && !reader.refused(); ++i) {
        const DataFile& file = files[i];
        // The directory is written by another program, and an entry may change between the
        // listing and the opening: never follow a link, never block on a FIFO, and read what
        // is a regular file once open.
        const int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP) {
            ALOGW("DebugLogServiceFileParser: skipping %s: a symbolic link", file.path.c_str());
            continue;
        }
        if (fd < 0) {
            ALOGE("DebugLogServiceFileParser: cannot open %s: %s", file.path.c_str(),
                  strerror(errno));
            // Unlike a skipped link, a file that cannot be opened may hold the middle of a record,
            // so the whole set is given up, including batches already filled.
            return std::nullopt;
        }
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ALOGW("DebugLogServiceFileParser: skipping %s: not a regular file", file.path.c_str());
            close(fd);
            continue;
        }
        (*opened)[i] = true;
        // The file as it is now; the writer has finished with it.
        uint64_t left = static_cast<uint64_t>(status.st_size);
        // The size of this file is the one just measured, while those of the later files are from
        // the listing.
        reader.BeginFile(left, later_bytes[i]);
        bool ok = true;
        while (left > 0 && !reader.refused()) {
            // Asking for no more than `left` keeps out bytes appended after the size was taken,
            // which the reader's budget does not include.
            const ssize_t n = read(fd, chunk.data(), std::min<uint64_t>(chunk.size(), left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ALOGE("DebugLogServiceFileParser: cannot read %s: %s", file.path.c_str(),
                      strerror(errno));
                ok = false;
                break;
            }
            if (n == 0) break;  // shorter than it was a moment ago
            left -= static_cast<uint64_t>(n);
            if (!reader.Consume(chunk.data(), static_cast<size_t>(n))) {
                ALOGE("DebugLogServiceFileParser: corrupt record length in %s", file.path.c_str());
                ok = false;
                break;
            }
        }
        close(fd);
        if (ok && !reader.refused() && !reader.EndFile()) {
            ALOGE("DebugLogServiceFileParser: %s ends inside a record length", file.path.c_str());
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    // Neither case is an error to the caller: the complete records before the cut are still
    // returned.
    if (reader.refused()) {
        ALOGW("DebugLogServiceFileParser: a record length beyond the files' end; the rest of the "
              "set is dropped");
    } else if (reader.has_partial_record()) {
        ALOGW("DebugLogServiceFileParser: the last record is incomplete; dropped");
    }
    return batches;
}

void DebugLogServiceFileParser::SendSensorEventBatches(const Batches& batches) {
    // A set without a single complete record reports nothing, not even availability.
    if (batches.empty() || batches.front().empty()) return;
    {
        auto hold = lock_.Acquire(kLockTimeoutMs);
        if (hold.owns_lock()) {
            const std::vector<Availability> records =
                    OnAvailabilityAvailable({data_type_}, batches.front().front().timestamp_ns);
            if (!records.empty()) callback_.OnAvailabilityUpdate(records);
        } else {
            // Missing the lock here loses only the availability report; the batches below are
            // still tried.
            ++lock_failures_;
            ALOGE("DebugLogServiceFileParser: lock_.Acquire() failed; availability not reported");
        }
    }
    for (const std::vector<SensorEvent>& batch : batches) {
        {
            // Acquired anew for each batch and released before the pause, so other threads can
            // take the lock in between. A timeout drops this batch only.
            auto hold = lock_.Acquire(kLockTimeoutMs);
            if (hold.owns_lock()) {
                callback_.OnSensorEvent(SensorEventType::kMetricDataEvent, batch);
            } else {
                ++lock_failures_;
                ALOGE("DebugLogServiceFileParser: lock_.Acquire() failed; %zu events dropped",
                      batch.size());
            }
        }
        // When the parser is being destroyed, the batches not yet sent are abandoned.
        if (!PauseAfterBatch()) return;
    }
}

bool DebugLogServiceFileParser::PauseAfterBatch() {
    std::unique_lock<std::mutex> hold(stop_mutex_);
    // The wait releases stop_mutex_, which lets the destructor set the flag. The predicate ignores
    // spurious wake-ups, so only stopping_ ends the pause early.
    stop_changed_.wait_for(hold, options_.batch_pause, [this] { return stopping_; });
    return !stopping_;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
