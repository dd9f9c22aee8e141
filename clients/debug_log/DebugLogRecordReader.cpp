/*
 * Cuts a byte stream that arrives in pieces into length-prefixed records and moves each finished
 * one to the sink. Consume switches between gathering a prefix and filling a record, and both
 * states outlast the call, so a piece may end anywhere. For each file in order, call BeginFile,
 * then Consume, then EndFile.
 */
#include "clients/debug_log/DebugLogRecordReader.h"

#include <algorithm>
#include <cstring>

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace {
// Five base-128 digits carry 35 bits, enough for any length up to 2^31 - 1.
constexpr uint32_t kMaxPrefixBytes = 5;
}  // namespace

void DebugLogRecordReader::BeginFile(uint64_t file_bytes, uint64_t later_bytes) {
    file_remaining_ = file_bytes;
    later_bytes_ = later_bytes;
}

bool DebugLogRecordReader::Consume(const uint8_t* data, size_t size) {
    while (size > 0 && !refused_) {
        if (!in_record_) {
            const uint8_t byte = *data++;
            --size;
            if (file_remaining_ > 0) --file_remaining_;
            // Seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
            prefix_value_ |= static_cast<uint64_t>(byte & 0x7F) << (7 * prefix_bytes_);
            ++prefix_bytes_;
            if ((byte & 0x80) != 0) {
                if (prefix_bytes_ == kMaxPrefixBytes) return false;
                continue;
            }
            const uint64_t length = prefix_value_;
            prefix_value_ = 0;
            prefix_bytes_ = 0;
            if (length > kMaxRecordLength) return false;
            // The prefix itself is already subtracted: with 10 bytes left here and 20 later, a
            // length of 30 passes and 31 is refused.
            if (length > file_remaining_ + later_bytes_) {
                // It cannot be complete: the record, and whatever follows, is dropped unread.
                refused_ = true;
                return true;
            }
            record_.assign(static_cast<size_t>(length), 0);
            filled_ = 0;
            in_record_ = true;
        }
        const size_t take = std::min(size, record_.size() - filled_);
        if (take > 0) {
            std::memcpy(record_.data() + filled_, data, take);
            filled_ += take;
            data += take;
            size -= take;
            file_remaining_ -= std::min<uint64_t>(file_remaining_, take);
        }
        // Reached even when nothing was copied, so a record of length 0 goes to the sink at once,
        // also when its prefix ended the piece.
        if (filled_ == record_.size()) {
            in_record_ = false;
            sink_(std::move(record_));
            record_ = {};
        }
    }
    return true;
}

bool DebugLogRecordReader::EndFile() {
    if (prefix_bytes_ == 0) return true;
    // A length prefix may not continue in the next file.
    prefix_value_ = 0;
    prefix_bytes_ = 0;
    return false;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
