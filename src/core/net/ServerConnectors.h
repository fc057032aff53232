// SPDX-License-Identifier: MIT
#pragma once
// The program's only user of the network: one TCP or UDP socket to one server
// for the life of one connection attempt. IPv4 as ever; IPv6 for a host that
// is an IPv6 address, or a name without an IPv4 address that works.
//
// Nothing here blocks but Connect. The connector says what it waits for
// (WaitFor: a descriptor, readable and/or writable, a deadline) and its host
// calls HandleReadable, HandleWritable or HandleTimeout when that happens,
// then asks WaitFor again: the descriptor changes between the name lookup,
// the connect and the open connection. Connect runs the same steps with a
// wait loop of its own.
//
//   connector.Start("localhost", 80, TProtocol::Tcp); // Socket line; lookup begins
//   while (connector.Attempting())
//       connector.WaitAndHandle(1000);          // IP Address, latency lines
//   connector.Send("GET / HTTP/1.0\\n\\n");     // what the socket refuses waits
//   ... HandleReadable() runs Poll, HandleWritable() writes what waits.
//
// TLS: with Tls set before Start (TCP only), the attempt goes on through the
// handshake and ends with the session's lines; StartTls turns an open plain
// connection into a TLS one in place. Either way the session sits between
// the socket and the data events, so everything sent and received is the
// decrypted stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/LookupPool.h"
#include "core/net/NetAddress.h"
#include "core/net/OutputQueue.h"
#include "core/net/PingResponder.h"
#include "core/net/Protocol.h"
#include "core/net/Proxy.h"
#include "core/net/Reach.h"
#include "core/net/StatusKind.h"
#include "core/net/TlsStartup.h"
#include "core/net/TlsTransport.h"
#include "core/net/Transport.h"
#include "core/net/WaitSet.h"

class TNetConnector;

using TStatusEvent = std::function<void(TNetConnector* sender, const std::string& text, TStatusKind kind)>;
// data holds length bytes followed by one NUL; valid only during the call.
using TDataEvent = std::function<void(TNetConnector* sender, char* data, std::int32_t length)>;

// Proxying: the proxy's handshake, once its socket is connected.
// Handshaking: the TLS handshake, of the attempt or of a StartTls.
enum class TConnectPhase : std::uint8_t { Closed, Resolving, Connecting, Proxying, Handshaking, Connected };

// Starts the forward lookup of a host name; tests stand in for the resolver.
using TLookupStarter = std::function<std::shared_ptr<TLookup>(const std::string& host, int socktype)>;

class TNetConnector {
public:
    TNetConnector();
    // Closes silently: the owner may be half destroyed, so no handler is called.
    virtual ~TNetConnector();
    TNetConnector(const TNetConnector&) = delete;
    TNetConnector& operator=(const TNetConnector&) = delete;

    virtual void DoStatus(const std::string& text, TStatusKind kind);
    virtual void DoData(char* data, std::int32_t length);
    // Blocking: Start, then this connector's own wait loop until the attempt
    // has ended; true when connected.
    virtual bool Connect(const std::string& host, std::uint16_t port, TProtocol protocol);
    // While an attempt is still going on it is abandoned: the socket is closed
    // without the shutdown of a connection that never was. Queued bytes are
    // dropped, and the log says how many.
    virtual bool Disconnect();
    // -1 with errno on failure: ENOTCONN before the connection is open,
    // ENOBUFS when the output queue already holds more than MaxQueuedBytes.
    // Otherwise the byte count is that of the whole text: what the socket does
    // not take at once waits in the output queue, in order.
    virtual std::int32_t Send(const std::string& text);
    virtual std::int32_t Poll();
    // Send with CR LF after the text whether AppendCrLf is set or not (once):
    // for protocol lines that a server can only read when terminated.
    std::int32_t SendTerminated(const std::string& text);

    // Begins an attempt: reports the socket, then looks the name up or
    // connects. False when it has already failed (its lines reported).
    bool Start(const std::string& host, std::uint16_t port, TProtocol protocol);
    TConnectPhase Phase() const { return FPhase; }
    TProtocol Protocol() const { return FProtocol; } // of the last Start
    // The handshake of a StartTls is not part of an attempt: the connection
    // stays open through it, and what is sent meanwhile waits for it.
    bool Attempting() const
    {
        return FPhase == TConnectPhase::Resolving || FPhase == TConnectPhase::Connecting ||
               FPhase == TConnectPhase::Proxying || (FPhase == TConnectPhase::Handshaking && !FUpgrading);
    }
    TWaitSet WaitFor() const;
    // Resolving: takes the lookup's answer. Handshaking: the next step of
    // the handshake. Connected: Poll (its result).
    std::int32_t HandleReadable();
    // Connecting: the connect's outcome. Handshaking: as readable.
    // Connected: writes what waits.
    void HandleWritable();
    // A lookup, connect or handshake past its deadline fails.
    void HandleTimeout();

    // Turns the open TCP connection into TLS in place (after the protocol's
    // own command, such as STARTTLS, has been answered): what already waits
    // is read in the clear first. False, with nothing changed, when the
    // connection is not an open plain TCP one or bytes still wait to go out
    // in the clear (an error line says so). A failed handshake closes the
    // connection, as a failed attempt does.
    bool StartTls();
    // The session once its handshake is done; null before, and without TLS.
    const TTlsPeer* TlsPeer() const;
    // "TLSv1.3 | TLS_AES_256_GCM_SHA384" once the session is up; "" otherwise.
    std::string TlsSummary() const;
    bool TlsHandshaking() const { return FPhase == TConnectPhase::Handshaking; }
    // A TLS session is up or being set up.
    bool TlsInUse() const { return FTls != nullptr; }
    // Waits at most maxWaitMs for what WaitFor names, and handles it.
    void WaitAndHandle(int maxWaitMs);

    void SetBufferSize(std::int32_t size);
    std::int32_t BytesAvailable(int socket);
    std::string FormatSocketError(const std::string& name, std::int32_t value, std::int32_t errorCode);

    // True when the last Poll stopped because its time budget ran out while
    // the socket still had data waiting.
    bool PollStoppedEarly() const { return FPollStoppedEarly; }
    // Makes the running Poll stop after the chunk being handled.
    void InterruptPoll() { FInterrupted = true; }
    // Bytes in the output queue, all ever dropped from it unsent, and of
    // those the bytes of automatic replies (SendAutomaticReply).
    std::size_t QueuedBytes() const { return FQueue.QueuedBytes(); }
    std::uint64_t DroppedBytes() const { return FQueue.DroppedBytes(); }
    std::uint64_t DroppedReplyBytes() const { return FQueue.DroppedReplyBytes(); }
    // The server ended the stream or reset the connection (TCP).
    bool PeerEnded() const { return FReadEnded; }
    // During OnData: more bytes already wait behind this chunk, so a line it
    // ends inside was cut by the read buffer (TCP only; false over UDP, where
    // what waits is the next datagram).
    bool MoreDataWaiting() const { return FMoreWaiting; }

    int Socket = -1;
    std::int32_t BufferSize = 0;
    bool AppendCrLf = false;
    // Set before Start: a TCP attempt goes on into a TLS session with the
    // host as the server name. Ignored over UDP.
    bool Tls = false;
    // Set before Start: a proxy, a Unix-domain socket, the local end, one
    // address family, the TTL of multicast datagrams.
    TReachOptions Reach;
    // How the last attempt went about it.
    TReachReport ReachReport() const;
    TStatusEvent OnStatus;
    TDataEvent OnData;
    std::string Host;
    std::uint16_t Port = 0;
    std::uint32_t Address = 0; // IPv4, network byte order; 0 for an IPv6 peer
    TNetAddress PeerAddress;   // the address the last attempt tried, either family

    // A dead peer or name server cannot hold an attempt for longer than this
    // (a lookup from when a worker took it), and one Poll stops reading after
    // about PollBudgetMs while data keeps arriving.
    int ConnectTimeoutMs = 21000;
    int LookupTimeoutMs = 10000;
    int HandshakeTimeoutMs = 10000;
    // A CA file or folder trusted besides the system's store, and what else
    // the user chose for TLS sessions; set before Start or StartTls.
    std::string ExtraCaFile;
    TTlsChoices TlsChoices;
    int PollBudgetMs = 50;
    static constexpr std::size_t MaxQueuedBytes = TOutputQueue::MaxQueuedBytes;
    TLookupStarter StartLookup; // empty: the resolver pool

protected:
    // A line the connector answers by itself, sent as it is with CR LF
    // after it, whatever AppendCrLf says; its bytes are told apart from the
    // user's when dropped. The result as Send's.
    std::int32_t SendAutomaticReply(const std::string& line);
    // Reads and writes of the open connection go through the transport.
    ITransport* Transport() const { return FTransport.get(); }
    void SetTransport(std::unique_ptr<ITransport> transport) { FTransport = std::move(transport); }
    // Expires when the connector is destroyed: code that goes on after calling
    // a handler checks it first.
    std::weak_ptr<void> AliveToken() const { return FAlive; }

    std::vector<char> Buffer;
    bool FPollStoppedEarly = false;

private:
    bool OpenSocket(int family);
    static TNetAddress LiteralAddress(const std::string& host);
    bool ContinueWith(const TNetAddress& literal);
    bool BeginLookup(const std::string& name);
    // The error line when address cannot be used (-4, -6, the local
    // address's family); "" when it can.
    std::string FamilyMismatch(const TNetAddress& address) const;
    std::vector<TNetAddress> UsableAddresses(std::vector<TNetAddress> addresses) const;
    bool StartUnix();
    bool SendToMany(const TNetAddress& target);
    void BeginProxy();
    void StepProxy();
    void CloseQuietly();
    void TryNextAddress();
    void Established();
    bool BeginTls(bool upgrade);
    void StepHandshake();
    void HandshakeFailed(const std::string& reason);
    void TlsEstablished();
    void TlsFailed(const std::string& reason);
    bool DataWaiting();
    std::int32_t Queue(std::string data, bool reply);
    void ConnectFailed(int error);
    void LookupDone();
    std::int64_t LookupDeadline() const;
    void ResolveFailed(int code);
    void Fail();
    bool Abandon();
    bool ReadReady();
    bool ReadFailed(const TIoResult& r);
    void PeerGone(bool reset);
    void Flush();
    void DropQueue();

    TProtocol FProtocol = TProtocol::Tcp;
    TConnectPhase FPhase = TConnectPhase::Closed;
    // What the socket connects to: the server, or the proxy.
    std::string FConnectHost;
    std::uint16_t FConnectPort = 0;
    bool FViaProxy = false;
    bool FResolvingTarget = false; // the lookup is the server's, for the proxy
    TNetAddress FProxyTarget;      // the server's address, when known here
    std::unique_ptr<TProxyHandshake> FProxy;
    bool FProxyDone = false;
    bool FProxyLoginRefused = false;
    TIoWait FProxyWait = TIoWait::None;
    bool FToMany = false;                           // broadcast or multicast: not connected
    class TDatagramTransport* FDatagrams = nullptr; // FTransport then
    std::string FLocalEnd;
    int FSocketFamily = 0;
    bool FByName = false;
    std::shared_ptr<TLookup> FLookup;
    std::vector<TNetAddress> FCandidates;
    std::size_t FNextCandidate = 0;
    int FAttempts = 0;
    std::int64_t FAttemptStart = 0;
    std::int64_t FDeadline = -1;
    std::int64_t FLookupAsked = 0;

    std::unique_ptr<ITransport> FTransport;
    TTlsTransport* FTls = nullptr; // FTransport, when it is a TLS session
    bool FUpgrading = false;       // the handshake is a StartTls one
    TIoWait FHandshakeWait = TIoWait::None;
    bool FMoreWaiting = false;
    TIoWait FReadWait = TIoWait::None;  // what a stalled read waits for
    TIoWait FWriteWait = TIoWait::None; // what a stalled write waits for
    TOutputQueue FQueue;
    bool FInterrupted = false;
    bool FReadEnded = false;
    bool FEndReported = false;
    bool FResetSeen = false;
    bool FUnreachableReported = false;
    std::shared_ptr<char> FAlive = std::make_shared<char>();
};

// The connector the window makes: answers an IRC server's PING by itself.
class TNetConnectorIrc : public TNetConnector {
public:
    void DoData(char* data, std::int32_t length) override;

private:
    TPingResponder FResponder;
    std::vector<std::string> FReplies; // kept for its capacity
};

// Status texts of a connection the server ended, and of UDP's port-unreachable.
inline constexpr const char* ClosedByServerText = "Connection closed by the server";
inline constexpr const char* ResetByServerText = "Connection reset by the server";
inline constexpr const char* PortUnreachableText = "Port unreachable";
// "Dropped %d queued bytes that were never sent".
std::string DroppedBytesText(std::uint64_t bytes);
