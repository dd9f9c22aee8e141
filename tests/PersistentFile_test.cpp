// Persisted files: whole reads, atomic replacement, private mode, no leftovers.
#include "PersistentFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/TempHostRoot.h"

namespace vendor::tolvar_vesperine::healthservices::implementation {
namespace {

// Checks that a write swaps in the complete new content and that a failed one disturbs nothing.
// Every test first constructs its own TempHostRoot; the read and write functions take device
// paths, while stat, streams and std::filesystem need root.Path() to reach the same file on the
// host.
constexpr char kPath[] = "/data/vendor/orxhal/test.data";

TEST(PersistentFileTest, WriteReplacesWholeFileWithPrivateMode) {
    testing_support::TempHostRoot root;
    EXPECT_EQ(ReadPersistentFile(kPath), std::nullopt) << "missing file";
    // The length 11 covers "first", the NUL and "bytes" (5 + 1 + 5); without it the literal would
    // end at the NUL.
    ASSERT_TRUE(WritePersistentFile(kPath, std::string("first\0bytes", 11)));
    EXPECT_EQ(ReadPersistentFile(kPath), std::string("first\0bytes", 11));
    ASSERT_TRUE(WritePersistentFile(kPath, "2"));
    EXPECT_EQ(ReadPersistentFile(kPath), "2") << "no trace of the longer old content";
    ASSERT_TRUE(WritePersistentFile(kPath, ""));
    // An empty file reads as an empty string, distinct from the nullopt of a missing file.
    EXPECT_EQ(ReadPersistentFile(kPath), "");

    struct stat st {};
    ASSERT_EQ(stat(root.Path(kPath).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the file itself is left in the directory: no temporaries.
    size_t entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(root.Path("/data/vendor/orxhal"))) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(PersistentFileTest, TemporaryLeftByACrashIsRemovedByTheNextWrite) {
    testing_support::TempHostRoot root;
    ASSERT_TRUE(WritePersistentFile(kPath, "old"));
    const std::string stale = root.Path(kPath) + ".tmp-abc123";
    { std::ofstream(stale) << "half"; }
    // Without this check, the later absence test could pass on a file that was never created.
    ASSERT_TRUE(std::filesystem::exists(stale));
    ASSERT_TRUE(WritePersistentFile(kPath, "new"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(ReadPersistentFile(kPath), "new");
}

TEST(PersistentFileTest, FailedWriteLeavesTheOldFile) {
    testing_support::TempHostRoot root;
    ASSERT_TRUE(WritePersistentFile(kPath, "old"));
    // A directory in the way of the rename makes the write fail.
    const std::string blocked = "/data/vendor/orxhal/blocked.data";
    std::filesystem::create_directories(root.Path(blocked) + "/inside");
    EXPECT_FALSE(WritePersistentFile(blocked, "new"));
    EXPECT_EQ(ReadPersistentFile(kPath), "old");
    size_t temporaries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(root.Path("/data/vendor/orxhal"))) {
        // Only names with the temporary marker count, because the old file and the blocking
        // directory stay here too.
        if (entry.path().string().find(".tmp-") != std::string::npos) ++temporaries;
    }
    EXPECT_EQ(temporaries, 0u);
}

}  // namespace
}  // namespace vendor::tolvar_vesperine::healthservices::implementation
