// libFuzzer entry of the DebugLogRecords target; the body is FuzzDebugLogRecords
// (fuzz/FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    return ::vendor::tolvar_vesperine::healthservices::fuzz::PrepareFuzzerProcess();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ::vendor::tolvar_vesperine::healthservices::fuzz::FuzzDebugLogRecords(data, size);
}
