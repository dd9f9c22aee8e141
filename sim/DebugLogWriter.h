// Plays the coprocessor's debug-log service: writes sets of PPG foundation data into the
// debug-log directory as the coprocessor does, so that the daemon's file parser can be driven
// from scenarios and tests.
//
// A set is: the start marker modified, the data files written ("debug_log.tag10" followed by a
// running number, so that their names sort in writing order), the stop marker modified. The data
// files hold one stream of length-prefixed records; a record may continue in the next file, a
// length prefix never does. Besides complete sets the writer makes the faults a reader must
// survive: a set without its stop marker, and a set whose last file ends in the middle of a
// record.
//
// The records are PPG-like waveforms: samples of a pulse at the person's heart rate, one record
// per second of the writer's own clock, which starts at the given time and advances with every
// record.
//
// Threads: one caller at a time (the scenario runner's thread or a test's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/PersonModel.h"

namespace vendor::tolvar_vesperine::healthservices::sim {

class DebugLogWriter {
  public:
    struct Options {
        // Samples of the waveform per record, and the time between two samples.
        uint32_t samples_per_record = 25;
        uint32_t sample_period_ms = 40;
        // The largest data file; records are split across files at this size.
        size_t max_file_bytes = 4096;
    };

    enum class Ending {
        kComplete,  // the stop marker is modified: the set is finished
        kNoStop,    // the writer never says it has finished
        kCutRecord  // the last file ends inside the last record, then the stop marker
    };

    DebugLogWriter(PersonModel person, Options options);
    explicit DebugLogWriter(PersonModel person) : DebugLogWriter(std::move(person), Options{}) {}

    // The host path of the debug-log directory (with its final slash); created when missing.
    // Empty when it cannot be created.
    std::string Directory() const;

    // Writes a set of `records` records. Returns the records a reader should deliver: all of
    // them for a complete set, all but the cut one for kCutRecord, none for kNoStop (its records
    // are delivered once a later set's stop comes, with that set's). Empty on a write failure.
    std::vector<std::vector<uint8_t>> WriteSet(uint32_t records, Ending ending = Ending::kComplete);

    // The parts of a set, for tests that put their own files between them.
    [[nodiscard]] bool ModifyStartMarker();
    [[nodiscard]] bool ModifyStopMarker();
    // Writes `bytes` as the next data file. Its name, without the directory, goes to `*name`.
    [[nodiscard]] bool WriteDataFile(const std::string& bytes, std::string* name = nullptr);

    // The next records of the waveform.
    std::vector<std::vector<uint8_t>> NextRecords(uint32_t count);
    // The record stream of `records`, cut into data file contents of at most `max_file_bytes`
    // bytes (more only where a length prefix would otherwise be split).
    static std::vector<std::string> SplitIntoFiles(const std::vector<std::vector<uint8_t>>& records,
                                                   size_t max_file_bytes);
    // A record's length prefix followed by its bytes.
    static std::string EncodeRecord(const std::vector<uint8_t>& record);

  private:
    [[nodiscard]] bool ModifyMarker(const char* name);

    const PersonModel person_;
    const Options options_;
    uint64_t elapsed_ms_ = 0;
    uint32_t next_file_ = 0;
    uint32_t marker_writes_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
