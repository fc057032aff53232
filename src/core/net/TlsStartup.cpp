// SPDX-License-Identifier: MIT
#include "core/net/TlsStartup.h"

#include <cerrno>

#include "core/net/Proxy.h"

std::unique_ptr<TTlsTransport> StartTlsSession(int socket, const std::string& host,
                                               const std::string& extraCaFile, const TTlsChoices& choices,
                                               std::string& failureLine)
{
    std::string error;
    std::unique_ptr<TTlsTransport> tls = TTlsTransport::Create(socket, {host, extraCaFile, choices}, error);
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

namespace {

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty())
            text += "; ";
        text += part;
    }
    return text;
}

} // namespace

std::vector<TStatusLine> TlsSessionReport(const TTlsPeer& peer, const std::string& host, std::uint16_t port)
{
    std::vector<TStatusLine> lines;
    lines.push_back({"TLS session: " + peer.Protocol + " | Cipher: " + peer.Cipher});
    if (!peer.AlpnOffered.empty()) {
        if (!peer.Alpn.empty())
            lines.push_back({"ALPN protocol: " + peer.Alpn});
        else
            lines.push_back({"ALPN: the server chose none of " + AlpnListText(peer.AlpnOffered)});
    }
    if (peer.ClientCertificateAsked && !peer.ClientSubject.empty())
        lines.push_back({"Client certificate sent: " + peer.ClientSubject});
    else if (peer.ClientCertificateAsked)
        lines.push_back({"The server asked for a client certificate; none is set in TLS Settings"});
    else if (!peer.ClientSubject.empty())
        lines.push_back({"Client certificate not sent: the server did not ask for one"});
    if (peer.HasCertificate) {
        lines.push_back({"Certificate subject: " + peer.Subject});
        lines.push_back({"Certificate issuer: " + peer.Issuer});
        lines.push_back({"Certificate valid from " + peer.ValidFrom + " until " + peer.ValidUntil});
        lines.push_back({"Certificate SHA-256 fingerprint: " + peer.Fingerprint});
    }
    const std::string checked = peer.CheckedName.empty() ? host : peer.CheckedName;
    const std::string server = HostPortText(host, port);
    if (peer.VerifyOff) {
        // What the check would have found, so that the choice stays an informed one.
        std::string text = TlsNotVerifiedText;
        if (!peer.CheckProblems.empty())
            text += " (the check would have found: " + Joined(peer.CheckProblems) + ")";
        lines.push_back({text, TStatusKind::Error});
    } else if (peer.PinMatched) {
        lines.push_back({"Certificate verified: its SHA-256 fingerprint is the one trusted for " + server});
    } else if (peer.Verified()) {
        lines.push_back({"Certificate verified: issued by a trusted authority and valid for " + checked});
    } else {
        if (!peer.PinnedFingerprint.empty())
            lines.push_back({"Certificate changed for " + server + ": the trusted SHA-256 fingerprint is " +
                                 peer.PinnedFingerprint + ", the server's is " + peer.Fingerprint,
                             TStatusKind::Error});
        lines.push_back({TlsVerifyFailedPrefix + ProblemText(peer), TStatusKind::Error});
    }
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
