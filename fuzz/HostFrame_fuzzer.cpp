// libFuzzer entry of the HostFrame target; the body is FuzzHostFrame (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Nothing of the daemon but the decoder runs: no host root is needed.
    ::vendor::tolvar_vesperine::healthservices::fuzz::QuietLogUnlessAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ::vendor::tolvar_vesperine::healthservices::fuzz::FuzzHostFrame(data, size);
}
