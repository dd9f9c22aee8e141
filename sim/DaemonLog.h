// Where the daemon's log goes while a run's report has the terminal: a file in the run's folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::sim {

// Sends every message of the process's Android log to a file, one line each: the seconds since
// the run's start, the priority letter, the tag and the message ("  12.031 W ORXHAL: ..."), and
// counts the warnings and errors. The log's minimum priority (SetQuietLogAfterStartup) still
// applies. The log is process-wide, so this is too: its state is static.
//
// Threads: Open once, before the daemon starts; the log calls the logger from any thread (the
// file's own lock keeps lines whole; the counters are atomic).
class DaemonLog {
  public:
    // Opens (truncating) `path` and installs the logger. False when the file cannot be opened;
    // the log then stays on standard error.
    [[nodiscard]] static bool Open(const std::string& path,
                                   std::chrono::steady_clock::time_point start);
    static uint64_t warnings();
    static uint64_t errors();
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
