// SPDX-License-Identifier: MIT
#include "core/app/Stats.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app/AppFakes.h"
#include "core/net/ServerConnectors.h"
#include "support/LoopbackServer.h"
#include "support/NetNamespace.h"

namespace {

// Checks the statistics report that BuildStatsText makes from the byte counters, the settings, an
// optional connection snapshot and the locale's number format. Without a snapshot the text ends
// after the metrics; with one a server section follows, whose Host Name line depends on a reverse
// lookup of the address. One test reaches a connection through the controller, while the others
// build a snapshot from a connector themselves. Tests that need a controlled network run a lambda
// through InOwnNetwork, which hands back one string, so failures inside travel as text and the
// expectations stand outside.
const std::string Metrics = "----[ Metrics ]----\r\n\r\n";

// What the engine would publish of this connector.
TConnectionSnapshot SnapshotOf(const TNetConnector& connector)
{
    // Members not set here keep their defaults. The address and the TLS summary come from the
    // connector, so this must be called after Connect has succeeded.
    TConnectionSnapshot snapshot;
    snapshot.State = TConnectionState::Connected;
    snapshot.Host = connector.Host;
    snapshot.Port = connector.Port;
    snapshot.PeerAddress = connector.PeerAddress;
    snapshot.TlsSummary = connector.TlsSummary();
    return snapshot;
}

TEST(StatsTextTest, IdleReportHasTheMetricsOnly)
{
    struct TCase {
        const char* Name;
        // Unsigned on purpose: read as a signed 32-bit number, 3000000000 would print as
        // -1294967296.
        std::uint32_t Sent, Received;
        std::int32_t Buffer, Largest;
        // Goes between groups of three digits, so 65536 with "." reads 65.536, and numbers below
        // 1000 get none.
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
    // If the file can't be opened, the first getline fails and the result is empty, the same as
    // for a file without the address.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        // Cuts off a trailing comment. Without a # find gives npos, and substr then keeps the
        // whole line.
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
    // The expected Host Name depends on the machine, so it is read from the hosts file. Without an
    // entry there is no name to compare with, and the test is skipped.
    const std::string name = HostsNameOfLoopback();
    if (name.empty())
        GTEST_SKIP() << "/etc/hosts has no name for 127.0.0.1";
    LoopbackTcpServer server;
    // The same call serves two ends: while unconnected the text is taken as the target to connect
    // to, and once connected "hello" below is sent as data.
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    Controller().SubmitCommand("hello");
    ASSERT_TRUE(server.Send("hi"));
    // The answer arrives some time after Send returns. A report built before both bytes are
    // counted would show less than the expected 2 bytes received.
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() == 2; }));

    EXPECT_EQ(BuildStatsText(Controller(), Settings, TLocaleFormats{}),
              Metrics +
                  "Data Sent\t5 bytes\r\nData Received\t2 bytes\r\nBuffer Size\t4,095 bytes\r\n"
                  "Largest Block\t2 bytes\r\n\r\n----[ Server ]----\r\n\r\nHost Name\t" +
                  name + "\r\nIP Address\t127.0.0.1\r\nServer\t\t127.0.0.1\r\nPort\t\t" +
                  std::to_string(server.Port()));
}

// ---- inside a network namespace of our own ---------------------------------

TEST(StatsNamespaceTest, AddressWithoutReverseNameHasNoHostNameLine)
{
    // /etc/hosts lists 127.0.0.1 only; 127.0.0.2 is loopback too but unnamed.
    const std::string text = InOwnNetwork([] {
        // Port 0 lets the system pick a free port, which LocalPort reads back for the connect and
        // for the expected text.
        const int listener = BoundSocket(SOCK_STREAM, "127.0.0.2", 0);
        // Nothing accepts the connection. The kernel completes the handshake for a listening
        // socket by itself, so Connect succeeds all the same.
        if (listener < 0 || listen(listener, 1) != 0)
            return std::string("listen failed");
        TNetConnector connector;
        if (!connector.Connect("127.0.0.2", LocalPort(listener), TProtocol::Tcp))
            return std::string("connect failed");
        const TConnectionSnapshot snapshot = SnapshotOf(connector);
        // The port is known only inside the lambda, so it goes in front of the report, split off
        // by a bar.
        return std::to_string(LocalPort(listener)) + "|" +
               BuildStatsText(7, 9, TSettings{}, &snapshot, TLocaleFormats{});
    });
    // The failure texts contain no bar, so a failed setup stops here and is printed.
    const std::size_t bar = text.find('|');
    ASSERT_NE(bar, std::string::npos) << text;
    EXPECT_EQ(text.substr(bar + 1), Metrics +
                                        "Data Sent\t7 bytes\r\nData Received\t9 bytes\r\n"
                                        "Buffer Size\t4,095 bytes\r\nLargest Block\t0 bytes\r\n\r\n"
                                        "----[ Server ]----\r\n\r\nIP Address\t127.0.0.2\r\n"
                                        "Server\t\t127.0.0.2\r\nPort\t\t" +
                                        text.substr(0, bar));
}

TEST(StatsNamespaceTest, SilentNameServerDoesNotHoldTheReportNorPileUpThreads)
{
    // A name server of our own, inside the namespace, on the address the
    // resolver is configured with; it takes the queries and never answers.
    const std::string nameServer = ConfiguredNameServer();
    if (nameServer.empty())
        GTEST_SKIP() << "no IPv4 name server configured";
    const std::string result = InOwnNetwork([&] {
        const int silent = SilentNameServer(nameServer);
        if (silent < 0)
            return std::string("name server failed");
        in_addr unnamed{};
        // inet_pton stores the address in network byte order, the form in which ReverseLookup is
        // given it.
        inet_pton(AF_INET, "127.0.0.2", &unnamed);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string name = ReverseLookup(unnamed.s_addr, std::chrono::milliseconds(200));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        // Alt+Enter again and again while the first lookup still waits: the
        // same lookup every time, so no thread more. Lookups given up on
        // leave their place to the next one, but their threads, stuck in the
        // resolver, are bounded all the same.
        for (int i = 0; i < 10; ++i)
            ReverseLookup(unnamed.s_addr, std::chrono::milliseconds(10));
        const int sameAddress = LookupThreadCount();
        for (int i = 3; i < 3 + 2 * MaxLookupThreadsInAll; ++i)
            ReverseLookup(Ipv4Address(htonl(0x7F000000u + static_cast<std::uint32_t>(i))),
                          std::chrono::milliseconds(10));
        // The resolver alone would wait 5 s per try before giving up.
        return "name=" + name + " asked=" + (NameServerWasAsked(silent) ? "yes" : "no") +
               " quick=" + (ms < 3000 ? "yes" : "no") + " threads=" + std::to_string(sameAddress) + "," +
               std::to_string(LookupThreadCount());
    });
    // An empty name is what a timed-out lookup gives. The 3000 ms limit leaves ample room above
    // the 200 ms wait, yet stays below one 5 s try of the resolver.
    EXPECT_EQ(result, "name= asked=yes quick=yes threads=1," + std::to_string(MaxLookupThreadsInAll));
}

TEST(StatsNamespaceTest, Ipv6ServerShowsItsAddressInTextForm)
{
    // Inside the namespace: the reverse lookup of ::1, which /etc/hosts may
    // not name, can ask no real name server there.
    const std::string text = InOwnNetwork([] {
        LoopbackTcpServer server(16, AF_INET6);
        TNetConnector connector;
        if (!connector.Connect("::1", server.Port(), TProtocol::Tcp))
            return std::string("connect failed");
        const TConnectionSnapshot snapshot = SnapshotOf(connector);
        return BuildStatsText(0, 0, TSettings{}, &snapshot, TLocaleFormats{});
    });
    // Only the two address lines are compared, since a Host Name line may or may not appear
    // depending on what /etc/hosts says of ::1.
    const std::size_t at = text.find("IP Address\t");
    ASSERT_NE(at, std::string::npos) << text;
    // Taking the text up to the line end makes the match exact, so a longer address that begins
    // with ::1 would fail.
    EXPECT_EQ(text.substr(at, text.find("\r\n", at) - at), "IP Address\t::1");
    EXPECT_NE(text.find("Server\t\t::1\r\n"), std::string::npos) << text;
}

} // namespace
