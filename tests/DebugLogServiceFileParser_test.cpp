// The debug-log file parser against a real directory under a fresh host root: complete sets are
// delivered in order and deleted; half-written sets, foreign entries (links, FIFOs,
// directories), impossible or corrupt lengths and a full inotify queue never lose or invent
// data; batches keep to their limits; destruction ends a pause at once.
#include "clients/debug_log/DebugLogServiceFileParser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AvailabilityHelper.h"
#include "NanoappConnectionsManager.h"
#include "SensorClientsManager.h"
#include "clients/debug_log/DebugLogRecordReader.h"
#include "support/RecordingClientCallback.h"
#include "support/TempHostRoot.h"
#include "support/WaitUntil.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::RecordingClientCallback;
using testing_support::WaitUntil;
using Parser = DebugLogServiceFileParser;
using Bytes = std::vector<uint8_t>;

// StartParser puts this in place of the default pause between batches, so tests with several
// batches stay quick. A test that needs the pause itself sets a length other than the default.
constexpr auto kShortPause = 1ms;

// A record of `size` bytes, each the record's number: records are told apart by their bytes.
Bytes Record(uint8_t number, size_t size = 10) { return Bytes(size, number); }

// Builds the length prefix, seven bits to a byte, lowest bits first, with the top bit set while
// more follow. 300 gives 0xAC 0x02: the low seven bits are 0x2C, and 2 is left over. The do loop
// gives 0 its one byte.
std::string Varint(uint64_t value) {
    std::string bytes;
    do {
        uint8_t digit = value & 0x7F;
        value >>= 7;
        if (value != 0) digit |= 0x80;
        bytes.push_back(static_cast<char>(digit));
    } while (value != 0);
    return bytes;
}

// Record(1) becomes eleven bytes, the length 0x0A and ten times 0x01. The tests cut these strings
// at byte offsets, so the prefix counts in their sums.
std::string Encode(const std::vector<Bytes>& records) {
    std::string bytes;
    for (const Bytes& record : records) {
        bytes += Varint(record.size());
        bytes.append(record.begin(), record.end());
    }
    return bytes;
}

// Records after the parser's delivery calls, in order, whatever the batches.
std::vector<Bytes> Delivered(const RecordingClientCallback& callback) {
    std::vector<Bytes> records;
    for (const auto& [type, events] : callback.EventCalls()) {
        for (const SensorEvent& event : events) {
            if (const Bytes* bytes = std::get_if<Bytes>(&event.payload)) records.push_back(*bytes);
        }
    }
    return records;
}

size_t DeliveredCount(const RecordingClientCallback& callback) {
    size_t count = 0;
    for (const auto& [type, events] : callback.EventCalls()) count += events.size();
    return count;
}

// Holds the parser's first delivery until opened, so that the test can act while the watcher
// thread is busy.
class GatedCallback : public RecordingClientCallback {
  public:
    // The call is recorded before it blocks, so WaitDelivered and EventCalls already see it while
    // the watcher thread stands here. Calls after the first find held_ set and pass through.
    void OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) override {
        RecordingClientCallback::OnSensorEvent(type, events);
        std::unique_lock<std::mutex> hold(mutex_);
        if (held_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 5s, [this] { return held_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Set by the first delivery and never cleared: it says that one has arrived, not that one is
    // blocked now.
    bool held_ = false;
    bool open_ = false;
};

class DebugLogServiceFileParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = root_.Path(Parser::kLogDirectory);
        // create_directories returns true only if it made something, so this also shows that the
        // root was fresh. The directory has to be there before the parser can watch it.
        ASSERT_TRUE(fs::create_directories(directory_));
        // Reported availability is remembered process-wide: start each test afresh.
        OnAvailabilityUnknown({SensorDataType::kPpgFoundation});
    }
    // The watcher thread uses callback_, lock_ and the handled_ fields, so the parser has to end
    // while they are alive.
    void TearDown() override { parser_.reset(); }

    void StartParser(Parser::Options options = {}) {
        if (options.batch_pause == Parser::kDefaultBatchPause) options.batch_pause = kShortPause;
        // Runs on the watcher thread once an event is dealt with, hence handled_mutex_. The name
        // is copied because the view need not outlive the call.
        options.after_event_for_test = [this](int mask, std::string_view name) {
            {
                std::lock_guard<std::mutex> hold(handled_mutex_);
                handled_.emplace_back(mask, std::string(name));
            }
            handled_changed_.notify_all();
        };
        // The parser is handed *callback_ here, so a test with its own callback has to replace
        // callback_ before StartParser.
        parser_ = std::make_unique<Parser>(::hmo::msg::CANONICAL_TYPE_PPG_FOUNDATION, *callback_,
                                           lock_, std::move(options));
        ASSERT_TRUE(parser_->IsWatching());
    }

    std::string PathOf(const std::string& name) const { return directory_ + name; }
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(PathOf(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    // One write in place, as the coprocessor's writer modifies a marker.
    void Modify(const std::string& name) {
        // No O_TRUNC: emptying a file that has content would raise a modify event of its own,
        // besides that of the write.
        const int fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "m", 1, 0), 1);
        close(fd);
    }
    // Waits until the parser has handled a modification of `name` (so every event before it).
    bool WaitHandled(const std::string& name, int mask = IN_MODIFY) {
        std::unique_lock<std::mutex> hold(handled_mutex_);
        return handled_changed_.wait_for(hold, 10s, [&] {
            // handled_ is never emptied, so a second wait for the same name is met by the first
            // event. The mask is tested bit by bit because an event can carry further flags.
            for (const auto& [seen_mask, seen_name] : handled_) {
                if ((seen_mask & mask) != 0 && seen_name == name) return true;
            }
            return false;
        });
    }
    // A whole set: start marker, the files, stop marker.
    void WriteSet(const std::vector<std::pair<std::string, std::string>>& files) {
        Modify(Parser::kStartMarker);
        for (const auto& [name, bytes] : files) WriteFile(name, bytes);
        Modify(Parser::kStopMarker);
    }
    bool WaitDelivered(size_t records) {
        // At least, not exactly: surplus records do not show here, so compare Delivered afterwards
        // to find them.
        return callback_->WaitFor(
                [&](const RecordingClientCallback& c) { return DeliveredCount(c) >= records; });
    }
    bool Exists(const std::string& name) const {
        struct stat status;
        // lstat looks at the entry itself, so a link counts whatever its target.
        return lstat(PathOf(name).c_str(), &status) == 0;
    }

    testing_support::TempHostRoot root_;
    std::string directory_;
    std::unique_ptr<RecordingClientCallback> callback_ =
            std::make_unique<RecordingClientCallback>();
    GlobalLock lock_;
    std::mutex handled_mutex_;
    std::condition_variable handled_changed_;
    std::vector<std::pair<int, std::string>> handled_;
    std::unique_ptr<Parser> parser_;
};

TEST_F(DebugLogServiceFileParserTest, ACompleteSetIsDeliveredInFileOrderAndDeleted) {
    StartParser();
    // Byte-wise order of the names: "debug_log.tag10" < ".10" < ".2". A record continues from
    // one file into the next; "debug_log.tag1" is no data file.
    const std::string first = Encode({Record(1), Record(2, 40)});
    // The files are written out of name order, so the expected order cannot come from creation.
    // The two records in first take 11 and 41 bytes; the cut at 20 leaves the second one's length
    // and 8 of its 40 bytes in tag10, and the other 32 open tag10.10.
    WriteSet({{"debug_log.tag10.2", Encode({Record(4)})},
              {"debug_log.tag10", first.substr(0, 20)},
              {"debug_log.tag10.10", first.substr(20) + Encode({Record(3)})},
              {"debug_log.tag1", Encode({Record(9)})}});
    ASSERT_TRUE(WaitDelivered(4));
    // Records can arrive before the files are deleted, so the test waits for the last file by
    // name.
    ASSERT_TRUE(WaitUntil([&] { return !Exists("debug_log.tag10.2"); }));
    EXPECT_EQ(Delivered(*callback_),
              (std::vector<Bytes>{Record(1), Record(2, 40), Record(3), Record(4)}));

    const auto calls = callback_->EventCalls();
    // Four small records from three files make one batch, and all carry one timestamp, which the
    // availability report shares.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, SensorEventType::kMetricDataEvent);
    for (const SensorEvent& event : calls[0].second) {
        EXPECT_EQ(event.data_type.data_type, SensorDataType::kPpgFoundation);
        EXPECT_FALSE(event.data_type.is_segment);
        EXPECT_EQ(event.data_type.segment_id, 0u);
        EXPECT_EQ(event.accuracy, SensorAccuracy::kHigh);
        EXPECT_EQ(event.timestamp_ns, calls[0].second.front().timestamp_ns);
    }
    const auto availability = callback_->AvailabilityCalls();
    ASSERT_EQ(availability.size(), 1u);
    ASSERT_EQ(availability[0].size(), 1u);
    EXPECT_EQ(availability[0][0].data_type, SensorDataType::kPpgFoundation);
    EXPECT_EQ(availability[0][0].status, AvailabilityStatus::kAvailable);
    EXPECT_EQ(availability[0][0].timestamp_ns, calls[0].second.front().timestamp_ns);

    for (const char* name : {"debug_log.tag10", "debug_log.tag10.10", "debug_log.tag10.2"}) {
        EXPECT_FALSE(Exists(name)) << name;
    }
    EXPECT_TRUE(Exists("debug_log.tag1"));
}

TEST_F(DebugLogServiceFileParserTest, LeftoverFilesAndAStopWithoutStartAreDeletedUnread) {
    WriteFile("debug_log.tag10.0", Encode({Record(1)}));
    StartParser();
    // Checked without a wait: the constructor has to have deleted the old file before it returns.
    EXPECT_FALSE(Exists("debug_log.tag10.0"));

    WriteFile("debug_log.tag10.1", Encode({Record(2)}));
    Modify(Parser::kStopMarker);
    // The hook runs after the event is handled, so the deletion is over by now.
    ASSERT_TRUE(WaitHandled(Parser::kStopMarker));
    EXPECT_FALSE(Exists("debug_log.tag10.1"));

    WriteSet({{"debug_log.tag10.2", Encode({Record(3)})}});
    ASSERT_TRUE(WaitDelivered(1));
    EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(3)});
}

TEST_F(DebugLogServiceFileParserTest, AHalfWrittenSetWaitsForItsStop) {
    StartParser();
    Modify(Parser::kStartMarker);
    WriteFile("debug_log.tag10.0", Encode({Record(1)}));
    // A name as long as a marker's that is not one changes nothing.
    Modify("debug_log.tag15");
    // Events are handled in order, so once this one is done the start marker and the file before
    // it are too, and an empty result is conclusive.
    ASSERT_TRUE(WaitHandled("debug_log.tag15"));
    EXPECT_TRUE(callback_->EventCalls().empty());
    EXPECT_TRUE(Exists("debug_log.tag10.0"));

    WriteFile("debug_log.tag10.1", Encode({Record(2)}));
    Modify(Parser::kStopMarker);
    ASSERT_TRUE(WaitDelivered(2));
    EXPECT_EQ(Delivered(*callback_), (std::vector<Bytes>{Record(1), Record(2)}));
}

TEST_F(DebugLogServiceFileParserTest, AnIncompleteLastRecordIsDropped) {
    StartParser();
    const std::string bytes = Encode({Record(1), Record(2, 30)});
    // The stream has 11 + 31 = 42 bytes; five off the end leave the second record with 25 of its
    // 30.
    WriteSet({{"debug_log.tag10.0", bytes.substr(0, bytes.size() - 5)}});
    ASSERT_TRUE(WaitHandled(Parser::kStopMarker));
    EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(1)});
    EXPECT_FALSE(Exists("debug_log.tag10.0"));
}

TEST_F(DebugLogServiceFileParserTest, LinksFifosAndDirectoriesAreSkippedAndLeftAlone) {
    StartParser();
    // Outside the directory: what a link would expose.
    const std::string secret = root_.path() + "/secret";
    std::ofstream(secret, std::ios::binary) << Encode({Record(7)});
    ASSERT_EQ(symlink(secret.c_str(), PathOf("debug_log.tag10.1").c_str()), 0);
    // Opening a FIFO for reading would wait for a writer for ever.
    ASSERT_EQ(mkfifo(PathOf("debug_log.tag10.2").c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(PathOf("debug_log.tag10.3")));
    const std::string split = Encode({Record(2, 30)});
    // The second record's length and first nine bytes are in tag10.0, the other 21 in tag10.4. The
    // three skipped entries sort between them and must not break off the record.
    WriteSet({{"debug_log.tag10.0", Encode({Record(1)}) + split.substr(0, 10)},
              {"debug_log.tag10.4", split.substr(10)}});
    ASSERT_TRUE(WaitHandled(Parser::kStopMarker));
    EXPECT_EQ(Delivered(*callback_), (std::vector<Bytes>{Record(1), Record(2, 30)}));
    EXPECT_TRUE(Exists("debug_log.tag10.1"));
    EXPECT_TRUE(Exists("debug_log.tag10.2"));
    EXPECT_TRUE(Exists("debug_log.tag10.3"));
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_FALSE(Exists("debug_log.tag10.0"));
    EXPECT_FALSE(Exists("debug_log.tag10.4"));

    // The entries left behind do not spoil the next set.
    WriteSet({{"debug_log.tag10.5", Encode({Record(3)})}});
    ASSERT_TRUE(WaitDelivered(3));
    EXPECT_EQ(Delivered(*callback_).back(), Record(3));
}

TEST_F(DebugLogServiceFileParserTest, CorruptLengthsDeliverNothingOfTheSet) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
    };
    const std::string good = Encode({Record(1)});
    // Each case puts a whole record ahead of the bad length, and even that one must not come out.
    // In the second, 8 shifted by 28 bits is exactly 2^31. In the third, 0x85 announces another
    // byte that only the next file has.
    const Case cases[] = {
            {"a length of six bytes", {good + std::string("\xFF\xFF\xFF\xFF\xFF\x01", 6)}},
            {"a length above 2^31 - 1", {good + std::string("\x80\x80\x80\x80\x08", 5)}},
            {"a length split between files", {good + "\x85", std::string("\x01") + "x"}},
    };
    StartParser();
    uint8_t probe = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback_->Clear();
        std::vector<std::pair<std::string, std::string>> files;
        for (size_t i = 0; i < c.files.size(); ++i) {
            files.emplace_back("debug_log.tag10." + std::to_string(i), c.files[i]);
        }
        WriteSet(files);
        // Deleted once read; the next set then shows whether anything of it was delivered.
        ASSERT_TRUE(WaitUntil([&] { return !Exists("debug_log.tag10.0"); }));
        WriteSet({{"debug_log.tag10.9", Encode({Record(probe)})}});
        ASSERT_TRUE(WaitDelivered(1));
        EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(probe)});
        ++probe;
    }
}

TEST_F(DebugLogServiceFileParserTest, ALengthBeyondTheFilesIsRefusedWithoutAllocating) {
    StartParser();
    rusage before;
    // ru_maxrss is a peak in kilobytes and never falls, so a buffer filled and freed during the
    // read would still show. The limit is 256 MiB against an announced length of almost 2 GiB.
    getrusage(RUSAGE_SELF, &before);
    // The largest length there is, after a good record, then a few bytes only.
    WriteSet({{"debug_log.tag10.0", Encode({Record(1)}) + Varint(0x7FFFFFFF) + "abc"},
              {"debug_log.tag10.1", Encode({Record(2)})}});
    ASSERT_TRUE(WaitHandled(Parser::kStopMarker));
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    // Unlike a corrupt length, one that only runs past the end leaves the records before it valid.
    // Record 2 lies within the announced bytes and is lost with them.
    EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(1)});
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
    EXPECT_FALSE(Exists("debug_log.tag10.0"));
    EXPECT_FALSE(Exists("debug_log.tag10.1"));
}

TEST_F(DebugLogServiceFileParserTest, BatchesKeepToTheirLimits) {
    struct Case {
        const char* name;
        std::vector<std::vector<Bytes>> files;  // the records of each file
        std::vector<size_t> batch_sizes;
    };
    std::vector<Bytes> many;
    // One more than a batch of 1500 holds. The number wraps after 255, which is harmless as only
    // the batch sizes are compared.
    for (int i = 0; i < 1501; ++i) many.push_back(Record(static_cast<uint8_t>(i)));
    // The byte limit shows between 51200 + 51199 = 102399, which go together, and 51200 + 51200 =
    // 102400, which do not. A record of 200000 bytes is over the limit alone and still goes out,
    // in a batch of its own.
    const Case cases[] = {
            {"1501 small records", {many}, {1500, 1}},
            {"a large record between small ones",
             {{Record(1, 100), Record(2, 200000), Record(3, 100)}},
             {1, 1, 1}},
            {"records just under the byte limit together",
             {{Record(1, 51200), Record(2, 51199)}},
             {2}},
            {"records that reach the byte limit together",
             {{Record(1, 51200), Record(2, 51200)}},
             {1, 1}},
            {"a batch spanning files counts both files' bytes",
             {{Record(1, 60000)}, {Record(2, 60000)}},
             {1, 1}},
    };
    StartParser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callback_->Clear();
        std::vector<std::pair<std::string, std::string>> files;
        size_t records = 0;
        for (size_t i = 0; i < c.files.size(); ++i) {
            files.emplace_back("debug_log.tag10." + std::to_string(i), Encode(c.files[i]));
            records += c.files[i].size();
        }
        WriteSet(files);
        ASSERT_TRUE(WaitDelivered(records));
        std::vector<size_t> sizes;
        const auto calls = callback_->EventCalls();
        for (const auto& [type, events] : calls) {
            sizes.push_back(events.size());
            EXPECT_EQ(events.front().timestamp_ns, calls.front().second.front().timestamp_ns);
        }
        EXPECT_EQ(sizes, c.batch_sizes);
    }
}

TEST_F(DebugLogServiceFileParserTest, FilesWrittenWhileASetIsReadWaitForTheNextStop) {
    Parser::Options options;
    // Adds a file in the middle of the handling, after a read. The check keeps it from being
    // written again while it still exists.
    options.after_read_for_test = [this] {
        if (!Exists("debug_log.tag10.zz")) WriteFile("debug_log.tag10.zz", Encode({Record(2)}));
    };
    StartParser(std::move(options));
    WriteSet({{"debug_log.tag10.0", Encode({Record(1)})}});
    ASSERT_TRUE(WaitHandled(Parser::kStopMarker));
    EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(1)});
    // Deletion must go by the files that were read, not by whatever matches afterwards, or record
    // 2 would be lost.
    EXPECT_TRUE(Exists("debug_log.tag10.zz"));

    // No new file, only the two markers: that is enough to collect the one left, and the start
    // marker does not discard it.
    WriteSet({});
    ASSERT_TRUE(WaitDelivered(2));
    EXPECT_EQ(Delivered(*callback_), (std::vector<Bytes>{Record(1), Record(2)}));
}

TEST_F(DebugLogServiceFileParserTest, DestructionEndsAPauseAtOnce) {
    Parser::Options options;
    options.batch_pause = std::chrono::hours(1);
    StartParser(std::move(options));
    std::vector<Bytes> records;
    for (int i = 0; i < 1501; ++i) records.push_back(Record(1));
    WriteSet({{"debug_log.tag10.0", Encode(records)}});
    ASSERT_TRUE(WaitDelivered(1500));
    // Destruction runs on a thread of its own, so a hang fails the wait below instead of blocking
    // the test. The shared promise lives as long as either side needs it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> destroyed = done->get_future();
    std::thread([parser = std::move(parser_), done]() mutable {
        parser.reset();
        done->set_value();
    }).detach();
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    // The second batch was still waiting for the end of the pause.
    EXPECT_EQ(callback_->EventCalls().size(), 1u);
}

TEST_F(DebugLogServiceFileParserTest, ReportsAreMadeHoldingGlobalLockAndNeverDuringPauses) {
    // A reporter that checks whether the global lock is held, from another thread.
    class LockProbe : public RecordingClientCallback {
      public:
        explicit LockProbe(const GlobalLock& lock) : lock_(lock) {}
        void OnSensorEvent(SensorEventType type, const std::vector<SensorEvent>& events) override {
            // Probed before the call is recorded, so held_ is already set when WaitDelivered sees
            // the events.
            held_ = HeldElsewhere();
            RecordingClientCallback::OnSensorEvent(type, events);
        }
        void OnAvailabilityUpdate(const std::vector<Availability>& updates) override {
            availability_held_ = HeldElsewhere();
            RecordingClientCallback::OnAvailabilityUpdate(updates);
        }
        bool HeldElsewhere() const {
            bool got = false;
            // The caller may be the holder itself, so the try is made on another thread; join
            // makes got readable, and the temporary guard gives the lock back at once.
            std::thread([&] { got = lock_.Acquire(0).owns_lock(); }).join();
            return !got;
        }
        std::atomic<bool> held_{false};
        std::atomic<bool> availability_held_{false};

      private:
        const GlobalLock& lock_;
    };
    auto probe = std::make_unique<LockProbe>(lock_);
    LockProbe* reporter = probe.get();
    callback_ = std::move(probe);
    Parser::Options options;
    options.batch_pause = std::chrono::hours(1);
    StartParser(std::move(options));
    std::vector<Bytes> records(1501, Record(1));
    WriteSet({{"debug_log.tag10.0", Encode(records)}});
    ASSERT_TRUE(WaitDelivered(1500));
    EXPECT_TRUE(reporter->held_);
    // Nothing waits for the availability report, so it has to come before the first batch.
    EXPECT_TRUE(reporter->availability_held_);
    // In the pause now: the lock is free for everyone else.
    EXPECT_TRUE(WaitUntil([&] { return !reporter->HeldElsewhere(); }));
}

TEST_F(DebugLogServiceFileParserTest, AFullQueueLosesNoFinishedSetAndDeliversNoHalfOne) {
    auto gated = std::make_unique<GatedCallback>();
    GatedCallback* gate = gated.get();
    callback_ = std::move(gated);
    StartParser();
    // The first set's delivery holds the watcher while the directory changes far more often
    // than the kernel keeps events for; the second set is written meanwhile, and its marker
    // events are lost with the rest.
    WriteSet({{"debug_log.tag10.0", Encode({Record(1)})}});
    ASSERT_TRUE(gate->WaitUntilHeld());
    int max_queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
    const int a = open(PathOf("noise_a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int b = open(PathOf("noise_b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Two files in turn, because the kernel merges an event equal to the last one queued. With
    // 16384 the loop runs 8194 times and raises 16388 events, more than the queue holds.
    for (int i = 0; i <= max_queued / 2 + 1; ++i) {
        ASSERT_EQ(write(a, "x", 1), 1);
        ASSERT_EQ(write(b, "x", 1), 1);
    }
    close(a);
    close(b);
    Modify(Parser::kStartMarker);
    WriteFile("debug_log.tag10.1", Encode({Record(2)}));
    // The stop marker must be seen as later than the start marker (file times are coarse).
    struct stat start;
    ASSERT_EQ(stat(PathOf(Parser::kStartMarker).c_str(), &start), 0);
    ASSERT_TRUE(WaitUntil([&] {
        Modify(Parser::kStopMarker);
        struct stat stop;
        return stat(PathOf(Parser::kStopMarker).c_str(), &stop) == 0 &&
               (stop.st_mtim.tv_sec != start.st_mtim.tv_sec ||
                stop.st_mtim.tv_nsec != start.st_mtim.tv_nsec);
    }));
    gate->Open();
    // An overflow event belongs to no file, so it is recognised by its mask.
    ASSERT_TRUE(WaitHandled("", IN_Q_OVERFLOW));
    EXPECT_GE(parser_->overflow_count(), 1u);
    // With the marker events lost, only the marker files' times can show that the second set is
    // finished.
    ASSERT_TRUE(WaitDelivered(2));
    EXPECT_EQ(Delivered(*callback_), (std::vector<Bytes>{Record(1), Record(2)}));
    EXPECT_FALSE(Exists("debug_log.tag10.1"));
}

TEST_F(DebugLogServiceFileParserTest, AFullQueueDuringAnUnfinishedSetWaitsForItsStop) {
    auto gated = std::make_unique<GatedCallback>();
    GatedCallback* gate = gated.get();
    callback_ = std::move(gated);
    StartParser();
    WriteSet({{"debug_log.tag10.0", Encode({Record(1)})}});
    ASSERT_TRUE(gate->WaitUntilHeld());
    // A set begun after the last stop, its start event lost in the overflow.
    struct stat stop;
    ASSERT_EQ(stat(PathOf(Parser::kStopMarker).c_str(), &stop), 0);
    // The mirror of the test before: here the start marker must be the later one, so the set
    // counts as open. Retrying gets past coarse file times.
    ASSERT_TRUE(WaitUntil([&] {
        Modify(Parser::kStartMarker);
        struct stat start;
        return stat(PathOf(Parser::kStartMarker).c_str(), &start) == 0 &&
               (start.st_mtim.tv_sec != stop.st_mtim.tv_sec ||
                start.st_mtim.tv_nsec != stop.st_mtim.tv_nsec);
    }));
    WriteFile("debug_log.tag10.1", Encode({Record(2)}));
    int max_queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
    const int a = open(PathOf("noise_a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int b = open(PathOf("noise_b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    for (int i = 0; i <= max_queued / 2 + 1; ++i) {
        ASSERT_EQ(write(a, "x", 1), 1);
        ASSERT_EQ(write(b, "x", 1), 1);
    }
    close(a);
    close(b);
    gate->Open();
    ASSERT_TRUE(WaitHandled("", IN_Q_OVERFLOW));
    // Handled and still nothing new: with the start later than the stop, tag10.1 has to stay until
    // its own stop.
    EXPECT_EQ(Delivered(*callback_), std::vector<Bytes>{Record(1)});
    EXPECT_TRUE(Exists("debug_log.tag10.1"));

    WriteFile("debug_log.tag10.2", Encode({Record(3)}));
    // One stop collects both files, the one from before the overflow and the one after it.
    Modify(Parser::kStopMarker);
    ASSERT_TRUE(WaitDelivered(3));
    EXPECT_EQ(Delivered(*callback_), (std::vector<Bytes>{Record(1), Record(2), Record(3)}));
}

TEST_F(DebugLogServiceFileParserTest, TheRegistryReadsTheFilesOnlyOnAWatchWithPpgFoundation) {
    setenv("HEALTHSERVICES_DEVICE_TYPE", "2", 1);
    for (const bool ppg_foundation : {false, true}) {
        SCOPED_TRACE(ppg_foundation);
        // A copy with one flag changed, so the other capabilities stay as they were; it has to be
        // in force before Start, which decides on the parser.
        CapabilityFlags flags = GetCapabilityFlags();
        flags.ppg_foundation_enabled_ = ppg_foundation;
        OverrideCapabilityFlagsForTest(flags);
        std::unique_ptr<SensorClientsManager> manager =
                SensorClientsManager::Start(callback_.get(), [] {}, lock_);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->debug_log_parser() != nullptr, ppg_foundation);
        if (ppg_foundation) {
            EXPECT_EQ(manager->debug_log_parser()->data_type(), SensorDataType::kPpgFoundation);
            WriteSet({{"debug_log.tag10.0", Encode({Record(1)})}});
            EXPECT_TRUE(WaitDelivered(1));
        }
        // The manager goes first, then the process-wide instances, so that the second round does
        // not inherit the first one's.
        manager.reset();
        NanoappConnectionsManager::ResetInstanceForTest();
        SensorClientsManager::ResetClientInstancesForTest();
    }
    // Both settings are process-wide and would reach the tests that run later.
    OverrideCapabilityFlagsForTest(std::nullopt);
    unsetenv("HEALTHSERVICES_DEVICE_TYPE");
}

TEST(DebugLogRecordReaderTest, RecordsSplitAcrossFilesAreWholeOnce) {
    std::vector<Bytes> records;
    DebugLogRecordReader reader([&](Bytes&& record) { records.push_back(std::move(record)); });
    // The lengths cover a plain record, one with a two-byte prefix, an empty one and a single
    // byte: 4 + 202 + 1 + 2 = 209 bytes. The second record's prefix takes offsets 4 and 5, which
    // is why a cut at 5 is left out.
    const std::string stream = Encode({Record(1, 3), Record(2, 200), Record(3, 0), Record(4, 1)});
    // Cut after every possible byte that does not split a length prefix.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        if (cut == 5) continue;  // inside the second record's two-byte length
        records.clear();
        reader =
                DebugLogRecordReader([&](Bytes&& record) { records.push_back(std::move(record)); });
        // The first number is this file's size, the second what the later files still hold;
        // together they bound a length that runs past the file's end.
        reader.BeginFile(cut, stream.size() - cut);
        ASSERT_TRUE(reader.Consume(reinterpret_cast<const uint8_t*>(stream.data()), cut));
        // True even in mid-record: the partial record is carried into the next file.
        ASSERT_TRUE(reader.EndFile());
        reader.BeginFile(stream.size() - cut, 0);
        ASSERT_TRUE(reader.Consume(reinterpret_cast<const uint8_t*>(stream.data()) + cut,
                                   stream.size() - cut));
        ASSERT_TRUE(reader.EndFile());
        EXPECT_EQ(records,
                  (std::vector<Bytes>{Record(1, 3), Record(2, 200), Record(3, 0), Record(4, 1)}))
                << "cut at " << cut;
        EXPECT_FALSE(reader.has_partial_record());
    }
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
