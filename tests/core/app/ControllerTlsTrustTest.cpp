// SPDX-License-Identifier: MIT
// TLS Settings as the controller applies them: a certificate trusted by its
// fingerprint (from the menu or from the question before secrets), the next
// connection verified by it, a changed one said with both fingerprints and
// questioned; Do not verify; a client key's passphrase asked for, masked
// and never kept; and the ports and TLS of well-known schemes.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "core/app/AppFakes.h"
#include "core/net/LookupPool.h"
#include "core/net/TlsStartup.h"
#include "support/LoopbackServer.h"
#include "support/PlacementFake.h"
#include "support/TlsServer.h"

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// Fixture around one loopback TLS server with a self-signed certificate. No extra CA file is
// handed to the connector, so what decides a session here is the pin in
// Settings.TrustedCertificates, the TlsNoVerify setting or the scripted answers in Host. Tests
// connect through Open, wait on Server for what arrived, then compare shown entries, questions and
// the stored pins.
class ControllerTrust : public ControllerFixture {
protected:
    // Compares whole entries, so text, colour and the last field must all match. The count lets a
    // test prove that a line was shown once and not repeated.
    int Count(const TShownEntry& entry) const
    {
        const std::vector<TShownEntry> all = Entries();
        return static_cast<int>(std::count(all.begin(), all.end(), entry));
    }
    // For lines whose tail varies or is long. rfind with position 0 can match at the start alone,
    // and the colour must fit too; the resulting bool adds 0 or 1.
    int CountStarting(const std::string& prefix, TColour colour) const
    {
        int n = 0;
        for (const TShownEntry& e : Entries())
            n += e.Text.rfind(prefix, 0) == 0 && e.Colour == colour;
        return n;
    }
    // The ASSERTs return from this helper, not from the calling test, so a failed connection is
    // reported and the test still runs on. Connected does not cover the server's side: callers
    // wait for its session or its bytes themselves.
    void Open(const std::string& target)
    {
        Controller().SubmitCommand(target);
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    }
    std::string Key() const { return "127.0.0.1:" + std::to_string(Server.Port()); }

    // The order of these four members matters, as they are initialised in the order of
    // declaration: the PKI issues the certificate, the fingerprint is read from its file, and the
    // server presents it.
    TestPki Pki;
    TTestCert SelfSigned = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true);
    // Computed apart from the controller, from the certificate file, so the tests compare the
    // controller's fingerprint with an independent one.
    std::string Fingerprint = OpenSslFingerprint(SelfSigned.CertFile);
    LoopbackTlsServer Server{SelfSigned};
};

TEST_F(ControllerTrust, TrustedFromTheMenuTheNextConnectionVerifiesByThePinAndSendsTheLogin)
{
    // An empty fingerprint would make the comparisons below meaningless, so the test stops here if
    // it could not be computed.
    ASSERT_FALSE(Fingerprint.empty());
    Open("tls://" + LoopbackTarget(Server.Port()));
    ASSERT_TRUE(Server.WaitForSession());
    ASSERT_TRUE(Controller().CanTrustCertificate());
    Controller().TrustCertificate();
    EXPECT_EQ(Count({"Trusted the certificate of " + Key() + " by its SHA-256 fingerprint " + Fingerprint +
                         ": the next connections to it verify by that",
                     Settings.Connect, 0}),
              1);
    // Comparing the whole map also proves that trusting added no second entry, for instance under
    // another spelling of the host.
    EXPECT_EQ(Settings.TrustedCertificates, (std::map<std::string, std::string>{{Key(), Fingerprint}}));
    EXPECT_FALSE(Controller().CanTrustCertificate()) << "nothing more to trust";
    Controller().CloseConnection();

    // Verified by the pin: the login goes without a question.
    const std::int32_t mark = Log.Count();
    Open("tls://alice:s3cret@" + LoopbackTarget(Server.Port()));
    // 25 bytes are the whole login: "USER alice" with its line end is 12, "PASS s3cret" with its
    // line end is 13.
    ASSERT_TRUE(Server.WaitForBytes(25));
    EXPECT_EQ(Server.Received(), "USER alice\r\nPASS s3cret\r\n");
    EXPECT_TRUE(Host.Questions.empty());
    EXPECT_THAT(TextsFrom(mark),
                Contains("Certificate verified: its SHA-256 fingerprint is the one trusted for " + Key()));
    EXPECT_FALSE(Controller().CanTrustCertificate());
    // Tells verification by the pin apart from verification by a certificate chain, which would
    // leave the questions just as empty.
    EXPECT_TRUE(Engine().Snapshot().TlsPeer.PinMatched);
}

TEST_F(ControllerTrust, ChangedCertificateNamesBothFingerprintsAndAsksAsForAnyUnverifiedSession)
{
    // A second self-signed certificate that no server presents; its fingerprint stands for the one
    // trusted earlier.
    const std::string old = OpenSslFingerprint(Pki.Issue("localhost", {"localhost"}, {}, true).CertFile);
    Settings.TrustedCertificates[Key()] = old;
    Host.SecretsAnswer = false;
    Open("tls://alice:s3cret@" + LoopbackTarget(Server.Port()));
    ASSERT_TRUE(Server.WaitForSession());
    EXPECT_EQ(Count({"Certificate changed for " + Key() + ": the trusted SHA-256 fingerprint is " + old +
                         ", the server's is " + Fingerprint,
                     Settings.Error, 0}),
              1)
        << testing::PrintToString(Texts());
    EXPECT_EQ(
        CountStarting(std::string(TlsVerifyFailedPrefix) + "not the certificate trusted for this server",
                      Settings.Error),
        1);
    ASSERT_EQ(Host.Questions.size(), 1u);
    EXPECT_THAT(Host.Questions[0], HasSubstr("not the certificate trusted for this server"));
    // One question was asked, and it offered to trust the certificate, even though a different pin
    // is already stored for this server.
    EXPECT_THAT(Host.TrustOffered, testing::ElementsAre(true));
    EXPECT_EQ(Count({LoginWithheldText, Settings.Error, 0}), 1);
    // Proving that nothing was sent needs a wait: the login would have followed the handshake, so
    // 200 ms without a byte counts as withheld.
    EXPECT_FALSE(Server.WaitForBytes(1, std::chrono::milliseconds(200)));

    // Trusting the new one takes the old one's place.
    Controller().TrustCertificate();
    // The pin is overwritten under the same key, so the old certificate is no longer accepted for
    // this server.
    EXPECT_EQ(Settings.TrustedCertificates.at(Key()), Fingerprint);
    EXPECT_EQ(CountStarting("Trusted the certificate of " + Key(), Settings.Connect), 1);
    EXPECT_THAT(Texts().back(), HasSubstr(" in place of " + old));
}

TEST_F(ControllerTrust, TrustFromTheQuestionStoresThePinAndSends)
{
    Host.TrustAnswer = true;
    Open("tls://alice:s3cret@" + LoopbackTarget(Server.Port()));
    ASSERT_TRUE(Server.WaitForBytes(25));
    EXPECT_EQ(Server.Received(), "USER alice\r\nPASS s3cret\r\n");
    ASSERT_EQ(Host.Questions.size(), 1u);
    EXPECT_EQ(Settings.TrustedCertificates.at(Key()), Fingerprint);
    EXPECT_EQ(CountStarting("Trusted the certificate of " + Key(), Settings.Connect), 1);
    // The answer holds for the connection, as a yes does.
    ScriptedPrompt prompt({"bob", "pw"});
    // A second secret on the same connection: the login prompt sends a password, which would raise
    // another question if the earlier answer were forgotten. The count staying at 1 shows it was
    // not.
    RunLoginPrompt(cmFtpLogin, Controller(), prompt, Settings);
    EXPECT_EQ(Host.Questions.size(), 1u);
}

TEST_F(ControllerTrust, DoNotVerifySaysSoOnEveryConnectionAndAsksNothing)
{
    Settings.TlsNoVerify = true;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Open("tls://alice:s3cret@" + LoopbackTarget(Server.Port()));
        ASSERT_TRUE(Server.WaitForBytes(25));
        // Entries are not cleared between rounds, so the count grows with them: 1 after the first
        // connection, 2 after the second.
        EXPECT_EQ(CountStarting(TlsNotVerifiedText, Settings.Error), round);
        EXPECT_FALSE(Controller().CanTrustCertificate());
        EXPECT_TRUE(Engine().Snapshot().TlsPeer.VerifyOff);
        // Verification being off is not the same as being verified: the login goes out without a
        // question, yet the peer must still report itself as unverified.
        EXPECT_FALSE(Engine().Snapshot().TlsPeer.Verified());
        Controller().CloseConnection();
        ASSERT_TRUE(Server.WaitForClientEnd());
    }
    EXPECT_TRUE(Host.Questions.empty());
    EXPECT_TRUE(Settings.TrustedCertificates.empty());
}

TEST_F(ControllerTrust, StartTlsTakesTheChoicesOfItsTime)
{
    // A local server in StartTls mode, on a port of its own. The fixture's Server and Key() play
    // no part in this test.
    LoopbackTlsServer server(SelfSigned, LoopbackTlsServer::TMode::StartTls);
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    // Trusted after the connection was made: Start TLS verifies by it.
    Settings.TrustedCertificates["127.0.0.1:" + std::to_string(server.Port())] = Fingerprint;
    // The literal holds a backslash and an n as a user would type them, since typed text goes out
    // without a line end of its own.
    Controller().SubmitCommand("STARTTLS\\n");
    // The handshake must wait for this reply. A client hello sent sooner would reach the server
    // while it still reads plain text.
    ASSERT_TRUE(Pump([&] { return !Texts().empty() && Texts().back() == "220 2.0.0 Ready to start TLS"; }));
    Controller().StartTls();
    ASSERT_TRUE(Pump([&] { return Engine().Snapshot().HasTlsPeer; }));
    EXPECT_TRUE(Engine().Snapshot().TlsPeer.Verified());
    EXPECT_EQ(CountStarting("Certificate verified: its SHA-256 fingerprint is the one trusted for 127.0.0.1:",
                            Settings.Connect),
              1);
}

// A client certificate whose key is locked by a passphrase, for a server
// that checks it.
class ControllerClientKey : public ControllerFixture {
protected:
    // The test CA is added so that Good verifies and no question about an unverified session mixes
    // with the passphrase prompts.
    void SetUp() override
    {
        ControllerFixture::SetUp();
        Settings.TlsClientCertificate = Client.CertFile;
        Settings.TlsClientKey = Client.KeyFile;
        Controller().PrepareConnector = [this](TNetConnectorIrc& c) { c.ExtraCaFile = Pki.CaFile(); };
    }
    // Looks in the shown entries and in the log file, since a secret could leak into one without
    // the other.
    bool Shown(const std::string& part) const
    {
        for (const std::string& text : Texts())
            if (text.find(part) != std::string::npos)
                return true;
        return ReadFile(Dir.File("Logs/Lintrel.log")).find(part) != std::string::npos;
    }
    // Puts the key's path where the pattern has %s. A pattern without it makes replace throw
    // std::out_of_range, which fails the test.
    std::string Prompt(const char* pattern) const
    {
        std::string text(pattern);
        text.replace(text.find("%s"), 2, Client.KeyFile);
        return text;
    }

    TestPki Pki;
    // Declared before Client, whose key is locked with it; swapping the two would use the string
    // before it is constructed.
    const std::string Passphrase = "open sesame";
    TTestCert Client = Pki.IssueClient("alice", Passphrase);
    TTestCert Good = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"});
};

TEST_F(ControllerClientKey, PassphraseIsAskedOnceMaskedAndNeverKept)
{
    // -Verify makes the server demand a client certificate, and -verify_return_error makes a bad
    // one end the handshake, so a working session proves the certificate was accepted.
    OpenSslServer server(Good, {"-Verify", "1", "-verify_return_error", "-CAfile", Pki.CaFile()});
    if (!server.Started())
        GTEST_SKIP() << "openssl s_server could not be started";
    // The first answer is wrong on purpose, so that the second prompt has to be the one that says
    // so.
    Host.Passphrases = {"not it", Passphrase};
    Controller().SubmitCommand("tls://localhost:" + std::to_string(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    EXPECT_THAT(Host.PassphrasePrompts,
                testing::ElementsAre(Prompt(PassphrasePromptText), Prompt(WrongPassphrasePromptText)));
    EXPECT_THAT(Texts(), Contains("Client certificate sent: CN = alice, O = Lintrel Tests"));
    // The server took it: the session carries lines.
    Controller().SubmitCommand("abc\\n");
    // The server sends a line back reversed, so "cba" proves the data went both ways.
    ASSERT_TRUE(Pump([&] { return !Texts().empty() && Texts().back() == "cba"; }))
        << testing::PrintToString(Texts());
    Controller().CloseConnection();

    // Kept for the run: the next session asks nothing.
    LoopbackTlsServer plain(Good);
    Controller().SubmitCommand("tls://localhost:" + std::to_string(plain.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    // Still the two prompts of the first session: the passphrase stays in memory between
    // connections, though it is not written anywhere.
    EXPECT_EQ(Host.PassphrasePrompts.size(), 2u);
    EXPECT_THAT(Texts(), Contains("Client certificate not sent: the server did not ask for one"));
    Controller().CloseConnection();

    // Neither in the log, its files nor the settings.
    EXPECT_FALSE(Shown(Passphrase));
    EXPECT_FALSE(Shown("not it"));
    FakeWindow placement;
    ASSERT_FALSE(SaveSettings(Settings, Dir.File("lintrel.ini"), placement));
    const std::string ini = ReadFile(Dir.File("lintrel.ini"));
    // Checked first, to show that the file was written and holds the client key setting; an empty
    // file would pass the next check for the wrong reason.
    EXPECT_THAT(ini, HasSubstr("ClientKey=" + Client.KeyFile));
    EXPECT_THAT(ini, Not(HasSubstr(Passphrase)));
}

TEST_F(ControllerClientKey, NoPassphraseOrAWrongOneThriceMakesNoConnection)
{
    struct TCase {
        const char* Name;
        std::deque<std::optional<std::string>> Answers;
        std::size_t Prompts;
        std::string Line;
    };
    // No answer means the user cancelled, which ends the attempt after one prompt. The second case
    // has four answers for three prompts, so "d" stays unused and shows where the asking stops.
    const TCase cases[] = {
        {"Cancel", {std::nullopt}, 1, "No connection was made: no passphrase was given for the client key "},
        {"WrongThrice",
         {"a", "b", "c", "d"},
         3,
         "No connection was made: the client certificate cannot be used: the passphrase does not open the "
         "client key "},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        Host.Passphrases = tc.Answers;
        Host.PassphrasePrompts.clear();
        const std::int32_t mark = Log.Count();
        Controller().SubmitCommand("tls://127.0.0.1:9");
        // Checked without pumping events: the refusal happens inside SubmitCommand, so nothing
        // needs to listen on the port.
        EXPECT_TRUE(Controller().Idle());
        EXPECT_EQ(Host.PassphrasePrompts.size(), tc.Prompts);
        // Exactly one line, so not even the start of a connection attempt was logged.
        EXPECT_EQ(TextsFrom(mark), std::vector<std::string>{tc.Line + Client.KeyFile});
        EXPECT_EQ(Entries().back().Colour, Settings.Error);
        EXPECT_EQ(Host.Busy, 0);
        // Up brings the target back, to try again.
        EXPECT_EQ(Settings.RecentCommands.back(), "tls://127.0.0.1:9");
    }
}

TEST_F(ControllerClientKey, BrokenClientCertificateMakesNoConnectionAndSaysWhy)
{
    // Bob's key beside Alice's certificate. It has no passphrase, so the mismatch is the sole
    // obstacle.
    Settings.TlsClientKey = Pki.IssueClient("bob").KeyFile;
    Controller().SubmitCommand("tls://127.0.0.1:9");
    EXPECT_TRUE(Controller().Idle());
    EXPECT_TRUE(Host.PassphrasePrompts.empty()) << "a key that does not fit asks nothing";
    EXPECT_THAT(Texts().back(),
                testing::StartsWith("No connection was made: the client certificate cannot be "
                                    "used: the client key "));
    EXPECT_THAT(Texts().back(), HasSubstr("does not belong to the certificate"));
    // A plain connection needs no client certificate, and asks for nothing.
    LoopbackTcpServer plain;
    Controller().SubmitCommand(LoopbackTarget(plain.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Connected());
}

// Targets with a scheme of their own port, watched until the attempt starts.
class ControllerSchemes : public ControllerFixture {
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        // No lookup ever answers: the attempt stays where it began.
        Controller().PrepareConnector = [this](TNetConnectorIrc& c) {
            // The same unfinished lookup is returned for any host, which holds the attempt open
            // while the connector's port and TLS flag are read. The targets use a name, not a
            // numeric address, so that there is something to look up.
            c.StartLookup = [this](const std::string&, int) { return Never; };
        };
    }
    std::shared_ptr<TLookup> Never = std::make_shared<TLookup>();
};

TEST_F(ControllerSchemes, KnownSchemesBringTheirPortAndTheTlsOnesTls)
{
    struct TCase {
        const char* Text;
        std::uint16_t Port;
        bool Tls;
    };
    const TCase cases[] = {
        {"https://localhost/", 443, true},
        {"HTTPS://localhost", 443, true},
        {"https://localhost:8443/index.html", 8443, true},
        {"http://localhost/", 80, false},
        {"imaps://bob@localhost", 993, true},
        {"imap://localhost", 143, false},
        {"submission://localhost", 587, false},
        {"ircs://localhost", 6697, true},
        {"redis://localhost", 6379, false},
        {"ldaps://localhost", 636, true},
        // A scheme not known keeps the last port, as no scheme does.
        {"tcp://localhost", 7, false},
        {"localhost", 7, false},
        {"tls://localhost", 7, true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Text);
        Settings.LastPort = 7;
        const std::int32_t mark = Log.Count();
        Controller().SubmitCommand(tc.Text);
        ASSERT_TRUE(Controller().Connecting());
        ASSERT_FALSE(TextsFrom(mark).empty());
        EXPECT_EQ(TextsFrom(mark)[0],
                  "Starting connection attempt to server: localhost:" + std::to_string(tc.Port));
        EXPECT_EQ(Settings.LastPort, tc.Port);
        ASSERT_NE(Engine().Connector(), nullptr);
        EXPECT_EQ(Engine().Connector()->Port, tc.Port);
        EXPECT_EQ(Engine().Connector()->Tls, tc.Tls);
        // Ends the pending attempt, so the next target starts from idle.
        Controller().CloseConnection();
    }

    // Reconnect goes back to the scheme's port over TLS.
    Controller().SubmitCommand("https://localhost/");
    Controller().CloseConnection();
    // Only host and port are passed, so TLS has to come from what the controller remembers of the
    // last target.
    Controller().ConnectTo(Settings.LastServer, Settings.LastPort);
    ASSERT_NE(Engine().Connector(), nullptr);
    EXPECT_EQ(Engine().Connector()->Port, 443);
    EXPECT_TRUE(Engine().Connector()->Tls);
    Controller().CloseConnection();

    // A TLS scheme without a host tries nothing.
    const std::int32_t mark = Log.Count();
    Controller().SubmitCommand("https://");
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(TextsFrom(mark), std::vector<std::string>{"No host found in target: https://"});
}

} // namespace
