// SPDX-License-Identifier: MIT
// TLS as the controller asks for it: by a target's scheme or the TLS
// setting, over TCP only, kept by Reconnect, and ended with the attempt when
// the handshake fails; secrets withheld over a session whose certificate did
// not verify when the user says no; and the protocol lines that stay as they
// are.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "core/app/AppFakes.h"
#include "core/app/Stats.h"
#include "support/LoopbackServer.h"
#include "support/TlsServer.h"

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

class ControllerTls : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        Remake();
    }
    // A new engine and controller, for settings the engine takes at its start.
    void Remake()
    {
        FController.reset();
        FEngine.reset();
        Controller().PrepareConnector = [this](TNetConnectorIrc& c) { c.ExtraCaFile = Pki.CaFile(); };
    }
    int Count(const TShownEntry& entry) const
    {
        const std::vector<TShownEntry> all = Entries();
        return static_cast<int>(std::count(all.begin(), all.end(), entry));
    }
    std::string Stats() { return BuildStatsText(Controller(), Settings, TLocaleFormats{}); }
    bool InTls() { return Engine().Connector() && Engine().Connector()->TlsInUse(); }

    TestPki Pki;
    TTestCert Good = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"});
};

TEST_F(ControllerTls, OverUdpTlsIsLeftOutAndSaidSoInOneLine)
{
    struct TCase {
        const char* Name;
        bool UseTls;
        const char* Scheme;
    };
    for (const TCase& tc :
         {TCase{"Setting", true, ""}, TCase{"Scheme", false, "tls://"}, TCase{"Both", true, "ssl://"}}) {
        SCOPED_TRACE(tc.Name);
        LoopbackUdpServer server;
        Settings.ActiveProtocol = TProtocol::Udp;
        Settings.UseTls = tc.UseTls;
        const std::int32_t mark = Log.Count();
        Controller().SubmitCommand(tc.Scheme + LoopbackTarget(server.Port()));
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(Controller().Connected());
        EXPECT_EQ(Count({NoTlsOverUdpText, Settings.Error, 0}), 1);
        EXPECT_EQ(Entries()[static_cast<std::size_t>(mark) + 1],
                  (TShownEntry{NoTlsOverUdpText, Settings.Error, 0}));
        EXPECT_FALSE(InTls());
        EXPECT_EQ(Engine().Connector()->TlsSummary(), "");
        Controller().SubmitCommand("plain");
        ASSERT_TRUE(server.WaitForDatagrams(1));
        EXPECT_EQ(server.Datagrams()[0], "plain");
        EXPECT_THAT(Stats(), Not(HasSubstr("TLS")));
        Controller().CloseConnection();
        Intake.ClearEntries();
    }
}

TEST_F(ControllerTls, SchemeAsksForTlsReconnectKeepsItAndAPlainTargetDoesNot)
{
    LoopbackTlsServer server(Good);
    const std::string port = std::to_string(server.Port());
    Settings.DumpPackets = true;
    Remake();
    Controller().SubmitCommand("tls://127.0.0.1:" + port);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    ASSERT_TRUE(InTls());
    ASSERT_TRUE(server.WaitForSession());
    EXPECT_EQ(Settings.LastServer, "127.0.0.1");
    EXPECT_THAT(Stats(), testing::MatchesRegex("(.|\r|\n)*\r\nTLS\t\tTLSv1\\.[23] \\| [A-Z0-9_-]+"));
    EXPECT_FALSE(Controller().CanStartTls());
    // Received and sent bytes count the decrypted stream.
    const std::uint32_t sent = Controller().BytesSent();
    Controller().SubmitCommand("abc");
    ASSERT_TRUE(server.WaitForBytes(3));
    EXPECT_EQ(Controller().BytesSent() - sent, 3u);
    ASSERT_TRUE(server.Send("hello\r\n"));
    ASSERT_TRUE(Pump([&] { return Controller().BytesReceived() >= 7; }));
    EXPECT_EQ(Controller().BytesReceived(), 7u);
    EXPECT_EQ(Texts().back(), "hello");
    // The dumps hold the decrypted bytes too.
    EXPECT_EQ(ReadFile(Dir.File("Logs/RecvOutput.bin")), "hello\r\n");
    EXPECT_EQ(ReadFile(Dir.File("Logs/LastSend.bin")), "abc");
    Controller().CloseConnection();

    // Reconnect, as the menu item does it.
    Controller().ConnectTo(Settings.LastServer, Settings.LastPort);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    EXPECT_TRUE(InTls());
    Controller().CloseConnection();

    LoopbackTcpServer plain;
    Controller().SubmitCommand(LoopbackTarget(plain.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    EXPECT_FALSE(InTls());
    EXPECT_TRUE(Controller().CanStartTls());
    EXPECT_THAT(Stats(), Not(HasSubstr("TLS")));
}

TEST_F(ControllerTls, ServerClosingDuringTheHandshakeEndsTheAttempt)
{
    LoopbackTlsServer server(Good, LoopbackTlsServer::TMode::CloseDuringHandshake);
    Settings.UseTls = true;
    Controller().SubmitCommand("alice:s3cret@127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(Host.Busy, 0);
    EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Idle);
    EXPECT_EQ(Count({"TLS handshake failed: the server closed the connection", Settings.Error, 0}), 1);
    // No question: the login never had a session to go over.
    EXPECT_TRUE(Host.Questions.empty());
    EXPECT_THAT(Texts(), Not(testing::Contains(HasSubstr("USER"))));
}

TEST_F(ControllerTls, FailedStartTlsEndsTheConnectionAsAFailedAttemptDoes)
{
    LoopbackTcpServer server;
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(server.WaitForPeer());
    ASSERT_TRUE(Controller().CanStartTls());
    const std::int32_t mark = Log.Count();
    Controller().StartTls();
    EXPECT_FALSE(Controller().CanStartTls()) << "once is enough";
    // A server that never meant to speak TLS answers the hello in plain text.
    ASSERT_TRUE(server.WaitForBytes(1));
    ASSERT_TRUE(server.Send("500 what?\r\n"));
    ASSERT_TRUE(Pump([&] { return Controller().Idle(); }));
    const std::vector<TShownEntry> all = Entries();
    const std::vector<TShownEntry> after(all.begin() + mark, all.end());
    ASSERT_EQ(after.size(), 3u) << testing::PrintToString(after);
    EXPECT_THAT(after[0].Text, testing::StartsWith("TLS handshake failed: "));
    EXPECT_EQ(after[0].Colour, Settings.Error);
    EXPECT_EQ(after[1], (TShownEntry{"Connection terminated", Settings.Connect, 0}));
    EXPECT_EQ(after[2].Text, "-");
    EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Idle);
    EXPECT_EQ(Engine().Connector(), nullptr);
}

// A session whose certificate did not verify (signed by nobody the client
// trusts), and the user answering no to every question.
class ControllerUnverifiedTls : public ControllerTls {
protected:
    void Open(const std::string& login)
    {
        Host.SecretsAnswer = false;
        Controller().SubmitCommand("tls://" + login + LoopbackTarget(Server.Port()));
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(Controller().Connected());
        ASSERT_TRUE(Server.WaitForSession());
    }
    // Nothing (more) reaches the server for a while.
    bool ServerGetsNothingPast(std::size_t bytes)
    {
        return !Server.WaitForBytes(bytes + 1, std::chrono::milliseconds(200));
    }
    bool Shown(const std::string& part) const
    {
        for (const std::string& text : Texts())
            if (text.find(part) != std::string::npos)
                return true;
        return ReadFile(Dir.File("Logs/Lintrel.log")).find(part) != std::string::npos;
    }

    LoopbackTlsServer Server{Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true)};
};

TEST_F(ControllerUnverifiedTls, NoWithholdsTheLoginOfTheTarget)
{
    Open("alice:s3cret@");
    ASSERT_EQ(Host.Questions.size(), 1u);
    EXPECT_THAT(Host.Questions[0], HasSubstr(UnverifiedQuestionText));
    EXPECT_THAT(Host.Questions[0], HasSubstr("self-signed certificate"));
    EXPECT_THAT(Host.Questions[0], HasSubstr(SendLoginQuestionText));
    EXPECT_EQ(Count({LoginWithheldText, Settings.Error, 0}), 1);
    // Neither line went out, and neither shows.
    EXPECT_TRUE(ServerGetsNothingPast(0)) << Server.Received();
    EXPECT_FALSE(Shown("USER"));
    EXPECT_FALSE(Shown("s3cret"));
    EXPECT_THAT(Settings.RecentCommands, Not(Contains(HasSubstr("s3cret"))));

    // The session stays, for lines the user types.
    ASSERT_TRUE(Controller().Connected());
    Controller().SubmitCommand("NOOP");
    ASSERT_TRUE(Server.WaitForBytes(4));
    EXPECT_EQ(Server.Received(), "NOOP");
    EXPECT_EQ(Host.Questions.size(), 1u);
}

TEST_F(ControllerUnverifiedTls, NoWithholdsTheFtpPasswordAndTheNextOneAsksAgain)
{
    Open("");
    EXPECT_TRUE(Host.Questions.empty()) << "a target without a login asks nothing";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ScriptedPrompt prompt({"bob", "pw"});
        RunLoginPrompt(cmFtpLogin, Controller(), prompt, Settings);
        ASSERT_EQ(Host.Questions.size(), static_cast<std::size_t>(round));
        EXPECT_THAT(Host.Questions.back(), HasSubstr(SendPasswordQuestionText));
        // The user name goes before the password is asked for; the password never.
        const std::size_t sent = 10 * static_cast<std::size_t>(round);
        ASSERT_TRUE(Server.WaitForBytes(sent));
        EXPECT_TRUE(ServerGetsNothingPast(sent)) << Server.Received();
        EXPECT_EQ(Count({PasswordWithheldText, Settings.Error, 0}), round);
    }
    EXPECT_EQ(Server.Received(), "USER bob\r\nUSER bob\r\n");
    EXPECT_FALSE(Shown("PASS"));
    EXPECT_TRUE(Controller().Connected());
}

TEST_F(ControllerTls, ProtocolLinesOverUdpAndWhileIdleStayAsTheyAre)
{
    // Idle: a protocol line is no target.
    Controller().SubmitProtocolLine("127.0.0.1:9");
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(Engine().Connector(), nullptr);

    LoopbackUdpServer server;
    Settings.ActiveProtocol = TProtocol::Udp;
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    Controller().SubmitProtocolLine("USER a");
    ASSERT_TRUE(server.WaitForDatagrams(1));
    EXPECT_EQ(server.Datagrams()[0], "USER a");
}

} // namespace
