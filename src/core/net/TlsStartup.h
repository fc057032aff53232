// SPDX-License-Identifier: MIT
#pragma once
// The start of a TLS session as the connector reports it: setting the
// session up, one step of its handshake, and the lines that say what the
// handshake brought (version and cipher, the certificate, the verdict).

#include <memory>
#include <string>
#include <vector>

#include "core/net/StatusKind.h"
#include "core/net/TlsTransport.h"
#include "core/net/Transport.h"

// Opens the error line of a certificate that did not verify; OpenSSL's
// reasons follow.
inline constexpr const char* TlsVerifyFailedPrefix = "Certificate verification failed: ";
// The verdict of a session the user chose not to verify.
inline constexpr const char* TlsNotVerifiedText =
    "Certificate not verified: Do not verify is chosen in TLS Settings";

struct TStatusLine {
    std::string Text;
    TStatusKind Kind = TStatusKind::Information;
    bool operator==(const TStatusLine&) const = default;
};

// A client session over socket for host, trusting the system's authorities
// and those of extraCaFile (a file or folder; "" none), as choices say; null
// when OpenSSL cannot set one up, with the error line in failureLine.
std::unique_ptr<TTlsTransport> StartTlsSession(int socket, const std::string& host,
                                               const std::string& extraCaFile, const TTlsChoices& choices,
                                               std::string& failureLine);

struct THandshakeStep {
    enum TOutcome : std::uint8_t { Done, Waiting, Failed };
    TOutcome Outcome = Waiting;
    TIoWait Wait = TIoWait::None; // Waiting: what for
    std::string Reason;           // Failed: why
};
THandshakeStep StepTlsHandshake(TTlsTransport& tls);

// The lines after a handshake with host and port: the session, the protocol
// ALPN chose, the client certificate, the server's certificate (when it sent
// one) and the verdict, the last an error when it failed; a pinned
// certificate that changed has an error line of its own with both
// fingerprints before it.
std::vector<TStatusLine> TlsSessionReport(const TTlsPeer& peer, const std::string& host, std::uint16_t port);

// Error lines of a handshake that failed, and of a session that failed later.
std::string TlsHandshakeFailedText(const std::string& reason);
std::string TlsHandshakeTimeoutReason(int timeoutMs);
std::string TlsSessionErrorText(const std::string& reason);
