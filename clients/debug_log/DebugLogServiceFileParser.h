// Picks up the data the coprocessor's debug-log service writes into files, for one canonical
// metric type (the PPG foundation data): when the writer says it has finished a set of data
// files, the files are read as one stream of length-prefixed records, each record becomes an
// opaque SensorEvent, the files are deleted and the events are delivered in batches, a pause
// after each, so that a large set reaches the service at most two batches per second.
//
// The writer marks a set by modifying the start marker, writing the data files, and modifying
// the stop marker. Data files that are there at construction (an earlier run's) are deleted
// unread; a stop without a start, or a stop after a failed deletion, deletes the files unread,
// so that no set is delivered twice. Only regular files are read or deleted: symbolic links,
// FIFOs and directories with a data file's name are skipped and left alone, since the directory
// is written by another program. Only the files of the set that was read are deleted; files
// that appear meanwhile wait for the next stop.
//
// When the inotify queue overflowed (marker events may be lost), the markers' modification
// times decide: a stop newer than the latest start that was not seen yet delivers the set as a
// seen stop would; a start not seen yet (with no newer stop) waits for the next stop; nothing is
// delivered half-written, and a finished set is at worst delivered with the next one.
//
// Owns: the FileObserver and its watcher thread, on which the marker handling, the file reading,
// the deletion, the reports and the pauses all run. is_writing_, has_delete_failed_ and the
// markers' last seen times are touched by that thread only (the construction-time deletion runs
// before the watcher starts). The reports (availability, events) are made holding GlobalLock,
// like every client's; the file work and the pauses hold no lock. Destruction wakes a pause and
// the watcher at once and waits for the thread; batches not yet delivered are then dropped.
// The counters are atomics, readable from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GlobalLock.h"
#include "clients/debug_log/FileObserver.h"
#include "hmo_msg.pb.h"
#include "mapping/SensorClientCallback.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DebugLogServiceFileParser {
  public:
    // The directory the debug-log service writes into (rooted under the host root on a host).
    static constexpr char kLogDirectory[] = "/data/vendor/log/mcu/";
    static constexpr char kStartMarker[] = "debug_log.tag13";
    static constexpr char kStopMarker[] = "debug_log.tag14";
    // Every file whose name begins with this is a data file.
    static constexpr char kDataFilePrefix[] = "debug_log.tag10";
    // A batch ends at this many events, or before a record that would bring its payload bytes
    // to this many or more.
    static constexpr size_t kMaxBatchEvents = 1500;
    static constexpr uint64_t kMaxBatchBytes = 102400;
    static constexpr std::chrono::milliseconds kDefaultBatchPause{500};

    struct Options {
        // The pause after each delivered batch.
        std::chrono::milliseconds batch_pause = kDefaultBatchPause;
        // Test hook: called after a set has been read and before its files are deleted.
        std::function<void()> after_read_for_test;
        // Test hook: called on the watcher thread once each directory event has been handled.
        std::function<void(int mask, std::string_view name)> after_event_for_test;
    };

    // Deletes the data files left in the directory and starts watching it. Without a watch (no
    // directory, no inotify) the parser stays inert.
    DebugLogServiceFileParser(::hmo::msg::CanonicalType canonical_type,
                              SensorClientCallback& callback, const GlobalLock& lock,
                              Options options);
    DebugLogServiceFileParser(::hmo::msg::CanonicalType canonical_type,
                              SensorClientCallback& callback, const GlobalLock& lock);
    ~DebugLogServiceFileParser();
    DebugLogServiceFileParser(const DebugLogServiceFileParser&) = delete;
    DebugLogServiceFileParser& operator=(const DebugLogServiceFileParser&) = delete;

    SensorDataType data_type() const { return data_type_; }
    // Whether the directory is being watched.
    bool IsWatching() const { return file_observer_.IsWatching(); }
    // Times the inotify queue overflowed and the markers were looked at afresh.
    uint32_t overflow_count() const { return overflows_.load(); }
    // Reports dropped because GlobalLock could not be had in time.
    uint32_t lock_failure_count() const { return lock_failures_.load(); }

  private:
    // A data file of the directory as listed: its host path, and its size when it is a regular
    // file (nothing for anything else, which is never deleted, nor read once opened).
    struct DataFile {
        std::string path;
        std::optional<uint64_t> regular_size;
    };
    using Batches = std::vector<std::vector<SensorEvent>>;

    // The data files in ascending byte-wise order of their paths (empty when the directory
    // cannot be read).
    std::vector<DataFile> GetOrderedDataFiles() const;
    // Deletes every regular data file unread.
    void DeleteDataLogFiles();
    // Unlinks `paths` in order; the first failure sets has_delete_failed_ and stops.
    void DeleteFiles(const std::vector<std::string>& paths);
    void OnDirectoryEvent(int mask, std::string_view name);
    void OnQueueOverflow();
    void HandleStopWriting();
    // Reads `files` as one record stream into batches, marking in `*opened` the files opened as
    // regular files. Nothing when the set cannot be read.
    std::optional<Batches> ReadDataFiles(const std::vector<DataFile>& files, uint64_t now_ns,
                                         std::vector<bool>* opened);
    void SendSensorEventBatches(const Batches& batches);
    // Waits for the pause, or less when the parser is being destroyed. False when it is.
    bool PauseAfterBatch();
    std::optional<timespec> MarkerTime(const char* name) const;

    const SensorDataType data_type_;
    SensorClientCallback& callback_;
    const GlobalLock& lock_;
    const Options options_;
    const std::string directory_;  // the host path of kLogDirectory, with its final slash

    // Watcher thread only (after construction).
    bool is_writing_ = false;
    bool has_delete_failed_ = false;
    std::optional<timespec> last_seen_start_;
    std::optional<timespec> last_seen_stop_;

    std::atomic<uint32_t> overflows_{0};
    std::atomic<uint32_t> lock_failures_{0};

    // Wakes a pause when the parser is destroyed.
    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;  // guarded by stop_mutex_

    FileObserver file_observer_;  // declared last: its thread ends before the rest goes
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
