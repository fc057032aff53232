// SPDX-License-Identifier: MIT
#pragma once
// Loopback servers for tests: a TCP server on 127.0.0.1 (or ::1) and a UDP
// server on 127.0.0.1, with an ephemeral port, each served by one background
// thread of its own; and a listener whose connects never complete.
//
// Every call that waits takes a deadline, and the destructor stops the thread,
// so a test that goes wrong fails instead of hanging. Nothing here looks up a
// name or leaves the loopback interface.
//
//   LoopbackTcpServer server;
//   connector.Connect("127.0.0.1", server.Port(), 1);
//   server.Send("hello\r\n");                 // waits for the peer, then writes
//   ASSERT_TRUE(server.WaitForBytes(5));      // what the connector sent
//   EXPECT_EQ(server.Received(), "abc\r\n");

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

// The default deadline of every wait below.
inline constexpr std::chrono::milliseconds kLoopbackWait{5000};

// "127.0.0.1:port", as a user types a target on this host.
std::string LoopbackTarget(std::uint16_t port);

// Binds fd to 127.0.0.1 (or ::1 only, for AF_INET6) on an ephemeral port
// and returns that port; throws when the bind fails.
std::uint16_t BindLoopback(int fd, int family = AF_INET);

// Accepts any number of connections. Bytes received on all of them are
// appended to one record. The most recently accepted connection that is still
// open is "the peer": Send, Reset, Close and Flood act on it. A connection the
// client closes or resets is closed here too.
class LoopbackTcpServer {
public:
    // family AF_INET6 listens on ::1 only.
    explicit LoopbackTcpServer(int backlog = 16, int family = AF_INET);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    std::uint16_t Port() const { return FPort; } // host byte order

    // Connections accepted so far.
    int Accepted() const;
    // True once at least count connections have been accepted.
    bool WaitForPeer(std::chrono::milliseconds timeout = kLoopbackWait, int count = 1);
    // True once a connection has been accepted and none is open any more
    // (closed by the client, by a reset, or by Close/Reset here).
    bool WaitForPeerClosed(std::chrono::milliseconds timeout = kLoopbackWait);

    // Every byte received so far, in order of arrival.
    std::string Received() const;
    std::size_t ReceivedSize() const;
    // True once at least n bytes have been received in all.
    bool WaitForBytes(std::size_t n, std::chrono::milliseconds timeout = kLoopbackWait);
    void ClearReceived();
    // From now on received bytes are left unread in the socket (to make the
    // client's sends block), until StartReading.
    void StopReading();
    void StartReading();

    // Send, Reset and Close run in the order they were called, each waiting
    // (until its deadline) for a peer to be open; false when none was.
    //
    // Writes all bytes to the peer. True when every byte was handed to the
    // kernel before the deadline.
    bool Send(const std::string& bytes, std::chrono::milliseconds timeout = kLoopbackWait);
    // Aborts the peer's connection: SO_LINGER 0, then close, so the client
    // gets a reset.
    bool Reset(std::chrono::milliseconds timeout = kLoopbackWait);
    // Closes the peer's connection normally (the client reads end of file).
    bool Close(std::chrono::milliseconds timeout = kLoopbackWait);
    // Starts sending NUL bytes to the peer as fast as the client takes them,
    // for the given span; returns at once. Stops early if the peer goes away.
    void Flood(double seconds);
    bool Flooding() const;
    std::uint64_t FloodedBytes() const;

private:
    struct TOp;
    struct TConn;
    void Run();
    void Wake();
    void ProcessOps(std::chrono::steady_clock::time_point now);
    void CloseConn(std::size_t index, bool reset);
    bool Submit(const std::shared_ptr<TOp>& op, std::chrono::milliseconds timeout);

    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::uint16_t FPort = 0;

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStop = false;
    bool FReading = true;
    std::string FReceived;
    int FAccepted = 0;
    int FOpen = 0;
    std::deque<std::shared_ptr<TOp>> FOps;
    bool FFlooding = false;
    std::chrono::steady_clock::time_point FFloodEnd;
    std::uint64_t FFlooded = 0;

    std::vector<TConn> FConns; // I/O thread only
    std::thread FThread;
};

// Records every datagram it receives and can answer the last sender.
class LoopbackUdpServer {
public:
    LoopbackUdpServer();
    ~LoopbackUdpServer();
    LoopbackUdpServer(const LoopbackUdpServer&) = delete;
    LoopbackUdpServer& operator=(const LoopbackUdpServer&) = delete;

    std::uint16_t Port() const { return FPort; }

    // The datagrams received so far, in order (an empty one included).
    std::vector<std::string> Datagrams() const;
    // True once at least n datagrams have been received.
    bool WaitForDatagrams(std::size_t n, std::chrono::milliseconds timeout = kLoopbackWait);
    // Sends one datagram to whoever sent the last one; false when nobody has
    // sent anything yet or the send failed.
    bool Reply(const std::string& bytes);

private:
    void Run();

    int FSocket = -1;
    int FWake[2] = {-1, -1};
    std::uint16_t FPort = 0;

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FStop = false;
    std::vector<std::string> FDatagrams;
    bool FHaveSender = false;
    std::uint32_t FSenderAddress = 0; // network byte order
    std::uint16_t FSenderPort = 0;    // network byte order

    std::thread FThread;
};

// A listener on 127.0.0.1 that never accepts, its accept queue full: the
// kernel drops further SYNs, so a connect to Port() hangs until the client
// gives up. Hanging() is false when the queue could not be filled.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::uint16_t Port() const { return FPort; }
    bool Hanging() const { return FHanging; }

private:
    int FListen = -1;
    std::vector<int> FFillers;
    std::uint16_t FPort = 0;
    bool FHanging = false;
};
