// SPDX-License-Identifier: MIT
#include "core/net/ServerConnectors.h"
#include "core/net/TlsTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/net/ConnectorRecorder.h"
#include "support/LoopbackServer.h"
#include "support/TlsServer.h"

using testing::MatchesRegex;

namespace {

using Clock = std::chrono::steady_clock;

// Serves the connector until done() holds or the time is up.
bool Serve(TNetConnector& c, const std::function<bool()>& done,
           std::chrono::milliseconds timeout = kLoopbackWait)
{
    // The end is fixed once, so the timeout bounds the whole wait and not each turn of the loop.
    const auto end = Clock::now() + timeout;
    while (!done()) {
        // The clock is read after done(), so a condition met in the last turn still counts when
        // the time has run out.
        if (Clock::now() >= end)
            return false;
        c.WaitAndHandle(10);
    }
    return true;
}

// Where the stream is cut into data events depends on timing, so tests compare the joined bytes
// and not single events.
std::string Received(const TRecorder& r)
{
    std::string bytes;
    for (const TEvent& e : r.Events)
        if (e.What == 'D')
            bytes += e.Text;
    return bytes;
}

// Data events are left out and the order is kept, so positions in the result do not shift when
// data arrives between status lines. The lines are copies and outlive a clear of r.Events.
std::vector<TEvent> StatusLines(const TRecorder& r)
{
    std::vector<TEvent> lines;
    for (const TEvent& e : r.Events)
        if (e.What == 'S')
            lines.push_back(e);
    return lines;
}

// MatchesRegex must match the whole text. TLS 1.2 and 1.3 both pass, because the two peers agree
// on one of them at run time.
const char* const kSessionLine = "TLS session: TLSv1\\.[23] \\| Cipher: [A-Z0-9_-]+";
const char* const kValidity = "Certificate valid from 20[0-9-]+ [0-9:]+Z until 20[0-9-]+ [0-9:]+Z";

// GoogleTest builds a new fixture for each test, so a test may move or rename the CA file without
// disturbing the others.
class TlsTest : public testing::Test {
protected:
    // Must stay above Good: members are initialized in the order of declaration, and Good is
    // issued from this one.
    TestPki Pki;
    // For "localhost" and 127.0.0.1, from the test CA.
    TTestCert Good = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1", "::1"});
};

} // namespace

TEST_F(TlsTest, VerifiedSessionReportsItselfAndCarriesTheDecryptedStream)
{
    struct TCase {
        std::string Host;
        std::string ServerName; // an address is never sent as one
        int Family;
    };
    for (const TCase& tc : {TCase{"localhost", "localhost", AF_INET}, TCase{"127.0.0.1", "", AF_INET},
                            TCase{"::1", "", AF_INET6}}) {
        SCOPED_TRACE(tc.Host);
        LoopbackTlsServer server(Good, LoopbackTlsServer::TMode::Tls, tc.Family);
        TRecorder r;
        // The IRC connector is needed for the end of the test, where a PING has to be answered
        // without the test sending anything.
        TNetConnectorIrc c;
        r.Attach(c);
        c.Tls = true;
        // The test CA is not among the system's authorities. Without this line the session would
        // still open, but end in the error line that the UnknownAuthority case below expects.
        c.ExtraCaFile = Pki.CaFile();
        ASSERT_TRUE(c.Connect(tc.Host, server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
        ASSERT_TRUE(server.WaitForSession());
        EXPECT_EQ(server.ServerName(), tc.ServerName);

        const std::vector<TEvent> lines = StatusLines(r);
        ASSERT_GE(lines.size(), 8u) << testing::PrintToString(r.Events);
        // Six lines describe the session, and counting from the end keeps the checks independent
        // of how many lines came before. With 8 lines t is 2: the latency line is at 1 and the
        // verification result at 7.
        const std::size_t t = lines.size() - 6; // the latency line comes before the session's
        EXPECT_THAT(lines[t - 1].Text, MatchesRegex("Connection accepted by the server\\. .*"));
        EXPECT_THAT(lines[t].Text, MatchesRegex(kSessionLine));
        EXPECT_EQ(lines[t + 1],
                  Status("Certificate subject: CN = localhost, O = Lintrel Tests", TStatusKind::Information));
        EXPECT_EQ(lines[t + 2], Status("Certificate issuer: CN = Lintrel Test CA, O = Lintrel Tests",
                                       TStatusKind::Information));
        EXPECT_THAT(lines[t + 3].Text, MatchesRegex(kValidity));
        // The expected value is worked out from the certificate file and not taken from the
        // connector, so the two can disagree.
        const std::string fingerprint = OpenSslFingerprint(Good.CertFile);
        ASSERT_FALSE(fingerprint.empty());
        EXPECT_EQ(lines[t + 4],
                  Status("Certificate SHA-256 fingerprint: " + fingerprint, TStatusKind::Information));
        EXPECT_EQ(lines[t + 5],
                  Status("Certificate verified: issued by a trusted authority and valid for " + tc.Host,
                         TStatusKind::Information));
        ASSERT_NE(c.TlsPeer(), nullptr);
        EXPECT_TRUE(c.TlsPeer()->Verified());
        EXPECT_THAT(c.TlsSummary(), MatchesRegex("TLSv1\\.[23] \\| [A-Z0-9_-]+"));
        // From here on the recorder holds just what follows the session report, which the size
        // check over all events below relies on.
        r.Events.clear();

        // Both ways decrypted: what the user typed, what the server wrote,
        // in chunks no larger than the buffer, and the PING reply too.
        c.AppendCrLf = true;
        // The backslash and t become one tab and AppendCrLf adds two bytes: 5 + 1 + 5 + 2 = 13.
        EXPECT_EQ(c.Send("hello\\tthere"), 13);
        ASSERT_TRUE(server.WaitForBytes(13));
        EXPECT_EQ(server.Received(), "hello\tthere\r\n");
        std::string payload;
        // The lines add up to 31890 bytes. At 4095 bytes at most per event that takes eight events
        // or more, so the joining of chunks is really exercised.
        for (int i = 0; i < 3000; ++i)
            payload += "line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(server.Send(payload));
        ASSERT_TRUE(Serve(c, [&] { return Received(r).size() >= payload.size(); }));
        // Compared inside EXPECT_TRUE, so a mismatch does not print both long strings.
        EXPECT_TRUE(Received(r) == payload);
        for (const TEvent& e : r.Events)
            EXPECT_LE(e.Text.size(), 4095u);
        ASSERT_TRUE(server.Send("PING :tls\r\n"));
        // The server's record keeps growing, so the 13 bytes sent earlier are counted along with
        // the 11 of the PONG line.
        ASSERT_TRUE(Serve(c, [&] { return server.Received().size() >= 13 + 11; }));
        EXPECT_EQ(server.Received(), "hello\tthere\r\nPONG :tls\r\n");
        EXPECT_EQ(r.BadCalls, 0);

        // The session ends with its close_notify before the socket closes.
        EXPECT_TRUE(c.Disconnect());
        ASSERT_TRUE(server.WaitForClientEnd());
        EXPECT_TRUE(server.Goodbye());
    }
}

// The outcome of verification is reported, not enforced: Connect succeeds in each case, and the
// reasons can be read from the error line as well as from the peer's data.
TEST_F(TlsTest, FailedVerificationIsAnErrorLineAndTheSessionStaysOpen)
{
    struct TCase {
        const char* Name;
        TTestCert Cert;
        std::string Host;
        // When false, ExtraCaFile stays unset and the issuer of the certificate cannot be found.
        bool TrustTestCa;
        std::string Reason;
    };
    // The reasons are OpenSSL's own wording. The first four rows have one cause each: the
    // self-signed certificate has the right name, for example, and the WrongAddress one lists no
    // address, so its host name does not cover 127.0.0.1. The last row combines two causes.
    const TCase cases[] = {
        {"SelfSigned", Pki.Issue("localhost", {"localhost"}, {}, true), "localhost", true,
         "self-signed certificate"},
        {"WrongHostName", Pki.Issue("other.test", {"other.test"}, {}), "localhost", true,
         "hostname mismatch"},
        {"WrongAddress", Pki.Issue("localhost", {"localhost"}, {}), "127.0.0.1", true, "IP address mismatch"},
        // Each reason once, in the order OpenSSL found them.
        {"UnknownAuthority", Good, "localhost", false,
         "unable to get local issuer certificate; unable to verify the first certificate"},
        {"UnknownAuthorityAndWrongName", Pki.Issue("other.test", {"other.test"}, {}), "localhost", false,
         "unable to get local issuer certificate; hostname mismatch; unable to verify the first certificate"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        LoopbackTlsServer server(tc.Cert);
        TRecorder r;
        TNetConnector c;
        r.Attach(c);
        c.Tls = true;
        if (tc.TrustTestCa)
            c.ExtraCaFile = Pki.CaFile();
        ASSERT_TRUE(c.Connect(tc.Host, server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
        ASSERT_FALSE(r.Events.empty());
        // The error line takes the last place, where a verified session has its "Certificate
        // verified" line.
        EXPECT_EQ(r.Events.back(), Status(TlsVerifyFailedPrefix + tc.Reason, TStatusKind::Error));
        ASSERT_NE(c.TlsPeer(), nullptr);
        EXPECT_FALSE(c.TlsPeer()->Verified());
        EXPECT_EQ(ProblemText(*c.TlsPeer()), tc.Reason);

        // A debugging tool talks to test servers: the session is usable.
        EXPECT_EQ(c.Phase(), TConnectPhase::Connected);
        EXPECT_EQ(c.Send("still here"), 10);
        ASSERT_TRUE(server.WaitForBytes(10));
        EXPECT_EQ(server.Received(), "still here");
    }
}

TEST_F(TlsTest, HandshakeThatCannotCompleteFailsTheAttemptInTime)
{
    struct TCase {
        const char* Name;
        LoopbackTlsServer::TMode Mode;
        std::string Line;
    };
    const TCase cases[] = {
        {"ServerClosesDuringHandshake", LoopbackTlsServer::TMode::CloseDuringHandshake,
         "TLS handshake failed: the server closed the connection"},
        {"ServerNeverAnswers", LoopbackTlsServer::TMode::Silent,
         "TLS handshake failed: no answer within 300 ms"},
    };
    // The trust store is read once per process, before the first session:
    // not a step of the handshake.
    std::string error;
    ASSERT_TRUE(PrepareTlsContext(Pki.CaFile(), error)) << error;
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        LoopbackTlsServer server(Good, tc.Mode);
        TRecorder r;
        TNetConnector c;
        r.Attach(c);
        c.Tls = true;
        c.ExtraCaFile = Pki.CaFile();
        c.HandshakeTimeoutMs = 300;
        // Start returns while the attempt is still under way, which lets the loop below drive and
        // time each step itself.
        ASSERT_TRUE(c.Start("127.0.0.1", server.Port(), TProtocol::Tcp));
        // The handshake never blocks: each step returns at once.
        const auto t0 = Clock::now();
        int steps = 0;
        // The five seconds just keep a stuck attempt from hanging the test; the real limit is
        // checked after the loop.
        while (c.Attempting() && Clock::now() - t0 < std::chrono::seconds(5)) {
            const auto s0 = Clock::now();
            c.WaitAndHandle(0);
            // The limit lies well below the 300 ms handshake timeout, so a step that slept until
            // the timeout would be noticed.
            EXPECT_LT(Clock::now() - s0, std::chrono::milliseconds(100));
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(c.Phase(), TConnectPhase::Closed);
        EXPECT_EQ(c.Socket, -1);
        // Searched for among all events, because its position is not part of what is tested.
        EXPECT_NE(std::find(r.Events.begin(), r.Events.end(), Status(tc.Line, TStatusKind::Error)),
                  r.Events.end())
            << testing::PrintToString(r.Events);
        EXPECT_EQ(c.TlsPeer(), nullptr);
        // More than one step shows that the attempt was carried on from call to call and did not
        // end inside the first.
        EXPECT_GT(steps, 1);
    }
}

TEST_F(TlsTest, SessionThatCannotBeSetUpFailsTheAttemptAndIsNotRemembered)
{
    LoopbackTlsServer server(Good);
    // Nothing exists at this path until the rename further down puts the CA file there.
    const std::string missing = Pki.CaFile() + ".missing";
    std::string error;
    EXPECT_FALSE(PrepareTlsContext(missing, error));
    EXPECT_FALSE(error.empty());
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    c.Tls = true;
    c.ExtraCaFile = missing;
    // The server is listening, so it is the TLS setup that makes Connect fail.
    EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    EXPECT_EQ(c.Socket, -1);
    const std::vector<TEvent> lines = StatusLines(r);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const TEvent& e) {
                                // With a start position of 0, rfind tests for a prefix. The rest
                                // of the line is left open, and the count of 1 also rules out a
                                // repeated report.
                                return e.Text.rfind("TLS could not be set up: ", 0) == 0 &&
                                       e.Kind == TStatusKind::Error;
                            }),
              1)
        << testing::PrintToString(r.Events);

    // Once the file is there, the next session is made with it.
    ASSERT_EQ(std::rename(Pki.CaFile().c_str(), missing.c_str()), 0);
    c.ExtraCaFile = missing;
    // The same connector and the same path are used again, so a failure kept in either the
    // connector or the shared context would show here.
    ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
    ASSERT_NE(c.TlsPeer(), nullptr);
    EXPECT_TRUE(c.TlsPeer()->Verified());
}

// Follows one connection from a clear greeting through the upgrade to encrypted traffic and the
// server's close. The order matters: the greeting is read first, so that the bytes waiting later
// are the answer to STARTTLS alone.
TEST_F(TlsTest, StartTlsTurnsTheOpenConnectionIntoTls)
{
    LoopbackTlsServer server(Good, LoopbackTlsServer::TMode::StartTls);
    // Keeps the handshake open long enough for the state checks and the early Send below to fall
    // inside it.
    server.HandshakeDelayMs = 200;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    c.ExtraCaFile = Pki.CaFile();
    ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp));
    ASSERT_TRUE(Serve(c, [&] { return Received(r) == "220 lintrel.test ready\r\n"; }));
    EXPECT_EQ(c.TlsPeer(), nullptr);
    r.Events.clear();

    // The user sends the protocol's command by hand; the server's answer is
    // still unread when TLS starts, and is read in the clear first.
    EXPECT_EQ(c.Send("STARTTLS\\n"), 10);
    // The server's answer, "220 2.0.0 Ready to start TLS" with its CR LF, is 30 bytes long. The
    // connector is not served here, so the answer is still unread when StartTls is called. Taken
    // for handshake data, it would break the session.
    ASSERT_TRUE(WaitForWaiting(c, 30));
    ASSERT_TRUE(c.StartTls());
    EXPECT_TRUE(c.TlsHandshaking());
    // An upgrade is not a connection attempt, so code that waits on Attempting() does not wait for
    // this handshake.
    EXPECT_FALSE(c.Attempting());
    EXPECT_FALSE(c.StartTls());
    // A line typed during the handshake waits for the session.
    EXPECT_EQ(c.Send("EHLO me\\n"), 9);
    // TlsPeer() stays null until the session is up, which makes it the sign that the handshake is
    // over.
    ASSERT_TRUE(Serve(c, [&] { return c.TlsPeer() != nullptr; }));
    ASSERT_TRUE(server.WaitForBytes(9));
    // The server keeps clear and decrypted bytes apart. The typed line turning up in the second
    // record shows that it was held back and not sent in the clear.
    EXPECT_EQ(server.PlainReceived(), "STARTTLS\r\n");
    EXPECT_EQ(server.Received(), "EHLO me\r\n");
    EXPECT_EQ(server.ServerName(), "localhost");

    // One data event for the clear answer, then the six session lines.
    ASSERT_GE(r.Events.size(), 7u);
    EXPECT_EQ(r.Events[0], Data("220 2.0.0 Ready to start TLS\r\n"));
    EXPECT_THAT(r.Events[1].Text, MatchesRegex(kSessionLine));
    EXPECT_EQ(r.Events.back(),
              Status("Certificate verified: issued by a trusted authority and valid for localhost",
                     TStatusKind::Information));
    r.Events.clear();
    ASSERT_TRUE(server.Send("250 hello\r\n"));
    ASSERT_TRUE(Serve(c, [&] { return !r.Events.empty(); }));
    EXPECT_EQ(r.Events, std::vector<TEvent>{Data("250 hello\r\n")});

    // Once is enough; the end of the session is seen as over TCP.
    EXPECT_FALSE(c.StartTls());
    ASSERT_TRUE(server.Close());
    ASSERT_TRUE(Serve(c, [&] { return c.PeerEnded(); }));
    EXPECT_EQ(r.Events.back(), Status(ClosedByServerText, TStatusKind::Error));
    // The server's end is reported but does not close the connector: the phase stays Connected.
    EXPECT_EQ(c.Phase(), TConnectPhase::Connected);
}

// A refusal returns false and leaves the connection as it was, still Connected and in the clear.
TEST_F(TlsTest, StartTlsIsRefusedWhereItCannotWork)
{
    // Over UDP, and while bytes still wait to go out in the clear.
    LoopbackUdpServer udp;
    TNetConnector u;
    ASSERT_TRUE(u.Connect("127.0.0.1", udp.Port(), TProtocol::Udp));
    EXPECT_FALSE(u.StartTls());

    LoopbackTcpServer tcp;
    // With a peer that does not read, the system's buffers fill up and the rest has to queue in
    // the connector.
    tcp.StopReading();
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", tcp.Port(), TProtocol::Tcp));
    const std::string block(1 << 20, 'q');
    // How many blocks of 1 MiB this takes depends on the system's buffers. A failed Send ends the
    // test here, where the loop might otherwise never finish.
    while (c.QueuedBytes() == 0)
        ASSERT_NE(c.Send(block), -1);
    r.Events.clear();
    EXPECT_FALSE(c.StartTls());
    ASSERT_EQ(r.Events.size(), 1u);
    // The number of bytes left over varies from run to run, so the pattern accepts any.
    EXPECT_THAT(r.Events[0].Text,
                MatchesRegex("Start TLS: [0-9]+ bytes still wait to be sent in the clear; .*"));
    EXPECT_EQ(r.Events[0].Kind, TStatusKind::Error);
    EXPECT_FALSE(c.TlsHandshaking());
    EXPECT_EQ(c.Phase(), TConnectPhase::Connected);
}

// Unlike a failed verification, a handshake that breaks down leaves no usable stream, so the
// connector closes the socket.
TEST_F(TlsTest, FailedStartTlsHandshakeEndsTheConnection)
{
    // A plain server that answers the client hello with text.
    LoopbackTcpServer server;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    ASSERT_TRUE(server.WaitForPeer());
    r.Events.clear();
    ASSERT_TRUE(c.StartTls());
    // The first byte from the client shows that its hello is on the way, so the text arrives as
    // the reply to it.
    ASSERT_TRUE(server.WaitForBytes(1));
    ASSERT_TRUE(server.Send("500 what?\r\n"));
    ASSERT_TRUE(Serve(c, [&] { return c.Phase() == TConnectPhase::Closed; }));
    ASSERT_FALSE(r.Events.empty());
    // OpenSSL's error line has a hexadecimal code, the library and an empty field before the
    // reason, which is left open here. Being the first event, it also shows that the server's text
    // was not passed on as data.
    EXPECT_THAT(r.Events[0].Text, MatchesRegex("TLS handshake failed: error:[0-9A-F]+:SSL routines::.+"));
    EXPECT_EQ(r.Events[0].Kind, TStatusKind::Error);
    EXPECT_EQ(c.Socket, -1);
}

TEST_F(TlsTest, OpenSslServerIsASecondPeer)
{
    OpenSslServer server(Good);
    // A machine without a working openssl command skips the test and does not fail it.
    if (!server.Started())
        GTEST_SKIP() << "openssl s_server could not be started";
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    c.Tls = true;
    c.ExtraCaFile = Pki.CaFile();
    ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events.back(),
              Status("Certificate verified: issued by a trusted authority and valid for localhost",
                     TStatusKind::Information));
    r.Events.clear();
    // Its -rev mode sends each line back reversed.
    EXPECT_EQ(c.Send("hello tls\\n"), 11);
    // The reply may come in pieces, so its line feed marks the end. That line end is not reversed
    // with the text and comes back without the CR.
    ASSERT_TRUE(Serve(c, [&] { return Received(r).find('\n') != std::string::npos; }));
    EXPECT_EQ(Received(r), "slt olleh\n");
    EXPECT_TRUE(c.Disconnect());
}
