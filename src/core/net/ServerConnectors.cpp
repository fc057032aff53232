// SPDX-License-Identifier: MIT
#include "core/net/ServerConnectors.h"

#include "core/lib/DvLib.h"
#include "core/net/Escapes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kLatencyPrefix[2] = {"Connection mapped with server. (Latency: ~",
                                       "Connection accepted by the server. (Latency: ~"};

// A lookup without a descriptor to watch is looked at this often.
constexpr std::int64_t kLookupRecheckMs = 20;

// Used only when the system has no text for a code. Resolver codes are
// negative in glibc, so they cannot collide with errno values.
const char* CustomErrorText(int code)
{
    switch (code) {
    case EADDRNOTAVAIL:
        return "Address not available";
    case ECONNABORTED:
        return "Terminated";
    case ECONNRESET:
        return "Connection reset by server";
    case ENOTCONN:
        return "Not connected";
    case ETIMEDOUT:
        return "Time out";
    case ECONNREFUSED:
        return "Connection refused by server";
    case EAI_NODATA:
        return "No data returned";
    case EAI_NONAME: // host not found: nothing to add
    default:
        return "";
    }
}

std::string SystemErrorText(int code)
{
    std::string text;
    if (code < 0) {
        text = gai_strerror(code);
        if (text == "Unknown error")
            text.clear();
    } else {
        char scratch[256];
        text = strerror_r(code, scratch, sizeof scratch);
        if (text == "Unknown error " + std::to_string(code))
            text.clear();
    }
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::int32_t Clamp32(std::int64_t n)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

} // namespace

std::int64_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TWaitResult WaitOnce(const TWaitSet& want, int maxWaitMs)
{
    TWaitResult result;
    std::int64_t timeout = std::max(maxWaitMs, 0);
    if (want.DeadlineMs >= 0)
        timeout = std::clamp<std::int64_t>(want.DeadlineMs - TickMs(), 0, timeout);
    pollfd p{want.Descriptor, 0, 0};
    if (want.Read)
        p.events |= POLLIN;
    if (want.Write)
        p.events |= POLLOUT;
    const bool watching = want.Descriptor >= 0 && p.events != 0;
    const std::int64_t until = TickMs() + timeout;
    for (;;) {
        const int left = static_cast<int>(std::max<std::int64_t>(until - TickMs(), 0));
        const int r = poll(watching ? &p : nullptr, watching ? 1 : 0, left);
        if (r >= 0 || errno != EINTR)
            break;
    }
    // An error or hang-up is news for whichever direction is waited for.
    const short trouble = POLLERR | POLLHUP;
    result.Readable = want.Read && (p.revents & (POLLIN | trouble)) != 0;
    result.Writable = want.Write && (p.revents & (POLLOUT | trouble)) != 0;
    result.DeadlinePassed = want.DeadlineMs >= 0 && TickMs() >= want.DeadlineMs;
    return result;
}

std::string DottedAddress(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

const char* ProtocolDescription(std::uint8_t protocol)
{
    switch (protocol) {
    case 0:
        return "User Datagram Protocol (UDP) | Datagram";
    case 1:
        return "Transmission Control Protocol (TCP) | Stream";
    default:
        return "";
    }
}

std::string DroppedBytesText(std::uint64_t bytes)
{
    return "Dropped " + std::to_string(bytes) + " queued bytes that were never sent";
}

TNetConnector::TNetConnector()
{
    Socket = -1;
    SetBufferSize(4096);
    AppendCrLf = false;
}

TNetConnector::~TNetConnector()
{
    FLookup.reset();
    CloseQuietly();
}

void TNetConnector::DoStatus(const std::string& text, std::uint8_t kind)
{
    if (OnStatus)
        OnStatus(this, text, kind);
}

void TNetConnector::DoData(char* data, std::int32_t length)
{
    if (OnData)
        OnData(this, data, length);
}

void TNetConnector::SetBufferSize(std::int32_t size)
{
    // Below 2 there is no room for one byte and the NUL: keep the working
    // buffer rather than one that Poll could never make progress with.
    if (size < 2 || size == BufferSize)
        return;
    try {
        Buffer = std::vector<char>(static_cast<std::size_t>(size));
        BufferSize = size;
    } catch (const std::bad_alloc&) {
        // An absurd size from the settings file: keep the buffer we have.
    } catch (const std::length_error&) {
    }
}

// ---- the attempt ------------------------------------------------------------

bool TNetConnector::Connect(const std::string& host, std::uint16_t port, std::uint8_t protocol)
{
    Start(host, port, protocol);
    while (Attempting())
        WaitAndHandle(1000);
    return FPhase == TConnectPhase::Connected;
}

bool TNetConnector::Start(const std::string& host, std::uint16_t port, std::uint8_t protocol)
{
    // One connection per connector, but never leak a socket if called again.
    if (Socket != -1 || FPhase != TConnectPhase::Closed)
        Disconnect();

    Host = host;
    Port = port;
    FProtocol = protocol;
    FCandidates.clear();
    FNextCandidate = 0;
    FAttempts = 0;
    FReadWait = FWriteWait = FHandshakeWait = TIoWait::None;
    FReadEnded = FEndReported = FResetSeen = FUnreachableReported = false;
    FUpgrading = false;

    // Only a dotted address other than 255.255.255.255 skips the lookup, as
    // does an IPv6 address, which gets an IPv6 socket.
    TNetAddress literal;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 && v4.s_addr != INADDR_NONE)
        literal = Ipv4Address(v4.s_addr);
    else
        ParseIpv6Literal(host, literal);
    FByName = literal.Family == 0;

    if (!OpenSocket(FByName ? AF_INET : literal.Family))
        return false;

    if (!FByName) {
        FCandidates.push_back(literal);
        TryNextAddress();
        return FPhase != TConnectPhase::Closed;
    }

    const int socktype = protocol == 0 ? SOCK_DGRAM : SOCK_STREAM;
    FLookup = StartLookup ? StartLookup(host, socktype) : StartHostLookup(host, socktype);
    FPhase = TConnectPhase::Resolving;
    FDeadline = TickMs() + std::max(LookupTimeoutMs, 0);
    if (!FLookup)
        ResolveFailed(EAI_AGAIN);
    else if (FLookup->Finished())
        LookupDone();
    return FPhase != TConnectPhase::Closed;
}

bool TNetConnector::OpenSocket(int family)
{
    if (FProtocol == 0) {
        Socket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    } else if (FProtocol == 1) {
        Socket = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    } else {
        Socket = -1;
        errno = EPROTONOSUPPORT; // so the error line names the real reason
    }
    if (Socket == -1) {
        FPhase = TConnectPhase::Closed;
        DoStatus(FormatSocketError("Could not create socket!", -1, 0), 3);
        return false;
    }
    FSocketFamily = family;
    DoStatus("Socket: " + std::to_string(Socket) + " | " + ProtocolDescription(FProtocol), 0);
    return true;
}

void TNetConnector::LookupDone()
{
    const std::shared_ptr<TLookup> lookup = std::move(FLookup);
    if (lookup->Code() != 0) {
        ResolveFailed(lookup->Code());
        return;
    }
    FCandidates = lookup->Addresses();
    if (FCandidates.empty()) {
        ResolveFailed(EAI_NODATA);
        return;
    }
    TryNextAddress();
}

void TNetConnector::ResolveFailed(int code)
{
    FLookup.reset();
    DoStatus(FormatSocketError("Unable to resolve host!", 0, code), 3);
    Fail();
}

// The candidates in order: IPv4 first, then IPv6, each on a socket of its own.
void TNetConnector::TryNextAddress()
{
    while (FNextCandidate < FCandidates.size()) {
        const TNetAddress target = FCandidates[FNextCandidate++];
        if (FAttempts > 0 || target.Family != FSocketFamily) {
            // A socket whose connect failed is not used again.
            CloseQuietly();
            if (!OpenSocket(target.Family))
                return;
        }
        ++FAttempts;
        PeerAddress = target;
        Address = Ipv4Of(target);
        if (FByName)
            DoStatus("IP Address: " + AddressText(target), 0);

        sockaddr_storage sa{};
        const socklen_t len = ToSockaddr(target, Port, sa);
        FAttemptStart = TickMs();
        if (connect(Socket, reinterpret_cast<const sockaddr*>(&sa), len) == 0) {
            Established();
            return;
        }
        const int error = errno;
        // An interrupted connect goes on in the background like a non-blocking one.
        if (error == EINPROGRESS || error == EINTR) {
            FPhase = TConnectPhase::Connecting;
            FDeadline = FAttemptStart + std::max(ConnectTimeoutMs, 0);
            return;
        }
        DoStatus(FormatSocketError("connect", -1, error), 3);
    }
    Fail();
}

void TNetConnector::Established()
{
    FPhase = TConnectPhase::Connected;
    FDeadline = -1;
    SetTransport(std::make_unique<TSocketTransport>(Socket));
    FTls = nullptr;
    const auto latency = static_cast<long long>(TickMs() - FAttemptStart);
    const auto alive = AliveToken();
    DoStatus(kLatencyPrefix[FProtocol == 0 ? 0 : 1] + std::to_string(latency) + " ms)", 0);
    if (!alive.expired() && Tls && FProtocol == 1 && FPhase == TConnectPhase::Connected)
        BeginTls(false);
}

// ---- TLS ----------------------------------------------------------------------

bool TNetConnector::BeginTls(bool upgrade)
{
    std::string error;
    std::unique_ptr<TTlsTransport> tls = TTlsTransport::Create(Socket, {Host, ExtraCaFile}, error);
    if (!tls) {
        DoStatus("TLS could not be set up: " + error, 3);
        // Nothing went out yet: a plain connection stays as it was.
        if (!upgrade)
            Fail();
        return false;
    }
    FTls = tls.get();
    SetTransport(std::move(tls));
    FUpgrading = upgrade;
    FPhase = TConnectPhase::Handshaking;
    FHandshakeWait = TIoWait::None;
    FDeadline = TickMs() + std::max(HandshakeTimeoutMs, 0);
    StepHandshake();
    return true;
}

void TNetConnector::StepHandshake()
{
    if (FPhase != TConnectPhase::Handshaking || FTls == nullptr)
        return;
    const TIoResult r = FTls->Handshake();
    if (r.Bytes == 1) {
        TlsEstablished();
    } else if (r.Bytes < 0 && r.Error == EAGAIN) {
        FHandshakeWait = r.Wait;
    } else {
        HandshakeFailed(r.Bytes == 0 ? std::string("the server closed the connection") : FTls->FailureText());
    }
}

void TNetConnector::HandshakeFailed(const std::string& reason)
{
    DoStatus("TLS handshake failed: " + reason, 3);
    // Neither side can go on in the clear: the connection ends, as a failed
    // attempt does.
    Fail();
}

void TNetConnector::TlsEstablished()
{
    FPhase = TConnectPhase::Connected;
    FDeadline = -1;
    FHandshakeWait = TIoWait::None;
    FUpgrading = false;
    const TTlsPeer& peer = FTls->Peer();
    const auto alive = AliveToken();
    std::vector<std::pair<std::string, std::uint8_t>> lines;
    lines.emplace_back("TLS session: " + peer.Protocol + " | Cipher: " + peer.Cipher, 0);
    if (peer.HasCertificate) {
        lines.emplace_back("Certificate subject: " + peer.Subject, 0);
        lines.emplace_back("Certificate issuer: " + peer.Issuer, 0);
        lines.emplace_back("Certificate valid from " + peer.ValidFrom + " until " + peer.ValidUntil, 0);
        lines.emplace_back("Certificate SHA-256 fingerprint: " + peer.Fingerprint, 0);
    }
    if (peer.Verified())
        lines.emplace_back("Certificate verified: issued by a trusted authority and valid for " + Host, 0);
    else
        lines.emplace_back(TlsVerifyFailedPrefix + ProblemText(peer), 3);
    for (const auto& [text, kind] : lines) {
        DoStatus(text, kind);
        if (alive.expired())
            return;
    }
    // Lines sent during a StartTls handshake waited for it.
    if (FPhase == TConnectPhase::Connected && !FQueue.empty())
        Flush();
}

// A session that failed after its handshake carries nothing more either way.
void TNetConnector::TlsFailed(const std::string& reason)
{
    FReadEnded = true;
    if (FEndReported)
        return;
    FEndReported = true;
    DoStatus("TLS error: " + reason, 3);
}

bool TNetConnector::StartTls()
{
    if (FPhase != TConnectPhase::Connected || FProtocol != 1 || FTls != nullptr || !FTransport)
        return false;
    if (!FQueue.empty()) {
        DoStatus("Start TLS: " + std::to_string(FQueuedBytes) +
                     " bytes still wait to be sent in the clear; try again once they have gone",
                 3);
        return false;
    }
    // Whatever the server sent before the switch (its answer to the
    // protocol's command) is plain text, not the start of the handshake.
    const auto alive = AliveToken();
    Poll();
    if (alive.expired() || FPhase != TConnectPhase::Connected)
        return false;
    return BeginTls(true);
}

const TTlsPeer* TNetConnector::TlsPeer() const
{
    return FTls != nullptr && FTls->Established() ? &FTls->Peer() : nullptr;
}

std::string TNetConnector::TlsSummary() const
{
    const TTlsPeer* peer = TlsPeer();
    return peer != nullptr ? peer->Protocol + " | " + peer->Cipher : std::string();
}

void TNetConnector::ConnectFailed(int error)
{
    DoStatus(FormatSocketError("connect", -1, error), 3);
    TryNextAddress();
}

// The attempt is over: the socket is cleaned up as after any connection,
// error lines included.
void TNetConnector::Fail()
{
    FPhase = TConnectPhase::Closed;
    FDeadline = -1;
    if (Socket != -1)
        Disconnect();
}

bool TNetConnector::Abandon()
{
    FLookup.reset();
    FPhase = TConnectPhase::Closed;
    FDeadline = -1;
    FTls = nullptr;
    FTransport.reset();
    if (Socket == -1)
        return true;
    const int r = close(Socket);
    Socket = -1;
    if (r != 0) {
        DoStatus(FormatSocketError("closesocket", r, 0), 3);
        return false;
    }
    return true;
}

void TNetConnector::CloseQuietly()
{
    FTls = nullptr;
    FTransport.reset();
    if (Socket == -1)
        return;
    if (FPhase == TConnectPhase::Connected)
        shutdown(Socket, SHUT_RDWR);
    close(Socket);
    Socket = -1;
}

TWaitSet TNetConnector::WaitFor() const
{
    TWaitSet want;
    switch (FPhase) {
    case TConnectPhase::Resolving:
        want.DeadlineMs = FDeadline;
        if (FLookup && FLookup->Descriptor() >= 0) {
            want.Descriptor = FLookup->Descriptor();
            want.Read = true;
        } else {
            want.DeadlineMs = std::min(FDeadline, TickMs() + kLookupRecheckMs);
        }
        break;
    case TConnectPhase::Connecting:
        want.Descriptor = Socket;
        want.Write = true;
        want.DeadlineMs = FDeadline;
        break;
    case TConnectPhase::Handshaking:
        want.Descriptor = Socket;
        want.Read = FHandshakeWait == TIoWait::Read;
        want.Write = FHandshakeWait == TIoWait::Write;
        want.DeadlineMs = FDeadline;
        break;
    case TConnectPhase::Connected:
        want.Descriptor = Socket;
        // Once the stream has ended the socket stays readable for ever:
        // watching it then would only spin.
        want.Read = (!FReadEnded && FReadWait != TIoWait::Write) || FWriteWait == TIoWait::Read;
        want.Write = (!FQueue.empty() && FWriteWait != TIoWait::Read) || FReadWait == TIoWait::Write;
        break;
    case TConnectPhase::Closed:
        break;
    }
    return want;
}

std::int32_t TNetConnector::HandleReadable()
{
    switch (FPhase) {
    case TConnectPhase::Resolving:
        if (FLookup && FLookup->Finished())
            LookupDone();
        return 0;
    case TConnectPhase::Handshaking:
        StepHandshake();
        return 0;
    case TConnectPhase::Connected: {
        const bool flush = FWriteWait == TIoWait::Read;
        const auto alive = AliveToken();
        const std::int32_t n = Poll();
        if (flush && !alive.expired() && FPhase == TConnectPhase::Connected)
            Flush();
        return n;
    }
    default:
        return 0;
    }
}

void TNetConnector::HandleWritable()
{
    if (FPhase == TConnectPhase::Connecting) {
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error == 0)
            Established();
        else
            ConnectFailed(error);
        return;
    }
    if (FPhase == TConnectPhase::Handshaking) {
        StepHandshake();
        return;
    }
    if (FPhase != TConnectPhase::Connected)
        return;
    if (FReadWait == TIoWait::Write) {
        const auto alive = AliveToken();
        Poll();
        if (alive.expired() || FPhase != TConnectPhase::Connected)
            return;
    }
    Flush();
}

void TNetConnector::HandleTimeout()
{
    if (FPhase == TConnectPhase::Resolving) {
        if (FLookup && FLookup->Finished())
            LookupDone();
        else if (TickMs() >= FDeadline)
            // What the resolver says of a name server that does not answer.
            ResolveFailed(EAI_AGAIN);
    } else if (FPhase == TConnectPhase::Connecting && TickMs() >= FDeadline) {
        ConnectFailed(ETIMEDOUT);
    } else if (FPhase == TConnectPhase::Handshaking && TickMs() >= FDeadline) {
        HandshakeFailed("no answer within " + std::to_string(std::max(HandshakeTimeoutMs, 0)) + " ms");
    }
}

void TNetConnector::WaitAndHandle(int maxWaitMs)
{
    const TWaitSet want = WaitFor();
    const TWaitResult r = WaitOnce(want, maxWaitMs);
    const auto alive = AliveToken();
    if (r.Readable)
        HandleReadable();
    if (alive.expired())
        return;
    // The phase may have moved on: only what is still waited for.
    if (r.Writable && WaitFor().Write)
        HandleWritable();
    if (alive.expired())
        return;
    if (r.DeadlinePassed || WaitFor().DeadlineMs >= 0)
        HandleTimeout();
}

// ---- the open connection ----------------------------------------------------

bool TNetConnector::Disconnect()
{
    if (Attempting())
        return Abandon();
    if (Socket == -1)
        return true;
    DropQueue();
    bool result = true;
    // The transport goes first: a layer on top may still have its last word.
    FTls = nullptr;
    FTransport.reset();
    FPhase = TConnectPhase::Closed;
    FUpgrading = false;
    int r = shutdown(Socket, SHUT_RDWR);
    if (r != 0) {
        DoStatus(FormatSocketError("shutdown", r, 0), 3);
        result = false;
    }
    // Not retried on EINTR: Linux has released the descriptor either way.
    r = close(Socket);
    if (r != 0) {
        DoStatus(FormatSocketError("closesocket", r, 0), 3);
        result = false;
    }
    Socket = -1;
    return result;
}

std::int32_t TNetConnector::Send(const std::string& text)
{
    std::string data = DecodeEscapes(text);
    if (AppendCrLf)
        data += "\r\n";
    return Queue(std::move(data));
}

std::int32_t TNetConnector::SendTerminated(const std::string& text)
{
    return Queue(DecodeEscapes(text) + "\r\n");
}

std::int32_t TNetConnector::Queue(std::string data)
{
    if (Socket == -1) {
        errno = EBADF;
        return -1;
    }
    // During a StartTls handshake lines wait for the session.
    const bool upgrading = FPhase == TConnectPhase::Handshaking && FUpgrading;
    if ((FPhase != TConnectPhase::Connected && !upgrading) || !FTransport) {
        errno = ENOTCONN;
        return -1;
    }
    if (FQueuedBytes > MaxQueuedBytes) {
        errno = ENOBUFS;
        return -1;
    }
    const bool datagram = FProtocol == 0;
    std::size_t taken = 0;
    if (FQueue.empty() && !upgrading) {
        const TIoResult r = FTransport->Write(data.data(), data.size());
        if (r.Bytes >= 0) {
            taken = static_cast<std::size_t>(r.Bytes);
            if (taken >= data.size())
                return Clamp32(static_cast<std::int64_t>(data.size()));
        } else if (r.Error == EAGAIN) {
            FWriteWait = r.Wait;
        } else {
            if (r.Error == ECONNRESET)
                FResetSeen = true;
            errno = r.Error;
            return -1;
        }
    }
    // What the socket did not take waits, in order; a datagram stays whole.
    const std::size_t size = data.size();
    if (datagram) {
        FQueuedBytes += data.size();
        FQueue.push_back({std::move(data), FSendingReply});
    } else if (taken < data.size()) {
        FQueuedBytes += data.size() - taken;
        FQueue.push_back({data.substr(taken), FSendingReply});
    }
    return Clamp32(static_cast<std::int64_t>(size));
}

void TNetConnector::Flush()
{
    if (FPhase != TConnectPhase::Connected)
        return;
    FWriteWait = TIoWait::None;
    const bool datagram = FProtocol == 0;
    while (!FQueue.empty() && FTransport) {
        const std::string& block = FQueue.front().Data;
        const std::size_t left = block.size() - FQueueOffset;
        const TIoResult r = FTransport->Write(block.data() + FQueueOffset, left);
        if (r.Bytes < 0 || (r.Bytes == 0 && left > 0)) {
            if (r.Bytes == 0 || r.Error == EAGAIN) {
                FWriteWait = r.Bytes == 0 ? TIoWait::Write : r.Wait;
                return;
            }
            if (r.Error == ECONNRESET)
                FResetSeen = true;
            // Nothing queued can reach the server any more.
            DoStatus(FormatSocketError("send", 0, r.Error), 3);
            DropQueue();
            return;
        }
        const auto n = static_cast<std::size_t>(r.Bytes);
        FQueuedBytes -= std::min(n, left);
        FQueueOffset += n;
        if (datagram || FQueueOffset >= block.size()) {
            FQueue.pop_front();
            FQueueOffset = 0;
        }
    }
}

void TNetConnector::DropQueue()
{
    const std::size_t dropped = FQueuedBytes;
    for (std::size_t i = 0; i < FQueue.size(); ++i)
        if (FQueue[i].Reply)
            FDroppedReplyBytes += FQueue[i].Data.size() - (i == 0 ? FQueueOffset : 0);
    FQueue.clear();
    FQueueOffset = 0;
    FQueuedBytes = 0;
    FWriteWait = TIoWait::None;
    if (dropped > 0) {
        FDroppedBytes += dropped;
        DoStatus(DroppedBytesText(dropped), 3);
    }
}

bool TNetConnector::ReadReady()
{
    if (FReadEnded || !FTransport)
        return false;
    if (FTransport->Buffered() > 0)
        return true;
    const std::int32_t waiting = BytesAvailable(Socket);
    if (waiting < 0)
        return false;
    if (waiting > 0)
        return true;
    // Nothing counted, yet an empty datagram, the end of the stream or an
    // error (a reset, UDP's port unreachable) still makes the socket readable.
    pollfd p{Socket, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// Bytes, not just an end or an error, wait behind what was read.
bool TNetConnector::DataWaiting()
{
    if (FTransport && FTransport->Buffered() > 0)
        return true;
    return BytesAvailable(Socket) > 0;
}

// False when Poll should stop reading.
bool TNetConnector::ReadFailed(const TIoResult& r)
{
    if (r.Error == EAGAIN) {
        FReadWait = r.Wait;
        return false;
    }
    if (FProtocol != 0 && (r.Error == ECONNRESET || r.Error == EPIPE)) {
        PeerGone(true);
        return false;
    }
    if (FTls != nullptr && r.Error == EPROTO) {
        TlsFailed(FTls->FailureText());
        return false;
    }
    if (FProtocol == 0 && r.Error == ECONNREFUSED) {
        // A datagram met a closed port; later ones may yet find it open.
        if (!FUnreachableReported) {
            FUnreachableReported = true;
            DoStatus(PortUnreachableText, 3);
        }
        return true;
    }
    DoStatus(FormatSocketError("recv", -1, r.Error), 3);
    return false;
}

void TNetConnector::PeerGone(bool reset)
{
    FReadEnded = true;
    if (FEndReported)
        return;
    FEndReported = true;
    DoStatus(reset || FResetSeen ? ResetByServerText : ClosedByServerText, 3);
}

std::int32_t TNetConnector::Poll()
{
    FPollStoppedEarly = false;
    FInterrupted = false;
    std::int64_t total = 0;
    if (FPhase != TConnectPhase::Connected || !ReadReady())
        return 0;
    const auto alive = AliveToken();
    const std::int64_t start = TickMs();
    for (;;) {
        // Sized by the buffer itself, not the public field, so a stray
        // write to BufferSize can never make the read overrun it.
        const TIoResult r = FTransport->Read(Buffer.data(), Buffer.size() - 1);
        if (r.Bytes < 0) {
            if (!ReadFailed(r) || !ReadReady())
                break;
            continue;
        }
        if (r.Bytes == 0 && FProtocol != 0) {
            PeerGone(false);
            break;
        }
        FReadWait = TIoWait::None;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(r.Bytes, Buffer.size() - 1));
        Buffer[n] = '\0';
        total += static_cast<std::int64_t>(n);
        // Asked before the handler runs, so it can tell a cut made by the
        // buffer from one made by the sender.
        FMoreWaiting = FProtocol != 0 && DataWaiting();
        DoData(Buffer.data(), static_cast<std::int32_t>(n));
        if (alive.expired())
            return Clamp32(total); // a handler freed the connector
        const bool more = FMoreWaiting;
        FMoreWaiting = false;
        if (FPhase != TConnectPhase::Connected || FInterrupted || (!more && !ReadReady()))
            break;
        // A peer that sends faster than we read would otherwise keep the
        // caller here for ever; the rest waits for the next Poll.
        if (TickMs() - start >= std::max(PollBudgetMs, 0)) {
            FPollStoppedEarly = true;
            break;
        }
    }
    return Clamp32(total);
}

std::int32_t TNetConnector::BytesAvailable(int socket)
{
    int count = 0;
    const int r = ioctl(socket, FIONREAD, &count);
    if (r != 0) {
        DoStatus(FormatSocketError("ioctlsocket, " + std::to_string(count) + " bytes still available", r, 0),
                 3);
        count = -1;
    }
    return count;
}

std::string TNetConnector::FormatSocketError(const std::string& name, std::int32_t value,
                                             std::int32_t errorCode)
{
    if (errorCode == 0)
        errorCode = errno;
    std::string text = SystemErrorText(errorCode);
    if (text.empty()) {
        DoStatus("********** FormatError(): Custom text needed for code: " + std::to_string(errorCode), 3);
        text = CustomErrorText(errorCode);
    }
    return name + " = " + std::to_string(value) + "; WSAError = " + std::to_string(errorCode) + "; \"" +
           text + "\";";
}

std::int32_t TNetConnector::SendReply(const std::string& text)
{
    FSendingReply = true;
    const std::int32_t n = Send(text);
    FSendingReply = false;
    return n;
}

void TNetConnectorIrc::DoData(char* data, std::int32_t length)
{
    const auto alive = AliveToken();
    TNetConnector::DoData(data, length);
    // The handler may have ended the connection, or freed this connector.
    if (alive.expired() || Phase() != TConnectPhase::Connected)
        return;
    const std::string_view chunk(data, strnlen(data, static_cast<std::size_t>(std::max(length, 0))));
    // With nothing to join the chunk is the text: no copy of it is made.
    std::string_view text = chunk;
    if (MoreDataWaiting() || FLines.Joining()) {
        if (!FLines.Take(chunk, MoreDataWaiting(), FReady))
            return;
        text = FReady;
    }
    if (text.size() > 6 && text.compare(0, 6, "PING :") == 0) {
        std::string reply(text);
        reply[1] = 'O';
        // Through the output queue like any line; the echo follows what it
        // took, so a reply the queue refused is not shown as sent.
        if (SendReply(reply) >= 0)
            DoStatus(reply, 1);
    }
}
