// A long run of the daemon under faults, compressed in time: an hour-long workout played by the
// simulated watch at a multiple of real time while the context hub drops the connection, stalls,
// unloads and reloads nanoapps, withholds flush answers and sends malformed messages, all on a
// seeded random schedule. It checks what the platform relies on through all of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

struct SoakOptions {
    // Seeds the schedule; the same seed gives the same faults in the same order. 0: a fresh
    // seed, which Figures() then reports.
    uint64_t seed = 0;
    // Real time of the whole run, and how much faster than real time the person lives: an
    // hour of the person's time in three minutes.
    std::chrono::seconds duration{180};
    uint32_t time_scale = 20;
    // Faults over the run. Every outage below also drops the connection and counts among
    // `drops`.
    uint32_t drops = 100;
    uint32_t stalls = 3;            // the hub stops reading for a few seconds
    uint32_t nanoapp_reloads = 4;   // a nanoapp is unloaded (forgetting everything) and loaded
    uint32_t withheld_windows = 3;  // flush answers withheld for a while
    uint32_t malformed = 30;        // malformed datagrams and payloads from the hub
    uint32_t workout_restarts = 2;  // the platform ends the workout and starts another, while
                                    // the hub is away
    uint32_t pauses = 4;            // pause and resume pairs, half of them while the hub is away
    // Mean real time between two flushes asked by the platform.
    std::chrono::milliseconds flush_interval{3000};
    // When the resident memory is first taken (the end's must be within 10% of it), and
    // whether that is checked at all (sanitizer builds keep freed memory in quarantine).
    std::chrono::seconds memory_baseline_at{60};
    bool check_memory = true;
    // The longest a service call may take, stalled hub included.
    std::chrono::milliseconds call_limit{2000};
    // A line per notable event goes here (null: none).
    FILE* progress = nullptr;
};

// What the run did and saw.
struct SoakFigures {
    uint64_t seed = 0;
    int64_t duration_ms = 0;
    uint64_t simulated_ms = 0;
    uint32_t drops = 0;
    uint32_t reconnections = 0;
    uint32_t replays_checked = 0;
    uint32_t stalls = 0;
    uint32_t nanoapp_reloads = 0;
    uint32_t withheld_windows = 0;
    uint32_t malformed = 0;
    uint32_t workouts = 0;
    uint32_t pauses = 0;
    uint32_t flushes_asked = 0;
    uint32_t flushes_refused = 0;
    uint32_t flushes_completed = 0;
    int64_t longest_flush_ms = 0;
    uint64_t samples = 0;
    uint64_t calls = 0;
    uint64_t calls_refused = 0;
    int64_t longest_call_ms = 0;
    uint64_t rss_baseline_kb = 0;
    uint64_t rss_end_kb = 0;
    // The same moments as the heap sees them (bytes allocated and not freed), and how many host
    // messages the simulated hub had recorded by then (its own records grow with the run).
    uint64_t heap_baseline_kb = 0;
    uint64_t heap_end_kb = 0;
    uint64_t hub_messages_baseline = 0;
    uint64_t hub_messages_end = 0;
    // Every failed check, in the order found (the first few hundred).
    std::vector<std::string> failures;
    uint64_t failure_count = 0;
};

// Owns the whole run: the simulated hub and nanoapps, the altitude service, the listener that
// checks every delivery, and the schedule. Starts the daemon in this process through its real
// start-up path; the daemon's clients are process-wide, so a process holds one run, and the
// daemon outlives it (the caller ends the process, or a test resets the connections).
//
// Threads: Run and every accessor on the caller's thread. The listener is called from the
// daemon's threads and guards its own state (see SoakRun.cpp).
class SoakRun {
  public:
    explicit SoakRun(SoakOptions options);
    ~SoakRun();
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // Runs the whole schedule and the final checks. True when every check passed. The host
    // root (HEALTHSERVICES_HOST_ROOT) must be set first.
    [[nodiscard]] bool Run();

    const SoakFigures& Figures() const;
    // The figures as lines of text, then each failed check.
    void PrintFigures(FILE* out) const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The resident memory of this process in kB (VmRSS), 0 when unknown.
uint64_t ResidentMemoryKb();
// The heap memory allocated and not freed, in kB.
uint64_t HeapInUseKb();

}  // namespace vendor::tolvar_vesperine::healthservices::sim
