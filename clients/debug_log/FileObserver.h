// Watches one directory with inotify on a thread of its own and hands each event to a callback.
//
// Owns: the inotify descriptor (opened close-on-exec at construction; negative when that failed),
// a wake-up descriptor that lets destruction interrupt the unlimited wait, and the watcher
// thread. The read buffer always holds at least one whole event with the longest possible name,
// so no name can make a read fail and end the watcher.
//
// A full inotify queue (events dropped by the kernel) is reported to the callback as
// IN_Q_OVERFLOW with an empty name, so that the owner can look at the directory afresh.
//
// Threads: StartWatching and the destructor on the owner's thread (one at a time); the callback
// runs on the watcher thread only, one event after the other. The destructor returns once the
// watcher thread has ended, which it does promptly unless the callback is still running: the
// owner makes its callback return quickly once it stops. stop_requested_ is atomic; the other
// members are written before the thread starts and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class FileObserver {
  public:
    using Callback = std::function<void(int mask, std::string_view name)>;

    // Every kind of event a directory watch can report.
    static constexpr uint32_t kAllEvents = 0xFFF;

    FileObserver();
    ~FileObserver();
    FileObserver(const FileObserver&) = delete;
    FileObserver& operator=(const FileObserver&) = delete;

    // Adds a watch for `events` on the directory `path` and starts the watcher thread, which
    // calls `callback` for every event. The watch is in place when this returns, so nothing done
    // in the directory afterwards is missed. False (and no thread) when the inotify descriptor
    // is not valid, the watch cannot be added, or the observer already watches.
    [[nodiscard]] bool StartWatching(std::string_view path, Callback callback,
                                     uint32_t events = kAllEvents);

    // Ends the watcher thread and waits for it (the destructor does this too). The callback is
    // not called again once this returns.
    void Stop();

    // Whether the watcher thread is still waiting for events (false once it ended on an error).
    bool IsWatching() const { return watching_.load(); }

  private:
    void RunPoll();

    std::string path_;
    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    Callback callback_;
    std::thread watch_thread_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> watching_{false};
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
