/*
 * Turns whatever is written to a file descriptor into a string by way of an anonymous in-memory
 * file, so that a binder object's dump can be compared as text.
 */
#include "support/DumpText.h"

#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

std::string WrittenText(const std::function<void(int fd)>& write) {
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    if (fd < 0) return "<memfd_create failed>";
    write(fd);
    std::string text;
    // Writing left the file offset at the end; without this rewind the first read would return
    // nothing.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::string DumpText(ndk::ICInterface& object, binder_status_t* status) {
    return WrittenText([&](int fd) {
        const binder_status_t result = object.dump(fd, nullptr, 0);
        if (status) *status = result;
    });
}

}  // namespace testing_support
