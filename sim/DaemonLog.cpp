/*
 * Turns each message of the process's log into one line of a file and tallies warnings and errors
 * on the way. Open fills the file-level stream and start time first and installs the logger last,
 * because WriteToFile uses both without checking them.
 */
#include "sim/DaemonLog.h"

#include <android/log.h>

#include <atomic>
#include <cstdio>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// Written once by Open, before the logger is installed; read by the logger afterwards.
FILE* g_file = nullptr;
std::chrono::steady_clock::time_point g_start;
std::atomic<uint64_t> g_warnings{0};
std::atomic<uint64_t> g_errors{0};

char PriorityLetter(int priority) {
    // The array size includes the closing null, so the bound lets through 0 to 7; priority 5, a
    // warning, gives 'W'.
    static constexpr char kLetters[] = "??VDIWEF";  // by android_LogPriority
    return priority >= 0 && priority < static_cast<int>(sizeof(kLetters) - 1) ? kLetters[priority]
                                                                              : '?';
}

void WriteToFile(const __android_logger_data* data, const char* message) {
    // Fatal messages rank above errors and count as errors too.
    if (data->priority >= ANDROID_LOG_ERROR) {
        ++g_errors;
    } else if (data->priority == ANDROID_LOG_WARN) {
        ++g_warnings;
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
    std::fprintf(g_file, "%9.3f %c %s: %s\n", seconds, PriorityLetter(data->priority),
                 data->tag != nullptr ? data->tag : "", message != nullptr ? message : "");
    // Flushed line by line, so that an abort loses no finished line.
    std::fflush(g_file);
}

}  // namespace

bool DaemonLog::Open(const std::string& path, std::chrono::steady_clock::time_point start) {
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    g_file = file;
    g_start = start;
    __android_log_set_logger(WriteToFile);
    return true;
}

uint64_t DaemonLog::warnings() { return g_warnings.load(); }
uint64_t DaemonLog::errors() { return g_errors.load(); }

}  // namespace vendor::tolvar_vesperine::healthservices::sim
