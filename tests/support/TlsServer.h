// SPDX-License-Identifier: MIT
#pragma once
// TLS peers for tests, on 127.0.0.1 (or ::1) only.
//
// TestPki makes certificates at test time: a throw-away CA, and server
// certificates signed by it or by themselves, written as PEM files into a
// temporary folder. LoopbackTlsServer serves one connection at a time from a
// background thread with OpenSSL: TLS at once, or plain text until the client
// sends STARTTLS; or it closes the connection in the middle of the handshake,
// or never answers at all. OpenSslServer runs `openssl s_server -rev` as a
// second, independent peer.
//
// Every wait takes a deadline and the destructors stop what they started.
//
//   TestPki pki;
//   const TTestCert cert = pki.Issue("localhost", {"localhost"}, {"127.0.0.1"});
//   LoopbackTlsServer server(cert);
//   connector.ExtraCaFile = pki.CaFile();  connector.Tls = true;
//   ... server.WaitForSession(); server.Send("hello\r\n"); server.Received();

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

struct TTestCert {
    std::string CertFile; // PEM
    std::string KeyFile;  // PEM, not encrypted
};

class TestPki {
public:
    // The CA, "Lintrel Test CA" unless named otherwise (CAs that share a
    // name cannot be told apart in one store).
    explicit TestPki(const std::string& caName = "Lintrel Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& CaFile() const { return FCaFile; }
    // A server certificate with the given common name and alternative names
    // (DNS names, IP addresses), signed by the CA, or by its own key.
    TTestCert Issue(const std::string& commonName, const std::vector<std::string>& dnsNames,
                    const std::vector<std::string>& ipAddresses, bool selfSigned = false);
    // A client certificate signed by the CA; its key encrypted (PKCS#8,
    // AES-256) with the passphrase when one is given.
    TTestCert IssueClient(const std::string& commonName, const std::string& passphrase = "");

private:
    TempDir FDir;
    std::string FCaFile;
    void* FCaKey = nullptr; // EVP_PKEY
    TTestCert Write(void* cert, void* key, const std::string& passphrase);
    void* FCaCert = nullptr; // X509
    int FSerial = 1;
};

// The SHA-256 fingerprint of a PEM certificate as `openssl x509` prints it
// ("AB:CD:..."); empty when the tool fails.
std::string OpenSslFingerprint(const std::string& certFile);

class LoopbackTlsServer {
public:
    enum class TMode {
        Tls,                  // the handshake at once
        StartTls,             // "220 ready" in the clear; TLS after the client's STARTTLS line
        CloseDuringHandshake, // reads the client's first bytes, then closes
        Silent,               // accepts and never answers
    };

    explicit LoopbackTlsServer(const TTestCert& cert, TMode mode = TMode::Tls, int family = AF_INET);
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    std::uint16_t Port() const { return FPort; }
    // How long the server waits before it answers a client hello, so that a
    // test can act while the client's handshake is under way. Set before
    // the client connects.
    std::atomic<int> HandshakeDelayMs{0};

    // True once a handshake has completed on the current connection.
    bool WaitForSession(std::chrono::milliseconds timeout = kLoopbackWait);
    // The server name the client sent; empty when none.
    std::string ServerName() const;
    // Bytes received in the clear before the switch (StartTls mode).
    std::string PlainReceived() const;
    // Decrypted bytes received on the session.
    std::string Received() const;
    bool WaitForBytes(std::size_t n, std::chrono::milliseconds timeout = kLoopbackWait);
    // Sends bytes on the session (waits for it to be up first).
    bool Send(const std::string& bytes, std::chrono::milliseconds timeout = kLoopbackWait);
    // Ends the session with close_notify, then closes the connection.
    bool Close(std::chrono::milliseconds timeout = kLoopbackWait);
    // True once the client ended the session: with its close_notify
    // (Goodbye() true) or without.
    bool WaitForClientEnd(std::chrono::milliseconds timeout = kLoopbackWait);
    bool Goodbye() const;

private:
    void Run();
    void Serve(int fd);
    bool Stopping() const;

    TMode FMode;
    int FListen = -1;
    std::uint16_t FPort = 0;
    void* FContext = nullptr; // SSL_CTX

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStop = false;
    bool FSession = false;
    bool FClientEnded = false;
    bool FGoodbye = false;
    bool FCloseRequested = false;
    bool FClosed = false;
    std::string FServerName;
    std::string FPlain;
    std::string FReceived;
    std::deque<std::string> FOutgoing;
    std::thread FThread;
};

// `openssl s_server -rev` on 127.0.0.1 with the given certificate: each line
// it receives comes back reversed. More of its options go in extraArguments
// ("-Verify", "1", "-CAfile", ca, "-alpn", "h2"). Started() is false when the
// tool could not be started or named no port in time.
class OpenSslServer {
public:
    explicit OpenSslServer(const TTestCert& cert, const std::vector<std::string>& extraArguments = {});
    ~OpenSslServer();
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    bool Started() const { return FPort != 0; }
    std::uint16_t Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FOutput = -1;
    std::uint16_t FPort = 0;
};
