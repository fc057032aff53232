// SPDX-License-Identifier: MIT
// TLS in the window: the Connection menu's items, the question before
// secrets go over a session whose certificate did not verify, and the
// statistics of a session.

#include <gtest/gtest.h>

#include "gui/app/MainFixture.h"
#include "support/TlsServer.h"

namespace {

class MainWindowTls : public MainWindowFixture {
protected:
    // Trusts the test CA besides the system's authorities.
    void TrustTestCa(TFormLintrel& w)
    {
        w.Controller->PrepareConnector = [this](TNetConnectorIrc& c) { c.ExtraCaFile = Pki.CaFile(); };
    }
    bool Connect(const QString& target)
    {
        TypeLine(target);
        return FinishAttempt() && Window->Connected();
    }
    bool Logged(const std::string& prefix, TColour colour, int from = 0) const
    {
        for (const TLoggedLine& line : Lines(from))
            if (StartsWith(line.Text, prefix) && line.Colour == colour)
                return true;
        return false;
    }

    TestPki Pki;
};

TEST_F(MainWindowTls, UnverifiedSessionAsksBeforeEachSecretAndNamesTheReason)
{
    LoopbackTlsServer server(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true));
    TFormLintrel& w = Open();
    // What the server sends while the question waits is logged meanwhile.
    bool seenWhileAsking = false;
    YesNoBoxHook = [&](const std::string& text, const std::string& caption, QWidget* owner) {
        Questions.push_back({text, caption, 0, owner});
        seenWhileAsking = server.Send("while asking\r\n") && WaitForEntry("while asking");
        return false;
    };
    ASSERT_TRUE(Connect(QStringLiteral("tls://alice:s3cret@127.0.0.1:%1").arg(server.Port())));
    ASSERT_TRUE(server.WaitForSession());
    EXPECT_TRUE(seenWhileAsking);

    // The session stays open, the reason in the error colour; no was the
    // answer, so nothing of the login went out.
    EXPECT_TRUE(Logged(std::string(TlsVerifyFailedPrefix) + "self-signed certificate", w.Settings.Error));
    EXPECT_EQ(
        w.CommandLine->placeholderText(),
        QStringLiteral("line to send to 127.0.0.1:%1 (TCP, TLS), no CR/LF appended").arg(server.Port()));
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Caption, "Lintrel Client");
    EXPECT_EQ(Questions[0].Owner, &w);
    EXPECT_NE(Questions[0].Text.find("self-signed certificate"), std::string::npos) << Questions[0].Text;
    EXPECT_NE(Questions[0].Text.find(SendLoginQuestionText), std::string::npos);
    EXPECT_TRUE(Logged(LoginWithheldText, w.Settings.Error));
    EXPECT_FALSE(server.WaitForBytes(1, std::chrono::milliseconds(200))) << server.Received();
    EXPECT_TRUE(w.Connected());

    // FTP Login asks again before its password; yes sends both lines, each
    // ended although CR/LF Terminated Commands is off.
    YesNoBoxHook = [this](const std::string& text, const std::string& caption, QWidget* owner) {
        Questions.push_back({text, caption, 0, owner});
        return true;
    };
    Answers.push_back({true, "bob"});
    Answers.push_back({true, "pw"});
    Item(cmFtpLogin)->trigger();
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_NE(Questions[1].Text.find(SendPasswordQuestionText), std::string::npos);
    ASSERT_TRUE(server.WaitForBytes(19));
    EXPECT_EQ(server.Received(), "USER bob\r\nPASS pw\r\n");
    // Yes holds for the rest of this connection.
    Answers.push_back({true, "carol"});
    Answers.push_back({true, "pw2"});
    Item(cmFtpLogin)->trigger();
    EXPECT_EQ(Questions.size(), 2u);
    ASSERT_TRUE(server.WaitForBytes(19 + 21));

    // Decrypted both ways, and the statistics name the session.
    ASSERT_TRUE(server.Send("hello over tls\r\n"));
    ASSERT_TRUE(WaitForEntry("hello over tls"));
    w.ExecuteMenuCommand(cmStats);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].Text.find("\r\nTLS\t\tTLSv1."), std::string::npos) << Messages[0].Text;
    EXPECT_FALSE(Item(cmStartTls)->isEnabled()) << "TLS is already in use";
}

TEST_F(MainWindowTls, TlsItemMakesEveryTcpTargetTlsAndVerifiedSessionsAskNothing)
{
    LoopbackTlsServer server(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}));
    TFormLintrel& w = Open();
    TrustTestCa(w);
    Item(cmUseTls)->trigger();
    ASSERT_TRUE(w.Settings.UseTls);
    EXPECT_EQ(w.CommandLine->placeholderText(),
              QStringLiteral("host:port, or scheme://user:password@host:port (TCP, TLS)"));
    ASSERT_TRUE(Connect(QStringLiteral("alice:s3cret@127.0.0.1:%1").arg(server.Port())));
    ASSERT_TRUE(server.WaitForSession());
    EXPECT_TRUE(Logged("Certificate verified: ", w.Settings.Connect));
    ASSERT_TRUE(server.WaitForBytes(25));
    EXPECT_EQ(server.Received(), "USER alice\r\nPASS s3cret\r\n");
    EXPECT_TRUE(Questions.empty());

    // Saved, and ticked again at the next start.
    Close();
    EXPECT_NE(ReadIni().find("UseTls=true"), std::string::npos);
    Open();
    EXPECT_TRUE(Item(cmUseTls)->isChecked());
}

TEST_F(MainWindowTls, StartTlsItemTurnsThePlainConnectionIntoTls)
{
    LoopbackTlsServer server(Pki.Issue("localhost", {"localhost"}, {}), LoopbackTlsServer::TMode::StartTls);
    TFormLintrel& w = Open();
    TrustTestCa(w);
    ASSERT_TRUE(Connect(QStringLiteral("localhost:%1").arg(server.Port())));
    ASSERT_TRUE(WaitForEntry("220 lintrel.test ready"));
    EXPECT_TRUE(Item(cmStartTls)->isEnabled());

    // The protocol's command by hand, then the menu item.
    TypeLine(QStringLiteral("STARTTLS\\n"));
    ASSERT_TRUE(WaitForEntry("220 2.0.0 Ready to start TLS"));
    const int mark = LogCount();
    Item(cmStartTls)->trigger();
    // The handshake goes on in the event loop.
    ASSERT_TRUE(RunUntil([&] { return Logged("Certificate verified: ", w.Settings.Connect, mark); }, 5000))
        << testing::PrintToString(Texts(mark));
    ASSERT_TRUE(server.WaitForSession());
    EXPECT_TRUE(Logged("TLS session: TLSv1.", w.Settings.Connect, mark));
    EXPECT_EQ(server.ServerName(), "localhost");
    EXPECT_FALSE(Item(cmStartTls)->isEnabled());
    EXPECT_EQ(
        w.CommandLine->placeholderText(),
        QStringLiteral("line to send to localhost:%1 (TCP, TLS), no CR/LF appended").arg(server.Port()));

    TypeLine(QStringLiteral("EHLO me\\n"));
    ASSERT_TRUE(server.WaitForBytes(9));
    EXPECT_EQ(server.Received(), "EHLO me\r\n");
    EXPECT_EQ(server.PlainReceived(), "STARTTLS\r\n");

    // Nothing to turn into TLS once the connection is gone.
    Item(cmDisconnect)->trigger();
    EXPECT_FALSE(Item(cmStartTls)->isEnabled());
    w.ExecuteMenuCommand(cmStartTls);
    EXPECT_TRUE(w.Controller->Idle());
}

TEST_F(MainWindowTls, StartTlsItemIsGreyedOverUdp)
{
    LoopbackUdpServer server;
    TFormLintrel& w = Open();
    Item(cmUdp)->trigger();
    ASSERT_TRUE(Connect(QStringLiteral("127.0.0.1:%1").arg(server.Port())));
    EXPECT_FALSE(Item(cmStartTls)->isEnabled());
    (void)w;
}

} // namespace
