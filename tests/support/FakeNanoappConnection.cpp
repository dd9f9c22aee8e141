/*
 * The constructor gives NanoappSensorClient a sink that copies each outgoing message under the
 * mutex and answers with the scripted result; the destructor replaces that sink with an empty one.
 */
#include "support/FakeNanoappConnection.h"

#include "NanoappSensorClient.h"

namespace testing_support {

using ::vendor::tolvar_vesperine::healthservices::implementation::NanoappSensorClient;

FakeNanoappConnection::FakeNanoappConnection() {
    NanoappSensorClient::SetMessageSinkForTest(
            [this](uint64_t id, uint32_t type, const void* data, uint32_t size) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Built from pointer and size, so zero bytes inside a message are kept.
                sent_.push_back({id, type, std::string(static_cast<const char*>(data), size)});
                return send_result_;
            });
}

// The sink captures this object, so it is withdrawn before the members it uses are destroyed.
FakeNanoappConnection::~FakeNanoappConnection() { NanoappSensorClient::SetMessageSinkForTest({}); }

void FakeNanoappConnection::SetSendResult(bool result) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_result_ = result;
}

std::vector<FakeNanoappConnection::Message> FakeNanoappConnection::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void FakeNanoappConnection::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

}  // namespace testing_support
