// SPDX-License-Identifier: MIT
// The connector's receive path through a transport the input plays: what
// arrives, in which pieces, what already waits behind each piece ("more
// waiting"), the buffer size, TCP or UDP, CR/LF on or off, and how much each
// write takes. The handler must see every byte once, in order, in chunks of
// at most BufferSize - 1 bytes with a NUL behind each; the bytes sent back
// must be exactly one PONG line per whole PING line of what was received
// (the model of the tests), each shown once as a sent-text status line, and
// nothing else.

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/net/PingModel.h"
#include "core/net/ServerConnectors.h"

namespace {

// A loopback socket for the connector to connect to: the connector needs a
// real connection, whose transport the fake then replaces.
struct TPeers {
    int Tcp = -1;
    int Udp = -1;
    std::uint16_t TcpPort = 0;
    std::uint16_t UdpPort = 0;

    TPeers()
    {
        Tcp = Bound(SOCK_STREAM, TcpPort);
        Udp = Bound(SOCK_DGRAM, UdpPort);
        FUZZ_CHECK(Tcp >= 0 && Udp >= 0 && listen(Tcp, 16) == 0);
    }
    static int Bound(int type, std::uint16_t& port)
    {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return -1;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }
};

TPeers& Peers()
{
    static TPeers peers;
    return peers;
}

// What the input makes of the wire. Pieces arrive in batches: within a batch
// the next piece already waits when the connector reads one (more waiting);
// a batch is read by one Poll, the next one arrives after it.
class TPlayedTransport : public ITransport {
public:
    TPlayedTransport(bool datagrams, std::uint32_t writeSeed) : FDatagrams(datagrams), FSeed(writeSeed | 1) {}

    void Arrive(std::string piece) { FBatch.push_back(std::move(piece)); }
    bool Waiting() const { return !FBatch.empty(); }
    void Unlimited() { FUnlimited = true; }

    TIoResult Read(char* data, std::size_t size) override
    {
        if (FBatch.empty())
            return {-1, EAGAIN, TIoWait::Read};
        std::string& front = FBatch.front();
        const std::size_t n = std::min(size, front.size());
        std::copy(front.data(), front.data() + n, data);
        // A datagram is read whole or cut: the rest of it is gone.
        if (FDatagrams || n == front.size())
            FBatch.pop_front();
        else
            front.erase(0, n);
        return {static_cast<std::int64_t>(n), 0, TIoWait::None};
    }

    TIoResult Write(const char* data, std::size_t size) override
    {
        std::size_t room = size;
        if (!FUnlimited) {
            FSeed = FSeed * 1103515245u + 12345u;
            room = (FSeed >> 16) % 4 == 0 ? 0 : (FSeed >> 8) % 64;
        }
        if (size > 0 && (room == 0 || (FDatagrams && room < size)))
            return {-1, EAGAIN, TIoWait::Write};
        const std::size_t n = std::min(size, room);
        if (FDatagrams)
            Datagrams.emplace_back(data, n);
        else
            Stream.append(data, n);
        return {static_cast<std::int64_t>(n), 0, TIoWait::None};
    }

    std::size_t Buffered() const override
    {
        std::size_t n = 0;
        for (const std::string& piece : FBatch)
            n += piece.size();
        // An empty datagram waiting is news too.
        return n > 0 || FBatch.empty() ? n : 1;
    }

    std::string Stream;                 // TCP: what was sent back
    std::vector<std::string> Datagrams; // UDP: likewise

private:
    bool FDatagrams;
    std::uint32_t FSeed;
    bool FUnlimited = false;
    std::deque<std::string> FBatch;
};

// The connector the window makes, with its transport taken over.
class TFuzzConnector : public TNetConnectorIrc {
public:
    using TNetConnector::SetTransport;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool udp = in.ConsumeBool();
    const std::int32_t bufferSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(2, 64)
                                                     : in.ConsumeIntegralInRange(2, 20000);
    const bool crlf = in.ConsumeBool();
    const auto writeSeed = in.ConsumeIntegral<std::uint32_t>();

    TPeers& peers = Peers();
    TFuzzConnector c;
    c.SetBufferSize(bufferSize);
    c.AppendCrLf = crlf;
    FUZZ_CHECK(
        c.Connect("127.0.0.1", udp ? peers.UdpPort : peers.TcpPort, udp ? TProtocol::Udp : TProtocol::Tcp));
    const int accepted = udp ? -1 : accept4(peers.Tcp, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(udp || accepted >= 0);
    auto owned = std::make_unique<TPlayedTransport>(udp, writeSeed);
    TPlayedTransport& wire = *owned;
    c.SetTransport(std::move(owned));

    std::vector<std::string> chunks;
    std::string delivered;
    std::vector<std::size_t> ends; // UDP: where each datagram ended
    std::vector<std::string> shown;
    bool ended = false;
    c.OnData = [&](TNetConnector* sender, char* bytes, std::int32_t length) {
        FUZZ_CHECK(sender == &c);
        FUZZ_CHECK(length >= 0 && length <= bufferSize - 1 && bytes[length] == '\0');
        // More waiting means bytes of this very stream wait behind the chunk.
        FUZZ_CHECK(c.MoreDataWaiting() == (!udp && wire.Buffered() > 0));
        chunks.emplace_back(bytes, static_cast<std::size_t>(length));
        delivered.append(bytes, static_cast<std::size_t>(length));
        if (udp)
            ends.push_back(delivered.size());
    };
    c.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind kind) {
        if (kind == TStatusKind::SentText) {
            shown.push_back(text);
            return;
        }
        // The only other news a played wire can bring: the stream's end.
        FUZZ_CHECK(!udp && kind == TStatusKind::Error && text == ClosedByServerText && !ended);
        ended = true;
    };

    std::string fed;                    // TCP: the stream as it was sent
    std::vector<std::string> datagrams; // UDP: each as the connector can read it
    while (in.remaining_bytes() > 0 && !ended) {
        const int pieces = in.ConsumeIntegralInRange(1, 8);
        for (int i = 0; i < pieces && in.remaining_bytes() > 0; ++i) {
            std::string piece = in.ConsumeRandomLengthString(300);
            if (udp)
                datagrams.push_back(piece.substr(0, static_cast<std::size_t>(bufferSize - 1)));
            else
                fed += piece;
            const bool end = !udp && piece.empty(); // TCP: an empty read is the end of the stream
            wire.Arrive(std::move(piece));
            if (end)
                break;
        }
        for (int guard = 0; wire.Waiting() && !ended && guard < 100000; ++guard)
            c.HandleReadable();
        FUZZ_CHECK(!wire.Waiting() || ended);
        if (in.ConsumeBool())
            c.HandleWritable();
    }

    // What waits in the output queue goes out once the wire takes it.
    wire.Unlimited();
    for (int guard = 0; c.QueuedBytes() > 0 && guard < 1000; ++guard)
        c.HandleWritable();
    FUZZ_CHECK(c.QueuedBytes() == 0 && c.DroppedBytes() == 0);

    if (udp)
        FUZZ_CHECK(chunks == datagrams);
    else
        FUZZ_CHECK(delivered == fed);
    const std::vector<std::string> answers = pingmodel::Answers(delivered, ends);
    FUZZ_CHECK(shown == answers);
    if (udp) {
        std::vector<std::string> expected;
        for (const std::string& a : answers)
            expected.push_back(a + "\r\n");
        FUZZ_CHECK(wire.Datagrams == expected);
    } else {
        std::string expected;
        for (const std::string& a : answers)
            expected += a + "\r\n";
        FUZZ_CHECK(wire.Stream == expected);
    }

    c.OnStatus = nullptr;
    c.OnData = nullptr;
    c.Disconnect();
    if (accepted >= 0)
        close(accepted);
    return 0;
}
