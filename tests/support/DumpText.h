// Runs a binder object's dump into a memory file and returns the text.
#pragma once

#include <android/binder_interface_utils.h>

#include <functional>
#include <string>

namespace testing_support {

// What `write` writes to the file descriptor it is given (a memory file): the text of a dump.
std::string WrittenText(const std::function<void(int fd)>& write);

// `status` (optional) receives dump's result.
std::string DumpText(ndk::ICInterface& object, binder_status_t* status = nullptr);

}  // namespace testing_support
