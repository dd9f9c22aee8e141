/*
 * Plays one scenario from start to end: puts simulated nanoapps behind a context hub simulator,
 * starts the health service against it, runs the steps in order and reports results as JSON lines
 * through the shared listener. The order of setup matters: capability flags, device type and
 * debug-log directory come first, then the hub, then the service that connects to it. The nanoapps
 * are held both by the hub and by the runner's peer list, through which ticking, faults and the
 * final summaries reach them. While steps run, a second thread reports lost and renewed hub
 * connections. A segment tracker fed by the listener's lines lets a step wait until an aggregation
 * has started.
 */
#include "sim/ScenarioRunner.h"

#include <android-base/unique_fd.h>
#include <android/binder_manager.h>
#include <hostroot/HostRoot.h>
#include <log/log.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utils/SystemClock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "HealthServices.h"
#include "NanoappIds.h"
#include "SensorClientsManager.h"
#include "ServiceStartup.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

using implementation::kHealthServicesInstance;
using implementation::kHeartRateConfigurationAppNumber;
using implementation::MakeNanoappId;

// How long the daemon may take to connect to the hub before the steps start anyway.
constexpr std::chrono::seconds kConnectTimeout{10};
// How often the connection watcher looks whether it should stop.
constexpr std::chrono::milliseconds kWatchSlice{100};

// The text a binder object's dump writes, read back through a memory file.
std::string ReadDump(ndk::ICInterface& object) {
    android::base::unique_fd fd(memfd_create("healthservices-dump", MFD_CLOEXEC));
    if (fd.get() < 0) return "(dump unavailable: no memory file)\n";
    // The status is only looked at after reading, so whatever a failing dump wrote before it gave
    // up is still returned, followed by the status number.
    const binder_status_t status = object.dump(fd.get(), nullptr, 0);
    std::string text;
    // Writing through the descriptor moved the file offset to the end of the text; without this
    // rewind the first read would return 0 and the dump would look empty.
    if (lseek(fd.get(), 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t n;
        // The loop ends at end of file (0) and also on a read error (-1); in the second case the
        // text collected so far is kept.
        while ((n = read(fd.get(), buffer, sizeof(buffer))) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    if (status != STATUS_OK) text += "(dump returned " + std::to_string(status) + ")\n";
    return text;
}

}  // namespace

// Picks the ids out of onAggregationsStarted lines and ignores other lines. The mutex lets lines
// arrive on one thread while a step waits in WaitFor on another.
void StartedSegments::Observe(const Json& line) {
    const auto listener = line.find("listener");
    const auto aggregations = line.find("aggregations");
    // The order of these tests matters: each iterator is compared with end() before it is
    // dereferenced.
    if (listener == line.end() || *listener != "onAggregationsStarted" ||
        aggregations == line.end() || !aggregations->is_array()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Json& aggregation : *aggregations) {
            const auto id = aggregation.find("id");
            // Ids are added and not taken out again, so a wait for a segment that started before
            // the wait began succeeds at once. An entry without an integer id is skipped and the
            // others still count.
            if (id != aggregation.end() && id->is_number_integer()) ids_.insert(id->get<int32_t>());
        }
    }
    // Notified after the lock is released, so that a woken waiter does not at once block on the
    // mutex again.
    changed_.notify_all();
}

// The predicate is tested before sleeping and again after each wake-up, so neither an early
// arrival nor a spurious wake-up gives a wrong answer. Returns false if the id is still absent
// when the limit runs out.
bool StartedSegments::WaitFor(int32_t id, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ids_.count(id) != 0; });
}

// Members are initialised in the order the class declares them, not the order written here. The
// listener is built from start_ and started_segments_, so both have to be declared before it.
ScenarioRunner::ScenarioRunner(Scenario scenario, FILE* trace, FILE* dump,
                               JsonListener::LineObserver observer)
    : scenario_(std::move(scenario)),
      start_(JsonListener::Clock::now()),
      listener_(ndk::SharedRefBase::make<JsonListener>(
              trace, start_,
              [segments = started_segments_, observer = std::move(observer)](const Json& line) {
                  // The segments are recorded before the caller's observer runs, so an observer
                  // reacting to a started aggregation finds it already known to WaitFor.
                  segments->Observe(line);
                  if (observer) observer(line);
              })),
      dump_(dump) {}

// Also cleans up after a Run that returned early, when hub_ may still be null. The watcher thread
// uses hub_, so it is joined before the hub is stopped. After a complete Run the watcher and the
// feature override are already gone and their calls do nothing.
ScenarioRunner::~ScenarioRunner() {
    StopWatchingConnection();
    StopTicking();
    if (hub_) hub_->Stop();
    ClearFeatures();
}

// Returns 1 only when the setup fails. A hub that does not connect in time, a refused call or a
// wait that times out is reported in its line, and the run still ends with 0.
int ScenarioRunner::Run() {
    listener_->PrintLine({{"scenario", scenario_.name},
                          {"device_type", scenario_.device_type},
                          {"time_scale", scenario_.person.time_scale},
                          {"host_root", hostroot::Root()}});
    // Read by the daemon's device information when its clients are created.
    setenv("HEALTHSERVICES_DEVICE_TYPE", std::to_string(scenario_.device_type).c_str(), 1);
    // The flags are overridden before StartService, so the daemon already finds them in place when
    // it starts.
    ApplyFeatures();
    if (scenario_.WritesDebugLog()) {
        // The directory is there before the daemon starts watching it.
        debug_log_writer_ = std::make_unique<DebugLogWriter>(PersonModel(scenario_.person.model));
        if (debug_log_writer_->Directory().empty()) {
            listener_->PrintLine({{"error", "the debug-log directory cannot be created"}});
            return 1;
        }
    }
    // The hub goes first, so its socket exists when the daemon begins to connect; if the hub
    // fails, the service is not started at all.
    if (!StartHub() || !StartService()) return 1;

    // A bare connection is not enough: the daemon must also have asked for the nanoapp list at
    // least once. On timeout the result is false and the steps run anyway.
    const bool connected = hub_->WaitUntil(
            [](const ContextHubSimulator::Traffic& traffic) {
                return traffic.connected && traffic.list_requests > 0;
            },
            kConnectTimeout);
    listener_->PrintLine({{"service", kHealthServicesInstance}, {"hub_connected", connected}});
    // This snapshot is the watcher's baseline. A change between here and the thread's first look
    // still differs from it and is therefore reported.
    const ContextHubSimulator::Traffic traffic = hub_->GetTraffic();
    WatchConnection(traffic.connected, traffic.connections);

    // From here on the person moves and the nanoapps measure, whether tracked or not.
    const auto interval = scenario_.person.TickInterval();
    for (Peer& peer : peers_) {
        std::visit([interval](auto& nanoapp) { nanoapp->StartTicking(interval); }, peer.nanoapp);
    }
    for (const Step& step : scenario_.steps) RunStep(step);

    // Joining the watcher first keeps its connection lines out of the summaries below. The hub
    // itself keeps running until the destructor, so the dump is taken with the simulator still up.
    StopWatchingConnection();
    StopTicking();
    PrintWhatFollowersHeard();
    PrintDump();
    ClearFeatures();
    return 0;
}

// Turns on the capability flags the scenario names. With features of just "offloading" and a
// debug-log step, both "offloading" and "ppg_foundation" are switched on and printed. With nothing
// to switch on, no override is made and no line is printed.
void ScenarioRunner::ApplyFeatures() {
    std::vector<std::string> features = scenario_.features;
    // No device type has PPG foundation data, which a scenario writing debug-log files needs.
    if (scenario_.WritesDebugLog() &&
        std::find(features.begin(), features.end(), "ppg_foundation") == features.end()) {
        features.push_back("ppg_foundation");
    }
    if (features.empty()) return;
    // Starts from the current flags, so a feature list can only turn flags on; those it does not
    // name keep their values.
    implementation::CapabilityFlags flags = implementation::GetCapabilityFlags();
    for (const std::string& feature : features) {
        if (feature == "offloading") flags.offloading_enabled_ = true;
        if (feature == "ppg_foundation") flags.ppg_foundation_enabled_ = true;
    }
    implementation::OverrideCapabilityFlagsForTest(flags);
    overrides_capability_flags_ = true;
    listener_->PrintLine({{"features", features}});
}

// Called at the end of Run and again from the destructor. The member flag makes the second call do
// nothing, and keeps a run that overrode nothing from touching the override.
void ScenarioRunner::ClearFeatures() {
    if (!overrides_capability_flags_) return;
    implementation::OverrideCapabilityFlagsForTest(std::nullopt);
    overrides_capability_flags_ = false;
}

// Meant to run after ticking has stopped. Workout followers are printed first, in the order of the
// scenario, and the heart-rate configuration nanoapp after them in a second pass.
void ScenarioRunner::PrintWhatFollowersHeard() {
    for (const Peer& peer : peers_) {
        const auto* follower = std::get_if<std::shared_ptr<WorkoutFollowerNanoapp>>(&peer.nanoapp);
        if (follower == nullptr) continue;
        const WorkoutFollowerNanoapp& nanoapp = **follower;
        Json line = {{"nanoapp", WorkoutFollowerNanoapp::NameOf(nanoapp.kind())},
                     {"heard", nanoapp.Heard()}};
        if (nanoapp.kind() == WorkoutFollowerNanoapp::Kind::kWaterDetection) {
            line["in_water_ms"] = nanoapp.InWaterMs();
        }
        // The key is left out when there are no errors, so its presence alone tells a reader that
        // something went wrong.
        if (const auto errors = nanoapp.ProtocolErrors(); !errors.empty()) {
            line["protocol_errors"] = errors;
        }
        listener_->PrintLine(line);
    }
    // The heart-rate configuration nanoapp follows workouts too, on the distance_elevation
    // protocol: what it heard, with each start's exercise type, mode and GPS flag.
    for (const Peer& peer : peers_) {
        // The app number is needed because distance, elevation and auto-pause use the same peer
        // type. The type check below is needed too, since the number comes from the scenario and
        // may belong to a nanoapp of another kind.
        if (peer.app_number != kHeartRateConfigurationAppNumber) continue;
        const auto* nanoapp = std::get_if<std::shared_ptr<DistanceElevationPeer>>(&peer.nanoapp);
        if (nanoapp == nullptr) continue;
        Json requests = Json::array();
        for (const auto& request : (*nanoapp)->WorkoutRequests()) {
            using Kind = DistanceElevationNanoapp::WorkoutRequest::Kind;
            std::string text = DistanceElevationNanoapp::WorkoutRequestName(request.kind);
            // Only a start and a resume get details. A resume with workout mode 2 and GNSS on
            // becomes the request name, the exercise type name and then "mode 2 gps"; other kinds
            // give the request name alone.
            if (request.kind == Kind::kStart || request.kind == Kind::kResume) {
                text += " " + ::exercise_type::ExerciseType_Name(request.exercise_type) +
                        " mode " + std::to_string(request.workout_mode) +
                        (request.gnss_enabled ? " gps" : "");
            }
            requests.push_back(text);
        }
        listener_->PrintLine({{"nanoapp", "heart rate configuration"}, {"heard", requests}});
    }
}

// Creates one nanoapp for each entry of the scenario, registers it with the hub and remembers it
// in peers_, then opens the hub's socket. Returns false, after printing the reason, when an id is
// refused or the socket cannot be created.
bool ScenarioRunner::StartHub() {
    hub_ = std::make_unique<ContextHubSimulator>();
    PersonModel person(scenario_.person.model);
    // The nanoapps share the coprocessor's clock, so values measured at the same instant carry
    // the same timestamp whichever nanoapp sends them. The threshold nanoapp decides on what was
    // measured at an instant, so its reports are stamped a microsecond after it: the values of
    // the instant a segment's goal is reached still belong to that segment.
    const uint64_t clock_start_ns = static_cast<uint64_t>(android::elapsedRealtimeNano());
    constexpr uint64_t kDecisionDelayNs = 1000;
    for (const NanoappConfig& config : scenario_.nanoapps) {
        Peer peer;
        peer.app_number = config.app_number;
        std::shared_ptr<SimulatedNanoapp> added;
        // Keeps the same object twice: as the base type for the hub, and as its concrete type in
        // the peer's variant, which later calls such as StartTicking and ResetState go through.
        const auto add = [&](auto nanoapp) {
            added = nanoapp;
            peer.nanoapp = nanoapp;
        };
        // Every kind measures the person at the scenario's sample period on the shared clock.
        const auto options_for = [&](auto options, uint64_t start_ns = 0) {
            options.sample_period_ms = scenario_.person.sample_period_ms;
            options.start_time_ns = start_ns != 0 ? start_ns : clock_start_ns;
            return options;
        };
        switch (config.kind) {
            case NanoappConfig::Kind::kHmo:
                add(std::make_shared<HmoPeer>(MakeNanoappId(config.app_number),
                                              config.canonical_types, person,
                                              options_for(HmoNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kThreshold:
                add(std::make_shared<ThresholdNanoapp>(
                        person, options_for(ThresholdNanoapp::Options{},
                                            clock_start_ns + kDecisionDelayNs)));
                break;
            case NanoappConfig::Kind::kMetricsManager: {
                auto options = options_for(MetricsManagerNanoapp::Options{});
                // A missing list and an empty one differ: without a list the default totals stay,
                // while an empty list clears them and the nanoapp is left with none.
                if (config.segment_totals) {
                    options.segment_totals.clear();
                    for (const std::string& name : *config.segment_totals) {
                        // Checked when the scenario was read.
                        if (const auto total = MetricsManagerNanoapp::TotalNamed(name)) {
                            options.segment_totals.insert(*total);
                        }
                    }
                }
                add(std::make_shared<MetricsManagerNanoapp>(person, options));
                break;
            }
            case NanoappConfig::Kind::kTrajectory: {
                auto options = options_for(TrajectoryNanoapp::Options{});
                if (config.route) options.route = *config.route;
                add(std::make_shared<TrajectoryNanoapp>(person, options));
                break;
            }
            case NanoappConfig::Kind::kCardioLoad:
                add(std::make_shared<CardioLoadNanoapp>(person,
                                                        options_for(CardioLoadNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kAlgoLib:
                add(std::make_shared<AlgoLibNanoapp>(person,
                                                     options_for(AlgoLibNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kNighttimeSpo2:
            case NanoappConfig::Kind::kSkinTemp:
            case NanoappConfig::Kind::kUdpa: {
                // The last branch takes whatever is not matched before it, so a kind added to
                // these case labels needs a branch of its own here or it would run as kUdpa.
                const auto kind = config.kind == NanoappConfig::Kind::kNighttimeSpo2
                                          ? OemAlwaysOnNanoapp::Kind::kNighttimeSpo2
                                  : config.kind == NanoappConfig::Kind::kSkinTemp
                                          ? OemAlwaysOnNanoapp::Kind::kSkinTemp
                                          : OemAlwaysOnNanoapp::Kind::kUdpa;
                add(std::make_shared<OemAlwaysOnNanoapp>(
                        kind, person, options_for(OemAlwaysOnNanoapp::Options{})));
                break;
            }
            case NanoappConfig::Kind::kWaterDetection:
            case NanoappConfig::Kind::kOffloading:
                add(std::make_shared<WorkoutFollowerNanoapp>(
                        config.kind == NanoappConfig::Kind::kWaterDetection
                                ? WorkoutFollowerNanoapp::Kind::kWaterDetection
                                : WorkoutFollowerNanoapp::Kind::kOffloading,
                        person, options_for(WorkoutFollowerNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kActivityRecognition:
                add(std::make_shared<ActivityRecognitionNanoapp>(
                        person, options_for(ActivityRecognitionNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kDistance:
            case NanoappConfig::Kind::kElevation:
                add(std::make_shared<DistanceElevationPeer>(
                        config.kind == NanoappConfig::Kind::kDistance
                                ? DistanceElevationNanoapp::Kind::kDistance
                                : DistanceElevationNanoapp::Kind::kElevation,
                        person, options_for(DistanceElevationNanoapp::Options{})));
                break;
            case NanoappConfig::Kind::kAutoPause:
            case NanoappConfig::Kind::kHeartRateConfiguration:
                add(std::make_shared<DistanceElevationPeer>(
                        config.kind == NanoappConfig::Kind::kAutoPause
                                ? DistanceElevationNanoapp::Kind::kAutoPause
                                : DistanceElevationNanoapp::Kind::kHeartRateConfiguration,
                        person, options_for(DistanceElevationNanoapp::Options{})));
                break;
        }
        // The algorithm library and an hmo nanoapp play one id (the scenario reader allows no
        // other pair): the hub gives each the messages of its own protocol.
        bool shared = false;
        // The new peer is not in peers_ yet, so a match here is an entry listed earlier with the
        // same app number.
        if (FindPeer(config.app_number) != nullptr) {
            const bool algo_lib = config.kind == NanoappConfig::Kind::kAlgoLib;
            shared = hub_->ShareNanoappId(
                    added, [algo_lib](uint32_t type, const std::vector<uint8_t>& payload) {
                        // The filter accepts a message when its protocol matches the newcomer. If
                        // the algorithm library is listed second, algo_lib is true and it gets
                        // what IsRequest recognises; if the hmo nanoapp is second, it gets the
                        // rest.
                        return AlgoLibNanoapp::IsRequest(type, payload) == algo_lib;
                    });
        }
        // A nanoapp that shares an id skips AddNanoapp, so its own enabled setting is not applied.
        // If sharing is refused, the normal registration is tried, and its refusal ends the setup.
        if (!shared && !hub_->AddNanoapp(added, config.enabled)) {
            listener_->PrintLine(
                    {{"error", "nanoapp " + FormatAppNumber(config.app_number) + " listed twice"}});
            return false;
        }
        peers_.push_back(std::move(peer));
    }
    // Done after the loop, so the threshold and distance nanoapps may be listed in either order,
    // and before the hub starts, so the link exists when messages can first arrive.
    LinkThresholdToWorkout();
    if (!hub_->Start()) {
        listener_->PrintLine(
                {{"error", "the context hub socket cannot be created at " + hub_->SocketPath()}});
        return false;
    }
    altitude_service_ = SimAltitudeService::Register();
    return true;
}

// Starts the daemon, fetches its binder interface and registers the listener. Failing to start or
// to find the interface ends the run; a refused listener is only printed, and the steps still run.
bool ScenarioRunner::StartService() {
    if (!implementation::StartHealthServices()) {
        listener_->PrintLine({{"error", "the service did not start (see the log)"}});
        return false;
    }
    // Lowered only after startup, so the informational messages of the start itself still reach
    // the log.
    if (quiet_log_after_startup_) __android_log_set_minimum_priority(ANDROID_LOG_WARN);
    // waitForService blocks until the instance is registered and returns a reference of its own,
    // which SpAIBinder takes over and releases. The result is null when the binder does not offer
    // this interface.
    service_ = hal::IHealthServices::fromBinder(
            ndk::SpAIBinder(AServiceManager_waitForService(kHealthServicesInstance)));
    if (!service_) {
        listener_->PrintLine({{"error", "the service manager has no IHealthServices"}});
        return false;
    }
    const ndk::ScopedAStatus status = service_->setDataListener(listener_);
    Json line = {{"call", "setDataListener"}, {"ok", status.isOk()}};
    if (!status.isOk()) line["status"] = status.getDescription();
    listener_->PrintLine(line);
    return true;
}

void ScenarioRunner::RunStep(const Step& step) {
    // Times count from the construction of the runner, not from the start of Run. A time already
    // past does not wait: a step with at_ms 5000, reached 6200 ms after the start, runs at once
    // and later steps are not shifted.
    if (step.at_ms) std::this_thread::sleep_until(start_ + std::chrono::milliseconds(*step.at_ms));
    switch (step.kind) {
        case Step::Kind::kCall:
            RunCall(step);
            break;
        case Step::Kind::kWait:
            listener_->PrintLine({{"wait_ms", step.wait_ms}});
            std::this_thread::sleep_for(std::chrono::milliseconds(step.wait_ms));
            break;
        case Step::Kind::kWaitForFlush: {
            // As with the other two wait steps, a timeout prints ok as false and the scenario goes
            // on with the next step.
            const bool completed = listener_->WaitForFlushCompleted(
                    step.flush_id, std::chrono::milliseconds(step.timeout_ms));
            listener_->PrintLine({{"wait_for_flush", step.flush_id}, {"ok", completed}});
            break;
        }
        case Step::Kind::kWaitForAutoExercise: {
            const bool arrived = listener_->WaitForAutoExerciseEvent(
                    step.auto_exercise_event, std::chrono::milliseconds(step.timeout_ms));
            listener_->PrintLine(
                    {{"wait_for_auto_exercise", step.auto_exercise_event}, {"ok", arrived}});
            break;
        }
        case Step::Kind::kWaitForAggregation: {
            const bool started = started_segments_->WaitFor(
                    step.aggregation_id, std::chrono::milliseconds(step.timeout_ms));
            listener_->PrintLine({{"wait_for_aggregation", step.aggregation_id}, {"ok", started}});
            break;
        }
        case Step::Kind::kFault:
            InjectFault(step);
            break;
        case Step::Kind::kDebugLog:
            WriteDebugLog(step);
            break;
    }
}

// Relies on the writer that Run creates when the scenario writes debug logs.
void ScenarioRunner::WriteDebugLog(const Step& step) {
    const char* ending = "complete";
    if (step.debug_log_ending == DebugLogWriter::Ending::kNoStop) ending = "no_stop";
    if (step.debug_log_ending == DebugLogWriter::Ending::kCutRecord) ending = "cut_record";
    const size_t whole =
            debug_log_writer_->WriteSet(step.debug_log_records, step.debug_log_ending).size();
    Json line = {{"debug_log", ending}, {"records", step.debug_log_records}};
    // What the daemon should deliver of it (a set without its stop: nothing yet).
    if (step.debug_log_ending != DebugLogWriter::Ending::kNoStop) {
        const bool cut = step.debug_log_ending == DebugLogWriter::Ending::kCutRecord;
        // A cut set loses its last record: of 10 records written with the ending kCutRecord, 9
        // should be whole, while a complete set should have all 10.
        const size_t expected = step.debug_log_records - (cut ? 1 : 0);
        line["whole_records"] = whole;
        line["ok"] = whole == expected;
    }
    listener_->PrintLine(line);
}

// Makes the step's call as often as asked and folds the answers into one line. Of 5 calls with the
// second and fourth refused, the line has ok false, refused 2 and the status of the second. The
// result is shared by the repeats, so a later call may overwrite what an earlier one stored.
void ScenarioRunner::RunCall(const Step& step) {
    Json result;
    // A repeated call prints one line: whether every call succeeded, the first refusal, how many
    // were refused, and the longest answer.
    std::optional<ndk::ScopedAStatus> refusal;
    uint32_t refused = 0;
    std::chrono::milliseconds longest{0};
    for (uint32_t i = 0; i < step.repeat; ++i) {
        const auto called_at = std::chrono::steady_clock::now();
        ndk::ScopedAStatus status = step.call(*service_, listener_, &result);
        // The steady clock is not affected by changes of the wall clock. The cast drops fractions,
        // so a call of 1.9 ms counts as 1.
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - called_at));
        if (!status.isOk()) {
            ++refused;
            if (!refusal) refusal = std::move(status);
        }
    }
    // How long the service took to answer: a stalled peer must cost a failed request, never a
    // caller held for good.
    Json line = {{"call", step.name}, {"ok", !refusal}, {"call_ms", longest.count()}};
    if (step.repeat > 1) {
        line["repeat"] = step.repeat;
        line["refused"] = refused;
    }
    if (refusal) line["status"] = refusal->getDescription();
    if (!result.is_null()) line["result"] = std::move(result);
    listener_->PrintLine(line);
}

// Applies one fault and prints a line for it. Faults whose call gives no answer leave ok at true,
// so for them it means only that the fault was set. Kinds that concern one nanoapp need app_number
// to be set, as it is read without a check.
void ScenarioRunner::InjectFault(const Step& step) {
    const FaultConfig& fault = step.fault;
    Json line = {{"fault", step.name}};
    bool ok = true;
    switch (fault.kind) {
        case FaultConfig::Kind::kDropConnection:
            ok = hub_->DropConnection();
            break;
        case FaultConfig::Kind::kRefuseConnections:
            line["duration_ms"] = fault.duration_ms;
            hub_->RefuseConnectionsFor(std::chrono::milliseconds(fault.duration_ms));
            break;
        case FaultConfig::Kind::kDisableNanoapp:
        case FaultConfig::Kind::kEnableNanoapp: {
            const bool enable = fault.kind == FaultConfig::Kind::kEnableNanoapp;
            line["nanoapp"] = FormatAppNumber(*fault.app_number);
            ok = hub_->SetNanoappEnabled(MakeNanoappId(*fault.app_number), enable);
            // A disabled nanoapp is not running: whatever it was doing is gone (for every
            // nanoapp playing the id). It keeps its clock, so that its timestamps go on where
            // they would have been.
            for (Peer& peer : peers_) {
                if (enable || peer.app_number != *fault.app_number) continue;
                std::visit([](auto& nanoapp) { nanoapp->ResetState(); }, peer.nanoapp);
            }
            break;
        }
        case FaultConfig::Kind::kWithholdFlushAnswers:
            line["nanoapp"] =
                    fault.app_number ? Json(FormatAppNumber(*fault.app_number)) : Json("all");
            line["enabled"] = fault.withhold;
            for (Peer& peer : peers_) {
                // Without an app number the setting goes to every peer, which is why the line says
                // "all".
                if (fault.app_number && peer.app_number != *fault.app_number) continue;
                std::visit([&](auto& nanoapp) { nanoapp->SetWithholdFlushAnswers(fault.withhold); },
                           peer.nanoapp);
            }
            break;
        case FaultConfig::Kind::kStopReading:
            line["enabled"] = fault.stalled;
            // The scenario states the stall and the hub takes the opposite, so a later step with
            // stalled false lets the hub read again.
            hub_->SetReading(!fault.stalled);
            break;
        case FaultConfig::Kind::kSendMalformed:
            switch (fault.malformed) {
                case FaultConfig::Malformed::kContainer:
                    line["kind"] = "container";
                    ok = hub_->SendMalformed();
                    break;
                case FaultConfig::Malformed::kTruncated:
                    line["kind"] = "truncated";
                    line["nanoapp"] = FormatAppNumber(*fault.app_number);
                    ok = hub_->SendTruncated(MakeNanoappId(*fault.app_number), fault.message_type,
                                             fault.payload);
                    break;
                case FaultConfig::Malformed::kPayload:
                    line["kind"] = "payload";
                    line["nanoapp"] = FormatAppNumber(*fault.app_number);
                    ok = hub_->SendNanoappMessage(MakeNanoappId(*fault.app_number),
                                                  fault.message_type, fault.payload);
                    break;
            }
            break;
    }
    line["ok"] = ok;
    listener_->PrintLine(line);
}

void ScenarioRunner::PrintDump() {
    // Nothing more from the listener: the dump is printed in one piece after the last line.
    listener_->Silence();
    listener_->PrintLine({{"dump", kHealthServicesInstance}});
    // The whole text is collected before anything is written, and written with its length, so that
    // a zero byte in the dump does not cut it short.
    dump_text_ = ReadDump(*service_);
    std::fwrite(dump_text_.data(), 1, dump_text_.size(), dump_);
    std::fflush(dump_);
}

void ScenarioRunner::WatchConnection(bool connected, uint32_t connections) {
    // Set before the thread exists; otherwise the loop could find it false and end at once.
    watch_connection_ = true;
    // The thread works on its own copies of the last known state. They are mutable because each
    // reported change becomes the baseline for the next comparison.
    connection_watcher_ = std::thread([this, connected, connections]() mutable {
        uint32_t seen = connections;
        while (watch_connection_) {
            ContextHubSimulator::Traffic now;
            // The predicate fills now only when it returns true, so now may be read only if
            // changed is true. The short limit returns control to the loop, which can then see the
            // stop flag.
            const bool changed = hub_->WaitUntil(
                    [&](const ContextHubSimulator::Traffic& traffic) {
                        if (traffic.connected == connected && traffic.connections == seen) {
                            return false;
                        }
                        now.connected = traffic.connected;
                        now.connections = traffic.connections;
                        return true;
                    },
                    kWatchSlice);
            if (!changed) continue;
            // A new connection means the previous one ended, even when the watcher did not see
            // the moment in between.
            if (connected && (!now.connected || now.connections != seen)) {
                listener_->PrintLine({{"hub_connection", "lost"}});
            }
            if (now.connected && now.connections != seen) {
                listener_->PrintLine(
                        {{"hub_connection", "back"}, {"connections", now.connections}});
            }
            connected = now.connected;
            seen = now.connections;
        }
    });
}

// The flag has to be cleared before the join, which then waits for about one watch slice at most.
// Without a running thread, as after an early failure or on a second call, there is nothing to
// join.
void ScenarioRunner::StopWatchingConnection() {
    watch_connection_ = false;
    if (connection_watcher_.joinable()) connection_watcher_.join();
}

void ScenarioRunner::StopTicking() {
    for (Peer& peer : peers_) {
        std::visit([](auto& nanoapp) { nanoapp->StopTicking(); }, peer.nanoapp);
    }
}

// Gives the threshold nanoapp a function that reads the distance nanoapp's progress. If the
// scenario lacks either of them, nothing is linked.
void ScenarioRunner::LinkThresholdToWorkout() {
    // The threshold nanoapp learns the workout's distance and active time from the distance
    // nanoapp, as on the watch it is fed by the other nanoapps.
    const uint64_t distance_id =
            DistanceElevationNanoapp::AppIdOf(DistanceElevationNanoapp::Kind::kDistance);
    std::shared_ptr<ThresholdNanoapp> threshold;
    std::shared_ptr<DistanceElevationPeer> distance;
    for (Peer& peer : peers_) {
        if (auto* found = std::get_if<std::shared_ptr<ThresholdNanoapp>>(&peer.nanoapp)) {
            threshold = *found;
        }
        // The type alone does not decide, as elevation, auto-pause and heart-rate configuration
        // are held the same way; the app id singles out the distance nanoapp.
        if (auto* found = std::get_if<std::shared_ptr<DistanceElevationPeer>>(&peer.nanoapp);
            found && (*found)->AppId() == distance_id) {
            distance = *found;
        }
    }
    if (!threshold || !distance) return;
    // The function owns a share of the distance nanoapp, so that one lives at least as long as the
    // function. It asks anew on each call, giving current figures, and returns nothing when there
    // is no workout.
    threshold->SetWorkoutSource([distance]() -> std::optional<ThresholdNanoapp::WorkoutProgress> {
        const auto workout = distance->Workout();
        if (!workout) return std::nullopt;
        return ThresholdNanoapp::WorkoutProgress{workout->active_ms, workout->distance_m};
    });
}

// Returns null when no peer has the number. When two peers play one id, the one listed first is
// returned, so code that must reach both has to go through peers_ itself, as the faults do.
ScenarioRunner::Peer* ScenarioRunner::FindPeer(uint32_t app_number) {
    for (Peer& peer : peers_) {
        if (peer.app_number == app_number) return &peer;
    }
    return nullptr;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
