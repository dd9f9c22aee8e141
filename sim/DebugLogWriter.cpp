/*
 * Generates pulse-wave records, packs them into a length-prefixed stream cut into files, and
 * writes those files between two marker changes. WriteSet drives the sequence: NextRecords makes
 * the samples, SplitIntoFiles encodes and cuts them, and only then are the start marker, the data
 * files and the stop marker written, in that order. The waveform clock, the file number and the
 * marker count carry on from one set to the next, so a later set continues the earlier one.
 */
#include "sim/DebugLogWriter.h"

#include <fcntl.h>
#include <hostroot/HostRoot.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

constexpr char kLogDirectory[] = "/data/vendor/log/mcu/";
constexpr char kStartMarker[] = "debug_log.tag13";
constexpr char kStopMarker[] = "debug_log.tag14";
constexpr char kDataFilePrefix[] = "debug_log.tag10";

void AppendLittleEndian(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A write may take only part of the bytes, so the loop goes on from where the last one ended.
bool WriteWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

DebugLogWriter::DebugLogWriter(PersonModel person, Options options)
    : person_(std::move(person)), options_(options) {}

std::string DebugLogWriter::Directory() const {
    const std::string directory = hostroot::Resolve(kLogDirectory);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    return error ? std::string() : directory;
}

// The length goes out in groups of seven bits, lowest first, with the top bit set while more
// follow: 300 becomes 0xAC 0x02. An empty record still gets one zero byte, because the loop body
// runs before the test.
std::string DebugLogWriter::EncodeRecord(const std::vector<uint8_t>& record) {
    std::string bytes;
    uint64_t length = record.size();
    do {
        uint8_t digit = length & 0x7F;
        length >>= 7;
        if (length != 0) digit |= 0x80;
        bytes.push_back(static_cast<char>(digit));
    } while (length != 0);
    bytes.append(record.begin(), record.end());
    return bytes;
}

std::vector<std::string> DebugLogWriter::SplitIntoFiles(
        const std::vector<std::vector<uint8_t>>& records, size_t max_file_bytes) {
    // Starts with one file, so that no records give a single empty one and WriteSet can call
    // back() on the result.
    std::vector<std::string> files(1);
    const auto room = [&] {
        return files.back().size() < max_file_bytes ? max_file_bytes - files.back().size() : 0;
    };
    for (const std::vector<uint8_t>& record : records) {
        // With the defaults a record is 8 + 2 + 25 * 2 = 60 bytes, 61 encoded. After 67 of them a
        // 4096-byte file has 9 bytes left, which take the next prefix and 8 bytes of its record;
        // the other 52 open the next file.
        const std::string encoded = EncodeRecord(record);
        const size_t prefix = encoded.size() - record.size();
        // The length prefix stays whole: it goes where it fits in full.
        if (room() < prefix && !files.back().empty()) files.emplace_back();
        size_t done = 0;
        while (done < encoded.size()) {
            if (room() == 0) files.emplace_back();
            // The prefix is taken whole even when it exceeds the room, which happens only in a
            // fresh file.
            const size_t take = done < prefix ? prefix : std::min(room(), encoded.size() - done);
            files.back().append(encoded, done, take);
            done += take;
        }
    }
    if (files.back().empty() && files.size() > 1) files.pop_back();
    return files;
}

std::vector<std::vector<uint8_t>> DebugLogWriter::NextRecords(uint32_t count) {
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t r = 0; r < count; ++r) {
        const PersonState state = person_.StateAt(elapsed_ms_);
        const double beats_per_s = state.heart_rate_bpm / 60.0;
        // When the record's first sample was taken, the period, then the samples: a pulse wave
        // with a dicrotic notch (its second harmonic), as 16-bit values.
        std::vector<uint8_t> record;
        AppendLittleEndian(&record, elapsed_ms_, 8);
        AppendLittleEndian(&record, options_.sample_period_ms, 2);
        for (uint32_t i = 0; i < options_.samples_per_record; ++i) {
            const double t = (elapsed_ms_ + i * options_.sample_period_ms) / 1000.0;
            const double phase = 2 * std::numbers::pi * beats_per_s * t;
            const double value = 1000 * std::sin(phase) + 250 * std::sin(2 * phase + 0.8);
            // The two waves add up to at most 1250 either way, so the value fits 16 signed bits;
            // -1 is stored as FF FF.
            AppendLittleEndian(&record, static_cast<uint16_t>(static_cast<int16_t>(value)), 2);
        }
        elapsed_ms_ +=
                static_cast<uint64_t>(options_.samples_per_record) * options_.sample_period_ms;
        records.push_back(std::move(record));
    }
    return records;
}

bool DebugLogWriter::ModifyMarker(const char* name) {
    const std::string directory = Directory();
    if (directory.empty()) return false;
    const int fd = open((directory + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write in place (no truncation), so that the change shows as exactly one modification.
    char text[32];
    // Ten digits hold the largest 32-bit count, so the text has the same 11 bytes on each write
    // and fully covers the previous one.
    const int length = std::snprintf(text, sizeof(text), "%010u\n", ++marker_writes_);
    const bool ok = pwrite(fd, text, static_cast<size_t>(length), 0) == length;
    close(fd);
    return ok;
}

bool DebugLogWriter::ModifyStartMarker() { return ModifyMarker(kStartMarker); }
bool DebugLogWriter::ModifyStopMarker() { return ModifyMarker(kStopMarker); }

bool DebugLogWriter::WriteDataFile(const std::string& bytes, std::string* name) {
    const std::string directory = Directory();
    if (directory.empty()) return false;
    char file_name[64];
    // The number moves on even when the open fails, so a failed file leaves a gap in the names.
    std::snprintf(file_name, sizeof(file_name), "%s.%06u", kDataFilePrefix, next_file_++);
    const int fd =
            open((directory + file_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteWhole(fd, bytes);
    close(fd);
    if (name != nullptr) *name = file_name;
    return ok;
}

std::vector<std::vector<uint8_t>> DebugLogWriter::WriteSet(uint32_t count, Ending ending) {
    std::vector<std::vector<uint8_t>> records = NextRecords(count);
    std::vector<std::string> files = SplitIntoFiles(records, options_.max_file_bytes);
    if (ending == Ending::kCutRecord && !records.empty()) {
        // The last file stops halfway through the last record's bytes.
        const size_t cut = (records.back().size() + 1) / 2;
        std::string& last = files.back();
        // For a 60-byte record 30 bytes go, leaving its prefix and 30 bytes. A last file shorter
        // than the cut becomes empty but is still written.
        last.resize(last.size() >= cut ? last.size() - cut : 0);
        records.pop_back();
    }
    if (!ModifyStartMarker()) return {};
    for (const std::string& file : files) {
        if (!WriteDataFile(file)) return {};
    }
    if (ending == Ending::kNoStop) return {};
    if (!ModifyStopMarker()) return {};
    return records;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
