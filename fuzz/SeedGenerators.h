// The seed corpora of the fuzz targets, recorded from the simulator: the simulated nanoapps of a
// watch measure a person through a workout against the real daemon, and what they send to the
// host becomes nanoapp message sequences and host frames; the files the daemon wrote meanwhile
// become the file readers' seeds, and the simulator's scenarios the scenario reader's.
//
// A nanoapp family joins by adding ONE row to SeedGenerators(): how to make its simulated
// nanoapp from the person model, and how to advance it by one sample. Its messages are then
// recorded and written with the others, so its client is fuzzed from the day it lands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/PersonModel.h"
#include "sim/SimulatedNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

struct SeedGenerator {
    // Names the row's seed files.
    const char* name;
    // The nanoapp, measuring `person`, one sample every `sample_period_ms` of its own time.
    std::function<std::shared_ptr<sim::SimulatedNanoapp>(const sim::PersonModel& person,
                                                         uint64_t sample_period_ms)>
            make;
    // Advances the nanoapp made by `make` by one sample.
    std::function<void(sim::SimulatedNanoapp& nanoapp)> tick;
};

// One row per simulated nanoapp of the watch with the most clients.
const std::vector<SeedGenerator>& SeedGenerators();

// One message a simulated nanoapp sent to the host.
struct RecordedMessage {
    uint64_t app_id = 0;
    uint32_t message_type = 0;
    std::string payload;
};

// Runs every row's nanoapp on a simulated hub against the daemon of device type 2, started as
// healthservicesd starts it, through a workout of `samples` samples with a flush in the middle
// and a stop at the end. Returns the messages of each row, in row order; the daemon's files are
// left under the host root. Runs once per process (the daemon stays up until the process ends).
// False, with `*error` set, when the hub or the daemon cannot be started.
[[nodiscard]] bool RecordNanoapps(uint32_t samples,
                                  std::vector<std::vector<RecordedMessage>>* per_row,
                                  std::string* error);

// Writes every target's seeds into `directory`/<target>/: the recorded messages (per row, all
// rows together, and with a reconnection and a flush among them) for the nanoapp message target,
// each message as a host frame for the frame decoder, the daemon's files for the file readers,
// and the scenarios of `scenario_directory`. Needs a host root (the daemon's files are read from
// it). False, with `*error` set, on the first failure.
[[nodiscard]] bool WriteSeeds(const std::string& directory, const std::string& scenario_directory,
                              uint32_t samples, std::string* error);

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
