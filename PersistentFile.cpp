/*
 * Reads whole files and replaces them through a temporary file, resolving each device path with
 * hostroot::Resolve first. The order in WritePersistentFile matters: the content is synced before
 * the rename, so the final name never points at data that is not yet on the disk, and the
 * directory is synced after it.
 */
#include "PersistentFile.h"

#include <fcntl.h>
#include <hostroot/HostRoot.h>
#include <log/log.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {

bool WriteAll(int fd, const std::string& content) {
    size_t written = 0;
    // write may take fewer bytes than asked: if it takes 4096 of 10000, the next call starts at
    // offset 4096 with 5904 left. An interrupted call wrote nothing and is repeated unchanged.
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadPersistentFile(const std::string& device_path) {
    const std::string path = hostroot::Resolve(device_path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        // Only 0 marks the end; a short read does not. An empty file therefore yields an empty
        // string, not nullopt.
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool PersistentFileExists(const std::string& device_path) {
    return access(hostroot::Resolve(device_path).c_str(), F_OK) == 0;
}

bool WritePersistentFile(const std::string& device_path, const std::string& content) {
    const std::filesystem::path path = hostroot::Resolve(device_path);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);

    // Temporaries left by a write that a crash interrupted are of no use to anyone.
    const std::string temporary_prefix = path.filename().string() + ".tmp-";
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        // For "a.json" this matches "a.json.tmp-x1Y2z3" but neither "a.json" nor the temporaries
        // of "b.json". It would also match the temporary of a write still running, hence one
        // writer per file at a time.
        if (entry.path().filename().string().rfind(temporary_prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), ec);
        }
    }

    std::string temporary = path.string() + ".tmp-XXXXXX";
    // Replaces the X's in place, so `temporary` then holds the real name that the rename and
    // unlink need.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        ALOGE("Cannot create a temporary file for %s: %s", device_path.c_str(), strerror(errno));
        return false;
    }
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    // Closed even when a step above failed, so the descriptor does not leak.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        ALOGE("Cannot write %s: %s", device_path.c_str(), strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir_fd = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a failure from here on does not change the result.
    if (dir_fd >= 0) {
        (void)fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
