// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include "core/log/FileIOClass.h"
#include "support/TempDir.h"

namespace {

int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

TEST(FileIOClass, CreatesAMissingFileAndWritesBlocks)
{
    TempDir dir;
    const std::string path = dir.File("RecvOutput.bin");
    TFileIOClass file;
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.OpenFile(path, true, 33));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(FileExists(path));
    file.WriteBlock(3, "a\0b");
    file.WriteBlock(2, "cd");
    file.WriteBlock(0, "ignored");
    EXPECT_TRUE(file.CloseFile());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(path), std::string("a\0bcd", 5));
}

TEST(FileIOClass, EmptiesAnExistingFile)
{
    TempDir dir;
    const std::string path = dir.File("LastSend.bin");
    ASSERT_TRUE(WriteFile(path, "an older and longer content"));
    TFileIOClass file;
    ASSERT_TRUE(file.OpenFile(path, true, 1));
    EXPECT_EQ(ReadFile(path), "");
    file.WriteBlock(3, "new");
    EXPECT_EQ(ReadFile(path), "new"); // not buffered
}

struct RefusalCase {
    const char* Name;
    bool AllowExisting;
    std::uint8_t Mode;
    mode_t FileMode; // 0: a folder stands at the path
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }
};

class FileIOClassRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(FileIOClassRefuses, AndLeavesThePathAlone)
{
    TempDir dir;
    const std::string path = dir.File("target");
    const RefusalCase& c = GetParam();
    if (c.FileMode == 0) {
        ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    } else {
        ASSERT_TRUE(WriteFile(path, "keep me"));
        ASSERT_EQ(::chmod(path.c_str(), c.FileMode), 0);
    }
    TFileIOClass file;
    EXPECT_FALSE(file.OpenFile(path, c.AllowExisting, c.Mode));
    EXPECT_FALSE(file.IsOpen());
    file.WriteBlock(4, "junk");
    if (c.FileMode != 0) {
        EXPECT_EQ(ReadFile(path), "keep me");
    }
}

INSTANTIATE_TEST_SUITE_P(Dumps, FileIOClassRefuses,
                         testing::Values(RefusalCase{"ReadOnlyFile", true, 33, 0444},
                                         RefusalCase{"NoWriteBitAtAll", true, 1, 0500},
                                         RefusalCase{"FolderInTheWay", true, 1, 0},
                                         RefusalCase{"ExistingNotAllowed", false, 1, 0644},
                                         RefusalCase{"ReadAccessCannotEmpty", true, 0, 0644}),
                         [](const testing::TestParamInfo<RefusalCase>& row) { return row.param.Name; });

TEST(FileIOClass, MissingFolderFailsAndClosedFileIgnoresWrites)
{
    TempDir dir;
    TFileIOClass file;
    EXPECT_FALSE(file.OpenFile(dir.File("no/such/folder.bin"), true, 1));
    file.WriteBlock(4, "junk"); // closed: nothing happens
    EXPECT_TRUE(file.CloseFile());

    ASSERT_TRUE(file.OpenFile(dir.File("a.bin"), true, 1));
    file.WriteBlock(1, "a");
    file.CloseFile();
    file.WriteBlock(1, "b");
    EXPECT_EQ(ReadFile(dir.File("a.bin")), "a");
}

TEST(FileIOClass, NeitherReopeningNorDestroyingLeaksTheDescriptor)
{
    TempDir dir;
    const int before = OpenDescriptors();
    {
        TFileIOClass file;
        ASSERT_TRUE(file.OpenFile(dir.File("one.bin"), true, 1));
        ASSERT_TRUE(file.OpenFile(dir.File("two.bin"), true, 1));
        file.WriteBlock(3, "two");
        EXPECT_EQ(OpenDescriptors(), before + 1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ReadFile(dir.File("two.bin")), "two");
}

TEST(FileIOClass, DumpFileNames)
{
    EXPECT_EQ(RecvOutputFileName("/app/"), "/app/Logs/RecvOutput.bin");
    EXPECT_EQ(LastSendFileName("/app/"), "/app/Logs/LastSend.bin");
    EXPECT_EQ(LastRecvFileName("/app/", 0), "/app/Logs/LastRecv0.bin");
    EXPECT_EQ(LastRecvFileName("/app/", 5), "/app/Logs/LastRecv2.bin");
    EXPECT_EQ(LastRecvFileName("/app/", 2147483647), "/app/Logs/LastRecv1.bin");
}

TEST(FileIOClass, FourChunksRotateThroughThreeFiles)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("Logs").c_str(), 0777), 0);
    const std::string chunks[] = {"first", "second", "third", "4th"};
    for (int count = 0; count < 4; ++count) {
        TFileIOClass file;
        ASSERT_TRUE(file.OpenFile(LastRecvFileName(dir.Path(), count), true, 1));
        file.WriteBlock(static_cast<std::int32_t>(chunks[count].size()), chunks[count].data());
    }
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv0.bin")), "4th");
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv1.bin")), "second");
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv2.bin")), "third");
}

} // namespace
