// SPDX-License-Identifier: MIT
#pragma once
// A thin store over one INI file: single values by section and key, with the
// program's rules for quoting strings and writing numbers and booleans.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Put before the digits by WriteHex; "$" at start, "0x" once the main window exists.
extern std::string HexPrefix;

// A window's placement: show state 1 normal, 2 minimised, 3 maximised, and the
// normal (restored) rectangle.
struct TWindowPlacement {
    int ShowCmd = 1;
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// What the store needs of a window; the GUI implements it, tests fake it.
class IWindowPlacement {
public:
    virtual ~IWindowPlacement() = default;
    virtual bool GetPlacement(TWindowPlacement& placement) = 0;
    virtual bool SetPlacement(const TWindowPlacement& placement) = 0;
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
};

class TProfileFile; // the cached, parsed copy of the file

class TDvIni {
public:
    explicit TDvIni(std::string fileName);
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
    bool WriteHex(std::string_view section, std::string_view key, std::uint32_t value);
    bool ReadBool(std::string_view section, std::string_view key, bool def);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    // A list lives in a section of its own under the keys "0", "1", ... in
    // order. ReadList takes at most maxCount entries and stops at the first
    // absent key, so a gap ends the list; each entry is read as ReadString
    // reads it. WriteList erases the section and writes every entry again,
    // so the keys of entries that are gone go too.
    std::vector<std::string> ReadList(std::string_view section, std::size_t maxCount);
    bool WriteList(std::string_view section, const std::vector<std::string>& items);
    bool LoadWindowPlacement(std::string_view section, IWindowPlacement& window, bool restoreSize,
                             int defaultWidth, int defaultHeight);
    bool SaveWindowPlacement(std::string_view section, IWindowPlacement& window, bool saveSize);

private:
    TProfileFile& Profile();

    std::string FFileName;
    std::unique_ptr<TProfileFile> FProfile;
};
