// The short lines a person watches while a scenario runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/JsonReader.h"
#include "sim/RunSummary.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// Turns the trace, line by line, into one short line per scenario step and per notable event
// (goal achieved, flush completed, availability change, connection lost and back, segment
// started), each starting with the run's time in seconds and cut to `width` characters. Data
// updates themselves are left to the summary and the plot. Availability changes that arrive
// together (within kAvailabilityGroupMs) are told on one line per status.
//
// Not synchronised: the caller feeds it from one thread at a time (the listener's print lock).
class RunConsole {
  public:
    static constexpr size_t kDefaultWidth = 160;
    static constexpr int64_t kAvailabilityGroupMs = 100;

    // `out` stays owned by the caller.
    explicit RunConsole(FILE* out, size_t width = kDefaultWidth);

    // One trace line, after `summary` took it; the events `summary` recorded from index
    // `first_new_event` on came from this line.
    void OnLine(const Json& line, const RunSummary& summary, size_t first_new_event);
    // Prints what is still held back (grouped availability changes).
    void Flush();
    // Prints `text`, one console line per text line, each cut to the width.
    void Print(const std::string& text);

  private:
    void PrintAt(int64_t t_ms, const std::string& text);

    FILE* const out_;
    const size_t width_;
    // Availability changes held back to be told together: data types by status.
    int64_t pending_availability_ms_ = -1;
    std::map<std::string, std::vector<std::string>> pending_availability_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
