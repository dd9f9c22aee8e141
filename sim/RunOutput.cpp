/*
 * Opens the places a run writes to, feeds each trace line to the summary and the console, and
 * writes the closing files. Open must succeed first, since it creates the console that OnLine and
 * Finish use. OnLine fills the summary line by line, and Finish adds the dump to it before making
 * the table and the plot from it. The trace and dump streams stay open until the destructor.
 */
#include "sim/RunOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sim/SvgPlot.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

namespace fs = std::filesystem;

// A path as a person would type it from here: relative when it is below the working directory.
std::string Shown(const std::string& path) {
    std::error_code error;
    const fs::path relative = fs::proximate(path, error);
    // From /a/b, the path /a/b/out is shown as "out", while /a/c would become "../c" and is
    // therefore shown as it was given.
    if (error || relative.empty() || *relative.begin() == "..") return path;
    return relative.string();
}

[[nodiscard]] bool WriteFile(const std::string& path, const std::string& content,
                             std::string* error) {
    FILE* file = std::fopen(path.c_str(), "we");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also reports errors of data that was still buffered.
    if (std::fclose(file) != 0 || !written) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace

RunOutput::~RunOutput() {
    // Standard output is not owned here and must stay open; when the trace goes there, both
    // pointers hold it.
    if (trace_ != nullptr && trace_ != stdout) std::fclose(trace_);
    if (dump_ != nullptr && dump_ != stdout) std::fclose(dump_);
}

bool RunOutput::Open(const Options& options, std::string* error) {
    options_ = options;
    trace_to_stdout_ = options.trace_path == "-";
    // The report takes the stream the trace does not use, so the JSON lines on standard output
    // stay free of other text.
    console_ = std::make_unique<RunConsole>(trace_to_stdout_ ? stderr : stdout);
    if (!options_.folder.empty()) {
        std::error_code fs_error;
        fs::create_directories(options_.folder, fs_error);
        if (fs_error || !fs::is_directory(options_.folder, fs_error)) {
            *error = options_.folder + " is not a usable directory";
            return false;
        }
    }
    if (trace_to_stdout_) {
        trace_ = stdout;
        dump_ = stdout;
        return true;
    }
    const std::string trace_path =
            options_.trace_path.empty() ? InFolder("trace.jsonl") : options_.trace_path;
    trace_ = std::fopen(trace_path.c_str(), "we");
    if (trace_ == nullptr) {
        *error = trace_path + ": " + std::strerror(errno);
        return false;
    }
    const std::string dump_path = InFolder("dump.txt");
    dump_ = std::fopen(dump_path.c_str(), "we");
    if (dump_ == nullptr) {
        *error = dump_path + ": " + std::strerror(errno);
        // The trace file is already open at this point; the destructor closes it.
        return false;
    }
    return true;
}

std::string RunOutput::LogPath() const {
    return trace_to_stdout_ || options_.folder.empty() ? std::string() : InFolder("daemon.log");
}

void RunOutput::OnLine(const Json& line) {
    // Counted before Add: with 3 events recorded so far, one added by this line has index 3, and
    // the console prints from there.
    const size_t first_new_event = summary_.events().size();
    summary_.Add(line);
    console_->OnLine(line, summary_, first_new_event);
}

bool RunOutput::Finish(const std::string& dump_text, uint64_t log_warnings, uint64_t log_errors) {
    // Held availability changes have to come out before the summary table.
    console_->Flush();
    summary_.AddDump(dump_text);

    std::string plot_path = options_.plot_path;
    if (plot_path.empty() && !options_.folder.empty()) plot_path = InFolder("plot.svg");

    std::vector<std::string> notes;
    if (!LogPath().empty()) {
        notes.push_back("daemon log: " + std::to_string(log_warnings) + " warnings, " +
                        std::to_string(log_errors) + " errors");
    }
    if (!options_.folder.empty()) {
        std::string files = "files: " + Shown(options_.folder) + "/ (";
        files +=
                trace_to_stdout_ ? "summary.txt" : "trace.jsonl, dump.txt, daemon.log, summary.txt";
        if (options_.plot_path.empty()) files += ", plot.svg";
        notes.push_back(files + ")");
    }
    if (!plot_path.empty())
        notes.push_back("plot: " + Shown(plot_path) + " (open it in a browser)");
    std::string tail;
    for (const std::string& note : notes) tail += (tail.empty() ? "" : "\n") + note;

    const std::string table = summary_.Table(tail);
    console_->Print(table);

    bool ok = true;
    std::string error;
    // The file gets the table in full, whereas the console cuts its lines to the width.
    if (!options_.folder.empty() && !WriteFile(InFolder("summary.txt"), table, &error)) ok = false;
    // Skipped once the summary file has failed, so `error` still holds that first message.
    if (ok && !plot_path.empty() && !WriteFile(plot_path, SvgPlot::Render(summary_), &error)) {
        ok = false;
    }
    if (!ok) std::fprintf(stderr, "healthservices-sim: %s\n", error.c_str());
    if (trace_ != nullptr) std::fflush(trace_);
    return ok;
}

std::string RunOutput::InFolder(const char* name) const {
    return (fs::path(options_.folder) / name).string();
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
