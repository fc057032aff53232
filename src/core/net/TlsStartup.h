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

struct TStatusLine {
    std::string Text;
    TStatusKind Kind = TStatusKind::Information;
    bool operator==(const TStatusLine&) const = default;
};

// A client session over socket for host; null when OpenSSL cannot set one
// up, with the error line in failureLine.
std::unique_ptr<TTlsTransport> StartTlsSession(int socket, const std::string& host,
                                               const std::string& extraCaFile, std::string& failureLine);

struct THandshakeStep {
    enum TOutcome : std::uint8_t { Done, Waiting, Failed };
    TOutcome Outcome = Waiting;
    TIoWait Wait = TIoWait::None; // Waiting: what for
    std::string Reason;           // Failed: why
};
THandshakeStep StepTlsHandshake(TTlsTransport& tls);

// The lines after a handshake with host: the session, the certificate (when
// the server sent one) and the verdict, the last an error when it failed.
std::vector<TStatusLine> TlsSessionReport(const TTlsPeer& peer, const std::string& host);

// Error lines of a handshake that failed, and of a session that failed later.
std::string TlsHandshakeFailedText(const std::string& reason);
std::string TlsHandshakeTimeoutReason(int timeoutMs);
std::string TlsSessionErrorText(const std::string& reason);
