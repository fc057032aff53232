// SPDX-License-Identifier: MIT
#include "core/lib/ProfileFile.h"

#include <algorithm>
#include <cstring>

#include "core/lib/Files.h"
#include "core/lib/Text.h"

namespace {

constexpr std::size_t NoLine = static_cast<std::size_t>(-1);

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Names compare as the platform's profile functions compare them.
bool SameName(std::string_view a, std::string_view b)
{
    return SameTextAscii(a, b);
}

bool HasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "[name]" with optional blanks around; text after the bracket is ignored.
bool ParseSectionHeader(std::string_view line, std::string_view& name)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[')
        return false;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return false;
    name = TrimBlanks(line.substr(1, close - 1));
    return true;
}

// "key=value": returns the key, where the value's text starts (after the
// blanks that follow the equals sign) and the trimmed value.
bool ParseKeyLine(std::string_view line, std::string_view& key, std::size_t& valueStart,
                  std::string_view& value)
{
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#' || trimmed.front() == '[')
        return false;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimBlanks(line.substr(0, eq));
    valueStart = eq + 1;
    while (valueStart < line.size() && IsBlank(line[valueStart]))
        ++valueStart;
    value = TrimBlanks(line.substr(valueStart));
    return true;
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        return value.substr(1, value.size() - 2);
    return value;
}

std::string_view WithoutLineEnd(std::string_view bytes)
{
    if (bytes.ends_with('\n')) {
        bytes.remove_suffix(1);
        if (bytes.ends_with('\r'))
            bytes.remove_suffix(1);
    }
    return bytes;
}

} // namespace

std::string_view TProfileFile::Bytes(const TLine& line) const
{
    const std::string& buffer = line.Added ? FAdded : FContent;
    return std::string_view(buffer).substr(line.Start, line.Size);
}

// The text of a one-line record, without its line end.
std::string_view TProfileFile::Text(const TLine& line) const
{
    return WithoutLineEnd(Bytes(line));
}

std::string_view TProfileFile::HeaderName(std::size_t index) const
{
    std::string_view name;
    ParseSectionHeader(Text(FLines[index]), name);
    return name;
}

bool TProfileFile::Parse(std::string content)
{
    *this = TProfileFile();
    FContent = std::move(content);
    if (std::string_view(FContent).starts_with("\xEF\xBB\xBF"))
        FPrefixSize = 3;
    // Twice over the lines: first to count the records, so the table is
    // allocated once at its size and never holds spare room.
    std::size_t records = 0, headers = 0;
    TLine last{};
    const bool fits = SplitLines([&](const TLine& line, bool endsLine) {
        if (records > 0 && JoinsRun(last, line, endsLine)) {
            last.Size += line.Size;
            return;
        }
        last = line;
        ++records;
        headers += line.Kind == TKind::Header;
    });
    if (!fits) {
        FContent.clear();
        FContent.shrink_to_fit();
        FPrefixSize = 0;
        return false;
    }
    FLines.reserve(records + SpareRecords);
    FHeaders.reserve(headers);
    SplitLines([&](const TLine& line, bool endsLine) {
        if (!FLines.empty() && JoinsRun(FLines.back(), line, endsLine)) {
            FLines.back().Size += line.Size;
            return;
        }
        if (line.Kind == TKind::Header)
            FHeaders.push_back(FLines.size());
        FLines.push_back(line);
    });
    // New lines follow the file's own line ends, as its first line has them.
    const std::size_t firstEnd = FContent.find('\n', FPrefixSize);
    if (firstEnd != std::string::npos && firstEnd > FPrefixSize && FContent[firstEnd - 1] == '\r')
        FEol = "\r\n";
    return true;
}

// A run takes lines that end; a last line without a line end stays on its own,
// so giving it one never touches the run.
bool TProfileFile::JoinsRun(const TLine& run, const TLine& line, bool endsLine)
{
    return endsLine && (line.Kind == TKind::Blank || line.Kind == TKind::Other) && run.Kind == line.Kind &&
           static_cast<std::uint64_t>(run.Size) + line.Size <= MaxLineSize;
}

// Calls add(line, ends) for every line of FContent, classified; false when a
// line is too long for a record.
template <class F> bool TProfileFile::SplitLines(F&& add) const
{
    const char* data = FContent.data();
    const std::size_t size = FContent.size();
    for (std::size_t pos = FPrefixSize; pos < size;) {
        // Empty lines in one step: a file may hold millions of them.
        std::size_t end = pos;
        while (end < size && end - pos < MaxLineSize - 1) {
            if (data[end] == '\n')
                ++end;
            else if (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')
                end += 2;
            else
                break;
        }
        if (end > pos) {
            add(TLine{pos, static_cast<std::uint32_t>(end - pos), TKind::Blank, false, TEol::None}, true);
            pos = end;
            continue;
        }
        const void* lf = std::memchr(data + pos, '\n', size - pos);
        const std::size_t next =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : size;
        const std::string_view bytes(data + pos, next - pos);
        if (bytes.size() > MaxLineSize)
            return false;
        const std::string_view text = WithoutLineEnd(bytes);
        std::string_view name, key, value;
        std::size_t start;
        TKind kind = TKind::Other;
        if (TrimBlanks(text).empty())
            kind = TKind::Blank;
        else if (ParseSectionHeader(text, name))
            kind = TKind::Header;
        else if (ParseKeyLine(text, key, start, value))
            kind = TKind::Key;
        add(TLine{pos, static_cast<std::uint32_t>(bytes.size()), kind, false, TEol::None}, lf != nullptr);
        pos = next;
    }
    return true;
}

std::size_t TProfileFile::SectionEnd(std::size_t header) const
{
    const auto next = std::upper_bound(FHeaders.begin(), FHeaders.end(), header);
    return next == FHeaders.end() ? FLines.size() : *next;
}

std::size_t TProfileFile::FirstSection(std::string_view section) const
{
    for (const std::size_t h : FHeaders)
        if (SameName(HeaderName(h), section))
            return h;
    return NoLine;
}

std::size_t TProfileFile::FindKey(std::string_view section, std::string_view key,
                                  std::size_t& valueStart) const
{
    for (std::size_t n = 0; n < FHeaders.size(); ++n) {
        const std::size_t h = FHeaders[n];
        if (!SameName(HeaderName(h), section))
            continue;
        const std::size_t end = n + 1 < FHeaders.size() ? FHeaders[n + 1] : FLines.size();
        for (std::size_t i = h + 1; i < end; ++i) {
            if (FLines[i].Kind != TKind::Key)
                continue;
            std::string_view k, v;
            if (ParseKeyLine(Text(FLines[i]), k, valueStart, v) && SameName(k, key))
                return i;
        }
    }
    return NoLine;
}

bool TProfileFile::Read(std::string_view section, std::string_view key, std::string& value) const
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    std::size_t start;
    const std::size_t i = FindKey(section, key, start);
    if (i == NoLine)
        return false;
    value = std::string(Unquote(TrimBlanks(Text(FLines[i]).substr(start))));
    return true;
}

std::vector<std::string> TProfileFile::Keys(std::string_view section) const
{
    section = TrimBlanks(section);
    std::vector<std::string> keys;
    for (std::size_t n = 0; n < FHeaders.size(); ++n) {
        const std::size_t h = FHeaders[n];
        if (!SameName(HeaderName(h), section))
            continue;
        const std::size_t end = n + 1 < FHeaders.size() ? FHeaders[n + 1] : FLines.size();
        for (std::size_t i = h + 1; i < end; ++i) {
            if (FLines[i].Kind != TKind::Key)
                continue;
            std::string_view k, v;
            std::size_t start = 0;
            if (!ParseKeyLine(Text(FLines[i]), k, start, v) || k.empty())
                continue;
            // The first of a name is the one Read finds.
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const std::string& seen) { return SameName(seen, k); }))
                keys.emplace_back(k);
        }
    }
    return keys;
}

bool TProfileFile::AcceptsNames(std::string_view section, std::string_view key)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    return !section.empty() && !key.empty() && !HasLineBreakOrNul(section) &&
           section.find(']') == std::string_view::npos && !HasLineBreakOrNul(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';' &&
           key.front() != '#';
}

TProfileFile::TLine TProfileFile::AddBytes(std::string_view text, std::string_view eol, TKind kind)
{
    TLine line{FAdded.size(), static_cast<std::uint32_t>(text.size() + eol.size()), kind, true, TEol::None};
    FAdded += text;
    FAdded += eol;
    return line;
}

void TProfileFile::InsertLine(std::size_t at, std::string_view text, TKind kind)
{
    // The line before must end, or the new one would join it. A CR at the end
    // of that line belongs to its text: only CR LF keeps it there, as LF alone
    // would make it part of the line end and change the value.
    if (at > 0) {
        TLine& before = FLines[at - 1];
        const std::string_view bytes = Bytes(before);
        if (!bytes.ends_with('\n') && before.Extra == TEol::None)
            before.Extra = FEol == "\r\n" || bytes.ends_with('\r') ? TEol::CrLf : TEol::Lf;
    }
    // Grown by an eighth, not doubled: on a large file a doubling would be the
    // peak of the store's memory.
    if (FLines.size() == FLines.capacity())
        FLines.reserve(FLines.size() + std::max<std::size_t>(FLines.size() / 8, SpareRecords));
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), AddBytes(text, FEol, kind));
    for (std::size_t& h : FHeaders)
        if (h >= at)
            ++h;
    if (kind == TKind::Header)
        FHeaders.insert(std::lower_bound(FHeaders.begin(), FHeaders.end(), at), at);
}

bool TProfileFile::Write(std::string_view section, std::string_view key, std::string_view value)
{
    // Names that could not be read back as written are refused.
    if (!AcceptsNames(section, key))
        return false;
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    // A line break in a value would split it into lines of their own (and could
    // forge keys or sections); only the first line is a readable value anyway.
    const std::size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
    if (cut != std::string_view::npos)
        value = value.substr(0, cut);

    std::size_t start;
    const std::size_t found = FindKey(section, key, start);
    if (found != NoLine) {
        TLine& line = FLines[found];
        const std::string_view bytes = Bytes(line);
        const std::string_view text = WithoutLineEnd(bytes);
        if (text.substr(start) == value)
            return true;
        if (start + value.size() + (bytes.size() - text.size()) > MaxLineSize)
            return false;
        std::string replaced(text.substr(0, start));
        replaced += value;
        const TEol extra = line.Extra;
        const std::string eol(bytes.substr(text.size()));
        line = AddBytes(replaced, eol, TKind::Key);
        line.Extra = extra;
        FDirty = true;
        return true;
    }

    std::string line(key);
    line += '=';
    line += value;
    if (line.size() + FEol.size() + 1 > MaxLineSize)
        return false;
    const std::size_t header = FirstSection(section);
    if (header != NoLine) {
        // After the section's last line that is not blank, so blank lines
        // between sections stay where they are.
        std::size_t at = SectionEnd(header);
        while (at > header + 1 && FLines[at - 1].Kind == TKind::Blank)
            --at;
        InsertLine(at, line, TKind::Key);
    } else {
        if (!FLines.empty() && FLines.back().Kind != TKind::Blank)
            InsertLine(FLines.size(), "", TKind::Blank);
        InsertLine(FLines.size(), "[" + std::string(section) + "]", TKind::Header);
        InsertLine(FLines.size(), line, TKind::Key);
    }
    FDirty = true;
    return true;
}

bool TProfileFile::NamesASection(std::string_view section)
{
    return !TrimBlanks(section).empty();
}

bool TProfileFile::EraseSection(std::string_view section)
{
    if (!NamesASection(section))
        return false;
    section = TrimBlanks(section);
    const auto first = std::find_if(FHeaders.begin(), FHeaders.end(),
                                    [&](std::size_t h) { return SameName(HeaderName(h), section); });
    if (first == FHeaders.end())
        return true;
    // Key lines go; comments and lines of unknown form stay. One pass that
    // closes the gaps as it goes, from the first header of that name.
    std::size_t out = *first;
    FHeaders.erase(first, FHeaders.end());
    bool inside = false;
    for (std::size_t i = out; i < FLines.size(); ++i) {
        const TLine line = FLines[i];
        if (line.Kind == TKind::Header) {
            inside = SameName(HeaderName(i), section);
            FHeaders.push_back(out);
        } else if (inside && line.Kind == TKind::Key) {
            FDirty = true;
            continue;
        }
        FLines[out++] = line;
    }
    FLines.resize(out);
    return true;
}

bool TProfileFile::WriteTo(int fd) const
{
    // Gathered into large writes; a long piece goes out on its own.
    constexpr std::size_t Chunk = 1 << 20;
    std::string pending;
    pending.reserve(std::min(Chunk, FContent.size() + FAdded.size() + 16));
    bool ok = true;
    const auto put = [&](std::string_view piece) {
        if (!ok)
            return;
        if (pending.size() + piece.size() > Chunk && !pending.empty()) {
            ok = WriteFully(fd, pending.data(), pending.size()) == pending.size();
            pending.clear();
        }
        if (!ok)
            return;
        if (piece.size() >= Chunk)
            ok = WriteFully(fd, piece.data(), piece.size()) == piece.size();
        else
            pending += piece;
    };
    put(std::string_view(FContent).substr(0, FPrefixSize));
    for (const TLine& line : FLines) {
        put(Bytes(line));
        if (line.Extra != TEol::None)
            put(line.Extra == TEol::CrLf ? "\r\n" : "\n");
    }
    if (ok && !pending.empty())
        ok = WriteFully(fd, pending.data(), pending.size()) == pending.size();
    return ok;
}
