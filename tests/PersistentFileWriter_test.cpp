// The background file writer: the newest content wins, readers never get an older one back, and
// a failed write is kept and written again with the next content.
#include "PersistentFileWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "PersistentFile.h"
#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

constexpr char kPath[] = "/data/vendor/orxhal/writer_test.data";
constexpr char kOtherPath[] = "/data/vendor/orxhal/writer_other.data";
// Generous: the writer's work is a few file operations.
constexpr auto kLimit = std::chrono::seconds(10);

TEST(PersistentFileWriterTest, NewestContentIsReadBackBeforeAndAfterItsWrite) {
    testing_support::TempHostRoot root;
    PersistentFileWriter& writer = PersistentFileWriter::Instance();
    EXPECT_EQ(writer.Read(kPath), std::nullopt) << "nothing handed, no file";
    for (int i = 0; i <= 200; ++i) {
        writer.Write(kPath, "total " + std::to_string(i));
        writer.Write(kOtherPath, "other " + std::to_string(i));
        // Whether or not it is in the file yet, the newest content is what is read back.
        ASSERT_EQ(writer.Read(kPath), "total " + std::to_string(i));
    }
    ASSERT_TRUE(writer.WaitIdle(kLimit));
    EXPECT_EQ(ReadPersistentFile(kPath), "total 200");
    EXPECT_EQ(ReadPersistentFile(kOtherPath), "other 200");
    EXPECT_EQ(writer.Read(kPath), "total 200");
}

TEST(PersistentFileWriterTest, FailedWriteIsKeptAndWrittenWithTheNextContent) {
    testing_support::TempHostRoot root;
    PersistentFileWriter& writer = PersistentFileWriter::Instance();
    writer.Write(kPath, "old");
    ASSERT_TRUE(writer.WaitIdle(kLimit));
    // Writes fail while the file's place holds a directory: a temporary cannot be renamed over it.
    const std::string file = root.Path(kPath);
    std::filesystem::remove(file);
    std::filesystem::create_directories(file + "/blocker");
    const uint64_t failed_before = writer.FailedWrites();
    writer.Write(kPath, "newer");
    ASSERT_TRUE(writer.WaitIdle(kLimit));
    EXPECT_EQ(writer.FailedWrites(), failed_before + 1);
    EXPECT_EQ(writer.Read(kPath), "newer") << "the failed content, not the file, is read back";

    std::filesystem::remove_all(file);
    writer.Write(kPath, "newest");
    ASSERT_TRUE(writer.WaitIdle(kLimit));
    EXPECT_EQ(ReadPersistentFile(kPath), "newest");
    EXPECT_EQ(writer.Read(kPath), "newest");
    EXPECT_TRUE(writer.ResetForTest(kLimit));
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
