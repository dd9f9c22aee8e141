// healthservices-sim: runs the daemon in this process against the simulated watch and plays a
// scenario file, printing what the platform's listener receives.
#include <log/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "sim/Scenario.h"
#include "sim/ScenarioRunner.h"

namespace {

namespace fs = std::filesystem;
using vendor::tolvar_vesperine::healthservices::sim::Scenario;
using vendor::tolvar_vesperine::healthservices::sim::ScenarioRunner;

constexpr int kExitUsage = 2;

constexpr char kUsage[] =
        R"(Usage: healthservices-sim [OPTIONS] SCENARIO.json

Runs the health services daemon in this process, through the same start-up path as
healthservicesd, on a simulated watch: a context hub on the daemon's socket with the scenario's
nanoapps, an altitude service and the scenario's device type. Sets a listener on IHealthServices,
plays the scenario's steps (service calls, waits, faults) and ends with the service's dump.

Options:
  --host-root DIR  keep the daemon's files and the hub's socket under DIR (created if missing,
                   kept afterwards). Default: a fresh temporary directory, removed at the end.
                   HEALTHSERVICES_HOST_ROOT from the environment is not used.
  --quiet-log      after the daemon's start-up, only warnings and errors from its log
                   (on standard error)
  --check          only read and check the scenario file
  -h, --help       show this text

Output (standard output): one JSON line per listener call and per step, each starting with
"t_ms", the milliseconds since the start:
  {"t_ms":1042,"listener":"onDataUpdate","updates":[{"metricData":{...}}]}
  {"t_ms":5001,"call":"flush","ok":true}
  {"t_ms":9000,"fault":"drop_connection","ok":true}
then the line {"t_ms":...,"dump":"<service instance>"} and the dump text.

Exit status: 0 the scenario ran to its end (the lines say what the service answered);
1 the simulated hub or the daemon could not be started; 2 bad options or a bad scenario file
(the message names the field, e.g. "steps[3].args.dataTypes[0]: unknown data type").

Scenario files: see sim/scenarios/ and the README.
)";

int UsageError(const std::string& message) {
    std::fprintf(stderr, "healthservices-sim: %s\nTry 'healthservices-sim --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// Makes `*root` an absolute directory that exists (a fresh temporary one when empty).
bool PrepareHostRoot(std::string* root, bool* temporary) {
    std::error_code error;
    if (root->empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/healthservices-sim.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "healthservices-sim: cannot create a temporary directory: %s\n",
                         std::strerror(errno));
            return false;
        }
        *root = pattern;
        *temporary = true;
        return true;
    }
    fs::create_directories(*root, error);
    const fs::path absolute = fs::absolute(*root, error);
    if (error || !fs::is_directory(absolute, error)) {
        std::fprintf(stderr, "healthservices-sim: --host-root %s is not a usable directory\n",
                     root->c_str());
        return false;
    }
    *root = absolute.lexically_normal().string();
    *temporary = false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario_path;
    std::string host_root;
    bool quiet_log = false;
    bool check_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--host-root") {
            if (i + 1 >= argc) return UsageError("--host-root needs a directory");
            host_root = argv[++i];
            if (host_root.empty()) return UsageError("--host-root needs a directory");
        } else if (arg.rfind("--host-root=", 0) == 0) {
            host_root = arg.substr(std::strlen("--host-root="));
            if (host_root.empty()) return UsageError("--host-root needs a directory");
        } else if (arg == "--quiet-log") {
            quiet_log = true;
        } else if (arg == "--check") {
            check_only = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else if (scenario_path.empty()) {
            scenario_path = arg;
        } else {
            return UsageError("one scenario file at a time");
        }
    }
    if (scenario_path.empty()) return UsageError("no scenario file given");

    Scenario scenario;
    std::string error;
    if (!Scenario::ParseFile(scenario_path, &scenario, &error)) {
        std::fprintf(stderr, "healthservices-sim: %s: %s\n", scenario_path.c_str(), error.c_str());
        return kExitUsage;
    }
    if (check_only) {
        std::printf("%s: %zu nanoapps, %zu steps\n", scenario_path.c_str(),
                    scenario.nanoapps.size(), scenario.steps.size());
        return 0;
    }

    bool temporary_root = false;
    if (!PrepareHostRoot(&host_root, &temporary_root)) return 1;
    setenv("HEALTHSERVICES_HOST_ROOT", host_root.c_str(), 1);

    ScenarioRunner runner(std::move(scenario), stdout);
    runner.SetQuietLogAfterStartup(quiet_log);
    const int status = runner.Run();
    std::fflush(stdout);
    if (temporary_root) {
        std::error_code ignored;
        fs::remove_all(host_root, ignored);
    }
    std::fflush(stderr);
    // The daemon's threads are still running: end the process without tearing down the runner,
    // the daemon or the static objects they use, as the daemon itself only ever ends by being
    // killed.
    _exit(status);
}
