#include "core/lib/DvIni.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/lib/DvLib.h"

std::string HexPrefix = "$";

// ---- the profile layer ------------------------------------------------------

namespace {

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

bool HasWriteBit(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

// The file's lines as read, so a save gives back every line it did not change
// byte for byte. Read at first use; written only when something changed.
class TProfileFile {
public:
    explicit TProfileFile(std::string fileName);

    bool Read(std::string_view section, std::string_view key, std::string& value) const;
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool EraseSection(std::string_view section);
    bool Flush();

private:
    struct TLine {
        std::string Text; // without the line end
        std::string Eol;  // "\n", "\r\n", or "" on a last line without one
    };
    struct TRange {
        std::size_t Header; // index of the section's header line
        std::size_t End;    // one past its last line
    };

    void Load();
    bool CanWrite() const;
    std::vector<TRange> Sections(std::string_view section) const;
    void InsertLine(std::size_t at, std::string text);

    std::string FFileName;
    std::string FPrefix; // a byte-order mark, kept as found
    std::vector<TLine> FLines;
    std::string FEol = "\n";
    bool FLoadFailed = false;
    bool FDirty = false;
};

TProfileFile::TProfileFile(std::string fileName) : FFileName(std::move(fileName))
{
    Load();
}

void TProfileFile::Load()
{
    int fd;
    do
        fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file is an empty one; anything else must not be overwritten blindly.
        FLoadFailed = errno != ENOENT;
        return;
    }
    std::string content;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FLoadFailed = true;
            break;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (FLoadFailed)
        return;

    std::string_view rest(content);
    if (rest.starts_with("\xEF\xBB\xBF")) {
        FPrefix = "\xEF\xBB\xBF";
        rest.remove_prefix(3);
    }
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        TLine line;
        if (lf == std::string_view::npos) {
            line.Text = std::string(rest);
            rest = {};
        } else {
            std::size_t end = lf;
            if (end > 0 && rest[end - 1] == '\r')
                --end;
            line.Text = std::string(rest.substr(0, end));
            line.Eol = std::string(rest.substr(end, lf + 1 - end));
            rest.remove_prefix(lf + 1);
        }
        FLines.push_back(std::move(line));
    }
    // New lines follow the file's own line ends.
    if (!FLines.empty() && FLines.front().Eol == "\r\n")
        FEol = "\r\n";
}

std::vector<TProfileFile::TRange> TProfileFile::Sections(std::string_view section) const
{
    std::vector<TRange> ranges;
    bool inside = false;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::string_view name;
        if (!ParseSectionHeader(FLines[i].Text, name))
            continue;
        if (inside)
            ranges.back().End = i;
        inside = SameName(name, section);
        if (inside)
            ranges.push_back({i, FLines.size()});
    }
    return ranges;
}

bool TProfileFile::Read(std::string_view section, std::string_view key, std::string& value) const
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    for (const TRange& r : Sections(section)) {
        for (std::size_t i = r.Header + 1; i < r.End; ++i) {
            std::string_view k, v;
            std::size_t start;
            if (ParseKeyLine(FLines[i].Text, k, start, v) && SameName(k, key)) {
                value = std::string(Unquote(v));
                return true;
            }
        }
    }
    return false;
}

bool TProfileFile::CanWrite() const
{
    if (FLoadFailed)
        return false;
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) && HasWriteBit(st);
    if (errno != ENOENT)
        return false;
    struct stat folder {};
    return ::stat(FolderOf(FFileName).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

void TProfileFile::InsertLine(std::size_t at, std::string text)
{
    // The line before must end, or the new one would join it.
    if (at > 0 && FLines[at - 1].Eol.empty())
        FLines[at - 1].Eol = FEol;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), TLine{std::move(text), FEol});
}

bool TProfileFile::Write(std::string_view section, std::string_view key, std::string_view value)
{
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    // Names that could not be read back as written are refused.
    if (section.empty() || key.empty() || HasLineBreakOrNul(section) ||
        section.find(']') != std::string_view::npos || HasLineBreakOrNul(key) ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';' ||
        key.front() == '#')
        return false;
    if (!CanWrite())
        return false;
    // A line break in a value would split it into lines of their own (and could
    // forge keys or sections); only the first line is a readable value anyway.
    const std::size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
    if (cut != std::string_view::npos)
        value = value.substr(0, cut);

    const std::vector<TRange> ranges = Sections(section);
    for (const TRange& r : ranges) {
        for (std::size_t i = r.Header + 1; i < r.End; ++i) {
            std::string_view k, v;
            std::size_t start;
            if (ParseKeyLine(FLines[i].Text, k, start, v) && SameName(k, key)) {
                std::string text = FLines[i].Text.substr(0, start);
                text += value;
                if (text != FLines[i].Text) {
                    FLines[i].Text = std::move(text);
                    FDirty = true;
                }
                return true;
            }
        }
    }

    std::string line(key);
    line += '=';
    line += value;
    if (!ranges.empty()) {
        // After the section's last line that is not blank, so blank lines
        // between sections stay where they are.
        const TRange& r = ranges.front();
        std::size_t at = r.Header + 1;
        for (std::size_t i = r.Header + 1; i < r.End; ++i)
            if (!TrimBlanks(FLines[i].Text).empty())
                at = i + 1;
        InsertLine(at, std::move(line));
    } else {
        if (!FLines.empty() && !TrimBlanks(FLines.back().Text).empty())
            InsertLine(FLines.size(), std::string());
        InsertLine(FLines.size(), "[" + std::string(section) + "]");
        InsertLine(FLines.size(), std::move(line));
    }
    FDirty = true;
    return true;
}

bool TProfileFile::EraseSection(std::string_view section)
{
    section = TrimBlanks(section);
    if (section.empty())
        return false;
    if (!CanWrite())
        return false;
    // Key lines go; comments and lines of unknown form stay.
    std::vector<TRange> ranges = Sections(section);
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        for (std::size_t i = r->End; i-- > r->Header + 1;) {
            std::string_view k, v;
            std::size_t start;
            if (ParseKeyLine(FLines[i].Text, k, start, v)) {
                FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
                FDirty = true;
            }
        }
    }
    return true;
}

bool TProfileFile::Flush()
{
    if (!FDirty)
        return true;
    if (FLoadFailed)
        return false;

    // Replace the file a link points to, not the link.
    std::string target = FFileName;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || !HasWriteBit(st)))
        return false;

    std::string content = FPrefix;
    for (const TLine& line : FLines) {
        content += line.Text;
        content += line.Eol;
    }

    // Written beside the file and renamed over it, so a crash or a full disk
    // during the save never leaves a truncated settings file.
    std::string temp;
    int fd = -1;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".~%ld-%u", static_cast<long>(::getpid()), ++counter);
        temp = target + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    if (exists) {
        (void)::fchmod(fd, st.st_mode & 07777);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not permitted unless we own the file or are root; the content matters more.
        }
    }
    bool ok = WriteFully(fd, content.data(), content.size()) == content.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir); // makes the rename itself durable
        ::close(dir);
    }
    FDirty = false;
    return true;
}

// ---- the store --------------------------------------------------------------

TDvIni::TDvIni(std::string fileName) : FFileName(std::move(fileName)) {}

TDvIni::~TDvIni()
{
    Flush();
}

TProfileFile& TDvIni::Profile()
{
    if (!FProfile)
        FProfile = std::make_unique<TProfileFile>(FFileName);
    return *FProfile;
}

bool TDvIni::Flush()
{
    return FProfile ? FProfile->Flush() : true;
}

bool TDvIni::EraseSection(std::string_view section)
{
    return Profile().EraseSection(section);
}

std::string TDvIni::ReadString(std::string_view section, std::string_view key, std::string_view def)
{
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
    // Only the first line is kept (see TProfileFile::Write); cut before the
    // quoting rule looks at the ends, or a value's closing quote would go too.
    value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
    const std::size_t n = value.size();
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

bool TDvIni::WriteHex(std::string_view section, std::string_view key, std::uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    return WriteString(section, key, HexPrefix + digits);
}

bool TDvIni::ReadBool(std::string_view section, std::string_view key, bool def)
{
    const std::string s = ReadString(section, key, "");
    if (s.empty())
        return def;
    return s == "1" || SameName(s, "true");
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

bool TDvIni::WriteList(std::string_view section, const std::vector<std::string>& items)
{
    bool ok = EraseSection(section);
    for (std::size_t i = 0; i < items.size(); ++i)
        ok = WriteString(section, std::to_string(i), items[i]) && ok;
    return ok;
}

namespace {

int ClampToInt(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

bool TDvIni::LoadWindowPlacement(std::string_view section, IWindowPlacement& window, bool restoreSize,
                                 int defaultWidth, int defaultHeight)
{
    TWindowPlacement placement;
    placement.ShowCmd = ReadInteger(section, "WindowState", 1);
    int width = defaultWidth;
    int height = defaultHeight;
    if (restoreSize) {
        width = ReadInteger(section, "WindowWidth", width);
        height = ReadInteger(section, "WindowHeight", height);
    }
    // 64-bit, so sizes read from a damaged file cannot overflow.
    const int left = ReadInteger(section, "WindowLeft",
                                 ClampToInt((static_cast<std::int64_t>(window.ScreenWidth()) - width) / 2));
    const int top = ReadInteger(section, "WindowTop",
                                ClampToInt((static_cast<std::int64_t>(window.ScreenHeight()) - height) / 2));
    placement.Left = left;
    placement.Top = top;
    placement.Right = ClampToInt(static_cast<std::int64_t>(left) + width);
    placement.Bottom = ClampToInt(static_cast<std::int64_t>(top) + height);
    return window.SetPlacement(placement);
}

bool TDvIni::SaveWindowPlacement(std::string_view section, IWindowPlacement& window, bool saveSize)
{
    TWindowPlacement placement;
    if (!window.GetPlacement(placement))
        return false;
    WriteInteger(section, "WindowState", placement.ShowCmd);
    WriteInteger(section, "WindowLeft", placement.Left);
    WriteInteger(section, "WindowTop", placement.Top);
    if (saveSize) {
        WriteInteger(section, "WindowWidth",
                     ClampToInt(static_cast<std::int64_t>(placement.Right) - placement.Left));
        WriteInteger(section, "WindowHeight",
                     ClampToInt(static_cast<std::int64_t>(placement.Bottom) - placement.Top));
    }
    return true;
}
