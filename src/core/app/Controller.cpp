// SPDX-License-Identifier: MIT
#include "core/app/Controller.h"

#include <algorithm>
#include <cstring>

#include "core/log/HexDump.h"
#include "core/net/ParseUrl.h"
#include "core/net/TlsTransport.h"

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

bool IsTextByte(unsigned char c)
{
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x1B || c >= 0x20;
}

// The length of the run of text bytes at the start of data[0, n). Every
// received byte passes here: 64 bytes at a time in vector compares, without a
// branch per byte, and byte by byte only where the run ends.
std::int32_t TextRunLength(const char* data, std::int32_t n)
{
    using TBytes16 = unsigned char __attribute__((vector_size(16)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::int32_t i = 0;
    for (; i + 64 <= n; i += 64) {
        decltype(TBytes16{} < 0) bad = {};
        for (int k = 0; k < 64; k += 16) {
            TBytes16 c;
            std::memcpy(&c, bytes + i + k, sizeof c);
            bad |= (c < 0x20) & (c != 0x09) & (c != 0x0A) & (c != 0x0D) & (c != 0x1B);
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &bad, sizeof halves);
        if ((halves[0] | halves[1]) != 0)
            break;
    }
    while (i < n && IsTextByte(bytes[i]))
        ++i;
    return i;
}

// NUL, CR and LF in data[0, n) become dots: 16 bytes at a time, as a binary
// stream's every byte passes here.
void MaskBreaksAndNuls(char* data, std::int32_t n)
{
    using TBytes16 = unsigned char __attribute__((vector_size(16)));
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        TBytes16 c;
        std::memcpy(&c, bytes + i, sizeof c);
        const auto hit = (c == 0) | (c == '\r') | (c == '\n');
        c = (c & ~reinterpret_cast<TBytes16>(hit)) | ('.' & reinterpret_cast<TBytes16>(hit));
        std::memcpy(bytes + i, &c, sizeof c);
    }
    for (; i < n; ++i)
        if (bytes[i] == '\0' || bytes[i] == '\r' || bytes[i] == '\n')
            bytes[i] = '.';
}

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

// Marks a call into the connector: a connector closed meanwhile stays alive
// until the outermost call has returned.
class TConnectionController::TCallScope {
public:
    explicit TCallScope(TConnectionController& controller) : FController(controller)
    {
        ++FController.FCallDepth;
    }
    ~TCallScope() { --FController.FCallDepth; }
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

private:
    TConnectionController& FController;
};

TConnectionController::TConnectionController(TSettings& settings, TLogIntake& intake, IControllerHost& host)
    : Recent(settings.RecentCommands), LastDumps(intake.AppFolder()), FSettings(settings), FIntake(intake),
      FHost(host)
{
    if (FSettings.DumpPackets)
        RecvDump = std::make_unique<TFileIOClass>();
}

TConnectionController::~TConnectionController()
{
    if (FConnector) {
        // Closing the window logs nothing, and the log may be gone already.
        FConnector->OnStatus = nullptr;
        FConnector->OnData = nullptr;
        FConnector.reset();
    }
    EndBusyConnecting();
}

TColour TConnectionController::StatusColour(TStatusKind kind) const
{
    switch (kind) {
    case TStatusKind::Information:
        return FSettings.Connect;
    case TStatusKind::SentText:
        return FSettings.Send;
    case TStatusKind::ReceivedText:
        return FSettings.Receive;
    case TStatusKind::Error:
        return FSettings.Error;
    }
    return OtherStatusColour;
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
    Settle();
}

void TConnectionController::SubmitProtocolLine(const std::string& text)
{
    // Sent while idle it would be taken for a connection target.
    if (Idle())
        return;
    // A datagram stays as it always was: its end is the datagram's.
    SendLine(text, FConnector && FConnector->Protocol() == TProtocol::Tcp);
    RememberCommand(text);
    Settle();
}

void TConnectionController::SendLine(const std::string& text, bool terminated)
{
    if (Connecting()) {
        FIntake.AddLogText(FSettings.Error, NotOpenYetText, 0, 0);
        return;
    }
    if (!FConnector)
        return;
    std::int32_t rc = 0;
    {
        TCallScope call(*this);
        rc = terminated ? FConnector->SendTerminated(text) : FConnector->Send(text);
    }
    if (rc == -1) {
        FIntake.AddLogText(FSettings.Error, FConnector->FormatSocketError("send", 0, 0), 0, 0);
        return;
    }
    const std::string echo = MaskPassLine(text);
    FIntake.AddLogText(FSettings.Send, echo, 0, 0);
    BytesSent += static_cast<std::uint32_t>(rc);
    if (FSettings.DumpPackets)
        WriteLastSend(echo);
}

void TConnectionController::SubmitTarget(const std::string& text)
{
    TParsedUrl target;
    target.Port = FSettings.LastPort;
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
        FIntake.AddLogText(FSettings.Error, RefusedTargetLine(fault, text), 0, 0);
        rememberRefused();
        return;
    }
    FSettings.LastPort = target.Port;
    FSettings.LastServer = target.Host;
    FLastTargetTls = IsTlsScheme(target.Scheme);
    if (target.Host.empty()) {
        if (fault == TTargetFault::NoHost) {
            FIntake.AddLogText(FSettings.Error, RefusedTargetLine(fault, text), 0, 0);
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
    // Targets come from the event loop, never from inside a connector event.
    if (FCallDepth > 0)
        return;
    TBusyScope busy(FHost);
    if (!Idle() || FConnector) {
        TPendingLogin login = std::move(FLogin);
        CloseConnection();
        FLogin = std::move(login);
    }
    if (FSettings.ClearLogOnConnect)
        FIntake.ClearEntries();

    auto connector = std::make_unique<TNetConnectorIrc>();
    connector->OnStatus = [this](TNetConnector* sender, const std::string& text, TStatusKind kind) {
        OnConnectorStatus(sender, text, kind);
    };
    connector->OnData = [this](TNetConnector* sender, char* data, std::int32_t length) {
        OnConnectorData(sender, data, length);
    };
    connector->AppendCrLf = FSettings.CRLFTerminateCommands;
    connector->SetBufferSize(FSettings.BufferSize);
    const bool tls = FSettings.UseTls || FLastTargetTls;
    connector->Tls = tls && FSettings.ActiveProtocol == TProtocol::Tcp;
    connector->PollBudgetMs = PollSliceMs;
    if (PrepareConnector)
        PrepareConnector(*connector);
    FConnector = std::move(connector);
    FDroppedSeen = 0;
    FSecretsAllowed = false;
    FPeerEnd = TPeerEnd::None;

    // An IPv6 address in brackets, so that its port stands apart.
    const std::string shownHost = host.find(':') == std::string::npos ? host : "[" + host + "]";
    FIntake.AddLogText(FSettings.Connect,
                       "Starting connection attempt to server: " + shownHost + ":" + std::to_string(port),
                       lfTimeMark, 0);
    if (tls && !FConnector->Tls)
        FIntake.AddLogText(FSettings.Error, NoTlsOverUdpText, 0, 0);

    // Busy until the attempt has ended, however long the lookup and the
    // connect take; the window goes on answering meanwhile.
    FState = TConnectionState::Connecting;
    FHost.BeginBusy();
    FBusyConnecting = true;
    {
        TCallScope call(*this);
        FConnector->Start(host, port, FSettings.ActiveProtocol);
    }
    Settle();
}

void TConnectionController::AttemptEnded()
{
    if (FConnector->Phase() != TConnectPhase::Connected) {
        CloseConnection();
        return;
    }
    FState = TConnectionState::Connected;
    if (FSettings.DumpPackets && RecvDump)
        RecvDump->OpenFile(RecvOutputFileName(FIntake.AppFolder()), true, 33);
    FHost.StartPollTimer();
    EndBusyConnecting();
    SendLogin();
}

void TConnectionController::SendLogin()
{
    TPendingLogin login = std::move(FLogin);
    FLogin = {};
    if (login.User.empty())
        return;
    if (login.Password.empty() || MaySendSecrets(SendLoginQuestionText, LoginWithheldText)) {
        SubmitProtocolLine("USER " + login.User);
        if (!login.Password.empty() && Connected())
            SubmitProtocolLine("PASS " + login.Password);
    }
    // The list ends as if the target had been typed after its login lines.
    if (!login.Target.empty())
        RememberCommand(login.Target);
    else
        Recent.ResetIndex();
    std::fill(login.Password.begin(), login.Password.end(), '\0');
}

bool TConnectionController::MaySendSecrets(const std::string& question, const std::string& withheldLine)
{
    if (!FConnector || FSecretsAllowed)
        return true;
    std::string reason;
    if (const TTlsPeer* peer = FConnector->TlsPeer()) {
        if (peer->Verified())
            return true;
        reason = ProblemText(*peer);
    } else if (FConnector->TlsHandshaking()) {
        // Whatever is sent now goes out once the session is up, checked or not.
        reason = "the TLS handshake has not finished yet";
    } else {
        return true; // no TLS: the user chose a plain connection
    }
    FSecretsAllowed = FHost.ConfirmSendingSecrets(std::string(UnverifiedQuestionText) + "\r\n" + reason +
                                                  "\r\n\r\n" + question);
    if (!FSecretsAllowed)
        FIntake.AddLogText(FSettings.Error, withheldLine, 0, 0);
    return FSecretsAllowed;
}

bool TConnectionController::CanStartTls() const
{
    return Connected() && FConnector && FConnector->Protocol() == TProtocol::Tcp && !FConnector->TlsInUse() &&
           FConnector->Phase() == TConnectPhase::Connected;
}

void TConnectionController::StartTls()
{
    if (!CanStartTls() || FCallDepth > 0)
        return;
    {
        TCallScope call(*this);
        FConnector->StartTls();
    }
    Settle();
}

void TConnectionController::FlushHeldLine()
{
    if (FLines.Flush(FReady))
        FIntake.AddLogText(FSettings.Receive, FReady, 0, 0);
}

void TConnectionController::CloseConnection()
{
    if (FCallDepth > 0) {
        // Inside one of the connector's events: freeing it now would pull it
        // out from under its own feet. The close follows as soon as the event
        // has returned, and a running Poll reads no further chunk.
        FCloseRequested = true;
        if (FConnector)
            FConnector->InterruptPoll();
        return;
    }
    TBusyScope busy(FHost);
    // Received text comes before the lines of the end.
    FlushHeldLine();
    FHost.StopPollTimer();
    if (FSettings.DumpPackets && RecvDump)
        RecvDump->CloseFile();
    LastDumps.Close();
    if (FConnector) {
        {
            TCallScope call(*this);
            FConnector->Disconnect();
        }
        TakeDroppedBytes();
        // Also after the error lines of a close that failed (a socket the
        // server reset cannot be shut down): the log shows where it ended.
        FIntake.AddLogText(FSettings.Connect, "Connection terminated", 0, 0);
        FIntake.AddLogText(SeparatorColour, "-", 0, 0);
        // The socket is closed, so the destructor has nothing to say anyway.
        FConnector->OnStatus = nullptr;
        FConnector->OnData = nullptr;
        FConnector.reset();
    }
    FState = TConnectionState::Idle;
    FLogin = {};
    FSecretsAllowed = false;
    FPeerEnd = TPeerEnd::None;
    FCloseRequested = false;
    EndBusyConnecting();
    Settle();
}

// After every call into the connector: bring the controller up to date with
// what the connector did, then let the host watch what it waits for now.
void TConnectionController::Settle()
{
    if (FCallDepth > 0)
        return;
    FRetired.clear();
    if (FCloseRequested) {
        CloseConnection();
        return;
    }
    TakeDroppedBytes();
    if (FState == TConnectionState::Connecting && FConnector && !FConnector->Attempting()) {
        AttemptEnded();
    } else if (FState == TConnectionState::Connected && FConnector &&
               FConnector->Phase() == TConnectPhase::Closed) {
        // The connector ended the connection itself: a failed StartTls.
        CloseConnection();
        return;
    }
    // A line the read buffer cut waits only while its rest is already
    // there; a poll that stopped early has more to read.
    if (FLines.Holding() && !(FConnector && FConnector->PollStoppedEarly()))
        FlushHeldLine();
    FHost.ConnectorWaitChanged();
}

void TConnectionController::TakeDroppedBytes()
{
    if (!FConnector)
        return;
    // Bytes dropped from the output queue never reached the server: they
    // were counted as sent when they were queued. Automatic replies never
    // counted.
    const std::uint64_t dropped = FConnector->DroppedBytes() - FConnector->DroppedReplyBytes();
    BytesSent -= static_cast<std::uint32_t>(dropped - FDroppedSeen);
    FDroppedSeen = dropped;
}

void TConnectionController::EndBusyConnecting()
{
    if (!FBusyConnecting)
        return;
    FBusyConnecting = false;
    FHost.EndBusy();
}

TWaitSet TConnectionController::ConnectorWait() const
{
    if (!FConnector || FCallDepth > 0)
        return {};
    return FConnector->WaitFor();
}

bool TConnectionController::OnConnectorReadable()
{
    if (Connected())
        return PollConnector();
    if (FConnector && FCallDepth == 0) {
        {
            TCallScope call(*this);
            FConnector->HandleReadable();
        }
        Settle();
    }
    return false;
}

void TConnectionController::OnConnectorWritable()
{
    if (!FConnector || FCallDepth > 0)
        return;
    {
        TCallScope call(*this);
        FConnector->HandleWritable();
    }
    Settle();
}

void TConnectionController::OnConnectorTimeout()
{
    if (!FConnector || FCallDepth > 0)
        return;
    {
        TCallScope call(*this);
        FConnector->HandleTimeout();
    }
    Settle();
}

// One read burst: every chunk one Poll hands over, and every line it logs,
// arrives between the start and the end of this routine.
bool TConnectionController::PollConnector()
{
    if (!Connected() || FCallDepth > 0)
        return false;
    // The lines of the whole burst reach the log files in one write each,
    // before this returns.
    TLogBatch batch(FIntake);
    bool more = false;
    {
        TCallScope call(*this);
        FConnector->HandleReadable();
        more = FConnector->PollStoppedEarly();
    }
    Settle();
    return more && Connected();
}

void TConnectionController::OnConnectorStatus(TNetConnector* /*sender*/, const std::string& text,
                                              TStatusKind kind)
{
    // News of the connection comes after what was received before it; the
    // echo of a PING reply may come between the parts of a cut line.
    if (kind != TStatusKind::SentText)
        FlushHeldLine();
    FIntake.AddLogText(StatusColour(kind), text, 0, 0);
    if (kind == TStatusKind::Error && text == ClosedByServerText)
        FPeerEnd = TPeerEnd::Closed;
    else if (kind == TStatusKind::Error && text == ResetByServerText)
        FPeerEnd = TPeerEnd::Reset;
}

bool TConnectionController::IsBinaryChunk(const char* data, std::int32_t length)
{
    if (length <= 0 || data == nullptr)
        return false;
    std::int32_t n = length;
    if (data[length - 1] == '\0')
        n = length - 1;
    return TextRunLength(data, n) != n;
}

void TConnectionController::OnConnectorData(TNetConnector* sender, char* data, std::int32_t length)
{
    if (length < 0 || (length > 0 && data == nullptr))
        return;
    // The hex view and the kept bytes show the chunk as it came; the masking
    // is for the dumps, as ever.
    if (IsBinaryChunk(data, length)) {
        // The text before it comes first.
        FlushHeldLine();
        const std::string_view bytes(data, static_cast<std::size_t>(length));
        if (FSettings.ShowBinaryAsHex) {
            FIntake.AddLogText(FSettings.Receive, HexDump(bytes, HexLogLines, "\r\n"), 0, 0);
        } else {
            FIntake.AddLogText(FSettings.Receive, BytesReceivedNotice(static_cast<std::uint64_t>(length)),
                               lfReplaceable, 0);
            const TEventLog& log = FIntake.EventLog();
            RecvChunks.Keep(log.Generation(), log.Count() - 1, bytes);
        }
        MaskBreaksAndNuls(data, data[length - 1] == '\0' ? length - 1 : length);
    } else {
        // Judged text: no NUL but a trailing one, so no second scan for it.
        const std::size_t textLength =
            static_cast<std::size_t>(length > 0 && data[length - 1] == '\0' ? length - 1 : length);
        // Cut by the read buffer, not by the sender: the line it ends
        // inside waits for its rest.
        const bool cut = sender != nullptr && sender->MoreDataWaiting();
        if (!cut && !FLines.Joining())
            FIntake.AddLogText(FSettings.Receive, std::string_view(data, textLength), 0, 0);
        else if (FLines.Take(std::string_view(data, textLength), cut, FReady))
            FIntake.AddLogText(FSettings.Receive, FReady, 0, 0);
    }
    if (length > FSettings.biggestblockevergotten)
        FSettings.biggestblockevergotten = length;
    BytesReceived += static_cast<std::uint32_t>(length);

    if (FSettings.DumpPackets) {
        if (RecvDump)
            RecvDump->WriteBlock(length, data);
        LastDumps.WriteReceived(RecvDumpCount, data, length);
        // Wraps instead of overflowing after 2^31 chunks; the rotation only
        // needs the count modulo 3 to keep moving.
        RecvDumpCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(RecvDumpCount) + 1u);
    }
}

bool TConnectionController::WMTimer()
{
    return PollConnector();
}

void TConnectionController::WriteLastSend(const std::string& text)
{
    LastDumps.WriteSent(text);
}
