#include "support/DumpText.h"

#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

std::string DumpText(ndk::ICInterface& object, binder_status_t* status) {
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    if (fd < 0) return "";
    const binder_status_t result = object.dump(fd, nullptr, 0);
    if (status) *status = result;
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

}  // namespace testing_support
