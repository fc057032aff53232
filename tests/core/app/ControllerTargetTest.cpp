// SPDX-License-Identifier: MIT
// Typed targets the controller refuses, and passwords that must stay out of
// everything it stores or logs.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <random>
#include <stdexcept>

#include "core/app/AppFakes.h"
#include "core/log/LogIntake.h"
#include "support/LoopbackServer.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

class TargetTest : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        Settings.LastServer = "old.example";
        Settings.LastPort = 4242;
        Settings.RecentCommands = {"prev"};
    }
    // A connection attempt from here on fails the test before anything is
    // looked up or connected.
    void ForbidConnecting()
    {
        Host.OnBeginBusy = [] { throw std::logic_error("a connection was attempted"); };
    }
    // Everything the program keeps: the log, both log files, LastServer and
    // the recent list.
    std::string Kept() const
    {
        std::string all = ReadFile(PerRunLogFileName(Dir.Path())) + ReadFile(AppendLogFileName(Dir.Path()));
        for (const std::string& t : Texts())
            all += t + "\n";
        for (const std::string& r : Settings.RecentCommands)
            all += r + "\n";
        return all + Settings.LastServer;
    }
};

TEST_F(TargetTest, RefusedTargetLogsOneErrorLineAndTriesNothing)
{
    struct TCase {
        const char* Text;
        const char* Line;
    };
    // Each comes back with Up to be put right, unless it holds a password.
    const TCase cases[] = {
        {"127.0.0.1:99999", "Port out of range (0-65535) in target: 127.0.0.1:99999"},
        {"127.0.0.1:-1", "Port out of range (0-65535) in target: 127.0.0.1:-1"},
        {"127.0.0.1:abc", "Port is not a number in target: 127.0.0.1:abc"},
        {"127.0.0.1:80:90", "Port is not a number in target: 127.0.0.1:80:90"},
        {"ftp://carol:Sl/ash@127.0.0.1:70000/a/b",
         "Port out of range (0-65535) in target: ftp://carol:******@127.0.0.1:70000/a/b"},
        {"dave:At@Secret5@local host:21",
         "Blank or invalid character in the host of target: dave:**********@local host:21"},
        {"127.0.0.1\r\nx:80", "Blank or invalid character in the host of target: 127.0.0.1..x:80"},
        {"[::1:80", "Invalid IPv6 address in target: [::1:80"},
        {"[localhost]:80", "Invalid IPv6 address in target: [localhost]:80"},
    };
    ForbidConnecting();
    std::vector<std::string> recent = {"prev"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::int32_t before = Log.Count();
        EXPECT_NO_THROW(Controller().SubmitCommand(c.Text));
        ASSERT_EQ(Log.Count(), before + 1);
        EXPECT_EQ(Entries().back(), (TShownEntry{c.Line, Settings.Error, 0}));
        EXPECT_FALSE(Controller().Connected());
        EXPECT_EQ(Settings.LastServer, "old.example");
        EXPECT_EQ(Settings.LastPort, 4242);
        if (std::string_view(c.Line).find('*') == std::string_view::npos)
            recent.push_back(c.Text);
        EXPECT_EQ(Settings.RecentCommands, recent);
        EXPECT_EQ(Controller().Recent.Index(), static_cast<std::int32_t>(recent.size()));
        // Up brings back the refused target, or the newest before it.
        EXPECT_EQ(*Controller().Recent.Recall(-1), recent.back());
    }
    EXPECT_EQ(Host.BusyCalls, 0);
    EXPECT_THAT(Kept(), Not(HasSubstr("Sl/ash")));
    EXPECT_THAT(Kept(), Not(HasSubstr("Secret5")));
}

TEST_F(TargetTest, TargetWithoutHostSaysSoAndEmptiesLastServer)
{
    ForbidConnecting();
    Controller().SubmitCommand(":8080");
    EXPECT_EQ(Settings.LastServer, "");
    EXPECT_EQ(Settings.LastPort, 8080);
    // A port that is no port leaves LastPort as it was.
    Controller().SubmitCommand("u:Pw@:99999");
    EXPECT_EQ(Settings.LastPort, 8080);
    // An empty line stays silent.
    Controller().SubmitCommand("");
    EXPECT_THAT(Entries(),
                ElementsAre(TShownEntry{"No host found in target: :8080", Settings.Error, 0},
                            TShownEntry{"No host found in target: u:**@:99999", Settings.Error, 0}));
    // The one without a password comes back with Up; the other never enters.
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("prev", ":8080"));
    EXPECT_EQ(Host.BusyCalls, 0);
}

TEST_F(TargetTest, TlsSchemeWithoutHostSaysSoAndTriesNothing)
{
    ForbidConnecting();
    Settings.LastPort = 4242;
    for (const char* text : {"tls://", "SSL://", "tls://:993"}) {
        SCOPED_TRACE(text);
        Controller().SubmitCommand(text);
        EXPECT_EQ(Entries().back(),
                  (TShownEntry{std::string("No host found in target: ") + text, Settings.Error, 0}));
        EXPECT_EQ(Engine().Connector(), nullptr);
        EXPECT_TRUE(Controller().Idle());
        EXPECT_EQ(Settings.LastServer, "");
    }
    EXPECT_EQ(Entries().size(), 3u);
    EXPECT_EQ(Settings.LastPort, 993);
    // As any target without a host: back with Up.
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("prev", "tls://", "SSL://", "tls://:993"));
    EXPECT_EQ(Host.BusyCalls, 0);
}

TEST_F(TargetTest, PasswordsHoldingAtAndSlashReachOnlyTheServer)
{
    LoopbackTcpServer server;
    const std::string port = std::to_string(server.Port());
    Settings.CRLFTerminateCommands = true;
    Settings.RecentCommands.clear();

    Controller().SubmitCommand("dave:At@Secret5@127.0.0.1:" + port);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    const std::string daveLogin = "USER dave\r\nPASS At@Secret5\r\n";
    ASSERT_TRUE(server.WaitForBytes(daveLogin.size()));
    EXPECT_EQ(server.Received(), daveLogin);
    EXPECT_EQ(Settings.LastServer, "127.0.0.1");
    EXPECT_EQ(Settings.LastPort, server.Port());
    Controller().CloseConnection();

    // The path is cut at its first "/", so the typed port holds.
    server.ClearReceived();
    Controller().SubmitCommand("ftp://carol:Slash/Secret4@127.0.0.1:" + port + "/a/b");
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    ASSERT_TRUE(server.WaitForPeer(kLoopbackWait, 2));
    const std::string carolLogin = "USER carol\r\nPASS Slash/Secret4\r\n";
    ASSERT_TRUE(server.WaitForBytes(carolLogin.size()));
    EXPECT_EQ(server.Received(), carolLogin);
    Controller().CloseConnection();

    EXPECT_THAT(Settings.RecentCommands, ElementsAre("USER dave", "USER carol"));
    for (const char* secret : {"Secret5", "Secret4", "At@", "Slash/"})
        EXPECT_THAT(Kept(), Not(HasSubstr(secret))) << secret;
}

// Random targets from parts; every password fragment between "@", ":" and
// "/" holds the marker "Zq", which no other part holds.
TEST_F(TargetTest, NoPartOfAPasswordIsEverKept)
{
    const std::string refused = std::to_string(RefusedPort());
    const char* const schemes[] = {"", "tcp://", "ftp://"};
    const char* const users[] = {"", "anon", "a@b"};
    const char* const passwords[] = {"Zq", "Zq@Zq", "Zq:Zq", "Zq/Zq", "@Zq", "Zq/", ":Zq@", "Zq//Zq@:"};
    const char* const hosts[] = {"127.0.0.1", "", "a b", "[::1"};
    const std::string ports[] = {":" + refused, ":70000", ":-1", ":abc", ":"};
    const char* const paths[] = {"", "/", "/a/b"};

    std::mt19937 random(7);
    auto pick = [&random](const auto& table) -> const auto&
    {
        return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(random)];
    };
    Settings.LastPort = 23;
    int tried = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string host = pick(hosts);
        const std::string port = pick(ports);
        const std::string scheme = pick(schemes);
        const std::string text = scheme + pick(users) + ":" + pick(passwords) + "@" + host +
                                 (host == "[::1" ? "" : port) + pick(paths);
        if (scheme.empty() && text.find("://") != std::string::npos)
            continue;
        SCOPED_TRACE(text);
        // Only a good host with a good port may get as far as a connect.
        const bool good = host == "127.0.0.1" && (port == ":" + refused || port == ":");
        Host.OnBeginBusy = [good] {
            if (!good)
                throw std::logic_error("a connection was attempted");
        };
        const int busyBefore = Host.BusyCalls;
        EXPECT_NO_THROW(Controller().SubmitCommand(text));
        ASSERT_TRUE(FinishAttempt());
        EXPECT_EQ(Host.BusyCalls > busyBefore, good);
        tried += good;
        EXPECT_FALSE(Controller().Connected());
        EXPECT_THAT(Settings.LastServer, Not(HasSubstr("Zq")));
    }
    EXPECT_GT(tried, 0);
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("prev"));
    EXPECT_THAT(Kept(), Not(HasSubstr("Zq")));
}

} // namespace
