// Whole-file reads and crash-safe whole-file writes of the files the daemon keeps under
// "/data/vendor/orxhal/" (calibrations, configurations, last values).
//
// A write goes to a temporary file in the same directory, is flushed to the disk, and is then
// renamed over the old file, so that a crash or power loss in the middle leaves either the old
// file or the new one, never a torn or empty file. Files are created with mode 0600.
//
// Paths are device paths; on a host they are rooted under the platform's host root. Stateless
// and thread-safe as long as two threads do not write the same file at once (each owner writes
// its own file under its own lock).
#pragma once

#include <optional>
#include <string>

namespace vendor::tolvar_vesperine::healthservices::implementation {

// The whole content, or nothing when the file is missing or cannot be read.
std::optional<std::string> ReadPersistentFile(const std::string& device_path);

// Whether the file exists (a first boot has none yet, which is not an error).
bool PersistentFileExists(const std::string& device_path);

// Replaces the file with `content`. False (the old file untouched) when any step fails; the
// directory is created when missing.
[[nodiscard]] bool WritePersistentFile(const std::string& device_path, const std::string& content);

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
