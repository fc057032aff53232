// SPDX-License-Identifier: MIT
#include "core/lib/DvIni.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// The file's bytes as read, with its lines as small records that point into
// them, so a save gives back every line it did not change byte for byte.
// Consecutive blank lines share one record, and so do consecutive lines that are
// neither headers nor keys: a file of millions of them costs little more than its
// size. Read at first use; written only when something changed.
class TProfileFile {
public:
    explicit TProfileFile(std::string fileName);

    bool Read(std::string_view section, std::string_view key, std::string& value) const;
    bool Write(std::string_view section, std::string_view key, std::string_view value);
    bool EraseSection(std::string_view section);
    bool Flush();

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

    void Load();
    template <class F> bool SplitLines(F&& add) const;
    static bool JoinsRun(const TLine& run, const TLine& line, bool endsLine);
    bool CanWrite() const;
    std::string Target() const;
    std::string_view Bytes(const TLine& line) const;
    std::string_view Text(const TLine& line) const;
    std::string_view HeaderName(std::size_t index) const;
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t FirstSection(std::string_view section) const;
    std::size_t FindKey(std::string_view section, std::string_view key, std::size_t& valueStart) const;
    TLine AddBytes(std::string_view text, std::string_view eol, TKind kind);
    void InsertLine(std::size_t at, std::string_view text, TKind kind);
    bool WriteContent(int fd) const;
    bool FillTemporary(int fd, const struct stat* original) const;

    std::string FFileName;
    std::string FContent;        // the file as read
    std::size_t FPrefixSize = 0; // a byte-order mark, kept as found
    std::string FAdded;          // lines written since
    std::vector<TLine> FLines;
    std::vector<std::size_t> FHeaders; // indexes of the header lines, ascending
    std::string FEol = "\n";
    bool FLoadFailed = false;
    bool FDirty = false;
};

namespace {

constexpr std::size_t NoLine = static_cast<std::size_t>(-1);

std::string_view WithoutLineEnd(std::string_view bytes)
{
    if (bytes.ends_with('\n')) {
        bytes.remove_suffix(1);
        if (bytes.ends_with('\r'))
            bytes.remove_suffix(1);
    }
    return bytes;
}

// Temporary files are named after the file, the writing process and a count:
// "lintrel.ini.~1234-1". Returns the process id, or 0 for other names.
long WriterOfTemporary(std::string_view name, std::string_view base)
{
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(".~"))
        return 0;
    std::string_view rest = name.substr(base.size() + 2);
    long pid = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        if (pid > (LONG_MAX - 9) / 10)
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    if (i == 0 || i >= rest.size() || rest[i] != '-')
        return 0;
    const std::string_view count = rest.substr(i + 1);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return pid;
}

// A save killed between creating its temporary file and renaming it leaves the
// file behind; the next start removes those whose writer no longer runs.
void RemoveStaleTemporaries(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (dir == nullptr)
        return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = WriterOfTemporary(entry->d_name, base);
        if (pid <= 0 || pid == self || pid > INT_MAX)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // still running, or not ours to judge
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

TProfileFile::TProfileFile(std::string fileName) : FFileName(std::move(fileName))
{
    Load();
}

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

void TProfileFile::Load()
{
    RemoveStaleTemporaries(Target());

    int fd;
    do
        fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file is an empty one; anything else must not be overwritten blindly.
        FLoadFailed = errno != ENOENT;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        FContent.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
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
        FContent.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (FLoadFailed) {
        FContent = std::string();
        return;
    }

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
        // Far beyond any settings file; refused like an unreadable one.
        FLoadFailed = true;
        FContent = std::string();
        return;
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

bool TProfileFile::EraseSection(std::string_view section)
{
    section = TrimBlanks(section);
    if (section.empty())
        return false;
    if (!CanWrite())
        return false;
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

// The file a save replaces: the one a link points to, not the link.
std::string TProfileFile::Target() const
{
    struct stat st {};
    if (::lstat(FFileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(FFileName.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return FFileName;
}

bool TProfileFile::WriteContent(int fd) const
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

bool TProfileFile::FillTemporary(int fd, const struct stat* original) const
{
    if (original) {
        (void)::fchmod(fd, original->st_mode & 07777);
        if (::fchown(fd, original->st_uid, original->st_gid) != 0) {
            // Not permitted unless we own the file or are root; the content matters more.
        }
    }
    return WriteContent(fd) && ::fsync(fd) == 0;
}

bool TProfileFile::Flush()
{
    if (!FDirty)
        return true;
    if (FLoadFailed)
        return false;

    const std::string target = Target();
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || !HasWriteBit(st)))
        return false;
    const struct stat* original = exists ? &st : nullptr;
    const std::string folder = FolderOf(target);

    // Written beside the file and renamed over it, so a crash or a full disk
    // during the save never leaves a truncated settings file. The new content
    // is written to an unnamed file, which vanishes with a killed process, and
    // gets its temporary name only when it is complete.
    static unsigned counter = 0;
    const auto tempName = [&] {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".~%ld-%u", static_cast<long>(::getpid()), ++counter);
        return target + suffix;
    };
    std::string temp;
    bool named = false;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!FillTemporary(fd, original)) {
            ::close(fd);
            return false;
        }
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            temp = tempName();
            named = ::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                    (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0);
            if (!named && errno != EEXIST)
                break;
        }
        if (::close(fd) != 0 && named) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (!named) {
        // No unnamed files here (or no way to link one): a named file from the start.
        fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = tempName();
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST && errno != EINTR)
                return false;
        }
        if (fd < 0)
            return false;
        bool ok = FillTemporary(fd, original);
        if (::close(fd) != 0)
            ok = false;
        if (!ok) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
