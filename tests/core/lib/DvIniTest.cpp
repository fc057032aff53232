// SPDX-License-Identifier: MIT
// The INI store: reading and quoting rules, what a save keeps, the atomic
// flush, the saved file's mode and why a write failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/lib/DvIni.h"
#include "support/TempDir.h"

namespace {

// Drives TDvIni against real files: a test puts text on disk, opens a store on it, reads or edits
// through the store, then compares the file's bytes with the expected text. Edits stay in memory
// until Flush or the destructor, so the inner braces around a store matter: the file holds the
// edits only once the block has closed. A second store opened on the same path then proves that a
// value came from disk and not from memory. FolderEntries lists a folder in sorted order, which
// shows temporary files a save left behind. The tests of stale files, killed saves and failed
// saves fork, to get a process id that has ended or to keep harm out of the test process.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator gives names in no fixed order, so the result must be sorted before it can
    // be compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// One row of the reading table. GoogleTest finds PrintTo through the argument's type and prints
// the row's name; without it a failure would show the struct's raw bytes.
struct ReadCase {
    const char* name;
    const char* line; // as it stands in section [S]
    const char* expected;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// Each line is tried as the whole body of the section, and DEF in the last column means the key
// was not found. One matching pair of quotes comes off after the blanks are trimmed: ""v"" loses
// its outer pair and gives "v" with quotes, while a single quote character is no pair and stays. A
// row may hold several lines, as the one with duplicate keys does.
const ReadCase ReadCases[] = {
    {"plain", "k=v", "v"},
    {"blanks_trimmed", "k=  v w \t", "v w"},
    {"blanks_around_key", "  k\t = v", "v"},
    {"key_letter_case", "K=v", "v"},
    {"double_quotes_removed", "k=\"v\"", "v"},
    {"single_quotes_removed", "k='v'", "v"},
    {"quoted_blanks_kept", "k= \" v \" ", " v "},
    {"only_one_pair_removed", "k=\"\"v\"\"", "\"v\""},
    {"mismatched_quotes_kept", "k=\"v'", "\"v'"},
    {"lone_quote_kept", "k=\"", "\""},
    {"opening_quote_only_kept", "k=\"abc", "\"abc"},
    {"empty_quotes", "k=''", ""},
    {"empty_value_is_not_default", "k=", ""},
    {"second_equals_is_value", "k=a=b", "a=b"},
    {"first_of_duplicate_keys", "k=1\nk=2", "1"},
    {"absent_key_gives_default", "other=v", "DEF"},
    {"line_without_equals_is_no_key", "k", "DEF"},
    {"comment_is_no_key", ";k=v", "DEF"},
};

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, ReadString)
{
    TempDir dir;
    const std::string path = dir.File("t.ini");
    // The same key stands in a section before and a section after [S]. A search that runs past
    // either edge of [S] returns "wrong", where the rows without a usable key expect DEF.
    ASSERT_TRUE(
        WriteFile(path, std::string("[Other]\nk=wrong\n[S]\n") + GetParam().line + "\n[Next]\nk=wrong\n"));
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadString("S", "k", "DEF"), GetParam().expected);
    EXPECT_EQ(ini.ReadString("s", "K", "DEF"), GetParam().expected) << "names ignore letter case";
}

// The row's name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, IniRead, testing::ValuesIn(ReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An empty name is handled differently by type: ReadString returns an empty string and ignores
// DEF, while ReadInteger still falls back to its default of 7. Writes under an empty name are
// refused.
TEST(Ini, EmptySectionOrKeyReadsWithoutDefault)
{
    TempDir dir;
    const std::string path = dir.File("t.ini");
    ASSERT_TRUE(WriteFile(path, "[S]\nk=5\n"));
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadString("", "k", "DEF"), "");
    EXPECT_EQ(ini.ReadString("S", "", "DEF"), "");
    EXPECT_EQ(ini.ReadInteger("", "k", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "", 7), 7);
    EXPECT_FALSE(ini.WriteString("", "k", "v"));
    EXPECT_FALSE(ini.WriteString("S", "", "v"));
}

// A store on a path that does not exist behaves like an empty one. Flush has nothing to write, so
// it succeeds without making a file.
TEST(Ini, MissingFileGivesDefaults)
{
    TempDir dir;
    TDvIni ini(dir.File("none.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "DEF"), "DEF");
    EXPECT_EQ(ini.ReadString("S", "k", ""), "");
    EXPECT_EQ(ini.ReadInteger("S", "k", -9), -9);
    EXPECT_TRUE(ini.ReadBool("S", "k", true));
    EXPECT_TRUE(ini.Flush());
    EXPECT_FALSE(FileExists(dir.File("none.ini"))) << "reading never creates the file";
}

TEST(Ini, ReadKeysNamesEachKeyOnceInTheFilesOrder)
{
    TempDir dir;
    const std::string path = dir.File("keys.ini");
    // The two sections S and " s " count as one, so their keys are joined in file order: b, a,
    // then d. B=again is dropped because b is already listed. The comment, the line without an
    // equals sign and the line with an empty name give no key, and x belongs to [T].
    ASSERT_TRUE(WriteFile(path, "[S]\nb=1\n; c=comment\na = 2\nnot a key\n=empty name\n[T]\nx=9\n"
                                "[ s ]\nB=again\nd=4\n"));
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadKeys("S"), (std::vector<std::string>{"b", "a", "d"}));
    // The first of a name is the one read.
    EXPECT_EQ(ini.ReadString("S", "B", ""), "1");
    EXPECT_TRUE(ini.ReadKeys("none").empty());
    EXPECT_TRUE(ini.ReadKeys("").empty());
}

TEST(Ini, ReadIntegerRules)
{
    // The default -5 marks a text that was refused, as no row has it as a real value. 2147483648
    // is one above the largest 32-bit value and is refused, but 0xFFFFFFFF is taken as a bit
    // pattern and gives -1. In the 16-character row the cut drops the final 2, which leaves
    // fourteen zeros and a 1.
    const std::pair<const char*, std::int32_t> rows[] = {
        {"0x1F", 31},
        {"$1F", 31},
        {"X1F", 31},
        {"1F", -5},
        {"12abc", -5},
        {"0x", -5},
        {"", -5},
        {"2147483648", -5},
        {"-2147483648", INT_MIN},
        {"0xFFFFFFFF", -1},
        {"\" 12\"", 12},         // unquoted, then leading blank allowed
        {"0000000000000012", 1}, // 16 characters: read as the first 15
        {"000000000000012", 12}, // 15 characters: whole
        {"  42  ", 42},          // trimmed by the reader
    };
    TempDir dir;
    std::string content = "[N]\n";
    // Every row gets a key of its own, k0, k1 and so on, since under a shared key only the first
    // would be read.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        content += "k" + std::to_string(i) + "=" + rows[i].first + "\n";
    ASSERT_TRUE(WriteFile(dir.File("n.ini"), content));
    TDvIni ini(dir.File("n.ini"));
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(ini.ReadInteger("N", "k" + std::to_string(i), -5), rows[i].second) << rows[i].first;
    EXPECT_EQ(ini.ReadInteger("N", "absent", -5), -5);
}

TEST(Ini, ReadBoolRules)
{
    // Only "true" in any letter case and "1" count as true. Any other text that is present, such
    // as "yes" or "01", is false and does not fall back to the default.
    const std::pair<const char*, bool> rows[] = {
        {"TRUE", true}, {"True", true}, {"1", true},   {"0", false},     {"false", false},
        {"on", false},  {"yes", false}, {"01", false}, {"truex", false},
    };
    TempDir dir;
    std::string content = "[B]\nempty=\n";
    for (std::size_t i = 0; i < std::size(rows); ++i)
        content += "k" + std::to_string(i) + "=" + rows[i].first + "\n";
    ASSERT_TRUE(WriteFile(dir.File("b.ini"), content));
    TDvIni ini(dir.File("b.ini"));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The default passed is the opposite of the expected result, so a row cannot pass by
        // getting its default back.
        EXPECT_EQ(ini.ReadBool("B", "k" + std::to_string(i), !rows[i].second), rows[i].second)
            << rows[i].first;
    }
    // An empty value acts like an absent key here and gives the default, unlike ReadString, where
    // an empty value is returned as it is. Both defaults are tried so that a fixed answer would
    // show.
    EXPECT_TRUE(ini.ReadBool("B", "empty", true));
    EXPECT_FALSE(ini.ReadBool("B", "empty", false));
    EXPECT_TRUE(ini.ReadBool("B", "absent", true));
    EXPECT_FALSE(ini.ReadBool("B", "absent", false));
}

TEST(Ini, StringsRoundTripThroughTheQuotingRule)
{
    // The left side is the value, the right side its text in the file. A value is wrapped in
    // double quotes when it starts or ends with a blank, or when it already has a matching outer
    // pair that the reader would strip. So 'a' is stored as "'a'" and the reader removes just the
    // added pair. A lone quote or an unmatched one is stored bare, because the reader leaves those
    // alone.
    const std::pair<std::string, const char*> rows[] = {
        {" x", "\" x\""},
        {"x ", "\"x \""},
        {"\tx", "\"\tx\""},
        {"  ", "\"  \""},
        {"\"a\"", "\"\"a\"\""},
        {"'a'", "\"'a'\""},
        {"\"", "\""},
        {"'", "'"},
        {"\"abc", "\"abc"},
        {"abc'", "abc'"},
        {"\"a'", "\"a'"},
        {"", ""},
        {"plain text", "plain text"},
        {"\" x \"", "\"\" x \"\""},
        {"\x1b", "\x1b"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
    };
    TempDir dir;
    const std::string path = dir.File("q.ini");
    {
        TDvIni ini(path);
        for (std::size_t i = 0; i < std::size(rows); ++i)
            EXPECT_TRUE(ini.WriteString("Q", std::to_string(i), rows[i].first));
    }
    // The header appears once, made by the first write, and the keys follow in the order they were
    // written.
    std::string expectedFile = "[Q]\n";
    for (std::size_t i = 0; i < std::size(rows); ++i)
        expectedFile += std::to_string(i) + "=" + rows[i].second + "\n";
    EXPECT_EQ(ReadFile(path), expectedFile);
    // A fresh store has to parse the file, so this checks the reader against what the writer
    // really stored.
    TDvIni again(path);
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(again.ReadString("Q", std::to_string(i), "DEF"), rows[i].first) << "row " << i;
}

TEST(Ini, LongStringsAreCutTo511)
{
    TempDir dir;
    const std::string path = dir.File("l.ini");
    const std::string longText(600, 'a');
    // The blank in front forces quotes in the file. The expected 511 characters are the blank and
    // 510 letters, so the added quotes do not count towards the limit.
    const std::string blankEdged = " " + std::string(600, 'b');
    {
        TDvIni ini(path);
        ini.WriteString("L", "a", longText);
        ini.WriteString("L", "b", blankEdged);
    }
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadString("L", "a", ""), longText.substr(0, 511));
    EXPECT_EQ(ini.ReadString("L", "b", ""), blankEdged.substr(0, 511));
    EXPECT_EQ(ini.ReadString("L", "absent", longText), longText.substr(0, 511))
        << "the default fills the same buffer";
}

TEST(Ini, NumbersHexAndBooleansAreWrittenAsText)
{
    TempDir dir;
    const std::string path = dir.File("w.ini");
    {
        TDvIni ini(path);
        // Without a prefix argument the number gets a dollar sign, a form that ReadInteger accepts
        // just like 0x.
        EXPECT_TRUE(ini.WriteHex("W", "dollar", 255)); // the default prefix
        EXPECT_TRUE(ini.WriteHex("W", "ff", 255, "0x"));
        EXPECT_TRUE(ini.WriteHex("W", "zero", 0, "0x"));
        EXPECT_TRUE(ini.WriteHex("W", "green", 65280, "0x"));
        EXPECT_TRUE(ini.WriteHex("W", "all", 0xFFFFFFFFu, "0x"));
        EXPECT_TRUE(ini.WriteInteger("W", "pos", 5000));
        EXPECT_TRUE(ini.WriteInteger("W", "neg", -1));
        EXPECT_TRUE(ini.WriteInteger("W", "min", INT_MIN));
        EXPECT_TRUE(ini.WriteBool("W", "t", true));
        EXPECT_TRUE(ini.WriteBool("W", "f", false));
    }
    EXPECT_EQ(ReadFile(path),
              "[W]\ndollar=$FF\nff=0xFF\nzero=0x0\ngreen=0xFF00\nall=0xFFFFFFFF\npos=5000\nneg=-1\n"
              "min=-2147483648\nt=true\nf=false\n");
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadInteger("W", "dollar", 0), 255);
    EXPECT_EQ(ini.ReadInteger("W", "green", 0), 65280);
    // Written from an unsigned 4294967295, the value comes back as -1 because ReadInteger returns
    // the same 32 bits as a signed number.
    EXPECT_EQ(ini.ReadInteger("W", "all", 0), -1);
    EXPECT_EQ(ini.ReadInteger("W", "min", 0), INT_MIN);
    EXPECT_TRUE(ini.ReadBool("W", "t", false));
    EXPECT_FALSE(ini.ReadBool("W", "f", true));
}

TEST(Ini, HandWrittenFileReadsAndSurvivesASave)
{
    // A mix a person might type: a byte order mark, CR LF line ends, odd blanks and letter case,
    // both kinds of comment, a line that is no key and a section the test never writes to. All of
    // it must come through a save byte for byte, apart from the lines that are edited.
    const std::string original = "\xEF\xBB\xBF; Settings kept by hand\r\n"
                                 "\r\n"
                                 "[general]\r\n"
                                 "  LASTPORT =  8080  \r\n"
                                 "LastServer= \" spaced host \" \r\n"
                                 "Font='\"Courier New\" 10'\r\n"
                                 "CRLFTerminateCommands\t=\tTRUE\r\n"
                                 "a line without an equals sign\r\n"
                                 "\r\n"
                                 "[ Unknown Section ]\r\n"
                                 "Something=kept as is ; not a comment\r\n"
                                 "# another comment\r\n"
                                 "\r\n"
                                 "[COLORS]\r\n"
                                 "Send=0x0000FF\r\n"
                                 "\r\n";
    TempDir dir;
    const std::string path = dir.File("hand.ini");
    ASSERT_TRUE(WriteFile(path, original));
    {
        TDvIni ini(path);
        EXPECT_EQ(ini.ReadInteger("General", "LastPort", 0), 8080);
        EXPECT_EQ(ini.ReadString("General", "LastServer", ""), " spaced host ");
        EXPECT_EQ(ini.ReadString("General", "Font", ""), "\"Courier New\" 10");
        EXPECT_TRUE(ini.ReadBool("GENERAL", "crlfterminatecommands", false));
        EXPECT_EQ(ini.ReadString("General", "a line without an equals sign", "DEF"), "DEF");
        // A semicolon starts a comment only at the head of a line; inside a value it is plain
        // text.
        EXPECT_EQ(ini.ReadString("unknown section", "something", ""), "kept as is ; not a comment");
        EXPECT_EQ(ini.ReadInteger("Colors", "Send", 0), 255);

        EXPECT_TRUE(ini.WriteInteger("General", "LastPort", 5000));            // replaced in place
        // This is the value just read, yet the line changes: the single quotes go because the text
        // starts with a quote and ends with 0, which is no matching pair.
        EXPECT_TRUE(ini.WriteString("General", "Font", "\"Courier New\" 10")); // no outer pair needed
        EXPECT_TRUE(ini.WriteHex("Colors", "Receive", 0xFF00, "0x"));          // new key, end of section
        EXPECT_TRUE(ini.WriteBool("WindowState", "Maximized", false));         // new section, end of file
        EXPECT_TRUE(ini.Flush());
    }
    // In a replaced line everything left of the value stays, so "  LASTPORT =  " keeps its blanks
    // and case, and only the blanks after the old value are lost. Receive goes in before the blank
    // line that ends [COLORS]. That blank line then separates [WindowState], so no second one is
    // added. New lines take over the file's CR LF.
    const std::string expected = "\xEF\xBB\xBF; Settings kept by hand\r\n"
                                 "\r\n"
                                 "[general]\r\n"
                                 "  LASTPORT =  5000\r\n"
                                 "LastServer= \" spaced host \" \r\n"
                                 "Font=\"Courier New\" 10\r\n"
                                 "CRLFTerminateCommands\t=\tTRUE\r\n"
                                 "a line without an equals sign\r\n"
                                 "\r\n"
                                 "[ Unknown Section ]\r\n"
                                 "Something=kept as is ; not a comment\r\n"
                                 "# another comment\r\n"
                                 "\r\n"
                                 "[COLORS]\r\n"
                                 "Send=0x0000FF\r\n"
                                 "Receive=0xFF00\r\n"
                                 "\r\n"
                                 "[WindowState]\r\n"
                                 "Maximized=false\r\n";
    EXPECT_EQ(ReadFile(path), expected);
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadString("General", "Font", ""), "\"Courier New\" 10");
    EXPECT_EQ(ini.ReadInteger("General", "LastPort", 0), 5000);
}

TEST(Ini, NewKeysOnFilesWithoutAFinalLineEnd)
{
    TempDir dir;
    const std::string path = dir.File("e.ini");
    // The last line has no line end. One must be added before y=2, or the two would merge into
    // x=1y=2.
    ASSERT_TRUE(WriteFile(path, "[A]\nx=1"));
    {
        TDvIni ini(path);
        ini.WriteString("A", "y", "2");
        ini.WriteString("B", "z", "3");
    }
    // The new section is set off by a blank line, which the file did not have at its end.
    EXPECT_EQ(ReadFile(path), "[A]\nx=1\ny=2\n\n[B]\nz=3\n");
}

// A CR that ends the last line belongs to the value; the line end a following
// line needs must not swallow it.
TEST(Ini, ACrAtTheEndOfTheFileStaysInItsValue)
{
    struct TCase {
        const char* Name;
        const char* File;
        const char* Section; // where the new line goes
        const char* Expected;
    };
    // Adding only LF after "k=v" and a CR would form a CR LF line end, and the value would lose
    // its CR. The store adds CR LF instead: the file then holds CR CR LF, the reader takes the
    // last two as the line end, and the value keeps its CR. This holds even where the file's other
    // lines end in LF.
    const TCase cases[] = {
        {"new key after it", "[S]\nk=v\r", "S", "[S]\nk=v\r\r\nn=1\n"},
        {"new section after it", "[S]\nk=v\r", "T", "[S]\nk=v\r\r\n\n[T]\nn=1\n"},
        {"CR LF file", "[S]\r\nk=v\r", "S", "[S]\r\nk=v\r\r\nn=1\r\n"},
        {"only CRs", "[S]\nk=v\r\r", "S", "[S]\nk=v\r\r\r\nn=1\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("cr.ini");
        ASSERT_TRUE(WriteFile(path, c.File));
        std::string before;
        {
            TDvIni ini(path);
            before = ini.ReadString("S", "k", "DEF");
            // Only the first two characters are compared, because the row with two CRs may carry
            // one more. The exact value is kept in "before" for the later checks.
            EXPECT_EQ(before.substr(0, 2), "v\r");
            EXPECT_TRUE(ini.WriteString(c.Section, "n", "1"));
            // The value must hold in memory right after the insert, and again below when a new
            // store parses the saved file.
            EXPECT_EQ(ini.ReadString("S", "k", "DEF"), before);
        }
        EXPECT_EQ(ReadFile(path), c.Expected);
        TDvIni ini(path);
        EXPECT_EQ(ini.ReadString("S", "k", "DEF"), before);
    }
}

// Duplicate sections, keys before any section and inserts that move the
// sections after them: the index of sections must follow every change.
TEST(Ini, EditsAcrossSectionsKeepTheirPlaces)
{
    TempDir dir;
    const std::string path = dir.File("s.ini");
    // "top" stands before any header, [A] and [B] are separated by two blank lines, and [a]
    // repeats the first section's name with one key in common and one of its own.
    ASSERT_TRUE(WriteFile(path, "top=0\n[A]\na=1\n\n\n[B]\n; note\n; more\nb=1\n\n[a]\na=dup\nc=3\n\n"));
    {
        TDvIni ini(path);
        EXPECT_EQ(ini.ReadString("A", "top", "DEF"), "DEF");
        EXPECT_EQ(ini.ReadString("A", "c", ""), "3") << "a later section of the same name is read too";
        EXPECT_EQ(ini.ReadString("A", "a", ""), "1") << "the first one wins";
        EXPECT_TRUE(ini.WriteString("A", "x", "new")); // into the first [A], before the blank lines
        EXPECT_TRUE(ini.WriteString("C", "c", "sec")); // a new section at the end
        // The insert into [A] moved [B] down by one line. A position remembered from before would
        // put y in the wrong place.
        EXPECT_TRUE(ini.WriteString("B", "y", "2"));   // after [A] grew
        // The key c exists only in the second section of that name, so it is changed there and not
        // added to the first.
        EXPECT_TRUE(ini.WriteString("A", "c", "33"));  // in place, in the second [A]
        EXPECT_EQ(ini.ReadString("B", "b", ""), "1");
        EXPECT_EQ(ini.ReadString("C", "c", ""), "sec");
        // Erasing takes the keys out of both sections named A, which is why the old value "dup"
        // does not surface in the next read.
        EXPECT_TRUE(ini.EraseSection("a"));
        EXPECT_EQ(ini.ReadString("A", "a", "DEF"), "DEF");
        // With all keys gone, the new one goes straight below the header of the first [A], ahead
        // of its blank lines.
        EXPECT_TRUE(ini.WriteString("A", "z", "after erase"));
        EXPECT_TRUE(ini.WriteString("C", "d", "4"));
        EXPECT_EQ(ini.ReadString("B", "y", ""), "2");
    }
    // The second header [a] remains although it is empty, and [B] keeps its notes and gained y
    // after b.
    EXPECT_EQ(ReadFile(path), "top=0\n[A]\nz=after erase\n\n\n[B]\n; note\n; more\nb=1\ny=2\n\n[a]\n\n"
                              "[C]\nc=sec\nd=4\n");
}

TEST(Ini, EraseSectionKeepsHeaderCommentsAndOtherSections)
{
    TempDir dir;
    const std::string path = dir.File("r.ini");
    ASSERT_TRUE(WriteFile(path, "[RecentCommands]\n; newest last\n0=a\n1=b\n3=d\n\n[Other]\n0=keep\n"));
    {
        TDvIni ini(path);
        // Only the key lines go. The header and the comment stay, so the keys written next land
        // below "; newest last".
        EXPECT_TRUE(ini.EraseSection("recentcommands"));
        // The escape character serves as a default that no stored value equals, which shows that
        // the key is gone and not merely empty.
        EXPECT_EQ(ini.ReadString("RecentCommands", "0", "\x1b"), "\x1b");
        ini.WriteString("RecentCommands", "0", "x");
        ini.WriteString("RecentCommands", "1", "y");
        // Erasing a section that does not exist counts as success, since there is nothing to
        // remove.
        EXPECT_TRUE(ini.EraseSection("Missing"));
    }
    EXPECT_EQ(ReadFile(path), "[RecentCommands]\n; newest last\n0=x\n1=y\n\n[Other]\n0=keep\n");
    {
        TDvIni ini(path);
        ini.EraseSection("RecentCommands");
    }
    EXPECT_EQ(ReadFile(path), "[RecentCommands]\n; newest last\n\n[Other]\n0=keep\n");
}

TEST(Ini, ListsStopAtAGapOrTheLimitAndAreRewrittenWhole)
{
    TempDir dir;
    const std::string path = dir.File("l.ini");
    // A list is stored under the keys 0, 1, 2 and so on. Reading [L] stops at the missing 3, so 4
    // is never reached, but the empty value at 1 is a real element and does not end the list.
    ASSERT_TRUE(WriteFile(path, "[L]\n0=a\n1=\n2=\" c \"\n4=after the gap\n\n[M]\n0=x\n1=y\n2=z\n"));
    {
        TDvIni ini(path);
        EXPECT_EQ(ini.ReadList("L", 16), (std::vector<std::string>{"a", "", " c "}));
        EXPECT_EQ(ini.ReadList("M", 2), (std::vector<std::string>{"x", "y"}));
        EXPECT_TRUE(ini.ReadList("Missing", 16).empty());
        // The new list is shorter than the old one. The keys 2 and 4 must go as well, or old
        // entries would remain behind the new ones.
        EXPECT_TRUE(ini.WriteList("L", {"new", " b"}));
    }
    EXPECT_EQ(ReadFile(path), "[L]\n0=new\n1=\" b\"\n\n[M]\n0=x\n1=y\n2=z\n");
}

TEST(Ini, ALineBreakInAValueCannotAddLines)
{
    TempDir dir;
    const std::string path = dir.File("inj.ini");
    {
        TDvIni ini(path);
        ini.WriteInteger("General", "LastPort", 80);
        ini.WriteString("RecentCommands", "0", "first\n[General]\nLastPort=1");
        // The length is given because a plain literal would end at the NUL and the store would
        // never see it. The value is cut there, which leaves "a".
        ini.WriteString("RecentCommands", "1", std::string_view("a\0b", 3));
        // The cut comes before the quoting: the text is first shortened to a blank and x, then
        // wrapped because of the blank. In the other order the closing quote would be lost with
        // the second line.
        ini.WriteString("RecentCommands", "2", " x\r\ny");
    }
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadInteger("General", "LastPort", 0), 80);
    EXPECT_EQ(ini.ReadString("RecentCommands", "0", ""), "first");
    EXPECT_EQ(ini.ReadString("RecentCommands", "1", ""), "a");
    EXPECT_EQ(ini.ReadString("RecentCommands", "2", ""), " x") << "the cut line keeps its quoting";
}

TEST(Ini, CachedUntilFlushAndWrittenOnlyWhenChanged)
{
    TempDir dir;
    const std::string path = dir.File("c.ini");
    {
        TDvIni ini(path);
        EXPECT_FALSE(FileExists(path)) << "the constructor does not touch the file";
        ini.WriteString("S", "k", "v");
        EXPECT_FALSE(FileExists(path)) << "writes wait for the flush";
        EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
    }
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n") << "the destructor flushes";

    // The inode number tells whether the file was replaced: a save that puts a new file in the old
    // one's place changes it, even when the content is the same.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        TDvIni ini(path);
        EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
        // Writing the value that is already there must not mark the store as changed, or the flush
        // would save again.
        ini.WriteString("S", "k", "v"); // no change
        EXPECT_TRUE(ini.Flush());
    }
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is not rewritten";

    {
        TDvIni ini(path);
        ini.WriteString("S", "k", "w");
        EXPECT_TRUE(ini.Flush());
        // The first store is still alive here, so its destructor has not run and only the explicit
        // Flush can have brought "w" to the file.
        TDvIni other(path);
        EXPECT_EQ(other.ReadString("S", "k", ""), "w") << "a later store sees the flushed value";
    }
}

TEST(Ini, WritesFailOnReadOnlyFilesAndMissingFolders)
{
    TempDir dir;
    const std::string path = dir.File("ro.ini");
    ASSERT_TRUE(WriteFile(path, "[S]\nk=v\n"));
    // Root may write to such a file in spite of its mode, so the refusal has to come from the
    // permission bits themselves.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        TDvIni ini(path);
        // The refusal comes at the write and not at the flush. The cached value stays "v", nothing
        // is pending, and so the later Flush succeeds.
        EXPECT_FALSE(ini.WriteString("S", "k", "changed"));
        EXPECT_FALSE(ini.EraseSection("S"));
        EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
        EXPECT_TRUE(ini.Flush());
    }
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n");

    // The store does not create missing folders; it refuses the write at once.
    TDvIni missing(dir.File("no/such/folder.ini"));
    EXPECT_FALSE(missing.WriteString("S", "k", "v"));
    EXPECT_TRUE(missing.Flush());
}

TEST(Ini, FlushKeepsModeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.File("m.ini");
    ASSERT_TRUE(WriteFile(path, "[S]\nk=v\n"));
    // 0640 is not what a new file gets under the usual umask of 022, so finding it after the save
    // shows that the mode was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    {
        TDvIni ini(path);
        ini.WriteString("S", "k", "w");
        EXPECT_TRUE(ini.Flush());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode holds next to the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"m.ini"});
}

// Why a store could not write, for files that even root cannot write: a
// folder in the file's place, a missing folder, a file where a folder must be,
// and a file without a write permission bit.
TEST(Ini, ErrorSaysWhyTheFileCouldNotBeWritten)
{
    struct TCase {
        const char* Name;
        const char* File; // under the test's folder
        std::errc Reason;
    };
    const TCase cases[] = {
        {"the file is a folder", "folder.ini", std::errc::is_a_directory},
        {"its folder is missing", "missing/s.ini", std::errc::no_such_file_or_directory},
        {"a file where its folder must be", "plain/s.ini", std::errc::not_a_directory},
        {"no write permission bit", "ro.ini", std::errc::permission_denied},
    };
    // One folder serves all the cases, since each is refused before anything is written and cannot
    // disturb the next.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder.ini").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(dir.File("plain"), "not a folder"));
    ASSERT_TRUE(WriteFile(dir.File("ro.ini"), "[S]\nk=v\n"));
    ASSERT_EQ(::chmod(dir.File("ro.ini").c_str(), 0444), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDvIni ini(dir.File(c.File));
        EXPECT_FALSE(ini.Error()) << "nothing tried yet";
        // An empty section name is refused without blaming the file, so Error must stay clear even
        // on these unusable paths.
        EXPECT_FALSE(ini.WriteString("", "k", "v"));
        EXPECT_FALSE(ini.Error()) << "a name that cannot be stored is no failure of the file";
        EXPECT_FALSE(ini.WriteString("S", "k", "w"));
        // Error yields an error code, and comparing it with std::errc matches by meaning, not by
        // the raw number.
        EXPECT_EQ(ini.Error(), c.Reason) << ini.Error().message();
        EXPECT_FALSE(ini.EraseSection("S"));
        EXPECT_EQ(ini.Error(), c.Reason) << "the first reason stays";
    }
    EXPECT_EQ(ReadFile(dir.File("ro.ini")), "[S]\nk=v\n");

    // A store that can write shows that Error stays clear through a successful write and flush.
    TDvIni fine(dir.File("fine.ini"));
    EXPECT_TRUE(fine.WriteString("S", "k", "v"));
    EXPECT_TRUE(fine.Flush());
    EXPECT_FALSE(fine.Error());
}

// Sets the process's umask for one scope.
class UmaskScope {
public:
    // umask sets the new mask and returns the previous one in the same call, which is the only way
    // to learn it. The mask belongs to the whole process, so the destructor must put it back for
    // the tests that follow.
    explicit UmaskScope(mode_t mask) : FSaved(::umask(mask)) {}
    ~UmaskScope() { ::umask(FSaved); }

private:
    mode_t FSaved;
};

// Returns the permission bits of a file. If stat fails the result is 07777, which none of the
// expected modes equals, so a missing file fails the comparison.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST(Ini, AFixedModeHoldsWhateverTheUmaskAndTheOldMode)
{
    // The masks range from removing nothing to removing everything. Under 0777 a file created with
    // 0600 would end up with no permissions, so the mode has to be set apart from the creation.
    // The trace prints the mask in decimal: 022 shows as 18.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempDir dir;
        const std::string created = dir.File("new.ini");
        const std::string widened = dir.File("old.ini");
        ASSERT_TRUE(WriteFile(widened, "[S]\nk=v\n"));
        // The old file is open to everyone, and a store given a fixed mode must narrow it to 0600
        // instead of keeping what it finds.
        ASSERT_EQ(::chmod(widened.c_str(), 0666), 0);
        // The mask is set after the starting file is made, so that it acts on the store's saves
        // and not on the preparation.
        UmaskScope umask(mask);
        for (const std::string& path : {created, widened}) {
            TDvIni ini(path, 0600);
            EXPECT_TRUE(ini.WriteString("S", "k", "w"));
            EXPECT_TRUE(ini.Flush());
            EXPECT_EQ(ModeOf(path), 0600u) << path;
        }
        EXPECT_EQ(ReadFile(created), "[S]\nk=w\n");
        EXPECT_EQ(ReadFile(widened), "[S]\nk=w\n");
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"new.ini", "old.ini"}));
    }
    // Without a mode a new file follows the umask, as any file the program makes.
    TempDir dir;
    UmaskScope umask(022);
    {
        TDvIni ini(dir.File("plain.ini"));
        ini.WriteString("S", "k", "v");
    }
    // A new file asks for 0666, and the mask 022 takes the write bits of group and others away,
    // which leaves 0644.
    EXPECT_EQ(ModeOf(dir.File("plain.ini")), 0644u);
}

TEST(Ini, FlushThroughALinkReplacesTheTarget)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("real.ini"), "[S]\nk=v\n"));
    // The link's target is relative, so it has to be resolved from the link's own folder and not
    // from the current directory.
    ASSERT_EQ(::symlink("real.ini", dir.File("link.ini").c_str()), 0);
    {
        TDvIni ini(dir.File("link.ini"));
        ini.WriteString("S", "k", "w");
        EXPECT_TRUE(ini.Flush());
    }
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. If the save had renamed its new
    // file over the link's path, a regular file would stand here and real.ini would still hold the
    // old value.
    ASSERT_EQ(::lstat(dir.File("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir.File("real.ini")), "[S]\nk=w\n");
}

TEST(Ini, StaleTemporaryFilesAreRemovedAtTheNextStart)
{
    TempDir dir;
    const std::string path = dir.File("s.ini");
    ASSERT_TRUE(WriteFile(path, "[S]\nk=v\n"));
    // A child that exits at once supplies the id of a process that has ended. It must also be
    // waited for, because until then it remains as a zombie and its id still counts as in use.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string self = std::to_string(::getpid());
    // A temporary file is named after its target, then ".~", a process id, a dash and a number.
    // Only the first two names qualify for removal. The others belong to this running process or
    // to process 1, lack the number, have a letter in its place, belong to another file or are no
    // temporary file at all.
    for (const std::string& name : std::vector<std::string>{
             "s.ini.~" + dead + "-1", "s.ini.~" + dead + "-27", "s.ini.~" + self + "-1", "s.ini.~1-1",
             "s.ini.~" + dead, "s.ini.~" + dead + "-x", "other.ini.~" + dead + "-1", "s.ini.bak"})
        ASSERT_TRUE(WriteFile(dir.File(name), "partial"));
    // This name fits the pattern too, but it is a folder and has to stay.
    ASSERT_EQ(::mkdir(dir.File("s.ini.~" + dead + "-2").c_str(), 0755), 0);

    TDvIni ini(path);
    // The store is used before the folder is listed, so the clean-up has had its chance by then.
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
    std::vector<std::string> kept = {"other.ini.~" + dead + "-1",
                                     "s.ini",
                                     "s.ini.bak",
                                     "s.ini.~" + dead,
                                     "s.ini.~" + dead + "-2",
                                     "s.ini.~" + dead + "-x",
                                     "s.ini.~" + self + "-1",
                                     "s.ini.~1-1"};
    // Where the dead process's names fall among the others depends on the digits of its id, so the
    // expected list is sorted at run time.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FolderEntries(dir.Path()), kept)
        << "only regular files named like ours, of processes that ended, go";
}

// Saves killed at random moments: the file is always whole, and after the next
// start no temporary file is left.
TEST(Ini, KilledSavesLeaveAWholeFileAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.File("k.ini");
    // Two million characters make a save slow enough for a kill to land in the middle of it.
    const std::string big(2'000'000, 'b');
    {
        TDvIni ini(path);
        ini.WriteString("S", "n", "0");
        ini.WriteString("S", "big", big); // read back cut to 511, but written whole
    }
    const std::size_t wholeSize = ReadFile(path).size();
    // The delay grows with the round, from 2 ms to 18.5 ms, so the kills hit different stages of a
    // save.
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop by itself. The store's destructor saves at the end
            // of each pass, and only the signal stops it.
            for (int n = 1;; ++n) {
                TDvIni ini(path);
                // The remainder keeps the value at one digit, so every complete file has the same
                // size and the size alone shows whether it is whole.
                ini.WriteString("S", "n", std::to_string(n % 10));
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        // Collecting the child frees its process id. The next store can then see that the owner of
        // a leftover temporary file is gone.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        EXPECT_EQ(ReadFile(path).size(), wholeSize) << "round " << round;
    }
    TDvIni ini(path);
    EXPECT_EQ(ini.ReadString("S", "big", "").size(), 511u);
    // Whatever the killed children left behind, the store opened just above must have removed it.
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"k.ini"});
}

// A failed save (full disk, read-only file system) must leave the old file as it
// was. Runs in a child with a mount namespace of its own, on a tiny tmpfs.
TEST(Ini, FailedFlushLeavesTheOriginalIntact)
{
    TempDir dir;
    const std::string mountPoint = dir.File("fs");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A mount namespace needs privileges, and 77 tells the parent to skip when it cannot be
        // had. Making the mounts private comes before the tmpfs, or the new mount could spread to
        // the namespace the test came from.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const std::string path = mountPoint + "/s.ini";
        const std::string original = "[S]\nk=v\n";
        if (!WriteFile(path, original))
            ::_exit(10);
        // Assertions in the child would not reach the parent, so each check sets a bit and the
        // exit status carries them. A status of 5, for example, means that the flush reported
        // success and a temporary file was left.
        int fails = 0;
        {
            // Full disk: the new content does not fit beside the old file.
            TDvIni ini(path);
            // 100000 characters cannot fit in the 64 KiB file system. The write itself only
            // changes memory and the failure comes at the flush.
            ini.WriteString("S", "big", std::string(100000, 'x'));
            if (ini.Flush())
                fails |= 1;
            if (ReadFile(path) != original)
                fails |= 2;
            if (FolderEntries(mountPoint) != std::vector<std::string>{"s.ini"})
                fails |= 4; // temporary file left behind
            if (ini.Error() != std::errc::no_space_on_device)
                fails |= 32;
            // The failed flush leaves the change pending, and this shorter value replaces it. The
            // next block relies on it: its expected file contains big=small.
            ini.WriteString("S", "big", "small"); // so the destructor's flush succeeds
        }
        {
            // Read-only file system: not even the temporary file can be made.
            TDvIni ini(path);
            // The order matters: the write must be accepted while the file system is still
            // writable, so that the flush is what meets the read-only state.
            ini.WriteString("S", "k", "changed");
            if (::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                ::_exit(11);
            if (ini.Flush())
                fails |= 8;
            // The file must still be as the first block's destructor saved it, without "changed".
            if (ReadFile(path) != "[S]\nk=v\nbig=small\n")
                fails |= 16;
            if (ini.Error() != std::errc::read_only_file_system)
                fails |= 64;
        }
        ::_exit(fails);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit status exists only if the child ended by itself. A child killed by a signal fails
    // here instead of passing with a meaningless status.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failure bits (1 flush said ok, 2 original changed, 4 temp left, "
                                         "8 read-only flush said ok, 16 file changed, 32 full disk not the "
                                         "reason, 64 read-only file system not the reason)";
}

} // namespace
