/*
 * Round-trips messages between a host and a hub through the protocol's FlatBuffers encoders and
 * decoders, and checks what each side accepts or drops. Each test encodes into its own builder,
 * copies the finished bytes out and passes them to one or both decoders. The decoders report
 * through recording handlers, so a test can check the returned bool and also whether a handler
 * ran. Rejection cases rely on that pair: the decoder must return false and the handler call count
 * must stay at zero.
 */
#include <chre_host/host_protocol_chre.h>
#include <chre_host/host_protocol_host.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using android::chre::HostProtocolChre;
using android::chre::HostProtocolCommon;
using android::chre::HostProtocolHost;
using ::chre::fbs::ChreMessage;
using Bytes = std::vector<uint8_t>;

// Receives what decodeMessageFromChre delivers and keeps copies, so the tests can inspect messages
// after decoding. calls() adds up both kinds, so zero means that neither handler ran.
struct HostSide : android::chre::IChreMessageHandlers {
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
        messages.push_back(message);
    }
    void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& response) override {
        responses.push_back(response);
    }
    size_t calls() const { return messages.size() + responses.size(); }
    std::vector<::chre::fbs::NanoappMessageT> messages;
    std::vector<::chre::fbs::NanoappListResponseT> responses;
};

// Counterpart for decodeMessageFromHost. List requests are only counted, since the tests check
// nothing inside them.
struct HubSide : android::chre::IHostMessageHandlers {
    void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& message) override {
        messages.push_back(message);
    }
    void handleNanoappListRequest(const ::chre::fbs::NanoappListRequestT&) override {
        ++list_requests;
    }
    size_t calls() const { return messages.size() + list_requests; }
    std::vector<::chre::fbs::NanoappMessageT> messages;
    size_t list_requests = 0;
};

// The copy outlives the builder, whose memory goes away with it. The builder must already be
// finished, because FlatBuffers asserts this when the buffer pointer is requested.
Bytes Finished(const flatbuffers::FlatBufferBuilder& builder) {
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

Bytes EncodeMessage(const Bytes& payload) {
    flatbuffers::FlatBufferBuilder builder;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(HostProtocolCommon::encodeNanoappMessage(builder, 0x546F6C766100102E, 2, 0x9026,
                                                         payload.data(), payload.size(), 1, 2,
                                                         false, 0));
    return Finished(builder);
}

TEST(HostProtocolTest, NanoappMessageKeepsEveryFieldInBothDirections) {
    // The leading zero would expose any handling of the payload as a C string, and the values
    // around 0x7F and 0x80 any loss of the high bit.
    const Bytes payload = {0x00, 0x10, 0xFF, 0x7F, 0x80};
    flatbuffers::FlatBufferBuilder builder;
    ASSERT_TRUE(HostProtocolCommon::encodeNanoappMessage(builder, 0x546F6C7661003004, 1, 0x9026,
                                                         payload.data(), payload.size(), 0xFFFFFFFF,
                                                         0x12345678, true, 42));
    const Bytes bytes = Finished(builder);

    HostSide host;
    // A nanoapp message is valid in both directions, so the same bytes go to both decoders and
    // must give the same fields.
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), host));
    HubSide hub;
    ASSERT_TRUE(HostProtocolChre::decodeMessageFromHost(bytes.data(), bytes.size(), hub));
    ASSERT_EQ(host.messages.size(), 1u);
    ASSERT_EQ(hub.messages.size(), 1u);
    for (const auto& message : {host.messages[0], hub.messages[0]}) {
        EXPECT_EQ(message.app_id, 0x546F6C7661003004u);
        EXPECT_EQ(message.message_type, 1u);
        EXPECT_EQ(message.host_endpoint, 0x9026);
        EXPECT_EQ(message.message, payload);
        EXPECT_EQ(message.permissions, 0xFFFFFFFFu);
        EXPECT_EQ(message.message_permissions, 0x12345678u);
        EXPECT_TRUE(message.is_reliable);
        EXPECT_EQ(message.message_sequence_number, 42u);
    }
}

TEST(HostProtocolTest, EmptyPayloadIsAValidMessage) {
    flatbuffers::FlatBufferBuilder builder;
    // A null pointer is accepted here because the size is zero; the last test shows that null with
    // a size of 4 is refused.
    ASSERT_TRUE(HostProtocolCommon::encodeNanoappMessage(builder, 7, 7, 0x9026, nullptr, 0, 0, 0,
                                                         false, 0));
    const Bytes bytes = Finished(builder);
    HubSide hub;
    ASSERT_TRUE(HostProtocolChre::decodeMessageFromHost(bytes.data(), bytes.size(), hub));
    ASSERT_EQ(hub.messages.size(), 1u);
    EXPECT_TRUE(hub.messages[0].message.empty());
    EXPECT_EQ(hub.messages[0].message_type, 7u);
}

TEST(HostProtocolTest, NanoappListTravelsInOrderAndOnlyInItsDirection) {
    flatbuffers::FlatBufferBuilder request_builder;
    HostProtocolHost::encodeNanoappListRequest(request_builder);
    const Bytes request = Finished(request_builder);
    HubSide hub;
    ASSERT_TRUE(HostProtocolChre::decodeMessageFromHost(request.data(), request.size(), hub));
    EXPECT_EQ(hub.list_requests, 1u);
    HostSide host;
    // A list request only travels to the hub, so the host's decoder must refuse it even though the
    // buffer is well formed.
    EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(request.data(), request.size(), host));
    EXPECT_EQ(host.calls(), 0u);

    // The ids 30, 10, 20 and versions 3, 1, 2 are deliberately unsorted, so sorting by either
    // would break the index-by-index comparison below. Entry 1 sets its two flags to opposite
    // values, which would reveal a swap.
    std::vector<::chre::fbs::NanoappListEntryT> entries(3);
    entries[0].app_id = 30;
    entries[0].version = 3;
    entries[0].enabled = true;
    entries[1].app_id = 10;
    entries[1].version = 1;
    entries[1].enabled = false;
    entries[1].is_system = true;
    entries[2].app_id = 20;
    entries[2].version = 2;
    entries[2].enabled = true;
    flatbuffers::FlatBufferBuilder response_builder;
    HostProtocolChre::encodeNanoappListResponse(response_builder, entries);
    const Bytes response = Finished(response_builder);
    ASSERT_TRUE(HostProtocolHost::decodeMessageFromChre(response.data(), response.size(), host));
    ASSERT_EQ(host.responses.size(), 1u);
    const auto& listed = host.responses[0].nanoapps;
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i]->app_id, entries[i].app_id);
        EXPECT_EQ(listed[i]->version, entries[i].version);
        EXPECT_EQ(listed[i]->enabled, entries[i].enabled);
        EXPECT_EQ(listed[i]->is_system, entries[i].is_system);
    }
    // A fresh handler is needed because hub has already counted one list request, so its calls()
    // would not be zero.
    HubSide other_hub;
    EXPECT_FALSE(
            HostProtocolChre::decodeMessageFromHost(response.data(), response.size(), other_hub));
    EXPECT_EQ(other_hub.calls(), 0u);
}

// Buffers that must be dropped before any handler sees them.
struct BadBuffer {
    std::string name;
    Bytes bytes;
};

std::vector<BadBuffer> BadBuffers() {
    std::vector<BadBuffer> cases;
    // Eight payload bytes need no padding behind them. With five, FlatBuffers would add three
    // bytes at the end, and cutting only those would leave the payload whole, so the truncation
    // cases below could be accepted.
    const Bytes valid = EncodeMessage({1, 2, 3, 4, 5, 6, 7, 8});

    cases.push_back({"empty", {}});
    cases.push_back({"three bytes", {1, 2, 3}});
    cases.push_back({"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}});

    Bytes wrong_identifier = valid;
    // A FlatBuffers identifier sits in bytes 4 to 7, after the root offset. XOR with 0xFF changes
    // the byte whatever its value.
    wrong_identifier[4] ^= 0xFF;
    cases.push_back({"wrong identifier", wrong_identifier});

    Bytes root_out_of_range = valid;
    // The root offset is stored little-endian in the first four bytes, so these two make it at
    // least 0xFFF0, or 65520, far past the end of this small buffer.
    root_out_of_range[0] = 0xF0;
    root_out_of_range[1] = 0xFF;
    cases.push_back({"root offset out of range", root_out_of_range});

    Bytes oversized = valid;
    // The message at the front stays intact and only zeros follow, so the size limit itself has to
    // reject it, at one byte over.
    oversized.resize(HostProtocolCommon::kMaxMessageSize + 1, 0);
    cases.push_back({"oversized", oversized});

    {
        flatbuffers::FlatBufferBuilder builder;
        auto request = ::chre::fbs::CreateNanoappListRequest(builder);
        // The container is otherwise well formed. Generated union verifiers let unknown types
        // pass, so the decoder must refuse this one when it picks a handler.
        auto container = ::chre::fbs::CreateMessageContainer(builder, static_cast<ChreMessage>(9),
                                                             request.Union());
        ::chre::fbs::FinishMessageContainerBuffer(builder, container);
        cases.push_back({"unknown message type", Finished(builder)});
    }
    {
        // A nanoapp message without its payload vector (built by hand: the generated builder
        // refuses to leave out a required field).
        flatbuffers::FlatBufferBuilder builder;
        auto start = builder.StartTable();
        // The value 5 differs from the default 0; AddElement would by default leave out a field
        // equal to its default.
        builder.AddElement<uint64_t>(::chre::fbs::NanoappMessage::VT_APP_ID, 5, 0);
        flatbuffers::Offset<::chre::fbs::NanoappMessage> message(builder.EndTable(start));
        auto container = ::chre::fbs::CreateMessageContainer(builder, ChreMessage::NanoappMessage,
                                                             message.Union());
        ::chre::fbs::FinishMessageContainerBuffer(builder, container);
        cases.push_back({"missing payload", Finished(builder)});
    }
    // Every cut of a valid message (its payload fills the buffer to its last byte).
    for (size_t length = 1; length < valid.size(); ++length) {
        cases.push_back({"truncated to " + std::to_string(length),
                         Bytes(valid.begin(), valid.begin() + length)});
    }
    return cases;
}

TEST(HostProtocolTest, DropsBuffersThatAreOversizedOrFailVerification) {
    for (const auto& bad : BadBuffers()) {
        SCOPED_TRACE(bad.name);
        // Copied so that the decoders read from an aligned buffer of exactly this size.
        Bytes bytes = bad.bytes;
        HostSide host;
        // Neither direction may accept a bad buffer. EXPECT lets the loop go on, and the trace
        // names the failing case.
        EXPECT_FALSE(HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(), host));
        EXPECT_EQ(host.calls(), 0u);
        HubSide hub;
        EXPECT_FALSE(HostProtocolChre::decodeMessageFromHost(bytes.data(), bytes.size(), hub));
        EXPECT_EQ(hub.calls(), 0u);
    }
}

TEST(HostProtocolTest, EncodingRefusesPayloadsThatCannotFitOrAreMissing) {
    // Leaves 256 bytes for the tables and other fields around the payload; the finished size is
    // then checked against the limit.
    const Bytes largest(HostProtocolCommon::kMaxMessageSize - 256, 0xAB);
    flatbuffers::FlatBufferBuilder fits;
    EXPECT_TRUE(HostProtocolCommon::encodeNanoappMessage(fits, 1, 1, 0x9026, largest.data(),
                                                         largest.size(), 0, 0, false, 0));
    EXPECT_LE(fits.GetSize(), HostProtocolCommon::kMaxMessageSize);

    // This payload alone reaches the limit, so anything added around it would exceed it.
    const Bytes too_large(HostProtocolCommon::kMaxMessageSize, 0xAB);
    flatbuffers::FlatBufferBuilder overflows;
    EXPECT_FALSE(HostProtocolCommon::encodeNanoappMessage(overflows, 1, 1, 0x9026, too_large.data(),
                                                          too_large.size(), 0, 0, false, 0));
    flatbuffers::FlatBufferBuilder missing;
    EXPECT_FALSE(HostProtocolCommon::encodeNanoappMessage(missing, 1, 1, 0x9026, nullptr, 4, 0, 0,
                                                          false, 0));
}

}  // namespace
