// Joins the chunks in which an hmo nanoapp sends one serialized DataUpdates batch: zero or more
// middle chunks followed by exactly one last chunk.
//
// Owns the bytes received so far, bounded by a limit: the nanoapp controls what arrives, so a
// batch that would grow past the limit is dropped (and logged) as a whole, and its remaining
// chunks up to and including its last one are discarded, so that the next batch starts clean.
//
// Not synchronised: the owning client calls it with GlobalLock held (the receive thread, and the
// connection events that clear it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::implementation {

class HmoReassemblyBuffer {
  public:
    // Far above any batch a nanoapp sends in practice.
    static constexpr size_t kDefaultMaxBatchBytes = 1024 * 1024;

    explicit HmoReassemblyBuffer(size_t max_batch_bytes = kDefaultMaxBatchBytes);

    // A middle chunk.
    void AppendChunk(const uint8_t* data, size_t size);
    // The last chunk: the whole batch, or nothing when the batch was dropped for its size. The
    // bytes stay valid while `data` does and until the next call on this object; the buffer
    // starts empty again on the next chunk.
    std::optional<std::string_view> Finish(const uint8_t* data, size_t size);
    // Forgets every chunk received (the connection came or went: a batch in flight is lost).
    void Clear();

    // Batches dropped for their size since construction.
    uint32_t DroppedBatches() const { return dropped_batches_; }

  private:
    // False (and the batch dropped) when `size` more bytes would pass the limit.
    bool Fits(size_t size);

    const size_t max_batch_bytes_;
    std::vector<uint8_t> buffer_;
    // Set from an oversized chunk to the end of its batch.
    bool discarding_ = false;
    // Set by Finish: the buffer holds a delivered batch and is emptied by the next call.
    bool delivered_ = false;
    uint32_t dropped_batches_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
