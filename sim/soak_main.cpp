// healthservices-soak: runs the daemon in this process against the simulated watch for an
// hour-long workout compressed into minutes, under a seeded random storm of faults, and checks
// that the platform loses nothing through it (see sim/SoakRun.h).
#include <log/log.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/DaemonLog.h"
#include "sim/SoakRun.h"

namespace {

namespace fs = std::filesystem;
using vendor::tolvar_vesperine::healthservices::sim::DaemonLog;
using vendor::tolvar_vesperine::healthservices::sim::SoakOptions;
using vendor::tolvar_vesperine::healthservices::sim::SoakRun;

// Distinct from 1, so that a caller can tell mistyped options from a run that failed or could not
// start.
constexpr int kExitUsage = 2;

// The defaults quoted here are plain text. A changed default in SoakOptions must be changed here
// too, and 180 is also the divisor that scales the fault counts in main.
constexpr char kUsage[] =
        R"(Usage: healthservices-soak [OPTIONS]

Runs the health services daemon in this process on a simulated watch for an hour-long workout
compressed in time, while the context hub drops the connection (100 times by default), refuses
it for a while, stalls, unloads and reloads nanoapps, withholds flush answers and sends
malformed messages, on a random schedule. Checks that no total goes back or arrives twice, that
every flush completes, that after every reconnection the nanoapps are back in the state the
platform last asked for, and that resident memory at the end is within 10% of what it was after
the first minute.

Options:
  --seconds N      real duration of the run (default 180: an hour at 20 times real time)
  --seed N         the schedule's seed (default: a fresh one, printed)
  --drops N        connection drops (default 100)
  --log FILE       the daemon's log (default: soak-daemon.log beside this program)
  -h, --help       show this text

Exit status: 0 every check passed; 1 a check failed or the run could not start; 2 bad options.
)";

// Returns the exit status, so that main can report a bad option and leave in one return statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "healthservices-soak: %s\nTry 'healthservices-soak --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// Writes the value only on success. Overflow shows in errno, which strtoull leaves alone on
// success and which is therefore cleared first.
bool ParseNumber(const char* text, uint64_t* value) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // No digits leaves end at text, and trailing characters as in "10s" leave it short of the
    // terminator. strtoull accepts "-1" and wraps it to a huge unsigned number, hence the test for
    // the sign.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    *value = parsed;
    return true;
}

// Follows the kernel's link to the running executable, so the log's default place does not depend
// on the caller's directory: /data/local/tmp/healthservices-soak gives /data/local/tmp. If the
// link cannot be read, it falls back to the current directory.
std::string ProgramDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    SoakOptions options;
    options.progress = stdout;
    std::string log_path = (fs::path(ProgramDirectory()) / "soak-daemon.log").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg != "--seconds" && arg != "--seed" && arg != "--drops" && arg != "--log") {
            return UsageError("unknown option " + arg);
        }
        // Each option left at this point takes a value, so the name is checked first and the value
        // is consumed by the extra increment below.
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
        const char* value = argv[++i];
        if (arg == "--log") {
            // Taken as it stands, before the number parsing that the other three options share.
            log_path = value;
            continue;
        }
        uint64_t number = 0;
        if (!ParseNumber(value, &number)) return UsageError(arg + " needs a whole number");
        if (arg == "--seconds") {
            // 24 * 3600 is the 86400 that the message names.
            if (number < 10 || number > 24 * 3600) {
                return UsageError("--seconds needs 10 to 86400");
            }
            options.duration = std::chrono::seconds(number);
        } else if (arg == "--seed") {
            options.seed = number;
        } else if (number > 100000) {
            return UsageError("--drops needs at most 100000");
        } else {
            // The bound just checked makes the narrowing to 32 bits lossless.
            options.drops = static_cast<uint32_t>(number);
        }
    }
    // The other faults come as often as in the three-minute run, whatever the length.
    const double scale = static_cast<double>(options.duration.count()) / 180.0;
    // Drops are left out: their number is what the user asked for. The others are scaled and
    // rounded to nearest, so a count of 4 becomes 2 in a run of 90 seconds (4 * 0.5 + 0.5 = 2.5,
    // truncated). The floor of 1 keeps each kind of fault present in the shortest run.
    for (uint32_t* count : {&options.stalls, &options.nanoapp_reloads, &options.withheld_windows,
                            &options.malformed, &options.workout_restarts, &options.pauses}) {
        *count = std::max<uint32_t>(1, static_cast<uint32_t>(*count * scale + 0.5));
    }
    // The first minute is the baseline, unless the run is too short to leave a minute after it.
    options.memory_baseline_at = std::min(std::chrono::seconds(60), options.duration / 3);

    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char root[] = "/tmp/healthservices-soak.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        std::fprintf(stderr, "healthservices-soak: cannot create a temporary directory: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // Has to be set before SoakRun starts the daemon in this process, so that its files land in
    // the temporary directory.
    setenv("HEALTHSERVICES_HOST_ROOT", root, 1);
    if (!DaemonLog::Open(log_path, std::chrono::steady_clock::now())) {
        std::fprintf(stderr, "healthservices-soak: %s cannot be written; the log stays here\n",
                     log_path.c_str());
    }
    // Hundreds of reconnections: the daemon's information lines would drown the log.
    __android_log_set_minimum_priority(ANDROID_LOG_WARN);
    std::printf("daemon log: %s\n", log_path.c_str());

    int status = 0;
    {
        SoakRun run(options);
        status = run.Run() ? 0 : 1;
        run.PrintFigures(stdout);
        // The seed comes from the run's figures and not from the options, since without --seed the
        // run draws its own. Duration and drops are printed with it because they shape the
        // schedule too.
        std::printf("%s (replay with --seed %llu --seconds %lld --drops %u)\n",
                    status == 0 ? "SOAK PASSED" : "SOAK FAILED",
                    static_cast<unsigned long long>(run.Figures().seed),
                    static_cast<long long>(options.duration.count()), options.drops);
        // _exit does not flush stdio buffers. Without this, the verdict could be lost when the
        // output goes to a pipe or a file.
        std::fflush(stdout);
        // A directory that cannot be removed must not change the verdict, so the error is
        // collected and dropped.
        std::error_code ignored;
        fs::remove_all(root, ignored);
        // The daemon's threads are still running: end the process without tearing down the
        // run, the daemon or the static objects they use.
        _exit(status);
    }
}
