// The input of the debug-log record target: the data files of one set, as one byte string.
//
// Byte 0 gives the number of files (1 + byte % 4); then, for every file but the last, its length
// as two bytes (little-endian), cut short where the input ends; the rest of the input is the
// files' contents in order, each taking at most its length, the last one all that remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::fuzz {

// The files an input stands for.
std::vector<std::string> DebugLogFilesOf(const uint8_t* data, size_t size);
// The input that stands for `files` (each but the last at most 65535 bytes, at most four).
std::string DebugLogInputOf(const std::vector<std::string>& files);

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
