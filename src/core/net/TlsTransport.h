// SPDX-License-Identifier: MIT
#pragma once
// A TLS client session (OpenSSL) over a connected, non-blocking socket: the
// connector's transport once the session is up, so that everything above it
// (data events, counters, dumps, the PING reply) sees the decrypted stream.
//
// The peer's certificate is checked against the system's trust store (and
// the authorities of a CA file or folder) and the host name, or against the
// fingerprint trusted for the host and port, but a failed check does not end
// the session: the connector reports it and the user decides what to send.
//
//   auto tls = TTlsTransport::Create(socket, {"localhost"}, error);
//   while (tls->Handshake() says EAGAIN) wait for tls's Wait direction;
//   tls->Peer();                  // version, cipher, certificate, verdict
//   tls->Write(...), tls->Read(...)

#include <memory>
#include <string>
#include <vector>

#include "core/net/TlsTrust.h"
#include "core/net/Transport.h"

// OpenSSL's own types, so that this header needs none of its headers.
struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

struct TTlsOptions {
    // The typed host: sent as the server name (a name, never an address) and
    // what the certificate must be valid for.
    std::string Host;
    // A CA file or folder trusted besides the system's store ("" none).
    std::string ExtraCaFile;
    // The server name, ALPN, lowest version, client certificate, pin and
    // verification the user chose.
    TTlsChoices Choices = {};
};

// What the handshake brought; filled once it is done.
struct TTlsPeer {
    std::string Protocol; // "TLSv1.3"
    std::string Cipher;   // "TLS_AES_256_GCM_SHA384"
    bool HasCertificate = false;
    std::string Subject;     // "CN = localhost, O = Example"
    std::string Issuer;      // likewise
    std::string ValidFrom;   // "2025-01-01 00:00:00Z"
    std::string ValidUntil;  // likewise
    std::string Fingerprint; // SHA-256 of the certificate, "AB:CD:..."
    // OpenSSL's reasons the certificate is not to be trusted, in the order
    // found (the host name check included); empty when it verified. A
    // certificate pinned for the host and port verifies by its fingerprint
    // alone; another one has "not the certificate trusted ..." first. With
    // verification turned off, that comes first, and the session never
    // counts as verified.
    std::vector<std::string> Problems;
    bool Verified() const { return Problems.empty(); }

    std::string CheckedName; // what the certificate had to be valid for
    bool VerifyOff = false;  // the user chose Do not verify
    bool PinMatched = false; // verified by the fingerprint trusted for the host and port
    // The fingerprint trusted for the host and port, when the certificate is another.
    std::string PinnedFingerprint;
    // What the check of authority and name found, under a pin or Do not verify.
    std::vector<std::string> CheckProblems;
    std::vector<std::string> AlpnOffered; // as offered
    std::string Alpn;                     // the server's choice; "" none
    bool ClientCertificateAsked = false;  // the server asked for a client certificate
    std::string ClientSubject;            // of the one there was to send, if any
};

// The reasons as one text: "self-signed certificate; hostname mismatch".
std::string ProblemText(const TTlsPeer& peer);

// Sessions share one client context per extra CA file or folder, made at the
// first session (AcquireClientContext): the system's trust store is read once
// per process. This makes it ahead of time; false, with error set, when it
// cannot be made.
bool PrepareTlsContext(const std::string& extraCaFile, std::string& error);

class TTlsTransport : public ITransport {
public:
    // Null, with error set, when OpenSSL cannot set up a session at all
    // (the extra CA file unreadable, no memory).
    static std::unique_ptr<TTlsTransport> Create(int socket, const TTlsOptions& options, std::string& error);
    // Says goodbye (close_notify, once, without waiting for the answer) when
    // the session was up and never failed, then frees it.
    ~TTlsTransport() override;
    TTlsTransport(const TTlsTransport&) = delete;
    TTlsTransport& operator=(const TTlsTransport&) = delete;

    // One step of the handshake. Bytes 1: done. EAGAIN: Wait says what it
    // waits for. Otherwise failed: Bytes 0 when the server closed the
    // connection, else Error, and FailureText() says why.
    TIoResult Handshake();
    bool Established() const { return FEstablished; }
    const TTlsPeer& Peer() const { return FPeer; }

    // As the socket's, on the decrypted stream. A TLS failure is Error
    // EPROTO with FailureText(); the end of the stream (close_notify, or the
    // server closing without one) is a read of 0.
    TIoResult Read(char* data, std::size_t size) override;
    TIoResult Write(const char* data, std::size_t size) override;
    // Decrypted or still undecrypted bytes held inside OpenSSL.
    std::size_t Buffered() const override;

    // OpenSSL's text for the last failure.
    const std::string& FailureText() const { return FFailure; }

    // OpenSSL's verification callback of the sessions.
    static int VerifyCallback(int ok, x509_store_ctx_st* store);
    // Called when the server asks for a client certificate.
    static int CertificateCallback(ssl_st* ssl, void* self);

private:
    TTlsTransport() = default;
    TIoResult Outcome(int result);
    void ReadPeer();

    ssl_ctx_st* FContext = nullptr;
    ssl_st* FSsl = nullptr;
    bool FEstablished = false;
    bool FFailed = false;
    std::string FFailure;
    TTlsPeer FPeer;
    std::vector<int> FProblemCodes;
    TTlsChoices FChoices;
};
