// Captures every message the clients send to their nanoapps, in place of the context hub
// connection, for the lifetime of the object.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeNanoappConnection {
public:
    struct Message {
        uint64_t nanoapp_id = 0;
        uint32_t message_type = 0;
        std::string bytes;
    };

    FakeNanoappConnection();
    ~FakeNanoappConnection();
    FakeNanoappConnection(const FakeNanoappConnection&) = delete;
    FakeNanoappConnection& operator=(const FakeNanoappConnection&) = delete;

    // What sending returns from now on (true: the message counts as sent).
    void SetSendResult(bool result);
    std::vector<Message> Sent() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    bool send_result_ = true;
    std::vector<Message> sent_;
};

}  // namespace testing_support
