// SPDX-License-Identifier: MIT
#include "core/app/ConnectionEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/app/AppPaths.h"
#include "core/app/RecentCommands.h"
#include "core/lib/ShownText.h"
#include "core/log/HexDump.h"

namespace {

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

} // namespace

TEngineOptions EngineOptionsFrom(const TSettings& settings)
{
    TEngineOptions options;
    options.Connect = settings.Connect;
    options.Send = settings.Send;
    options.Receive = settings.Receive;
    options.Error = settings.Error;
    options.DumpPackets = settings.DumpPackets;
    options.ShowBinaryAsHex = settings.ShowBinaryAsHex;
    options.BiggestBlock = settings.biggestblockevergotten;
    return options;
}

bool IsBinaryChunk(const char* data, std::int32_t length)
{
    if (length <= 0 || data == nullptr)
        return false;
    std::int32_t n = length;
    if (data[length - 1] == '\0')
        n = length - 1;
    return TextRunLength(data, n) != n;
}

TConnectionEngine::TConnectionEngine(TIoLoop& loop, TLogIntake& intake, const TEngineOptions& options)
    : FLoop(loop), FIntake(intake), FOptions(options), FShowBinaryAsHex(options.ShowBinaryAsHex),
      FDeadline(loop, [this] { DeadlineReached(); }), FGrace(loop, [this] { GraceEnded(); }),
      FReadOn(loop, [this] { ConnectorEvent(true, false); }), FBiggestBlock(options.BiggestBlock),
      FLastDumps(intake.AppFolder())
{
    if (FOptions.DumpPackets)
        FRecvDump = std::make_unique<TFileIOClass>();
}

TConnectionEngine::~TConnectionEngine()
{
    FWatch.reset();
    if (FConnector) {
        // Closing the window logs nothing, and the log may be gone already.
        FConnector->OnStatus = nullptr;
        FConnector->OnData = nullptr;
        FConnector.reset();
    }
}

TColour TConnectionEngine::StatusColour(TStatusKind kind) const
{
    switch (kind) {
    case TStatusKind::Information:
        return FOptions.Connect;
    case TStatusKind::SentText:
        return FOptions.Send;
    case TStatusKind::ReceivedText:
        return FOptions.Receive;
    case TStatusKind::Error:
        return FOptions.Error;
    }
    return OtherStatusColour;
}

// ---- requests -------------------------------------------------------------------

void TConnectionEngine::Log(TColour colour, const std::string& text, std::uint32_t flags)
{
    FLoop.Call([&] {
        FIntake.AddLogText(colour, text, flags, 0);
        Publish();
    });
}

void TConnectionEngine::Connect(const TConnectRequest& request)
{
    FLoop.Call([&] {
        if (FConnector)
            CloseSequence(false);
        // Whatever Esc cleared stays cleared from the next connection on.
        FIntake.ForgetCleared();
        if (request.ClearLog)
            FIntake.ClearEntries();

        auto connector = std::make_unique<TNetConnectorIrc>();
        connector->OnStatus = [this](TNetConnector*, const std::string& text, TStatusKind kind) {
            OnStatus(text, kind);
        };
        connector->OnData = [this](TNetConnector* sender, char* data, std::int32_t length) {
            OnData(sender, data, length);
        };
        connector->AppendCrLf = request.CrLf;
        connector->SetBufferSize(request.BufferSize);
        connector->Tls = request.Tls && request.Protocol == TProtocol::Tcp && !request.Reach.Unix.Named();
        connector->Reach = request.Reach;
        connector->ExtraCaFile = request.TlsCaFile;
        connector->TlsChoices = request.TlsChoices;
        connector->PollBudgetMs = ReadSliceMs;
        if (request.Prepare)
            request.Prepare(*connector);
        FConnector = std::move(connector);
        FDroppedSeen = 0;
        FHoldAfterConnect = request.HoldAfterConnect;
        FHeld = false;
        FPeerEnd = TPeerEnd::None;

        // An IPv6 address in brackets, so that its port stands apart.
        FIntake.AddLogText(FOptions.Connect,
                           "Starting connection attempt to server: " +
                               AttemptTargetText(request.Host, request.Port, request.Reach),
                           lfTimeMark, 0);
        if (request.Tls && !FConnector->Tls)
            FIntake.AddLogText(FOptions.Error,
                               request.Reach.Unix.Named() ? NoTlsOverUnixText : NoTlsOverUdpText, 0, 0);
        FState = TConnectionState::Connecting;
        FConnector->Start(request.Host, request.Port, request.Protocol);
        Settle();
    });
}

void TConnectionEngine::Close()
{
    FLoop.Call([&] {
        CloseSequence(false);
        Publish();
    });
}

void TConnectionEngine::Send(const std::string& text, TSendMode mode)
{
    FLoop.Call([&] {
        if (FState == TConnectionState::Connecting) {
            FIntake.AddLogText(FOptions.Error, NotOpenYetText, 0, 0);
            Publish();
            return;
        }
        if (!FConnector)
            return;
        const std::int32_t rc =
            mode == TSendMode::Terminated ? FConnector->SendTerminated(text) : FConnector->Send(text);
        const int error = errno;
        // What came before the line (a prompt still held for its line break)
        // comes before its echo.
        FlushHeldLine();
        if (rc == -1) {
            errno = error;
            FIntake.AddLogText(FOptions.Error, FConnector->FormatSocketError("send", 0, 0), 0, 0);
        } else {
            const std::string echo = MaskPassLine(text);
            FIntake.AddLogText(FOptions.Send, echo, 0, 0);
            FBytesSent.fetch_add(static_cast<std::uint32_t>(rc), std::memory_order_relaxed);
            if (FOptions.DumpPackets)
                WriteLastSend(echo);
        }
        Settle();
    });
}

bool TConnectionEngine::StartTls(const TTlsChoices& choices)
{
    bool started = false;
    FLoop.Call([&] {
        if (FState != TConnectionState::Connected || !FConnector)
            return;
        FConnector->TlsChoices = choices;
        started = FConnector->StartTls();
        Settle();
    });
    return started;
}

void TConnectionEngine::Resume()
{
    FLoop.Call([&] {
        if (!FHeld)
            return;
        FHeld = false;
        Settle();
    });
}

void TConnectionEngine::ClearLog(bool keepForUndo, std::int64_t shownEnd)
{
    FLoop.Call([&] {
        FIntake.ClearView(keepForUndo, shownEnd);
        Publish();
    });
}

bool TConnectionEngine::UndoClear()
{
    bool undone = false;
    FLoop.Call([&] {
        undone = FIntake.UndoClear();
        Publish();
    });
    return undone;
}

void TConnectionEngine::SetShowBinaryAsHex(bool on)
{
    FShowBinaryAsHex.store(on, std::memory_order_relaxed);
}

void TConnectionEngine::PollSoon()
{
    FLoop.Post([this] {
        if (FConnector && FState == TConnectionState::Connected && !FHeld)
            ConnectorEvent(true, false);
    });
}

void TConnectionEngine::SetMemoryLimit(std::size_t bytes)
{
    FLoop.Call([&] { FIntake.SetMemoryLimit(bytes); });
}

void TConnectionEngine::Shutdown()
{
    FLoop.Call([&] {
        FlushHeldLine();
        FWatch.reset();
        FDeadline.Stop();
        FGrace.Stop();
        FReadOn.Stop();
        if (FRecvDump)
            FRecvDump->CloseFile();
        FLastDumps.Close();
        if (FConnector) {
            FConnector->OnStatus = nullptr;
            FConnector->OnData = nullptr;
            FConnector.reset();
        }
        FState = TConnectionState::Idle;
        FIntake.WaitForWrites();
    });
}

// ---- the connector's events ---------------------------------------------------------

void TConnectionEngine::OnStatus(const std::string& text, TStatusKind kind)
{
    // News of the connection comes after what was received before it; the
    // echo of a PING reply may come between the parts of a cut line.
    if (kind != TStatusKind::SentText)
        FlushHeldLine();
    // The state first, the line that tells of it after: a window that shows
    // the line knows the state too.
    if (kind == TStatusKind::Error && (text == ClosedByServerText || text == ResetByServerText)) {
        FPeerEnd = text == ClosedByServerText ? TPeerEnd::Closed : TPeerEnd::Reset;
        Publish();
    }
    FIntake.AddLogText(StatusColour(kind), text, 0, 0);
}

void TConnectionEngine::OnData(TNetConnector* sender, char* data, std::int32_t length)
{
    if (length < 0 || (length > 0 && data == nullptr))
        return;
    // The hex view and the kept bytes show the chunk as it came; the masking
    // is for the dumps, as ever.
    if (IsBinaryChunk(data, length)) {
        // The text before it comes first.
        FlushHeldLine();
        const std::string_view bytes(data, static_cast<std::size_t>(length));
        if (FShowBinaryAsHex.load(std::memory_order_relaxed)) {
            FIntake.AddLogText(FOptions.Receive, HexDump(bytes, HexLogLines, "\r\n"), 0, 0);
        } else {
            FIntake.AddLogText(FOptions.Receive, BytesReceivedNotice(static_cast<std::uint64_t>(length)),
                               lfReplaceable, 0);
            FChunks.Keep(FIntake.LastEntryIndex(), bytes);
        }
        MaskBreaksAndNuls(data, data[length - 1] == '\0' ? length - 1 : length);
    } else {
        // Judged text: no NUL but a trailing one, so no second scan for it.
        const std::size_t textLength =
            static_cast<std::size_t>(length > 0 && data[length - 1] == '\0' ? length - 1 : length);
        // Over TCP a line the read ends inside waits for its rest; a datagram
        // is whole.
        const bool stream = sender != nullptr && sender->Protocol() != TProtocol::Udp;
        FIntake.AddReceivedText(FOptions.Receive, std::string_view(data, textLength), stream);
    }
    if (length > FBiggestBlock.load(std::memory_order_relaxed))
        FBiggestBlock.store(length, std::memory_order_relaxed);
    FBytesReceived.fetch_add(static_cast<std::uint32_t>(length), std::memory_order_relaxed);

    if (FOptions.DumpPackets) {
        if (FRecvDump)
            FRecvDump->WriteBlock(length, data);
        const std::int32_t count = FRecvDumpCount.load(std::memory_order_relaxed);
        FLastDumps.WriteReceived(count, data, length);
        // Wraps instead of overflowing after 2^31 chunks; the rotation only
        // needs the count modulo 3 to keep moving.
        FRecvDumpCount.store(static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u),
                             std::memory_order_relaxed);
    }
}

void TConnectionEngine::ConnectorEvent(bool readable, bool writable)
{
    if (!FConnector)
        return;
    if (readable) {
        // The lines of a read slice reach the log files with one write each;
        // a slice cut short by its time waits for the files only once the
        // stream pauses, so that reading and writing go on side by side.
        TLogBatch batch(FIntake);
        FConnector->HandleReadable();
        if (FConnector && FConnector->PollStoppedEarly())
            batch.Continues();
        else
            FIntake.StreamPaused();
    }
    // The phase may have moved on: only what is still waited for.
    if (writable && FConnector && FConnector->WaitFor().Write)
        FConnector->HandleWritable();
    Settle();
}

void TConnectionEngine::DeadlineReached()
{
    if (!FConnector)
        return;
    FConnector->HandleTimeout();
    Settle();
}

void TConnectionEngine::Settle()
{
    if (FConnector) {
        TakeDroppedBytes();
        if (FState == TConnectionState::Connecting && !FConnector->Attempting()) {
            ++FAttemptsEnded;
            FLastAttemptConnected = FConnector->Phase() == TConnectPhase::Connected;
            FLastProxyLoginRefused = FConnector->ReachReport().ProxyLoginRefused;
            if (FLastAttemptConnected) {
                FState = TConnectionState::Connected;
                FHeld = FHoldAfterConnect;
                if (FOptions.DumpPackets && FRecvDump)
                    FRecvDump->OpenFile(RecvOutputFileName(FIntake.AppFolder()), true, 33);
            } else {
                CloseSequence(false);
            }
        } else if (FState == TConnectionState::Connected && FConnector->Phase() == TConnectPhase::Closed) {
            // The connector ended the connection itself: a failed Start TLS.
            CloseSequence(false);
        }
    }
    // A line the read ended inside waits a little for its rest, counted from
    // when it became the held line: a deadline left from a line that has
    // ended since would store the next one cut. None while the read stopped
    // only because its slice was up: the rest waits on the socket.
    const std::int64_t end = FIntake.EventLog().AbsoluteEnd();
    if (!FIntake.HoldingLine() || (FConnector && FConnector->PollStoppedEarly())) {
        FGrace.Stop();
    } else if (!FGrace.Active() || end != FGraceEnd) {
        FGraceEnd = end;
        FGrace.Start(LoopTickMs() + HeldLineGraceMs);
    }
    WatchConnector();
    if (FConnector && FState == TConnectionState::Connected && !FHeld && FConnector->PollStoppedEarly())
        FReadOn.Start(LoopTickMs());
    else
        FReadOn.Stop();
    FIntake.EventLogMutable().Collect();
    Publish();
}

void TConnectionEngine::WatchConnector()
{
    if (!FConnector) {
        FWatch.reset();
        FDeadline.Stop();
        return;
    }
    TWaitSet want = FConnector->WaitFor();
    if (FHeld)
        want.Read = false;
    if (want.Descriptor < 0) {
        FWatch.reset();
    } else {
        if (!FWatch || FWatch->Fd() != want.Descriptor)
            FWatch = std::make_unique<TIoWatch>(FLoop, want.Descriptor, [this](bool readable, bool writable) {
                ConnectorEvent(readable, writable);
            });
        FWatch->Set(want.Read, want.Write);
    }
    if (want.DeadlineMs >= 0)
        FDeadline.Start(want.DeadlineMs);
    else
        FDeadline.Stop();
}

TWaitSet TConnectionEngine::Watched() const
{
    TWaitSet watched;
    if (FWatch && (FWatch->Reading() || FWatch->Writing())) {
        watched.Descriptor = FWatch->Fd();
        watched.Read = FWatch->Reading();
        watched.Write = FWatch->Writing();
    }
    watched.DeadlineMs = FDeadline.Deadline();
    return watched;
}

void TConnectionEngine::TakeDroppedBytes()
{
    if (!FConnector)
        return;
    // Bytes dropped from the output queue never reached the server: they
    // were counted as sent when they were queued. Automatic replies never
    // counted.
    const std::uint64_t dropped = FConnector->DroppedBytes() - FConnector->DroppedReplyBytes();
    FBytesSent.fetch_sub(static_cast<std::uint32_t>(dropped - FDroppedSeen), std::memory_order_relaxed);
    FDroppedSeen = dropped;
}

void TConnectionEngine::GraceEnded()
{
    FlushHeldLine();
    // The window learns of the line as of any other.
    Publish();
}

void TConnectionEngine::FlushHeldLine()
{
    FGrace.Stop();
    FIntake.FlushHeldLine();
}

void TConnectionEngine::CloseSequence(bool quietly)
{
    // Received text comes before the lines of the end.
    FlushHeldLine();
    if (FOptions.DumpPackets && FRecvDump)
        FRecvDump->CloseFile();
    FLastDumps.Close();
    if (FConnector) {
        FConnector->Disconnect();
        TakeDroppedBytes();
        // Also after the error lines of a close that failed (a socket the
        // server reset cannot be shut down): the log shows where it ended.
        if (!quietly) {
            FIntake.AddLogText(FOptions.Connect, "Connection terminated", 0, 0);
            FIntake.AddLogText(SeparatorColour, "-", 0, 0);
        }
        // The socket is closed, so the destructor has nothing to say anyway.
        FConnector->OnStatus = nullptr;
        FConnector->OnData = nullptr;
        FConnector.reset();
    }
    FState = TConnectionState::Idle;
    FHeld = false;
    FPeerEnd = TPeerEnd::None;
    FWatch.reset();
    FDeadline.Stop();
    FReadOn.Stop();
}

void TConnectionEngine::WriteLastSend(const std::string& text)
{
    FLastDumps.WriteSent(text);
}

// ---- what the window reads -------------------------------------------------------------

TConnectionSnapshot TConnectionEngine::Snapshot() const
{
    std::lock_guard lock(FSnapshotMutex);
    return FSnapshot;
}

void TConnectionEngine::Publish()
{
    TConnectionSnapshot next;
    next.State = FState;
    next.Held = FHeld;
    next.CanUndoClear = FIntake.EventLog().CanUndoClear();
    next.AttemptsEnded = FAttemptsEnded;
    next.LastAttemptConnected = FLastAttemptConnected;
    next.ProxyLoginRefused = FLastProxyLoginRefused;
    if (FConnector) {
        const TNetConnectorIrc& c = *FConnector;
        next.Phase = c.Phase();
        next.Host = c.Host;
        next.Port = c.Port;
        next.Protocol = c.Protocol();
        next.AppendCrLf = c.AppendCrLf;
        next.TlsAsked = c.Tls;
        next.TlsInUse = c.TlsInUse();
        next.TlsHandshaking = c.TlsHandshaking();
        if (const TTlsPeer* peer = c.TlsPeer()) {
            next.HasTlsPeer = true;
            next.TlsPeer = *peer;
        }
        next.TlsSummary = c.TlsSummary();
        next.PeerEnded = c.PeerEnded();
        next.PeerEnd = FPeerEnd;
        next.PeerAddress = c.PeerAddress;
        next.Address = c.Address;
        next.QueuedBytes = c.QueuedBytes();
        next.Reach = c.ReachReport();
    }
    const std::int64_t end = FIntake.EventLog().AbsoluteEnd();
    const std::uint64_t view = FIntake.EventLog().ViewChanges();
    // A notice overwritten in place is news as well.
    const std::uint64_t replaced = FIntake.EventLog().Replacements();
    bool changed = end != FPublishedEnd || view != FPublishedView || replaced != FPublishedReplacements;
    FPublishedEnd = end;
    FPublishedView = view;
    FPublishedReplacements = replaced;
    {
        std::lock_guard lock(FSnapshotMutex);
        const TConnectionSnapshot& was = FSnapshot;
        if (was.State != next.State || was.Phase != next.Phase || was.Held != next.Held ||
            was.CanUndoClear != next.CanUndoClear || was.AttemptsEnded != next.AttemptsEnded ||
            was.Host != next.Host || was.Port != next.Port || was.Protocol != next.Protocol ||
            was.AppendCrLf != next.AppendCrLf || was.TlsAsked != next.TlsAsked ||
            was.TlsInUse != next.TlsInUse || was.TlsHandshaking != next.TlsHandshaking ||
            was.HasTlsPeer != next.HasTlsPeer || was.PeerEnded != next.PeerEnded ||
            was.PeerEnd != next.PeerEnd || was.PeerAddress != next.PeerAddress ||
            (was.QueuedBytes == 0) != (next.QueuedBytes == 0)) {
            changed = true;
        }
        FSnapshot = std::move(next);
    }
    if (changed)
        Notify();
}

void TConnectionEngine::Notify()
{
    if (OnChanged && !FNotified.exchange(true, std::memory_order_acq_rel))
        OnChanged();
}
