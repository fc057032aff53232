// SPDX-License-Identifier: MIT
#include "core/http/HttpRequestText.h"

#include <gmock/gmock.h>

#include "support/TempDir.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Checks the text behind an HTTP request composer. BuildRequestText joins the method, file, header
// values and body into one line in which a line break is written as a backslash and an n, and
// HostHeaderValue forms the Host value from an address and port. Each of the seven fields also has
// a history, newest entry first: LoadHttpHistory reads it from the ini file, FillOfferedItems
// gives defaults to lists that are still empty, PushHistory puts the used text on top and
// SaveHttpHistory writes it all back. One index, from 0 for Method to 6 for Content-Length, picks
// the field throughout.
TEST(HttpRequestTextTest, BuildsOneEscapedLine)
{
    struct TCase {
        const char* Name;
        std::string Method, File;
        // In the order Host, Connection, User-Agent, Content-Type, Content-Length, which are
        // fields 2 to 6. An empty value drops the whole header line.
        std::array<std::string, 5> Headers;
        // A body that isn't empty is set off by one more escaped line break, the blank line that
        // ends HTTP headers. Only CR LF pairs in it become escapes.
        std::string Body;
        bool Http11;
        std::string Text;
    };
    // The backslash rows turn on whether the run at the end of a field is odd or even. Three
    // backslashes after c are odd and get a fourth, so that the last one can't join the \n that
    // follows. Four after Host are even and stay. The end of the body has nothing after it, so a
    // lone backslash there is left alone.
    const TCase cases[] = {
        {"request line and two headers",
         "GET",
         "/",
         {"10.0.0.5", "close", "", "", ""},
         "",
         true,
         "GET / HTTP/1.1\\nHost: 10.0.0.5\\nConnection: close\\n"},
        {"every header in field order",
         "POST",
         "/x",
         {"h", "c", "ua", "ct", "3"},
         "",
         true,
         "POST /x HTTP/1.1\\nHost: h\\nConnection: c\\nUser-Agent: ua\\nContent-Type: ct\\nContent-Length: "
         "3\\n"},
        {"empty host leaves no Host header", "GET", "/", {"", "", "", "", ""}, "", true, "GET / HTTP/1.1\\n"},
        {"HTTP/1.0", "HEAD", "/", {"", "", "", "", ""}, "", false, "HEAD / HTTP/1.0\\n"},
        {"method and file as typed, even empty", "", "", {"", "", "", "", ""}, "", true, "  HTTP/1.1\\n"},
        {"body lines joined by the escape",
         "PUT",
         "/",
         {"", "", "", "", ""},
         "a\r\nb",
         true,
         "PUT / HTTP/1.1\\n\\na\\nb"},
        {"lone CR and LF in the body stay",
         "PUT",
         "/",
         {"", "", "", "", ""},
         "a\nb\rc",
         true,
         "PUT / HTTP/1.1\\n\\na\nb\rc"},
        {"typed backslashes pass unchanged",
         "GET",
         "/a\\tb",
         {"", "", "", "", ""},
         "",
         true,
         "GET /a\\tb HTTP/1.1\\n"},
        // Decoded, each of these gives the field's backslash and the line
        // break or blank after it; without the extra backslash both would go.
        {"a field's last lone backslash is paired",
         "GET\\",
         "/dir\\",
         {"h\\", "", "", "", "c\\\\\\"},
         "",
         true,
         "GET\\\\ /dir\\\\ HTTP/1.1\\nHost: h\\\\\\nContent-Length: c\\\\\\\\\\n"},
        {"paired backslashes are left as they are",
         "GET",
         "/\\\\",
         {"\\\\\\\\", "", "", "", ""},
         "",
         true,
         "GET /\\\\ HTTP/1.1\\nHost: \\\\\\\\\\n"},
        {"a body line's last lone backslash is paired, the last line's is not",
         "PUT",
         "/",
         {"", "", "", "", ""},
         "a\\\r\nb\\",
         true,
         "PUT / HTTP/1.1\\n\\na\\\\\\nb\\"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(BuildRequestText(c.Method, c.File, c.Headers, c.Body, c.Http11), c.Text) << c.Name;
    // Each escaped break counts as two characters: 14 + 2 for the request line, 14 + 2 for Host
    // and 17 + 2 for Connection make 51.
    EXPECT_EQ(BuildRequestText("GET", "/", {"10.0.0.5", "close", "", "", ""}, "", true).size(), 51u);
}

TEST(HttpRequestTextTest, PushHistoryPutsTheTextOnTopOnceAndKeeps16)
{
    std::vector<std::string> items = HttpOfferedItems(0);
    // GET is already second in the offered list, so it moves to the top and does not appear twice.
    PushHistory(items, "GET");
    EXPECT_THAT(items, ElementsAre("GET", "OPTIONS", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"));
    // Entries are compared with regard to case, so "get" is a new entry and "GET" stays below it.
    PushHistory(items, "get");
    EXPECT_EQ(items[0], "get");
    EXPECT_EQ(items[1], "GET");

    std::vector<std::string> types = HttpOfferedItems(5);
    // An empty text is an entry like any other, because leaving the field blank is a choice worth
    // offering again.
    PushHistory(types, "");
    EXPECT_THAT(types, ElementsAre("", "text/plain", "text/html", "application/json"));

    // Of the 20 texts "0" to "19" the newest 16 stay, so the list runs from "19" down to "4" and
    // the four oldest have dropped off the end.
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i)
        PushHistory(many, std::to_string(i));
    ASSERT_EQ(many.size(), HistoryLimit);
    EXPECT_EQ(many.front(), "19");
    EXPECT_EQ(many.back(), "4");
}

TEST(HttpRequestTextTest, FieldsAndOfferedItems)
{
    // The order is part of the contract: the position of a name is the index that HttpOfferedItems
    // and the history lists use.
    EXPECT_THAT(HttpFieldNames, ElementsAre(std::string("Method"), std::string("File"), std::string("Host"),
                                            std::string("Connection"), std::string("User-Agent"),
                                            std::string("Content-Type"), std::string("Content-Length")));
    EXPECT_THAT(HttpOfferedItems(1), ElementsAre("/", "/index.html", "index.html"));
    EXPECT_THAT(HttpOfferedItems(2), IsEmpty());
    EXPECT_THAT(HttpOfferedItems(3), ElementsAre("close", "keep-alive"));
    EXPECT_THAT(HttpOfferedItems(4), ElementsAre("Lintrel (Mozilla Compatible)", "SHOUTcast Song Status"));
    EXPECT_THAT(HttpOfferedItems(6), IsEmpty());
}

class HttpHistoryTest : public testing::Test {
protected:
    TempDir Dir;
    // Must stay below Dir, since members are initialised in the order they are declared and this
    // one asks Dir for its path. The file itself does not exist until a test writes it.
    std::string Ini = Dir.File("lintrel.ini");
};

TEST_F(HttpHistoryTest, FirstUseOffersDefaultsAndACancelledComposerStoresThem)
{
    // No file has been written yet, so this shows the result for a missing one: HTTP/1.1 on and
    // seven empty lists.
    THttpHistories h = LoadHttpHistory(Ini);
    EXPECT_TRUE(h.Http11);
    for (const auto& items : h.Items)
        EXPECT_THAT(items, IsEmpty());
    FillOfferedItems(h);
    for (int field = 0; field < HttpFieldCount; ++field)
        EXPECT_EQ(h.Items[static_cast<std::size_t>(field)], HttpOfferedItems(field)) << HttpFieldNames[field];

    SaveHttpHistory(Ini, h); // what closing with Cancel does
    const std::string text = ReadFile(Ini);
    EXPECT_NE(text.find("[HttpReq]\nHttpVers11=true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HttpReq.Method]\n0=OPTIONS\n1=GET\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HttpReq.User-Agent]\n0=Lintrel (Mozilla Compatible)\n"), std::string::npos) << text;
    // Host has no offered items, so not even an entry 0 may be written for it.
    EXPECT_EQ(text.find("[HttpReq.Host]\n0"), std::string::npos) << text;

    const THttpHistories again = LoadHttpHistory(Ini);
    EXPECT_EQ(again.Items, h.Items);
}

// An empty top entry must be told apart from a missing one. If the stored blank at 0 were read as
// a gap, the list would load empty, FillOfferedItems would put in the three defaults, and the
// blank choice would be gone.
TEST_F(HttpHistoryTest, EmptyEntryOnTopIsStoredAndStopsTheOfferedItems)
{
    THttpHistories h = LoadHttpHistory(Ini);
    FillOfferedItems(h);
    PushHistory(h.Items[5], "");
    h.Http11 = false;
    SaveHttpHistory(Ini, h);

    THttpHistories next = LoadHttpHistory(Ini);
    FillOfferedItems(next);
    EXPECT_FALSE(next.Http11);
    EXPECT_THAT(next.Items[5], ElementsAre("", "text/plain", "text/html", "application/json"));
}

TEST_F(HttpHistoryTest, LoadStopsAtTheFirstGapAndAfter16AndSaveKeepsOtherSections)
{
    // File has no entry 2, so reading stops after /b and never reaches /d. Host gets 20 entries,
    // four more than a list may hold.
    std::string text = "[General]\nLastPort=80\n\n[HttpReq.File]\n0=/a\n1=/b\n3=/d\n\n[HttpReq.Host]\n";
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i) + "=h" + std::to_string(i) + "\n";
    ASSERT_TRUE(WriteFile(Ini, text));
    THttpHistories h = LoadHttpHistory(Ini);
    EXPECT_THAT(h.Items[1], ElementsAre("/a", "/b"));
    ASSERT_EQ(h.Items[2].size(), HistoryLimit);
    EXPECT_EQ(h.Items[2].back(), "h15");

    // Saving replaces the history sections with what was loaded, so /d and the entries from h16 on
    // disappear from the file, while [General] must come through unchanged.
    SaveHttpHistory(Ini, h);
    const std::string saved = ReadFile(Ini);
    EXPECT_NE(saved.find("[General]\nLastPort=80\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("/d"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("h16"), std::string::npos) << saved;
}

// The port is left out only when it is the default for the connection, 80 without TLS and 443 with
// it, so 443 without TLS is written out. An IPv6 address goes in brackets, which keep its colons
// apart from the one before the port. The % before a zone name is escaped as %25, so
// "fe80::1%eth0" with port 81 gives "[fe80::1%25eth0]:81".
TEST(HostHeaderValue, BracketsIpv6AndNamesAPortThatIsNotTheDefault)
{
    struct TCase {
        const char* Host;
        std::uint16_t Port;
        bool Tls;
        const char* Value;
    };
    const TCase cases[] = {
        {"example.test", 80, false, "example.test"},
        {"example.test", 8080, false, "example.test:8080"},
        {"example.test", 443, false, "example.test:443"},
        {"example.test", 443, true, "example.test"},
        {"example.test", 80, true, "example.test:80"},
        {"127.0.0.1", 80, false, "127.0.0.1"},
        {"::1", 80, false, "[::1]"},
        {"::1", 8080, false, "[::1]:8080"},
        {"2001:db8::5", 443, true, "[2001:db8::5]"},
        {"fe80::1%eth0", 81, false, "[fe80::1%25eth0]:81"},
        {"", 80, false, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HostHeaderValue(c.Host, c.Port, c.Tls), c.Value) << c.Host << " " << c.Port << " " << c.Tls;
}

} // namespace
