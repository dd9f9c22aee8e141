// Writes the files the daemon keeps often (the always-on totals) off the threads that produce
// them, so that a message on the receive thread never waits for storage while it holds
// GlobalLock.
//
// Owns, per device path, the newest content handed to it that is not yet in the file. Each write
// is a PersistentFile write (temporary file, sync, rename), so a crash or a power loss leaves the
// old file or a new one, never a torn one. Contents handed while a write is under way are
// coalesced: only the newest one per path is written next, at once, so a power loss loses at most
// what arrived during the last write or two. A process killed before the writer took a content
// loses that content; the file then keeps the previous one.
//
// A write that fails keeps its content as the newest one for the path (logged by the file
// write); it is written again with the next content handed for the path. Read answers with that
// content, so a reader never gets back an older value from the file than the one it handed over.
//
// One process-wide instance (Instance), never destroyed; its thread starts with the first Write
// and sleeps on a condition variable while there is nothing to write (no idle wake-ups).
// Threads: any. Its state is guarded by its own mutex, never held across a file write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class PersistentFileWriter {
  public:
    static PersistentFileWriter& Instance();

    // Hands `content` over for `device_path`, replacing any content for it not written yet.
    // Returns at once.
    void Write(const std::string& device_path, std::string content);

    // The newest content handed for `device_path` that is not in the file yet (waiting, being
    // written or failed), or else the file's content; nothing when neither exists.
    std::optional<std::string> Read(const std::string& device_path) const;

    // Waits until every content handed so far has been written or has failed. False when
    // `timeout` passed first.
    [[nodiscard]] bool WaitIdle(std::chrono::milliseconds timeout) const;

    // Writes that failed since the start.
    uint64_t FailedWrites() const;

    // For tests, which change the host root between cases: waits for the writes under way and
    // forgets every content not in its file. False when `timeout` passed first.
    [[nodiscard]] bool ResetForTest(std::chrono::milliseconds timeout);

  private:
    struct Entry {
        std::string content;
        uint64_t version = 0;  // of `content`; bumped by every Write
        bool queued = false;   // to be written (false once written, failed or under way)
    };

    PersistentFileWriter() = default;
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable work_;          // a path was queued
    mutable std::condition_variable idle_;  // a write ended
    // Guarded by mutex_: the paths whose newest content is not (yet) in the file.
    std::map<std::string, Entry> entries_;
    uint64_t next_version_ = 0;
    size_t in_progress_ = 0;
    bool thread_started_ = false;
    uint64_t failed_writes_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
