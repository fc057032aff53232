// SPDX-License-Identifier: MIT
// Received chunks through the engine's data handler, as a connection's
// connector hands them over, with dumps on, the engine's loop run in place:
// each chunk judged text or binary and masked as the rules say, binary runs
// shown as one notice with the chunk's bytes kept as they came (or, with the
// hex view on, as hex-dump lines of those bytes), text split into entries (a
// stream's cut lines held until their rest comes, news of the connection or
// a binary chunk, a datagram's stored at once), the connector's status lines
// among them, the counters and the biggest chunk kept, and the dumps holding
// exactly the masked bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "LogModel.h"
#include "core/app/ConnectionEngine.h"
#include "core/lib/IoLoop.h"
#include "core/log/FileIOClass.h"
#include "core/log/HexDump.h"
#include "support/LoopbackServer.h"

namespace {

fuzz::TScratch& Scratch()
{
    static fuzz::TScratch scratch;
    return scratch;
}

// A listener on 127.0.0.1 for the stream connections, one for the process;
// each input accepts its own connection and closes it at its end.
int Listener(std::uint16_t& port)
{
    static std::uint16_t listenPort = 0;
    static const int fd = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(s >= 0);
        listenPort = BindLoopback(s);
        FUZZ_CHECK(::listen(s, 16) == 0);
        return s;
    }();
    port = listenPort;
    return fd;
}

bool IsTextByte(unsigned char c)
{
    return c == 9 || c == 10 || c == 13 || c == 27 || c >= 32;
}

// The chunk as the handler must leave it, and whether it is binary.
bool MaskModel(std::string& chunk)
{
    std::size_t n = chunk.size();
    if (n > 0 && chunk.back() == '\0')
        --n; // one trailing NUL is neither judged nor masked
    bool binary = false;
    for (std::size_t i = 0; i < n && !binary; ++i)
        binary = !IsTextByte(static_cast<unsigned char>(chunk[i]));
    for (std::size_t i = 0; i < n; ++i)
        if (chunk[i] == '\0' || (binary && (chunk[i] == '\r' || chunk[i] == '\n')))
            chunk[i] = '.';
    return binary;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz::TScratch::Empty(Scratch().Path());
    const std::string folder = Scratch().Path();
    const bool stream = in.ConsumeBool(); // over TCP; else datagrams

    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    FakeClock clock(start);
    clock.Step = 1.0 / 86400000.0;
    TEventLog log(clock);
    TLogIntake intake(log, folder, TLocaleFormats{}, clock);
    intake.PrepareLogFiles();

    TSettings settings;
    settings.DumpPackets = true;
    settings.Connect = 0x000001;
    settings.Send = 0x000002;
    settings.Receive = 0x000003;
    settings.Error = 0x000004;
    settings.biggestblockevergotten = in.ConsumeIntegralInRange(0, 300);
    TIoLoop loop; // no thread: run here
    TConnectionEngine engine(loop, intake, EngineOptionsFrom(settings));

    std::uint16_t port = 9; // a datagram connection only fixes its peer
    const int listener = stream ? Listener(port) : -1;
    TConnectRequest request;
    request.Host = "127.0.0.1";
    request.Port = port;
    request.Protocol = stream ? TProtocol::Tcp : TProtocol::Udp;
    engine.Connect(request);
    for (int round = 0; round < 500 && engine.Snapshot().State == TConnectionState::Connecting; ++round)
        loop.RunOnce(10);
    FUZZ_CHECK(engine.Snapshot().State == TConnectionState::Connected);
    const int accepted = stream ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    FUZZ_CHECK(!stream || accepted >= 0);
    TNetConnectorIrc* connector = engine.Connector();
    FUZZ_CHECK(connector != nullptr && (connector->Protocol() != TProtocol::Udp) == stream);

    // From here on the model follows: the connect's lines are as they came.
    const std::string connectLines = fuzz::ReadAll(PerRunLogFileName(folder));
    fuzz::TLogModel model(clock.Time, clock.Step);
    model.Take(log);
    const TColour statusColours[] = {settings.Connect, settings.Send,     settings.Receive,
                                     settings.Error,   OtherStatusColour, OtherStatusColour};

    std::int32_t biggest = settings.biggestblockevergotten;
    std::uint32_t received = 0;
    std::int32_t chunks = 0;
    std::string dumped;
    std::string last[3];
    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        if (in.ConsumeIntegralInRange(0, 7) == 7) {
            // A status line of the connector: all but an echo come after the held line.
            const auto kind = in.ConsumeIntegralInRange<std::uint8_t>(0, 5);
            const std::string text = in.ConsumeRandomLengthString(40);
            connector->OnStatus(connector, text, static_cast<TStatusKind>(kind));
            if (kind != 1)
                model.FlushStream();
            model.AddLogText(statusColours[kind], text, 0);
            model.Check(log);
            FUZZ_CHECK(intake.HoldingLine() == model.Holding());
            continue;
        }
        const bool hex = in.ConsumeBool();
        engine.SetShowBinaryAsHex(hex);
        std::string chunk = in.ConsumeRandomLengthString(300);
        const std::string asReceived = chunk;
        const auto length = static_cast<std::int32_t>(chunk.size());
        std::string buffer = chunk;
        buffer.push_back('\0'); // the connector's terminator behind every chunk
        connector->OnData(connector, buffer.data(), length);

        const bool binary = MaskModel(chunk);
        FUZZ_CHECK(buffer == chunk + '\0');
        if (binary) {
            // What came before it is stored first, whole or not.
            model.FlushStream();
            if (hex) {
                model.AddLogText(settings.Receive, HexDump(asReceived, HexLogLines, "\r\n"), 0);
            } else {
                model.AddLogText(settings.Receive, "<" + std::to_string(length) + " bytes received>",
                                 lfReplaceable);
                std::string kept;
                FUZZ_CHECK(engine.Chunks().Find(log.Absolute(log.Count() - 1), kept) && kept == asReceived);
            }
        } else if (stream) {
            model.AddStreamText(settings.Receive, chunk.substr(0, chunk.find('\0')));
        } else {
            model.AddLogText(settings.Receive, chunk.substr(0, chunk.find('\0')), 0);
        }
        model.Check(log);
        FUZZ_CHECK(intake.HoldingLine() == model.Holding());
        FUZZ_CHECK(stream || !intake.HoldingLine());

        biggest = std::max(biggest, length);
        received += static_cast<std::uint32_t>(length);
        FUZZ_CHECK(engine.BiggestBlock() == biggest);
        FUZZ_CHECK(engine.BytesReceived() == received);
        FUZZ_CHECK(engine.RecvDumpCount() == chunks + 1);
        dumped += chunk;
        last[chunks % 3] = chunk;
        FUZZ_CHECK(fuzz::ReadAll(LastRecvFileName(folder, chunks)) == chunk);
        ++chunks;
    }
    // At exit the held line is stored, and the connection ends without a line.
    engine.Shutdown();
    model.FlushStream();
    model.Check(log);
    FUZZ_CHECK(engine.Connector() == nullptr);
    if (accepted >= 0)
        ::close(accepted);

    FUZZ_CHECK(fuzz::ReadAll(RecvOutputFileName(folder)) == dumped);
    for (std::int32_t i = 0; i < 3 && i < chunks; ++i)
        FUZZ_CHECK(fuzz::ReadAll(LastRecvFileName(folder, i)) == last[i]);
    FUZZ_CHECK(fuzz::ReadAll(PerRunLogFileName(folder)) == connectLines + model.FileLines(TLocaleFormats{}));
    return 0;
}
