// SPDX-License-Identifier: MIT
#include "core/net/ParseUrl.h"

#include <gtest/gtest.h>

#include <random>

#include "core/net/ParseUrlModel.h"

namespace {

// Fields the parser must leave alone start as this text, so "not written"
// and "written as empty" can be told apart.
const std::string kUntouched = "<untouched>";

using F = TTargetFault;

struct TUrlCase {
    const char* Name;
    std::string Text;
    std::string Host;
    std::uint16_t Port;
    std::string User;
    std::string Password;
    F Fault;
};

// Every row starts from Port 23.
const TUrlCase kCases[] = {
    {"Empty", "", kUntouched, 23, kUntouched, kUntouched, F::Empty},
    {"HostAndPort", "192.0.2.7:8080", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"HostOnlyKeepsDefaultPort", "192.0.2.7", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"TrailingSlash", "192.0.2.7/", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"PortAndTrailingSlash", "192.0.2.7:8080/", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"PathDropped", "192.0.2.7:8080/index.html", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"PathCutAtFirstSlash", "192.0.2.7/a/b", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"TwoLevelPathKeepsPort", "192.0.2.7:8080/a/b", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"DeepPathWithColons", "http://h:81/a:1/b/c:2", "h", 81, kUntouched, kUntouched, F::None},
    {"PortWithoutHost", ":8080", "", 8080, kUntouched, kUntouched, F::NoHost},
    {"ColonAtEnd", "192.0.2.7:", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"PortZero", "192.0.2.7:0", "192.0.2.7", 0, kUntouched, kUntouched, F::None},
    {"PortMax", "192.0.2.7:65535", "192.0.2.7", 65535, kUntouched, kUntouched, F::None},
    {"LeadingBlankInPort", "192.0.2.7: 80", "192.0.2.7", 80, kUntouched, kUntouched, F::None},
    {"SignedPort", "192.0.2.7:+80", "192.0.2.7", 80, kUntouched, kUntouched, F::None},
    {"HexPort", "192.0.2.7:0x50", "192.0.2.7", 80, kUntouched, kUntouched, F::None},
    {"DollarHexPort", "192.0.2.7:$1F90", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"PortNotANumber", "192.0.2.7:abc", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"SecondColonIsNotANumber", "192.0.2.7:80:90", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"TrailingBlankInPort", "192.0.2.7:80 ", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"TrailingLetterInPort", "192.0.2.7:80x", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"LoneHexPrefix", "192.0.2.7:0x", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"Port65536", "192.0.2.7:65536", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"Port70000", "192.0.2.7:70000", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"MinusOne", "192.0.2.7:-1", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"DecimalBeyond32Bits", "192.0.2.7:99999999999", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"HexBeyond16Bits", "192.0.2.7:0x10000", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"HexNegativePattern", "192.0.2.7:$FFFFFFFF", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"NineHexDigits", "192.0.2.7:0x123456789", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"BlankInHost", " host :80", "", 80, kUntouched, kUntouched, F::HostInvalid},
    {"TabInHost", "a\tb:80", "", 80, kUntouched, kUntouched, F::HostInvalid},
    {"NulInHost", std::string("127.0.0.1\0.evil:80", 18), "", 80, kUntouched, kUntouched, F::HostInvalid},
    {"SchemeRemoved", "tcp://192.0.2.7:8080", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"SchemeHostOnly", "tcp://192.0.2.7", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"SchemeAndPath", "http://192.0.2.7:8080/index.html", "192.0.2.7", 8080, kUntouched, kUntouched, F::None},
    {"SchemeColonAtEnd", "tcp://192.0.2.7:", "192.0.2.7", 23, kUntouched, kUntouched, F::None},
    {"SchemePortOutOfRange", "tcp://192.0.2.7:70000", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"SchemeWithPortOnly", "tcp://:8080", "", 8080, kUntouched, kUntouched, F::NoHost},
    {"OnlyFirstSchemeRemoved", "a://b://c", "b", 23, kUntouched, kUntouched, F::None},
    {"SchemeWithNothingBehind", "abcd://", "abcd", 23, kUntouched, kUntouched, F::None},
    {"TlsSchemeWithNothingBehind", "tls://", "", 23, kUntouched, kUntouched, F::NoHost},
    {"SslSchemeWithNothingBehind", "SsL://", "", 23, kUntouched, kUntouched, F::NoHost},
    {"TlsSchemeWithPortOnly", "tls://:993", "", 993, kUntouched, kUntouched, F::NoHost},
    {"HttpsSchemeWithNothingBehind", "https://", "", 23, kUntouched, kUntouched, F::NoHost},
    {"ImapsSchemeWithNothingBehind", "IMAPS://", "", 23, kUntouched, kUntouched, F::NoHost},
    {"PlainKnownSchemeWithNothingBehind", "http://", "http", 23, kUntouched, kUntouched, F::None},
    {"UserOnly", "anon@192.0.2.7", "192.0.2.7", 23, "anon", kUntouched, F::None},
    {"EmptyUserBeforeAt", "@192.0.2.7:25", "192.0.2.7", 25, "", kUntouched, F::None},
    {"FullForm", "ftp://anon:secret@192.0.2.7:21/pub", "192.0.2.7", 21, "anon", "secret", F::None},
    {"EmptyPasswordWritten", "anon:@192.0.2.7", "192.0.2.7", 23, "anon", "", F::None},
    {"EmptyUserWithPassword", ":secret@192.0.2.7", "192.0.2.7", 23, "", "secret", F::None},
    {"LaterColonsInPassword", "anon:a:b@192.0.2.7:21", "192.0.2.7", 21, "anon", "a:b", F::None},
    {"LastAtSignEndsUserPart", "anon@x@192.0.2.7:21", "192.0.2.7", 21, "anon@x", kUntouched, F::None},
    {"AtSignInPassword", "dave:At@Secret5@127.0.0.1:2121", "127.0.0.1", 2121, "dave", "At@Secret5", F::None},
    {"SlashInPassword", "carol:Slash/Secret4@127.0.0.1:2121", "127.0.0.1", 2121, "carol", "Slash/Secret4",
     F::None},
    {"PasswordWithEverything", "ftp://u:a/b@c:d//e@192.0.2.7:21/x/y", "192.0.2.7", 21, "u", "a/b@c:d//e",
     F::None},
    {"ColonAfterAtIsPort", "anon@192.0.2.7:abc", "", 23, "anon", kUntouched, F::PortNotNumber},
    {"AtSignAloneWritesUser", "@", "", 23, "", kUntouched, F::NoHost},
    {"UserPartButNoHost", "anon:pw@:21", "", 21, "anon", "pw", F::NoHost},
    {"Ipv6WithPort", "[::1]:8080", "::1", 8080, kUntouched, kUntouched, F::None},
    {"Ipv6WithoutPort", "[::1]", "::1", 23, kUntouched, kUntouched, F::None},
    {"Ipv6ColonAtEnd", "[::1]:", "::1", 23, kUntouched, kUntouched, F::None},
    {"Ipv6WithPath", "[2001:db8::7]:80/a/b", "2001:db8::7", 80, kUntouched, kUntouched, F::None},
    {"Ipv6AfterLogin", "tcp://bob:p@w:d@[::1]:21", "::1", 21, "bob", "p@w:d", F::None},
    {"Ipv6WithZone", "[fe80::1%eth0]:80", "fe80::1%eth0", 80, kUntouched, kUntouched, F::None},
    {"Ipv6PortOutOfRange", "[::1]:70000", "", 23, kUntouched, kUntouched, F::PortOutOfRange},
    {"BareIpv6HasNoPort", "::1", "::1", 23, kUntouched, kUntouched, F::None},
    {"BareIpv6EndingInDigits", "::1:80", "::1:80", 23, kUntouched, kUntouched, F::None},
    {"BareIpv6Mapped", "anon@::ffff:192.0.2.7/x", "::ffff:192.0.2.7", 23, "anon", kUntouched, F::None},
    {"BareIpv6WithZone", "fe80::1%lo", "fe80::1%lo", 23, kUntouched, kUntouched, F::None},
    {"ColonsButNoIpv6", "1::2::3", "", 23, kUntouched, kUntouched, F::PortNotNumber},
    {"BracketNotClosed", "[::1:80", "", 23, kUntouched, kUntouched, F::AddressInvalid},
    {"TextAfterBracket", "[::1]80", "", 23, kUntouched, kUntouched, F::AddressInvalid},
    {"NameInBrackets", "[localhost]:80", "", 80, kUntouched, kUntouched, F::AddressInvalid},
    {"EmptyBrackets", "[]:80", "", 80, kUntouched, kUntouched, F::NoHost},
};

void PrintTo(const TUrlCase& c, std::ostream* os)
{
    *os << c.Name;
}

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

    TTargetFault fault = TTargetFault::None;
    const bool result = ParseUrl(text, url, fault);
    EXPECT_EQ(urlmodel::FaultName(fault), urlmodel::FaultName(c.Fault));
    EXPECT_EQ(result, c.Fault == F::None);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.User, c.User);
    EXPECT_EQ(url.Password, c.Password);
    EXPECT_EQ(text, c.Text);

    // The short form gives the same record, and the model agrees.
    TParsedUrl plain;
    plain.Port = 23;
    EXPECT_EQ(ParseUrl(text, plain), result);
    EXPECT_EQ(plain.Host, result ? c.Host : "");
    EXPECT_EQ(urlmodel::CheckAgainstModel(text), "");
}

INSTANTIATE_TEST_SUITE_P(ParseUrl, ParseUrlCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TUrlCase>& row) {
                             return std::string(row.param.Name);
                         });

TEST(ParseUrlScheme, IsHandedOnAndOnlyTlsOrSslAskForTls)
{
    struct TSchemeCase {
        const char* Text;
        std::string Scheme; // kUntouched: not written
        bool Tls;
    };
    const TSchemeCase cases[] = {
        {"tls://localhost:993", "tls", true},
        {"SSL://u:p@127.0.0.1:465/x", "SSL", true},
        {"Tls://[::1]", "Tls", true},
        {"tcp://127.0.0.1:25", "tcp", false},
        {"tlsv1://h", "tlsv1", false},
        {"a://tls://h", "a", false},
        {"tls://", "tls", true},
        {"SSL://", "SSL", true},       // no host, yet TLS was asked for
        {"tcp://", kUntouched, false}, // nothing behind it: no scheme at all
        {"127.0.0.1:443", kUntouched, false},
        {"tls@h", kUntouched, false},
    };
    for (const TSchemeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TParsedUrl url;
        url.Scheme = kUntouched;
        ParseUrl(c.Text, url);
        EXPECT_EQ(url.Scheme, c.Scheme);
        EXPECT_EQ(IsTlsScheme(url.Scheme), c.Tls);
    }
    EXPECT_FALSE(IsTlsScheme(""));
    EXPECT_FALSE(IsTlsScheme("tl"));
}

TEST(ShownTargetTest, MasksThePasswordAndLineBreaks)
{
    EXPECT_EQ(ShownTarget("ftp://u:p@w/x@h:21/pub"), "ftp://u:*****@h:21/pub");
    EXPECT_EQ(ShownTarget("u:@h"), "u:@h");
    EXPECT_EQ(ShownTarget("anon@h:21"), "anon@h:21");
    EXPECT_EQ(ShownTarget("h:80\r\nx"), "h:80..x");
    EXPECT_EQ(ShownTarget(""), "");
}

// ---- targets built from parts --------------------------------------------

struct TPart {
    const char* Text;
    int Kind; // what the part is: see each table
};

// Hosts, by what they are: a name or dotted address, a bracketed or a bare
// IPv6 address (a bare one takes no port), or the fault they cause.
enum { kPlain, kBracketed, kBare, kNoHost, kHostInvalid, kAddressInvalid };
const TPart kHosts[] = {
    {"127.0.0.1", kPlain},
    {"localhost", kPlain},
    {"example.net", kPlain},
    {"h", kPlain},
    {"[::1]", kBracketed},
    {"[2001:db8::7]", kBracketed},
    {"[fe80::1%eth0]", kBracketed},
    {"[::ffff:192.0.2.7]", kBracketed},
    {"::1", kBare},
    {"2001:db8::7", kBare},
    {"", kNoHost},
    {"[]", kNoHost},
    {"a b", kHostInvalid},
    {"\thost", kHostInvalid},
    {"[::1", kAddressInvalid},
    {"[zz]", kAddressInvalid},
    {"[::1]x", kAddressInvalid},
};

// Ports: kind is the port number, or one of these.
enum { kNoPort = -1, kEmptyPort = -2, kNotNumber = -3, kOutOfRange = -4 };
const TPart kPorts[] = {
    {"", kNoPort},
    {":", kEmptyPort},
    {":80", 80},
    {":0", 0},
    {":65535", 65535},
    {": 8080", 8080},
    {":+21", 21},
    {":0x50", 80},
    {":$1F90", 8080},
    {":x50", 80},
    {":65536", kOutOfRange},
    {":70000", kOutOfRange},
    {":-1", kOutOfRange},
    {":99999999999", kOutOfRange},
    {":0x10000", kOutOfRange},
    {":abc", kNotNumber},
    {":80 ", kNotNumber},
    {":8o", kNotNumber},
    {":80:90", kNotNumber},
    {":0x", kNotNumber},
};

// Neither may hold "@" (the last "@" ends the user part), and without a
// scheme none may hold "://" (the first one is taken for the scheme's).
const char* const kSchemes[] = {"", "tcp://", "http://", "ftp://", "tls://", "https://", "Imaps://"};
const char* const kUsers[] = {"", "anon", "bob", "a@b", "x/y", "Mallory"};
const char* const kPasswords[] = {"pw", "Pa@ss",   "p:w",  "s/l/ash", "@",    ":",
                                  "/",  "a@b:c/d", "@@::", "//",      "a://b"};
const char* const kPaths[] = {"", "/", "/index.html", "/a/b", "/a:1/b/c:2", "/x//y"};

TEST(ParseUrlProperty, TargetsBuiltFromPartsMatchTheModelAndKeepPasswordsOut)
{
    std::mt19937 random(20240607);
    auto pick = [&random](const auto& table) -> const auto&
    {
        return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(random)];
    };

    int built = 0;
    while (built < 20000) {
        const std::string scheme = pick(kSchemes);
        const int userForm = std::uniform_int_distribution<int>(0, 2)(random); // none, user, user:password
        const std::string user = pick(kUsers);
        const std::string password = pick(kPasswords);
        const TPart& host = pick(kHosts);
        const TPart& port = host.Kind == kBare ? kPorts[0] : pick(kPorts);
        const std::string path = pick(kPaths);

        std::string userPart;
        if (userForm == 1)
            userPart = user + "@";
        else if (userForm == 2)
            userPart = user + ":" + password + "@";
        const std::string text = scheme + userPart + host.Text + port.Text + path;
        // A scheme with nothing behind it is kept as host text, but for a TLS one.
        if ((scheme.empty() && text.find("://") != std::string::npos) ||
            (text == scheme && !urlmodel::TlsWord(scheme.substr(0, scheme.size() - 3))))
            continue;
        ++built;
        SCOPED_TRACE(text);

        EXPECT_EQ(urlmodel::CheckAgainstModel(text), "");

        // What the parts meant, without the model.
        F fault = F::None;
        if (host.Kind == kNoHost)
            fault = F::NoHost;
        else if (host.Kind == kHostInvalid)
            fault = F::HostInvalid;
        else if (host.Kind == kAddressInvalid)
            fault = F::AddressInvalid;
        else if (port.Kind == kNotNumber)
            fault = F::PortNotNumber;
        else if (port.Kind == kOutOfRange)
            fault = F::PortOutOfRange;

        TParsedUrl url;
        url.Port = 23;
        TTargetFault got = F::None;
        const bool ok = ParseUrl(text, url, got);
        ASSERT_EQ(urlmodel::FaultName(got), urlmodel::FaultName(fault));
        ASSERT_EQ(ok, fault == F::None);
        std::string wantHost = host.Text;
        if (host.Kind == kBracketed)
            wantHost = wantHost.substr(1, wantHost.size() - 2);
        EXPECT_EQ(url.Host, ok ? wantHost : "");
        if (host.Kind != kAddressInvalid) {
            EXPECT_EQ(url.Port, port.Kind >= 0 ? port.Kind : 23);
        }
        EXPECT_EQ(url.User, userForm == 0 ? "" : user);
        EXPECT_EQ(url.Password, userForm == 2 ? password : "");
    }
}

TEST(TargetPasswordTest, FoundWhereTheParserFindsIt)
{
    const struct {
        const char* Text;
        std::optional<std::pair<std::size_t, std::size_t>> Span; // colon, at
    } cases[] = {
        {"u:p@h", std::pair<std::size_t, std::size_t>{1, 3}},
        {"ftp://u:p@w/x@h:21/pub", std::pair<std::size_t, std::size_t>{7, 13}},
        {"u:@h", std::nullopt},
        {"u@h", std::nullopt},
        {"h:21", std::nullopt},
        {"h:21/a:b@c", std::pair<std::size_t, std::size_t>{1, 8}}, // the user part runs to the last "@"
    };
    for (const auto& c : cases) {
        const std::optional<TTargetPassword> found = FindTargetPassword(c.Text);
        ASSERT_EQ(found.has_value(), c.Span.has_value()) << c.Text;
        if (found) {
            EXPECT_EQ(found->Colon, c.Span->first) << c.Text;
            EXPECT_EQ(found->At, c.Span->second) << c.Text;
        }
    }
    TParsedUrl url;
    ASSERT_TRUE(ParseUrl(WithTargetPassword("ftp://me@h:21/x", "a@b:c"), url));
    EXPECT_EQ(url.User, "me");
    EXPECT_EQ(url.Password, "a@b:c");
    EXPECT_EQ(url.Host, "h");
    EXPECT_EQ(url.Port, 21);
}

} // namespace
