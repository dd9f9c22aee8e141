/*
 * Appends steps to a byte string in the layout the header gives, starting with the device type
 * byte. The steps are counted apart from the bytes, so an input that holds just the first byte
 * still counts as empty.
 */
#include "fuzz/NanoappMessageInput.h"

#include <algorithm>

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace {

void AppendLittleEndian(std::string* bytes, uint64_t value, size_t count) {
    // Lowest byte first: 0x0123 with count 2 becomes 23 01.
    for (size_t i = 0; i < count; ++i) bytes->push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

NanoappMessageInput::NanoappMessageInput(uint8_t device_type_index,
                                         std::vector<uint64_t> nanoapp_ids)
    : nanoapp_ids_(std::move(nanoapp_ids)) {
    bytes_.push_back(static_cast<char>(device_type_index));
}

void NanoappMessageInput::AddMessage(uint64_t app_id, uint32_t message_type,
                                     const std::string& payload) {
    const auto it = std::find(nanoapp_ids_.begin(), nanoapp_ids_.end(), app_id);
    // A position goes out as one byte and would read as a marker from kRawId (240) up, so ids
    // listed that far down take the raw form.
    if (it != nanoapp_ids_.end() && it - nanoapp_ids_.begin() < kRawId) {
        bytes_.push_back(static_cast<char>(it - nanoapp_ids_.begin()));
    } else {
        bytes_.push_back(static_cast<char>(kRawId));
        AppendLittleEndian(&bytes_, app_id, 8);
    }
    // The cut keeps the length within its two bytes.
    const size_t length = std::min<size_t>(payload.size(), 0xFFFF);
    bytes_.push_back(static_cast<char>(message_type));
    AppendLittleEndian(&bytes_, length, 2);
    bytes_.append(payload, 0, length);
    ++steps_;
}

void NanoappMessageInput::AddReconnect() {
    bytes_.push_back(static_cast<char>(kReconnect));
    ++steps_;
}

void NanoappMessageInput::AddFlush(uint8_t id) {
    bytes_.push_back(static_cast<char>(kFlush));
    bytes_.push_back(static_cast<char>(id));
    ++steps_;
}

void NanoappMessageInput::AddDump() {
    bytes_.push_back(static_cast<char>(kDump));
    ++steps_;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
