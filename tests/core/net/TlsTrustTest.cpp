// SPDX-License-Identifier: MIT
// The TLS choices beyond the defaults, through the connector against real
// peers: authorities of a CA file or folder, client certificates (openssl
// s_server checking them with -Verify), keys with a passphrase, the server
// name, ALPN, the lowest version, certificates trusted by their fingerprint
// and Do not verify; and the contexts the trust stores make.

#include "core/net/TlsTrust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/net/ConnectorRecorder.h"
#include "core/net/ServerConnectors.h"
#include "core/net/TlsStartup.h"
#include "core/net/TlsTransport.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TlsServer.h"

using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the connector's event handling in short turns until done() holds. done() is asked before
// the clock, so a condition that already holds returns true without handling anything, even with a
// timeout of zero; false means the deadline passed first.
bool Serve(TNetConnector& c, const std::function<bool()>& done,
           std::chrono::milliseconds timeout = kLoopbackWait)
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        c.WaitAndHandle(10);
    }
    return true;
}

// Joins the data events in the order they were recorded, since one line may arrive in several
// pieces. Clearing r.Events starts the count afresh.
std::string Received(const TRecorder& r)
{
    std::string bytes;
    for (const TEvent& e : r.Events)
        if (e.What == 'D')
            bytes += e.Text;
    return bytes;
}

// Text and kind must both match in the same event: the right words logged as an error do not count
// as information.
bool HasStatus(const TRecorder& r, const std::string& text, TStatusKind kind)
{
    for (const TEvent& e : r.Events)
        if (e.What == 'S' && e.Text == text && e.Kind == kind)
            return true;
    return false;
}

// The status line that starts with prefix; "" when none does.
std::string StatusStarting(const TRecorder& r, const std::string& prefix)
{
    // rfind with position 0 can match only at the start of the text, so a prefix further in is not
    // found. The earliest matching event wins.
    for (const TEvent& e : r.Events)
        if (e.What == 'S' && e.Text.rfind(prefix, 0) == 0)
            return e.Text;
    return {};
}

// A null passphrase means that none was given, which is not the same as an empty one. The check is
// an EXPECT because ASSERT needs a function returning void; after a failed load the caller goes on
// without a usable identity, and the test is already marked as failed.
TTlsChoices WithIdentity(const TTestCert& cert, const std::string* passphrase = nullptr)
{
    const TIdentityLoad load = LoadTlsIdentity(cert.CertFile, cert.KeyFile, passphrase);
    EXPECT_EQ(load.Outcome, TIdentityLoad::Loaded) << load.Error;
    TTlsChoices choices;
    choices.Identity = load.Identity;
    return choices;
}

// GoogleTest builds a new fixture for each test, so certificates and files made in one test are
// not seen by the next.
class TlsTrustTest : public testing::Test {
protected:
    // Must stay declared before Good: members are initialised in the order of declaration, and
    // Good is issued by this object.
    TestPki Pki;
    TTestCert Good = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"});
    TempDir Dir;
};

} // namespace

TEST(TlsChoicesText, VersionsAlpnListsKeysAndFingerprints)
{
    struct TVersion {
        const char* Text;
        std::optional<TTlsMinVersion> Version;
    };
    // Blanks around the version, a "TLSv" or "tls" before it and either letter case are accepted,
    // but the rest must match whole: " 1.3 " gives Tls13 while "1.3x" gives nothing. A version
    // below 1.2 is refused like any unknown text.
    for (const TVersion& v :
         {TVersion{"1.2", TTlsMinVersion::Tls12}, TVersion{" 1.3 ", TTlsMinVersion::Tls13},
          TVersion{"TLSv1.3", TTlsMinVersion::Tls13}, TVersion{"tls1.2", TTlsMinVersion::Tls12},
          TVersion{"1.1", std::nullopt}, TVersion{"", std::nullopt}, TVersion{"1.3x", std::nullopt},
          TVersion{"TLS", std::nullopt}}) {
        SCOPED_TRACE(v.Text);
        EXPECT_EQ(ParseTlsMinVersion(v.Text), v.Version);
    }
    EXPECT_STREQ(TlsMinVersionText(TTlsMinVersion::Tls13), "1.3");

    struct TAlpn {
        std::string Text;
        bool Ok;
        std::vector<std::string> Protocols;
    };
    // Blank text is a valid list with no protocols, while an empty item beside a comma is an
    // error. ALPN stores the length of a name in one byte, so 255 characters pass and 256 do not.
    const TAlpn lists[] = {
        {"h2,http/1.1", true, {"h2", "http/1.1"}},
        {" h2 , http/1.1 ", true, {"h2", "http/1.1"}},
        {"", true, {}},
        {"  ", true, {}},
        {"h2,", false, {}},
        {",h2", false, {}},
        {"h2,,x", false, {}},
        {std::string(255, 'a'), true, {std::string(255, 'a')}},
        {std::string(256, 'a'), false, {}},
    };
    for (const TAlpn& a : lists) {
        SCOPED_TRACE(a.Text);
        // Starts with an old entry to show that the parser replaces the list, also when it refuses
        // the text: "h2," must leave it empty, neither with "left over" nor with the "h2" read so
        // far.
        std::vector<std::string> protocols{"left over"};
        std::string error;
        EXPECT_EQ(ParseAlpnList(a.Text, protocols, error), a.Ok);
        EXPECT_EQ(protocols, a.Protocols);
        // The error text is set exactly when the list is refused.
        EXPECT_EQ(error.empty(), a.Ok);
    }
    // The blank after the comma does no harm when the text is parsed again, as the parser trims
    // each name.
    EXPECT_EQ(AlpnListText({"h2", "http/1.1"}), "h2, http/1.1");

    // The host is put in lower case, so a certificate trusted under one spelling is found under
    // another. An IPv6 address gets no brackets; the port is what follows the last colon.
    EXPECT_EQ(TrustedCertificateKey("LocalHost", 4433), "localhost:4433");
    EXPECT_EQ(TrustedCertificateKey("::1", 443), "::1:443");
    // Colons and letter case do not count in the comparison, but two empty fingerprints are not
    // the same: a pin that was never set must not match a fingerprint that could not be had.
    EXPECT_TRUE(SameFingerprint("AB:CD:01", "ab:cd:01"));
    EXPECT_TRUE(SameFingerprint("ABCD01", "ab:cd:01"));
    EXPECT_FALSE(SameFingerprint("AB:CD:01", "AB:CD:02"));
    EXPECT_FALSE(SameFingerprint("", ""));
}

TEST_F(TlsTrustTest, ClientIdentitiesLoadOrSayWhy)
{
    const std::string pass = "correct horse";
    const TTestCert plain = Pki.IssueClient("plain client");
    const TTestCert locked = Pki.IssueClient("locked client", pass);
    const TTestCert other = Pki.IssueClient("other client");
    // The certificate and its key in one file, as many tools write them.
    const std::string combined = Dir.File("combined.pem");
    // The key comes first here, so the loader has to find the certificate behind another PEM
    // block.
    ASSERT_TRUE(WriteFile(combined, ReadFile(plain.KeyFile) + ReadFile(plain.CertFile)));
    const std::string wrong = "wrong horse";
    const std::string empty;

    struct TCase {
        const char* Name;
        std::string Cert;
        std::string Key;
        // Null stands for no passphrase given, and then a locked key yields NeedsPassphrase. A
        // pointer to an empty string is an answer, though a wrong one, and yields WrongPassphrase.
        // The strings pointed to are locals that outlive the table.
        const std::string* Passphrase;
        TIdentityLoad::TOutcome Outcome;
        // HasSubstr("") matches any text, so a row with "" here says nothing about the error.
        std::string Error; // a part of it
    };
    // An empty Key makes the loader look for the key in the certificate's file: that works for the
    // combined file and fails with "no private key" for one holding the certificate alone.
    const TCase cases[] = {
        {"PlainKey", plain.CertFile, plain.KeyFile, nullptr, TIdentityLoad::Loaded, ""},
        {"PlainKeyPassphraseUnused", plain.CertFile, plain.KeyFile, &pass, TIdentityLoad::Loaded, ""},
        {"KeyInTheCertificatesFile", combined, "", nullptr, TIdentityLoad::Loaded, ""},
        {"LockedWithoutPassphrase", locked.CertFile, locked.KeyFile, nullptr, TIdentityLoad::NeedsPassphrase,
         ""},
        {"LockedRightPassphrase", locked.CertFile, locked.KeyFile, &pass, TIdentityLoad::Loaded, ""},
        {"LockedWrongPassphrase", locked.CertFile, locked.KeyFile, &wrong, TIdentityLoad::WrongPassphrase,
         "the passphrase does not open the client key"},
        {"LockedEmptyPassphrase", locked.CertFile, locked.KeyFile, &empty, TIdentityLoad::WrongPassphrase,
         ""},
        {"KeyOfAnotherCertificate", plain.CertFile, other.KeyFile, nullptr, TIdentityLoad::Failed,
         "does not belong to the certificate"},
        {"NoKeyInTheCertificatesFile", plain.CertFile, "", nullptr, TIdentityLoad::Failed, "no private key"},
        {"KeyFileGivenAsCertificate", plain.KeyFile, plain.KeyFile, nullptr, TIdentityLoad::Failed,
         "no certificate in the PEM file"},
        {"MissingCertificate", Dir.File("none.pem"), "", nullptr, TIdentityLoad::Failed,
         "cannot be read: No such file or directory"},
        {"MissingKey", plain.CertFile, Dir.File("none.key"), nullptr, TIdentityLoad::Failed,
         "the client key " + Dir.File("none.key") + " cannot be read"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        const TIdentityLoad load = LoadTlsIdentity(tc.Cert, tc.Key, tc.Passphrase);
        EXPECT_EQ(load.Outcome, tc.Outcome) << load.Error;
        // Callers can go by the pointer: it is set for Loaded and null for the other outcomes.
        EXPECT_EQ(load.Identity != nullptr, tc.Outcome == TIdentityLoad::Loaded);
        EXPECT_THAT(load.Error, HasSubstr(tc.Error));
        if (load.Identity) {
            // MatchesRegex has to match the whole subject, so nothing may stand before CN or after
            // O. The ".*" takes "plain" or "locked".
            EXPECT_THAT(IdentitySubject(*load.Identity), MatchesRegex("CN = .* client, O = Lintrel Tests"));
        }
    }
}

TEST_F(TlsTrustTest, ClientCertificateCheckedByOpenSslServer)
{
    const std::string pass = "s3cret pass";
    const TTestCert client = Pki.IssueClient("alice", pass);
    // -Verify: the server asks for a certificate and refuses to go on without
    // one that the test CA signed.
    OpenSslServer server(Good, {"-Verify", "1", "-verify_return_error", "-CAfile", Pki.CaFile()});
    if (!server.Started())
        GTEST_SKIP() << "openssl s_server could not be started";
    // Declared before the connector, so it is destroyed after it and outlives the connector it is
    // attached to.
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Tls = true;
    // The server's certificate comes from the test CA, which the system's stores do not hold; this
    // file is what lets it verify.
    c.ExtraCaFile = Pki.CaFile();
    c.TlsChoices = WithIdentity(client, &pass);
    ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
    EXPECT_TRUE(
        HasStatus(r, "Client certificate sent: CN = alice, O = Lintrel Tests", TStatusKind::Information))
        << testing::PrintToString(r.Events);
    EXPECT_TRUE(c.TlsPeer()->ClientCertificateAsked);
    // Drops the events of the handshake, so that what follows looks only at the session's data.
    r.Events.clear();
    // The server took it: the session carries data.
    EXPECT_EQ(c.Send("client ok\\n"), 11);
    // Waits for the end of the line, not for the first data, because the reply may come in pieces.
    // The text sent is 9 characters and a two-character escape, which makes the 11 that Send
    // returns.
    ASSERT_TRUE(Serve(c, [&] { return Received(r).find('\n') != std::string::npos; }))
        << testing::PrintToString(r.Events);
    // The server returns the line reversed with the newline still last: "client ok" becomes "ko
    // tneilc". So the escape went out as a real newline and data passed both ways.
    EXPECT_EQ(Received(r), "ko tneilc\n");
}

TEST_F(TlsTrustTest, ServerThatWantsACertificateRefusesNoneAndAStrangersOne)
{
    // Its client certificates carry the same O as those of the fixture's CA, so the issuer is what
    // the server has to tell them apart by.
    TestPki stranger("Lintrel Stranger CA");
    struct TCase {
        const char* Name;
        // Without a value the connector keeps its default choices, which have no identity.
        std::optional<TTestCert> Client;
        std::string Line;   // what the client says of its certificate
        std::string Reason; // why the server ended it
    };
    const TCase cases[] = {
        {"None", std::nullopt, "The server asked for a client certificate; none is set in TLS Settings",
         "certificate required"},
        {"FromAnotherCa", stranger.IssueClient("mallory"),
         "Client certificate sent: CN = mallory, O = Lintrel Tests", "unknown ca"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        OpenSslServer server(Good, {"-Verify", "1", "-verify_return_error", "-CAfile", Pki.CaFile()});
        if (!server.Started())
            GTEST_SKIP() << "openssl s_server could not be started";
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Tls = true;
        c.ExtraCaFile = Pki.CaFile();
        if (tc.Client)
            c.TlsChoices = WithIdentity(*tc.Client);
        // The result is not checked, since it depends on the version agreed: with TLS 1.3 the
        // connect may succeed although the server is about to refuse.
        c.Connect("localhost", server.Port(), TProtocol::Tcp);
        // TLS 1.3 finishes the client's handshake first: the refusal comes as
        // an alert on the session; over TLS 1.2 the handshake itself fails.
        ASSERT_TRUE(Serve(c, [&] {
            // Any of the three ends the wait: the connection closed, the peer finished, or the
            // alert was logged. Waiting for one alone could run into the timeout when the refusal
            // shows itself in another way.
            return c.Phase() == TConnectPhase::Closed || c.PeerEnded() ||
                   !StatusStarting(r, "TLS error: ").empty();
        })) << testing::PrintToString(r.Events);
        EXPECT_TRUE(HasStatus(r, tc.Line, TStatusKind::Information)) << testing::PrintToString(r.Events);
        // The reason is in one line or the other, depending on when the refusal came. The line
        // that is absent adds "", so one check serves both.
        const std::string failure =
            StatusStarting(r, "TLS error: ") + StatusStarting(r, "TLS handshake failed: ");
        EXPECT_THAT(failure, HasSubstr(tc.Reason)) << testing::PrintToString(r.Events);
        EXPECT_EQ(Received(r), "");
    }
}

TEST_F(TlsTrustTest, AlpnChoiceIsLoggedAndNoChoiceToo)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> ServerArguments;
        std::string Line;
        std::string Chosen;
    };
    // The server's order decides: it lists http/1.1 first and the client h2, and http/1.1 is
    // chosen. A server without ALPN ignores the offer, and the session comes up with no protocol.
    const TCase cases[] = {
        {"ServerPicksItsFirstOfOurs", {"-alpn", "http/1.1,h2"}, "ALPN protocol: http/1.1", "http/1.1"},
        {"ServerWithoutAlpn", {}, "ALPN: the server chose none of h2, http/1.1", ""},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        OpenSslServer server(Good, tc.ServerArguments);
        if (!server.Started())
            GTEST_SKIP() << "openssl s_server could not be started";
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Tls = true;
        c.ExtraCaFile = Pki.CaFile();
        c.TlsChoices.Alpn = {"h2", "http/1.1"};
        ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        EXPECT_TRUE(HasStatus(r, tc.Line, TStatusKind::Information)) << testing::PrintToString(r.Events);
        EXPECT_EQ(c.TlsPeer()->Alpn, tc.Chosen);
        // Right after the session's own line.
        const auto session = std::find_if(r.Events.begin(), r.Events.end(), [](const TEvent& e) {
            return e.Text.rfind("TLS session: ", 0) == 0;
        });
        // Both iterators are checked before session[1] is read: with no session line, or with that
        // line as the last event, the read would go past the end.
        ASSERT_NE(session, r.Events.end());
        ASSERT_NE(session + 1, r.Events.end());
        EXPECT_EQ(session[1].Text, tc.Line);
    }

    // A server that knows none of them may end the handshake: it says so.
    OpenSslServer server(Good, {"-alpn", "spdy/3"});
    if (!server.Started())
        GTEST_SKIP() << "openssl s_server could not be started";
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Tls = true;
    c.ExtraCaFile = Pki.CaFile();
    c.TlsChoices.Alpn = {"h2", "http/1.1"};
    // Unlike the server without ALPN above, this one has a list of its own that shares nothing
    // with the offer, and the connect fails. EXPECT rather than ASSERT lets the reason be checked
    // as well.
    EXPECT_FALSE(c.Connect("localhost", server.Port(), TProtocol::Tcp));
    EXPECT_THAT(StatusStarting(r, "TLS handshake failed: "), HasSubstr("no application protocol"));
}

TEST_F(TlsTrustTest, LowestVersionIsKept)
{
    struct TCase {
        const char* Name;
        TTlsMinVersion Lowest;
        std::vector<std::string> ServerArguments;
        bool Up;
        std::string Protocol;
    };
    // The choice is a lower bound, not a fixed version. A bound of 1.2 accepts a server held to
    // 1.2, a bound of 1.3 does not, and a server without limits ends up at 1.3.
    const TCase cases[] = {
        {"TwelveAgainstTwelve", TTlsMinVersion::Tls12, {"-tls1_2"}, true, "TLSv1.2"},
        {"ThirteenAgainstTwelve", TTlsMinVersion::Tls13, {"-tls1_2"}, false, ""},
        {"ThirteenAgainstAny", TTlsMinVersion::Tls13, {}, true, "TLSv1.3"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        OpenSslServer server(Good, tc.ServerArguments);
        if (!server.Started())
            GTEST_SKIP() << "openssl s_server could not be started";
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Tls = true;
        c.ExtraCaFile = Pki.CaFile();
        c.TlsChoices.MinVersion = tc.Lowest;
        EXPECT_EQ(c.Connect("localhost", server.Port(), TProtocol::Tcp), tc.Up)
            << testing::PrintToString(r.Events);
        if (tc.Up) {
            // ASSERT, because the next line reads through the pointer.
            ASSERT_NE(c.TlsPeer(), nullptr);
            EXPECT_EQ(c.TlsPeer()->Protocol, tc.Protocol);
        } else {
            EXPECT_THAT(StatusStarting(r, "TLS handshake failed: "), HasSubstr("protocol version"))
                << testing::PrintToString(r.Events);
        }
    }
}

TEST_F(TlsTrustTest, ServerNameIsSentAndCheckedInPlaceOfTheHost)
{
    // The certificate names service.test and has no IP address, while the connection goes to
    // 127.0.0.1. A check against the address dialled would fail, so success here means that
    // ServerName was used for the check.
    LoopbackTlsServer server(Pki.Issue("service.test", {"service.test"}, {}));
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Tls = true;
    c.ExtraCaFile = Pki.CaFile();
    c.TlsChoices.ServerName = "service.test";
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
    // The client may finish its handshake before the server's side has recorded the session, so
    // the name is read only after this wait.
    ASSERT_TRUE(server.WaitForSession());
    EXPECT_EQ(server.ServerName(), "service.test");
    EXPECT_TRUE(HasStatus(r, "Certificate verified: issued by a trusted authority and valid for service.test",
                          TStatusKind::Information))
        << testing::PrintToString(r.Events);
    EXPECT_TRUE(c.TlsPeer()->Verified());
}

TEST_F(TlsTrustTest, PinnedCertificateVerifiesByItsFingerprintAndAnotherOneDoesNot)
{
    // The last argument makes the certificate its own issuer. No CA file is set in this test, so
    // without a matching pin the check ends in "self-signed certificate".
    const TTestCert selfSigned = Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true);
    // Taken from the openssl tool, not from the code under test, so a wrong digest there cannot
    // agree with itself.
    const std::string fingerprint = OpenSslFingerprint(selfSigned.CertFile);
    const std::string otherFingerprint = OpenSslFingerprint(Good.CertFile);
    ASSERT_FALSE(fingerprint.empty());
    std::string lowerFingerprint = fingerprint;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    // Digits and colons stay as they are.
    for (char& ch : lowerFingerprint)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    LoopbackTlsServer server(selfSigned);
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());

    struct TCase {
        const char* Name;
        std::string Pin;
        bool NoVerify;
        bool Verified;
        // Left empty, the lines are not compared and only the flags on the peer are checked.
        std::vector<TEvent> Verdict; // the last lines
    };
    const TCase cases[] = {
        {"PinMatches",
         fingerprint,
         false,
         true,
         {Status("Certificate verified: its SHA-256 fingerprint is the one trusted for " + where,
                 TStatusKind::Information)}},
        // Pins compare in any letter case.
        {"PinInLowerCase", lowerFingerprint, false, true, {}},
        {"PinOfAnotherCertificate",
         otherFingerprint,
         false,
         false,
         {Status("Certificate changed for " + where + ": the trusted SHA-256 fingerprint is " +
                     otherFingerprint + ", the server's is " + fingerprint,
                 TStatusKind::Error),
          Status(std::string(TlsVerifyFailedPrefix) +
                     "not the certificate trusted for this server; self-signed certificate",
                 TStatusKind::Error)}},
        {"NoVerify",
         "",
         true,
         false,
         {Status(std::string(TlsNotVerifiedText) + " (the check would have found: self-signed certificate)",
                 TStatusKind::Error)}},
        // Nothing is checked, a pin neither.
        {"NoVerifyWithAWrongPin", otherFingerprint, true, false, {}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Tls = true;
        c.TlsChoices.PinnedFingerprint = tc.Pin;
        c.TlsChoices.NoVerify = tc.NoVerify;
        // The connect succeeds in every row, also with the wrong pin: a failed check is reported
        // in the log and through Verified(), and does not end the connection.
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        ASSERT_NE(c.TlsPeer(), nullptr);
        EXPECT_EQ(c.TlsPeer()->Verified(), tc.Verified);
        // VerifyOff tells a check that was switched off from one that failed; Verified() is false
        // for both.
        EXPECT_EQ(c.TlsPeer()->VerifyOff, tc.NoVerify);
        if (!tc.Verdict.empty()) {
            // The size comes first, as stepping back further than the first event is undefined.
            // With two lines expected, the copy starts at end() - 2; the cast makes the count
            // signed before it is negated.
            ASSERT_GE(r.Events.size(), tc.Verdict.size());
            const std::vector<TEvent> last(r.Events.end() - static_cast<std::ptrdiff_t>(tc.Verdict.size()),
                                           r.Events.end());
            EXPECT_EQ(last, tc.Verdict);
        }
        EXPECT_TRUE(c.Disconnect());
        // One server takes the connections of all rows in turn, so each must be over on its side
        // before the next begins.
        ASSERT_TRUE(server.WaitForClientEnd());
    }
}

TEST_F(TlsTrustTest, CaFolderAndAChangedCaFileMakeTheirOwnStoresFromOneReadingOfTheSystems)
{
    TestPki second("Lintrel Second CA");
    TestPki third("Lintrel Third CA");
    // The three servers all present a certificate for localhost and differ in the CA that signed
    // it, so trust in the issuer decides each result below.
    LoopbackTlsServer byFirst(Good);
    LoopbackTlsServer bySecond(second.Issue("localhost", {"localhost"}, {}));
    LoopbackTlsServer byThird(third.Issue("localhost", {"localhost"}, {}));

    // A folder with one CA as PEM and one as DER, and a file that is no
    // certificate at all, which is passed over.
    const std::string folder = Dir.File("cas");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(folder + "/first.pem", ReadFile(Pki.CaFile())));
    // The fixture's second CA goes in as DER, so the folder is read in both encodings. The quotes
    // keep each path one shell argument, and a status of 0 means the file was converted.
    ASSERT_EQ(std::system(("openssl x509 -in '" + second.CaFile() + "' -outform DER -out '" + folder +
                           "/second.der' 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_TRUE(WriteFile(folder + "/README", "not a certificate\n"));

    // Each call uses a new connector, so nothing but the shared trust stores carries over. The
    // order of the conditions matters: the peer is looked at only after a successful connect and a
    // null test.
    const auto verified = [](const std::string& caPath, std::uint16_t port) {
        TNetConnectorIrc c;
        c.Tls = true;
        c.ExtraCaFile = caPath;
        return c.Connect("localhost", port, TProtocol::Tcp) && c.TlsPeer() != nullptr &&
               c.TlsPeer()->Verified();
    };
    EXPECT_TRUE(verified(folder, byFirst.Port()));
    EXPECT_TRUE(verified(folder, bySecond.Port()));
    EXPECT_FALSE(verified(folder, byThird.Port()));
    // With no path given, the system's authorities stand alone, and they do not include the test
    // CA. The stores made for the folder must not leak into this one.
    EXPECT_FALSE(verified("", byFirst.Port()));

    // The same path with another CA in it: the next session trusts that one.
    const std::string file = Dir.File("ca.pem");
    ASSERT_TRUE(WriteFile(file, ReadFile(Pki.CaFile())));
    EXPECT_TRUE(verified(file, byFirst.Port()));
    EXPECT_FALSE(verified(file, byThird.Port()));
    // Same path, other content. The pair of checks after it needs both halves: the new CA is
    // trusted and the old one no longer is, so a store cannot be reused on the strength of its
    // path alone.
    ASSERT_TRUE(WriteFile(file, ReadFile(third.CaFile()) + "\n"));
    EXPECT_TRUE(verified(file, byThird.Port()));
    EXPECT_FALSE(verified(file, byFirst.Port()));

    // Four stores, one reading of the system's.
    EXPECT_EQ(SystemStoreReads(), 1);

    // Paths that cannot serve say why, and no session is made with them.
    std::string error;
    // Called without a connector, since a path that cannot be used has to fail before there is any
    // session.
    EXPECT_FALSE(PrepareTlsContext(Dir.File("missing.pem"), error));
    EXPECT_THAT(error, HasSubstr("cannot be read: No such file or directory"));
    const std::string empty = Dir.File("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    // The same string takes each error in turn. The exact comparison after it shows that the
    // former text is replaced, not added to.
    EXPECT_FALSE(PrepareTlsContext(empty, error));
    EXPECT_EQ(error, "no certificate in the CA folder " + empty);
    // The file that was passed over inside the folder is an error when it is named as the CA file
    // itself.
    EXPECT_FALSE(PrepareTlsContext(folder + "/README", error));
    EXPECT_EQ(error, "no certificate in the CA file " + folder + "/README");
    // Failed attempts do not cause another reading of the system's store either.
    EXPECT_EQ(SystemStoreReads(), 1);
}
