// CPU per nanoapp message, from the bytes the context hub socket delivers to the update waiting in
// the data update batch, set against the floor of the same bytes: the host protocol decode plus
// the protobuf parse, which any host must pay. Both run in the same process, interleaved, on the
// same bytes; the program ends with one line per message kind giving both and their ratio:
//
//   RESULT<TAB>metric<TAB>value<TAB>unit<TAB>note
//
// Message kinds: one workout distance sample (the distance nanoapp streaming), hmo DataUpdates
// batches of heart rate of 1 update (streamed second) and 60 updates (a batched minute), and an
// always-on total of a client that keeps it in a file (the move score), whose cost is mostly the
// file's.
//
// The daemon's side is the real one: the service (HealthServices) as the clients' callback, the
// distance client and the three hmo clients that share the sensor publisher nanoapp, registered
// with the connection manager, connected and tracking. Only the socket is left out: the bytes are
// handed to the connection manager's receive callback, and requests to the nanoapps go to a sink.
// Before measuring, one message of each kind is followed to the listener, so that a path that
// drops the message (and so looks fast) fails the program instead; while measuring, a listener
// that only counts checks that every message's updates went through the batch (the batch goes to
// the listener at once every 9999 updates, so all but the last 9999 must have arrived).
//
// Defaults: 5 repetitions of 0.1 s each, randomly interleaved, the median kept; any Google
// Benchmark flag given on the command line replaces the default of the same name.
//
// Instruction counts: `MessagePath_bench callgrind CASE path|floor COUNT` brings the daemon up the
// same way, then feeds COUNT messages of CASE through the path (or decodes them COUNT times for
// the floor) inside MeasuredMessages / MeasuredFloor and nothing else. Run under valgrind's
// callgrind with collection limited to those functions (--collect-atstart=no
// --toggle-collect=*Measured*), the totals divided by COUNT are the instructions per message on
// the receive thread, independent of machine load; bench/run_all.sh does this.
#include <aidl/vendor/tolvar_vesperine/healthservices/DataType.h>
#include <benchmark/benchmark.h>
#include <chre_host/host_protocol_host.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "HealthServices.h"
#include "NanoappConnectionsManager.h"
#include "NanoappIds.h"
#include "bench/CountingListener.h"
#include "bench/CpuTimeRecorder.h"
#include "bench/ParseOnlyHandlers.h"
#include "bench/ScratchHostRoot.h"
#include "clients/distance_elevation/DistanceClient.h"
#include "clients/hmo/HmoClient.h"
#include "distance_elevation.pb.h"
#include "hmo_msg.pb.h"
#include "orx_hal_oem.pb.h"

namespace vendor::tolvar_vesperine::healthservices::bench {
namespace {

namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;
namespace de = ::distance_elevation;
namespace msg = ::hmo::msg;
using Bytes = std::vector<uint8_t>;

const uint64_t kDistanceApp = impl::MakeNanoappId(impl::kDistanceAppNumber);
const uint64_t kSensorPublisherApp = impl::MakeNanoappId(impl::kSensorPublisherAppNumber);
const uint64_t kMoveScoreApp = impl::MakeNanoappId(impl::kMoveScoreAppNumber);
// A coprocessor time in the middle of a day of uptime.
constexpr uint64_t kSampleTimeNs = 43'200'000'000'000;
// Under valgrind everything runs some fifty times slower.
constexpr auto kDeliveryLimit = std::chrono::seconds(60);

// The daemon below the socket, kept until the process ends (its clients are process-wide).
struct Daemon {
    std::shared_ptr<impl::HealthServices> service;
    std::shared_ptr<CountingListener> listener;
    // Set while measuring: counts without looking at the updates.
    std::shared_ptr<CountingListener> totals_listener;
    android::sp<impl::NanoappConnectionsManager> connections;
    std::unique_ptr<impl::CalibrationManager> store;
    std::vector<std::unique_ptr<impl::HmoClient>> hmo_clients;
    impl::GlobalLock lock;
};
Daemon* g_daemon = nullptr;

// One message as the context hub sends it on the socket.
Bytes HostMessage(uint64_t app_id, uint32_t message_type, const std::string& payload) {
    flatbuffers::FlatBufferBuilder builder(payload.size() + 128);
    if (!android::chre::HostProtocolCommon::encodeNanoappMessage(
                builder, app_id, message_type,
                android::chre::HostProtocolCommon::kHostEndpointBroadcast, payload.data(),
                payload.size(), /*permissions=*/0, /*message_permissions=*/0,
                /*is_reliable=*/false, /*sequence_number=*/0)) {
        return {};
    }
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// A workout distance sample, as the distance nanoapp streams one per second. Sent again and again
// it stays acceptable: same time and same distance are not a step back.
Bytes DistanceSampleMessage() {
    de::Response response;
    response.set_counter_type(de::WORKOUT);
    de::Response::TimestampedData* sample = response.add_timestamped_data();
    sample->set_timestamp(kSampleTimeNs);
    sample->mutable_distance()->set_distance_m(4321.5f);
    return HostMessage(kDistanceApp, impl::DistanceElevationPbBuilder::kResponseMessageType,
                       response.SerializeAsString());
}

// A heart-rate DataUpdates of `count` instantaneous values one second apart, in one chunk.
Bytes HeartRateUpdatesMessage(int count) {
    msg::DataUpdates batch;
    batch.set_canonical_type(msg::CANONICAL_TYPE_HEART_RATE);
    batch.set_base_timestamp_us(static_cast<int64_t>(kSampleTimeNs / 1000));
    for (int i = 0; i < count; ++i) {
        msg::DataUpdate* update = batch.add_updates();
        update->set_derivation(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS);
        update->set_timestamp_delta_us(i == 0 ? 0 : 1'000'000);
        update->set_float_value(120.0f + static_cast<float>(i % 40));
        update->set_metric_accuracy(msg::METRIC_ACCURACY_HIGH);
    }
    return HostMessage(kSensorPublisherApp, msg::HMO_MSG_DATA_UPDATES_END,
                       batch.SerializeAsString());
}

// A move score always-on total, as its nanoapp reports the day's score.
Bytes MoveScoreTotalMessage() {
    msg::DataUpdates batch;
    batch.set_canonical_type(msg::CANONICAL_TYPE_MOVE_SCORE);
    batch.set_base_timestamp_us(static_cast<int64_t>(kSampleTimeNs / 1000));
    msg::DataUpdate* update = batch.add_updates();
    update->set_derivation(msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL);
    update->set_timestamp_delta_us(0);
    update->set_bytes_value(std::string(16, '\x2a'));
    update->set_metric_accuracy(msg::METRIC_ACCURACY_HIGH);
    return HostMessage(kMoveScoreApp, msg::HMO_MSG_DATA_UPDATES_END, batch.SerializeAsString());
}

// A heart-rate DataUpdates of `count` updates cut into chunks as the nanoapp sends a batch larger
// than one message: middle chunks, then the last one.
std::vector<Bytes> ChunkedHeartRateUpdates(int count, size_t* payload_bytes) {
    msg::DataUpdates batch;
    batch.set_canonical_type(msg::CANONICAL_TYPE_HEART_RATE);
    batch.set_base_timestamp_us(static_cast<int64_t>(kSampleTimeNs / 1000));
    for (int i = 0; i < count; ++i) {
        msg::DataUpdate* update = batch.add_updates();
        update->set_derivation(msg::DATA_TYPE_DERIVATION_INSTANTANEOUS);
        update->set_timestamp_delta_us(1'000'000);
        update->set_float_value(120.0f + static_cast<float>(i % 40));
    }
    const std::string payload = batch.SerializeAsString();
    *payload_bytes = payload.size();
    constexpr size_t kChunk = 3000;
    std::vector<Bytes> messages;
    for (size_t at = 0; at < payload.size(); at += kChunk) {
        const bool last = at + kChunk >= payload.size();
        messages.push_back(HostMessage(
                kSensorPublisherApp,
                last ? msg::HMO_MSG_DATA_UPDATES_END : msg::HMO_MSG_DATA_UPDATES_CHUNK,
                payload.substr(at, kChunk)));
    }
    return messages;
}

// The largest batch the reassembly accepts, handled with GlobalLock held: how long a platform
// call made meanwhile waits. Prints a RESULT row; false when the batch did not go through.
bool MeasureLargestBatch() {
    constexpr int kUpdates = 70'000;
    size_t payload_bytes = 0;
    const std::vector<Bytes> messages = ChunkedHeartRateUpdates(kUpdates, &payload_bytes);
    if (payload_bytes > impl::HmoReassemblyBuffer::kDefaultMaxBatchBytes) return false;
    double worst_ms = 0;
    for (int run = 0; run < 3; ++run) {
        const uint64_t before = g_daemon->totals_listener->Get().updates;
        const auto start = std::chrono::steady_clock::now();
        for (const Bytes& message : messages) {
            g_daemon->connections->onMessageReceived(message.data(), message.size());
        }
        const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
        worst_ms = std::max(worst_ms, took.count());
        const bool all = g_daemon->totals_listener->WaitFor(
                [&](const CountingListener::Counts& counts) {
                    return counts.updates - before >= kUpdates;
                },
                kDeliveryLimit);
        if (!all) return false;
    }
    std::printf("RESULT\tLargest batch (%d updates, %zu KB in %zu chunks), socket bytes to "
                "batch\t%.0f\tms\tworst of 3; GlobalLock is held while the last chunk is "
                "handled\n",
                kUpdates, payload_bytes / 1024, messages.size(), worst_ms);
    return true;
}

std::vector<msg::DataTypeDerivation> Derivations(std::initializer_list<int> values) {
    std::vector<msg::DataTypeDerivation> derivations;
    for (int value : values) derivations.push_back(static_cast<msg::DataTypeDerivation>(value));
    return derivations;
}

// Brings the daemon up below the socket, connected and tracking the workout distance and the
// heart rate. Null (after a message on stderr) when any step fails.
Daemon* StartDaemon() {
    auto daemon = std::make_unique<Daemon>();
    // The nanoapps take every request; the measurement is about what comes back.
    impl::NanoappSensorClient::SetMessageSinkForTest(
            [](uint64_t, uint32_t, const void*, uint32_t) { return true; });

    daemon->service = ndk::SharedRefBase::make<impl::HealthServices>();
    daemon->listener = ndk::SharedRefBase::make<CountingListener>();
    daemon->totals_listener = ndk::SharedRefBase::make<CountingListener>(/*by_data_type=*/false);
    daemon->store = std::make_unique<impl::CalibrationManager>(
            daemon->lock, impl::CalibrationManager::kCalibrationFilePath);
    // No file yet: the defaults, as at the daemon's first start.
    (void)daemon->store->Init();

    impl::SensorClientCallback* callback = daemon->service.get();
    std::vector<impl::SensorClient*> clients;
    std::vector<impl::NanoappSensorClient*> nanoapp_clients;
    impl::DistanceClient* distance =
            impl::DistanceClient::MakeInstance(callback, daemon->lock, *daemon->store,
                                               [](const de::CalibrationModel&) { return true; });
    clients.push_back(distance);
    nanoapp_clients.push_back(distance);
    // The sensor publisher's clients, as the registry makes them: every DataUpdates reaches all
    // three, and the two it does not name pass over it.
    const struct {
        const char* name;
        msg::CanonicalType type;
        std::vector<msg::DataTypeDerivation> derivations;
    } hmo_rows[] = {
            {"Steps", msg::CANONICAL_TYPE_STEPS, Derivations({20, 21, 22})},
            {"Sensor Publisher Heart Rate", msg::CANONICAL_TYPE_HEART_RATE,
             Derivations({10, 11, 12})},
            {"Sensor Publisher Cadence", msg::CANONICAL_TYPE_STEPS_PER_MINUTE,
             Derivations({10, 11, 12})},
    };
    for (const auto& row : hmo_rows) {
        daemon->hmo_clients.push_back(std::make_unique<impl::HmoClient>(
                row.name, row.type, row.derivations, callback, kSensorPublisherApp, daemon->lock));
        clients.push_back(daemon->hmo_clients.back().get());
        nanoapp_clients.push_back(daemon->hmo_clients.back().get());
    }
    // A client of its own nanoapp that keeps its always-on total in a file.
    daemon->hmo_clients.push_back(std::make_unique<impl::HmoClient>(
            "Move Score", msg::CANONICAL_TYPE_MOVE_SCORE,
            Derivations({msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL}), callback, kMoveScoreApp,
            daemon->lock));
    if (daemon->hmo_clients.back()->GetLastPassiveUpdatePath().empty()) {
        std::fprintf(stderr, "MessagePath_bench: the move score keeps no file\n");
        return nullptr;
    }
    clients.push_back(daemon->hmo_clients.back().get());
    nanoapp_clients.push_back(daemon->hmo_clients.back().get());
    if (!daemon->service->InitializeWithClientsManager(
                impl::SensorClientsManager::CreateForTest(clients))) {
        std::fprintf(stderr, "MessagePath_bench: the service did not initialise\n");
        return nullptr;
    }
    daemon->connections = impl::NanoappConnectionsManager::MakeInstance([] {});
    if (daemon->connections == nullptr) {
        std::fprintf(stderr, "MessagePath_bench: no connection manager\n");
        return nullptr;
    }
    for (impl::NanoappSensorClient* client : nanoapp_clients) {
        daemon->connections->Register(client);
        client->OnNanoappConnected();
    }
    if (!daemon->service->setDataListener(daemon->listener).isOk()) {
        std::fprintf(stderr, "MessagePath_bench: setDataListener failed\n");
        return nullptr;
    }
    hal::TrackingConfig config;
    config.exerciseType = hal::ExerciseType::RUNNING;
    config.maxReportLatencyMs = 0;
    const ndk::ScopedAStatus started = daemon->service->startTracking(
            config, {hal::DataType::EXERCISE_DISTANCE, hal::DataType::HEART_RATE_BPM}, {}, false);
    if (!started.isOk()) {
        std::fprintf(stderr, "MessagePath_bench: startTracking failed: %s\n",
                     started.getDescription().c_str());
        return nullptr;
    }
    return daemon.release();
}

// Feeds `bytes` once and waits until the listener has `expected` more updates of `type`.
bool ReachesTheListener(const Bytes& bytes, hal::DataType type, uint64_t expected) {
    const uint64_t before = g_daemon->listener->Get().metric_updates[type];
    g_daemon->connections->onMessageReceived(bytes.data(), bytes.size());
    return g_daemon->listener->WaitFor(
            [&](const CountingListener::Counts& counts) {
                const auto it = counts.metric_updates.find(type);
                return it != counts.metric_updates.end() && it->second >= before + expected;
            },
            kDeliveryLimit);
}

struct Case {
    std::string name;
    std::string description;
    Bytes bytes;
    hal::DataType data_type;
    uint64_t updates;  // per message
    bool (*floor_decode)(const Bytes&);
    void (*floor)(benchmark::State&, const Bytes*);
};

template <typename Proto>
bool DecodeAndParse(const Bytes& bytes) {
    ParseOnlyHandlers<Proto> handlers;
    return android::chre::HostProtocolHost::decodeMessageFromChre(bytes.data(), bytes.size(),
                                                                  handlers) &&
           handlers.parsed();
}

// Updates the batch may still hold: it goes to the listener at once beyond this many.
constexpr uint64_t kBatchHoldsAtMost = 9999;

void EndToEnd(benchmark::State& state, const Case* c) {
    const uint64_t delivered_before = g_daemon->totals_listener->Get().updates;
    for (auto _ : state) g_daemon->connections->onMessageReceived(c->bytes.data(), c->bytes.size());
    state.SetItemsProcessed(state.iterations());

    const uint64_t appended = static_cast<uint64_t>(state.iterations()) * c->updates;
    const uint64_t delivered = g_daemon->totals_listener->Get().updates - delivered_before;
    if (delivered + kBatchHoldsAtMost < appended) {
        state.SkipWithError("updates were lost on the way to the batch");
    }
}

template <typename Proto>
void Floor(benchmark::State& state, const Bytes* bytes) {
    ParseOnlyHandlers<Proto> handlers;
    for (auto _ : state) {
        if (!android::chre::HostProtocolHost::decodeMessageFromChre(bytes->data(), bytes->size(),
                                                                    handlers)) {
            state.SkipWithError("the message does not decode");
            break;
        }
        benchmark::DoNotOptimize(handlers.parsed());
    }
    state.SetItemsProcessed(state.iterations());
}

// The loops callgrind counts (see the file comment): kept out of line and named, so that
// --toggle-collect can find them.
[[gnu::noinline]] void MeasuredMessages(const Case& c, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        g_daemon->connections->onMessageReceived(c.bytes.data(), c.bytes.size());
    }
}

[[gnu::noinline]] bool MeasuredFloor(const Case& c, uint64_t count) {
    bool decoded = true;
    for (uint64_t i = 0; i < count; ++i) decoded = c.floor_decode(c.bytes) && decoded;
    return decoded;
}

// `callgrind CASE path|floor COUNT`: 0 when the messages went through (or decoded).
int RunForCallgrind(const std::vector<Case>& cases, const std::string& name,
                    const std::string& side, uint64_t count) {
    for (const Case& c : cases) {
        if (c.name != name) continue;
        if (side == "floor") return MeasuredFloor(c, count) ? 0 : 1;
        if (side != "path") break;
        const uint64_t delivered_before = g_daemon->totals_listener->Get().updates;
        MeasuredMessages(c, count);
        // The batch goes out within a second: every update must reach the listener.
        const bool all = g_daemon->totals_listener->WaitFor(
                [&](const CountingListener::Counts& counts) {
                    return counts.updates - delivered_before >= count * c.updates;
                },
                kDeliveryLimit);
        if (!all) std::fprintf(stderr, "MessagePath_bench: %s: updates were lost\n", name.c_str());
        return all ? 0 : 1;
    }
    std::fprintf(stderr, "MessagePath_bench: no case %s or side %s\n", name.c_str(), side.c_str());
    return 2;
}

// Google Benchmark's arguments with this program's defaults for the flags not given.
std::vector<char*> WithDefaults(int argc, char** argv) {
    static const char* const kDefaults[] = {
            "--benchmark_repetitions=5",
            "--benchmark_enable_random_interleaving=true",
            "--benchmark_min_time=0.1",
            "--benchmark_report_aggregates_only=true",
    };
    std::vector<char*> args(argv, argv + argc);
    for (const char* flag : kDefaults) {
        const std::string name(flag, std::strchr(flag, '=') + 1);
        bool given = false;
        for (int i = 1; i < argc; ++i) {
            given = given || std::strncmp(argv[i], name.c_str(), name.size()) == 0;
        }
        if (!given) args.push_back(const_cast<char*>(flag));
    }
    return args;
}

int Run(int argc, char** argv) {
    ScratchHostRoot root;
    if (!root.ok()) {
        std::fprintf(stderr, "MessagePath_bench: cannot create a temporary host root\n");
        return 1;
    }
    const bool callgrind = argc >= 2 && std::strcmp(argv[1], "callgrind") == 0;
    if (callgrind && argc != 5) {
        std::fprintf(stderr, "usage: MessagePath_bench callgrind CASE path|floor COUNT\n");
        return 2;
    }
    std::vector<char*> args = WithDefaults(callgrind ? 1 : argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    g_daemon = StartDaemon();
    if (g_daemon == nullptr) return 1;

    static std::vector<Case> cases = {
            {"DistanceSample", "distance sample", DistanceSampleMessage(),
             hal::DataType::EXERCISE_DISTANCE, 1, &DecodeAndParse<de::Response>,
             &Floor<de::Response>},
            {"HmoDataUpdates/1", "hmo DataUpdates, 1 update", HeartRateUpdatesMessage(1),
             hal::DataType::HEART_RATE_BPM, 1, &DecodeAndParse<msg::DataUpdates>,
             &Floor<msg::DataUpdates>},
            {"HmoDataUpdates/60", "hmo DataUpdates, 60 updates", HeartRateUpdatesMessage(60),
             hal::DataType::HEART_RATE_BPM, 60, &DecodeAndParse<msg::DataUpdates>,
             &Floor<msg::DataUpdates>},
            {"HmoPersistedTotal", "hmo always-on total kept in a file", MoveScoreTotalMessage(),
             static_cast<hal::DataType>(::orx_hal::oem::OEM_METRIC_DATA_TYPE_MOVE_SCORE), 1,
             &DecodeAndParse<msg::DataUpdates>, &Floor<msg::DataUpdates>},
    };
    for (const Case& c : cases) {
        if (c.bytes.empty() || !c.floor_decode(c.bytes)) {
            std::fprintf(stderr, "MessagePath_bench: %s: the message does not decode\n",
                         c.description.c_str());
            return 1;
        }
        if (!ReachesTheListener(c.bytes, c.data_type, c.updates)) {
            std::fprintf(stderr,
                         "MessagePath_bench: %s: the updates never reached the listener; the "
                         "path is not the one to measure\n",
                         c.description.c_str());
            return 1;
        }
    }
    if (!g_daemon->service->setDataListener(g_daemon->totals_listener).isOk()) return 1;
    if (callgrind) {
        return RunForCallgrind(cases, argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    }

    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("EndToEnd/" + c.name).c_str(), EndToEnd, &c)
                ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(("Floor/" + c.name).c_str(), c.floor, &c.bytes)
                ->Unit(benchmark::kNanosecond);
    }
    CpuTimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    // A pair missing a half was filtered out (--benchmark_filter) or failed (the reporter said
    // why); a run that measured no pair at all has failed.
    int pairs = 0;
    for (const Case& c : cases) {
        const auto path = recorder.CpuNs("EndToEnd/" + c.name);
        const auto floor = recorder.CpuNs("Floor/" + c.name);
        if (!path || !floor) continue;
        ++pairs;
        std::printf(
                "RESULT\tCPU per message, %s (socket bytes to batch)\t%.0f\tns\tfloor %.0f ns "
                "(host decode + protobuf parse): %.1fx the floor\n",
                c.description.c_str(), *path, *floor, *path / *floor);
    }
    if (!MeasureLargestBatch()) {
        std::fprintf(stderr, "MessagePath_bench: the largest batch did not go through\n");
        return 1;
    }
    std::fflush(stdout);
    return pairs > 0 ? 0 : 1;
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::bench

int main(int argc, char** argv) {
    const int status = ::vendor::tolvar_vesperine::healthservices::bench::Run(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The daemon's threads (batch timer) still run: end without destroying statics under them.
    _exit(status);
}
