// Where a scenario run's results go: the trace and dump files, the live report, the summary and
// the plot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/JsonListener.h"
#include "sim/RunConsole.h"
#include "sim/RunSummary.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Owns the run's output. With a folder (the default), the JSON-lines trace goes to
// "trace.jsonl" (or the file asked for), the dump to "dump.txt", the daemon's log to
// "daemon.log" (set up by the caller with DaemonLog), and at the end the summary to
// "summary.txt" and the plot to "plot.svg" (or the file asked for); standard output gets the
// live report and the summary. With the trace on standard output, the trace and the dump go
// there as before and the live report and the summary go to standard error; a folder and a plot
// are then written only when asked for.
//
// Threads: Open and Finish on the runner's thread, before the run starts and after it ended;
// OnLine from the listener under its print lock (one line at a time, in order). The listener's
// lock orders OnLine's writes before Finish.
class RunOutput {
  public:
    struct Options {
        std::string folder;      // empty: none (only with the trace on standard output)
        std::string trace_path;  // "-": standard output; empty: "trace.jsonl" in the folder
        std::string plot_path;   // empty: "plot.svg" in the folder, if any
    };

    RunOutput() = default;
    ~RunOutput();
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // Creates the folder and opens the trace and dump files. False with `*error` when one of
    // them cannot be created.
    [[nodiscard]] bool Open(const Options& options, std::string* error);

    FILE* trace() const { return trace_; }
    FILE* dump() const { return dump_; }
    // The file for the daemon's log, or empty when the log stays on standard error.
    std::string LogPath() const;

    // Takes one trace line (the listener's observer).
    void OnLine(const Json& line);
    JsonListener::LineObserver Observer() {
        return [this](const Json& line) { OnLine(line); };
    }

    // After the run: takes the dump, prints the summary and writes the summary and plot files.
    // `log_warnings` and `log_errors` are the daemon's log counts (told when the log went to a
    // file). False when a file could not be written (the message is printed).
    [[nodiscard]] bool Finish(const std::string& dump_text, uint64_t log_warnings,
                              uint64_t log_errors);

    const RunSummary& summary() const { return summary_; }

  private:
    std::string InFolder(const char* name) const;

    Options options_;
    bool trace_to_stdout_ = false;
    FILE* trace_ = nullptr;
    FILE* dump_ = nullptr;
    RunSummary summary_;
    std::unique_ptr<RunConsole> console_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
