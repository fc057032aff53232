// SPDX-License-Identifier: MIT
#include "support/NetNamespace.h"

#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs one interface ioctl through fd, whose network namespace decides which interface is meant. A
// null address brings the interface up; otherwise request is made with that IPv4 address.
bool ConfigureInterface(int fd, const char* name, unsigned long request, const char* address)
{
    ifreq r{};
    // r starts zeroed and the last byte is never written, so the name stays terminated.
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    if (address == nullptr) {
        if (ioctl(fd, SIOCGIFFLAGS, &r) != 0)
            return false;
        // The flags are read first and only IFF_UP added, because the request replaces them as a
        // whole.
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
        return ioctl(fd, request, &r) == 0;
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin->sin_addr);
    return ioctl(fd, request, &r) == 0;
}

} // namespace

// With port 0 the kernel picks one, which LocalPort then tells. On failure no descriptor stays
// open.
int BoundSocket(int type, const char* address, std::uint16_t port)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t LocalPort(int socket)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

std::string InOwnNetwork(const std::function<std::string()>& body, int timeoutSeconds)
{
    return InChild(
        [&body] {
            // The control socket must belong to the new namespace.
            const int ctl = unshare(CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
            if (ctl < 0)
                return std::string("unshare failed");
            if (!ConfigureInterface(ctl, "lo", SIOCSIFFLAGS, nullptr))
                return std::string("lo up failed");
            return body();
        },
        timeoutSeconds);
}

std::string ConfiguredNameServer()
{
    std::ifstream conf("/etc/resolv.conf");
    std::string word;
    std::string server;
    while (conf >> word)
        if (word == "nameserver" && conf >> server)
            break;
    in_addr probe{};
    // inet_pton serves as the check that the text is an IPv4 address; the parsed value is not
    // used.
    if (server.empty() || inet_pton(AF_INET, server.c_str(), &probe) != 1)
        return {};
    return server;
}

int SilentNameServer(const std::string& address)
{
    const int ctl = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool ok = ctl >= 0 && ConfigureInterface(ctl, "lo:1", SIOCSIFADDR, address.c_str());
    if (ctl >= 0)
        close(ctl);
    return ok ? BoundSocket(SOCK_DGRAM, address.c_str(), 53) : -1;
}

bool NameServerWasAsked(int socket)
{
    char query[512];
    // Peeking leaves the query in the queue, so asking again gives the same answer; MSG_DONTWAIT
    // gives false at once when nothing has come.
    return recv(socket, query, sizeof query, MSG_DONTWAIT | MSG_PEEK) > 0;
}
