// Whole-process measurements of the daemon on a device of type 2 (every client that device has),
// against the simulated context hub running in a process of its own (HubProcess):
//
//   DaemonProcess_bench startup [--daemon PATH] [--runs N]
//     Starts the real daemon binary (healthservicesd; default: next to this program) N times
//     (default 5), each time in a fresh host root, and reports the medians of: the time from
//     spawn to its "Serving ..." log line and to its "Nanoapp list: ..." line (connected, every
//     client told its nanoapp is there), and its memory at that point, from
//     /proc/PID/smaps_rollup: resident (Rss, mostly shared library pages that every process
//     using those libraries maps too), proportional (Pss, shared pages divided among the
//     processes that map them) and private (Private_Clean + Private_Dirty: what ending the
//     daemon would free); beside them anonymous memory (RssAnon: the malloc heap, thread stacks
//     and the library data pages written by relocation) and the malloc heap's main arena (the
//     resident part of the [heap] mapping).
//
//   DaemonProcess_bench wakeups [--window-s S] [--sample-ms P] [--skip-idle]
//     Starts the daemon in this process through the same start-up path as healthservicesd
//     (StartHealthServices), sets a listener as the platform does, waits until it is connected
//     and settled, then counts its wake-ups for S seconds (default 20) with nothing tracked, and
//     again for S seconds while a running workout streams (distance, steps, calories, elevation
//     gain, heart rate; the nanoapps produce one sample every P ms, default 1000). Also reports
//     how often the listener was called while streaming: the batch keeps that near one call per
//     second whatever the sample rate.
//     A wake-up is a voluntary context switch: a thread that blocked and was woken again. The
//     process-wide count (getrusage, which keeps the counts of threads that have ended, such as
//     timer threads) minus this program's main thread, which only sleeps through the window.
//     The same for CPU time.
//     Threads created: the measurement runs in a process of its own in a fresh PID namespace
//     (when this program may create one, as root can), where the kernel hands out thread ids one
//     after the other to this process alone; the ids of two probe threads started at the ends of
//     a window tell how many threads (clones) the daemon started in between, however briefly
//     they lived.
//
// Each figure is printed as one line on standard output:
//   RESULT<TAB>metric<TAB>value<TAB>unit<TAB>note
// Progress and the daemon's log go to standard error. Exit status 0 when every figure was
// measured, 1 when something did not start or connect, 2 for bad arguments.
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/ExerciseType.h>
#include <aidl/vendor/tolvar_vesperine/healthservices/TrackingConfig.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HealthServices.h"
#include "ServiceStartup.h"
#include "bench/CountingListener.h"
#include "bench/HubProcess.h"
#include "bench/ScratchHostRoot.h"
#include "sim/SimAltitudeService.h"

extern char** environ;

namespace vendor::tolvar_vesperine::healthservices::bench {
namespace {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kDeviceType[] = "2";
constexpr auto kStartLimit = 10s;
constexpr char kListLogText[] = "Nanoapp list: ";

void PrintResult(const std::string& metric, double value, const char* format, const char* unit,
                 const std::string& note) {
    char number[64];
    std::snprintf(number, sizeof(number), format, value);
    std::printf("RESULT\t%s\t%s\t%s\t%s\n", metric.c_str(), number, unit, note.c_str());
    std::fflush(stdout);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// ---- startup -----------------------------------------------------------------------------------

struct StartupSample {
    double serving_ms = 0;
    double connected_ms = 0;
    double rss_kb = 0;
    double pss_kb = 0;
    double private_kb = 0;
    double rss_anon_kb = 0;
    double heap_kb = 0;
    double threads = 0;
    std::string nanoapp_list;  // what the daemon's "Nanoapp list: ..." line says
};

// The value of field `name` ("VmRSS:") of /proc/<pid>/status, in its own unit; nothing when absent.
std::optional<double> StatusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr);
    }
    return std::nullopt;
}

// The sum of the fields named in `names` ("Private_Clean:") over the lines of `path` that carry
// them (a smaps file), in kB; with `section` set, only within the mapping whose header line ends
// with it ("[heap]"). Nothing when the file cannot be read or has none of the fields.
std::optional<double> SmapsSum(const std::string& path, const std::vector<std::string>& names,
                               const std::string& section = "") {
    std::ifstream smaps(path);
    if (!smaps) return std::nullopt;
    std::string line;
    bool inside = section.empty();
    bool found = false;
    double sum = 0;
    while (std::getline(smaps, line)) {
        // Mapping headers start with an address range; field lines with a capitalised name.
        const bool header = !line.empty() &&
                            std::isxdigit(static_cast<unsigned char>(line[0])) &&
                            line.find(':') > line.find(' ');
        if (!section.empty() && header) {
            inside = line.size() >= section.size() &&
                     line.compare(line.size() - section.size(), section.size(), section) == 0;
            continue;
        }
        if (!inside) continue;
        for (const std::string& name : names) {
            if (line.rfind(name, 0) == 0) {
                sum += std::strtod(line.c_str() + name.size(), nullptr);
                found = true;
            }
        }
    }
    if (!found && section.empty()) return std::nullopt;
    return sum;
}

// Reads the child's standard error until `text` appears after `from`, or `deadline` passes.
// Everything read is appended to `*log`. Returns the position of `text` in the log.
std::optional<size_t> ReadUntil(int fd, const std::string& text, size_t from, std::string* log,
                                Clock::time_point deadline) {
    for (;;) {
        if (const size_t at = log->find(text, from); at != std::string::npos) return at;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry = {fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // the daemon has ended
        log->append(buffer, static_cast<size_t>(n));
    }
}

// The last lines of a log, for an error message.
std::string Tail(const std::string& log) {
    size_t start = log.size();
    for (int lines = 0; lines < 6 && start > 0; ++lines) {
        start = log.rfind('\n', start - 1);
        if (start == std::string::npos) {
            start = 0;
            break;
        }
    }
    return log.substr(start);
}

std::optional<StartupSample> MeasureStartup(const std::string& daemon_path) {
    ScratchHostRoot root;
    if (!root.ok()) {
        std::fprintf(stderr, "startup: cannot create a temporary host root\n");
        return std::nullopt;
    }
    HubProcess hub;
    if (!hub.Start()) {
        std::fprintf(stderr, "startup: the simulated context hub did not start\n");
        return std::nullopt;
    }
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string program = daemon_path;
    char* argv[] = {program.data(), nullptr};

    pid_t pid = -1;
    const Clock::time_point spawned_at = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        std::fprintf(stderr, "startup: cannot start %s: %s\n", program.c_str(),
                     std::strerror(spawned));
        return std::nullopt;
    }

    std::optional<StartupSample> sample;
    std::string log;
    const Clock::time_point deadline = spawned_at + kStartLimit;
    const std::string serving = std::string("Serving ") + impl::kHealthServicesInstance;
    const auto serving_at = ReadUntil(err[0], serving, 0, &log, deadline);
    const Clock::time_point serving_time = Clock::now();
    const auto listed_at = serving_at ? ReadUntil(err[0], kListLogText, 0, &log, deadline)
                                      : std::nullopt;
    const Clock::time_point listed_time = Clock::now();
    if (!serving_at || !listed_at) {
        std::fprintf(stderr,
                     "startup: the daemon did not %s within %lld s; its log ends with:\n%s\n",
                     serving_at ? "connect to the hub" : "start serving",
                     static_cast<long long>(kStartLimit.count()), Tail(log).c_str());
    } else {
        sample.emplace();
        sample->serving_ms = Milliseconds(serving_time - spawned_at);
        sample->connected_ms = Milliseconds(listed_time - spawned_at);
        const size_t text_at = *listed_at + std::strlen(kListLogText);
        sample->nanoapp_list = log.substr(text_at, log.find('\n', text_at) - text_at);
        const std::string proc = "/proc/" + std::to_string(pid);
        const auto rss = SmapsSum(proc + "/smaps_rollup", {"Rss:"});
        const auto pss = SmapsSum(proc + "/smaps_rollup", {"Pss:"});
        const auto own = SmapsSum(proc + "/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
        const auto heap = SmapsSum(proc + "/smaps", {"Rss:"}, "[heap]");
        const auto anon = StatusField(pid, "RssAnon:");
        const auto threads = StatusField(pid, "Threads:");
        if (rss && pss && own && heap && anon && threads) {
            sample->rss_kb = *rss;
            sample->pss_kb = *pss;
            sample->private_kb = *own;
            sample->heap_kb = *heap;
            sample->rss_anon_kb = *anon;
            sample->threads = *threads;
        } else {
            std::fprintf(stderr, "startup: cannot read the memory of process %d\n", pid);
            sample.reset();
        }
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(err[0]);
    hub.Stop();
    return sample;
}

int RunStartup(const std::string& daemon_path, int runs) {
    setenv("HEALTHSERVICES_DEVICE_TYPE", kDeviceType, 1);
    std::vector<double> serving, connected, rss, pss, own, anon, heap, threads;
    std::string nanoapp_list;
    for (int i = 0; i < runs; ++i) {
        const std::optional<StartupSample> sample = MeasureStartup(daemon_path);
        if (!sample) return 1;
        std::fprintf(stderr,
                     "startup run %d: serving %.1f ms, connected (%s) %.1f ms, Rss %.0f kB, "
                     "Pss %.0f kB, private %.0f kB, RssAnon %.0f kB, [heap] %.0f kB, "
                     "%.0f threads\n",
                     i + 1, sample->serving_ms, sample->nanoapp_list.c_str(), sample->connected_ms,
                     sample->rss_kb, sample->pss_kb, sample->private_kb, sample->rss_anon_kb,
                     sample->heap_kb, sample->threads);
        nanoapp_list = sample->nanoapp_list;
        serving.push_back(sample->serving_ms);
        connected.push_back(sample->connected_ms);
        rss.push_back(sample->rss_kb);
        pss.push_back(sample->pss_kb);
        own.push_back(sample->private_kb);
        anon.push_back(sample->rss_anon_kb);
        heap.push_back(sample->heap_kb);
        threads.push_back(sample->threads);
    }
    char note[256];
    std::snprintf(note, sizeof(note),
                  "healthservicesd, device type 2, spawn to \"Serving\"; connected (%s) at "
                  "%.1f ms; median of %d",
                  nanoapp_list.c_str(), Median(connected), runs);
    PrintResult("start-up time", Median(serving), "%.1f", "ms", note);
    std::snprintf(note, sizeof(note),
                  "Private_Clean + Private_Dirty once connected: what ending the daemon frees; "
                  "of it malloc main arena ([heap]) %.0f kB; anonymous (RssAnon: heap, stacks, "
                  "relocated library data) %.0f kB; %.0f threads; median of %d",
                  Median(heap), Median(anon), Median(threads), runs);
    PrintResult("private memory after start-up", Median(own), "%.0f", "kB", note);
    std::snprintf(note, sizeof(note),
                  "Pss once connected: shared library pages divided among the processes that "
                  "map them; median of %d",
                  runs);
    PrintResult("proportional memory after start-up", Median(pss), "%.0f", "kB", note);
    std::snprintf(note, sizeof(note),
                  "Rss once connected: mostly shared library pages (libc++, protobuf) that "
                  "other processes map too; median of %d",
                  runs);
    PrintResult("resident memory after start-up", Median(rss), "%.0f", "kB", note);
    return 0;
}

// ---- wakeups -----------------------------------------------------------------------------------

struct Usage {
    double wakeups = 0;      // voluntary context switches
    double preemptions = 0;  // involuntary ones
    double user_ms = 0;      // CPU time in the daemon's code and libraries
    double system_ms = 0;    // CPU time in the kernel on its behalf (socket, timers, threads)
};

double Ms(const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; }

// What the daemon's threads did while this thread slept for `window`.
Usage MeasureDaemon(std::chrono::seconds window) {
    rusage process_before{}, self_before{}, process_after{}, self_after{};
    getrusage(RUSAGE_SELF, &process_before);
    getrusage(RUSAGE_THREAD, &self_before);
    std::this_thread::sleep_for(window);
    getrusage(RUSAGE_SELF, &process_after);
    getrusage(RUSAGE_THREAD, &self_after);
    Usage usage;
    usage.wakeups = static_cast<double>((process_after.ru_nvcsw - process_before.ru_nvcsw) -
                                        (self_after.ru_nvcsw - self_before.ru_nvcsw));
    usage.preemptions = static_cast<double>((process_after.ru_nivcsw - process_before.ru_nivcsw) -
                                            (self_after.ru_nivcsw - self_before.ru_nivcsw));
    // The clocks tick in scheduler steps: a difference can come out a hair below zero.
    usage.user_ms = std::max(0.0, (Ms(process_after.ru_utime) - Ms(process_before.ru_utime)) -
                                          (Ms(self_after.ru_utime) - Ms(self_before.ru_utime)));
    usage.system_ms = std::max(0.0, (Ms(process_after.ru_stime) - Ms(process_before.ru_stime)) -
                                            (Ms(self_after.ru_stime) - Ms(self_before.ru_stime)));
    return usage;
}

size_t ThreadCount() {
    std::error_code error;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// The id the kernel gives the next thread of this process: in a PID namespace of its own,
// one more than the id of the last thread it created.
pid_t ProbeThreadId() {
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    return tid;
}

// Threads the process started between two probes (the later probe itself excluded).
double ThreadsBetween(pid_t first_probe, pid_t second_probe) {
    return static_cast<double>(second_probe - first_probe - 1);
}

// The measurement proper, in the process that hosts the daemon. `count_threads`: thread ids
// are handed out to this process alone (see ProbeThreadId).
int MeasureWakeups(HubProcess& hub, std::chrono::seconds window,
                   std::chrono::milliseconds sample_period, bool measure_idle,
                   bool count_threads) {
    // The platform's altitude service; passive, it adds no thread.
    const auto altitude = sim::SimAltitudeService::Register();
    const std::shared_ptr<impl::HealthServices> service = impl::StartHealthServices();
    if (!service) {
        std::fprintf(stderr, "wakeups: the service did not start\n");
        return 1;
    }
    const auto listener = ndk::SharedRefBase::make<CountingListener>(/*by_data_type=*/false);
    if (!service->setDataListener(listener).isOk() || !hub.WaitUntilConnected(kStartLimit)) {
        std::fprintf(stderr, "wakeups: the daemon did not connect to the hub\n");
        return 1;
    }
    // Lets the replay that follows the connection finish before counting.
    std::this_thread::sleep_for(2s);

    const size_t idle_threads = ThreadCount() - 1;
    Usage idle;
    double idle_threads_created = 0;
    if (measure_idle) {
        std::fprintf(stderr, "wakeups: idle for %lld s\n", static_cast<long long>(window.count()));
        const pid_t first = ProbeThreadId();
        idle = MeasureDaemon(window);
        idle_threads_created = ThreadsBetween(first, ProbeThreadId());
    }

    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 0;
    const std::vector<hal::DataType> workout = {
            hal::DataType::EXERCISE_DISTANCE, hal::DataType::EXERCISE_STEP_COUNT,
            hal::DataType::EXERCISE_ALL_CALORIES, hal::DataType::EXERCISE_ELEVATION_GAIN,
            hal::DataType::HEART_RATE_BPM};
    const ndk::ScopedAStatus started = service->startTracking(config, workout, {}, false);
    if (!started.isOk()) {
        std::fprintf(stderr, "wakeups: startTracking failed: %s\n",
                     started.getDescription().c_str());
        return 1;
    }
    // Counting starts once the data flows steadily: two deliveries seen.
    if (!listener->WaitFor([](const CountingListener::Counts& c) { return c.data_calls >= 2; },
                           kStartLimit)) {
        std::fprintf(stderr, "wakeups: no data reached the listener while streaming\n");
        return 1;
    }
    std::fprintf(stderr, "wakeups: streaming for %lld s\n", static_cast<long long>(window.count()));
    const pid_t first_probe = ProbeThreadId();
    const CountingListener::Counts before = listener->Get();
    const Usage streaming = MeasureDaemon(window);
    const CountingListener::Counts after = listener->Get();
    const double threads_created = ThreadsBetween(first_probe, ProbeThreadId());
    const size_t streaming_threads = ThreadCount() - 1;
    (void)service->stopTracking(workout);

    const double per_minute = 60.0 / static_cast<double>(window.count());
    const double seconds = static_cast<double>(window.count());
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%g Hz", 1000.0 / static_cast<double>(sample_period.count()));
    char note[256];
    if (measure_idle) {
        char created[64] = "threads created not counted";
        if (count_threads) {
            std::snprintf(created, sizeof(created), "%.0f threads created/min",
                          idle_threads_created * per_minute);
        }
        std::snprintf(note, sizeof(note),
                      "nothing tracked, hub connected; %zu daemon threads; %s; %.0f "
                      "preemptions/min; CPU %.1f ms/min user + %.1f system; %lld s window",
                      idle_threads, created, idle.preemptions * per_minute,
                      idle.user_ms * per_minute, idle.system_ms * per_minute,
                      static_cast<long long>(window.count()));
        PrintResult("wake-ups while idle", idle.wakeups * per_minute, "%.0f", "per min", note);
    }
    std::snprintf(note, sizeof(note),
                  "workout of 5 data types, a sample each every %lld ms; %.0f preemptions/min; "
                  "CPU %.1f ms/min user + %.1f system; %lld s window",
                  static_cast<long long>(sample_period.count()), streaming.preemptions * per_minute,
                  streaming.user_ms * per_minute, streaming.system_ms * per_minute,
                  static_cast<long long>(window.count()));
    PrintResult(std::string("wake-ups while streaming at ") + rate, streaming.wakeups * per_minute,
                "%.0f", "per min", note);
    const uint64_t calls = after.data_calls - before.data_calls;
    std::snprintf(note, sizeof(note),
                  "onDataUpdate; %.1f updates per call; a batch goes at the later of 1 s after "
                  "the last and 50 ms after its first update",
                  calls > 0 ? static_cast<double>(after.updates - before.updates) /
                                      static_cast<double>(calls)
                            : 0.0);
    PrintResult(std::string("listener calls while streaming at ") + rate,
                static_cast<double>(calls) / seconds, "%.2f", "per s", note);
    if (count_threads) {
        std::snprintf(note, sizeof(note),
                      "clones counted by thread id in a PID namespace of its own; %zu daemon "
                      "threads at the end; %lld s window",
                      streaming_threads, static_cast<long long>(window.count()));
        PrintResult(std::string("threads created while streaming at ") + rate,
                    threads_created * per_minute, "%.0f", "per min", note);
    }
    return 0;
}

int RunWakeups(std::chrono::seconds window, std::chrono::milliseconds sample_period,
               bool measure_idle) {
    ScratchHostRoot root;
    if (!root.ok()) {
        std::fprintf(stderr, "wakeups: cannot create a temporary host root\n");
        return 1;
    }
    setenv("HEALTHSERVICES_DEVICE_TYPE", kDeviceType, 1);
    // Forked first, while this process has no other thread.
    HubProcess hub(sample_period);
    if (!hub.Start()) {
        std::fprintf(stderr, "wakeups: the simulated context hub did not start\n");
        return 1;
    }
    // The daemon runs in a child that is alone in a new PID namespace, so that thread ids count
    // the threads it creates. Without the right to create one, it runs here, uncounted.
    if (unshare(CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "wakeups: no PID namespace (%s); threads created are not counted\n",
                     std::strerror(errno));
        const int status = MeasureWakeups(hub, window, sample_period, measure_idle, false);
        hub.Stop();
        return status;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "wakeups: fork failed: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        const int status = MeasureWakeups(hub, window, sample_period, measure_idle, true);
        std::fflush(nullptr);
        // The daemon's threads still run: end without destroying anything under them; the
        // parent stops the hub and removes the host root.
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    hub.Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- arguments ---------------------------------------------------------------------------------

constexpr char kUsage[] =
        "Usage: DaemonProcess_bench startup [--daemon PATH] [--runs N]\n"
        "       DaemonProcess_bench wakeups [--window-s S] [--sample-ms P] [--skip-idle]\n";

std::string DefaultDaemonPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "healthservicesd").string();
}

// A positive number, or nothing.
std::optional<long> Positive(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0) return std::nullopt;
    return value;
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string mode = argv[1];
    std::string daemon_path = DefaultDaemonPath();
    long runs = 5;
    long window_s = 20;
    long sample_ms = 1000;
    bool measure_idle = true;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip-idle" && mode == "wakeups") {
            measure_idle = false;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const std::optional<long> number = value ? Positive(value) : std::nullopt;
        const long parsed = number.value_or(0);
        if (arg == "--daemon" && value && mode == "startup") {
            daemon_path = value;
        } else if (arg == "--runs" && number && mode == "startup") {
            runs = parsed;
        } else if (arg == "--window-s" && number && mode == "wakeups") {
            window_s = parsed;
        } else if (arg == "--sample-ms" && number && mode == "wakeups") {
            sample_ms = parsed;
        } else {
            std::fprintf(stderr, "DaemonProcess_bench: bad argument '%s'\n%s", arg.c_str(), kUsage);
            return 2;
        }
        ++i;
    }
    if (mode == "startup") return RunStartup(daemon_path, static_cast<int>(runs));
    if (mode == "wakeups") {
        return RunWakeups(std::chrono::seconds(window_s), std::chrono::milliseconds(sample_ms),
                          measure_idle);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::bench

int main(int argc, char** argv) {
    const int status = ::vendor::tolvar_vesperine::healthservices::bench::Main(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // In the wakeups mode the daemon's threads still run: end without destroying statics under
    // them, as the daemon itself never returns from main.
    _exit(status);
}
