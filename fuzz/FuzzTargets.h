// The bodies of the fuzz targets. Each takes one input and returns 0; a fault shows as a crash or
// a sanitizer report. The libFuzzer programs (the *_fuzzer.cpp files beside this one) are thin
// wrappers over them, and tests/FuzzRegressions_test.cpp replays the inputs kept in fuzz/ through
// the same functions in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::fuzz {

// Whatever the hub sends, as one datagram, through the host protocol decoder.
int FuzzHostFrame(const uint8_t* data, size_t size);
// The daemon as the hub sees it: a sequence of nanoapp messages (see NanoappMessageInput.h)
// through the connection manager to every client of a device type and on to the listener.
int FuzzNanoappMessages(const uint8_t* data, size_t size);
// The same, returning what the listener got (data updates, flush completions, ...).
struct ListenerCounts {
    size_t updates = 0;
    size_t availability = 0;
    size_t flushes = 0;
    size_t goals = 0;
};
ListenerCounts RunNanoappMessages(const uint8_t* data, size_t size);
// The nanoapps that target picks by index for device type kDeviceTypes[device_type_index]: those
// the service sends requests to once connected and tracking, by ascending id.
std::vector<uint64_t> NanoappsByIndex(uint8_t device_type_index);
// The calibration store's file, read at start-up and pushed to the nanoapps.
int FuzzCalibrationFile(const uint8_t* data, size_t size);
// The hmo clients' configuration files, read at start-up and on every connection.
int FuzzHmoConfigurationFile(const uint8_t* data, size_t size);
// The hmo clients' last always-on totals, read when the always-on offsets are pushed.
int FuzzHmoLastPassiveFile(const uint8_t* data, size_t size);
// A scenario document of the simulator.
int FuzzScenario(const uint8_t* data, size_t size);
// The coprocessor's debug-log data files of one set (see DebugLogRecordsFuzz.h), read as one
// record stream.
int FuzzDebugLogRecords(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;  // the directory name under fuzz/seeds/ and fuzz/regressions/
    int (*run)(const uint8_t* data, size_t size);
};

// Every target, by name.
const std::vector<FuzzTarget>& AllFuzzTargets();

// What a fuzzer process does before its first input: a scratch host root of its own and, unless
// HEALTHSERVICES_FUZZ_LOG is set, only fatal messages from the daemon's log (the log would
// otherwise cost more than the input).
int PrepareFuzzerProcess();
// Only fatal messages from the log from now on, unless HEALTHSERVICES_FUZZ_LOG is set.
void QuietLogUnlessAsked();

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
