/*
 * Gathers chunks in one buffer and hands out a batch as a view, without a final copy. AppendChunk
 * and Finish both go through Fits, which first empties a batch already delivered and then applies
 * the size limit.
 */
#include "clients/hmo/HmoReassemblyBuffer.h"

#include <log/log.h>

namespace vendor::tolvar_vesperine::healthservices::implementation {

HmoReassemblyBuffer::HmoReassemblyBuffer(size_t max_batch_bytes)
    : max_batch_bytes_(max_batch_bytes) {}

bool HmoReassemblyBuffer::Fits(size_t size) {
    if (delivered_) {
        buffer_.clear();
        delivered_ = false;
    }
    if (discarding_) return false;
    // The subtraction cannot wrap, because the buffer never grows past the limit. With a limit of
    // 100 and 90 bytes held, 10 more fit and 11 drop the batch.
    if (size <= max_batch_bytes_ - buffer_.size()) return true;
    ALOGE("hmo DataUpdates batch dropped: more than %zu bytes", max_batch_bytes_);
    ++dropped_batches_;
    discarding_ = true;
    buffer_.clear();
    // clear() alone would keep the large allocation.
    buffer_.shrink_to_fit();
    return false;
}

void HmoReassemblyBuffer::AppendChunk(const uint8_t* data, size_t size) {
    if (Fits(size)) buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<std::string_view> HmoReassemblyBuffer::Finish(const uint8_t* data, size_t size) {
    if (!Fits(size)) {
        // The end of the dropped batch: what follows is a new batch.
        discarding_ = false;
        return std::nullopt;
    }
    if (buffer_.empty()) {
        // A batch in a single message needs no copy.
        return std::string_view(reinterpret_cast<const char*>(data), size);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    // The returned view points into the buffer, so emptying it has to wait for the next call.
    delivered_ = true;
    return std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
}

void HmoReassemblyBuffer::Clear() {
    buffer_.clear();
    discarding_ = false;
    delivered_ = false;
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
