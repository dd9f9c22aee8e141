// Reads the records of the coprocessor's debug-log data files: the files, taken in order, form
// one stream of records, each a length (a base-128 varint of at most 2^31 - 1, never split
// between files) followed by exactly that many bytes, which may continue into the next file.
//
// The reader is fed the files one after the other, in pieces of any size. A record's buffer is
// allocated only once its length is known to fit in what the files still hold, so a corrupt or
// hostile length can never make it allocate more than the files' own size.
//
// Not thread-safe: one reader per pass over the files, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class DebugLogRecordReader {
  public:
    using RecordSink = std::function<void(std::vector<uint8_t>&& record)>;

    // The largest record length the stream may carry.
    static constexpr uint64_t kMaxRecordLength = 0x7FFFFFFF;

    explicit DebugLogRecordReader(RecordSink sink) : sink_(std::move(sink)) {}

    // The next file of the stream begins: it holds `file_bytes`, the files after it
    // `later_bytes` together.
    void BeginFile(uint64_t file_bytes, uint64_t later_bytes);
    // The next bytes of the current file; every record they complete goes to the sink. False
    // when a length prefix is invalid (longer than five bytes or above kMaxRecordLength): the
    // stream cannot be read any further.
    [[nodiscard]] bool Consume(const uint8_t* data, size_t size);
    // The current file ended. False when it ended inside a length prefix.
    [[nodiscard]] bool EndFile();

    // A length beyond what the files still held was refused; the rest of the stream is ignored.
    bool refused() const { return refused_; }
    // A record has begun but is not complete (it is dropped if the stream ends here).
    bool has_partial_record() const { return in_record_; }

  private:
    RecordSink sink_;
    uint64_t file_remaining_ = 0;
    uint64_t later_bytes_ = 0;
    // The length prefix being read.
    uint64_t prefix_value_ = 0;
    uint32_t prefix_bytes_ = 0;
    // The record being filled.
    bool in_record_ = false;
    std::vector<uint8_t> record_;
    size_t filled_ = 0;
    bool refused_ = false;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
