// Binder thread-pool calls of the host stand-in. Calls are direct in-process calls, so the pool
// has no threads of its own: joining it parks the calling thread until SIGINT or SIGTERM arrives
// (or a test asks it to return). The wait blocks on a pipe written by the signal handler, so an
// idle daemon does not wake up.
#include <android/binder_process.h>
#include <binder_test/BinderTestHooks.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

std::atomic<uint32_t> g_max_threads{0};
int g_wake_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;

void WakeJoiners() {
    if (g_wake_pipe[1] < 0) return;
    const char byte = 1;
    // Async-signal-safe; a full pipe already wakes every reader.
    ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
}

void OnTerminationSignal(int) { WakeJoiners(); }

void SetUpPipe() {
    std::call_once(g_pipe_once, [] {
        if (pipe2(g_wake_pipe, O_CLOEXEC) != 0) {
            g_wake_pipe[0] = g_wake_pipe[1] = -1;
        }
    });
}

}  // namespace

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t num_threads) {
    g_max_threads = num_threads;
    return true;
}

void ABinderProcess_startThreadPool() {}

void ABinderProcess_joinThreadPool() {
    SetUpPipe();
    if (g_wake_pipe[0] < 0) return;
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    char byte;
    while (read(g_wake_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}

namespace binder_test {

void RequestJoinThreadPoolExit() {
    SetUpPipe();
    WakeJoiners();
}

uint32_t ThreadPoolMaxThreadCount() { return g_max_threads; }

}  // namespace binder_test
