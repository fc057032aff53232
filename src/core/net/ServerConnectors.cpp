// SPDX-License-Identifier: MIT
#include "core/net/ServerConnectors.h"

#include "core/lib/DvLib.h"
#include "core/net/Escapes.h"

#include "core/net/Datagrams.h"
#include "core/net/SocketErrors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A lookup without a descriptor to watch is looked at this often.
constexpr std::int64_t kLookupRecheckMs = 20;
// A lookup still waiting for a worker is looked at this often, to see when
// one took it: its time bound runs from then.
constexpr std::int64_t kQueuedLookupRecheckMs = 100;

std::int32_t Clamp32(std::int64_t n)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

} // namespace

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

void TNetConnector::DoStatus(const std::string& text, TStatusKind kind)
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

bool TNetConnector::Connect(const std::string& host, std::uint16_t port, TProtocol protocol)
{
    Start(host, port, protocol);
    while (Attempting())
        WaitAndHandle(1000);
    return FPhase == TConnectPhase::Connected;
}

bool TNetConnector::Start(const std::string& host, std::uint16_t port, TProtocol protocol)
{
    // One connection per connector, but never leak a socket if called again.
    if (Socket != -1 || FPhase != TConnectPhase::Closed)
        Disconnect();

    Host = host;
    Port = port;
    FProtocol = protocol;
    FQueue.SetDatagrams(protocol == TProtocol::Udp);
    FCandidates.clear();
    FNextCandidate = 0;
    FAttempts = 0;
    FReadWait = FWriteWait = FHandshakeWait = TIoWait::None;
    FReadEnded = FEndReported = FResetSeen = FUnreachableReported = false;
    FUpgrading = false;

    FViaProxy = false;
    FProxy.reset();
    FProxyDone = false;
    FProxyWait = TIoWait::None;
    FProxyTarget = {};
    FProxyLoginRefused = false;
    FResolvingTarget = false;
    FToMany = false;
    FDatagrams = nullptr;
    FLocalEnd.clear();
    if (Reach.Unix.Named())
        return StartUnix();

    FConnectHost = host;
    FConnectPort = port;
    const bool proxy = Reach.Proxy.Kind != TProxyKind::None;
    if (proxy && protocol == TProtocol::Tcp) {
        FViaProxy = true;
        FConnectHost = Reach.Proxy.Host;
        FConnectPort = Reach.Proxy.Port;
    }
    const TNetAddress literal = LiteralAddress(FConnectHost);
    FByName = literal.Family == 0;

    if (!OpenSocket(FByName ? AF_INET : literal.Family))
        return false;
    const auto alive = AliveToken();
    if (proxy && protocol != TProtocol::Tcp)
        DoStatus(NoProxyOverUdpText, TStatusKind::Error);
    if (FViaProxy) {
        DoStatus(ConnectingThroughText(Reach.Proxy), TStatusKind::Information);
        if (alive.expired())
            return false;
        FProxyTarget = LiteralAddress(host);
        // The server's name is looked up here first when the proxy is to get
        // an address.
        if (FProxyTarget.Family == 0 && ResolvesNamesLocally(Reach.Proxy)) {
            FResolvingTarget = true;
            return BeginLookup(host);
        }
    }
    if (alive.expired())
        return false;
    return ContinueWith(literal);
}

// Only a dotted address other than 255.255.255.255 skips the lookup, as
// does an IPv6 address, which gets an IPv6 socket.
TNetAddress TNetConnector::LiteralAddress(const std::string& host)
{
    TNetAddress literal;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 && v4.s_addr != INADDR_NONE)
        literal = Ipv4Address(v4.s_addr);
    else
        ParseIpv6Literal(host, literal);
    return literal;
}

// The host to connect to (the server's, or the proxy's): its address as
// typed, or a lookup.
bool TNetConnector::ContinueWith(const TNetAddress& literal)
{
    if (literal.Family == 0)
        return BeginLookup(FConnectHost);
    const std::string mismatch = FamilyMismatch(literal);
    if (!mismatch.empty()) {
        DoStatus(mismatch, TStatusKind::Error);
        Fail();
        return false;
    }
    FCandidates.push_back(literal);
    TryNextAddress();
    return FPhase != TConnectPhase::Closed;
}

bool TNetConnector::BeginLookup(const std::string& name)
{
    const int socktype = FProtocol == TProtocol::Udp ? SOCK_DGRAM : SOCK_STREAM;
    FLookup = StartLookup ? StartLookup(name, socktype) : StartHostLookup(name, socktype);
    FPhase = TConnectPhase::Resolving;
    FLookupAsked = TickMs();
    FDeadline = -1;
    if (!FLookup)
        ResolveFailed(EAI_AGAIN);
    else if (FLookup->Finished())
        LookupDone();
    return FPhase != TConnectPhase::Closed;
}

std::string TNetConnector::FamilyMismatch(const TNetAddress& address) const
{
    if (Reach.Family != 0 && address.Family != Reach.Family)
        return FamilyOnlyText(Reach.Family) + "; " + AddressText(address) + " is not one";
    if (Reach.Local.Set() && address.Family != Reach.Local.Address.Family)
        return "The local address " + LocalAddressText(Reach.Local) + " and the address " +
               AddressText(address) + " are not of one family";
    return {};
}

// What -4, -6 and a local address leave of a lookup's answer.
std::vector<TNetAddress> TNetConnector::UsableAddresses(std::vector<TNetAddress> addresses) const
{
    std::erase_if(addresses, [this](const TNetAddress& a) {
        if (FResolvingTarget)
            return (Reach.Family != 0 && a.Family != Reach.Family) ||
                   (Reach.Proxy.Kind == TProxyKind::Socks4 && a.Family != AF_INET);
        return !FamilyMismatch(a).empty();
    });
    return addresses;
}

bool TNetConnector::StartUnix()
{
    // The target says stream or datagrams, whatever the protocol chosen.
    FProtocol = Reach.Unix.Datagram ? TProtocol::Udp : TProtocol::Tcp;
    FQueue.SetDatagrams(Reach.Unix.Datagram);
    PeerAddress = {};
    Address = 0;
    Socket =
        socket(AF_UNIX, (Reach.Unix.Datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Socket == -1) {
        FPhase = TConnectPhase::Closed;
        DoStatus(FormatSocketError("Could not create socket!", -1, 0), TStatusKind::Error);
        return false;
    }
    FSocketFamily = AF_UNIX;
    const auto alive = AliveToken();
    DoStatus("Socket: " + std::to_string(Socket) + " | " + UnixSocketDescription(Reach.Unix),
             TStatusKind::Information);
    if (alive.expired())
        return false;
    if (Reach.Unix.Datagram) {
        // An address of its own (an abstract one the system picks), so that
        // the server's answers find their way back.
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        if (bind(Socket, reinterpret_cast<const sockaddr*>(&self), sizeof self.sun_family) != 0) {
            DoStatus(FormatSocketError("bind", -1, 0), TStatusKind::Error);
            Fail();
            return false;
        }
    }
    sockaddr_un sa{};
    const socklen_t len = ToSockaddr(Reach.Unix, sa);
    FAttemptStart = TickMs();
    if (connect(Socket, reinterpret_cast<const sockaddr*>(&sa), len) == 0) {
        Established();
        return FPhase != TConnectPhase::Closed;
    }
    const int error = errno;
    if (error == EINPROGRESS || error == EINTR) {
        FPhase = TConnectPhase::Connecting;
        FDeadline = FAttemptStart + std::max(ConnectTimeoutMs, 0);
        return true;
    }
    DoStatus(FormatSocketError("connect", -1, error), TStatusKind::Error);
    Fail();
    return false;
}

bool TNetConnector::OpenSocket(int family)
{
    if (FProtocol == TProtocol::Udp) {
        Socket = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    } else if (FProtocol == TProtocol::Tcp) {
        Socket = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    } else {
        Socket = -1;
        errno = EPROTONOSUPPORT; // so the error line names the real reason
    }
    if (Socket == -1) {
        FPhase = TConnectPhase::Closed;
        DoStatus(FormatSocketError("Could not create socket!", -1, 0), TStatusKind::Error);
        return false;
    }
    FSocketFamily = family;
    DoStatus("Socket: " + std::to_string(Socket) + " | " + ProtocolDescription(FProtocol),
             TStatusKind::Information);
    return true;
}

void TNetConnector::LookupDone()
{
    const std::shared_ptr<TLookup> lookup = std::move(FLookup);
    if (lookup->Code() != 0) {
        ResolveFailed(lookup->Code());
        return;
    }
    const std::vector<TNetAddress> found = lookup->Addresses();
    std::vector<TNetAddress> usable = UsableAddresses(found);
    if (usable.empty()) {
        ResolveFailed(found.empty() ? EAI_NODATA : EAI_ADDRFAMILY);
        return;
    }
    if (FResolvingTarget) {
        // The proxy gets the server's first address; then the proxy's own
        // host is reached.
        FResolvingTarget = false;
        FProxyTarget = usable.front();
        const auto alive = AliveToken();
        DoStatus("IP Address: " + AddressText(FProxyTarget), TStatusKind::Information);
        if (alive.expired())
            return;
        const TNetAddress literal = LiteralAddress(FConnectHost);
        FByName = literal.Family == 0;
        FPhase = TConnectPhase::Closed;
        ContinueWith(literal);
        return;
    }
    FCandidates = std::move(usable);
    TryNextAddress();
}

void TNetConnector::ResolveFailed(int code)
{
    FLookup.reset();
    DoStatus(FormatSocketError("Unable to resolve host!", 0, code), TStatusKind::Error);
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
        const auto alive = AliveToken();
        if (FByName)
            DoStatus((FViaProxy ? "Proxy IP Address: " : "IP Address: ") + AddressText(target),
                     TStatusKind::Information);
        if (alive.expired())
            return;
        if (Reach.Local.Set()) {
            const int error = BindLocalAddress(Socket, Reach.Local);
            if (error != 0) {
                DoStatus(FormatSocketError("bind", -1, error), TStatusKind::Error);
                if (alive.expired())
                    return;
                continue;
            }
        }
        if (FProtocol == TProtocol::Udp && (IsBroadcastAddress(target) || IsMulticastAddress(target))) {
            if (SendToMany(target))
                return;
            continue;
        }

        sockaddr_storage sa{};
        const socklen_t len = ToSockaddr(target, FConnectPort, sa);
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
        DoStatus(FormatSocketError("connect", -1, error), TStatusKind::Error);
    }
    Fail();
}

// A broadcast address or a multicast group: the socket stays unconnected, so
// that the answers of every host reach it.
bool TNetConnector::SendToMany(const TNetAddress& target)
{
    int error = 0;
    std::string line;
    if (IsMulticastAddress(target)) {
        const int hops = std::clamp(Reach.MulticastHops, 0, 255);
        error = SetMulticastHops(Socket, target.Family, hops);
        if (error == 0 && Reach.Local.Set())
            error = SetMulticastInterface(Socket, Reach.Local.Address);
        line = MulticastText(target.Family, hops);
    } else {
        error = EnableBroadcast(Socket);
        line = BroadcastText;
    }
    const auto alive = AliveToken();
    if (error != 0) {
        DoStatus(FormatSocketError("setsockopt", -1, error), TStatusKind::Error);
        return false;
    }
    DoStatus(line, TStatusKind::Information);
    if (alive.expired())
        return true;
    FToMany = true;
    FAttemptStart = TickMs();
    Established();
    return true;
}

void TNetConnector::Established()
{
    FDeadline = -1;
    if (FViaProxy && !FProxyDone) {
        BeginProxy();
        return;
    }
    FPhase = TConnectPhase::Connected;
    FDatagrams = nullptr;
    if (FToMany) {
        auto datagrams = std::make_unique<TDatagramTransport>(Socket, PeerAddress, FConnectPort);
        FDatagrams = datagrams.get();
        SetTransport(std::move(datagrams));
    } else {
        SetTransport(std::make_unique<TSocketTransport>(Socket, FProtocol != TProtocol::Udp));
    }
    FTls = nullptr;
    if (Reach.Local.Set())
        FLocalEnd = SocketNameText(Socket);
    const auto latency = static_cast<long long>(TickMs() - FAttemptStart);
    const auto alive = AliveToken();
    DoStatus(LatencyText(FProtocol, latency), TStatusKind::Information);
    if (!alive.expired() && Tls && FProtocol == TProtocol::Tcp && FPhase == TConnectPhase::Connected)
        BeginTls(false);
}

// ---- the proxy ------------------------------------------------------------------

void TNetConnector::BeginProxy()
{
    const auto latency = static_cast<long long>(TickMs() - FAttemptStart);
    FPhase = TConnectPhase::Proxying;
    FProxy = std::make_unique<TProxyHandshake>(Reach.Proxy, Host, Port, FProxyTarget);
    FProxyWait = TIoWait::None;
    const auto alive = AliveToken();
    DoStatus(ProxyReachedText(latency, Host, Port), TStatusKind::Information);
    if (alive.expired() || FPhase != TConnectPhase::Proxying)
        return;
    // The latency line that follows is the server's, through the proxy.
    FAttemptStart = TickMs();
    FDeadline = FAttemptStart + std::max(HandshakeTimeoutMs, 0);
    StepProxy();
}

void TNetConnector::StepProxy()
{
    if (FPhase != TConnectPhase::Proxying || !FProxy)
        return;
    const TProxyStep step = FProxy->Step(Socket);
    if (step.Outcome == TProxyStep::Waiting) {
        FProxyWait = step.Wait;
        return;
    }
    if (step.Outcome == TProxyStep::Done) {
        FProxyDone = true;
        FProxy.reset();
        Established();
        return;
    }
    FProxyLoginRefused = FProxy->LoginRefused();
    FProxy.reset();
    const std::string line =
        step.SystemError != 0 ? FormatSocketError(step.Error, -1, step.SystemError) : step.Error;
    DoStatus(line, TStatusKind::Error);
    Fail();
}

// ---- TLS ----------------------------------------------------------------------

bool TNetConnector::BeginTls(bool upgrade)
{
    std::string failure;
    std::unique_ptr<TTlsTransport> tls = StartTlsSession(Socket, Host, ExtraCaFile, TlsChoices, failure);
    if (!tls) {
        DoStatus(failure, TStatusKind::Error);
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
    const THandshakeStep step = StepTlsHandshake(*FTls);
    if (step.Outcome == THandshakeStep::Done)
        TlsEstablished();
    else if (step.Outcome == THandshakeStep::Waiting)
        FHandshakeWait = step.Wait;
    else
        HandshakeFailed(step.Reason);
}

void TNetConnector::HandshakeFailed(const std::string& reason)
{
    DoStatus(TlsHandshakeFailedText(reason), TStatusKind::Error);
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
    const auto alive = AliveToken();
    for (const TStatusLine& line : TlsSessionReport(FTls->Peer(), Host, Port)) {
        DoStatus(line.Text, line.Kind);
        if (alive.expired())
            return;
    }
    // Lines sent during a StartTls handshake waited for it.
    if (FPhase == TConnectPhase::Connected && !FQueue.Empty())
        Flush();
}

// A session that failed after its handshake carries nothing more either way.
void TNetConnector::TlsFailed(const std::string& reason)
{
    FReadEnded = true;
    if (FEndReported)
        return;
    FEndReported = true;
    DoStatus(TlsSessionErrorText(reason), TStatusKind::Error);
}

bool TNetConnector::StartTls()
{
    if (FPhase != TConnectPhase::Connected || FProtocol != TProtocol::Tcp || FTls != nullptr || !FTransport ||
        Reach.Unix.Named())
        return false;
    if (!FQueue.Empty()) {
        DoStatus("Start TLS: " + std::to_string(FQueue.QueuedBytes()) +
                     " bytes still wait to be sent in the clear; try again once they have gone",
                 TStatusKind::Error);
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

TReachReport TNetConnector::ReachReport() const
{
    TReachReport report;
    if (Reach.Unix.Named()) {
        report.UnixPath = UnixPathText(Reach.Unix);
        report.UnixDatagram = Reach.Unix.Datagram;
    }
    if (FViaProxy) {
        report.Proxy = ProxyText(Reach.Proxy);
        report.TargetAddress = FProxyTarget;
    }
    report.LocalEnd = FLocalEnd;
    report.ToMany = FToMany;
    report.ProxyLoginRefused = FProxyLoginRefused;
    return report;
}

std::string TNetConnector::TlsSummary() const
{
    const TTlsPeer* peer = TlsPeer();
    return peer != nullptr ? peer->Protocol + " | " + peer->Cipher : std::string();
}

void TNetConnector::ConnectFailed(int error)
{
    DoStatus(FormatSocketError("connect", -1, error), TStatusKind::Error);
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
    FProxy.reset();
    FPhase = TConnectPhase::Closed;
    FDeadline = -1;
    FTls = nullptr;
    FDatagrams = nullptr;
    FTransport.reset();
    if (Socket == -1)
        return true;
    const int r = close(Socket);
    Socket = -1;
    if (r != 0) {
        DoStatus(FormatSocketError("closesocket", r, 0), TStatusKind::Error);
        return false;
    }
    return true;
}

void TNetConnector::CloseQuietly()
{
    FTls = nullptr;
    FDatagrams = nullptr;
    FTransport.reset();
    if (Socket == -1)
        return;
    if (FPhase == TConnectPhase::Connected)
        shutdown(Socket, SHUT_RDWR);
    close(Socket);
    Socket = -1;
}

// Time spent waiting for a worker does not count against the lookup's bound;
// -1 while it still waits.
std::int64_t TNetConnector::LookupDeadline() const
{
    const std::int64_t started = FLookup ? FLookup->StartedMs() : FLookupAsked;
    if (started < 0)
        return -1;
    return std::max(started, FLookupAsked) + std::max(LookupTimeoutMs, 0);
}

TWaitSet TNetConnector::WaitFor() const
{
    TWaitSet want;
    switch (FPhase) {
    case TConnectPhase::Resolving: {
        const std::int64_t deadline = LookupDeadline();
        want.DeadlineMs = deadline >= 0 ? deadline : TickMs() + kQueuedLookupRecheckMs;
        if (FLookup && FLookup->Descriptor() >= 0) {
            want.Descriptor = FLookup->Descriptor();
            want.Read = true;
        } else {
            want.DeadlineMs = std::min(want.DeadlineMs, TickMs() + kLookupRecheckMs);
        }
        break;
    }
    case TConnectPhase::Connecting:
        want.Descriptor = Socket;
        want.Write = true;
        want.DeadlineMs = FDeadline;
        break;
    case TConnectPhase::Proxying:
        want.Descriptor = Socket;
        want.Read = FProxyWait == TIoWait::Read;
        want.Write = FProxyWait == TIoWait::Write;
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
        want.Write = (!FQueue.Empty() && FWriteWait != TIoWait::Read) || FReadWait == TIoWait::Write;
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
    case TConnectPhase::Proxying:
        StepProxy();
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
    if (FPhase == TConnectPhase::Proxying) {
        StepProxy();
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
        const std::int64_t deadline = LookupDeadline();
        if (FLookup && FLookup->Finished())
            LookupDone();
        else if (deadline >= 0 && TickMs() >= deadline)
            // What the resolver says of a name server that does not answer.
            ResolveFailed(EAI_AGAIN);
    } else if (FPhase == TConnectPhase::Connecting && TickMs() >= FDeadline) {
        ConnectFailed(ETIMEDOUT);
    } else if (FPhase == TConnectPhase::Proxying && TickMs() >= FDeadline) {
        DoStatus(ProxyTimeoutText(Reach.Proxy, std::max(HandshakeTimeoutMs, 0)), TStatusKind::Error);
        FProxy.reset();
        Fail();
    } else if (FPhase == TConnectPhase::Handshaking && TickMs() >= FDeadline) {
        HandshakeFailed(TlsHandshakeTimeoutReason(std::max(HandshakeTimeoutMs, 0)));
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
    FDatagrams = nullptr;
    FTransport.reset();
    FPhase = TConnectPhase::Closed;
    FUpgrading = false;
    int r = shutdown(Socket, SHUT_RDWR);
    if (r != 0) {
        DoStatus(FormatSocketError("shutdown", r, 0), TStatusKind::Error);
        result = false;
    }
    // Not retried on EINTR: Linux has released the descriptor either way.
    r = close(Socket);
    if (r != 0) {
        DoStatus(FormatSocketError("closesocket", r, 0), TStatusKind::Error);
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
    return Queue(std::move(data), false);
}

std::int32_t TNetConnector::SendTerminated(const std::string& text)
{
    return Queue(DecodeEscapes(text) + "\r\n", false);
}

std::int32_t TNetConnector::Queue(std::string data, bool reply)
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
    const TIoResult r = FQueue.Offer(upgrading ? nullptr : FTransport.get(), std::move(data), reply);
    if (r.Bytes < 0) {
        if (r.Error == ECONNRESET)
            FResetSeen = true;
        errno = r.Error;
        return -1;
    }
    if (r.Wait != TIoWait::None)
        FWriteWait = r.Wait;
    return Clamp32(r.Bytes);
}

void TNetConnector::Flush()
{
    if (FPhase != TConnectPhase::Connected || !FTransport)
        return;
    FWriteWait = TIoWait::None;
    const TDrainResult r = FQueue.Drain(*FTransport);
    if (r.Stalled) {
        FWriteWait = r.Wait;
    } else if (r.Error != 0) {
        if (r.Error == ECONNRESET)
            FResetSeen = true;
        // Nothing queued can reach the server any more.
        DoStatus(FormatSocketError("send", 0, r.Error), TStatusKind::Error);
        DropQueue();
    }
}

void TNetConnector::DropQueue()
{
    FWriteWait = TIoWait::None;
    const std::size_t dropped = FQueue.Drop();
    if (dropped > 0)
        DoStatus(DroppedBytesText(dropped), TStatusKind::Error);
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
    if (FProtocol != TProtocol::Udp && (r.Error == ECONNRESET || r.Error == EPIPE)) {
        PeerGone(true);
        return false;
    }
    if (FTls != nullptr && r.Error == EPROTO) {
        TlsFailed(FTls->FailureText());
        return false;
    }
    if (FProtocol == TProtocol::Udp && r.Error == ECONNREFUSED) {
        // A datagram met a closed port; later ones may yet find it open.
        if (!FUnreachableReported) {
            FUnreachableReported = true;
            DoStatus(PortUnreachableText, TStatusKind::Error);
        }
        return true;
    }
    DoStatus(FormatSocketError("recv", -1, r.Error), TStatusKind::Error);
    return false;
}

void TNetConnector::PeerGone(bool reset)
{
    FReadEnded = true;
    if (FEndReported)
        return;
    FEndReported = true;
    DoStatus(reset || FResetSeen ? ResetByServerText : ClosedByServerText, TStatusKind::Error);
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
        if (r.Bytes == 0 && FProtocol != TProtocol::Udp) {
            PeerGone(false);
            break;
        }
        FReadWait = TIoWait::None;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(r.Bytes, Buffer.size() - 1));
        Buffer[n] = '\0';
        total += static_cast<std::int64_t>(n);
        // Asked before the handler runs, so it can tell a cut made by the
        // buffer from one made by the sender.
        FMoreWaiting = FProtocol != TProtocol::Udp && DataWaiting();
        if (FDatagrams != nullptr && !FDatagrams->SenderIsTarget()) {
            DoStatus(DatagramSenderText(FDatagrams->Sender(), FDatagrams->SenderPort()),
                     TStatusKind::Information);
            if (alive.expired())
                return Clamp32(total);
            if (FPhase != TConnectPhase::Connected)
                break;
        }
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
                 TStatusKind::Error);
        count = -1;
    }
    return count;
}

std::string TNetConnector::FormatSocketError(const std::string& name, std::int32_t value,
                                             std::int32_t errorCode)
{
    if (errorCode == 0)
        errorCode = errno;
    const TSocketErrorText error = DescribeSocketError(name, value, errorCode);
    if (error.TextMissing)
        DoStatus(MissingErrorTextNotice(errorCode), TStatusKind::Error);
    return error.Line;
}

std::int32_t TNetConnector::SendAutomaticReply(const std::string& line)
{
    return Queue(line + "\r\n", true);
}

void TNetConnectorIrc::DoData(char* data, std::int32_t length)
{
    const auto alive = AliveToken();
    TNetConnector::DoData(data, length);
    // The handler may have ended the connection, or freed this connector.
    if (alive.expired() || Phase() != TConnectPhase::Connected)
        return;
    // A local list: a handler called below may come back into this.
    std::vector<std::string> replies;
    replies.swap(FReplies);
    replies.clear();
    FResponder.Take(std::string_view(data, static_cast<std::size_t>(std::max(length, 0))),
                    Protocol() == TProtocol::Udp, replies);
    for (const std::string& reply : replies) {
        // The echo follows what the output queue took: a reply it refused
        // is not shown as sent.
        if (SendAutomaticReply(reply) < 0)
            continue;
        DoStatus(reply, TStatusKind::SentText);
        if (alive.expired())
            return;
        if (Phase() != TConnectPhase::Connected)
            break;
    }
    replies.swap(FReplies);
}
