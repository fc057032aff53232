// SPDX-License-Identifier: MIT
// The shared loopback servers, checked with plain sockets so that a fault in
// them is not mistaken for a fault in the code they test.

#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int ClientSocket(int type, std::uint16_t port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Reads until count bytes, end of file or an error, bounded by a deadline.
std::string ReadSome(int fd, std::size_t count, int& lastErrno)
{
    std::string got;
    lastErrno = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A timeout and an interrupted poll both go round again, so the deadline is looked at
        // about every 100 ms even when nothing arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        // Reads up to a full buffer whatever is still missing, so the result can be longer than
        // count.
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            // errno means something only after a failed call. End of file gives 0, and so does
            // running into the deadline.
            lastErrno = n < 0 ? errno : 0;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

TEST(LoopbackTcpServer, RecordsSendsAndCloses)
{
    LoopbackTcpServer server;
    ASSERT_NE(server.Port(), 0);
    const int fd = ClientSocket(SOCK_STREAM, server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.WaitForPeer());
    EXPECT_EQ(server.Accepted(), 1);

    // The length is given because the text holds a zero byte; without it the string would end
    // after "ab".
    const std::string out("ab\0c", 4);
    ASSERT_EQ(send(fd, out.data(), out.size(), 0), 4);
    ASSERT_TRUE(server.WaitForBytes(4));
    EXPECT_EQ(server.Received(), out);
    // Only four bytes were sent, so this must run into its short bound.
    EXPECT_FALSE(server.WaitForBytes(5, std::chrono::milliseconds(50)));
    server.ClearReceived();
    EXPECT_EQ(server.Received(), "");

    int err = 0;
    ASSERT_TRUE(server.Send("hello"));
    EXPECT_EQ(ReadSome(fd, 5, err), "hello");

    ASSERT_TRUE(server.Close());
    EXPECT_EQ(ReadSome(fd, 1, err), "");
    EXPECT_EQ(err, 0); // end of file, not a reset
    EXPECT_TRUE(server.WaitForPeerClosed());
    close(fd);
}

TEST(LoopbackTcpServer, ResetGivesTheClientConnectionReset)
{
    LoopbackTcpServer server;
    const int fd = ClientSocket(SOCK_STREAM, server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.Reset());
    int err = 0;
    EXPECT_EQ(ReadSome(fd, 1, err), "");
    EXPECT_EQ(err, ECONNRESET);
    close(fd);
}

TEST(LoopbackTcpServer, NoticesClientCloseAndFailsWithoutPeer)
{
    LoopbackTcpServer server;
    // No client has connected yet, so both calls must give up within their bounds.
    EXPECT_FALSE(server.Send("x", std::chrono::milliseconds(100)));
    EXPECT_FALSE(server.WaitForPeerClosed(std::chrono::milliseconds(50)));
    const int fd = ClientSocket(SOCK_STREAM, server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.WaitForPeer());
    close(fd);
    EXPECT_TRUE(server.WaitForPeerClosed());
}

TEST(LoopbackTcpServer, FloodStopsByItself)
{
    LoopbackTcpServer server;
    const int fd = ClientSocket(SOCK_STREAM, server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(server.WaitForPeer());
    server.Flood(0.3);
    EXPECT_TRUE(server.Flooding());
    int err = 0;
    EXPECT_GE(ReadSome(fd, 100000, err).size(), 100000u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Reading goes on because unread data would fill the socket buffers and hold up the sender.
    // The loop ends when the flood does, or after the deadline so that a fault cannot hang the
    // test.
    while (server.Flooding() && std::chrono::steady_clock::now() < end)
        ReadSome(fd, 65536, err);
    EXPECT_FALSE(server.Flooding());
    EXPECT_GE(server.FloodedBytes(), 100000u);
    close(fd);
}

TEST(LoopbackUdpServer, RecordsDatagramsAndReplies)
{
    LoopbackUdpServer server;
    // Until a datagram has come in there is no sender to reply to.
    EXPECT_FALSE(server.Reply("early"));
    const int fd = ClientSocket(SOCK_DGRAM, server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "one", 3, 0), 3);
    // An empty datagram is still a message: send returns 0 for it, and the server must count it as
    // the second one.
    ASSERT_EQ(send(fd, "", 0, 0), 0);
    ASSERT_TRUE(server.WaitForDatagrams(2));
    EXPECT_EQ(server.Datagrams(), (std::vector<std::string>{"one", ""}));
    ASSERT_TRUE(server.Reply("back"));
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(recv(fd, buf, sizeof buf, 0))), "back");
    close(fd);
}
