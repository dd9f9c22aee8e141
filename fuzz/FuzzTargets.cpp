/*
 * Maps each target's name to the function that runs it, in a table built on first use, and readies
 * a fuzzer process: scratch root first, then the log level.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdlib>

#include "fuzz/FuzzDaemon.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

const std::vector<FuzzTarget>& AllFuzzTargets() {
    static const std::vector<FuzzTarget> targets = {
            {"host_frame", FuzzHostFrame},
            {"nanoapp_messages", FuzzNanoappMessages},
            {"calibration_file", FuzzCalibrationFile},
            {"hmo_configuration_file", FuzzHmoConfigurationFile},
            {"hmo_last_passive_file", FuzzHmoLastPassiveFile},
            {"scenario", FuzzScenario},
            {"debug_log_records", FuzzDebugLogRecords},
    };
    return targets;
}

int PrepareFuzzerProcess() {
    // Going on without the scratch root could touch real device paths, so a failure here ends the
    // process.
    if (!UseScratchHostRoot()) std::abort();
    QuietLogUnlessAsked();
    return 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
