// libFuzzer entry of the NanoappMessages target; the body is FuzzNanoappMessages (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return ::vendor::tolvar_vesperine::healthservices::fuzz::PrepareFuzzerProcess();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ::vendor::tolvar_vesperine::healthservices::fuzz::FuzzNanoappMessages(data, size);
}
