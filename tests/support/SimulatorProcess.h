// Runs the scenario runner (the healthservices-sim executable, built next to the test
// executables) as a child process, for tests of the runner itself and of whole scenarios.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct SimulatorResult {
    bool started = false;    // the child could be started
    bool timed_out = false;  // killed after the time limit
    int exit_status = -1;    // the child's exit status (-1 when it did not exit normally)
    std::string out;         // everything it wrote on standard output
    std::string err;         // and on standard error
};

// The healthservices-sim executable next to the running test executable.
std::string SimulatorPath();
// The directory of the scenario files shipped with the sources.
std::string ScenarioDirectory();

// Runs healthservices-sim with `args` and waits for it to end, up to `limit` (then kills it).
// Its output goes through files in `work_dir`, which must exist.
SimulatorResult RunSimulator(const std::vector<std::string>& args, const std::string& work_dir,
                             std::chrono::milliseconds limit);

}  // namespace testing_support
