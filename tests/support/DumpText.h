// Runs a binder object's dump into a memory file and returns the text.
#pragma once

#include <android/binder_interface_utils.h>

#include <string>

namespace testing_support {

// `status` (optional) receives dump's result.
std::string DumpText(ndk::ICInterface& object, binder_status_t* status = nullptr);

}  // namespace testing_support
