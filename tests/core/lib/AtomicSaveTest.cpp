// SPDX-License-Identifier: MIT
// The atomic save on its own: when the temporary file gets its mode, and what
// a failing writer leaves.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/lib/AtomicSave.h"
#include "core/lib/Files.h"
#include "support/TempDir.h"

namespace {

std::size_t EntryCount(const std::string& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// The content must never sit in a file more open than the one it ends in: the
// mode is in place when the writer gets the descriptor, whatever the umask.
TEST(AtomicSave, TheModeIsSetBeforeTheContentIsWritten)
{
    TempDir dir;
    const std::string path = dir.File("s.ini");
    ASSERT_TRUE(WriteFile(path, "old"));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const mode_t saved = ::umask(0);
    mode_t seen = 07777;
    const std::error_code error = SaveAtomically(
        path,
        [&](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0)
                seen = st.st_mode & 07777;
            return WriteFully(fd, "new", 3) == 3;
        },
        0600);
    ::umask(saved);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(seen, 0600u);
    EXPECT_EQ(ReadFile(path), "new");
}

TEST(AtomicSave, AFailingWriterLeavesTheOldFileAndSaysWhy)
{
    TempDir dir;
    const std::string path = dir.File("s.ini");
    ASSERT_TRUE(WriteFile(path, "old"));
    const std::error_code error = SaveAtomically(path, [](int fd) {
        (void)WriteFully(fd, "partial", 7);
        errno = ENOSPC;
        return false;
    });
    EXPECT_EQ(error, std::errc::no_space_on_device);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(EntryCount(dir.Path()), 1u) << "no temporary file stays behind";
}

} // namespace
