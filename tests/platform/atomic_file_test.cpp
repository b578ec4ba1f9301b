#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/errors.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

size_t EntriesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesContentsAndKeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string file = dir / "index.js";
    WriteFile(file, "old contents that are longer");
    ::chmod(file.c_str(), 0640);
    const std::string bytes("new\0bytes", 9);
    WriteFileAtomic(file, bytes);
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    // A link is written through, and stays a link.
    const std::string link = dir / "link.js";
    fs::create_symlink(file, link);
    WriteFileAtomic(link, "through the link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(file), "through the link");

    // A new file follows the umask; no temporary file is left behind.
    const mode_t old = ::umask(027);
    WriteFileAtomic(dir / "new.js", "x");
    ::umask(old);
    EXPECT_EQ(fs::status(dir / "new.js").permissions(), fs::perms(0640));
    EXPECT_EQ(EntriesIn(dir.Path()), 3u);
}

TEST(AtomicFile, WriteThatFailsPartWayRaisesAndLeavesOldFileWhole) {
    TempDir dir;
    const std::string file = dir / "item.quillet";
    WriteFile(file, "the old item");
    {
        ScopedWriteFailure diskFull(4);
        try {
            WriteFileAtomic(file, "a new item that does not fit");
            FAIL() << "no error raised";
        } catch (const EQuillet& e) {
            EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadFile(file), "the old item");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    // A new file that fails is not created at all.
    {
        ScopedWriteFailure diskFull(0);
        EXPECT_THROW(WriteFileAtomic(dir / "fresh", "abc"), EQuillet);
    }
    EXPECT_FALSE(fs::exists(dir / "fresh"));
}

TEST(AtomicFile, WriteIntoReadOnlyFolderRaisesAndLeavesOldFileWhole) {
    TempDir dir;
    const fs::path folder = dir.Path() / "ro";
    fs::create_directory(folder);
    const std::string file = (folder / "keys.js").string();
    WriteFile(file, "old keys");
    ::chmod(folder.c_str(), 0555);

    // The superuser may write anywhere; try as an ordinary user then.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(dir.Path().c_str(), 0711);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    ChildProcess child([&](const ChildProcess::Channel&) {
        if (root && ::setuid(65534) != 0)
            return 2;
        try {
            WriteFileAtomic(file, "new keys");
        } catch (const EQuillet&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadFile(file), "old keys");
    EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(AtomicFile, ReaderInAnotherProcessNeverSeesAMissingOrPartialFile) {
    TempDir dir;
    const std::string file = dir / "contents.js";
    const std::string a(200000, 'a');
    const std::string b(300000, 'b');
    WriteFileAtomic(file, a);

    ChildProcess reader([&](const ChildProcess::Channel& channel) {
        channel.Ready();
        int reads = 0;
        while (!channel.ParentSpoke() || reads < 50) {
            const std::string seen = ReadFile(file);
            if (seen != a && seen != b)
                return 1;
            ++reads;
        }
        return 0;
    });
    ASSERT_TRUE(reader.WaitReady());
    for (int i = 0; i < 200; ++i)
        WriteFileAtomic(file, i % 2 ? a : b);
    reader.Tell();
    EXPECT_EQ(reader.Wait(), 0);
}

TEST(AtomicFileSet, ReplacesAllOrNothing) {
    TempDir dir;
    WriteFile(dir / "a", "old a");
    WriteFile(dir / "b", "old b");
    {
        // The second rename fails: "a" gets its old text back, the new "c" goes again.
        ScopedCommitFailure failure(2);
        AtomicFileSet set;
        set.Add(dir / "a", "new a");
        set.Add(dir / "c", "new c");
        set.Add(dir / "b", "new b");
        EXPECT_THROW(set.Commit(), EQuillet);
    }
    EXPECT_EQ(ReadFile(dir / "a"), "old a");
    EXPECT_EQ(ReadFile(dir / "b"), "old b");
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);

    {
        AtomicFileSet uncommitted;
        uncommitted.Add(dir / "a", "never");
    }
    EXPECT_EQ(ReadFile(dir / "a"), "old a");
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);

    AtomicFileSet set;
    set.Add(dir / "a", "new a");
    set.Add(dir / "b", "new b");
    set.Commit();
    EXPECT_EQ(ReadFile(dir / "a"), "new a");
    EXPECT_EQ(ReadFile(dir / "b"), "new b");
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
}

}  // namespace
}  // namespace quillet::platform
