// SPDX-License-Identifier: MIT
// The settings store on any file: load it, read every key, write and erase
// some, save, load again. Every value reads as written or as it stood, every
// line that no operation touched comes back byte for byte and in order, the
// save succeeds and leaves no temporary file.
//
// Input: the file's bytes, then operations (write, erase) whose names are
// mostly drawn from the file, so they meet its keys.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "core/lib/DvIni.h"

namespace {

const std::string Absent(1, '\x1b');
constexpr std::string_view Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Cut511(std::string s)
{
    if (s.size() > 511)
        s.resize(511);
    return s;
}

// One line of the file as the reading rules see it.
struct TModelLine {
    std::string Bytes; // with its line end
    bool Ends = false; // has a line end
    enum { BlankLine, HeaderLine, KeyLine, OtherLine } Kind = OtherLine;
    std::string Section; // lower case; of the header above, or the header's own name
    bool InSection = false;
    std::string Key;   // lower case
    std::string Value; // as read
    bool Alive = true; // not erased
    bool Touched = false;
};

std::vector<TModelLine> ModelLines(std::string_view content)
{
    std::vector<TModelLine> lines;
    std::string section;
    bool inSection = false;
    while (!content.empty()) {
        TModelLine line;
        const std::size_t lf = content.find('\n');
        line.Ends = lf != std::string_view::npos;
        line.Bytes = std::string(content.substr(0, line.Ends ? lf + 1 : content.size()));
        content.remove_prefix(line.Bytes.size());
        std::string_view text = line.Bytes;
        if (line.Ends) {
            text.remove_suffix(1);
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
        }
        const std::string_view trimmed = Trim(text);
        if (trimmed.empty()) {
            line.Kind = TModelLine::BlankLine;
        } else if (trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
            line.Kind = TModelLine::HeaderLine;
            section = Lower(Trim(trimmed.substr(1, trimmed.find(']') - 1)));
            inSection = true;
        } else if (trimmed.front() != ';' && trimmed.front() != '#' && trimmed.front() != '[' &&
                   text.find('=') != std::string_view::npos) {
            line.Kind = TModelLine::KeyLine;
            const std::size_t eq = text.find('=');
            line.Key = Lower(Trim(text.substr(0, eq)));
            std::string_view value = Trim(text.substr(eq + 1));
            if (value.size() >= 2 && value.front() == value.back() &&
                (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            line.Value = Cut511(std::string(value));
        }
        line.Section = section;
        line.InSection = inSection;
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WritableName(std::string_view section, std::string_view key)
{
    const auto breaks = [](std::string_view s) {
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    return !section.empty() && !key.empty() && !breaks(section) &&
           section.find(']') == std::string_view::npos && !breaks(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';' &&
           key.front() != '#';
}

using TKey = std::pair<std::string, std::string>;

void CheckReads(TDvIni& ini, const std::map<TKey, std::optional<std::string>>& expected)
{
    for (const auto& [name, value] : expected) {
        if (name.first.empty() || name.second.empty())
            continue; // such names read as "" by rule
        FUZZ_CHECK(ini.ReadString(name.first, name.second, Absent) == value.value_or(Absent));
    }
}

// A name the operations use: one of the file's (in another letter case or
// with blanks around), or one of its own.
std::string PickName(FuzzedDataProvider& in, const std::vector<std::string>& known)
{
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, known.size());
    if (pick == known.size())
        return in.ConsumeRandomLengthString(12);
    std::string name = known[pick];
    if (in.ConsumeBool())
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    if (in.ConsumeBool())
        name = " " + name + "\t";
    return name;
}

fuzz::TScratch& Scratch()
{
    static fuzz::TScratch scratch;
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string content = in.ConsumeRandomLengthString(size);

    fuzz::TScratch::Empty(Scratch().Path());
    const std::string path = Scratch().File("f.ini");
    fuzz::WriteAll(path, content);

    const bool bom = std::string_view(content).starts_with(Bom);
    std::vector<TModelLine> lines = ModelLines(std::string_view(content).substr(bom ? Bom.size() : 0));
    std::map<TKey, std::optional<std::string>> expected;
    std::vector<std::string> sections, keys;
    for (const TModelLine& line : lines) {
        if (line.Kind == TModelLine::HeaderLine)
            sections.push_back(line.Section);
        if (line.Kind == TModelLine::KeyLine && line.InSection) {
            expected.emplace(TKey{line.Section, line.Key}, line.Value); // the first one counts
            keys.push_back(line.Key);
        }
    }

    {
        TDvIni ini(path);
        CheckReads(ini, expected);

        for (int op = 0; op < 16 && in.remaining_bytes() > 0; ++op) {
            const bool erase = in.ConsumeIntegralInRange(0, 3) == 3;
            const std::string section = PickName(in, sections);
            const std::string_view s = Trim(section);
            if (erase) {
                FUZZ_CHECK(ini.EraseSection(section) == !s.empty());
                if (s.empty())
                    continue;
                for (TModelLine& line : lines)
                    if (line.Kind == TModelLine::KeyLine && line.InSection && line.Section == Lower(s) &&
                        line.Alive)
                        line.Alive = false;
                for (auto& [name, value] : expected)
                    if (name.first == Lower(s))
                        value.reset();
                continue;
            }
            const std::string key = PickName(in, keys);
            std::string value = in.ConsumeRandomLengthString(40);
            if (in.ConsumeBool() && !value.empty())
                while (value.size() < 520)
                    value += value; // beyond the 511 a read returns
            const std::string_view k = Trim(key);
            const bool ok = ini.WriteString(section, key, value);
            FUZZ_CHECK(ok == WritableName(s, k));
            if (!ok)
                continue;
            // The first key line of that name in a section of that name is replaced.
            for (TModelLine& line : lines) {
                if (line.Kind == TModelLine::KeyLine && line.InSection && line.Alive &&
                    line.Section == Lower(s) && line.Key == Lower(k)) {
                    line.Touched = true;
                    break;
                }
            }
            const std::string written = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
            expected[TKey{Lower(s), Lower(k)}] = Cut511(written);
        }

        CheckReads(ini, expected);
        FUZZ_CHECK(ini.Flush());
    }
    FUZZ_CHECK(fuzz::TScratch::Entries(Scratch().Path()) == std::vector<std::string>{"f.ini"});

    const std::string saved = fuzz::ReadAll(path);
    {
        TDvIni again(path);
        CheckReads(again, expected);
    }

    // Untouched lines, in order, byte for byte; a last line without a line end
    // may have gained one.
    FUZZ_CHECK(std::string_view(saved).starts_with(Bom) == bom);
    const std::vector<TModelLine> now = ModelLines(std::string_view(saved).substr(bom ? Bom.size() : 0));
    std::size_t at = 0;
    for (const TModelLine& line : lines) {
        if (line.Touched || !line.Alive)
            continue;
        bool found = false;
        for (; at < now.size() && !found; ++at) {
            const std::string& bytes = now[at].Bytes;
            found = bytes == line.Bytes || (!line.Ends && now[at].Ends &&
                                            (bytes == line.Bytes + "\n" || bytes == line.Bytes + "\r\n"));
        }
        FUZZ_CHECK(found);
    }
    return 0;
}
