/*
 * Runs a randomised endurance test of the health services daemon against a simulated sensor hub in
 * the same process. One driver thread lays out a timed schedule from a seed, starts the hub and
 * then the daemon, opens passive and workout tracking, and works through the schedule's faults,
 * workout changes and flushes. After a reconnection or a workout change it compares the nanoapps'
 * own state and the hub's traffic record with the workout state the driver last set through the
 * service. Samples and flush completions are gathered by the listener, and failed checks go to a
 * shared log whose count decides the result. The order matters: the hub listens before the daemon
 * starts, and all faults are lifted before the closing checks.
 */
#include "sim/SoakRun.h"

#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <android/binder_manager.h>
#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "HealthServices.h"
#include "NanoappIds.h"
#include "ServiceStartup.h"
#include "distance_elevation.pb.h"
#include "hmo_msg.pb.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DistanceElevationNanoapp.h"
#include "sim/FlushWithholdingNanoapp.h"
#include "sim/HmoNanoapp.h"
#include "sim/PersonModel.h"
#include "sim/SimAltitudeService.h"
#include "sim/SoakChecks.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

namespace msg = ::hmo::msg;
namespace de = ::distance_elevation;
using Clock = std::chrono::steady_clock;
using implementation::MakeNanoappId;
using std::chrono::milliseconds;

// How long the daemon may take to connect again once the hub accepts, and to bring its
// nanoapps back to the platform's state.
constexpr milliseconds kReconnectLimit{10000};
// Used by CheckNanoappsFollow as the time from its first look to its last. With a poll every 20 ms
// that is at most about 500 looks before the mismatch is reported.
constexpr milliseconds kReplayLimit{10000};
// The flush timeout of the daemon plus slack: the longest a served flush may wait.
constexpr milliseconds kFlushLimit{6000};
// Quiet on the listener for this long means the last batch formed before an outage is out.
constexpr milliseconds kQuietListener{1300};
// How often the driver looks again while it waits for the nanoapps to follow.
constexpr milliseconds kPollSlice{20};
// The resident memory at the end may exceed the baseline by this fraction.
constexpr double kMemoryGrowthAllowed = 0.10;

// Starting, pausing, resuming, stopping and flushing a workout all take their types from here, so
// the calls cover the same set. Heart rate is appended separately and is not among the totals that
// Finish expects to keep arriving.
std::vector<hal::DataType> WorkoutTypes() {
    std::vector<hal::DataType> types(kSoakWorkoutTotals.begin(), kSoakWorkoutTotals.end());
    types.push_back(hal::DataType::HEART_RATE_BPM);
    return types;
}
std::vector<hal::DataType> PassiveTypes() {
    return std::vector<hal::DataType>(kSoakPassiveTotals.begin(), kSoakPassiveTotals.end());
}

using HmoPeer = FlushWithholdingNanoapp<HmoNanoapp>;
using DistanceElevationPeer = FlushWithholdingNanoapp<DistanceElevationNanoapp>;

// One nanoapp of the simulated hub, and what the soak knows of it.
struct Peer {
    // The name goes into progress lines and failure texts; the hub itself is addressed by app_id.
    std::string name;
    uint64_t app_id = 0;
    // Exactly one of these two pointers must be set. Nanoapp() dereferences `distance` without a
    // test when `hmo` is null, and NanoappMismatches makes the same choice.
    std::shared_ptr<HmoPeer> hmo;                     // one of the two
    std::shared_ptr<DistanceElevationPeer> distance;  // is set
    // A type listed here must be tracked always-on, and must be tracked for the workout exactly
    // while there is one. A type that the nanoapp offers but that is not listed is left out of the
    // check.
    std::vector<msg::CanonicalType> checked_types;    // hmo: the types whose state is checked
    // What the hub has loaded at this moment. It differs from known_enabled between a reload and
    // the daemon's next connection, and the nanoapp is checked only when both are true.
    bool enabled = true;
    // Listed as enabled at the daemon's last connection: the daemon knows it is there.
    bool known_enabled = true;

    // The cast gives both branches of the conditional one common type, as the two wrappers are
    // unrelated template instances. The methods below are const although they change the nanoapp:
    // constness covers the pointers, not what they point to, so a `const Peer&` is enough to drive
    // one.
    SimulatedNanoapp& Nanoapp() const {
        return hmo ? static_cast<SimulatedNanoapp&>(*hmo) : *distance;
    }
    void SetWithholdFlushAnswers(bool withhold) const {
        if (hmo) hmo->SetWithholdFlushAnswers(withhold);
        if (distance) distance->SetWithholdFlushAnswers(withhold);
    }
    void ResetState() const {
        if (hmo) hmo->ResetState();
        if (distance) distance->ResetState();
    }
    void StartTicking(milliseconds interval) const {
        if (hmo) hmo->StartTicking(interval);
        if (distance) distance->StartTicking(interval);
    }
    void StopTicking() const {
        if (hmo) hmo->StopTicking();
        if (distance) distance->StopTicking();
    }
};

// The platform's side of the workout, advanced only after the service has accepted the call. It is
// the reference the nanoapps are compared with, so a refused pause leaves kRunning as the expected
// state.
enum class WorkoutState { kNone, kRunning, kPaused };

const char* Name(WorkoutState state) {
    switch (state) {
        case WorkoutState::kNone:
            return "none";
        case WorkoutState::kRunning:
            return "running";
        case WorkoutState::kPaused:
            return "paused";
    }
    return "?";
}

// One step of the schedule.
struct Event {
    // Start and end kinds are scheduled as separate events, so other events can run between them.
    // An outage is one event, because Drop carries it through from the refusal to the reconnection
    // check.
    enum class Kind {
        kDrop,        // the hub drops the connection; the daemon reconnects
        kOutage,      // the hub drops the connection and refuses it for a while, during
                      // which the platform changes the workout (`change`)
        kChange,      // the platform changes the workout while connected
        kStallStart,  // the hub stops reading
        kStallEnd,
        kDisable,        // nanoapp `peer` is unloaded (forgets everything)
        kEnable,         // ... and loaded again
        kWithholdStart,  // nanoapp `peer` (or all, when peer < 0) withholds flush answers
        kWithholdEnd,
        kMalformed,  // a malformed message of kind `variant`, from nanoapp `peer`
        kFlush,
    };
    // Read only for kOutage and kChange events; other kinds leave it at its default.
    enum class Change { kPause, kResume, kRestart };

    // Milliseconds after start_, the time the Impl was constructed, so the set-up time counts as
    // well. An event whose time has passed runs at once.
    int64_t at_ms = 0;
    Kind kind = Kind::kFlush;
    // An index into peers_ in the order StartHub fills it: 0 distance, 1 elevation, 2 sensor
    // publisher, 3 wellness. Only a withholding event may carry -1; the other kinds that use it
    // index the vector directly.
    int peer = -1;
    int variant = 0;
    int64_t duration_ms = 0;
    Change change = Change::kPause;
};

const char* Name(Event::Change change) {
    switch (change) {
        case Event::Change::kPause:
            return "pause";
        case Event::Change::kResume:
            return "resume";
        case Event::Change::kRestart:
            return "restart";
    }
    return "?";
}

}  // namespace

// Reads the process's own status file. Simulator, daemon and test share the process, so the figure
// covers all three. The result is 0 when the file cannot be read or has no such line, and Finish
// takes a baseline of 0 as not measured.
uint64_t ResidentMemoryKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the six characters of the label. For "VmRSS:   20480 kB",
        // strtoull skips the blanks, stops at the unit and gives 20480.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Reported next to the resident memory but held to no limit. It helps to tell live allocations
// from pages the allocator merely keeps.
uint64_t HeapInUseKb() {
    // The fields are bytes of type size_t, so a large heap does not wrap them as it would the int
    // fields of the older mallinfo.
    const struct mallinfo2 info = mallinfo2();
    return (info.uordblks + info.hblkhd) / 1024;
}

// The run's state. Everything is used by the driver (the thread of Run) only, except the
// listener and the failure log, which synchronise themselves.
class SoakRun::Impl {
  public:
    // The initialisers depend on the order in which the members are declared: failures_ needs
    // options_ and start_, and listener_ takes the address of failures_. Moving one of these
    // declarations changes what the others see.
    explicit Impl(SoakOptions options)
        : options_(std::move(options)),
          start_(Clock::now()),
          failures_(options_.progress, start_),
          listener_(ndk::SharedRefBase::make<SoakListener>(&failures_)) {
        // A seed of 0 asks for a random one. The shift binds tighter than the OR, so bit 32 is set
        // above the 32 random bits and the chosen seed cannot be 0. It is kept in the figures, so
        // passing the printed value back gives the same draws.
        figures_.seed = options_.seed != 0 ? options_.seed : std::random_device{}() | 1ULL << 32;
        random_.seed(figures_.seed);
    }

    // Ticking ends first, so that no nanoapp produces samples for a hub that is stopping. The hub
    // pointer is null when Run did not get as far as StartHub. The members then go in reverse
    // order of declaration, the daemon before the nanoapps and the hub object.
    ~Impl() {
        for (const Peer& peer : peers_) peer.StopTicking();
        if (hub_) hub_->Stop();
    }

    bool Run();
    // Refreshes the failure texts and their count from the log at each call. The reference is to
    // the one figures_ object, so a later call changes what an earlier caller still holds. The
    // other figures are filled in as the run goes on, many of them only in Finish.
    const SoakFigures& Figures() const {
        figures_.failures = failures_.Kept();
        figures_.failure_count = failures_.Count();
        return figures_;
    }
    void PrintFigures(FILE* out) const;

  private:
    // Set-up.
    [[nodiscard]] bool StartHub();
    [[nodiscard]] bool StartService();
    [[nodiscard]] bool StartTrackingAll(bool with_offsets);
    std::vector<Event> MakeSchedule();

    // Steps.
    void RunEvent(const Event& event);
    // Without an outage the connection is just cut. With one, the hub also refuses connections for
    // the event's duration and the event's workout change is made in that time.
    void Drop(std::optional<Event> outage);
    void ApplyChange(Event::Change change);
    void AskFlush();
    void SendMalformed(const Event& event);
    void Finish();

    // Checks.
    // Waits for the daemon's next connection after `connections` and for the nanoapps to be
    // in the platform's state, counting from traffic message `since`.
    void CheckReconnection(uint32_t connections, size_t since, const std::string& what);
    // Waits until every nanoapp the daemon knows is in the platform's state, counting from
    // traffic message `since`; `replayed`: the daemon connected again after `since`, so
    // everything it keeps must have been sent again.
    void CheckNanoappsFollow(size_t since, bool replayed, const std::string& what);
    // The mismatches between the nanoapps and the platform's state (empty: none).
    std::string NanoappMismatches(size_t since, bool replayed);
    // Called after every scheduled event, so a stuck flush is reported during the run and not only
    // at its end.
    void CheckOldFlushes();
    void TakeMemoryBaselineWhenDue();

    // A service call: timed against the limit; a refusal counts and, when `must_succeed`,
    // fails the check.
    template <typename CallFn>
    bool Call(const char* name, bool must_succeed, CallFn&& call);

    int64_t ElapsedMs() const {
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count();
    }
    // Both ends are included. An upper bound below the lower one is raised to it, because the
    // distribution requires low <= high: Uniform(5, 3) gives 5.
    int64_t Uniform(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, std::max(low, high))(random_);
    }
    // The number of messages the hub has recorded so far. Taken before an action, it marks where
    // the traffic caused by that action begins.
    size_t TrafficSize() const;

    const SoakOptions options_;
    const Clock::time_point start_;
    mutable SoakFigures figures_;  // the failures are copied in when read
    SoakFailureLog failures_;
    const std::shared_ptr<SoakListener> listener_;
    // The only source of chance after the seed. The schedule is drawn first, then the workout
    // offsets, then the malformed bytes as their events come up. An added draw shifts all later
    // ones, so a known seed would then give another run.
    std::mt19937_64 random_;

    std::unique_ptr<ContextHubSimulator> hub_;
    std::vector<Peer> peers_;
    std::shared_ptr<SimAltitudeService> altitude_service_;
    std::shared_ptr<implementation::HealthServices> daemon_;
    std::shared_ptr<hal::IHealthServices> service_;

    // Changed in StartTrackingAll and ApplyChange only. A paused workout still counts as active in
    // NanoappMismatches.
    WorkoutState workout_ = WorkoutState::kNone;
    // Rises with each flush asked, refused ones included, so an id is not used twice and a late
    // completion cannot be taken for another flush.
    int32_t next_flush_id_ = 1;
    bool baseline_taken_ = false;
};

// False means that set-up failed or that at least one check did. A failed check in the middle does
// not end the run, so one run can report several. The early returns skip Finish and leave its
// figures at their initial values.
bool SoakRun::Impl::Run() {
    failures_.Progress(SoakFormat("soak: seed %" PRIu64 ", %lld s, time x%u, %u drops",
                                  figures_.seed, static_cast<long long>(options_.duration.count()),
                                  options_.time_scale, options_.drops));
    // Made before anything starts, so its draws come first from the generator and the plan depends
    // on the seed and the options, not on how set-up went.
    const std::vector<Event> schedule = MakeSchedule();
    if (!StartHub() || !StartService()) return false;
    if (!hub_->WaitUntil([](const auto& t) { return t.connected && t.list_requests > 0; },
                         kReconnectLimit)) {
        failures_.Add("the daemon never connected to the hub");
        return false;
    }
    // The nanoapps' sample period is 1000 ms of simulated time, hence the 1000. A scale of 20
    // gives a tick of 50 ms. Integer division rounds down, so 60 gives 16 ms, and a scale above
    // 1000 would give 0 and is raised to 1 ms.
    const milliseconds tick(std::max<uint64_t>(1, 1000 / options_.time_scale));
    for (const Peer& peer : peers_) peer.StartTicking(tick);
    if (!StartTrackingAll(true)) return false;
    // Counting from message 0 treats the first connection like a replay: each nanoapp must have
    // been told to start always-on tracking and the workout.
    CheckNanoappsFollow(0, true, "at the start");

    Clock::time_point report_at = Clock::now() + std::chrono::seconds(15);
    for (const Event& event : schedule) {
        // Times are absolute. When one event waits long for the nanoapps, the following ones run
        // late, one after the other without a pause, until the driver has caught up.
        std::this_thread::sleep_until(start_ + milliseconds(event.at_ms));
        TakeMemoryBaselineWhenDue();
        RunEvent(event);
        CheckOldFlushes();
        if (Clock::now() >= report_at) {
            // Advanced by a fixed step rather than set from the current time, so the reports keep
            // to their 15-second grid. They are looked at only between events and may therefore
            // come late.
            report_at += std::chrono::seconds(15);
            failures_.Progress(SoakFormat("drops %u/%u, flushes %u/%u, samples %" PRIu64
                                          ", rss %" PRIu64 " kB, failures %" PRIu64,
                                          figures_.drops, options_.drops,
                                          listener_->FlushesCompleted(), figures_.flushes_asked,
                                          listener_->Samples(), ResidentMemoryKb(),
                                          failures_.Count()));
        }
    }
    std::this_thread::sleep_until(start_ + options_.duration);
    TakeMemoryBaselineWhenDue();
    Finish();
    return failures_.Count() == 0;
}

// Builds the four nanoapps and opens the hub. All are added before the hub starts, so the first
// list the daemon asks for already has them.
bool SoakRun::Impl::StartHub() {
    hub_ = std::make_unique<ContextHubSimulator>();
    PersonModel person;  // the default plan: walks, runs, climbs and rests, 25 minutes a round
    HmoNanoapp::Options hmo_options;
    hmo_options.sample_period_ms = 1000;
    DistanceElevationNanoapp::Options de_options;
    de_options.sample_period_ms = 1000;

    Peer publisher;
    publisher.name = "sensor publisher";
    publisher.hmo = std::make_shared<HmoPeer>(
            MakeNanoappId(implementation::kSensorPublisherAppNumber),
            std::vector<msg::CanonicalType>{msg::CANONICAL_TYPE_STEPS,
                                            msg::CANONICAL_TYPE_HEART_RATE,
                                            msg::CANONICAL_TYPE_STEPS_PER_MINUTE},
            person, hmo_options);
    // The heart rate and the steps per minute are offered but not checked. A checked type must be
    // tracked always-on as well as for the workout.
    publisher.checked_types = {msg::CANONICAL_TYPE_STEPS};
    Peer wellness;
    wellness.name = "wellness";
    wellness.hmo = std::make_shared<HmoPeer>(
            MakeNanoappId(implementation::kWellnessAppNumber),
            std::vector<msg::CanonicalType>{msg::CANONICAL_TYPE_CALORIES}, person, hmo_options);
    wellness.checked_types = {msg::CANONICAL_TYPE_CALORIES};
    Peer distance;
    distance.name = "distance";
    distance.distance = std::make_shared<DistanceElevationPeer>(
            DistanceElevationNanoapp::Kind::kDistance, person, de_options);
    Peer elevation;
    elevation.name = "elevation";
    elevation.distance = std::make_shared<DistanceElevationPeer>(
            DistanceElevationNanoapp::Kind::kElevation, person, de_options);
    // This order fixes the indexes that the schedule draws: a reload of peer 2 unloads the sensor
    // publisher. A nanoapp added here also needs the range 0 to 3 in MakeSchedule widened, or no
    // event will pick it.
    for (Peer* peer : {&distance, &elevation, &publisher, &wellness}) {
        peer->app_id = peer->Nanoapp().AppId();
        std::shared_ptr<SimulatedNanoapp> nanoapp =
                peer->hmo ? std::shared_ptr<SimulatedNanoapp>(peer->hmo)
                          : std::shared_ptr<SimulatedNanoapp>(peer->distance);
        if (!hub_->AddNanoapp(nanoapp)) {
            failures_.Add("nanoapp " + peer->name + " listed twice");
            return false;
        }
        // The local object is emptied by the move; from here on the nanoapp is reached through
        // peers_.
        peers_.push_back(std::move(*peer));
    }
    if (!hub_->Start()) {
        failures_.Add("the hub's socket cannot be created at " + hub_->SocketPath());
        return false;
    }
    // Registered before StartService runs, so that the altitude service exists by the time the
    // daemon starts.
    altitude_service_ = SimAltitudeService::Register();
    return true;
}

// Needs the hub to be up. The service is fetched through the service manager by its instance name,
// the way a client finds it, and not taken from the daemon_ pointer.
bool SoakRun::Impl::StartService() {
    // Has to be set before the daemon starts in this same process, as it inherits nothing from a
    // separate launch.
    setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
    daemon_ = implementation::StartHealthServices();
    if (!daemon_) {
        failures_.Add("the daemon did not start (see its log)");
        return false;
    }
    service_ = hal::IHealthServices::fromBinder(ndk::SpAIBinder(
            AServiceManager_waitForService(implementation::kHealthServicesInstance)));
    if (!service_) {
        failures_.Add("the service manager has no IHealthServices");
        return false;
    }
    // The listener goes in before any tracking starts, so the first samples have somewhere to go.
    return Call("setDataListener", true, [&] { return service_->setDataListener(listener_); });
}

// Starts always-on tracking first, then the workout, each with its own call. It returns at the
// first refusal, which Call has already logged, and workout_ then stays kNone.
bool SoakRun::Impl::StartTrackingAll(bool with_offsets) {
    hal::TrackingConfig passive;
    passive.exerciseType = hal::ExerciseType::NONE;
    passive.maxReportLatencyMs = 0;
    if (!Call("startTracking(passive)", true,
              [&] { return service_->startTracking(passive, PassiveTypes(), {}, false); })) {
        return false;
    }
    std::vector<hal::DataTypeOffset> offsets;
    std::map<hal::DataType, double> floors;
    if (with_offsets) {
        // The platform restarted mid-workout: continue from its totals.
        const int32_t steps = static_cast<int32_t>(Uniform(100, 900));
        const float distance = static_cast<float>(Uniform(100, 900));
        hal::MetricOffset step_offset;
        step_offset.dataType = hal::DataType::EXERCISE_STEP_COUNT;
        step_offset.offsetValue = hal::MetricValue::make<hal::MetricValue::Tag::intValue>(steps);
        hal::MetricOffset distance_offset;
        distance_offset.dataType = hal::DataType::EXERCISE_DISTANCE;
        distance_offset.offsetValue =
                hal::MetricValue::make<hal::MetricValue::Tag::floatValue>(distance);
        offsets = {step_offset, distance_offset};
        // The floors repeat the offsets. If 450 steps were drawn, the service is told to continue
        // from 450 and the listener is given 450 as the floor for the same type.
        floors = {{hal::DataType::EXERCISE_STEP_COUNT, steps},
                  {hal::DataType::EXERCISE_DISTANCE, distance}};
    }
    // Comes before the start call, since samples of the new workout can reach the listener on
    // another thread before that call returns.
    listener_->BeginWorkout(floors);
    hal::TrackingConfig workout;
    workout.exerciseType = hal::ExerciseType::RUNNING;
    workout.maxReportLatencyMs = 0;
    if (!Call("startTracking(workout)", true,
              [&] { return service_->startTracking(workout, WorkoutTypes(), offsets, false); })) {
        return false;
    }
    workout_ = WorkoutState::kRunning;
    ++figures_.workouts;
    return true;
}

// Draws all events of the run, one kind of fault after another, and sorts them by time at the end.
// Stalls come first because changes and drops are placed around them; reloads, withheld answers,
// malformed messages and flushes may fall inside a stall.
std::vector<Event> SoakRun::Impl::MakeSchedule() {
    // The schedule is laid out on the run's real time: faults from a few seconds in until a
    // tail left for the last flushes to finish.
    const int64_t total_ms = options_.duration.count() * 1000;
    // For a run of 100 s the faults lie between 3000 and 90000 ms, a span of 87000. For 20 s the
    // fractions apply instead: 2000 to 16000, a span of 14000. The span is kept at 1 or more, as
    // slots are computed from it.
    const int64_t begin_ms = std::min<int64_t>(3000, total_ms / 10);
    const int64_t end_ms = total_ms - std::min<int64_t>(10000, total_ms / 5);
    const int64_t span = std::max<int64_t>(1, end_ms - begin_ms);
    std::vector<Event> events;

    // Stalls first, apart from each other. While the hub does not read, nothing the daemon
    // sends arrives, so no drop or workout change falls in a stall or just after it (the
    // nanoapps could not follow until it ends, and sends fail while the socket is full).
    std::vector<std::pair<int64_t, int64_t>> stalls;  // [from, to) with the margins
    // Tests whether two half-open ranges overlap, so a range that begins exactly where a stall's
    // margin ends is free. The lambda holds `stalls` by reference and sees the stalls added later.
    const auto in_stall = [&](int64_t from, int64_t to) {
        return std::any_of(stalls.begin(), stalls.end(), [&](const auto& stall) {
            return from < stall.second && to > stall.first;
        });
    };
    for (uint32_t i = 0; i < options_.stalls; ++i) {
        // The upper bound is an eighth of the span, held between 3 and 6 s. A span of 14000 gives
        // 1750, raised to 3000, so such a short run has stalls of exactly 3 s; a span of 87000
        // allows up to 6 s.
        const int64_t length = Uniform(3000, std::clamp<int64_t>(span / 8, 3000, 6000));
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int64_t at = Uniform(begin_ms, std::max(begin_ms, end_ms - length));
            // A stall from 20000 to 24000 is stored as [19500, 25500). A new one of 3000 at 27000
            // is tested as [25000, 32000) and rejected; at 27600 its range starts at 25600 and it
            // fits. After 200 tries without room the stall is left out, so a crowded run has fewer
            // than the options ask for.
            if (in_stall(at - 2000, at + length + 2000)) continue;
            events.push_back(Event{.at_ms = at, .kind = Event::Kind::kStallStart});
            events.push_back(Event{.at_ms = at + length, .kind = Event::Kind::kStallEnd});
            stalls.emplace_back(at - 500, at + length + 1500);
            break;
        }
    }
    // They were found in random order, but the loop that moves changes out of the way needs them
    // by time.
    std::sort(stalls.begin(), stalls.end());

    // Workout changes: pause-resume pairs and restarts in a random order, spread evenly; the
    // restarts and every other pause or resume happen while the hub is away. A change that
    // would meet a stall waits until after it.
    std::vector<std::vector<Event::Change>> tokens;
    for (uint32_t i = 0; i < options_.pauses; ++i) {
        // A pause and its resume form one token, so the shuffle cannot put a restart or another
        // pause between them.
        tokens.push_back({Event::Change::kPause, Event::Change::kResume});
    }
    for (uint32_t i = 0; i < options_.workout_restarts; ++i) {
        tokens.push_back({Event::Change::kRestart});
    }
    std::shuffle(tokens.begin(), tokens.end(), random_);
    std::vector<Event::Change> changes;
    for (const auto& token : tokens) changes.insert(changes.end(), token.begin(), token.end());
    uint32_t outages = 0;
    // One slot more than there are changes keeps them away from both ends. Four changes in a span
    // of 87000 give slots of 17400, so the first is centred at 20400 when the span begins at 3000.
    const int64_t slot = span / static_cast<int64_t>(changes.size() + 1);
    for (size_t i = 0; i < changes.size(); ++i) {
        Event event;
        // The shift is at most a quarter of a slot either way, so neighbours stay at least about
        // half a slot apart and in order before stalls are considered.
        event.at_ms = begin_ms + slot * static_cast<int64_t>(i + 1) + Uniform(-slot / 4, slot / 4);
        event.change = changes[i];
        // Evenness is that of the position in the whole list. In pause, resume, restart, pause,
        // resume, the outages are the first pause, the restart and the last resume. Outages are
        // part of the number of drops asked for; once that is used up, even a restart happens
        // while connected.
        const bool outage = changes[i] == Event::Change::kRestart || i % 2 == 0;
        if (outage && outages < options_.drops) {
            event.kind = Event::Kind::kOutage;
            event.duration_ms = Uniform(2500, 4000);
            ++outages;
        } else {
            event.kind = Event::Kind::kChange;
        }
        for (const auto& [from, to] : stalls) {  // in time order
            // The change needs its outage and 2 s more to be clear of the stall. With the stored
            // stall [19500, 25500), an outage of 3000 at 18000 reaches 23000 and is moved to
            // 25500. The loop goes on with the new time, so a change pushed into the next stall is
            // moved again.
            if (event.at_ms < to && event.at_ms + event.duration_ms + 2000 > from) {
                event.at_ms = to;
            }
        }
        events.push_back(event);
    }
    // Plain drops, never during a stall.
    for (uint32_t i = outages; i < options_.drops; ++i) {
        int64_t at = Uniform(begin_ms, end_ms);
        for (int attempt = 0; attempt < 200 && in_stall(at, at + 1); ++attempt) {
            at = Uniform(begin_ms, end_ms);
        }
        events.push_back(Event{.at_ms = at, .kind = Event::Kind::kDrop});
    }
    // Nanoapps unloaded and loaded again, one at a time.
    const int64_t reload_slot = span / std::max<int64_t>(1, options_.nanoapp_reloads);
    for (uint32_t i = 0; i < options_.nanoapp_reloads; ++i) {
        const int peer = static_cast<int>(Uniform(0, 3));
        const int64_t at = begin_ms + reload_slot * i + Uniform(0, reload_slot / 3);
        // The unload falls in the first third of the slot and lasts at most half of it, so the
        // nanoapp is loaded again by five sixths of the slot and two reloads cannot overlap. With
        // slots of 43500 from 3000, the first reload ends by 39250 and the second slot begins at
        // 46500.
        const int64_t length = Uniform(reload_slot / 4, reload_slot / 2);
        events.push_back(Event{.at_ms = at, .kind = Event::Kind::kDisable, .peer = peer});
        events.push_back(Event{.at_ms = at + length, .kind = Event::Kind::kEnable, .peer = peer});
    }
    // Flush answers withheld: by one nanoapp, or by all.
    const int64_t withhold_slot = span / std::max<int64_t>(1, options_.withheld_windows);
    for (uint32_t i = 0; i < options_.withheld_windows; ++i) {
        // The value -1 stands for all nanoapps. The windows use the same slot arithmetic as the
        // reloads and do not overlap, which is why the end event names no nanoapp and lifts the
        // withholding for all.
        const int peer = static_cast<int>(Uniform(-1, 3));
        const int64_t at = begin_ms + withhold_slot * i + Uniform(0, withhold_slot / 3);
        const int64_t length = Uniform(withhold_slot / 4, withhold_slot / 2);
        events.push_back(Event{.at_ms = at, .kind = Event::Kind::kWithholdStart, .peer = peer});
        events.push_back(Event{.at_ms = at + length, .kind = Event::Kind::kWithholdEnd});
    }
    for (uint32_t i = 0; i < options_.malformed; ++i) {
        events.push_back(Event{.at_ms = Uniform(begin_ms, end_ms),
                               .kind = Event::Kind::kMalformed,
                               .peer = static_cast<int>(Uniform(0, 3)),
                               .variant = static_cast<int>(Uniform(0, 3))});
    }
    const int64_t interval = std::max<int64_t>(200, options_.flush_interval.count());
    // The step varies from half to one and a half times the interval, so flushes drift against the
    // other events. An interval of 2000 gives steps of 1000 to 3000. The minimum of 200 keeps a
    // step at 100 ms or more, so the loop moves on even for an interval of 0.
    for (int64_t at = begin_ms; at < end_ms; at += Uniform(interval / 2, interval * 3 / 2)) {
        events.push_back(Event{.at_ms = at, .kind = Event::Kind::kFlush});
    }
    // Ties keep the order made (a stall's start before what happens in it).
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.at_ms < b.at_ms; });
    return events;
}

// Carries out one event on the driver's thread. Drops, outages and changes return only when the
// nanoapps have followed or a limit has run out; the other kinds act and return without such a
// wait.
void SoakRun::Impl::RunEvent(const Event& event) {
    switch (event.kind) {
        case Event::Kind::kDrop:
            Drop(std::nullopt);
            break;
        case Event::Kind::kOutage:
            Drop(event);
            break;
        case Event::Kind::kChange: {
            // The mark is taken before the change, so the commands it causes are counted and older
            // ones are not.
            const size_t since = TrafficSize();
            ApplyChange(event.change);
            CheckNanoappsFollow(since, false, std::string(Name(event.change)));
            break;
        }
        case Event::Kind::kStallStart: {
            ++figures_.stalls;
            hub_->SetReading(false);
            failures_.Progress("the hub stalls");
            // Each call sends the goal again: the socket fills, then sends give up. Every call
            // must still answer in time.
            hal::DataTypeGoal goal;
            goal.dataType = hal::DataType::EXERCISE_STEP_COUNT;
            goal.threshold = hal::DataTypeGoal::GoalThreshold::make<
                    hal::DataTypeGoal::GoalThreshold::Tag::intValue>(10'000'000);
            goal.id = 900;
            // The calls may be refused while the socket is full, so a refusal is only counted.
            // Call still fails the check for a call that exceeds the time limit.
            for (int i = 0; i < 300; ++i) {
                (void)Call("addGoal", false, [&] { return service_->addGoal(goal); });
            }
            break;
        }
        case Event::Kind::kStallEnd:
            hub_->SetReading(true);
            failures_.Progress("the hub reads again");
            break;
        case Event::Kind::kDisable: {
            Peer& peer = peers_[static_cast<size_t>(event.peer)];
            // Makes a repeated unload harmless: the state is not reset twice and the reload is not
            // counted twice.
            if (!peer.enabled) break;
            if (!hub_->SetNanoappEnabled(peer.app_id, false)) {
                failures_.Add("cannot disable " + peer.name);
                break;
            }
            // An unloaded nanoapp forgets everything; it keeps its clock.
            peer.ResetState();
            peer.enabled = false;
            // Cleared at once, so the checks leave the nanoapp out from here on. Loading it again
            // sets only `enabled`; known_enabled follows in CheckReconnection.
            peer.known_enabled = false;
            ++figures_.nanoapp_reloads;
            failures_.Progress("nanoapp " + peer.name + " unloaded");
            break;
        }
        case Event::Kind::kEnable: {
            Peer& peer = peers_[static_cast<size_t>(event.peer)];
            if (peer.enabled) break;
            if (!hub_->SetNanoappEnabled(peer.app_id, true)) {
                failures_.Add("cannot enable " + peer.name);
                break;
            }
            // known_enabled stays false on purpose. Until the next connection the daemon has no
            // reason to send this nanoapp anything, and checking it would report mismatches.
            peer.enabled = true;
            failures_.Progress("nanoapp " + peer.name +
                               " loaded again (the daemon learns it when it next connects)");
            break;
        }
        case Event::Kind::kWithholdStart:
            ++figures_.withheld_windows;
            for (size_t i = 0; i < peers_.size(); ++i) {
                if (event.peer < 0 || static_cast<size_t>(event.peer) == i) {
                    peers_[i].SetWithholdFlushAnswers(true);
                }
            }
            failures_.Progress(std::string("flush answers withheld by ") +
                               (event.peer < 0 ? "every nanoapp"
                                               : peers_[static_cast<size_t>(event.peer)].name));
            break;
        case Event::Kind::kWithholdEnd:
            for (const Peer& peer : peers_) peer.SetWithholdFlushAnswers(false);
            failures_.Progress("flush answers given again");
            break;
        case Event::Kind::kMalformed:
            SendMalformed(event);
            break;
        case Event::Kind::kFlush:
            AskFlush();
            break;
    }
}

// Cuts the connection, makes the outage's change if there is one, and then requires a full
// recovery. When no connection exists within the limit, it logs that and returns without making
// the change.
void SoakRun::Impl::Drop(std::optional<Event> outage) {
    // A drop needs a connection: the previous one may still be coming back.
    if (!hub_->WaitUntil([](const auto& t) { return t.connected; }, kReconnectLimit)) {
        failures_.Add("no connection to drop: the daemon did not come back");
        return;
    }
    // A wait with a limit of 0 and a predicate that returns true serves to read the traffic: both
    // values come from the same look at it. They must be taken before the cut, or a quick
    // reconnection would already be included and waited for again.
    uint32_t connections = 0;
    size_t since = 0;  // messages received so far
    (void)hub_->WaitUntil(
            [&](const ContextHubSimulator::Traffic& traffic) {
                connections = traffic.connections;
                since = traffic.messages.size();
                return true;
            },
            milliseconds(0));
    // Refusal is set before the cut; in the other order the daemon could connect again in between
    // and the outage would not take place.
    if (outage) hub_->RefuseConnectionsFor(milliseconds(outage->duration_ms));
    if (!hub_->DropConnection()) {
        // Lost by itself in the meantime: the reconnection is checked all the same.
        failures_.Progress("the connection was already gone");
    }
    ++figures_.drops;
    std::string what = SoakFormat("drop %u", figures_.drops);
    if (outage) {
        // The platform acts while the hub is away, once the last batch formed before the
        // outage has reached it (and the daemon has long seen the connection end: a request
        // sent into the closed connection before that fails, which is no replay matter).
        listener_->WaitQuiet(kQuietListener, milliseconds(outage->duration_ms));
        // The quiet time of 1300 ms fits in the shortest outage of 2500 ms with 1200 ms to spare,
        // so the change can reach the service while the hub is still refusing connections.
        ApplyChange(outage->change);
        what += SoakFormat(" (outage of %lld ms, %s)", static_cast<long long>(outage->duration_ms),
                           Name(outage->change));
        failures_.Progress(what);
    }
    CheckReconnection(connections, since, what);
}

// Makes one workout change through the service and moves workout_ along with it. A pause while not
// running or a resume while not paused is skipped without a failure, so a refused call earlier
// does not cause a chain of further ones.
void SoakRun::Impl::ApplyChange(Event::Change change) {
    const std::vector<hal::DataType> types = WorkoutTypes();
    switch (change) {
        case Event::Change::kPause:
            if (workout_ != WorkoutState::kRunning) return;
            if (Call("pauseTracking", true, [&] { return service_->pauseTracking(types); })) {
                workout_ = WorkoutState::kPaused;
                ++figures_.pauses;
            }
            break;
        case Event::Change::kResume:
            if (workout_ != WorkoutState::kPaused) return;
            if (Call("resumeTracking", true, [&] { return service_->resumeTracking(types); })) {
                workout_ = WorkoutState::kRunning;
            }
            break;
        case Event::Change::kRestart: {
            // Told to the listener before the old workout stops, and with no floors, as this
            // workout continues from no earlier totals.
            listener_->BeginWorkout({});
            if (!Call("stopTracking", true, [&] { return service_->stopTracking(types); })) {
                return;
            }
            // Set between the two calls, so that a refused start leaves "no workout" as the
            // expected state and not the old one.
            workout_ = WorkoutState::kNone;
            hal::TrackingConfig config;
            config.exerciseType = hal::ExerciseType::RUNNING;
            if (Call("startTracking(workout)", true,
                     [&] { return service_->startTracking(config, types, {}, false); })) {
                workout_ = WorkoutState::kRunning;
                ++figures_.workouts;
            }
            break;
        }
    }
}

// Asks for the workout and passive types in one flush. A refusal is allowed, for example during an
// outage, and is only counted.
void SoakRun::Impl::AskFlush() {
    const int32_t id = next_flush_id_++;
    std::vector<hal::DataType> types = WorkoutTypes();
    const std::vector<hal::DataType> passive = PassiveTypes();
    types.insert(types.end(), passive.begin(), passive.end());
    ++figures_.flushes_asked;
    // Noted before the call, because the completion can arrive on another thread before flush()
    // returns. A refusal then withdraws the id, so it is not waited for.
    listener_->FlushAsked(id);
    if (!Call("flush", false, [&] { return service_->flush(id, types); })) {
        listener_->FlushRefused(id);
        ++figures_.flushes_refused;
    }
}

// Sends one bad message in one of four forms. The bytes and the type are drawn even for the form
// that does not use them. A message that could not be sent is not counted and is no failure; the
// later checks show whether the daemon coped.
void SoakRun::Impl::SendMalformed(const Event& event) {
    const Peer& peer = peers_[static_cast<size_t>(event.peer)];
    // Bytes no decoder takes: the first byte's wire type (7) does not exist.
    std::vector<uint8_t> garbage(static_cast<size_t>(Uniform(1, 48)));
    for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(Uniform(0, 255));
    // Sets the low three bits, which hold the wire type, and keeps the rest: 0x12 becomes 0x17.
    // The vector has at least one byte, so the first one exists.
    garbage[0] = static_cast<uint8_t>(garbage[0] | 0x07);
    const uint32_t response_type = peer.hmo ? static_cast<uint32_t>(Uniform(5, 14))
                                            : DistanceElevationNanoapp::kResponseMessageType;
    bool sent = false;
    switch (event.variant) {
        case 0:
            sent = hub_->SendMalformed();
            break;
        case 1:
            sent = hub_->SendTruncated(peer.app_id, response_type, garbage);
            break;
        case 2:
            sent = hub_->SendNanoappMessage(peer.app_id, response_type, garbage);
            break;
        default:
            sent = hub_->SendRaw(garbage.data(), garbage.size());
            break;
    }
    if (sent) ++figures_.malformed;
}

// Succeeds only on a connection newer than the count given: with 7 before the drop, the eighth
// must be up. This keeps the old connection from passing for the new one if its end is noticed
// late.
void SoakRun::Impl::CheckReconnection(uint32_t connections, size_t since, const std::string& what) {
    const bool back = hub_->WaitUntil(
            [&](const auto& t) {
                return t.connected && t.connections > connections && t.list_requests > 0;
            },
            kReconnectLimit + milliseconds(4000));
    if (!back) {
        failures_.Add(what + ": the daemon did not connect again");
        return;
    }
    ++figures_.reconnections;
    // The list answered at this connection says which nanoapps the daemon now knows.
    for (Peer& peer : peers_) peer.known_enabled = peer.enabled;
    CheckNanoappsFollow(since, true, what);
}

// Looks at least once, then polls until the mismatches are gone or the limit is reached. The whole
// comparison is repeated on each look, and only the last result goes into the failure, so passing
// states are not reported.
void SoakRun::Impl::CheckNanoappsFollow(size_t since, bool replayed, const std::string& what) {
    const auto deadline = Clock::now() + kReplayLimit;
    std::string mismatches;
    do {
        mismatches = NanoappMismatches(since, replayed);
        if (mismatches.empty()) {
            ++figures_.replays_checked;
            return;
        }
        // Another connection in the meantime (a hub that dropped it by itself) is fine: the
        // nanoapps must follow all the same.
        std::this_thread::sleep_for(kPollSlice);
    } while (Clock::now() < deadline);
    failures_.Add(what + ": the nanoapps did not follow the platform (workout " + Name(workout_) +
                  "): " + mismatches);
}

// Compares in two ways: the state the nanoapps hold now, and the last commands they received.
// State alone would miss a nanoapp that kept its tracking across the drop and was never told
// again. An empty string means all checked nanoapps agree.
std::string SoakRun::Impl::NanoappMismatches(size_t since, bool replayed) {
    // The last workout command and the last always-on start each nanoapp received since
    // `since`, read from the hub's record of the traffic.
    struct Received {
        std::optional<int> workout_command;  // hmo TrackingCommand, or for distance/elevation:
                                             // 1 start, 3 pause, 2 stop
        bool always_on_started = false;
    };
    // Hmo nanoapps have an entry for each canonical type. Distance and elevation have no such type
    // and use 0, the same value that `views` gives them below, so the lookups match.
    std::map<std::pair<uint64_t, int>, Received> received;  // by app id and canonical type
    (void)hub_->WaitUntil(
            [&](const ContextHubSimulator::Traffic& traffic) {
                // Messages are read in the order received and later ones overwrite earlier ones. A
                // replay of start followed by pause therefore ends as pause, which is right for a
                // paused workout.
                for (size_t i = since; i < traffic.messages.size(); ++i) {
                    const auto& message = traffic.messages[i];
                    const int size = static_cast<int>(message.payload.size());
                    // The two distance and elevation ids are excluded here, so that their messages
                    // are read as de::Request and not parsed as a tracking request.
                    if (message.message_type == msg::CHRE_HOST_TAG_SET_TRACKING &&
                        message.app_id != DistanceElevationNanoapp::AppIdOf(
                                                  DistanceElevationNanoapp::Kind::kDistance) &&
                        message.app_id != DistanceElevationNanoapp::AppIdOf(
                                                  DistanceElevationNanoapp::Kind::kElevation)) {
                        msg::SetTracking request;
                        if (!request.ParseFromArray(message.payload.data(), size) ||
                            !request.has_command()) {
                            continue;
                        }
                        Received& r = received[{message.app_id, request.canonical_type()}];
                        // One request may name several derivations, and its command applies to
                        // each. Those other than the workout total and the always-on total are
                        // passed over.
                        for (int view : request.derivations()) {
                            if (view == msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL) {
                                r.workout_command = request.command();
                            }
                            if (view == msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL) {
                                r.always_on_started =
                                        request.command() == msg::TRACKING_COMMAND_START ||
                                        request.command() == msg::TRACKING_COMMAND_RESUME;
                            }
                        }
                    } else if (message.message_type ==
                               DistanceElevationNanoapp::kRequestMessageType) {
                        de::Request request;
                        if (!request.ParseFromArray(message.payload.data(), size)) continue;
                        Received& r = received[{message.app_id, 0}];
                        if (request.has_start_workout()) {
                            r.workout_command = msg::TRACKING_COMMAND_START;
                        } else if (request.has_stop_workout()) {
                            // Pausing has no message of its own in this protocol: it is a stop
                            // with a flag, mapped here to the hmo command so that both kinds of
                            // nanoapp are judged alike below.
                            r.workout_command = request.stop_workout().is_pause()
                                                        ? msg::TRACKING_COMMAND_PAUSE
                                                        : msg::TRACKING_COMMAND_STOP;
                        } else if (request.has_request_data() &&
                                   request.request_data().counter_type() == de::ALWAYS_ON) {
                            // A flush of the always-on counter leaves its delivery as it is.
                            const auto delivery = request.request_data().delivery_type();
                            if (delivery == de::Request::STREAMING ||
                                delivery == de::Request::BATCHING) {
                                r.always_on_started = true;
                            } else if (delivery == de::Request::STOP) {
                                r.always_on_started = false;
                            }
                        }
                    }
                }
                return true;
            },
            milliseconds(0));

    std::string mismatches;
    const auto mismatch = [&](const Peer& peer, const std::string& text) {
        if (!mismatches.empty()) mismatches += "; ";
        mismatches += peer.name + " " + text;
    };
    // Nanoapps are expected to keep tracking a paused workout, so only kNone counts as inactive.
    const bool active = workout_ != WorkoutState::kNone;
    for (const Peer& peer : peers_) {
        // Skips a nanoapp that is unloaded, and one that is loaded again but not yet listed to the
        // daemon.
        if (!peer.known_enabled || !peer.enabled) continue;
        std::vector<std::pair<int, bool>> views;  // (canonical type or 0, tracking a workout)
        if (peer.hmo) {
            for (msg::CanonicalType type : peer.checked_types) {
                const bool workout =
                        peer.hmo->IsTracking(type, msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL);
                const bool always_on =
                        peer.hmo->IsTracking(type, msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
                if (!always_on) mismatch(peer, "does not track always-on");
                views.emplace_back(type, workout);
            }
        } else {
            // For these nanoapps the state shows only the workout. Their always-on counter is
            // checked through the messages, and only after a reconnection.
            views.emplace_back(0, peer.distance->Workout().has_value());
        }
        for (const auto& [type, tracking_workout] : views) {
            // Catches both directions: a workout that was not taken up and one that was not ended.
            if (tracking_workout != active) {
                mismatch(peer, tracking_workout ? "still tracks a workout" : "tracks no workout");
            }
            const auto found = received.find({peer.app_id, type});
            // A nanoapp that received nothing gets an empty record, so after a reconnection it is
            // reported as not asked to start instead of being passed over.
            const Received r = found == received.end() ? Received{} : found->second;
            if (replayed && !r.always_on_started) {
                mismatch(peer, "was not asked to start always-on again");
            }
            // After a reconnection an active workout has to be told again. Without one, a missing
            // command is no mismatch, but a command that did arrive must still fit the state. With
            // no workout, nothing needs to be sent.
            const bool needs_command = replayed ? active : false;
            if (!r.workout_command) {
                if (needs_command) mismatch(peer, "was not told the workout again");
                continue;
            }
            const int command = *r.workout_command;
            // Start and resume are both accepted for a running workout, so a replay may use
            // either. If the workout is paused and the last command was start, the text reads "was
            // last told 1, not to pause".
            const bool running = command == msg::TRACKING_COMMAND_START ||
                                 command == msg::TRACKING_COMMAND_RESUME;
            if (workout_ == WorkoutState::kRunning && !running) {
                mismatch(peer, SoakFormat("was last told %d, not to run", command));
            } else if (workout_ == WorkoutState::kPaused &&
                       command != msg::TRACKING_COMMAND_PAUSE) {
                mismatch(peer, SoakFormat("was last told %d, not to pause", command));
            } else if (workout_ == WorkoutState::kNone && command != msg::TRACKING_COMMAND_STOP) {
                mismatch(peer, SoakFormat("was last told %d, not to stop", command));
            }
        }
    }
    return mismatches;
}

void SoakRun::Impl::CheckOldFlushes() {
    for (int32_t id : listener_->OverdueFlushes(kFlushLimit)) {
        failures_.Add(
                SoakFormat("flush %d is overdue: the flushes before it and its own timeout "
                           "have passed",
                           id));
    }
}

void SoakRun::Impl::TakeMemoryBaselineWhenDue() {
    // Takes effect once, at the first event at or after the due time; a driver held up by a check
    // takes it later. If the due time lies beyond the end of the run, the baseline stays 0.
    if (baseline_taken_ || Clock::now() < start_ + options_.memory_baseline_at) return;
    baseline_taken_ = true;
    figures_.rss_baseline_kb = ResidentMemoryKb();
    figures_.heap_baseline_kb = HeapInUseKb();
    // The hub keeps its messages in this same process, so its record adds to the resident memory.
    // The count at both ends helps to judge how much of the growth comes from there.
    figures_.hub_messages_baseline = TrafficSize();
    failures_.Progress(SoakFormat("resident memory after %lld s: %" PRIu64 " kB",
                                  static_cast<long long>(options_.memory_baseline_at.count()),
                                  figures_.rss_baseline_kb));
}

// Lifts the faults, forces one last reconnection and then demands more than the run did: all
// flushes must complete and all totals must arrive. The figures are collected last, so they
// include these steps.
void SoakRun::Impl::Finish() {
    // Every fault ends; the daemon connects once more and everything must come back.
    hub_->SetReading(true);
    for (Peer& peer : peers_) {
        peer.SetWithholdFlushAnswers(false);
        if (!peer.enabled && hub_->SetNanoappEnabled(peer.app_id, true)) peer.enabled = true;
    }
    // A nanoapp that was just loaded again becomes known to the daemon only through a new
    // connection, so the faults must be lifted before this drop.
    Drop(std::nullopt);
    // The workout has to run again, since its totals are among the values awaited below.
    if (workout_ == WorkoutState::kPaused) {
        const size_t since = TrafficSize();
        ApplyChange(Event::Change::kResume);
        CheckNanoappsFollow(since, false, "the last resume");
    }
    // Taken before the flush, so values that the flush brings count as arriving after the
    // recovery.
    const auto settled = Clock::now();
    AskFlush();
    // Each open flush may take the whole timeout.
    const std::vector<int32_t> open = listener_->WaitForFlushes(kFlushLimit);
    for (int32_t id : open) failures_.Add(SoakFormat("flush %d never completed", id));
    // Every total still counts after all of it.
    std::vector<hal::DataType> totals(kSoakWorkoutTotals.begin(), kSoakWorkoutTotals.end());
    totals.insert(totals.end(), kSoakPassiveTotals.begin(), kSoakPassiveTotals.end());
    // Returns the types without a value since `settled` once the 10 s are over. Arriving is
    // checked here, counting further down: a total may keep arriving and never rise.
    for (hal::DataType type : listener_->WaitForValuesAfter(totals, settled, milliseconds(10000))) {
        failures_.Add(hal::toString(type) + " stopped arriving");
    }
    // Floors count one per few metres of climb: a short run (the suite's) may not climb one
    // floor between the faults, so they must count only in a run of half an hour or more.
    const bool floors_must_count =
            static_cast<uint64_t>(ElapsedMs()) * options_.time_scale >= 30ull * 60 * 1000;
    for (hal::DataType type : listener_->TotalsThatNeverCounted()) {
        if (type == hal::DataType::PASSIVE_FLOORS && !floors_must_count) continue;
        failures_.Add(hal::toString(type) + " never counted");
    }

    figures_.duration_ms = ElapsedMs();
    figures_.simulated_ms = static_cast<uint64_t>(figures_.duration_ms) * options_.time_scale;
    figures_.samples = listener_->Samples();
    figures_.flushes_completed = listener_->FlushesCompleted();
    figures_.longest_flush_ms = listener_->LongestFlushMs();
    figures_.rss_end_kb = ResidentMemoryKb();
    figures_.heap_end_kb = HeapInUseKb();
    figures_.hub_messages_end = TrafficSize();
    if (options_.check_memory) {
        if (figures_.rss_baseline_kb == 0) {
            failures_.Add("no memory baseline was taken (the run is shorter than its baseline)");
        } else if (static_cast<double>(figures_.rss_end_kb) >
                   static_cast<double>(figures_.rss_baseline_kb) * (1.0 + kMemoryGrowthAllowed)) {
            failures_.Add(SoakFormat("resident memory grew from %" PRIu64 " kB to %" PRIu64 " kB",
                                     figures_.rss_baseline_kb, figures_.rss_end_kb));
        }
    }
}

// Wraps the driver's service calls, so time limit, counts and longest call are kept in one place.
// A slow call fails the check even when it succeeds, and a call that is both slow and refused can
// add two failures.
template <typename CallFn>
bool SoakRun::Impl::Call(const char* name, bool must_succeed, CallFn&& call) {
    const auto called_at = Clock::now();
    const ndk::ScopedAStatus status = call();
    // Measured before any logging, so writing a failure does not add to the time.
    const milliseconds took = std::chrono::duration_cast<milliseconds>(Clock::now() - called_at);
    ++figures_.calls;
    figures_.longest_call_ms = std::max<int64_t>(figures_.longest_call_ms, took.count());
    if (took > options_.call_limit) {
        failures_.Add(SoakFormat("%s took %lld ms", name, static_cast<long long>(took.count())));
    }
    // Refusals are counted whether they were allowed or not, so the refused figure can be above
    // zero in a run that passed.
    if (status.isOk()) return true;
    ++figures_.calls_refused;
    if (must_succeed) {
        failures_.Add(std::string(name) + " refused: " + status.getDescription());
    }
    return false;
}

size_t SoakRun::Impl::TrafficSize() const {
    size_t size = 0;
    (void)hub_->WaitUntil(
            [&](const ContextHubSimulator::Traffic& traffic) {
                size = traffic.messages.size();
                return true;
            },
            milliseconds(0));
    return size;
}

// Can be called after a failed run too; figures that were not reached then show their initial
// values.
void SoakRun::Impl::PrintFigures(FILE* out) const {
    const SoakFigures& f = Figures();
    std::fprintf(out, "soak figures (seed %" PRIu64 ")\n", f.seed);
    std::fprintf(out, "  duration:          %.1f s real, %.1f min of the person's time\n",
                 static_cast<double>(f.duration_ms) / 1000.0,
                 static_cast<double>(f.simulated_ms) / 60000.0);
    std::fprintf(out, "  connection drops:  %u (%u reconnections, %u replays checked)\n", f.drops,
                 f.reconnections, f.replays_checked);
    std::fprintf(out, "  stalls:            %u\n", f.stalls);
    std::fprintf(out, "  nanoapp reloads:   %u\n", f.nanoapp_reloads);
    std::fprintf(out, "  withheld windows:  %u\n", f.withheld_windows);
    std::fprintf(out, "  malformed sent:    %u\n", f.malformed);
    std::fprintf(out, "  workouts, pauses:  %u, %u\n", f.workouts, f.pauses);
    std::fprintf(out, "  flushes:           %u asked, %u refused, %u completed (longest %lld ms)\n",
                 f.flushes_asked, f.flushes_refused, f.flushes_completed,
                 static_cast<long long>(f.longest_flush_ms));
    std::fprintf(out, "  samples received:  %" PRIu64 "\n", f.samples);
    std::fprintf(out, "  service calls:     %" PRIu64 " (%" PRIu64 " refused, longest %lld ms)\n",
                 f.calls, f.calls_refused, static_cast<long long>(f.longest_call_ms));
    std::fprintf(out,
                 "  resident memory:   %" PRIu64 " kB at the baseline, %" PRIu64
                 " kB at the end (%+.1f%%)\n",
                 f.rss_baseline_kb, f.rss_end_kb,
                 f.rss_baseline_kb == 0 ? 0.0
                                        : 100.0 * (static_cast<double>(f.rss_end_kb) /
                                                           static_cast<double>(f.rss_baseline_kb) -
                                                   1.0));
    std::fprintf(out,
                 "  heap in use:       %" PRIu64 " kB at the baseline, %" PRIu64 " kB at the end\n",
                 f.heap_baseline_kb, f.heap_end_kb);
    std::fprintf(out,
                 "  hub's records:     %" PRIu64 " host messages at the baseline, %" PRIu64
                 " at the end\n",
                 f.hub_messages_baseline, f.hub_messages_end);
    // The count and the texts come from separate queries of the log; Run decides by the count.
    std::fprintf(out, "  failed checks:     %" PRIu64 "\n", f.failure_count);
    for (const std::string& failure : f.failures) std::fprintf(out, "    %s\n", failure.c_str());
}

SoakRun::SoakRun(SoakOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which is known only in
// this source file.
SoakRun::~SoakRun() = default;
bool SoakRun::Run() { return impl_->Run(); }
const SoakFigures& SoakRun::Figures() const { return impl_->Figures(); }
void SoakRun::PrintFigures(FILE* out) const { impl_->PrintFigures(out); }

}  // namespace vendor::tolvar_vesperine::healthservices::sim
