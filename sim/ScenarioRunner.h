// Plays a scenario against the daemon running in this process: the platform's side of the
// simulator.
#pragma once

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sim/ActivityRecognitionNanoapp.h"
#include "sim/AlgoLibNanoapp.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DebugLogWriter.h"
#include "sim/FlushWithholdingNanoapp.h"
#include "sim/JsonListener.h"
#include "sim/MetricsManagerNanoapp.h"
#include "sim/OemAlwaysOnNanoapp.h"
#include "sim/CardioLoadNanoapp.h"
#include "sim/Scenario.h"
#include "sim/SimAltitudeService.h"
#include "sim/ThresholdNanoapp.h"
#include "sim/TrajectoryNanoapp.h"
#include "sim/WorkoutFollowerNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

// The segments whose start the listener has printed (onAggregationsStarted lines), so that a
// scenario can wait for one. Fed by the listener's line observer (under the listener's lock) and
// read by the runner's thread; synchronised by its own mutex.
class StartedSegments {
  public:
    void Observe(const Json& line);
    // Waits until segment `id` has started or `limit` passes; whether it has.
    bool WaitFor(int32_t id, std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int32_t> ids_;  // guarded by mutex_
};

// Brings the watch up around the daemon and drives it as the platform would:
//  1. starts the simulated context hub on the daemon's socket with the scenario's nanoapps,
//     registers the simulated altitude service and sets the scenario's device type;
//  2. starts the daemon through its real start-up path (StartHealthServices), gets
//     IHealthServices from the service manager and sets a JsonListener on it;
//  3. waits (up to 10 s) for the daemon to connect to the hub, then lets the nanoapps produce
//     data at the scenario's pace and runs the steps in order, each at its time;
//  4. stops the nanoapps, prints what the nanoapps that only follow workouts were told, and
//     prints the service's dump.
// The scenario's features (offloading) are turned on for the run through the capability flag
// override, taken back when the run ends.
// Every listener call and every step is printed as one JSON line on `trace` (see JsonListener),
// and so is every loss and return of the hub's connection, which a watcher thread reports
// ({"hub_connection":"lost"} / {"hub_connection":"back","connections":2}). The dump goes to
// `dump` after the last line and stays readable through DumpText.
//
// The host root (HEALTHSERVICES_HOST_ROOT) must be set before Run. The daemon, once started,
// lives until the process ends, as on the watch: the caller ends the process after Run (with
// _exit, so that no static object is destroyed under the daemon's threads). A runner runs once
// per process: the daemon's clients and connections are process-wide single instances.
//
// Threads: Run and the destructor on one thread; the listener is called from the daemon's
// threads and synchronises itself; the connection watcher runs from the connection to the end of
// the steps and only reads hub_ and prints through the listener. The members are written by Run
// only (watch_connection_ is atomic).
class ScenarioRunner {
  public:
    // `trace` and `dump` (which may be the same stream) stay owned by the caller. `observer`
    // sees every trace line (see JsonListener).
    ScenarioRunner(Scenario scenario, FILE* trace, FILE* dump,
                   JsonListener::LineObserver observer = {});
    // Stops the nanoapps and the hub (the daemon then keeps trying to reconnect).
    ~ScenarioRunner();
    ScenarioRunner(const ScenarioRunner&) = delete;
    ScenarioRunner& operator=(const ScenarioRunner&) = delete;

    // Runs the whole scenario. Returns the process exit status: 0 when every step ran (whatever
    // the service answered: the lines say), 1 when the hub or the daemon could not be started
    // (an {"error": ...} line says why).
    int Run();

    // Once the daemon has started (its start-up, capabilities included, is logged), keep only
    // the warnings and errors of its log.
    void SetQuietLogAfterStartup(bool quiet) { quiet_log_after_startup_ = quiet; }

    // The service's dump text, once Run has printed it.
    const std::string& DumpText() const { return dump_text_; }

  private:
    using HmoPeer = FlushWithholdingNanoapp<HmoNanoapp>;
    using DistanceElevationPeer = FlushWithholdingNanoapp<DistanceElevationNanoapp>;
    struct Peer {
        uint32_t app_number = 0;
        std::variant<std::shared_ptr<HmoPeer>, std::shared_ptr<DistanceElevationPeer>,
                     std::shared_ptr<ActivityRecognitionNanoapp>, std::shared_ptr<ThresholdNanoapp>,
                     std::shared_ptr<MetricsManagerNanoapp>, std::shared_ptr<TrajectoryNanoapp>,
                     std::shared_ptr<CardioLoadNanoapp>, std::shared_ptr<AlgoLibNanoapp>,
                     std::shared_ptr<OemAlwaysOnNanoapp>,
                     std::shared_ptr<WorkoutFollowerNanoapp>>
                nanoapp;
    };

    [[nodiscard]] bool StartHub();
    [[nodiscard]] bool StartService();
    void RunStep(const Step& step);
    void RunCall(const Step& step);
    void InjectFault(const Step& step);
    void WriteDebugLog(const Step& step);
    void PrintDump();
    // One line per nanoapp that only follows workouts: what it was told, e.g.
    // {"nanoapp":"heart rate configuration","heard":["start RUNNING mode 1", "pause", ...]}.
    void PrintWhatFollowersHeard();
    // Turns on the scenario's features beyond its device type's, or clears that again.
    void ApplyFeatures();
    void ClearFeatures();
    void StopTicking();
    void WatchConnection(bool connected, uint32_t connections);
    void StopWatchingConnection();
    Peer* FindPeer(uint32_t app_number);
    // Lets the threshold nanoapp follow the distance nanoapp's workout, when both are there.
    void LinkThresholdToWorkout();

    const Scenario scenario_;
    const JsonListener::Clock::time_point start_;
    const std::shared_ptr<StartedSegments> started_segments_ = std::make_shared<StartedSegments>();
    const std::shared_ptr<JsonListener> listener_;
    FILE* const dump_;

    std::unique_ptr<ContextHubSimulator> hub_;
    std::vector<Peer> peers_;
    std::shared_ptr<SimAltitudeService> altitude_service_;
    std::shared_ptr<hal::IHealthServices> service_;
    bool quiet_log_after_startup_ = false;
    std::string dump_text_;
    std::atomic<bool> watch_connection_{false};
    std::thread connection_watcher_;
    // The coprocessor's debug-log service, when a step writes its files.
    std::unique_ptr<DebugLogWriter> debug_log_writer_;
    // Set while the scenario's features (and what its steps need) override the device type's.
    bool overrides_capability_flags_ = false;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
