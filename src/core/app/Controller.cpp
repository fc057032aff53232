#include "core/app/Controller.h"

#include <cstring>

#include "core/net/ParseUrl.h"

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

TConnectionController::TConnectionController(TSettings& settings, TLogIntake& intake, IControllerHost& host)
    : Recent(settings.RecentCommands), FSettings(settings), FIntake(intake), FHost(host)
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
}

TColour TConnectionController::StatusColour(std::uint8_t kind) const
{
    switch (kind) {
    case 0:
        return FSettings.Connect;
    case 1:
        return FSettings.Send;
    case 2:
        return FSettings.Receive;
    case 3:
        return FSettings.Error;
    default:
        return OtherStatusColour;
    }
}

void TConnectionController::SubmitCommand(const std::string& text)
{
    if (!FConnector) {
        SubmitTarget(text);
        return;
    }

    if (!text.empty() || FHost.ControlKeyDown()) {
        const std::int32_t rc = FConnector->Send(text);
        if (rc == -1) {
            FIntake.AddLogText(FSettings.Error, FConnector->FormatSocketError("send", 0, 0), 0, 0);
        } else {
            const std::string echo = MaskPassLine(text);
            FIntake.AddLogText(FSettings.Send, echo, 0, 0);
            BytesSent += static_cast<std::uint32_t>(rc);
            if (FSettings.DumpPackets)
                WriteLastSend(echo);
        }
    }
    RememberCommand(text);
}

void TConnectionController::SubmitTarget(const std::string& text)
{
    TParsedUrl target;
    target.Port = FSettings.LastPort;
    TTargetFault fault = TTargetFault::None;
    ParseUrl(text, target, fault);
    if (fault != TTargetFault::None && fault != TTargetFault::Empty && fault != TTargetFault::NoHost) {
        // Refused before anything is stored or looked up: the user named no
        // server we could reach as typed.
        FIntake.AddLogText(FSettings.Error, RefusedTargetLine(fault, text), 0, 0);
        return;
    }
    FSettings.LastPort = target.Port;
    FSettings.LastServer = target.Host;
    if (target.Host.empty()) {
        if (fault == TTargetFault::NoHost)
            FIntake.AddLogText(FSettings.Error, RefusedTargetLine(fault, text), 0, 0);
        return;
    }
    ConnectTo(target.Host, target.Port);
    if (FConnector && !target.User.empty()) {
        SubmitCommand("USER " + target.User);
        if (!target.Password.empty())
            SubmitCommand("PASS " + target.Password);
    }
    if (target.Password.empty())
        RememberCommand(text);
    else
        Recent.ResetIndex();
}

void TConnectionController::RememberCommand(const std::string& text)
{
    Recent.Remember(text);
}

void TConnectionController::ConnectTo(const std::string& host, std::uint16_t port)
{
    TBusyScope busy(FHost);
    if (FConnector)
        CloseConnection();
    if (FSettings.ClearLogOnConnect)
        FIntake.ClearEntries();

    auto connector = std::make_unique<TNetConnectorIrc>();
    connector->OnStatus = [this](TNetConnector* sender, const std::string& text, std::uint8_t kind) {
        OnConnectorStatus(sender, text, kind);
    };
    connector->OnData = [this](TNetConnector* sender, char* data, std::int32_t length) {
        OnConnectorData(sender, data, length);
    };
    connector->AppendCrLf = FSettings.CRLFTerminateCommands;
    connector->SetBufferSize(FSettings.BufferSize);
    FConnector = std::move(connector);

    FIntake.AddLogText(FSettings.Connect,
                       "Starting connection attempt to server: " + host + ":" + std::to_string(port),
                       lfTimeMark, 0);

    if (FConnector->Connect(host, port, FSettings.ActiveProtocol)) {
        if (FSettings.DumpPackets && RecvDump)
            RecvDump->OpenFile(RecvOutputFileName(FIntake.AppFolder()), true, 33);
        FHost.StartPollTimer();
    } else {
        CloseConnection();
    }
}

void TConnectionController::CloseConnection()
{
    TBusyScope busy(FHost);
    FHost.StopPollTimer();
    if (FSettings.DumpPackets && RecvDump)
        RecvDump->CloseFile();
    if (FConnector && FConnector->Disconnect()) {
        FIntake.AddLogText(FSettings.Connect, "Connection terminated", 0, 0);
        FIntake.AddLogText(SeparatorColour, "-", 0, 0);
    }
    if (FConnector) {
        // The socket is closed, so the destructor's own disconnect is silent.
        FConnector->OnStatus = nullptr;
        FConnector->OnData = nullptr;
        FConnector.reset();
    }
}

void TConnectionController::OnConnectorStatus(TNetConnector* /*sender*/, const std::string& text,
                                              std::uint8_t kind)
{
    FIntake.AddLogText(StatusColour(kind), text, 0, 0);
}

bool TConnectionController::IsBinaryData(char* data, std::int32_t length)
{
    if (length <= 0 || data == nullptr)
        return false;
    std::int32_t n = length;
    if (data[length - 1] == '\0')
        n = length - 1;
    std::int32_t first = 0;
    while (first < n && IsTextByte(static_cast<unsigned char>(data[first])))
        ++first;
    // A text chunk holds no NUL before n, so only a binary one needs masking:
    // the hot text path reads each byte once.
    if (first == n)
        return false;
    for (std::int32_t i = 0; i < n; ++i) {
        if (data[i] == '\0' || data[i] == '\r' || data[i] == '\n')
            data[i] = '.';
    }
    return true;
}

void TConnectionController::OnConnectorData(TNetConnector* /*sender*/, char* data, std::int32_t length)
{
    if (length < 0 || (length > 0 && data == nullptr))
        return;
    if (IsBinaryData(data, length)) {
        FIntake.AddLogText(FSettings.Receive, "<" + std::to_string(length) + " bytes received>",
                           lfReplaceable, 0);
    } else {
        const std::size_t textLength = length == 0 ? 0 : strnlen(data, static_cast<std::size_t>(length));
        FIntake.AddLogText(FSettings.Receive, std::string(data, textLength), 0, 0);
    }
    if (length > FSettings.biggestblockevergotten)
        FSettings.biggestblockevergotten = length;
    BytesReceived += static_cast<std::uint32_t>(length);

    if (FSettings.DumpPackets) {
        if (RecvDump)
            RecvDump->WriteBlock(length, data);
        TFileIOClass last;
        if (last.OpenFile(LastRecvFileName(FIntake.AppFolder(), RecvDumpCount), true, 1))
            last.WriteBlock(length, data);
        // Wraps instead of overflowing after 2^31 chunks; the rotation only
        // needs the count modulo 3 to keep moving.
        RecvDumpCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(RecvDumpCount) + 1u);
    }
}

bool TConnectionController::WMTimer()
{
    if (!FConnector)
        return false;
    FConnector->Poll();
    return FConnector && FConnector->PollStoppedEarly();
}

void TConnectionController::WriteLastSend(const std::string& text)
{
    TFileIOClass file;
    if (file.OpenFile(LastSendFileName(FIntake.AppFolder()), true, 1))
        file.WriteBlock(static_cast<std::int32_t>(text.size()), text.data());
}
