// SPDX-License-Identifier: MIT
#pragma once
// The text of an INI file held in memory: its lines, sections and keys, the
// rules by which a value is read, and the edits a store makes. Knows nothing
// of where the text comes from or how it is saved.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file's bytes as read, with its lines as small records that point into
// them, so a save gives back every line it did not change byte for byte.
// Consecutive blank lines share one record, and so do consecutive lines that are
// neither headers nor keys: a file of millions of them costs little more than its
// size.
class TProfileFile {
public:
    // An empty file.
    TProfileFile() = default;

    // Takes the file's bytes. False, and the text stays empty, when a line is
    // too long for a record: far beyond any settings file.
    bool Parse(std::string content);

    // A key's value: blanks around it removed and, where it begins and ends
    // with the same quote, that one pair. False when the key is absent. Names
    // compare without regard to ASCII letter case; a later section of the same
    // name is looked in too, the first key found wins.
    bool Read(std::string_view section, std::string_view key, std::string& value) const;
    // The keys of a section (of each section of that name), each once, in the
    // order of the file, as written there.
    std::vector<std::string> Keys(std::string_view section) const;
    // True when a key line of these names would read back under them.
    static bool AcceptsNames(std::string_view section, std::string_view key);
    // Creates or replaces the key line; the value is written as given, up to
    // its first line break or NUL. False for names AcceptsNames refuses, and
    // for a line too long for a record.
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    // False for a name of blanks alone.
    static bool NamesASection(std::string_view section);
    // Removes every key line of the section (of each section of that name);
    // headers, comments and lines of unknown form stay. False for names
    // NamesASection refuses.
    bool EraseSection(std::string_view section);

    // Something was changed since the text was parsed or last saved.
    bool Changed() const { return FDirty; }
    void MarkSaved() { FDirty = false; }
    // The whole text to a descriptor, in large writes; false when a write fails
    // (errno tells why).
    bool WriteTo(int fd) const;

private:
    enum class TKind : std::uint8_t { Blank, Other, Header, Key };
    // The line end a last line without one gains when a line follows it.
    enum class TEol : std::uint8_t { None, Lf, CrLf };
    struct TLine {
        std::uint64_t Start; // offset in FContent, or in FAdded
        std::uint32_t Size;  // the bytes, with the line ends they hold
        TKind Kind;
        bool Added; // the bytes are in FAdded
        TEol Extra; // put after the bytes
    };
    static constexpr std::uint64_t MaxLineSize = UINT32_MAX;
    static constexpr std::size_t SpareRecords = 256; // room for the lines a save adds

    template <class F> bool SplitLines(F&& add) const;
    static bool JoinsRun(const TLine& run, const TLine& line, bool endsLine);
    std::string_view Bytes(const TLine& line) const;
    std::string_view Text(const TLine& line) const;
    std::string_view HeaderName(std::size_t index) const;
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t FirstSection(std::string_view section) const;
    std::size_t FindKey(std::string_view section, std::string_view key, std::size_t& valueStart) const;
    TLine AddBytes(std::string_view text, std::string_view eol, TKind kind);
    void InsertLine(std::size_t at, std::string_view text, TKind kind);

    std::string FContent;        // the file as read
    std::size_t FPrefixSize = 0; // a byte-order mark, kept as found
    std::string FAdded;          // lines written since
    std::vector<TLine> FLines;
    std::vector<std::size_t> FHeaders; // indexes of the header lines, ascending
    std::string FEol = "\n";
    bool FDirty = false;
};
