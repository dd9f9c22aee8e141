#include <android/log.h>
#include <chre_host/host_protocol_host.h>

#include <cstdlib>

#include "fuzz/FuzzTargets.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace {

// Reads every field the decoder hands over, so that a record pointing outside the datagram is
// caught where the sanitizers see it.
class ReadingHandlers : public android::chre::IChreMessageHandlers {
  public:
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
        sum_ += message.app_id + message.message_type + message.host_endpoint;
        for (uint8_t byte : message.message) sum_ += byte;
    }
    void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& response) override {
        for (const auto& entry : response.nanoapps) {
            if (entry) sum_ += entry->app_id + entry->version + (entry->enabled ? 1 : 0);
        }
    }
    uint64_t sum() const { return sum_; }

  private:
    uint64_t sum_ = 0;
};

}  // namespace

int FuzzHostFrame(const uint8_t* data, size_t size) {
    ReadingHandlers handlers;
    (void)android::chre::HostProtocolHost::decodeMessageFromChre(data, size, handlers);
    return 0;
}

void QuietLogUnlessAsked() {
    if (std::getenv("HEALTHSERVICES_FUZZ_LOG") == nullptr) {
        __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    }
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
