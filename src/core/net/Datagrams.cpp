// SPDX-License-Identifier: MIT
#include "core/net/Datagrams.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/net/LocalAddress.h"

namespace {

// Must wrap the system call directly: any call in between could change errno.
int Result(int r)
{
    return r == 0 ? 0 : errno;
}

} // namespace

bool IsMulticastAddress(const TNetAddress& address)
{
    // The top four bits must be 1110: a first byte of 239 is 0xEF, and 0xEF & 0xF0 is 0xE0.
    if (address.Family == AF_INET)
        return (address.Bytes[0] & 0xF0) == 0xE0;
    if (address.Family == AF_INET6)
        return address.Bytes[0] == 0xFF;
    return false;
}

bool IsDirectedBroadcast(const TNetAddress& address, const TNetAddress& interfaceAddress,
                         const TNetAddress& netmask)
{
    if (address.Family != AF_INET || interfaceAddress.Family != AF_INET || netmask.Family != AF_INET)
        return false;
    // Host order puts the network bits on top and the host bits at the bottom, so that ~m is the
    // highest host number: 3 for a /30, which passes the test below, and 1 for a /31, which does
    // not.
    const std::uint32_t a = ntohl(Ipv4Of(address));
    const std::uint32_t i = ntohl(Ipv4Of(interfaceAddress));
    const std::uint32_t m = ntohl(Ipv4Of(netmask));
    // A /31 or /32 has no broadcast address.
    if ((~m) < 3)
        return false;
    // Both must hold: the same network part, and every host bit set. On a /24, the address ending
    // in 255 matches; one ending in 254 leaves a zero bit in a | m.
    return (i & m) == (a & m) && (a | m) == 0xFFFFFFFFu;
}

bool IsBroadcastAddress(const TNetAddress& address)
{
    if (address.Family != AF_INET)
        return false;
    // All ones read the same in either byte order, so no conversion is needed.
    if (Ipv4Of(address) == INADDR_BROADCAST)
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // getifaddrs may list an interface without an address or netmask; both are read below.
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        found = IsDirectedBroadcast(address, FromSockaddr(i->ifa_addr), FromSockaddr(i->ifa_netmask));
    }
    freeifaddrs(list);
    return found;
}

unsigned InterfaceIndexOf(const TNetAddress& address)
{
    // A scope id is already an interface index, and the same link-local address may exist on
    // several interfaces, so it takes precedence over the search.
    if (address.Family == AF_INET6 && address.ScopeId != 0)
        return address.ScopeId;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    unsigned index = 0;
    for (const ifaddrs* i = list; i != nullptr && index == 0; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != address.Family)
            continue;
        TNetAddress own = FromSockaddr(i->ifa_addr);
        // The scope is cleared on both sides, so that an id filled in by the system cannot make
        // equal addresses differ.
        own.ScopeId = 0;
        TNetAddress wanted = address;
        wanted.ScopeId = 0;
        if (own == wanted)
            index = if_nametoindex(i->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

int EnableBroadcast(int socket)
{
    const int on = 1;
    return Result(setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
}

int SetMulticastHops(int socket, int family, int hops)
{
    if (family == AF_INET6)
        return Result(setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops));
    // The IPv4 option is passed as one byte, so hops must lie in 0 to 255 to arrive unchanged; the
    // IPv6 option takes an int.
    const unsigned char ttl = static_cast<unsigned char>(hops);
    return Result(setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl));
}

int SetMulticastInterface(int socket, const TNetAddress& local)
{
    if (local.Family == AF_INET) {
        in_addr a{};
        a.s_addr = Ipv4Of(local);
        return Result(setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a));
    }
    if (local.Family == AF_INET6) {
        const unsigned index = InterfaceIndexOf(local);
        // Index 0 would tell the system to use its default interface, so an address that no
        // interface holds is reported instead.
        if (index == 0)
            return EADDRNOTAVAIL;
        return Result(setsockopt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index));
    }
    // Neither family: no interface was asked for, and the system's default stays.
    return 0;
}

int JoinMulticastGroup(int socket, const TNetAddress& group, const TNetAddress& local)
{
    if (!IsMulticastAddress(group))
        return EINVAL;
    if (group.Family == AF_INET) {
        // The interface index in the request stays 0, so the kernel picks the interface by
        // imr_address, or by its routes when that is INADDR_ANY.
        ip_mreqn request{};
        std::memcpy(&request.imr_multiaddr, group.Bytes.data(), 4);
        request.imr_address.s_addr = local.Family == AF_INET ? Ipv4Of(local) : htonl(INADDR_ANY);
        return Result(setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request));
    }
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, group.Bytes.data(), 16);
    // The group's own scope wins over the interface of local; 0 leaves the choice to the system.
    request.ipv6mr_interface =
        group.ScopeId != 0 ? group.ScopeId : (local.Family == AF_INET6 ? InterfaceIndexOf(local) : 0);
    return Result(setsockopt(socket, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request));
}

std::string MulticastText(int family, int hops)
{
    return std::string("Multicast group: ") + (family == AF_INET6 ? "hop limit " : "TTL ") +
           std::to_string(hops) + "; replies are shown with their sender";
}

std::string DatagramSenderText(const TNetAddress& address, std::uint16_t port)
{
    return "Datagram from " + EndpointText(address, port);
}

TDatagramTransport::TDatagramTransport(int socket, const TNetAddress& target, std::uint16_t port)
    : FSocket(socket), FTarget(target), FPort(port)
{
}

// Takes one datagram a call and does not block, even on a blocking socket. What does not fit in
// size is lost with that datagram, and 0 bytes means an empty datagram, not the end of a stream.
TIoResult TDatagramTransport::Read(char* data, std::size_t size)
{
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n;
    do {
        // recvfrom overwrites len with the sender's address length, so each try starts from the
        // full size again.
        len = sizeof from;
        n = recvfrom(FSocket, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    } while (n < 0 && errno == EINTR);
    TIoResult r;
    r.Bytes = n;
    if (n < 0) {
        // Both names for "nothing there yet" become EAGAIN, so one test decides whether the caller
        // should wait.
        r.Error = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (r.Error == EAGAIN)
            r.Wait = TIoWait::Read;
        return r;
    }
    // Reached only after a successful read: a failed one leaves Sender() and SenderPort()
    // describing the datagram before it.
    FSender = FromSockaddr(reinterpret_cast<const sockaddr*>(&from));
    FSenderPort = FSender.Family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port)
                  : FSender.Family == AF_INET6
                      ? ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port)
                      : 0;
    return r;
}

// Each call sends one datagram, whole or not at all, so there is no remainder to send later as
// with a stream.
TIoResult TDatagramTransport::Write(const char* data, std::size_t size)
{
    sockaddr_storage to{};
    const socklen_t len = ToSockaddr(FTarget, FPort, to);
    ssize_t n;
    do {
        n = sendto(FSocket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   len);
    } while (n < 0 && errno == EINTR);
    TIoResult r;
    r.Bytes = n;
    if (n < 0) {
        r.Error = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (r.Error == EAGAIN)
            r.Wait = TIoWait::Write;
    }
    return r;
}
