#include "core/net/ParseUrl.h"

#include <gtest/gtest.h>

namespace {

// Fields the parser must leave alone start as this text, so "not written"
// and "written as empty" can be told apart.
const std::string kUntouched = "<untouched>";

struct TUrlCase {
    const char* Name;
    std::string Text;
    std::string Host;
    std::uint16_t Port;
    std::string User;
    std::string Password;
    bool Result;
    friend void PrintTo(const TUrlCase& c, std::ostream* os) { *os << c.Name; }
};

const TUrlCase kCases[] = {
    {"Empty", "", kUntouched, 23, kUntouched, kUntouched, false},
    {"HostAndPort", "192.0.2.7:8080", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"HostOnlyKeepsDefaultPort", "192.0.2.7", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"TrailingSlash", "192.0.2.7/", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"PortAndTrailingSlash", "192.0.2.7:8080/", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"PathDropped", "192.0.2.7:8080/index.html", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"PortWithoutHost", ":8080", "", 8080, kUntouched, kUntouched, false},
    {"ColonAtEnd", "192.0.2.7:", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"PortNotANumber", "192.0.2.7:abc", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"SecondColonFailsPort", "192.0.2.7:80:90", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"PortWrapsTo16Bits", "192.0.2.7:70000", "192.0.2.7", 4464, kUntouched, kUntouched, true},
    {"MinusOneIs65535", "192.0.2.7:-1", "192.0.2.7", 65535, kUntouched, kUntouched, true},
    {"PortZero", "192.0.2.7:0", "192.0.2.7", 0, kUntouched, kUntouched, true},
    {"LeadingBlankInPort", "192.0.2.7: 80", "192.0.2.7", 80, kUntouched, kUntouched, true},
    {"TrailingBlankFailsPort", "192.0.2.7:80 ", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"TrailingLetterFailsPort", "192.0.2.7:80x", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"SignedPort", "192.0.2.7:+80", "192.0.2.7", 80, kUntouched, kUntouched, true},
    {"HexPort", "192.0.2.7:0x50", "192.0.2.7", 80, kUntouched, kUntouched, true},
    {"DollarHexPort", "192.0.2.7:$1F90", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"BlanksInHostKept", " host :80", " host ", 80, kUntouched, kUntouched, true},
    {"SchemeRemoved", "tcp://192.0.2.7:8080", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"SchemeHostOnly", "tcp://192.0.2.7", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"SchemeAndPath", "http://192.0.2.7:8080/index.html", "192.0.2.7", 8080, kUntouched, kUntouched, true},
    {"SchemeColonAtEnd", "tcp://192.0.2.7:", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"SchemeWrapsPort", "tcp://192.0.2.7:70000", "192.0.2.7", 4464, kUntouched, kUntouched, true},
    {"SchemeWithPortOnly", "tcp://:8080", "", 8080, kUntouched, kUntouched, false},
    {"OnlyFirstSchemeRemoved", "a://b://c", "b", 23, kUntouched, kUntouched, true},
    {"SchemeWithNothingBehind", "abcd://", "abcd", 23, kUntouched, kUntouched, true},
    {"OnlyLastSlashPartRemoved", "192.0.2.7/a/b", "192.0.2.7/a", 23, kUntouched, kUntouched, true},
    {"TwoLevelPathFailsPort", "192.0.2.7:8080/a/b", "192.0.2.7", 23, kUntouched, kUntouched, true},
    {"UserOnly", "anon@192.0.2.7", "192.0.2.7", 23, "anon", kUntouched, true},
    {"EmptyUserBeforeAt", "@192.0.2.7:25", "192.0.2.7", 25, "", kUntouched, true},
    {"FullForm", "ftp://anon:secret@192.0.2.7:21/pub", "192.0.2.7", 21, "anon", "secret", true},
    {"EmptyPasswordWritten", "anon:@192.0.2.7", "192.0.2.7", 23, "anon", "", true},
    {"EmptyUserWithPassword", ":secret@192.0.2.7", "192.0.2.7", 23, "", "secret", true},
    {"LaterColonsInPassword", "anon:a:b@192.0.2.7:21", "192.0.2.7", 21, "anon", "a:b", true},
    {"LaterAtSignsInHost", "anon@x@192.0.2.7:21", "x@192.0.2.7", 21, "anon", kUntouched, true},
    {"ColonAfterAtIsPort", "anon@192.0.2.7:abc", "192.0.2.7", 23, "anon", kUntouched, true},
    {"AtSignAloneWritesUser", "@", "", 23, "", kUntouched, false},
    {"UserPartButNoHost", "anon:pw@:21", "", 21, "anon", "pw", false},
};

class ParseUrlCases : public testing::TestWithParam<TUrlCase> {};

TEST_P(ParseUrlCases, FillsTheRecord)
{
    const TUrlCase& c = GetParam();
    TParsedUrl url;
    url.Host = kUntouched;
    url.User = kUntouched;
    url.Password = kUntouched;
    url.Port = 23;
    const std::string text = c.Text;

    EXPECT_EQ(ParseUrl(text, url), c.Result);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.User, c.User);
    EXPECT_EQ(url.Password, c.Password);
    EXPECT_EQ(text, c.Text);
}

INSTANTIATE_TEST_SUITE_P(ParseUrl, ParseUrlCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TUrlCase>& row) {
                             return std::string(row.param.Name);
                         });

} // namespace
