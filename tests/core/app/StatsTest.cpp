#include "core/app/Stats.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app/AppFakes.h"
#include "core/net/ServerConnectors.h"
#include "support/LoopbackServer.h"

namespace {

const std::string Metrics = "----[ Metrics ]----\r\n\r\n";

TEST(StatsTextTest, IdleReportHasTheMetricsOnly)
{
    struct TCase {
        const char* Name;
        std::uint32_t Sent, Received;
        std::int32_t Buffer, Largest;
        const char* Separator;
        std::string Text;
    };
    const TCase cases[] = {
        {"defaults", 0, 0, 4095, 0, ",",
         Metrics + "Data Sent\t0 bytes\r\nData Received\t0 bytes\r\nBuffer Size\t4,095 bytes\r\nLargest "
                   "Block\t0 bytes"},
        {"counters above 2^31 stay unsigned", 3000000000u, 4294967295u, 65536, 123456, ".",
         Metrics + "Data Sent\t3.000.000.000 bytes\r\nData Received\t4.294.967.295 bytes\r\n"
                   "Buffer Size\t65.536 bytes\r\nLargest Block\t123.456 bytes"},
    };
    for (const TCase& c : cases) {
        TSettings settings;
        settings.BufferSize = c.Buffer;
        settings.biggestblockevergotten = c.Largest;
        TLocaleFormats locale;
        locale.ThousandSeparator = c.Separator;
        EXPECT_EQ(BuildStatsText(c.Sent, c.Received, settings, nullptr, locale), c.Text) << c.Name;
    }
}

// The first name /etc/hosts gives 127.0.0.1, or "" when it lists none.
std::string HostsNameOfLoopback()
{
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (words >> address >> name && address == "127.0.0.1")
            return name;
    }
    return {};
}

class StatsConnectedTest : public ControllerFixture {};

TEST_F(StatsConnectedTest, ConnectedReportNamesTheServer)
{
    const std::string name = HostsNameOfLoopback();
    if (name.empty())
        GTEST_SKIP() << "/etc/hosts has no name for 127.0.0.1";
    LoopbackTcpServer server;
    Controller().SubmitCommand("127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(Controller().Connected());
    Controller().SubmitCommand("hello");
    ASSERT_TRUE(server.Send("hi"));
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived == 2; }));

    EXPECT_EQ(BuildStatsText(Controller(), Settings, TLocaleFormats{}),
              Metrics +
                  "Data Sent\t5 bytes\r\nData Received\t2 bytes\r\nBuffer Size\t4,095 bytes\r\n"
                  "Largest Block\t2 bytes\r\n\r\n----[ Server ]----\r\n\r\nHost Name\t" +
                  name + "\r\nIP Address\t127.0.0.1\r\nServer\t\t127.0.0.1\r\nPort\t\t" +
                  std::to_string(server.Port()));
}

// ---- inside a network namespace of our own ---------------------------------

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

int BoundSocket(int type, const char* address, std::uint16_t port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    return fd;
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Runs body in a child with a fresh network namespace (only lo, brought up)
// and returns what it reported. No lookup there can reach a real name server.
std::string InOwnNetwork(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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

TEST(StatsNamespaceTest, AddressWithoutReverseNameHasNoHostNameLine)
{
    // /etc/hosts lists 127.0.0.1 only; 127.0.0.2 is loopback too but unnamed.
    const std::string text = InOwnNetwork([] {
        const int listener = BoundSocket(SOCK_STREAM, "127.0.0.2", 0);
        if (listener < 0 || listen(listener, 1) != 0)
            return std::string("listen failed");
        TNetConnector connector;
        if (!connector.Connect("127.0.0.2", LocalPort(listener), 1))
            return std::string("connect failed");
        return std::to_string(LocalPort(listener)) + "|" +
               BuildStatsText(7, 9, TSettings{}, &connector, TLocaleFormats{});
    });
    const std::size_t bar = text.find('|');
    ASSERT_NE(bar, std::string::npos) << text;
    EXPECT_EQ(text.substr(bar + 1), Metrics +
                                        "Data Sent\t7 bytes\r\nData Received\t9 bytes\r\n"
                                        "Buffer Size\t4,095 bytes\r\nLargest Block\t0 bytes\r\n\r\n"
                                        "----[ Server ]----\r\n\r\nIP Address\t127.0.0.2\r\n"
                                        "Server\t\t127.0.0.2\r\nPort\t\t" +
                                        text.substr(0, bar));
}

TEST(StatsNamespaceTest, SilentNameServerDoesNotHoldTheReport)
{
    // A name server of our own, inside the namespace, on the address the
    // resolver is configured with; it takes the query and never answers.
    std::string nameServer;
    {
        std::ifstream conf("/etc/resolv.conf");
        std::string word;
        while (conf >> word)
            if (word == "nameserver" && conf >> nameServer)
                break;
    }
    in_addr probe{};
    if (nameServer.empty() || inet_pton(AF_INET, nameServer.c_str(), &probe) != 1)
        GTEST_SKIP() << "no IPv4 name server configured";
    const std::string result = InOwnNetwork([&] {
        const int ctl = socket(AF_INET, SOCK_DGRAM, 0);
        if (!ConfigureInterface(ctl, "lo:1", SIOCSIFADDR, nameServer.c_str()))
            return std::string("address failed");
        const int silent = BoundSocket(SOCK_DGRAM, nameServer.c_str(), 53);
        if (silent < 0)
            return std::string("bind failed");
        in_addr unnamed{};
        inet_pton(AF_INET, "127.0.0.2", &unnamed);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string name = ReverseLookup(unnamed.s_addr, std::chrono::milliseconds(200));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        char query[512];
        const bool asked = recv(silent, query, sizeof query, MSG_DONTWAIT) > 0;
        // The resolver alone would wait 5 s per try before giving up.
        return "name=" + name + " asked=" + (asked ? "yes" : "no") + " quick=" + (ms < 3000 ? "yes" : "no");
    });
    EXPECT_EQ(result, "name= asked=yes quick=yes");
}

} // namespace
