// healthservices-sim: runs the daemon in this process against the simulated watch and plays a
// scenario file: what the platform's listener receives goes to a JSON-lines trace, and a person
// gets a line per step and notable event, a summary and a plot.
#include <log/log.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "sim/DaemonLog.h"
#include "sim/RunOutput.h"
#include "sim/Scenario.h"
#include "sim/ScenarioRunner.h"

namespace {

namespace fs = std::filesystem;
using vendor::tolvar_vesperine::healthservices::sim::DaemonLog;
using vendor::tolvar_vesperine::healthservices::sim::RunOutput;
using vendor::tolvar_vesperine::healthservices::sim::Scenario;
using vendor::tolvar_vesperine::healthservices::sim::ScenarioRunner;

// Also returned for a scenario file that does not parse and for a --list directory without
// scenario files.
constexpr int kExitUsage = 2;

// A raw string that --help prints as it stands, so its line breaks and columns are the layout, and
// a closing parenthesis followed by a quote inside the text would end it. The options, defaults
// and exit statuses it promises are set in main and have to change along with it.
constexpr char kUsage[] =
        R"(Usage: healthservices-sim [OPTIONS] SCENARIO.json
       healthservices-sim --list DIR

Runs the health services daemon in this process, through the same start-up path as
healthservicesd, on a simulated watch: a context hub on the daemon's socket with the scenario's
nanoapps, an altitude service and the scenario's device type. Sets a listener on IHealthServices,
plays the scenario's steps (service calls, waits, faults) and ends with the service's dump.

Options:
  --out DIR        the run's folder (created if missing; its files are replaced). Default:
                   runs/<scenario file name> beside this program, e.g. build/runs/outdoor_run/
  --trace FILE     the JSON-lines trace; "-" for standard output, which then also gets the dump
                   (and standard error the report), and there is no folder unless --out is given.
                   Default: trace.jsonl in the run's folder
  --plot FILE.svg  the plot. Default: plot.svg in the run's folder
  --host-root DIR  keep the daemon's files and the hub's socket under DIR (created if missing,
                   kept afterwards). Default: a fresh temporary directory, removed at the end.
                   HEALTHSERVICES_HOST_ROOT from the environment is not used.
  --quiet-log      after the daemon's start-up, only warnings and errors from its log
  --check          only read and check the scenario file
  --list DIR       list the scenario files in DIR with their descriptions
  -h, --help       show this text

The run's folder holds trace.jsonl (the trace), dump.txt (the service's dump), daemon.log (the
daemon's log), summary.txt (the summary printed at the end) and plot.svg (one panel per family
of values against time, with markers for listener calls, goals, pause and resume, segments and
connection drops; open it in a browser).

Standard output: a line per step and notable event, then the summary: per data type the number
of updates, first and last value, minimum and maximum; listener calls per second; goals; flushes
and their latency; what the hub sent malformed and what the service dropped; where the files are.

The trace: one JSON line per listener call and per step, each starting with "t_ms", the
milliseconds since the start:
  {"t_ms":1042,"listener":"onDataUpdate","updates":[{"metricData":{...}}]}
  {"t_ms":5001,"call":"flush","ok":true}
  {"t_ms":9000,"fault":"drop_connection","ok":true}
  {"t_ms":9003,"hub_connection":"lost"}
then the line {"t_ms":...,"dump":"<service instance>"}; the dump text follows it with --trace -.

Exit status: 0 the scenario ran to its end (the lines say what the service answered);
1 the simulated hub or the daemon could not be started, or an output file could not be written;
2 bad options or a bad scenario file (the message names the field, e.g.
"steps[3].args.dataTypes[0]: unknown data type").

Scenario files: see sim/scenarios/ and the README.
)";

// Returns the exit status, so that main can report and leave in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "healthservices-sim: %s\nTry 'healthservices-sim --help'.\n",
                 message.c_str());
    return kExitUsage;
}

// Makes `*root` an absolute directory that exists (a fresh temporary one when empty).
bool PrepareHostRoot(std::string* root, bool* temporary) {
    std::error_code error;
    if (root->empty()) {
        // An empty TMPDIR counts as unset; otherwise the pattern would begin at the root
        // directory.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/healthservices-sim.XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
        // string; afterwards it holds the name of the new directory.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "healthservices-sim: cannot create a temporary directory: %s\n",
                         std::strerror(errno));
            return false;
        }
        *root = pattern;
        *temporary = true;
        return true;
    }
    // The error of this call is not looked at: the next call overwrites it, and the directory test
    // below then shows whether there is a directory to use. One that exists already is fine.
    fs::create_directories(*root, error);
    // Made absolute so that the path does not depend on the working directory, and later
    // normalized as text, "/a/b/../run" becoming "/a/run".
    const fs::path absolute = fs::absolute(*root, error);
    if (error || !fs::is_directory(absolute, error)) {
        std::fprintf(stderr, "healthservices-sim: --host-root %s is not a usable directory\n",
                     root->c_str());
        return false;
    }
    *root = absolute.lexically_normal().string();
    *temporary = false;
    // With `*temporary` false, main leaves the directory in place at the end.
    return true;
}

// The folder this program lives in (the build directory), or "." when unknown.
std::string ProgramDirectory() {
    // Follows the link Linux keeps to the running executable, so the result depends neither on the
    // working directory nor on how the program was called: for build/healthservices-sim it is the
    // path of build.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Prints every scenario file in `directory` with its description; 2 when none can be read.
int ListScenarios(const std::string& directory) {
    std::error_code error;
    std::vector<fs::path> files;
    // When the directory cannot be opened the iterator starts at its end, so the loop does nothing
    // and the check after it reports the failure.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    if (error || files.empty()) {
        std::fprintf(stderr, "healthservices-sim: no scenario files in %s\n", directory.c_str());
        return kExitUsage;
    }
    // Directory iteration has no defined order; sorting makes the list the same each time.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        Scenario scenario;
        std::string problem;
        // A file that does not parse gets a line with the reason, and the others are still listed.
        if (!Scenario::ParseFile(file.string(), &scenario, &problem)) {
            std::printf("%-16s (does not read: %s)\n", file.stem().c_str(), problem.c_str());
            continue;
        }
        // The description, wrapped to 100 columns under the name.
        std::printf("%-16s %s\n", file.stem().c_str(), scenario.name.c_str());
        std::string line;
        size_t start = 0;
        const std::string& text = scenario.description;
        while (start < text.size()) {
            // Takes one word at a time; the last has no space after it and ends at the end of the
            // text.
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(start, end - start);
            // The indent of 17 is the 16-column name and a space, which leaves 83 columns. With 78
            // on the line, a word of 4 still fits (78 + 1 + 4 = 83) and a word of 5 starts a new
            // line. A word longer than 83 is not broken but gets a line to itself.
            if (!line.empty() && line.size() + 1 + word.size() > 100 - 17) {
                std::printf("%17s%s\n", "", line.c_str());
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            // Steps over the space; after the last word this lies past the end of the text and
            // ends the loop.
            start = end + 1;
        }
        // The loop prints a line only when the next word does not fit, so the last one is still
        // waiting here.
        if (!line.empty()) std::printf("%17s%s\n", "", line.c_str());
    }
    return 0;
}

}  // namespace

// Goes from what costs nothing to what leaves traces: the arguments and the scenario are checked
// first (status 2), then the host root and the output files are made ready (status 1), and only
// then does the runner play the scenario. Once the runner exists, the way out is through the end
// of the function, which writes the results, removes a temporary root and leaves without
// destructors.
int main(int argc, char** argv) {
    std::string scenario_path;
    std::string host_root;
    RunOutput::Options output;
    bool out_given = false;
    bool quiet_log = false;
    bool check_only = false;
    // Options that take a value: the option and where the value goes.
    const struct {
        const char* name;
        // Points at the variable that receives the value; the parsing loop also compares this
        // address to recognize --out.
        std::string* value;
        const char* what;
    } kValued[] = {{"--host-root", &host_root, "a directory"},
                   {"--out", &output.folder, "a directory"},
                   {"--trace", &output.trace_path, "a file (or -)"},
                   {"--plot", &output.plot_path, "a file"}};
    for (int i = 1; i < argc; ++i) {
        // A copy, so the comparisons below still see the option itself after `++i` has moved on to
        // its value.
        const std::string arg = argv[i];
        bool valued = false;
        for (const auto& option : kValued) {
            const std::string name = option.name;
            // Accepts "--out DIR" and "--out=DIR"; in the second form the value starts after the
            // equals sign, at position 6 for "--out=".
            if (arg != name && arg.rfind(name + "=", 0) != 0) continue;
            valued = true;
            if (arg == name) {
                // Whatever follows is taken as the value, even with a leading dash, which is what
                // makes "--trace -" work.
                if (i + 1 >= argc) return UsageError(name + " needs " + option.what);
                *option.value = argv[++i];
            } else {
                *option.value = arg.substr(name.size() + 1);
            }
            // An empty value must not pass: PrepareHostRoot, for one, takes an empty root as the
            // wish for a temporary directory.
            if (option.value->empty()) return UsageError(name + " needs " + option.what);
            if (option.value == &output.folder) out_given = true;
        }
        if (valued) continue;
        // --help and --list act as soon as they are reached: later arguments are not looked at,
        // while a mistake before them is still reported.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--list") {
            if (i + 1 >= argc) return UsageError("--list needs a directory");
            return ListScenarios(argv[i + 1]);
        } else if (arg == "--quiet-log") {
            quiet_log = true;
        } else if (arg == "--check") {
            check_only = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to be caught here and is taken as the scenario's path.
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
    // Done before any directory or file is created, so a bad scenario file leaves nothing behind.
    if (!Scenario::ParseFile(scenario_path, &scenario, &error)) {
        std::fprintf(stderr, "healthservices-sim: %s: %s\n", scenario_path.c_str(), error.c_str());
        return kExitUsage;
    }
    if (check_only) {
        std::printf("%s: %zu nanoapps, %zu steps\n", scenario_path.c_str(),
                    scenario.nanoapps.size(), scenario.steps.size());
        return 0;
    }

    // Without --out the folder is named after the scenario file, less its directory and extension:
    // sim/scenarios/outdoor_run.json gives runs/outdoor_run beside the program. With the trace on
    // standard output and no --out the folder stays empty.
    if (output.trace_path != "-" && !out_given) {
        output.folder =
                (fs::path(ProgramDirectory()) / "runs" / fs::path(scenario_path).stem()).string();
    }

    bool temporary_root = false;
    if (!PrepareHostRoot(&host_root, &temporary_root)) return 1;
    // Replaces a value inherited from the environment (the final 1), and comes before the runner
    // starts the daemon in this process, whose threads could otherwise read the environment while
    // it changes.
    setenv("HEALTHSERVICES_HOST_ROOT", host_root.c_str(), 1);

    RunOutput run_output;
    if (!run_output.Open(output, &error)) {
        std::fprintf(stderr, "healthservices-sim: %s\n", error.c_str());
        return 1;
    }
    // The scenario is moved into the runner and must not be used after this. The runner is given
    // the outputs of run_output, so that has to be open by now and outlive it.
    ScenarioRunner runner(std::move(scenario), run_output.trace(), run_output.dump(),
                          run_output.Observer());
    const std::string log_path = run_output.LogPath();
    // A log file that cannot be opened is reported but does not stop the run or change its status.
    if (!log_path.empty() && !DaemonLog::Open(log_path, std::chrono::steady_clock::now())) {
        std::fprintf(stderr, "healthservices-sim: %s cannot be written; the log stays here\n",
                     log_path.c_str());
    }
    runner.SetQuietLogAfterStartup(quiet_log);
    int status = runner.Run();
    std::fflush(stdout);
    // Finish stands first in the condition so that it runs even after a failed run. Its own
    // failure only turns 0 into 1; a status the run has already set is kept.
    if (!run_output.Finish(runner.DumpText(), DaemonLog::warnings(), DaemonLog::errors()) &&
        status == 0) {
        status = 1;
    }
    // _exit does not flush stdio's buffers, so anything still held for standard output would be
    // lost.
    std::fflush(stdout);
    // Only a directory made by this run is removed. Failing to remove it does not affect the
    // status, which speaks of the scenario and its outputs.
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
