// The input format of the nanoapp message fuzz target, shared with the seed writer.
//
// Byte 0 picks the device type (kDeviceTypes, modulo its size). Then steps follow to the end:
//   - a nanoapp message: an index byte below kRawId picks the nanoapp among those the service
//     talks to (ascending ids, modulo their number), then the message type (1 byte), the payload
//     length (2 bytes, little endian; cut to what is left) and the payload;
//   - kRawId, then the app id (8 bytes, little endian), type, length and payload as above: a
//     message from any nanoapp at all;
//   - kReconnect: the connection is lost and comes back (every client replays its state);
//   - kFlush, then one byte: the platform flushes every data type with that id;
//   - kDump: the service's dump at the end (once, however often asked: it is costly).
// Any other byte is skipped. At the end, what the service batched goes to the listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::fuzz {

inline constexpr const char* kDeviceTypes[] = {"2", "4", "1", "5"};
inline constexpr uint8_t kRawId = 0xF0;
inline constexpr uint8_t kReconnect = 0xF1;
inline constexpr uint8_t kFlush = 0xF2;
inline constexpr uint8_t kDump = 0xF3;

// Builds inputs in that format.
class NanoappMessageInput {
  public:
    // `device_type_index` into kDeviceTypes; `nanoapp_ids` as the service lists them for it.
    NanoappMessageInput(uint8_t device_type_index, std::vector<uint64_t> nanoapp_ids);

    // By index when the id is among the listed ones, else as a raw id. Payloads longer than
    // 65535 bytes are cut.
    void AddMessage(uint64_t app_id, uint32_t message_type, const std::string& payload);
    void AddReconnect();
    void AddFlush(uint8_t id);
    void AddDump();
    bool empty() const { return steps_ == 0; }
    const std::string& bytes() const { return bytes_; }

  private:
    std::vector<uint64_t> nanoapp_ids_;
    std::string bytes_;
    size_t steps_ = 0;
};

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
