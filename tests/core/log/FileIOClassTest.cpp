// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/FileIOClass.h"
#include "support/TempDir.h"

namespace {

// Exercises a file writer for binary dumps, and the set of dumps built on it that holds the last
// blocks received and sent. The first tests cover opening, refusing, writing and closing; the
// later ones cover the rotation of received chunks over three files, files replaced by name while
// in use, and file permissions. Writes reach the disk at once, so tests read a file back while it
// is still open. Leaks are found by comparing descriptor counts taken before and after.
int OpenDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // The count includes the dot entries and the descriptor opendir itself holds. Both are the
        // same in each call, so only differences between two counts mean anything.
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
    // The given length decides how much is written, so the zero byte inside goes to the file too:
    // 3 + 2 = 5 bytes. The expected string needs its explicit length for the same reason.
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
    // Opening alone empties the file, before anything is written.
    EXPECT_EQ(ReadFile(path), "");
    file.WriteBlock(3, "new");
    EXPECT_EQ(ReadFile(path), "new"); // not buffered
}

struct RefusalCase {
    const char* Name;
    bool AllowExisting;
    std::uint8_t Mode;
    mode_t FileMode; // 0: a folder stands at the path
    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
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
    // After a refusal the object counts as closed, so this write must not reach the file that
    // stands at the path.
    file.WriteBlock(4, "junk");
    if (c.FileMode != 0) {
        EXPECT_EQ(ReadFile(path), "keep me");
    }
}

// The row name becomes the test name suffix, so names must be unique and free of blanks and
// punctuation.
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
    // Closing when nothing is open counts as success.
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
        // Opening again without a close must give up the first descriptor, hence one more than
        // before and not two.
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
    // The slot is the count modulo 3: 0 gives 0, 5 gives 2 and 2147483647 gives 1.
    EXPECT_EQ(LastRecvFileName("/app/", 0), "/app/Logs/LastRecv0.bin");
    EXPECT_EQ(LastRecvFileName("/app/", 5), "/app/Logs/LastRecv2.bin");
    EXPECT_EQ(LastRecvFileName("/app/", 2147483647), "/app/Logs/LastRecv1.bin");
}

TEST(FileIOClass, FourChunksRotateThroughThreeFiles)
{
    TempDir dir;
    // Opening a file does not make missing folders, so the test makes this one first.
    ASSERT_EQ(::mkdir(dir.File("Logs").c_str(), 0777), 0);
    const std::string chunks[] = {"first", "second", "third", "4th"};
    for (int count = 0; count < 4; ++count) {
        TFileIOClass file;
        ASSERT_TRUE(file.OpenFile(LastRecvFileName(dir.Path(), count), true, 1));
        file.WriteBlock(static_cast<std::int32_t>(chunks[count].size()), chunks[count].data());
    }
    // Count 3 comes back to slot 0. Had "first" not been emptied, its tail would follow and the
    // file would read "4thst".
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv0.bin")), "4th");
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv1.bin")), "second");
    EXPECT_EQ(ReadFile(dir.File("Logs/LastRecv2.bin")), "third");
}

// Written over, then cut: the file holds the last block exactly, whether it
// is longer or shorter than the one before.
TEST(FileIOClass, ReplaceContentLeavesExactlyTheLastBlock)
{
    TempDir dir;
    const std::string path = dir.File("LastRecv0.bin");
    TFileIOClass file;
    ASSERT_TRUE(file.OpenFile(path, true, 1));
    // The lengths go 5, 19, 9, 0, 1, 3, so the file grows, shrinks, becomes empty and grows from
    // empty.
    const std::string blocks[] = {"short", "a much longer block", "mid-sized", "",
                                  "x",     std::string("a\0b", 3)};
    for (const std::string& block : blocks) {
        file.ReplaceContent(static_cast<std::int32_t>(block.size()), block.data());
        EXPECT_EQ(ReadFile(path), block);
    }
    file.CloseFile();
    file.ReplaceContent(3, "new"); // closed: nothing happens
    EXPECT_EQ(ReadFile(path), std::string("a\0b", 3));
}

class LastBlockDumpsTest : public testing::Test {
protected:
    LastBlockDumpsTest() : Dumps(Dir.Path()) {}
    // Runs after Dumps is constructed, which works because the dump files are opened only when a
    // block is written.
    void SetUp() override { ASSERT_EQ(::mkdir(Dir.File("Logs").c_str(), 0777), 0); }
    // The count is the running number of the chunk and picks the slot, so 0, 3, 6 and 9 all write
    // LastRecv0.bin.
    void Receive(std::int32_t count, const std::string& chunk)
    {
        Dumps.WriteReceived(count, chunk.data(), static_cast<std::int32_t>(chunk.size()));
    }
    std::string Last(int slot) const
    {
        return ReadFile(Dir.File("Logs/LastRecv" + std::to_string(slot) + ".bin"));
    }

    // Dir must stay declared before Dumps: Dumps is built from its path, and is destroyed first,
    // while Dir still exists.
    TempDir Dir;
    TLastBlockDumps Dumps;
};

// While a connection lasts the four files stay open: one descriptor each,
// however many blocks; its end closes them all.
TEST_F(LastBlockDumpsTest, RotateThroughFilesKeptOpenUntilClosed)
{
    // Longer than what slot 1 receives below, so any old bytes left behind would show at the end.
    ASSERT_TRUE(WriteFile(Dir.File("Logs/LastRecv1.bin"), "from an earlier run, longer than a chunk"));
    const int before = OpenDescriptors();
    const std::string chunks[] = {"first", "second", "third", "4th", "the fifth chunk"};
    for (int count = 0; count < 5; ++count)
        Receive(count, chunks[count]);
    Dumps.WriteSent("QUIT and more");
    Dumps.WriteSent("QUIT");
    EXPECT_EQ(OpenDescriptors(), before + 4);
    EXPECT_EQ(Last(0), "4th");
    EXPECT_EQ(Last(1), "the fifth chunk");
    EXPECT_EQ(Last(2), "third");
    EXPECT_EQ(ReadFile(Dir.File("Logs/LastSend.bin")), "QUIT");
    Dumps.Close();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Last(0), "4th");
}

// Tools read the files by name: one deleted or renamed meanwhile is made
// again under the name, and one that cannot be opened is skipped for that
// block only.
TEST_F(LastBlockDumpsTest, FollowTheNameAndSkipOnlyTheBlockThatCannotBeWritten)
{
    const std::string last0 = Dir.File("Logs/LastRecv0.bin");
    Receive(0, "one");
    ASSERT_EQ(::rename(last0.c_str(), (last0 + ".kept").c_str()), 0);
    // An open descriptor follows the renamed file, so writing through it unchecked would put "two"
    // into the .kept file.
    Receive(3, "two");
    EXPECT_EQ(Last(0), "two");
    EXPECT_EQ(ReadFile(last0 + ".kept"), "one");
    ASSERT_EQ(::unlink(last0.c_str()), 0);
    ASSERT_EQ(::mkdir(last0.c_str(), 0777), 0); // in the way
    Receive(6, "three");
    Receive(1, "slot one still works");
    EXPECT_EQ(Last(1), "slot one still works");
    ASSERT_EQ(::rmdir(last0.c_str()), 0);
    // The failed block for count 6 is lost, but the slot is tried afresh with its next block.
    Receive(9, "four");
    EXPECT_EQ(Last(0), "four");
}

// Sets the umask of the whole process for one scope and puts the old one back at its end. Copies
// are barred because each would restore it once more.
class ProcessUmask {
public:
    explicit ProcessUmask(mode_t mask) : FOld(::umask(mask)) {}
    ~ProcessUmask() { ::umask(FOld); }
    ProcessUmask(const ProcessUmask&) = delete;
    ProcessUmask& operator=(const ProcessUmask&) = delete;

private:
    mode_t FOld;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // A failed stat gives 07777, which can't equal the expected 0600, so a missing file fails the
    // test.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The dumps hold what was received and sent: only their owner reads them,
// whatever the umask, and an older version's readable dump is made private
// when it is written again.
TEST(FileIOClass, DumpFilesArePrivate)
{
    // Mask 0 removes no bits, so the mode asked for must itself be private. Mask 0277 also takes
    // the owner's write bit: 0600 would become 0400 on creation, so the mode has to be set
    // explicitly.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.File("Logs").c_str(), 0700), 0);
        ASSERT_TRUE(WriteFile(RecvOutputFileName(dir.Path()), "old"));
        // A creation mode has no effect on a file that exists already, so this one becomes private
        // only if its mode is changed.
        ASSERT_EQ(::chmod(RecvOutputFileName(dir.Path()).c_str(), 0644), 0);
        {
            const ProcessUmask umask(mask);
            TFileIOClass recv;
            ASSERT_TRUE(recv.OpenFile(RecvOutputFileName(dir.Path()), true, 33));
            TLastBlockDumps dumps(dir.Path());
            // Counts 0 to 2 create each of the three received files once.
            for (int count = 0; count < 3; ++count)
                dumps.WriteReceived(count, "chunk", 5);
            dumps.WriteSent("line");
        }
        for (const std::string& path :
             {RecvOutputFileName(dir.Path()), LastRecvFileName(dir.Path(), 0),
              LastRecvFileName(dir.Path(), 1), LastRecvFileName(dir.Path(), 2), LastSendFileName(dir.Path())})
            EXPECT_EQ(ModeOf(path), 0600u) << path;
    }
}

} // namespace
