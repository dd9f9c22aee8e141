// Storage faults on every file the daemon keeps (a plain persisted file, the calibration store,
// an hmo client's configuration set, an hmo client's last always-on total, the cardio load
// client's last always-on value):
// - a writer process killed at a random point, again and again, leaves the old or the new whole
//   content, never a mix or an empty file, and the file's reader takes it;
// - a disk that refuses the write (the file size limit of the writer process) leaves the
//   previous file, which is what the next start reads.
//
// The writers run in processes of their own, started by a writer server: the test binary started
// again on the disabled case below, told by environment variables what to write. The server is a
// fresh, single-threaded process, so it may fork a writer for each kill cheaply, and the writer
// may start threads (the last-total writer needs one); a fork of this test process could not do
// either safely (other tests' threads, the sanitizers). Starting the test binary once per kill
// instead would cost a second or two per kill under the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CalibrationManager.h"
#include "GlobalLock.h"
#include "PersistentFile.h"
#include "PersistentFileWriter.h"
#include "clients/cardio_load/CardioLoadClient.h"
#include "clients/hmo/HmoClient.h"
#include "hmo_msg.pb.h"
#include "orx_hal_oem_cardio_load.pb.h"
#include "orx_hal_oem_msa.pb.h"
#include "support/FakeNanoappConnection.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"

extern char** environ;

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

using T = SensorDataType;

// What the child is told.
constexpr char kKindVariable[] = "HEALTHSERVICES_STORAGE_FAULT_KIND";
constexpr char kModeVariable[] = "HEALTHSERVICES_STORAGE_FAULT_MODE";
constexpr char kRootVariable[] = "HEALTHSERVICES_STORAGE_FAULT_ROOT";
// The server and its writers report here (one Report per write(2), so never interleaved)...
constexpr int kReportFd = 100;
// ...and the server reads the first generation of each new writer here.
constexpr int kCommandFd = 101;

// kReady: a writer has its first whole content in the file (`value`: its pid; `write_us`: how
// long that write took). kEnded: the writer has ended (`value`: its wait status).
struct Report {
    char tag;
    int32_t value;
    int32_t write_us;
} __attribute__((packed));
constexpr char kReady = 'R';
constexpr char kEnded = 'E';
// The file size limit of the full-disk child: below every second content written (none at all
// for the cardio load value, a few bytes long).
constexpr rlim_t kDiskLimit = 4096;
constexpr rlim_t kSmallFileDiskLimit = 0;

constexpr char kPlainPath[] = "/data/vendor/orxhal/fault_test.data";
constexpr uint64_t kApp = 0x546F6C7661001234;
constexpr uint8_t kOemConfigId = 3;
constexpr auto kWriteLimit = std::chrono::seconds(5);

enum class Kind {
    kPlainFile,
    kCalibration,
    kHmoConfiguration,
    kLastPassiveTotal,
    kLastCardioLoad
};

struct KindInfo {
    Kind kind;
    const char* name;
};
// Test names and failure messages name the kind.
void PrintTo(const KindInfo& info, std::ostream* os) { *os << info.name; }

constexpr KindInfo kKinds[] = {
        {Kind::kPlainFile, "plain"},
        {Kind::kCalibration, "calibration"},
        {Kind::kHmoConfiguration, "hmo_configuration"},
        {Kind::kLastPassiveTotal, "last_passive_total"},
        {Kind::kLastCardioLoad, "last_cardio_load"},
};

// ---- Contents: each generation has its own whole content, which names its generation ----------

// Generation in the first eight bytes, then bytes that depend on the generation; the length
// changes with it too, so a mix of two generations cannot pass for either.
std::string Payload(uint64_t generation, size_t base_size) {
    std::string bytes(base_size + (generation % 7) * 512,
                      static_cast<char>((generation * 131 + 7) & 0xff));
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>(generation >> (8 * i));
    return bytes;
}

std::optional<uint64_t> PayloadGeneration(const std::string& bytes, size_t base_size) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t generation = 0;
    for (size_t i = 0; i < 8; ++i) {
        generation |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
    }
    if (bytes != Payload(generation, base_size)) return std::nullopt;
    return generation;
}

constexpr size_t kPlainSize = 96 * 1024;
constexpr size_t kHmoSize = 32 * 1024;
constexpr size_t kPassiveSize = 16 * 1024;

::orx_hal::oem::msa::MsaConfiguration Msa(uint64_t generation) {
    ::orx_hal::oem::msa::MsaConfiguration config;
    const size_t items = 1500 + generation % 64;
    for (size_t i = 0; i < items; ++i) {
        auto* item = config.add_norm_items();
        item->set_feature(static_cast<::orx_hal::oem::msa::MsaConfiguration::MsaInputFeatIndex>(
                i % 16));
        item->set_z_score_mean(static_cast<float>(generation));
        item->set_z_score_stdev(static_cast<float>(i));
    }
    return config;
}

// The cardio load value of a generation: the generation as its total (whole numbers are exact
// in a float up to 2^24).
std::vector<uint8_t> CardioLoadBytes(uint64_t generation) {
    ::orx_hal::oem::cardio_load::CardioLoadData data;
    data.set_total_load(static_cast<float>(generation));
    data.set_minute_load(1.0f);
    const std::string bytes = data.SerializeAsString();
    return {bytes.begin(), bytes.end()};
}

SensorTrackingConfig AlwaysOnConfig() {
    SensorTrackingConfig config;
    config.max_report_latency_ms = 1000;
    return config;
}

std::unique_ptr<HmoClient> Calories(SensorClientCallback* callback, const GlobalLock& lock) {
    auto client = std::make_unique<HmoClient>(
            "Calories", ::hmo::msg::CANONICAL_TYPE_CALORIES,
            std::vector<::hmo::msg::DataTypeDerivation>{
                    ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL,
                    ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL,
                    ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL},
            callback, kApp, lock);
    client->SubscribeToOemCustomConfig(kOemConfigId);
    return client;
}

std::unique_ptr<HmoClient> EffortBandMinutes(SensorClientCallback* callback,
                                             const GlobalLock& lock) {
    return std::make_unique<HmoClient>(
            "Effort Band Minutes", ::hmo::msg::CANONICAL_TYPE_EFFORT_BAND_MINUTES,
            std::vector<::hmo::msg::DataTypeDerivation>{
                    ::hmo::msg::DATA_TYPE_DERIVATION_ALWAYS_ON_TOTAL,
                    ::hmo::msg::DATA_TYPE_DERIVATION_WORKOUT_TOTAL,
                    ::hmo::msg::DATA_TYPE_DERIVATION_SEGMENT_TOTAL},
            callback, kApp, lock);
}

// ---- The writers, in the child --------------------------------------------------------------

// Writes `generation` through the kind's own writer; true when the writer reports success.
class Writer {
  public:
    explicit Writer(Kind kind) : kind_(kind) {
        switch (kind_) {
            case Kind::kPlainFile:
                break;
            case Kind::kCalibration:
                store_.emplace(lock_, CalibrationManager::kCalibrationFilePath);
                (void)store_->Init();
                break;
            case Kind::kHmoConfiguration:
                client_ = Calories(&callback_, lock_);
                break;
            case Kind::kLastPassiveTotal:
                client_ = EffortBandMinutes(&callback_, lock_);
                (void)client_->StartAlwaysOnTracking(AlwaysOnConfig(), {T::kEbmAlwaysOn});
                break;
            case Kind::kLastCardioLoad:
                store_.emplace(lock_, CalibrationManager::kCalibrationFilePath);
                cardio_load_ = CardioLoadClient::MakeInstance(
                        &callback_, lock_, *store_, CardioLoadClient::kLastAlwaysOnFilePath);
                break;
        }
    }

    bool Write(uint64_t generation) {
        switch (kind_) {
            case Kind::kPlainFile:
                return WritePersistentFile(kPlainPath, Payload(generation, kPlainSize));
            case Kind::kCalibration:
                return store_->SetMsaNormalizationParameters(Msa(generation));
            case Kind::kHmoConfiguration: {
                const std::string bytes = Payload(generation, kHmoSize);
                // The client keeps a set it could not write and reports only the send: the
                // file tells whether the write went through.
                if (!client_->UpdateOemCustomConfiguration(
                            kOemConfigId, std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
                    return false;
                }
                ::hmo::msg::SetConfigurations stored;
                const std::optional<std::string> content = ReadPersistentFile(FilePath());
                return content && stored.ParseFromString(*content) &&
                       stored.oem_custom_configurations_size() == 1 &&
                       stored.oem_custom_configurations(0).data() == bytes;
            }
            case Kind::kLastPassiveTotal: {
                const std::string bytes = Payload(generation, kPassiveSize);
                PersistentFileWriter& writer = PersistentFileWriter::Instance();
                const uint64_t failed_before = writer.FailedWrites();
                // Handed to the background writer; waited for so that every generation is
                // written rather than coalesced.
                return client_->SetDataOffset({{T::kEbmAlwaysOn},
                                               0,
                                               0,
                                               std::vector<uint8_t>(bytes.begin(), bytes.end())},
                                              {}) &&
                       writer.WaitIdle(kWriteLimit) && writer.FailedWrites() == failed_before;
            }
            case Kind::kLastCardioLoad: {
                PersistentFileWriter& writer = PersistentFileWriter::Instance();
                const uint64_t failed_before = writer.FailedWrites();
                return cardio_load_->SetDataOffset(
                               {{T::kCardioLoadAlwaysOn}, 0, 0, CardioLoadBytes(generation)}, {}) &&
                       writer.WaitIdle(kWriteLimit) && writer.FailedWrites() == failed_before;
            }
        }
        return false;
    }

    // The device path of the kind's file.
    std::string FilePath() const {
        switch (kind_) {
            case Kind::kPlainFile:
                return kPlainPath;
            case Kind::kCalibration:
                return CalibrationManager::kCalibrationFilePath;
            case Kind::kHmoConfiguration:
                return client_->GetAlgoConfigPath();
            case Kind::kLastPassiveTotal:
                return client_->GetLastPassiveUpdatePath();
            case Kind::kLastCardioLoad:
                return CardioLoadClient::kLastAlwaysOnFilePath;
        }
        return "";
    }

  private:
    Kind kind_;
    GlobalLock lock_;
    testing_support::FakeNanoappConnection nanoapp_;
    testing_support::RecordingClientCallback callback_;
    std::optional<CalibrationManager> store_;
    std::unique_ptr<HmoClient> client_;
    CardioLoadClient* cardio_load_ = nullptr;  // the process's instance, kept until exit
};

// ---- The readers, in this process -------------------------------------------------------------

// The generation the kind's reader takes from the file as a restarted daemon would; nothing
// when the file is missing, torn or not whole.
std::optional<uint64_t> ReadBack(Kind kind) {
    switch (kind) {
        case Kind::kPlainFile: {
            const std::optional<std::string> content = ReadPersistentFile(kPlainPath);
            if (!content) return std::nullopt;
            return PayloadGeneration(*content, kPlainSize);
        }
        case Kind::kCalibration: {
            GlobalLock lock;
            CalibrationManager store(lock, CalibrationManager::kCalibrationFilePath);
            // Without the file, or with a torn one, the store falls back on its defaults, which
            // hold no normalization parameters.
            if (!store.Init() || !store.calibrations().has_calories_user_parameters()) {
                return std::nullopt;
            }
            const auto& msa = store.calibrations().msa_normalization_params();
            if (msa.norm_items_size() == 0) return std::nullopt;
            const auto generation = static_cast<uint64_t>(msa.norm_items(0).z_score_mean());
            if (msa.SerializeAsString() != Msa(generation).SerializeAsString()) {
                return std::nullopt;
            }
            return generation;
        }
        case Kind::kHmoConfiguration: {
            // The configuration set read at construction is what the nanoapp gets on connection.
            GlobalLock lock;
            testing_support::FakeNanoappConnection nanoapp;
            testing_support::RecordingClientCallback callback;
            auto client = Calories(&callback, lock);
            client->OnNanoappConnected();
            for (const auto& message : nanoapp.Sent()) {
                if (message.message_type != ::hmo::msg::CHRE_HOST_TAG_SET_CONFIGURATIONS) continue;
                ::hmo::msg::SetConfigurations set;
                if (!set.ParseFromString(message.bytes) ||
                    set.oem_custom_configurations_size() != 1) {
                    return std::nullopt;
                }
                return PayloadGeneration(set.oem_custom_configurations(0).data(), kHmoSize);
            }
            return std::nullopt;
        }
        case Kind::kLastPassiveTotal: {
            // The total read back is what the nanoapp continues from on connection.
            GlobalLock lock;
            testing_support::FakeNanoappConnection nanoapp;
            testing_support::RecordingClientCallback callback;
            auto client = EffortBandMinutes(&callback, lock);
            if (!client->StartAlwaysOnTracking(AlwaysOnConfig(), {T::kEbmAlwaysOn})) {
                return std::nullopt;
            }
            client->OnNanoappConnected();
            for (const auto& message : nanoapp.Sent()) {
                ::hmo::msg::SetTracking tracking;
                if (message.message_type != ::hmo::msg::CHRE_HOST_TAG_SET_TRACKING ||
                    !tracking.ParseFromString(message.bytes) ||
                    !tracking.has_always_on_offset()) {
                    continue;
                }
                return PayloadGeneration(tracking.always_on_offset().bytes_value(),
                                         kPassiveSize);
            }
            return std::nullopt;
        }
        case Kind::kLastCardioLoad: {
            // The value read back is what the nanoapp continues from on connection.
            GlobalLock lock;
            testing_support::FakeNanoappConnection nanoapp;
            testing_support::RecordingClientCallback callback;
            CalibrationManager store(lock, CalibrationManager::kCalibrationFilePath);
            CardioLoadClient::ResetInstanceForTest();
            CardioLoadClient* client = CardioLoadClient::MakeInstance(
                    &callback, lock, store, CardioLoadClient::kLastAlwaysOnFilePath);
            std::optional<uint64_t> generation;
            if (client->StartAlwaysOnTracking(AlwaysOnConfig(), {T::kCardioLoadAlwaysOn})) {
                client->OnNanoappConnected();
                for (const auto& message : nanoapp.Sent()) {
                    ::orx_hal::oem::cardio_load::Request request;
                    if (!request.ParseFromString(message.bytes) ||
                        !request.set_initial_value().init_data().has_always_on()) {
                        continue;
                    }
                    // Whole: exactly the value that generation wrote.
                    const auto& value = request.set_initial_value().init_data().always_on();
                    const auto candidate = static_cast<uint64_t>(value.total_load());
                    const std::vector<uint8_t> expected = CardioLoadBytes(candidate);
                    if (value.SerializeAsString() == std::string(expected.begin(), expected.end())) {
                        generation = candidate;
                    }
                }
            }
            CardioLoadClient::ResetInstanceForTest();
            return generation;
        }
    }
    return std::nullopt;
}

// ---- The child process ------------------------------------------------------------------------

// A writer server started for one kind and mode, its output discarded.
class WriterProcess {
  public:
    WriterProcess(const char* kind, const char* mode, const std::string& root) {
        int reports[2];
        int commands[2];
        if (pipe2(reports, O_CLOEXEC) != 0) return;
        if (pipe2(commands, O_CLOEXEC) != 0) {
            close(reports[0]);
            close(reports[1]);
            return;
        }
        reports_ = reports[0];
        commands_ = commands[1];
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
        const auto add = [&variables](const char* name, const std::string& value) {
            std::string variable = name;
            variable += '=';
            variable += value;
            variables.push_back(std::move(variable));
        };
        add(kKindVariable, kind);
        add(kModeVariable, mode);
        add(kRootVariable, root);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string filter = "--gtest_filter=StorageFaultsChild.DISABLED_WriteAsTold";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, reports[1], kReportFd);
        posix_spawn_file_actions_adddup2(&actions, commands[0], kCommandFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(reports[1]);
        close(commands[0]);
    }

    ~WriterProcess() {
        if (commands_ >= 0) close(commands_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            (void)Wait();
        }
        if (reports_ >= 0) close(reports_);
    }

    bool started() const { return pid_ > 0; }

    // Asks the server for a new writer that starts at generation `first`.
    bool StartWriter(uint64_t first) {
        return write(commands_, &first, sizeof(first)) == sizeof(first);
    }

    // The next report, or nothing when none came within `limit`.
    std::optional<Report> NextReport(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        pollfd fd{reports_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        Report report{};
        if (read(reports_, &report, sizeof(report)) != sizeof(report)) return std::nullopt;
        return report;
    }

    // Waits for the server to end (after the last writer, once told so by closing the
    // commands); its wait status.
    int Finish() {
        close(commands_);
        commands_ = -1;
        return Wait();
    }

  private:
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int reports_ = -1;
    int commands_ = -1;
};

// Temporaries in the kind's directory: a kill between their creation and the rename.
size_t Temporaries(const testing_support::TempHostRoot& root) {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(root.Path("/data/vendor/orxhal"), ec)) {
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
    }
    return count;
}

std::string FilePathOf(Kind kind) {
    switch (kind) {
        case Kind::kPlainFile:
            return kPlainPath;
        case Kind::kCalibration:
            return CalibrationManager::kCalibrationFilePath;
        case Kind::kHmoConfiguration:
            return "/data/vendor/orxhal/CANONICAL_TYPE_CALORIES_algo_config.data";
        case Kind::kLastPassiveTotal:
            return "/data/vendor/orxhal/CANONICAL_TYPE_EFFORT_BAND_MINUTES_last_passive_update.data";
        case Kind::kLastCardioLoad:
            return CardioLoadClient::kLastAlwaysOnFilePath;
    }
    return "";
}

class StorageFaultsTest : public ::testing::TestWithParam<KindInfo> {};

// 50 kills for each of the kinds.
TEST_P(StorageFaultsTest, WriterKilledAtARandomPointLeavesAWholeFile) {
    constexpr int kKills = 50;
    const KindInfo info = GetParam();
    testing_support::TempHostRoot root;
    std::mt19937 random(std::random_device{}());

    WriterProcess server(info.name, "serve", root.path());
    ASSERT_TRUE(server.started());
    uint64_t last_generation = 0;
    int inside_a_write = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        // Each writer counts on from a range of its own, above everything written before.
        const uint64_t first = (kill + 1) * 10'000ull;
        ASSERT_TRUE(server.StartWriter(first));
        const std::optional<Report> ready = server.NextReport();
        ASSERT_TRUE(ready.has_value()) << "no word from the writer server";
        ASSERT_EQ(ready->tag, kReady) << "the writer ended before writing (status "
                                      << ready->value << ")";
        // Not a wait for anything: the random point of the kill, within the next two writes
        // (as long as the first one took, each; the machine and the sanitizers decide).
        std::uniform_int_distribution<int> kill_after_us(0, 2 * std::max(ready->write_us, 100));
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
        ASSERT_EQ(::kill(ready->value, SIGKILL), 0);
        const std::optional<Report> ended = server.NextReport();
        ASSERT_TRUE(ended.has_value() && ended->tag == kEnded);
        ASSERT_TRUE(WIFSIGNALED(ended->value) && WTERMSIG(ended->value) == SIGKILL)
                << "the writer ended by itself (status " << ended->value << ")";
        if (Temporaries(root) > 0) ++inside_a_write;

        const std::optional<uint64_t> generation = ReadBack(info.kind);
        ASSERT_TRUE(generation.has_value())
                << "the reader did not get a whole content from " << FilePathOf(info.kind)
                << " (" << std::filesystem::file_size(root.Path(FilePathOf(info.kind))) << " bytes)";
        // The writer wrote `first` completely before it said it was ready.
        EXPECT_GE(*generation, first);
        EXPECT_GT(*generation, last_generation);
        last_generation = *generation;
    }
    const int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "server status " << status;
    std::printf("%s: %d kills, %d inside a write (a temporary left behind)\n", info.name, kKills,
                inside_a_write);
    // Kills that all landed between writes would prove nothing about a torn write.
    EXPECT_GT(inside_a_write, 0);
}

// A full disk: the write is refused, the previous file stays whole and is what the next start
// reads.
TEST_P(StorageFaultsTest, WriteRefusedByAFullDiskLeavesThePreviousFileInUse) {
    const KindInfo info = GetParam();
    testing_support::TempHostRoot root;
    WriterProcess child(info.name, "full", root.path());
    ASSERT_TRUE(child.started());
    const int status = child.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // 0: the first content written, the second refused; 1: the first failed; 2: the second
    // was reported written.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Temporaries(root), 0u) << "a refused write left its temporary";
    EXPECT_EQ(ReadBack(info.kind), std::optional<uint64_t>(1));
}

INSTANTIATE_TEST_SUITE_P(EveryPersistedFile, StorageFaultsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindInfo>& param) {
                             return std::string(param.param.name);
                         });

// The writer server of the tests above (run only when they start it).
//   serve: for each first generation read from kCommandFd, forks a writer that writes that
//          generation, reports kReady, then writes first + 1, first + 2, ... until it is killed;
//          reports kEnded with the writer's wait status. Exits 0 when the commands end.
//   full:  writes generation 1, then limits its file size below the next content and writes
//          generation 2; exits 0 when the first was written and the second refused.
TEST(StorageFaultsChild, DISABLED_WriteAsTold) {
    const char* kind_name = getenv(kKindVariable);
    const char* mode = getenv(kModeVariable);
    const char* root = getenv(kRootVariable);
    ASSERT_TRUE(kind_name && mode && root) << "started without its instructions";
    setenv("HEALTHSERVICES_HOST_ROOT", root, 1);
    std::optional<Kind> kind;
    for (const KindInfo& info : kKinds) {
        if (std::strcmp(info.name, kind_name) == 0) kind = info.kind;
    }
    ASSERT_TRUE(kind.has_value());

    if (std::strcmp(mode, "full") == 0) {
        Writer writer(*kind);
        if (!writer.Write(1)) _exit(1);
        // Beyond the limit a write fails with EFBIG instead of raising SIGXFSZ.
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t disk_limit =
                *kind == Kind::kLastCardioLoad ? kSmallFileDiskLimit : kDiskLimit;
        const rlimit limit{disk_limit, disk_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        _exit(writer.Write(2) ? 2 : 0);
    }
    uint64_t first = 0;
    while (read(kCommandFd, &first, sizeof(first)) == sizeof(first)) {
        const pid_t pid = fork();
        if (pid < 0) _exit(1);
        if (pid == 0) {
            close(kCommandFd);
            Writer writer(*kind);
            uint64_t generation = first;
            const auto started = std::chrono::steady_clock::now();
            if (!writer.Write(generation)) _exit(1);
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
            const Report ready{kReady, static_cast<int32_t>(getpid()),
                               static_cast<int32_t>(took.count())};
            if (write(kReportFd, &ready, sizeof(ready)) != sizeof(ready)) _exit(1);
            while (writer.Write(++generation)) {
            }
            _exit(1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const Report ended{kEnded, status, 0};
        if (write(kReportFd, &ended, sizeof(ended)) != sizeof(ended)) _exit(1);
    }
    _exit(0);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
