/*
 * Produces the seed corpora by recording a live run: simulated nanoapps on a simulated hub talk to
 * the service, and what they send to the host is kept per row of one table. RecordNanoapps builds
 * the nanoapps from that table, starts the hub and then the service, ticks the nanoapps and
 * collects their messages. WriteSeeds turns the messages into step inputs and single datagrams,
 * then adds files the daemon wrote, debug-log sets and scenario documents. Rows and recordings are
 * matched by index throughout, and *error holds the reason when either function returns false.
 */
#include "fuzz/SeedGenerators.h"

#include <chre_host/host_protocol_chre.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "NanoappIds.h"
#include "PersistentFileWriter.h"
#include "ServiceStartup.h"
#include "clients/hmo/HmoClient.h"
#include "fuzz/DebugLogRecordsFuzz.h"
#include "fuzz/FuzzDaemon.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/NanoappMessageInput.h"
#include "hostroot/HostRoot.h"
#include "sim/ActivityRecognitionNanoapp.h"
#include "sim/AlgoLibNanoapp.h"
#include "sim/ContextHubSimulator.h"
#include "sim/DebugLogWriter.h"
#include "sim/DistanceElevationNanoapp.h"
#include "sim/HmoNanoapp.h"
#include "sim/MetricsManagerNanoapp.h"
#include "sim/OemAlwaysOnNanoapp.h"
#include "sim/CardioLoadNanoapp.h"
#include "sim/ThresholdNanoapp.h"
#include "sim/TrajectoryNanoapp.h"

namespace vendor::tolvar_vesperine::healthservices::fuzz {

namespace {

namespace fs = std::filesystem;
namespace msg = ::hmo::msg;
using namespace std::chrono_literals;

// The tick of a nanoapp class: every simulated nanoapp has Tick(samples).
template <typename Nanoapp>
std::function<void(sim::SimulatedNanoapp&)> TickOf() {
    // The cast is unchecked, so a row's tick must be given a nanoapp that the same row's make
    // built. RecordNanoapps keeps to this by using one index for both.
    return [](sim::SimulatedNanoapp& nanoapp) { static_cast<Nanoapp&>(nanoapp).Tick(1); };
}

// A row for an hmo nanoapp serving `types`.
SeedGenerator HmoRow(const char* name, uint32_t app_number, std::vector<msg::CanonicalType> types) {
    // The number and the types are captured by value because the row lives on in a static table
    // after this call returns.
    return {name,
            [app_number, types](const sim::PersonModel& person, uint64_t period_ms) {
                sim::HmoNanoapp::Options options;
                options.sample_period_ms = period_ms;
                // Often enough that a short recording has them.
                options.persistent_configuration_interval_samples = 20;
                // With the 120 samples that the seed program takes by default, an interval of 20
                // fits six times and one of 25 four times.
                options.geoid_poll_interval_samples = 25;
                return std::make_shared<sim::HmoNanoapp>(implementation::MakeNanoappId(app_number),
                                                         types, person, options);
            },
            TickOf<sim::HmoNanoapp>()};
}

// A row for one of the always-on nanoapps, reading every sample (the recording is short and has
// no night) and sending in small batches.
SeedGenerator OemAlwaysOnRow(const char* name, sim::OemAlwaysOnNanoapp::Kind kind) {
    return {name,
            [kind](const sim::PersonModel& person, uint64_t period_ms) {
                sim::OemAlwaysOnNanoapp::Options options;
                options.sample_period_ms = period_ms;
                // One value per sample period: at the recorder's 1000 ms, a batch of four values
                // covers 4 s of the recording.
                options.value_interval_ms = period_ms;
                options.batch_values = 4;
                options.measure_awake = true;
                return std::make_shared<sim::OemAlwaysOnNanoapp>(kind, person, options);
            },
            TickOf<sim::OemAlwaysOnNanoapp>()};
}

SeedGenerator DistanceElevationRow(const char* name, sim::DistanceElevationNanoapp::Kind kind) {
    return {name,
            [kind](const sim::PersonModel& person, uint64_t period_ms) {
                sim::DistanceElevationNanoapp::Options options;
                options.sample_period_ms = period_ms;
                // Counted in samples, not milliseconds: at the recorder's 1000 ms period, 20
                // samples stand for 20 s.
                options.calibration_interval_samples = 20;
                options.geoid_poll_interval_samples = 25;
                return std::make_shared<sim::DistanceElevationNanoapp>(kind, person, options);
            },
            TickOf<sim::DistanceElevationNanoapp>()};
}

// The person of the recording: a little of everything the nanoapps tell apart.
sim::PersonModel RecordedPerson() {
    sim::PersonModel::Options options;
    // The durations add up to 120'000 ms, which is the default recording of 120 samples at 1000 ms
    // each. A smaller sample count covers less of the plan, and the last phases are the first to
    // be lost.
    options.plan = {{sim::Activity::kWalking, 30'000, 6.0},
                    {sim::Activity::kRunning, 40'000, 0.0},
                    {sim::Activity::kResting, 20'000, 0.0},
                    {sim::Activity::kRunning, 30'000, -6.0}};
    return sim::PersonModel(options);
}

// Waits until the hub has seen nothing new from the host for a while (or 10 s have passed).
void Settle(const sim::ContextHubSimulator& hub) {
    // Quiet means one 100 ms interval in which the hub's message count did not change. Reaching
    // the deadline is not reported, and the callers go on either way.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    size_t seen = hub.GetTraffic().messages.size();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const size_t now = hub.GetTraffic().messages.size();
        if (now == seen) return;
        seen = now;
    }
}

bool WriteFile(const fs::path& path, const std::string& content, std::string* error) {
    std::error_code code;
    // The code is not looked at here: if the directory is missing, opening the file fails and the
    // stream's state reports it below.
    fs::create_directories(path.parent_path(), code);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) *error = "cannot write " + path.string();
    return static_cast<bool>(out);
}

std::string Frame(const RecordedMessage& message) {
    // The 128 bytes on top of the payload are just initial room for the envelope; the builder
    // grows when it needs more.
    flatbuffers::FlatBufferBuilder builder(message.payload.size() + 128);
    if (!android::chre::HostProtocolCommon::encodeNanoappMessage(
                builder, message.app_id, message.message_type,
                android::chre::HostProtocolCommon::kHostEndpointBroadcast, message.payload.data(),
                message.payload.size(), 0, 0, false, 0)) {
        // The empty string stands for a failed encoding, and WriteSeeds then leaves that frame out
        // without failing.
        return {};
    }
    // The bytes are copied out because the buffer belongs to the builder, which is gone after the
    // return.
    return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                       builder.GetSize());
}

// Inputs above this size are cut short: libFuzzer's default limit is 4096 bytes per input, and
// make fuzz raises it to this.
constexpr size_t kMaxSeedBytes = 64 * 1024;

}  // namespace

// The position of a row is its identity: the recorded messages and the flush ids in the seeds
// follow it. Its name becomes a file name, so two rows of the same name would overwrite each
// other's seeds. The algo_lib row has to stay after hmo_wellness, whose id it shares:
// RecordNanoapps lets the library alone join an id that the hub already has, so in the other order
// adding the hmo nanoapp would fail.
const std::vector<SeedGenerator>& SeedGenerators() {
    using implementation::kHeartRateZonesAppNumber;
    using implementation::kRunningDynamicsAppNumber;
    using implementation::kSensorCompressionAppNumber;
    using implementation::kSensorPublisherAppNumber;
    using implementation::kWellnessAppNumber;
    static const std::vector<SeedGenerator> rows = {
            DistanceElevationRow("distance", sim::DistanceElevationNanoapp::Kind::kDistance),
            DistanceElevationRow("elevation", sim::DistanceElevationNanoapp::Kind::kElevation),
            DistanceElevationRow("auto_pause", sim::DistanceElevationNanoapp::Kind::kAutoPause),
            DistanceElevationRow("heart_rate_configuration",
                                 sim::DistanceElevationNanoapp::Kind::kHeartRateConfiguration),
            {"activity_recognition",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::ActivityRecognitionNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 return std::make_shared<sim::ActivityRecognitionNanoapp>(person, options);
             },
             TickOf<sim::ActivityRecognitionNanoapp>()},
            {"threshold",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::ThresholdNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 return std::make_shared<sim::ThresholdNanoapp>(person, options);
             },
             TickOf<sim::ThresholdNanoapp>()},
            {"metrics_manager",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::MetricsManagerNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 return std::make_shared<sim::MetricsManagerNanoapp>(person, options);
             },
             TickOf<sim::MetricsManagerNanoapp>()},
            {"trajectory",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::TrajectoryNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 // A short loop whose tunnel the recorded person reaches and rests in: fixes,
                 // a loss and fixes again.
                 options.route = {400, 150, 190};
                 options.time_to_first_fix_ms = 2000;
                 return std::make_shared<sim::TrajectoryNanoapp>(person, options);
             },
             TickOf<sim::TrajectoryNanoapp>()},
            {"cardio_load",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::CardioLoadNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 return std::make_shared<sim::CardioLoadNanoapp>(person, options);
             },
             TickOf<sim::CardioLoadNanoapp>()},
            HmoRow("hmo_wellness", kWellnessAppNumber,
                   {msg::CANONICAL_TYPE_CALORIES, msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES}),
            HmoRow("hmo_sensor_publisher", kSensorPublisherAppNumber,
                   {msg::CANONICAL_TYPE_STEPS, msg::CANONICAL_TYPE_HEART_RATE,
                    msg::CANONICAL_TYPE_STEPS_PER_MINUTE}),
            HmoRow("hmo_heart_rate_zones", kHeartRateZonesAppNumber,
                   {msg::CANONICAL_TYPE_HEART_RATE_ZONES}),
            HmoRow("hmo_running_dynamics", kRunningDynamicsAppNumber,
                   {msg::CANONICAL_TYPE_GROUND_CONTACT_TIME,
                    msg::CANONICAL_TYPE_VERTICAL_OSCILLATION, msg::CANONICAL_TYPE_VERTICAL_RATIO}),
            HmoRow("hmo_sensor_compression", kSensorCompressionAppNumber,
                   {msg::CANONICAL_TYPE_SENSOR_COMPRESSION}),
            {"algo_lib",
             [](const sim::PersonModel& person, uint64_t period_ms) {
                 sim::AlgoLibNanoapp::Options options;
                 options.sample_period_ms = period_ms;
                 // Often enough that a short recording has them.
                 options.site_data_interval_ms = 10 * period_ms;
                 return std::make_shared<sim::AlgoLibNanoapp>(person, options);
             },
             TickOf<sim::AlgoLibNanoapp>()},
            OemAlwaysOnRow("nighttime_spo2", sim::OemAlwaysOnNanoapp::Kind::kNighttimeSpo2),
            OemAlwaysOnRow("skin_temp", sim::OemAlwaysOnNanoapp::Kind::kSkinTemp),
            OemAlwaysOnRow("udpa", sim::OemAlwaysOnNanoapp::Kind::kUdpa),
    };
    return rows;
}

// Plays `samples` rounds and fills per_row with what each row's nanoapp sent to the host. The tap
// is set before the hub starts, so that messages sent while the daemon connects are recorded too,
// and the hub is up before the service looks for it.
bool RecordNanoapps(uint32_t samples, std::vector<std::vector<RecordedMessage>>* per_row,
                    std::string* error) {
    constexpr uint64_t kSamplePeriodMs = 1000;
    const sim::PersonModel person = RecordedPerson();
    const std::vector<SeedGenerator>& rows = SeedGenerators();
    // One empty list per row, so that the tap can index by row; whatever the caller left in the
    // vector is dropped.
    per_row->assign(rows.size(), {});

    sim::ContextHubSimulator hub;
    std::vector<std::shared_ptr<sim::SimulatedNanoapp>> nanoapps;
    std::map<uint64_t, size_t> row_of;
    // The algorithm library plays the wellness hmo nanoapp's id: its row takes the messages of
    // its own response type sent from that id.
    std::optional<size_t> algo_lib_row;
    for (size_t i = 0; i < rows.size(); ++i) {
        nanoapps.push_back(rows[i].make(person, kSamplePeriodMs));
        const bool algo_lib = dynamic_cast<sim::AlgoLibNanoapp*>(nanoapps.back().get()) != nullptr;
        if (algo_lib) {
            // An entry in row_of would replace the hmo row's entry for the shared id, and the tap
            // would then file that nanoapp's messages under the library's row.
            algo_lib_row = i;
        } else {
            row_of[nanoapps.back()->AppId()] = i;
        }
        // For most rows a refused id is an error. The library gets a second try, in which it
        // shares the id with the nanoapp added earlier.
        const bool added =
                hub.AddNanoapp(nanoapps.back()) ||
                (algo_lib && hub.ShareNanoappId(nanoapps.back(), &sim::AlgoLibNanoapp::IsRequest));
        if (!added) {
            *error = std::string("nanoapp of row ") + rows[i].name + " listed twice";
            return false;
        }
    }
    size_t listed_nanoapps = row_of.size();
    // This counts distinct ids, not rows: the table's 18 rows put 17 ids into row_of, and the
    // library adds one more just when its id is not among them. Counting it twice would make the
    // wait for the connection below expect a notice too many.
    if (algo_lib_row && row_of.count(nanoapps[*algo_lib_row]->AppId()) == 0) ++listed_nanoapps;
    std::mutex recorded_mutex;
    hub.SetHostMessageTap([&](uint64_t app_id, uint32_t type, const std::vector<uint8_t>& bytes) {
        // The library's response type is tested first, because its id is also found in row_of.
        // Other message types from that id fall through to the hmo row, and messages from an id of
        // no row are dropped.
        std::optional<size_t> row;
        if (algo_lib_row && app_id == nanoapps[*algo_lib_row]->AppId() &&
            type == sim::AlgoLibNanoapp::kResponseMessageType) {
            row = algo_lib_row;
        } else if (const auto found = row_of.find(app_id); found != row_of.end()) {
            row = found->second;
        }
        if (!row) return;
        // Keeps calls of the tap on different threads from growing the same list at once.
        std::lock_guard lock(recorded_mutex);
        (*per_row)[*row].push_back({app_id, type, std::string(bytes.begin(), bytes.end())});
    });
    if (!hub.Start()) {
        *error = "the simulated hub did not start";
        return false;
    }
    // Set before the service starts. WriteSeeds asks for the nanoapp order of device type index 0
    // and writes 0 as the first byte of its inputs, so the recording has to use that same entry;
    // with another one, the index bytes in the seeds could pick other nanoapps on replay.
    setenv("HEALTHSERVICES_DEVICE_TYPE", kDeviceTypes[0], 1);
    const std::shared_ptr<implementation::HealthServices> service =
            implementation::StartHealthServices();
    if (!service) {
        *error = "the daemon did not start";
        return false;
    }
    // The wait succeeds once the hub's traffic holds at least as many of these notices as there
    // are listed ids (17 with the present table), and gives up after 10 s.
    const bool connected = hub.WaitUntil(
            [&](const sim::ContextHubSimulator::Traffic& traffic) {
                size_t enabled_notices = 0;
                for (const auto& message : traffic.messages) {
                    if (message.message_type == 7) ++enabled_notices;
                }
                return enabled_notices >= listed_nanoapps;
            },
            10s);
    if (!connected) {
        *error = "the daemon did not connect to the simulated hub";
        return false;
    }
    std::vector<hal::DataType> types;
    (void)service->getSupportedMetrics(&types);
    (void)service->setDataListener(ndk::SharedRefBase::make<FuzzListener>());
    StartTrackingEverything(*service, types);
    // Gives the start requests time to reach the nanoapps before the first tick, so that they have
    // something to report from the first sample on.
    Settle(hub);
    for (uint32_t sample = 0; sample < samples; ++sample) {
        // The rows advance in step, one sample per round. The loop itself does not wait between
        // rounds, so the recording need not last as long as the time it simulates.
        for (size_t i = 0; i < rows.size(); ++i) rows[i].tick(*nanoapps[i]);
        // The flush comes in the middle so that there are samples on both sides of it: with 120
        // samples it follows the 61st round, with one sample the only round. With 0 samples there
        // is neither a tick nor a flush.
        if (sample == samples / 2) {
            (void)service->flush(1, types);
            Settle(hub);
        }
    }
    Settle(hub);
    (void)service->stopTracking(types);
    // The hub stays up while the daemon sends its stop requests. The file writer then gets up to
    // 10 s to finish, because WriteSeeds copies the daemon's files as seeds.
    Settle(hub);
    (void)implementation::PersistentFileWriter::Instance().WaitIdle(10s);
    // One silent row fails the whole recording; WriteSeeds relies on this when it takes the first
    // message of each row. The request count in the error tells a nanoapp that was not asked from
    // one that was asked and did not answer. It goes by app id, so rows that share an id show the
    // same number.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!(*per_row)[i].empty()) continue;
        size_t requests = 0;
        for (const auto& message : hub.GetTraffic().messages) {
            if (message.app_id == nanoapps[i]->AppId()) ++requests;
        }
        *error = std::string("the nanoapp of row ") + rows[i].name + " sent nothing (it got " +
                 std::to_string(requests) + " messages from the daemon)";
        return false;
    }
    // The tap refers to locals of this function, so it is taken off before the hub stops and they
    // go out of scope.
    hub.SetHostMessageTap({});
    hub.Stop();
    return true;
}

// Files are written as soon as they are built, so a failure leaves the earlier ones in place. A
// second run overwrites files of the same name and removes none.
bool WriteSeeds(const std::string& directory, const std::string& scenario_directory,
                uint32_t samples, std::string* error) {
    // The order of the nanoapps the fuzz target picks by index, as it computes it.
    const std::vector<uint64_t> ids = NanoappsByIndex(0);
    if (ids.empty()) {
        *error = "the daemon did not start for the nanoapp list";
        return false;
    }
    std::vector<std::vector<RecordedMessage>> per_row;
    if (!RecordNanoapps(samples, &per_row, error)) return false;

    const fs::path root(directory);
    const std::vector<SeedGenerator>& rows = SeedGenerators();
    NanoappMessageInput all(0, ids);
    NanoappMessageInput faults(0, ids);
    for (size_t i = 0; i < rows.size(); ++i) {
        NanoappMessageInput row_input(0, ids);
        size_t frames = 0;
        for (size_t m = 0; m < per_row[i].size(); ++m) {
            const RecordedMessage& message = per_row[i][m];
            // A message that does not fit is passed over, but the loop goes on: a later, smaller
            // one may still go in.
            if (row_input.bytes().size() + message.payload.size() < kMaxSeedBytes) {
                row_input.AddMessage(message.app_id, message.message_type, message.payload);
            }
            // This input is shared by the rows and held to half the limit, 32768 bytes. It fills
            // in table order, so the rows near the end get what the earlier ones left.
            if (all.bytes().size() + message.payload.size() < kMaxSeedBytes / 2) {
                all.AddMessage(message.app_id, message.message_type, message.payload);
            }
            // A reconnection and a flush in the middle of each row's messages.
            if (m == per_row[i].size() / 2) {
                // Added without a size check, so that each row has its reconnection even when the
                // input is full; the cost is three bytes a row. The flush id is the row's position
                // counted from one, which keeps the flushes apart.
                faults.AddReconnect();
                faults.AddFlush(static_cast<uint8_t>(i + 1));
            }
            // Taking one message in four lets this input reach further down the table before it is
            // full: of nine messages, numbers 0, 4 and 8 go in.
            if (m % 4 == 0 && faults.bytes().size() + message.payload.size() < kMaxSeedBytes / 2) {
                faults.AddMessage(message.app_id, message.message_type, message.payload);
            }
            // A few frames of each message type per row.
            if (frames < 24) {
                // The count goes up even when the encoding fails, so the first 24 messages of a
                // row are tried, whatever their type, and the file names end in 0 to 23.
                const std::string frame = Frame(message);
                const std::string name = std::string(rows[i].name) + "_" + std::to_string(m);
                if (!frame.empty() && !WriteFile(root / "host_frame" / name, frame, error)) {
                    return false;
                }
                ++frames;
            }
        }
        if (!WriteFile(root / "nanoapp_messages" / rows[i].name, row_input.bytes(), error)) {
            return false;
        }
    }
    all.AddDump();
    faults.AddDump();
    // The hub's answer to the nanoapp list request, listing every row's nanoapp.
    {
        flatbuffers::FlatBufferBuilder builder;
        std::vector<::chre::fbs::NanoappListEntryT> entries;
        for (const std::vector<RecordedMessage>& messages : per_row) {
            ::chre::fbs::NanoappListEntryT entry;
            // Needs at least one message in the row, which RecordNanoapps has checked. Rows that
            // share an id list it twice.
            entry.app_id = messages.front().app_id;
            entry.version = 1;
            // Entries 2, 5, 8 and so on are listed as not enabled, so that the seed holds both
            // values of the flag.
            entry.enabled = entries.size() % 3 != 2;
            entries.push_back(entry);
        }
        android::chre::HostProtocolChre::encodeNanoappListResponse(builder, entries);
        const std::string frame(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                                builder.GetSize());
        if (!WriteFile(root / "host_frame" / "nanoapp_list", frame, error)) return false;
    }
    if (!WriteFile(root / "nanoapp_messages" / "all_rows", all.bytes(), error) ||
        !WriteFile(root / "nanoapp_messages" / "all_rows_with_faults", faults.bytes(), error)) {
        return false;
    }

    // The files the daemon wrote during the workout.
    std::error_code code;
    const fs::path data = hostroot::Resolve(implementation::HmoClient::kFileDirectory);
    // A directory that cannot be opened gives an empty loop, not a failure: these seeds are then
    // left out.
    for (const auto& entry : fs::directory_iterator(data, code)) {
        const std::string name = entry.path().filename().string();
        // The file name decides which target reads the copy: a name ending in _algo_config.data
        // goes to hmo_configuration_file, for example. A name that matches nothing leaves this
        // null, and the file is skipped.
        const char* target = nullptr;
        if (name == "calibration.data") {
            target = "calibration_file";
        } else if (name.ends_with("_algo_config.data")) {
            target = "hmo_configuration_file";
        } else if (name.ends_with("_last_passive_update.data")) {
            target = "hmo_last_passive_file";
        }
        if (target == nullptr) continue;
        std::error_code copy_error;
        // One check after the copy covers both calls: copy_file sets the code anew, and it fails
        // by itself if the directory could not be made.
        fs::create_directories(root / target, copy_error);
        fs::copy_file(entry.path(), root / target / name,
                      fs::copy_options::overwrite_existing, copy_error);
        if (copy_error) {
            *error = "cannot copy " + entry.path().string();
            return false;
        }
    }

    // Sets of the coprocessor's debug-log files as the simulator writes them: whole, and with
    // the last record cut short.
    {
        // The braces matter: with parentheses this line would declare a function instead of a
        // writer.
        sim::DebugLogWriter writer{sim::PersonModel()};
        std::vector<std::string> files =
                sim::DebugLogWriter::SplitIntoFiles(writer.NextRecords(12), 256);
        // The minimum makes this a cut at four files; a plain resize to 4 would pad a shorter set
        // with empty ones.
        files.resize(std::min<size_t>(files.size(), 4));
        if (!WriteFile(root / "debug_log_records" / "recorded", DebugLogInputOf(files), error)) {
            return false;
        }
        // Halves the last file that was kept, so 200 bytes become 100, and leaves the others
        // whole. There must be at least one file here, since back() on an empty vector is
        // undefined.
        files.back().resize(files.back().size() / 2);
        if (!WriteFile(root / "debug_log_records" / "recorded_cut", DebugLogInputOf(files),
                       error)) {
            return false;
        }
    }

    for (const auto& entry : fs::directory_iterator(scenario_directory, code)) {
        // The comparison is exact, so a name ending in .JSON is passed over, and the iterator does
        // not go into subdirectories.
        if (entry.path().extension() != ".json") continue;
        std::error_code copy_error;
        fs::create_directories(root / "scenario", copy_error);
        fs::copy_file(entry.path(), root / "scenario" / entry.path().filename(),
                      fs::copy_options::overwrite_existing, copy_error);
        if (copy_error) {
            *error = "cannot copy " + entry.path().string();
            return false;
        }
    }
    // Opening the scenario directory set this code anew, so nothing from the earlier loop is left
    // in it. It can be tested this late because a failed open just gives an empty loop. Unlike the
    // daemon's own files, the scenarios are required.
    if (code) {
        *error = "cannot read " + scenario_directory;
        return false;
    }
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::fuzz
