/*
 * Starts the simulator with posix_spawn, polls for its end and collects its exit status and
 * output. Output goes to files rather than pipes, so the child cannot stall on a full pipe while
 * the parent only polls.
 */
#include "support/SimulatorProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::string SimulatorPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "healthservices-sim").string();
}

// Three parent steps drop the file name, `support` and `tests`, which leaves the source root.
std::string ScenarioDirectory() {
    // This file is tests/support/SimulatorProcess.cpp in the source tree.
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "sim" / "scenarios")
            .string();
}

SimulatorResult RunSimulator(const std::vector<std::string>& args, const std::string& work_dir,
                             std::chrono::milliseconds limit) {
    SimulatorResult result;
    const std::string program = SimulatorPath();
    const std::string out_path = work_dir + "/sim.stdout";
    const std::string err_path = work_dir + "/sim.stderr";

    std::vector<std::string> argv_strings = {program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_strings, so they are taken only after its last insertion;
    // posix_spawn needs the list to end with a null pointer.
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Passing environ hands the child this process's variables, including a
    // HEALTHSERVICES_HOST_ROOT set by TempHostRoot.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    result.started = true;

    // Waits for the child's end, checking often, up to the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. With a limit of 50 ms the polls fall
    // at about 0, 20, 40 and 60 ms, and the last one ends the loop.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie stays behind and it writes nothing
        // more before its files are read.
        waitpid(pid, &status, 0);
    } else if (ended == pid && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
}

}  // namespace testing_support
