// SPDX-License-Identifier: MIT
#pragma once
// The connection's working part, on the I/O thread: the connector with its
// output queue and TLS session, the received-text framing, the log intake's
// storing and files, the packet dumps and the counters. The window's
// controller decides; it hands its requests over (each runs on the loop's
// thread and has run when the call returns) and learns what happened from
// snapshots. Everything the log shows is stored here, in the order it
// happened: the status lines of a connect, the echo of a line before the
// server's answer to it, a PING line before its reply.
//
//   TIoLoop loop;
//   TConnectionEngine engine(loop, intake, options);
//   engine.OnChanged = [] { ... tell the window ... };   // on the loop's thread
//   loop.StartThread();
//   engine.Connect(request);                             // the attempt begins
//   ... OnChanged: engine.Snapshot().State == Connected
//   engine.Send("GET / HTTP/1.0\\n\\n", TSendMode::Typed);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/Settings.h"
#include "core/lib/IoLoop.h"
#include "core/log/ChunkStore.h"
#include "core/log/FileIOClass.h"
#include "core/log/LogIntake.h"
#include "core/net/ServerConnectors.h"

enum class TConnectionState : std::uint8_t { Idle, Connecting, Connected };
// How the server ended an open connection, which stays open until it is closed here.
enum class TPeerEnd : std::uint8_t { None, Closed, Reset };

// Judges a chunk text or binary: a byte below 0x20 other than TAB, CR, LF and
// ESC makes it binary; one trailing NUL is neither judged nor masked.
bool IsBinaryChunk(const char* data, std::int32_t length);

// What the window knows of the connection; taken whole, under a lock, after
// something changed.
struct TConnectionSnapshot {
    TConnectionState State = TConnectionState::Idle;
    TConnectPhase Phase = TConnectPhase::Closed;
    std::string Host;
    std::uint16_t Port = 0;
    TProtocol Protocol = TProtocol::Tcp;
    bool AppendCrLf = false;
    bool TlsAsked = false; // the attempt goes on into TLS
    bool TlsInUse = false; // a session is up or being set up
    bool TlsHandshaking = false;
    bool HasTlsPeer = false; // the handshake is done: TlsPeer holds what it brought
    TTlsPeer TlsPeer;
    std::string TlsSummary;
    bool PeerEnded = false; // the server ended the stream or reset the connection
    TPeerEnd PeerEnd = TPeerEnd::None;
    bool Held = false;         // reading waits for Resume
    bool CanUndoClear = false; // the last clear of the log's view can be undone
    TNetAddress PeerAddress;
    std::uint32_t Address = 0;
    std::size_t QueuedBytes = 0;
    // Counts the attempts that have ended, and whether the last one connected.
    std::uint64_t AttemptsEnded = 0;
    bool LastAttemptConnected = false;
    TReachReport Reach;             // of the connection, while there is one
    bool ProxyLoginRefused = false; // in the last attempt
};

// One connection attempt as the window asks for it.
struct TConnectRequest {
    std::string Host;
    std::uint16_t Port = 0;
    TProtocol Protocol = TProtocol::Tcp;
    bool Tls = false; // asked for; over UDP one error line says it is left out
    // The connection's CA file or folder, and what its TLS session is to do
    // (a StartTls brings its own choices).
    std::string TlsCaFile;
    TTlsChoices TlsChoices;
    bool CrLf = false;
    std::int32_t BufferSize = 4095;
    bool ClearLog = false; // empty the log before the attempt
    // Once connected, read nothing until Resume: the window's login lines go
    // first.
    bool HoldAfterConnect = false;
    // Tests shorten the connector's limits or stand in for its resolver.
    std::function<void(TNetConnectorIrc& connector)> Prepare;
    // A proxy, a Unix socket, the local end, -4/-6, the multicast TTL.
    TReachOptions Reach;
};

enum class TSendMode : std::uint8_t {
    Typed,      // escapes decoded, CR LF when the connection appends it
    Terminated, // a protocol line: CR LF after it over TCP whatever the option
};

// What the engine takes from the settings, once, at start.
struct TEngineOptions {
    TColour Connect = 0x00FF00;
    TColour Send = 0xFFFFFF;
    TColour Receive = 0x00FFFF;
    TColour Error = 0xAF91FF;
    bool DumpPackets = false;
    bool ShowBinaryAsHex = false;
    std::int32_t BiggestBlock = 0; // biggestblockevergotten as loaded
};

// The engine's part of the settings.
TEngineOptions EngineOptionsFrom(const TSettings& settings);

inline constexpr TColour SeparatorColour = 0x808080;
inline constexpr TColour OtherStatusColour = 0x39C6A4;

// The error line of a line typed while the connection is still being made.
inline constexpr const char* NotOpenYetText = "The connection is not open yet; nothing was sent";
// The error line of a TLS target, or of Connection > TLS, over UDP.
inline constexpr const char* NoTlsOverUdpText = "TLS is not used over UDP: the connection is made without it";
inline constexpr const char* NoTlsOverUnixText =
    "TLS is not used over a Unix-domain socket: the connection is made without it";

// One read slice lasts about this long while data keeps coming; requests
// from the window wait at most that long.
inline constexpr int ReadSliceMs = 4;
// A line that ends a read without its line break waits this long for its
// rest before it is stored as it is (a prompt shows after it).
inline constexpr int HeldLineGraceMs = 30;

class TConnectionEngine {
public:
    TConnectionEngine(TIoLoop& loop, TLogIntake& intake, const TEngineOptions& options);
    // Frees the connector without a log entry; call Shutdown first while the
    // loop's thread runs.
    ~TConnectionEngine();
    TConnectionEngine(const TConnectionEngine&) = delete;
    TConnectionEngine& operator=(const TConnectionEngine&) = delete;

    // ---- requests: each runs on the loop's thread and has run on return ----
    void Log(TColour colour, const std::string& text, std::uint32_t flags = 0);
    // Closes an open connection first, without the window's part of it.
    void Connect(const TConnectRequest& request);
    // "Connection terminated" and the separator when the socket closed
    // cleanly; also cancels an attempt still going on. Nothing while idle.
    void Close();
    void Send(const std::string& text, TSendMode mode);
    // Connection > Start TLS, the session as choices say; false when it
    // could not begin.
    bool StartTls(const TTlsChoices& choices = {});
    // Reading goes on after HoldAfterConnect.
    void Resume();
    // The view of the log: Esc (kept for an undo), Ctrl+Z. `shownEnd` is the
    // log's index after the last row the window showed: what came after it
    // stays. -1: everything.
    void ClearLog(bool keepForUndo, std::int64_t shownEnd = -1);
    bool UndoClear();
    void SetShowBinaryAsHex(bool on);
    // The 250 ms timer's tick: reads what waits, without waiting for it.
    void PollSoon();
    void SetMemoryLimit(std::size_t bytes);
    // At exit: the held line stored, every line in both files, the
    // connection closed without a log entry.
    void Shutdown();

    // ---- what the window reads, from any thread ----
    TConnectionSnapshot Snapshot() const;
    std::uint32_t BytesSent() const { return FBytesSent.load(std::memory_order_relaxed); }
    std::uint32_t BytesReceived() const { return FBytesReceived.load(std::memory_order_relaxed); }
    std::int32_t BiggestBlock() const { return FBiggestBlock.load(std::memory_order_relaxed); }
    // The bytes, as received, behind the latest byte-count notices.
    TChunkStore& Chunks() { return FChunks; }
    std::int32_t RecvDumpCount() const { return FRecvDumpCount.load(std::memory_order_relaxed); }

    // Runs on the loop's thread after anything the window may want to know
    // of: the snapshot changed, or the log has new entries. Calls are not
    // repeated until AcknowledgeChange: the window asks for everything new
    // once per wake-up.
    std::function<void()> OnChanged;
    void AcknowledgeChange() { FNotified.store(false, std::memory_order_release); }

    // The loop's thread only, for tests: the connector of the connection,
    // what the loop watches for it, and its two events (a chunk handed over
    // as the connector hands it: data holds length bytes and a NUL).
    TNetConnectorIrc* Connector() const { return FConnector.get(); }
    TWaitSet Watched() const;
    void OnStatus(const std::string& text, TStatusKind kind);
    void OnData(TNetConnector* sender, char* data, std::int32_t length);
    TColour StatusColour(TStatusKind kind) const;

private:
    void ConnectorEvent(bool readable, bool writable);
    void DeadlineReached();
    // After every call into the connector: what it did, then what to wait for.
    void Settle();
    void CloseSequence(bool quietly);
    void WatchConnector();
    void TakeDroppedBytes();
    void FlushHeldLine();
    void GraceEnded();
    void WriteLastSend(const std::string& text);
    void Publish();
    void Notify();

    TIoLoop& FLoop;
    TLogIntake& FIntake;
    TEngineOptions FOptions;
    std::atomic<bool> FShowBinaryAsHex;
    std::unique_ptr<TNetConnectorIrc> FConnector;
    TConnectionState FState = TConnectionState::Idle;
    bool FHoldAfterConnect = false;
    bool FHeld = false;
    std::uint64_t FDroppedSeen = 0;
    std::uint64_t FAttemptsEnded = 0;
    bool FLastAttemptConnected = false;
    bool FLastProxyLoginRefused = false;

    std::unique_ptr<TIoWatch> FWatch;
    TIoTimer FDeadline;
    TIoTimer FGrace;
    // A read cut short by its slice goes on at the next turn of the loop:
    // what waits may be in the transport (read ahead, or a TLS record), where
    // no readiness of the socket announces it.
    TIoTimer FReadOn;
    std::int64_t FGraceEnd = -1; // the log's end when the held line's wait began
    std::int64_t FPublishedEnd = -1;
    std::uint64_t FPublishedView = 0;
    std::uint64_t FPublishedReplacements = 0;

    std::atomic<std::uint32_t> FBytesSent{0};
    std::atomic<std::uint32_t> FBytesReceived{0};
    std::atomic<std::int32_t> FBiggestBlock{0};
    std::unique_ptr<TFileIOClass> FRecvDump;
    // LastRecv0-2.bin and LastSend.bin, kept open while a connection lasts;
    // untouched while nothing is written to them.
    TLastBlockDumps FLastDumps;
    TPeerEnd FPeerEnd = TPeerEnd::None;
    std::atomic<std::int32_t> FRecvDumpCount{0};
    TChunkStore FChunks;

    mutable std::mutex FSnapshotMutex;
    TConnectionSnapshot FSnapshot;
    std::atomic<bool> FNotified{false};
};
