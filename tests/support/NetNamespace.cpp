// SPDX-License-Identifier: MIT
#include "support/NetNamespace.h"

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

bool ConfigureInterface(int fd, const char* name, unsigned long request, const char* address)
{
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    if (address == nullptr) {
        if (ioctl(fd, SIOCGIFFLAGS, &r) != 0)
            return false;
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
        return ioctl(fd, request, &r) == 0;
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin->sin_addr);
    return ioctl(fd, request, &r) == 0;
}

} // namespace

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
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        // The control socket must belong to the new namespace.
        const int ctl = unshare(CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
        if (ctl < 0)
            out = "unshare failed";
        else if (!ConfigureInterface(ctl, "lo", SIOCSIFFLAGS, nullptr))
            out = "lo up failed";
        else
            out = body();
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            out += "<child timed out>";
            break;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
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
    return recv(socket, query, sizeof query, MSG_DONTWAIT | MSG_PEEK) > 0;
}
