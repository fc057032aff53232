// SPDX-License-Identifier: MIT
#pragma once
// UDP to many: a broadcast address or a multicast group. Such a target is not
// connected to: the socket sends to it and takes datagrams from anyone, since
// the answers come from the hosts' own addresses, and each is shown with its
// sender.
//
// The listen side joins a group with JoinMulticastGroup on its bound socket.

#include <cstdint>
#include <string>

#include "core/net/NetAddress.h"
#include "core/net/Transport.h"

// 224.0.0.0/4 and ff00::/8.
bool IsMulticastAddress(const TNetAddress& address);
// 255.255.255.255, or the directed broadcast address of a subnet of one of
// this machine's interfaces (127.255.255.255 for loopback's 127.0.0.0/8).
bool IsBroadcastAddress(const TNetAddress& address);
// The same test against one subnet, for tests.
bool IsDirectedBroadcast(const TNetAddress& address, const TNetAddress& interfaceAddress,
                         const TNetAddress& netmask);

// Each returns 0 or the errno value.
int EnableBroadcast(int socket);
// The TTL (IPv4) or hop limit (IPv6) of the datagrams sent to a group.
int SetMulticastHops(int socket, int family, int hops);
// The interface that holds local sends the datagrams to a group.
int SetMulticastInterface(int socket, const TNetAddress& local);
// Joins group on the interface that holds local (the system's choice when
// local is none); for a listening socket.
int JoinMulticastGroup(int socket, const TNetAddress& group, const TNetAddress& local = {});
// The interface whose address this is; 0 when none has it.
unsigned InterfaceIndexOf(const TNetAddress& address);

// The lines of such an attempt.
inline constexpr const char* BroadcastText =
    "Broadcast address: SO_BROADCAST set; replies are shown with their sender";
// "Multicast group: TTL 1; replies are shown with their sender" ("hop limit" for IPv6).
std::string MulticastText(int family, int hops);
// "Datagram from 127.0.0.2:40000": before a datagram from anyone but the target.
std::string DatagramSenderText(const TNetAddress& address, std::uint16_t port);

// An unconnected datagram socket: every write goes to the target, every read
// says who sent it.
class TDatagramTransport : public ITransport {
public:
    TDatagramTransport(int socket, const TNetAddress& target, std::uint16_t port);
    TIoResult Read(char* data, std::size_t size) override;
    TIoResult Write(const char* data, std::size_t size) override;

    // Of the last datagram read.
    const TNetAddress& Sender() const { return FSender; }
    std::uint16_t SenderPort() const { return FSenderPort; }
    bool SenderIsTarget() const { return FSender == FTarget && FSenderPort == FPort; }

private:
    int FSocket;
    TNetAddress FTarget;
    std::uint16_t FPort;
    TNetAddress FSender;
    std::uint16_t FSenderPort = 0;
};
