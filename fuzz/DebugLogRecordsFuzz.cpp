/*
 * Splits one fuzz input into a set of files, or joins files back into an input, and runs the set
 * through a DebugLogRecordReader. The target adds up the record bytes delivered and aborts if they
 * exceed the bytes supplied.
 */
#include "fuzz/DebugLogRecordsFuzz.h"

#include <algorithm>
#include <cstdlib>

#include "clients/debug_log/DebugLogRecordReader.h"
#include "fuzz/FuzzTargets.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;

std::vector<std::string> DebugLogFilesOf(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    const size_t count = 1 + data[0] % 4;
    size_t at = 1;
    std::vector<size_t> lengths;
    for (size_t i = 0; i + 1 < count; ++i) {
        // A length byte past the end of the input counts as 0. Since at still advances, it can end
        // up beyond size, which the second loop allows for.
        const size_t low = at < size ? data[at] : 0;
        const size_t high = at + 1 < size ? data[at + 1] : 0;
        lengths.push_back(low | (high << 8));
        at += 2;
    }
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) {
        const size_t left = at < size ? size - at : 0;
        const size_t take = i + 1 < count ? std::min(lengths[i], left) : left;
        // The start is clamped to size so that the pointer stays within the input; take is 0 in
        // that case.
        files.emplace_back(reinterpret_cast<const char*>(data) + std::min(at, size), take);
        at += take;
    }
    return files;
}

// Inverse of DebugLogFilesOf: the files "ab" and "c" become the bytes 1, 2, 0, then "abc". An
// empty list gives a single 0 byte, which reads back as one empty file.
std::string DebugLogInputOf(const std::vector<std::string>& files) {
    std::string input(1, static_cast<char>(files.empty() ? 0 : files.size() - 1));
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        input.push_back(static_cast<char>(files[i].size() & 0xFF));
        input.push_back(static_cast<char>((files[i].size() >> 8) & 0xFF));
    }
    for (const std::string& file : files) input += file;
    return input;
}

int FuzzDebugLogRecords(const uint8_t* data, size_t size) {
    const std::vector<std::string> files = DebugLogFilesOf(data, size);
    size_t total = 0;
    for (const std::string& file : files) total += file.size();
    size_t delivered = 0;
    impl::DebugLogRecordReader reader(
            [&](std::vector<uint8_t>&& record) { delivered += record.size(); });
    size_t later = total;
    for (const std::string& file : files) {
        // Bytes still to come after this file: sizes 3 and 5 give 5, then 0.
        later -= file.size();
        reader.BeginFile(file.size(), later);
        if (!reader.Consume(reinterpret_cast<const uint8_t*>(file.data()), file.size())) break;
        if (reader.refused()) break;
        if (!reader.EndFile()) break;
    }
    // The records are made of the files' bytes: never more than the files hold.
    if (delivered > total) std::abort();
    return 0;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
