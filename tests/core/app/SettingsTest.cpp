// SPDX-License-Identifier: MIT
#include "core/app/Settings.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "core/app/AppFakes.h"

using testing::ElementsAre;

namespace {

// Checks how settings are loaded from and saved to an ini file, down to its exact text, its access
// mode and the errors of a failed save. Each test gets a fresh fixture, so it starts with an empty
// place for the file and a new fake window. SaveSettings takes the window's placement from that
// fake and LoadSettings puts the stored one back into it, so the window is part of what a round
// trip carries. Most tests write the file by hand or by a save, call Load and compare the result.
class SettingsTest : public testing::Test {
protected:
    // Starts from a new object on each call, so nothing carries over from an earlier load but the
    // window's placement. The stale entry makes a comparison of whole settings fail if the load
    // adds to the old list or leaves it alone.
    TSettings Load()
    {
        TSettings s;
        s.RecentCommands = {"stale"}; // replaced by the load
        LoadSettings(s, Ini, Window);
        return s;
    }

    // Must stay above Ini: members are initialised in the order they are declared, and Ini asks
    // Dir for its path.
    TempDir Dir;
    std::string Ini = Dir.File("lintrel.ini");
    FakeWindow Window;
};

TEST_F(SettingsTest, NoFileGivesDefaultsAndTheFirstSaveWritesEveryKey)
{
    const TSettings s = Load();
    EXPECT_EQ(s, TSettings{});
    EXPECT_EQ(s.AnonymousPassword, "guestuser");
    // Centred on the 1920 x 1080 screen.
    EXPECT_EQ(Window.Placement.ShowCmd, 1);
    // (1920 - 980) / 2 = 470 from the left and (1080 - 560) / 2 = 260 from the top.
    EXPECT_EQ(Window.Placement.Left, 470);
    EXPECT_EQ(Window.Placement.Top, 260);
    EXPECT_EQ(Window.Placement.Right - Window.Placement.Left, 980);
    EXPECT_EQ(Window.Placement.Bottom - Window.Placement.Top, 560);
    // Loading alone does not create the file.
    EXPECT_FALSE(FileExists(Ini));

    SaveSettings(s, Ini, Window);
    // The whole text is compared, so a new key, another order or another number format has to be
    // changed here too. Recent commands, TLS and trusted certificates have no section, as nothing
    // is set in them. The memory limit comes from its function instead of being spelled out.
    EXPECT_EQ(ReadFile(Ini), "[General]\n"
                             "LastPort=21\n"
                             "LastServer=\n"
                             "DefaultTimeOut=5000\n"
                             "ActiveProtocol=1\n"
                             "ClearLogOnConnect=false\n"
                             "CRLFTerminateCommands=false\n"
                             "BufferSize=4095\n"
                             "DumpPackets=false\n"
                             "Font=\"Courier New\" 10\n"
                             "DisplayDeltaTime=false\n"
                             "ShowTimePanel=true\n"
                             "AnonymousPassword=guestuser\n"
                             "ShowBinaryAsHex=false\n"
                             "UseTls=false\n"
                             "LogMemoryLimitMB=" +
                                 std::to_string(DefaultLogMemoryLimitMB()) +
                                 "\n"
                                 "LocalAddress=\n"
                                 "MulticastTtl=1\n"
                                 "biggestblockevergotten=0\n"
                                 "\n"
                                 "[WindowState]\n"
                                 "WindowState=1\n"
                                 "WindowLeft=470\n"
                                 "WindowTop=260\n"
                                 "WindowWidth=980\n"
                                 "WindowHeight=560\n"
                                 "\n"
                                 "[Colors]\n"
                                 "Back=0x3A2E23\n"
                                 "Mark=0x807141\n"
                                 "Connect=0xFF00\n"
                                 "Receive=0xFFFF\n"
                                 "Send=0xFFFFFF\n"
                                 "Error=0xAF91FF\n"
                                 "\n"
                                 "[Proxy]\n"
                                 "Type=none\n"
                                 "Host=\n"
                                 "Port=1080\n"
                                 "User=\n"
                                 "RemoteNames=true\n"
                                 "UseSystemProxy=false\n");
}

TEST_F(SettingsTest, EveryValueSurvivesARoundTrip)
{
    TSettings s;
    s.LastPort = 6667;
    // The blanks at both ends belong to the value and must not be trimmed on the way back.
    s.LastServer = " spaced host ";
    s.DefaultTimeOut = -7;
    s.Back = 0x010203;
    s.Mark = 0xFFFFFF;
    s.Connect = 0;
    s.Receive = 0xABCDEF;
    s.Send = 0x123456;
    s.Error = 0x00FF00;
    s.ClearLogOnConnect = true;
    s.CRLFTerminateCommands = true;
    s.ActiveProtocol = TProtocol::Udp;
    // The empty entry in the middle must come back as an entry: it is not a gap that ends the
    // list. The quotes of the third are part of its text.
    s.RecentCommands = {"a", "", "\"quoted\"", "b"};
    s.BufferSize = 65536;
    s.DumpPackets = true;
    s.ShowTimePanel = false;
    s.DisplayDeltaTime = true;
    // An empty font stays empty and does not turn into the default one.
    s.Font = "";
    s.biggestblockevergotten = 4094;
    s.AnonymousPassword = "me@example.invalid";
    s.ShowBinaryAsHex = true;
    s.UseTls = true;
    s.LocalAddress = "[::1]:5000";
    s.MulticastTtl = 0;
    s.ProxyType = TProxyKind::Socks4a;
    s.ProxyHost = "proxy.test";
    s.ProxyPort = 3128;
    s.ProxyUser = "anon";
    s.ProxyRemoteNames = false;
    s.UseSystemProxy = true;
    // The order is show command, left, top, right, bottom. The file holds width and height
    // instead, so this is stored as 800 by 600 and the load has to add them up again: 10 + 800 =
    // 810 and 20 + 600 = 620.
    Window.Placement = {2, 10, 20, 810, 620}; // left minimised
    SaveSettings(s, Ini, Window);

    // A second window, so that the placement checked below can have come from the file alone.
    FakeWindow next;
    TSettings loaded;
    LoadSettings(loaded, Ini, next);
    EXPECT_EQ(loaded, s);
    EXPECT_EQ(next.Placement.ShowCmd, 2);
    EXPECT_EQ(next.Placement.Left, 10);
    EXPECT_EQ(next.Placement.Top, 20);
    EXPECT_EQ(next.Placement.Right, 810);
    EXPECT_EQ(next.Placement.Bottom, 620);
}

TEST_F(SettingsTest, TlsSettingsAndTrustedCertificatesSurviveARoundTripAndGoWhenCleared)
{
    TSettings s;
    s.TlsCaFile = "/etc/my ca/";
    s.TlsClientCertificate = "/home/me/client.pem";
    // The leading blank is there on purpose: the save has to put quotes around this value to keep
    // it, while the inner blank of the CA path needs none.
    s.TlsClientKey = " /home/me/client key.pem";
    s.TlsServerName = "service.test";
    s.TlsAlpn = "h2,http/1.1";
    s.TlsMinVersion = "1.3";
    s.TlsNoVerify = true;
    // The keys contain colons themselves, even several in the IPv6 one, so the equals sign is what
    // parts key from value.
    s.TrustedCertificates = {{"localhost:4433", "AB:CD"}, {"::1:443", "01:02"}, {"example.org:993", "EF"}};
    SaveSettings(s, Ini, Window);
    const std::string text = ReadFile(Ini);
    EXPECT_THAT(text, testing::HasSubstr("[TLS]\nCAFile=/etc/my ca/\nClientCertificate=/home/me/client.pem\n"
                                         "ClientKey=\" /home/me/client key.pem\"\nServerName=service.test\n"
                                         "ALPN=h2,http/1.1\nMinVersion=1.3\nNoVerify=true\n"));
    // The entries come out in key order, not in the order given above: a colon sorts before the
    // letters, then e before l.
    EXPECT_THAT(text, testing::HasSubstr("[TrustedCertificates]\n::1:443=01:02\nexample.org:993=EF\n"
                                         "localhost:4433=AB:CD\n"));
    EXPECT_EQ(Load(), s);

    // Back to the defaults: the keys stay, with the default values; a
    // certificate no longer trusted goes from the file.
    TSettings cleared = s;
    cleared.TlsCaFile.clear();
    cleared.TlsNoVerify = false;
    // The other two certificates stay, so the section is still written and has to lose just this
    // one entry.
    cleared.TrustedCertificates.erase("example.org:993");
    SaveSettings(cleared, Ini, Window);
    EXPECT_EQ(Load(), cleared);
    EXPECT_THAT(ReadFile(Ini), testing::HasSubstr("CAFile=\n"));
    EXPECT_THAT(ReadFile(Ini), testing::HasSubstr("NoVerify=false\n"));
    EXPECT_THAT(ReadFile(Ini), testing::Not(testing::HasSubstr("example.org")));

    // Keys written by hand in another case are the same server.
    ASSERT_TRUE(WriteFile(Ini, "[TrustedCertificates]\nLocalHost:4433 = AB:CD\nempty:1=\n"));
    // The host is put into lower case, the blanks around the equals sign are dropped, and the
    // entry with no fingerprint is left out.
    EXPECT_EQ(Load().TrustedCertificates, (std::map<std::string, std::string>{{"localhost:4433", "AB:CD"}}));
}

TEST_F(SettingsTest, StoredValuesAreReadByTheLoadRules)
{
    const std::string longCommand(600, 'x');
    // Text is the complete file for the case; a key it does not mention loads as its default.
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(const TSettings&)> Check;
    };
    // Values out of range are not all treated alike. A protocol goes to the nearer end, and a port
    // keeps its low 16 bits, so 70000 - 65536 gives 4464. A TTL of 256 falls back to the default 1
    // instead of wrapping to 0. A buffer below 2 becomes the default 4095, but one above 1048576
    // is cut to that limit.
    const TCase cases[] = {
        {"protocol above range is TCP", "[General]\nActiveProtocol=7\n",
         [](const TSettings& s) { EXPECT_EQ(s.ActiveProtocol, TProtocol::Tcp); }},
        {"protocol below range is UDP", "[General]\nActiveProtocol=-3\n",
         [](const TSettings& s) { EXPECT_EQ(s.ActiveProtocol, TProtocol::Udp); }},
        {"port keeps the low 16 bits (65536)", "[General]\nLastPort=65536\n",
         [](const TSettings& s) { EXPECT_EQ(s.LastPort, 0); }},
        {"port keeps the low 16 bits (70000)", "[General]\nLastPort=70000\n",
         [](const TSettings& s) { EXPECT_EQ(s.LastPort, 4464); }},
        {"port not a number", "[General]\nLastPort=ftp\n",
         [](const TSettings& s) { EXPECT_EQ(s.LastPort, 21); }},
        {"a TTL above 255 is no TTL", "[General]\nMulticastTtl=256\n",
         [](const TSettings& s) { EXPECT_EQ(s.MulticastTtl, 1); }},
        {"a TTL of 0 stays on this host", "[General]\nMulticastTtl=0\n",
         [](const TSettings& s) { EXPECT_EQ(s.MulticastTtl, 0); }},
        {"the proxy's kind in any letter case", "[Proxy]\nType=HTTP\n",
         [](const TSettings& s) { EXPECT_EQ(s.ProxyType, TProxyKind::Http); }},
        {"an unknown kind of proxy is none", "[Proxy]\nType=ftp\nHost=p\n",
         [](const TSettings& s) { EXPECT_EQ(s.ProxyType, TProxyKind::None); }},
        {"proxy port 0 is the default", "[Proxy]\nType=socks5\nPort=0\n",
         [](const TSettings& s) { EXPECT_EQ(s.ProxyPort, 1080); }},
        {"buffer of 1 cannot hold a byte and the NUL", "[General]\nBufferSize=1\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 4095); }},
        {"negative buffer", "[General]\nBufferSize=-100\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 4095); }},
        {"smallest working buffer", "[General]\nBufferSize=2\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 2); }},
        {"largest buffer, 1 MiB", "[General]\nBufferSize=1048576\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 1048576); }},
        {"buffer above 1 MiB loads as 1 MiB", "[General]\nBufferSize=1048577\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 1048576); }},
        {"huge buffer loads as 1 MiB", "[General]\nBufferSize=2147483647\n",
         [](const TSettings& s) { EXPECT_EQ(s.BufferSize, 1048576); }},
        {"recent commands stop at the first gap", "[RecentCommands]\n0=first\n1=second\n3=fourth\n",
         [](const TSettings& s) { EXPECT_THAT(s.RecentCommands, ElementsAre("first", "second")); }},
        {"recent commands are taken as stored", "[RecentCommands]\n0=same\n1=same\n2=PASS x\n",
         [](const TSettings& s) { EXPECT_THAT(s.RecentCommands, ElementsAre("same", "same", "PASS x")); }},
        {"long recent command is cut to 511", "[RecentCommands]\n0=" + longCommand + "\n",
         [&](const TSettings& s) {
             // Stops the check here if the list is empty, before its first entry is read.
             ASSERT_EQ(s.RecentCommands.size(), 1u);
             // Of the 600 characters the first 511 are kept; the entry is shortened, not dropped.
             EXPECT_EQ(s.RecentCommands[0], longCommand.substr(0, 511));
         }},
        {"colours in either hex form", "[Colors]\nConnect=0xFF00\nBack=$3A2E23\nSend=255\nError=red\n",
         [](const TSettings& s) {
             EXPECT_EQ(s.Connect, 0xFF00u);
             EXPECT_EQ(s.Back, 0x3A2E23u);
             // Without a prefix the number is read as decimal.
             EXPECT_EQ(s.Send, 255u);
             // A word that is no number leaves the default colour.
             EXPECT_EQ(s.Error, 0xAF91FFu);
         }},
        {"bools: 1 and TRUE are true, others false, empty the default",
         "[General]\nClearLogOnConnect=1\nCRLFTerminateCommands=TRUE\nShowTimePanel=yes\nDumpPackets=\n",
         [](const TSettings& s) {
             EXPECT_TRUE(s.ClearLogOnConnect);
             EXPECT_TRUE(s.CRLFTerminateCommands);
             // The default is true, so false shows that "yes" was read as a value and not passed
             // over.
             EXPECT_FALSE(s.ShowTimePanel);
             EXPECT_FALSE(s.DumpPackets);
         }},
        {"anonymous password is a setting", "[General]\nAnonymousPassword=guest@host\n",
         [](const TSettings& s) { EXPECT_EQ(s.AnonymousPassword, "guest@host"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Replaces the file of the case before, so no key is left over from it.
        ASSERT_TRUE(WriteFile(Ini, c.Text));
        c.Check(Load());
    }
}

TEST_F(SettingsTest, SaveRewritesRecentCommandsAndKeepsOtherSections)
{
    ASSERT_TRUE(WriteFile(Ini, "[HttpReq.Method]\n0=GET\n\n[RecentCommands]\n0=first\n1=second\n3=fourth\n"));
    // Number 2 is missing, so the load ends after "second" and the entry numbered 3 does not reach
    // s.
    TSettings s = Load();
    SaveSettings(s, Ini, Window);
    const std::string text = ReadFile(Ini);
    EXPECT_NE(text.find("[HttpReq.Method]\n0=GET\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[RecentCommands]\n0=first\n1=second\n"), std::string::npos) << text;
    // The old section has to be replaced, not merged: if 3=fourth stayed, it would come back as
    // soon as a third command filled the gap.
    EXPECT_EQ(text.find("fourth"), std::string::npos) << text;
}

// The settings hold recent commands: the file is its user's alone, whatever
// the umask, also when an older run left it readable by others.
TEST_F(SettingsTest, TheFileIsPrivateWhateverTheUmask)
{
    // A umask can only take bits away. With 0 nothing is taken, so 0600 must be what the save
    // itself asks for; 022 and 077 must not change the result. The file names show the masks in
    // decimal: 022 gives fresh-18.ini.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string fresh = Dir.File("fresh-" + std::to_string(mask) + ".ini");
        const std::string older = Dir.File("older-" + std::to_string(mask) + ".ini");
        ASSERT_TRUE(WriteFile(older, "[General]\nLastPort=80\n"));
        // Set outright, as the mode WriteFile leaves may depend on the umask the tests run under.
        ASSERT_EQ(::chmod(older.c_str(), 0644), 0);
        // The umask belongs to the whole process. The old one is put back right after the two
        // saves, and their results are checked after that, so no check runs under the changed
        // mask.
        const mode_t saved = ::umask(mask);
        const std::error_code first = SaveSettings(TSettings{}, fresh, Window);
        const std::error_code second = SaveSettings(TSettings{}, older, Window);
        ::umask(saved);
        EXPECT_FALSE(first) << first.message();
        EXPECT_FALSE(second) << second.message();
        for (const std::string& path : {fresh, older}) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // 07777 drops the file type from the mode but keeps the set-id and sticky bits, so
            // those must be clear as well.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        }
    }
}

// Failures root cannot override, as the tests may run as root.
TEST_F(SettingsTest, ASaveThatFailsSaysWhy)
{
    // Takes the very path one case saves to, so a file cannot be put there.
    ASSERT_EQ(::mkdir(Dir.File("folder.ini").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(Dir.File("plain"), "a file"));
    struct TCase {
        const char* Name;
        std::string Path;
        std::errc Reason;
        const char* Text;
    };
    const TCase cases[] = {
        {"the path is a folder", Dir.File("folder.ini"), std::errc::is_a_directory, "Is a directory"},
        {"the folder is missing", Dir.File("missing/lintrel.ini"), std::errc::no_such_file_or_directory,
         "No such file or directory"},
        {"a file where the folder must be", Dir.File("plain/lintrel.ini"), std::errc::not_a_directory,
         "Not a directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::error_code error = SaveSettings(TSettings{}, c.Path, Window);
        // Compares an error code with a portable condition, so the match is by meaning and not by
        // the number alone.
        EXPECT_EQ(error, c.Reason) << error.message();
        EXPECT_EQ(SettingsNotSavedText(c.Path, error),
                  "The settings could not be saved to " + c.Path + ": " + c.Text + ".");
    }
    // The failed saves must leave what stood in their way as it was: the folder is still a folder
    // and the plain file keeps its text.
    EXPECT_TRUE(std::filesystem::is_directory(Dir.File("folder.ini")));
    EXPECT_EQ(ReadFile(Dir.File("plain")), "a file");
}

} // namespace
