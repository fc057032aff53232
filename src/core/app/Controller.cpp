// SPDX-License-Identifier: MIT
#include "core/app/Controller.h"

#include <algorithm>

#include "core/lib/ShownText.h"
#include "core/net/ParseUrl.h"
#include "core/net/TlsTransport.h"
#include "core/net/UnixSocket.h"
#include "core/net/WellKnownPorts.h"

namespace {

// The busy cursor must come back on every way out, an exception included.
class TBusyScope {
public:
    explicit TBusyScope(IControllerHost& host) : FHost(host) { FHost.BeginBusy(); }
    ~TBusyScope() { FHost.EndBusy(); }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    IControllerHost& FHost;
};

// One line for a target that is not tried; the password never shows.
std::string RefusedTargetLine(TTargetFault fault, const std::string& text)
{
    const char* problem = "Invalid target: ";
    switch (fault) {
    case TTargetFault::NoHost:
        problem = "No host found in target: ";
        break;
    case TTargetFault::HostInvalid:
        problem = "Blank or invalid character in the host of target: ";
        break;
    case TTargetFault::AddressInvalid:
        problem = "Invalid IPv6 address in target: ";
        break;
    case TTargetFault::PortNotNumber:
        problem = "Port is not a number in target: ";
        break;
    case TTargetFault::PortOutOfRange:
        problem = "Port out of range (0-65535) in target: ";
        break;
    case TTargetFault::None:
    case TTargetFault::Empty:
        break;
    }
    return problem + ShownTarget(text);
}

} // namespace

TConnectionController::TConnectionController(TSettings& settings, TConnectionEngine& engine,
                                             IControllerHost& host)
    : Recent(settings.RecentCommands), Reach(settings), FSettings(settings), FEngine(engine), FHost(host)
{
    FConnection = FEngine.Snapshot();
    FAttemptsSeen = FConnection.AttemptsEnded;
}

TConnectionController::~TConnectionController()
{
    EndBusyConnecting();
}

void TConnectionController::Log(TColour colour, const std::string& text)
{
    FEngine.Log(colour, text);
}

void TConnectionController::SubmitCommand(const std::string& text)
{
    if (Idle()) {
        SubmitTarget(text);
        return;
    }
    if (!text.empty() || FHost.ControlKeyDown())
        SendLine(text, false);
    // An empty Enter while the connection is being made was no line at all.
    if (!text.empty() || !Connecting())
        RememberCommand(text);
}

void TConnectionController::SubmitProtocolLine(const std::string& text)
{
    // Sent while idle it would be taken for a connection target.
    if (Idle())
        return;
    // A datagram stays as it always was: its end is the datagram's.
    SendLine(text, FConnection.Protocol == TProtocol::Tcp);
    RememberCommand(text);
}

void TConnectionController::SendLine(const std::string& text, bool terminated)
{
    FEngine.Send(text, terminated ? TSendMode::Terminated : TSendMode::Typed);
    Sync();
}

void TConnectionController::SubmitTarget(const std::string& text)
{
    if (IsUnixTarget(text)) {
        // A socket path, not host and port: the port stays for the next one.
        FSettings.LastServer = text;
        FLastTargetTls = false;
        FLogin = {};
        RememberCommand(text);
        ConnectTo(text, FSettings.LastPort);
        return;
    }
    TParsedUrl target;
    // A scheme with a port of its own stands in for the last target's port.
    const TWellKnownScheme* known = FindWellKnownScheme(TargetScheme(text));
    target.Port = known != nullptr ? known->Port : FSettings.LastPort;
    TTargetFault fault = TTargetFault::None;
    ParseUrl(text, target, fault);
    // A refused target goes to the recent list all the same, so that Up
    // brings it back to be put right; one with a password never does.
    const auto rememberRefused = [&] {
        if (target.Password.empty())
            RememberCommand(text);
        else
            Recent.ResetIndex();
    };
    if (fault != TTargetFault::None && fault != TTargetFault::Empty && fault != TTargetFault::NoHost) {
        // Refused before anything is looked up: the user named no server we
        // could reach as typed.
        Log(FSettings.Error, RefusedTargetLine(fault, text));
        rememberRefused();
        return;
    }
    FSettings.LastPort = target.Port;
    FSettings.LastServer = target.Host;
    FLastTargetTls = SchemeAsksForTls(target.Scheme);
    if (target.Host.empty()) {
        if (fault == TTargetFault::NoHost) {
            Log(FSettings.Error, RefusedTargetLine(fault, text));
            rememberRefused();
        }
        return;
    }
    // The login lines wait for the connect to succeed, and a failed attempt
    // leaves the target in the recent list all the same.
    FLogin = {};
    if (!target.User.empty()) {
        FLogin.User = target.User;
        FLogin.Password = target.Password;
        if (target.Password.empty())
            FLogin.Target = text;
    }
    if (target.Password.empty())
        RememberCommand(text);
    else
        Recent.ResetIndex();
    ConnectTo(target.Host, target.Port);
}

void TConnectionController::RememberCommand(const std::string& text)
{
    Recent.Remember(text);
}

void TConnectionController::ConnectTo(const std::string& host, std::uint16_t port)
{
    TBusyScope busy(FHost);
    TReachOptions reach;
    std::string problem;
    if (!Reach.Plan(host, port, FSettings.ActiveProtocol, FSettings.UseTls || FLastTargetTls, reach,
                    problem)) {
        Log(FSettings.Error, problem);
        if (Idle())
            FLogin = {};
        return;
    }
    if (!Idle()) {
        TPendingLogin login = std::move(FLogin);
        CloseConnection();
        FLogin = std::move(login);
    }
    TConnectRequest request;
    request.Host = host;
    request.Port = port;
    request.Protocol = FSettings.ActiveProtocol;
    request.Tls = FSettings.UseTls || FLastTargetTls;
    request.CrLf = FSettings.CRLFTerminateCommands;
    request.BufferSize = FSettings.BufferSize;
    request.ClearLog = FSettings.ClearLogOnConnect;
    // The login lines go before anything the server sends is read.
    request.HoldAfterConnect = !FLogin.User.empty();
    request.Prepare = PrepareConnector;
    request.Reach = std::move(reach);
    FSecretsAllowed = false;
    FVerifyOff = false;
    if (request.Tls && request.Protocol == TProtocol::Tcp && !request.Reach.Unix.Named()) {
        // The client key's passphrase is asked here, before anything goes out.
        std::string error;
        if (!FTlsSetup.Make(FSettings, host, port, FHost, request.TlsChoices, error)) {
            Log(FSettings.Error, "No connection was made: " + error);
            FLogin = {};
            Sync();
            return;
        }
        FVerifyOff = request.TlsChoices.NoVerify;
    }
    request.TlsCaFile = FSettings.TlsCaFile;

    // Busy until the attempt has ended, however long the lookup and the
    // connect take; the window goes on answering meanwhile.
    FHost.BeginBusy();
    FBusyConnecting = true;
    FEngine.Connect(request);
    Sync();
}

void TConnectionController::CloseConnection()
{
    TBusyScope busy(FHost);
    FEngine.Close();
    FLogin = {};
    FSecretsAllowed = false;
    FVerifyOff = false;
    EndBusyConnecting();
    Sync();
}

void TConnectionController::Sync()
{
    // A question asked while the login lines go out runs a nested event
    // loop: the engine's news waits for the outer call.
    if (FInSync)
        return;
    FInSync = true;
    FConnection = FEngine.Snapshot();
    if (FConnection.AttemptsEnded != FAttemptsSeen) {
        FAttemptsSeen = FConnection.AttemptsEnded;
        AttemptEnded();
        FConnection = FEngine.Snapshot();
    }
    if (FConnection.State == TConnectionState::Idle) {
        FLogin = {};
        FSecretsAllowed = false;
        EndBusyConnecting();
    }
    FInSync = false;
    FHost.ConnectionChanged();
}

void TConnectionController::AttemptEnded()
{
    EndBusyConnecting();
    if (FConnection.ProxyLoginRefused)
        Reach.LoginRefused();
    if (FConnection.LastAttemptConnected && FConnection.State == TConnectionState::Connected)
        SendLogin();
}

void TConnectionController::SendLogin()
{
    TPendingLogin login = std::move(FLogin);
    FLogin = {};
    if (login.User.empty()) {
        FEngine.Resume();
        return;
    }
    // What the server sends while the question waits is logged meanwhile.
    const bool ask = !login.Password.empty() && !FSecretsAllowed && !SecretsRisk().empty();
    if (ask)
        FEngine.Resume();
    if (login.Password.empty() || MaySendSecrets(SendLoginQuestionText, LoginWithheldText)) {
        SubmitProtocolLine("USER " + login.User);
        if (!login.Password.empty() && Connected())
            SubmitProtocolLine("PASS " + login.Password);
    }
    if (!ask)
        FEngine.Resume();
    // The list ends as if the target had been typed after its login lines.
    if (!login.Target.empty())
        RememberCommand(login.Target);
    else
        Recent.ResetIndex();
    std::fill(login.Password.begin(), login.Password.end(), '\0');
}

bool TConnectionController::MaySendSecrets(const std::string& question, const std::string& withheldLine)
{
    FConnection = FEngine.Snapshot();
    if (FSecretsAllowed)
        return true;
    const std::string reason = SecretsRisk();
    if (reason.empty())
        return true;
    const TSecretsAnswer answer = FHost.AskSendingSecrets(
        std::string(UnverifiedQuestionText) + "\r\n" + reason + "\r\n\r\n" + question, CanTrustCertificate());
    if (answer == TSecretsAnswer::TrustCertificate)
        TrustCertificate();
    FSecretsAllowed = answer != TSecretsAnswer::No;
    if (!FSecretsAllowed)
        Log(FSettings.Error, withheldLine);
    return FSecretsAllowed;
}

std::string TConnectionController::SecretsRisk() const
{
    if (Idle())
        return {};
    // Not verifying was the user's own choice, said on every connection.
    if (FVerifyOff || (FConnection.HasTlsPeer && FConnection.TlsPeer.VerifyOff))
        return {};
    if (FConnection.HasTlsPeer)
        return FConnection.TlsPeer.Verified() ? std::string() : ProblemText(FConnection.TlsPeer);
    // Whatever is sent now goes out once the session is up, checked or not.
    if (FConnection.TlsHandshaking)
        return "the TLS handshake has not finished yet";
    return {}; // no TLS: the user chose a plain connection
}

bool TConnectionController::CanStartTls() const
{
    return Connected() && FConnection.Protocol == TProtocol::Tcp && !FConnection.TlsInUse &&
           FConnection.Phase == TConnectPhase::Connected && FConnection.Reach.UnixPath.empty();
}

void TConnectionController::StartTls()
{
    if (!CanStartTls())
        return;
    TTlsChoices choices;
    std::string error;
    const bool made = FTlsSetup.Make(FSettings, FConnection.Host, FConnection.Port, FHost, choices, error);
    // A passphrase question runs the event loop: the connection may have gone meanwhile.
    Sync();
    if (!made) {
        Log(FSettings.Error, "TLS was not started: " + error);
        return;
    }
    if (!CanStartTls())
        return;
    FVerifyOff = choices.NoVerify;
    FEngine.StartTls(choices);
    Sync();
}

bool TConnectionController::CanTrustCertificate() const
{
    const TTlsPeer& peer = FConnection.TlsPeer;
    if (!Connected() || !FConnection.HasTlsPeer || !peer.HasCertificate || peer.Verified() || peer.VerifyOff)
        return false;
    // Once trusted, there is nothing more to trust.
    const auto pinned =
        FSettings.TrustedCertificates.find(TrustedCertificateKey(FConnection.Host, FConnection.Port));
    return pinned == FSettings.TrustedCertificates.end() ||
           !SameFingerprint(pinned->second, peer.Fingerprint);
}

void TConnectionController::TrustCertificate()
{
    if (!CanTrustCertificate())
        return;
    std::string line;
    const bool trusted =
        ::TrustCertificate(FSettings, FConnection.Host, FConnection.Port, FConnection.TlsPeer, line);
    Log(trusted ? FSettings.Connect : FSettings.Error, line);
    // Trusting the certificate is trusting this session with secrets too.
    if (trusted)
        FSecretsAllowed = true;
}

void TConnectionController::EndBusyConnecting()
{
    if (!FBusyConnecting)
        return;
    FBusyConnecting = false;
    FHost.EndBusy();
}
