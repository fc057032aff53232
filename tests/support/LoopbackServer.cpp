// SPDX-License-Identifier: MIT
#include "support/LoopbackServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Longest sleep of a server thread: stop requests also wake it at once, this
// only bounds the damage of a lost wake-up.
constexpr int kIdlePollMs = 50;

// Keeps the existing status flags and adds O_NONBLOCK. The drain, accept and UDP receive loops
// rely on it: they run until a call reports that nothing is left.
void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Both ends are non-blocking: a full pipe must not stop the thread that wakes, and an empty one
// must not stop the thread that drains.
void MakeWakePipe(int (&fds)[2])
{
    if (pipe(fds) != 0)
        throw std::runtime_error("LoopbackServer: pipe failed");
    SetNonBlocking(fds[0]);
    SetNonBlocking(fds[1]);
}

// Empties the pipe, so that many wake-ups count as one. A byte left behind would make the next
// poll return at once.
void DrainWakePipe(int fd)
{
    char scratch[64];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
}

// Milliseconds to sleep until the given time, within 0 to kIdlePollMs. The cast drops fractions,
// so 1 is added: with 12.3 ms left the result is 13, not 12, and poll does not wake just short of
// the deadline and spin. With 200 ms left it is 50.
int PollMs(Clock::time_point now, Clock::time_point until)
{
    if (until <= now)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    return ms < kIdlePollMs ? static_cast<int>(ms) : kIdlePollMs;
}

} // namespace

std::string LoopbackTarget(std::uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

std::uint16_t BindLoopback(int fd, int family)
{
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        const int one = 1;
        // Has to be set before bind, which fixes whether the port also takes IPv4.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_addr = in6addr_loopback;
        len = sizeof *addr;
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *addr;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0)
        throw std::runtime_error(std::string("LoopbackServer: bind failed: ") + std::strerror(errno));
    // The port was left 0 for bind, so the kernel picked one; this reads it back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    return family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// ---- TCP -----------------------------------------------------------------

struct LoopbackTcpServer::TOp {
    // One queued Send (Write), Reset (Abort) or Close (Finish). The caller's thread and the I/O
    // thread share it, and once it is queued its fields are touched only under FMutex.
    enum Kind { Write, Abort, Finish } Kind = Write;
    std::string Data;
    // Bytes of Data already handed to the kernel. It outlives a round of Run, so a partial write
    // resumes where it stopped.
    std::size_t Offset = 0;
    Clock::time_point Deadline;
    // Done ends the wait in Submit; Ok is what Submit then returns. Done without Ok is a failure
    // or a passed deadline.
    bool Done = false;
    bool Ok = false;
};

struct LoopbackTcpServer::TConn {
    int Fd = -1;
};

LoopbackTcpServer::LoopbackTcpServer(int backlog, int family)
{
    FListen = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        throw std::runtime_error("LoopbackServer: socket failed");
    const int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    FPort = BindLoopback(FListen, family);
    if (listen(FListen, backlog) != 0)
        throw std::runtime_error("LoopbackServer: listen failed");
    // Run accepts in a loop that ends only when accept4 fails, so the listener must not block.
    SetNonBlocking(FListen);
    MakeWakePipe(FWake);
    // Started last: Run uses the listener and the wake pipe from its first round.
    FThread = std::thread([this] { Run(); });
}

// The order matters: the stop flag is set under the lock, the wake-up ends a sleeping poll, and
// the join comes before any close, so the thread never polls a descriptor number that is closed or
// already reused. Run itself closes the accepted connections on its way out.
LoopbackTcpServer::~LoopbackTcpServer()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    Wake();
    if (FThread.joinable())
        FThread.join();
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
}

// The result of the write can be ignored: if the pipe is full, unread bytes are already there to
// wake the poll.
void LoopbackTcpServer::Wake()
{
    const char b = 1;
    [[maybe_unused]] const auto r = write(FWake[1], &b, 1);
}

int LoopbackTcpServer::Accepted() const
{
    std::lock_guard lock(FMutex);
    return FAccepted;
}

// The count is cumulative, so connections that have closed since still count.
bool LoopbackTcpServer::WaitForPeer(std::chrono::milliseconds timeout, int count)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FAccepted >= count; });
}

bool LoopbackTcpServer::WaitForPeerClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    // FAccepted > 0 keeps this from being true before the first client arrives, when FOpen is 0 as
    // well. FOpen stands in for the size of FConns, which belongs to the I/O thread.
    return FChanged.wait_for(lock, timeout, [&] { return FAccepted > 0 && FOpen == 0; });
}

std::string LoopbackTcpServer::Received() const
{
    std::lock_guard lock(FMutex);
    return FReceived;
}

std::size_t LoopbackTcpServer::ReceivedSize() const
{
    std::lock_guard lock(FMutex);
    return FReceived.size();
}

bool LoopbackTcpServer::WaitForBytes(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FReceived.size() >= n; });
}

// WaitForBytes and ReceivedSize count from zero again after this.
void LoopbackTcpServer::ClearReceived()
{
    std::lock_guard lock(FMutex);
    FReceived.clear();
}

void LoopbackTcpServer::StopReading()
{
    {
        std::lock_guard lock(FMutex);
        FReading = false;
    }
    // Makes Run rebuild its poll set now instead of at the end of the current sleep.
    Wake();
}

void LoopbackTcpServer::StartReading()
{
    {
        std::lock_guard lock(FMutex);
        FReading = true;
    }
    Wake();
}

// Queues op for the I/O thread and blocks until it is done. The deadline runs from the moment of
// queueing, so time spent behind earlier operations counts against it. With a timeout of 5000 ms
// the caller waits at most about 6 s.
bool LoopbackTcpServer::Submit(const std::shared_ptr<TOp>& op, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    op->Deadline = Clock::now() + timeout;
    FOps.push_back(op);
    // Released before the wake-up, so the I/O thread does not wake only to wait for this mutex.
    lock.unlock();
    Wake();
    lock.lock();
    // The I/O thread fails the operation at its deadline; the slack only
    // covers a thread that has stopped.
    FChanged.wait_for(lock, timeout + std::chrono::seconds(1), [&] { return op->Done; });
    if (!op->Done) {
        // Takes the abandoned operation off the queue, so it cannot act on a peer after its caller
        // was told it failed.
        std::erase(FOps, op);
        return false;
    }
    return op->Ok;
}

bool LoopbackTcpServer::Send(const std::string& bytes, std::chrono::milliseconds timeout)
{
    auto op = std::make_shared<TOp>();
    op->Kind = TOp::Write;
    op->Data = bytes;
    return Submit(op, timeout);
}

bool LoopbackTcpServer::Reset(std::chrono::milliseconds timeout)
{
    auto op = std::make_shared<TOp>();
    op->Kind = TOp::Abort;
    return Submit(op, timeout);
}

bool LoopbackTcpServer::Close(std::chrono::milliseconds timeout)
{
    auto op = std::make_shared<TOp>();
    op->Kind = TOp::Finish;
    return Submit(op, timeout);
}

// Only sets the state; Run does the sending. Without a peer the flood stays pending until its end
// time and starts on one that connects before then. A second call replaces the end time, while
// FloodedBytes keeps adding up.
void LoopbackTcpServer::Flood(double seconds)
{
    {
        std::lock_guard lock(FMutex);
        FFlooding = true;
        FFloodEnd = Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    Wake();
}

bool LoopbackTcpServer::Flooding() const
{
    std::lock_guard lock(FMutex);
    return FFlooding;
}

std::uint64_t LoopbackTcpServer::FloodedBytes() const
{
    std::lock_guard lock(FMutex);
    return FFlooded;
}

// Called with FMutex held.
void LoopbackTcpServer::CloseConn(std::size_t index, bool reset)
{
    // With a linger time of zero, close drops unsent data and sends a reset instead of the normal
    // end of stream.
    if (reset) {
        linger lg{};
        lg.l_onoff = 1;
        lg.l_linger = 0;
        setsockopt(FConns[index].Fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    close(FConns[index].Fd);
    FConns.erase(FConns.begin() + static_cast<std::ptrdiff_t>(index));
    --FOpen;
    // While other connections remain, the flood carries on with the one now at the back.
    if (FConns.empty())
        FFlooding = false;
}

// Called with FMutex held.
void LoopbackTcpServer::ProcessOps(Clock::time_point now)
{
    // Strictly first in, first out: an operation that has to wait returns from here and holds back
    // those behind it, which keeps Send, Reset and Close in call order.
    while (!FOps.empty()) {
        auto op = FOps.front();
        bool finished = false;
        if (FConns.empty()) {
            if (now < op->Deadline)
                return; // wait for a peer
            // The deadline passed without a peer: done, with Ok still false.
            finished = true;
        } else if (op->Kind == TOp::Write) {
            const int fd = FConns.back().Fd;
            // Sends until everything is taken or the socket is full. If the kernel takes 6 of 10
            // bytes, Offset stays at 6 and a later round sends the last 4.
            while (op->Offset < op->Data.size()) {
                const ssize_t n = send(fd, op->Data.data() + op->Offset, op->Data.size() - op->Offset,
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    op->Offset += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            // Empty data gets here without a send and succeeds once a peer is open.
            if (op->Offset == op->Data.size()) {
                op->Ok = true;
                // errno is still that of the send that ended the loop, so nothing that may change
                // it can go in between. Anything but a full socket is final.
                finished = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                finished = true;
            } else if (now >= op->Deadline) {
                finished = true;
            } else {
                return; // wait until the peer can take more
            }
        } else {
            CloseConn(FConns.size() - 1, op->Kind == TOp::Abort);
            op->Ok = true;
            finished = true;
        }
        if (finished) {
            op->Done = true;
            FOps.pop_front();
            // Wakes the caller in Submit, and also WaitForPeerClosed when the operation closed the
            // last connection.
            FChanged.notify_all();
        }
    }
}

// The I/O thread. Each round copies the shared state under the lock, polls without it so that
// callers are not held up, then takes it again to accept, read, run the queued operations and
// flood. FConns is changed only here and in the methods called from here, which is why the poll
// set can be built from it unlocked.
void LoopbackTcpServer::Run()
{
    std::vector<char> chunk(65536);
    const std::vector<char> floodBytes(65536, '\0');
    std::vector<pollfd> fds;
    for (;;) {
        bool reading = false;
        bool wantWrite = false;
        Clock::time_point until = Clock::now() + std::chrono::milliseconds(kIdlePollMs);
        {
            std::lock_guard lock(FMutex);
            if (FStop)
                break;
            reading = FReading;
            if (!FOps.empty()) {
                // The sleep must not outlast the first operation's deadline, or its caller would
                // be told late.
                until = std::min(until, FOps.front()->Deadline);
                wantWrite = FOps.front()->Kind == TOp::Write;
            }
            if (FFlooding) {
                until = std::min(until, FFloodEnd);
                wantWrite = true;
            }
        }
        fds.clear();
        fds.push_back({FWake[0], POLLIN, 0});
        fds.push_back({FListen, POLLIN, 0});
        for (std::size_t i = 0; i < FConns.size(); ++i) {
            // With no events asked for, poll still reports POLLERR and POLLHUP, so a reset is
            // noticed while reading is stopped.
            short events = reading ? POLLIN : 0;
            // Only the peer is watched for writing, and only with something to send: an idle
            // socket is nearly always writable and would keep poll from sleeping.
            if (wantWrite && i + 1 == FConns.size())
                events |= POLLOUT;
            fds.push_back({FConns[i].Fd, events, 0});
        }
        const int ready = poll(fds.data(), fds.size(), PollMs(Clock::now(), until));
        // An interrupted poll goes on as an ordinary round: revents were set to 0 above, so no
        // descriptor looks ready.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            DrainWakePipe(FWake[0]);

        std::lock_guard lock(FMutex);
        if (FStop)
            break;
        if (fds[1].revents & POLLIN) {
            // Bounded, so a burst of clients cannot hold the mutex for long; the rest wait in the
            // backlog for the next round.
            for (int k = 0; k < 64; ++k) {
                const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                FConns.push_back({fd});
                ++FAccepted;
                ++FOpen;
                FChanged.notify_all();
            }
        }
        // Walk backwards: closing a connection removes it from FConns, and the
        // poll entries of the ones before it stay valid.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = polled; i-- > 0;) {
            const short rev = fds[i + 2].revents;
            bool gone = false;
            // POLLHUP and POLLERR also lead to reading, so that bytes sent before the client
            // closed are recorded before the connection is dropped.
            if (reading && (rev & (POLLIN | POLLERR | POLLHUP))) {
                // A bounded number of reads, so a fast client cannot starve
                // the other connections and the operations.
                for (int k = 0; k < 16; ++k) {
                    const ssize_t n = recv(FConns[i].Fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                    if (n > 0) {
                        FReceived.append(chunk.data(), static_cast<std::size_t>(n));
                        FChanged.notify_all();
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    // 0 is the client's end of file. EAGAIN only means the socket is empty for
                    // now; other errors, such as a reset, end the connection.
                    gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
            } else if (!reading && (rev & (POLLERR | POLLHUP))) {
                // Left open, a dead connection would make each following poll return at once.
                gone = true;
            }
            if (gone) {
                CloseConn(i, false);
                FChanged.notify_all();
            }
        }

        // Read after the poll, so deadlines are judged by the time that has really passed.
        const auto now = Clock::now();
        ProcessOps(now);

        if (FFlooding && now >= FFloodEnd) {
            FFlooding = false;
            FChanged.notify_all();
        }
        // Queued operations go first, so no flood bytes land in the middle of a Send that is
        // waiting for room.
        if (FFlooding && FOps.empty() && !FConns.empty()) {
            const int fd = FConns.back().Fd;
            // At most 64 sends of 65536 bytes, 4 MiB, per round; then reads and operations get
            // their turn.
            for (int k = 0; k < 64; ++k) {
                const ssize_t n = send(fd, floodBytes.data(), floodBytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    FFlooded += static_cast<std::uint64_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    FFlooding = false;
                break;
            }
        }
    }

    // Reached on a stop request or a failed poll. Operations still queued become Done without Ok,
    // so their callers return false at once instead of waiting out their timeouts.
    std::lock_guard lock(FMutex);
    while (!FConns.empty())
        CloseConn(FConns.size() - 1, false);
    for (auto& op : FOps)
        op->Done = true;
    FOps.clear();
    FFlooding = false;
    FChanged.notify_all();
}

// ---- UDP -----------------------------------------------------------------

LoopbackUdpServer::LoopbackUdpServer()
{
    FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0)
        throw std::runtime_error("LoopbackServer: socket failed");
    FPort = BindLoopback(FSocket);
    SetNonBlocking(FSocket);
    MakeWakePipe(FWake);
    FThread = std::thread([this] { Run(); });
}

// Same order as in the TCP server: flag, wake-up, join, and only then the closes.
LoopbackUdpServer::~LoopbackUdpServer()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    const char b = 1;
    [[maybe_unused]] const auto r = write(FWake[1], &b, 1);
    if (FThread.joinable())
        FThread.join();
    close(FSocket);
    close(FWake[0]);
    close(FWake[1]);
}

std::vector<std::string> LoopbackUdpServer::Datagrams() const
{
    std::lock_guard lock(FMutex);
    return FDatagrams;
}

bool LoopbackUdpServer::WaitForDatagrams(std::size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return FDatagrams.size() >= n; });
}

// Runs on the caller's thread. The sender's address is copied under the lock and the datagram sent
// without it, so Run can go on recording. The socket is non-blocking, so a full send buffer gives
// false instead of a wait.
bool LoopbackUdpServer::Reply(const std::string& bytes)
{
    sockaddr_in to{};
    {
        std::lock_guard lock(FMutex);
        if (!FHaveSender)
            return false;
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = FSenderAddress;
        to.sin_port = FSenderPort;
    }
    ssize_t n;
    do {
        n = sendto(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

void LoopbackUdpServer::Run()
{
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    std::vector<char> chunk(65536);
    for (;;) {
        {
            std::lock_guard lock(FMutex);
            if (FStop)
                break;
        }
        pollfd fds[2] = {{FWake[0], POLLIN, 0}, {FSocket, POLLIN, 0}};
        const int ready = poll(fds, 2, kIdlePollMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            DrainWakePipe(FWake[0]);
        if (!(fds[1].revents & POLLIN))
            continue;
        for (int k = 0; k < 64; ++k) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(FSocket, chunk.data(), chunk.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            // Only a negative result ends the round: 0 is an empty datagram, and it is recorded.
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            std::lock_guard lock(FMutex);
            FDatagrams.emplace_back(chunk.data(), static_cast<std::size_t>(n));
            // Set in the same locked step as the address and port, so Reply never pairs one
            // sender's address with another's port.
            FHaveSender = true;
            FSenderAddress = from.sin_addr.s_addr;
            FSenderPort = from.sin_port;
            FChanged.notify_all();
        }
    }
}

// ---- a listener that never completes a connect ---------------------------

StalledListener::StalledListener()
{
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FPort = BindLoopback(FListen);
    // The smallest backlog, so that few connections fill the accept queue.
    if (listen(FListen, 0) != 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(FPort);
    // Opens connections that nobody accepts until one of them hangs. Eight attempts without a hang
    // leave FHanging false.
    for (int i = 0; i < 8 && !FHanging; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Kept open until the destructor, since these connections are what fills the queue.
        FFillers.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        // A connect that completes or fails makes poll return 1, and the next filler is tried. One
        // still in progress after 300 ms has found the queue full. errno is tested first because
        // poll may change it.
        FHanging = errno == EINPROGRESS && poll(&p, 1, 300) == 0;
    }
}

StalledListener::~StalledListener()
{
    for (int fd : FFillers)
        close(fd);
    close(FListen);
}
