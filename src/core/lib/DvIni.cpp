// SPDX-License-Identifier: MIT
#include "core/lib/DvIni.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "core/lib/AtomicSave.h"
#include "core/lib/Files.h"
#include "core/lib/Integers.h"
#include "core/lib/ProfileFile.h"
#include "core/lib/Text.h"

namespace {

// Gives typed access to one INI file held in memory as a profile. The first read or write loads
// the file through Profile, and later calls work on that copy until Flush saves it. Writers go
// through a fixed order: load, check the names, check that the file can be written, then change
// the profile. Integers, hex numbers, booleans and list entries all pass through WriteString, so
// its quoting rule covers them too. Load and save failures meet in Failed, which keeps the first
// one.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

TDvIni::TDvIni(std::string fileName, std::optional<unsigned> fileMode)
    : FFileName(std::move(fileName)), FFileMode(fileMode)
{
}

// The result is dropped here, so a caller that must know whether the save worked has to call Flush
// itself first.
TDvIni::~TDvIni()
{
    Flush();
}

TProfileFile& TDvIni::Profile()
{
    if (FProfile)
        return *FProfile;
    // Set before the file is read, so a failed load is not tried again: the profile stays in place
    // and FLoadError blocks later writes.
    FProfile = std::make_unique<TProfileFile>();
    RemoveStaleTemporaries(SaveTarget(FFileName));
    std::string content;
    const std::error_code read = ReadWholeFile(FFileName, content);
    // A missing file is an empty one; anything else must not be overwritten blindly.
    if (read && read != std::errc::no_such_file_or_directory)
        FLoadError = read;
    else if (!read && !FProfile->Parse(std::move(content)))
        FLoadError = std::make_error_code(std::errc::file_too_large);
    return *FProfile;
}

// Keeps the first error and ignores later ones. The constant false lets callers refuse and record
// in one return statement.
bool TDvIni::Failed(std::error_code error)
{
    if (!FError)
        FError = error;
    return false;
}

// Runs before the profile is touched, so a refused write leaves nothing changed in memory for a
// later flush.
bool TDvIni::CanWrite()
{
    if (FLoadError)
        return Failed(FLoadError);
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Failed(std::make_error_code(std::errc::is_a_directory));
        if (!S_ISREG(st.st_mode))
            return Failed(std::make_error_code(std::errc::invalid_argument));
        // Refuses only when no write bit is set for anyone: mode 0444 fails, 0644 passes whoever
        // the user is.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            return Failed(std::make_error_code(std::errc::permission_denied));
        return true;
    }
    // Only a missing file goes on to the folder check, since a save can create it there.
    if (errno != ENOENT)
        return Failed({errno, std::generic_category()});
    struct stat folder {};
    if (::stat(FolderOf(FFileName).c_str(), &folder) != 0)
        return Failed({errno, std::generic_category()});
    if (!S_ISDIR(folder.st_mode))
        return Failed(std::make_error_code(std::errc::not_a_directory));
    return true;
}

bool TDvIni::Flush()
{
    if (!FProfile || !FProfile->Changed())
        return true;
    if (FLoadError)
        return Failed(FLoadError);
    TProfileFile& profile = *FProfile;
    const std::error_code saved = SaveAtomically(
        SaveTarget(FFileName), [&](int fd) { return profile.WriteTo(fd); }, FFileMode);
    if (saved)
        return Failed(saved);
    // Reached only after a successful save, so a failed one does not mark the changes as saved.
    profile.MarkSaved();
    return true;
}

bool TDvIni::EraseSection(std::string_view section)
{
    // Loads first, because CanWrite looks at FLoadError, which is set only by loading.
    Profile();
    if (!TProfileFile::NamesASection(section))
        return false;
    if (!CanWrite())
        return false;
    return Profile().EraseSection(section);
}

std::string TDvIni::ReadString(std::string_view section, std::string_view key, std::string_view def)
{
    // Empty names give an empty string, not def. The cut below applies to def as well as to a
    // stored value.
    if (section.empty() || key.empty())
        return {};
    std::string value;
    if (!Profile().Read(section, key, value))
        value = std::string(def);
    // The platform reads into a 512-byte buffer.
    if (value.size() > 511)
        value.resize(511);
    return value;
}

bool TDvIni::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    Profile();
    if (!TProfileFile::AcceptsNames(section, key))
        return false;
    if (!CanWrite())
        return false;
    // Only the first line is kept (see TProfileFile::Write); cut before the
    // quoting rule looks at the ends, or a value's closing quote would go too.
    value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
    const std::size_t n = value.size();
    // A value of one blank followed by a is stored as " a" inside double quotes; plain text goes
    // in as it is.
    const bool blankAtEdge = n > 0 && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quotedAlready =
        n >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
    // The reader strips blanks and one pair of matching quotes; an extra pair
    // brings the value back exactly.
    if (blankAtEdge || quotedAlready)
        return Profile().Write(section, key, "\"" + std::string(value) + "\"");
    return Profile().Write(section, key, value);
}

std::int32_t TDvIni::ReadInteger(std::string_view section, std::string_view key, std::int32_t def)
{
    if (section.empty() || key.empty())
        return def;
    std::string text;
    if (!Profile().Read(section, key, text))
        return def;
    // The platform reads numbers into a 16-byte buffer.
    if (text.size() > 15)
        text.resize(15);
    return StrToIntDef(text, def);
}

bool TDvIni::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    return WriteString(section, key, std::to_string(value));
}

// 255 with the prefix $ is stored as $FF, a form that ReadInteger reads back as 255.
bool TDvIni::WriteHex(std::string_view section, std::string_view key, std::uint32_t value,
                      std::string_view prefix)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    return WriteString(section, key, std::string(prefix) + digits);
}

bool TDvIni::ReadBool(std::string_view section, std::string_view key, bool def)
{
    const std::string s = ReadString(section, key, "");
    if (s.empty())
        return def;
    // Any other text counts as false, not as def: a stored yes reads as false.
    return s == "1" || SameTextAscii(s, "true");
}

bool TDvIni::WriteBool(std::string_view section, std::string_view key, bool value)
{
    return WriteString(section, key, value ? "true" : "false");
}

std::vector<std::string> TDvIni::ReadList(std::string_view section, std::size_t maxCount)
{
    // The default of a lone ESC tells an absent key from an empty value (a
    // stored lone ESC ends the list as well).
    const std::string absent(1, '\x1b');
    std::vector<std::string> items;
    for (std::size_t i = 0; i < maxCount; ++i) {
        std::string item = ReadString(section, std::to_string(i), absent);
        if (item == absent)
            break;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> TDvIni::ReadKeys(std::string_view section)
{
    if (section.empty())
        return {};
    return Profile().Keys(section);
}

bool TDvIni::WriteList(std::string_view section, const std::vector<std::string>& items)
{
    bool ok = EraseSection(section);
    // The write stands before && ok, so the remaining entries are still written after one fails.
    for (std::size_t i = 0; i < items.size(); ++i)
        ok = WriteString(section, std::to_string(i), items[i]) && ok;
    return ok;
}
