/*
 * Builds the protobuf requests of the algorithm-library clients and filters the responses for
 * them. Every request ends in AddProviderIdAndSend, which stamps the provider id and a fresh
 * request id. Incoming messages pass through HandleSensorData: app id and message type, a cheap
 * provider id scan, a full parse, then either the flush acknowledgement or the subclass's
 * HandleResponseData, which passes results on with MakeEvent and ReportEvents. Clients of the same
 * nanoapp and provider share one id sequence, so that an acknowledgement can be matched to the
 * client that asked for it.
 */
#include "clients/algo_lib/TrovikAlgoLibPbBuilder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "host_messages_generated.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {

namespace trovik = ::orx_hal::trovik;

namespace {

// Latencies up to this value stream; above it the nanoapp batches.
constexpr uint32_t kStreamingLatencyLimitMs = 1000;

using RequestIdSequence = std::atomic<uint64_t>;

std::mutex g_sequences_mutex;
// One sequence per (nanoapp id, provider id), alive while a client of the pair holds it; a pair
// whose clients are all gone starts again at 1 (only tests recreate clients).
std::map<std::pair<uint64_t, int>, std::weak_ptr<RequestIdSequence>> g_sequences;

std::shared_ptr<RequestIdSequence> SharedRequestIds(uint64_t nanoapp_id,
                                                    trovik::ProviderId provider_id) {
    std::lock_guard<std::mutex> lock(g_sequences_mutex);
    // The subscript adds an empty weak_ptr for a new pair, and lock() gives null for that as well
    // as for an expired one, so the single test below covers both.
    std::weak_ptr<RequestIdSequence>& entry = g_sequences[{nanoapp_id, provider_id}];
    std::shared_ptr<RequestIdSequence> sequence = entry.lock();
    if (!sequence) {
        // Starting at 0 makes the first id 1, which leaves 0 free to mean that no flush is awaited
        // (see IsFlushAck).
        sequence = std::make_shared<RequestIdSequence>(0);
        entry = sequence;
    }
    return sequence;
}

// The provider id a response carries, read without decoding the rest: every response reaches all
// five clients, and only the ones it names need to parse it. Follows the parser's rule for a
// repeated field (the last valid value wins); false when the bytes do not scan.
bool PeekProviderId(const std::vector<uint8_t>& bytes, std::optional<int>* provider_id) {
    using ::google::protobuf::internal::WireFormatLite;
    if (bytes.size() > INT_MAX) return false;
    ::google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    constexpr uint32_t kProviderIdTag = WireFormatLite::MakeTag(
            trovik::Response::kProviderIdFieldNumber, WireFormatLite::WIRETYPE_VARINT);
    // ReadTag gives 0 at the end of the input and also on a malformed tag; ConsumedEntireMessage
    // after the loop tells the two apart.
    while (const uint32_t tag = in.ReadTag()) {
        if (tag != kProviderIdTag) {
            if (!WireFormatLite::SkipField(&in, tag)) return false;
            continue;
        }
        uint32_t value = 0;
        if (!in.ReadVarint32(&value)) return false;
        // An unknown number leaves an earlier valid value in place: 3 followed by a number outside
        // the enumeration still yields 3.
        if (trovik::ProviderId_IsValid(static_cast<int>(value))) {
            *provider_id = static_cast<int>(value);
        }
    }
    return in.ConsumedEntireMessage();
}

}  // namespace

TrovikAlgoLibPbBuilder::TrovikAlgoLibPbBuilder(SensorClientCallback* callback,
                                               const GlobalLock& lock, uint64_t nanoapp_id,
                                               trovik::ProviderId provider_id)
    : NanoappSensorClient(callback, lock, nanoapp_id),
      provider_id_(provider_id),
      request_ids_(SharedRequestIds(nanoapp_id, provider_id)) {}

TrovikAlgoLibPbBuilder::~TrovikAlgoLibPbBuilder() = default;

trovik::CounterType TrovikAlgoLibPbBuilder::MapCounterType(SensorCounterType counter) {
    return counter == SensorCounterType::kWorkout ? trovik::WORKOUT : trovik::ALWAYS_ON;
}

bool TrovikAlgoLibPbBuilder::AddProviderIdAndSend(trovik::Request* request) {
    request->set_provider_id(provider_id_);
    // fetch_add returns the value before the addition, so adding 1 gives the new one: the first
    // request gets 1, the next 2. Relaxed order is enough because the ids need only be unique and
    // no other data is published through the counter. An id is used up even when the send then
    // fails, so a gap in the numbers is possible.
    request_counter_ = request_ids_->fetch_add(1, std::memory_order_relaxed) + 1;
    request->set_request_id(request_counter_);
    return SendProtoToNanoApp(kRequestMessageType, *request);
}

bool TrovikAlgoLibPbBuilder::RequestDataDeliveryType(::orx_hal::DataDeliveryType delivery_type,
                                                     trovik::CounterType counter_type,
                                                     uint32_t batching_period_s) {
    trovik::Request request;
    trovik::Request::RequestData* data = request.mutable_request_data();
    data->set_counter_type(counter_type);
    data->set_delivery_type(delivery_type);
    // A batching request with period 0 goes out without a batching_configuration; for the other
    // delivery types the period is ignored.
    if (delivery_type == ::orx_hal::BATCHING && batching_period_s != 0) {
        data->mutable_batching_configuration()->set_batching_period_s(batching_period_s);
    }
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::SubscribeForBatchingData(SensorCounterType counter,
                                                      uint32_t batching_period_s) {
    return RequestDataDeliveryType(::orx_hal::BATCHING, MapCounterType(counter), batching_period_s);
}

bool TrovikAlgoLibPbBuilder::SubscribeForStreamingData(SensorCounterType counter) {
    return RequestDataDeliveryType(::orx_hal::STREAMING, MapCounterType(counter), 0);
}

bool TrovikAlgoLibPbBuilder::SendUnspecifiedRequestDataMessage() {
    return RequestDataDeliveryType(::orx_hal::UNSPECIFIED, trovik::COUNTER_TYPE_UNSPECIFIED, 0);
}

bool TrovikAlgoLibPbBuilder::RequestStopWorkoutTracking() {
    trovik::Request request;
    request.mutable_stop_workout();
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::RequestPauseWorkoutTracking() {
    trovik::Request request;
    request.mutable_pause_workout();
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::RequestStopAlwaysOnTracking() {
    // Stopping always-on data is a delivery type of request_data, while a workout has its own
    // stop_workout message.
    return RequestDataDeliveryType(::orx_hal::STOP, trovik::ALWAYS_ON, 0);
}

bool TrovikAlgoLibPbBuilder::FlushBatchBuffer(SensorCounterType counter) {
    const bool sent = RequestDataDeliveryType(::orx_hal::FLUSH, MapCounterType(counter), 0);
    // Read straight after the send, since the next request overwrites request_counter_. IsFlushAck
    // compares against this id, so a second flush replaces the first and only the later
    // acknowledgement is recognised.
    flush_request_id_ = request_counter_;
    return sent;
}

bool TrovikAlgoLibPbBuilder::RequestWorkoutDelivery(const SensorTrackingConfig& config) {
    const uint32_t latency_ms = config.max_report_latency_ms;
    // 1000 ms still streams; 1001 ms batches with a period of 1 s and 2500 ms with 2 s, as the
    // division drops the remainder. Because of the limit, the batching period here is never 0.
    return latency_ms > kStreamingLatencyLimitMs
                   ? RequestDataDeliveryType(::orx_hal::BATCHING, trovik::WORKOUT,
                                             latency_ms / 1000)
                   : RequestDataDeliveryType(::orx_hal::STREAMING, trovik::WORKOUT, 0);
}

bool TrovikAlgoLibPbBuilder::RequestStartWorkoutTracking(const SensorTrackingConfig& config) {
    // The delivery request goes first, so that the way of sending data is settled before the
    // workout starts; if it fails, start_workout is not sent.
    if (!RequestWorkoutDelivery(config)) return false;
    trovik::Request request;
    trovik::Request::StartWorkout* start = request.mutable_start_workout();
    // The request mapping gives 1..6; a number the enumeration lacks goes without a type rather
    // than as a value the nanoapp would not know.
    if (trovik::TrovikExerciseType_IsValid(config.trovik_exercise_type)) {
        start->set_exercise_type(
                static_cast<trovik::TrovikExerciseType>(config.trovik_exercise_type));
    }
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::RequestResumeWorkoutTracking(const SensorTrackingConfig& config) {
    // Resume asks for the delivery again, so a latency changed in the config since the start is
    // sent too.
    if (!RequestWorkoutDelivery(config)) return false;
    trovik::Request request;
    trovik::Request::ResumeWorkout* resume = request.mutable_resume_workout();
    if (trovik::TrovikExerciseType_IsValid(config.trovik_exercise_type)) {
        resume->set_exercise_type(
                static_cast<trovik::TrovikExerciseType>(config.trovik_exercise_type));
    }
    return AddProviderIdAndSend(&request);
}

// Fills one part of push_configuration and leaves the rest unset, as do the two pushes below;
// PushConfigurationToNanoApp can send several parts in one message.
bool TrovikAlgoLibPbBuilder::PushTrovikSiteDataCalibrationToNanoApp(
        const trovik::Request::TimestampConfiguration& config) {
    trovik::Request request;
    *request.mutable_push_configuration()->mutable_timestamp_configuration() = config;
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::PushMsaCalibrationToNanoapp(
        const ::orx_hal::oem::msa::MsaConfiguration& config) {
    trovik::Request request;
    *request.mutable_push_configuration()->mutable_msa_configuration() = config;
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::PushSwimConfigurationToNanoApp(
        const ::orx_hal::oem::swim::SwimConfiguration& config) {
    trovik::Request request;
    *request.mutable_push_configuration()->mutable_swim_configuration() = config;
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::PushConfigurationToNanoApp(
        const trovik::Request::PushConfiguration& push) {
    trovik::Request request;
    *request.mutable_push_configuration() = push;
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::PushSwimInitialValueToNanoApp(
        const ::orx_hal::oem::swim::SwimData& swim_data) {
    trovik::Request request;
    *request.mutable_set_initial_value()->mutable_swim_data() = swim_data;
    return AddProviderIdAndSend(&request);
}

bool TrovikAlgoLibPbBuilder::IsFlushAck(const trovik::Response& response) const {
    // An id of 0 means that no flush is awaited. The presence checks keep a response that omits a
    // field from matching through the getter's default value.
    if (flush_request_id_ == 0 || !response.has_request_id() ||
        response.request_id() != flush_request_id_ || !response.has_provider_id() ||
        response.provider_id() != provider_id_) {
        return false;
    }
    // Anything beside the two ids (a counter type, an entry, a field this build does not know)
    // adds bytes to the encoding: the acknowledgement is exactly the bare pair.
    trovik::Response bare;
    bare.set_request_id(flush_request_id_);
    bare.set_provider_id(provider_id_);
    return response.ByteSizeLong() == bare.ByteSizeLong();
}

void TrovikAlgoLibPbBuilder::HandleSensorData(const void* message) {
    if (message == nullptr) return;
    const auto& record = *static_cast<const ::chre::fbs::NanoappMessageT*>(message);
    if (record.app_id != GetNanoappId() || record.message_type != kResponseMessageType) return;
    std::optional<int> named;
    // An empty result also differs from provider_id_, so a response without a provider id is
    // dropped here and not taken for provider 0.
    if (!PeekProviderId(record.message, &named) || named != provider_id_) return;
    // A response that does not parse as a whole is dropped: half of it could carry a provider
    // id, a flush id or an entry cut short, and be taken for what it is not.
    trovik::Response response;
    if (record.message.size() > INT_MAX ||
        !response.ParseFromArray(record.message.data(), static_cast<int>(record.message.size()))) {
        return;
    }
    if (!response.has_provider_id() || response.provider_id() != provider_id_) return;
    // Tested before data_size(), because an acknowledgement has no entries and would be dropped
    // there.
    if (IsFlushAck(response)) {
        HandleFlushAck();
        return;
    }
    // Subclasses can count on at least one entry, though not on one of their own kind.
    if (response.data_size() == 0) return;
    HandleResponseData(response);
}

SensorEvent TrovikAlgoLibPbBuilder::MakeEvent(SensorDataType type, uint64_t timestamp_ns,
                                              SensorEventPayload payload) {
    SensorEvent event;
    event.data_type = AggregatedDataType{type, 0, false};
    event.timestamp_ns = timestamp_ns;
    event.accuracy = SensorAccuracy::kUnknown;
    event.payload = std::move(payload);
    return event;
}

void TrovikAlgoLibPbBuilder::ReportEvents(SensorEventType kind,
                                          const std::vector<SensorEvent>& events,
                                          bool with_availability) {
    // Clients call this even when no entry qualified; an empty list publishes neither events nor
    // availability.
    if (callback_ == nullptr || events.empty()) return;
    // Availability goes out before the samples it is based on.
    if (with_availability) PublishAvailabilityAvailable(events);
    callback_->OnSensorEvent(kind, events);
}

}  // namespace vendor::tolvar_vesperine::healthservices::implementation
