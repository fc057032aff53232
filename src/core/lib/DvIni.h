// SPDX-License-Identifier: MIT
#pragma once
// A thin store over one INI file: single values by section and key, with the
// program's rules for quoting strings and writing numbers and booleans. The
// file's text is read at first use and held as a profile file; a flush saves
// it atomically when something changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class TProfileFile;

// The settings file holds the recent commands and the composer's fields:
// readable by its user alone, wherever it lives.
inline constexpr unsigned PrivateFileMode = 0600;

class TDvIni {
public:
    // With a mode, every save gives the file exactly those permission bits
    // (whatever the umask); without one, an existing file keeps its mode.
    explicit TDvIni(std::string fileName, std::optional<unsigned> fileMode = std::nullopt);
    ~TDvIni(); // flushes
    TDvIni(const TDvIni&) = delete;
    TDvIni& operator=(const TDvIni&) = delete;

    const std::string& FileName() const { return FFileName; }

    bool Flush();
    bool EraseSection(std::string_view section);
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def);
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    // The prefix, then the value's uppercase hex digits without leading zeros.
    bool WriteHex(std::string_view section, std::string_view key, std::uint32_t value,
                  std::string_view prefix = "$");
    bool ReadBool(std::string_view section, std::string_view key, bool def);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    // A list lives in a section of its own under the keys "0", "1", ... in
    // order. ReadList takes at most maxCount entries and stops at the first
    // absent key, so a gap ends the list; each entry is read as ReadString
    // reads it. WriteList erases the section and writes every entry again,
    // so the keys of entries that are gone go too.
    std::vector<std::string> ReadList(std::string_view section, std::size_t maxCount);
    // The keys of a section, in the order of the file: a section of names
    // chosen at run time (ReadString reads their values).
    std::vector<std::string> ReadKeys(std::string_view section);
    bool WriteList(std::string_view section, const std::vector<std::string>& items);

    // Why the first write or flush refused for the file's sake failed (the
    // file unreadable, not writable, its folder missing, the save itself
    // failed); empty while none did. Names that cannot be stored are no
    // failure of the file.
    std::error_code Error() const { return FError; }

private:
    TProfileFile& Profile();
    bool CanWrite();
    bool Failed(std::error_code error);

    std::string FFileName;
    std::optional<unsigned> FFileMode;
    std::unique_ptr<TProfileFile> FProfile;
    std::error_code FLoadError; // the file exists but could not be read: never overwritten
    std::error_code FError;
};
