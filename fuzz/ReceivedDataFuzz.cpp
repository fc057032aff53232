// SPDX-License-Identifier: MIT
// Received chunks through the controller's data handler, with dumps on: each
// chunk judged text or binary and masked as the rules say, binary runs shown
// as one notice with the chunk's bytes kept as they came (or, with the hex
// view on, as hex-dump lines of those bytes), text split into entries, the
// counters and the biggest chunk kept, and the dumps holding exactly the
// masked bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "LogModel.h"
#include "core/app/Controller.h"
#include "core/log/FileIOClass.h"
#include "core/log/HexDump.h"
#include "support/HostFake.h"

namespace {

fuzz::TScratch& Scratch()
{
    static fuzz::TScratch scratch;
    return scratch;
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

    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    FakeClock clock(start);
    clock.Step = 1.0 / 86400000.0;
    fuzz::TLogModel model(start, clock.Step);
    TEventLog log(clock);
    FakeLogList list;
    TLogIntake intake(log, list, folder, TLocaleFormats{}, clock);
    intake.PrepareLogFiles();
    model.Now(); // the session header's reading

    TSettings settings;
    settings.DumpPackets = true;
    settings.Receive = 0x000003;
    settings.biggestblockevergotten = in.ConsumeIntegralInRange(0, 300);
    FakeHost host;
    TConnectionController controller(settings, intake, host);
    FUZZ_CHECK(controller.RecvDump && controller.RecvDump->OpenFile(RecvOutputFileName(folder), true, 33));

    std::int32_t biggest = settings.biggestblockevergotten;
    std::uint32_t received = 0;
    std::string dumped;
    std::string last[3];
    for (int chunkNo = 0; chunkNo < 48 && in.remaining_bytes() > 0; ++chunkNo) {
        settings.ShowBinaryAsHex = in.ConsumeBool();
        std::string chunk = in.ConsumeRandomLengthString(300);
        const std::string asReceived = chunk;
        const auto length = static_cast<std::int32_t>(chunk.size());
        std::string buffer = chunk;
        buffer.push_back('\0'); // the connector's terminator behind every chunk
        controller.OnConnectorData(nullptr, buffer.data(), length);

        const bool binary = MaskModel(chunk);
        FUZZ_CHECK(buffer == chunk + '\0');
        if (binary && settings.ShowBinaryAsHex) {
            model.AddLogText(settings.Receive, HexDump(asReceived, HexLogLines, "\r\n"), 0);
        } else if (binary) {
            model.AddLogText(settings.Receive, "<" + std::to_string(length) + " bytes received>",
                             lfReplaceable);
            const std::string* kept = controller.RecvChunks.Find(log.Generation(), log.Count() - 1);
            FUZZ_CHECK(kept != nullptr && *kept == asReceived);
        } else
            model.AddLogText(settings.Receive, chunk.substr(0, chunk.find('\0')), 0);
        model.Check(log, list);

        biggest = std::max(biggest, length);
        received += static_cast<std::uint32_t>(length);
        FUZZ_CHECK(settings.biggestblockevergotten == biggest);
        FUZZ_CHECK(controller.BytesReceived == received);
        FUZZ_CHECK(controller.RecvDumpCount == chunkNo + 1);
        dumped += chunk;
        last[chunkNo % 3] = chunk;
        FUZZ_CHECK(fuzz::ReadAll(LastRecvFileName(folder, chunkNo)) == chunk);
    }
    controller.RecvDump->CloseFile();
    FUZZ_CHECK(fuzz::ReadAll(RecvOutputFileName(folder)) == dumped);
    for (std::int32_t i = 0; i < 3 && i < controller.RecvDumpCount; ++i)
        FUZZ_CHECK(fuzz::ReadAll(LastRecvFileName(folder, i)) == last[i]);
    FUZZ_CHECK(fuzz::ReadAll(PerRunLogFileName(folder)) == model.FileLines(TLocaleFormats{}));
    return 0;
}
