// Writes the fuzz targets' seed corpora (see fuzz/SeedGenerators.h):
//
//   healthservices-fuzz-seeds OUTPUT_DIRECTORY SCENARIO_DIRECTORY [SAMPLES]
//
// The daemon runs in this process against the simulated hub under a scratch host root, and the
// process ends with _exit once the seeds are written (the daemon's threads are still running).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "fuzz/SeedGenerators.h"

int main(int argc, char** argv) {
    namespace fuzz = ::vendor::tolvar_vesperine::healthservices::fuzz;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY SCENARIO_DIRECTORY [SAMPLES]\n", argv[0]);
        return 2;
    }
    fuzz::PrepareFuzzerProcess();
    const uint32_t samples = argc == 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 120;
    std::string error;
    if (!fuzz::WriteSeeds(argv[1], argv[2], samples, &error)) {
        std::fprintf(stderr, "healthservices-fuzz-seeds: %s\n", error.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    std::printf("Seeds written to %s\n", argv[1]);
    std::fflush(stdout);
    _exit(0);
}
