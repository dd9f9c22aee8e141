#include "PersistentFileWriter.h"

#include <thread>
#include <utility>

#include "PersistentFile.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

PersistentFileWriter& PersistentFileWriter::Instance() {
    // Never destroyed: its thread and the clients may still use it while the process exits.
    static auto* writer = new PersistentFileWriter();
    return *writer;
}

void PersistentFileWriter::Write(const std::string& device_path, std::string content) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = entries_[device_path];
    entry.content = std::move(content);
    entry.version = ++next_version_;
    entry.queued = true;
    if (!thread_started_) {
        thread_started_ = true;
        std::thread([this] { Run(); }).detach();
    }
    work_.notify_one();
}

std::optional<std::string> PersistentFileWriter::Read(const std::string& device_path) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(device_path);
        if (found != entries_.end()) return found->second.content;
    }
    // Without an entry the file holds the newest content handed (an entry goes only once its
    // content is in the file).
    return ReadPersistentFile(device_path);
}

bool PersistentFileWriter::WaitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] {
        if (in_progress_ > 0) return false;
        for (const auto& [path, entry] : entries_) {
            if (entry.queued) return false;
        }
        return true;
    });
}

uint64_t PersistentFileWriter::FailedWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_writes_;
}

bool PersistentFileWriter::ResetForTest(std::chrono::milliseconds timeout) {
    if (!WaitIdle(timeout)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    return true;
}

void PersistentFileWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        auto next = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.queued) {
                next = it;
                break;
            }
        }
        if (next == entries_.end()) {
            work_.wait(lock);
            continue;
        }
        const std::string path = next->first;
        const std::string content = next->second.content;
        const uint64_t version = next->second.version;
        next->second.queued = false;
        ++in_progress_;
        lock.unlock();
        const bool written = WritePersistentFile(path, content);
        lock.lock();
        --in_progress_;
        if (!written) ++failed_writes_;
        const auto entry = entries_.find(path);
        // Forgotten once the file holds the newest content; a newer one stays for its own write,
        // a failed one stays so that Read keeps answering with it.
        if (written && entry != entries_.end() && entry->second.version == version) {
            entries_.erase(entry);
        }
        idle_.notify_all();
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
