// SPDX-License-Identifier: MIT
#include "core/net/TlsStartup.h"

#include <cerrno>

std::unique_ptr<TTlsTransport> StartTlsSession(int socket, const std::string& host,
                                               const std::string& extraCaFile, std::string& failureLine)
{
    std::string error;
    std::unique_ptr<TTlsTransport> tls = TTlsTransport::Create(socket, {host, extraCaFile}, error);
    if (!tls)
        failureLine = "TLS could not be set up: " + error;
    return tls;
}

THandshakeStep StepTlsHandshake(TTlsTransport& tls)
{
    THandshakeStep step;
    const TIoResult r = tls.Handshake();
    if (r.Bytes == 1) {
        step.Outcome = THandshakeStep::Done;
    } else if (r.Bytes < 0 && r.Error == EAGAIN) {
        step.Outcome = THandshakeStep::Waiting;
        step.Wait = r.Wait;
    } else {
        step.Outcome = THandshakeStep::Failed;
        step.Reason = r.Bytes == 0 ? std::string("the server closed the connection") : tls.FailureText();
    }
    return step;
}

std::vector<TStatusLine> TlsSessionReport(const TTlsPeer& peer, const std::string& host)
{
    std::vector<TStatusLine> lines;
    lines.push_back({"TLS session: " + peer.Protocol + " | Cipher: " + peer.Cipher});
    if (peer.HasCertificate) {
        lines.push_back({"Certificate subject: " + peer.Subject});
        lines.push_back({"Certificate issuer: " + peer.Issuer});
        lines.push_back({"Certificate valid from " + peer.ValidFrom + " until " + peer.ValidUntil});
        lines.push_back({"Certificate SHA-256 fingerprint: " + peer.Fingerprint});
    }
    if (peer.Verified())
        lines.push_back({"Certificate verified: issued by a trusted authority and valid for " + host});
    else
        lines.push_back({TlsVerifyFailedPrefix + ProblemText(peer), TStatusKind::Error});
    return lines;
}

std::string TlsHandshakeFailedText(const std::string& reason)
{
    return "TLS handshake failed: " + reason;
}

std::string TlsHandshakeTimeoutReason(int timeoutMs)
{
    return "no answer within " + std::to_string(timeoutMs) + " ms";
}

std::string TlsSessionErrorText(const std::string& reason)
{
    return "TLS error: " + reason;
}
