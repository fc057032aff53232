// SPDX-License-Identifier: MIT
// The line splitter and the log intake, fed chunks of any text with any of the
// callers' flags, received chunks as a stream with its held line, and the
// clearings (for good, of the view up to a point, undone, forgotten): the
// entries and both log files must match the model after every call. Nothing
// lost, nothing reordered, each file line with its entry's time.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "LogModel.h"
#include "core/log/StringIterator.h"

namespace {

fuzz::TScratch& Scratch()
{
    static fuzz::TScratch scratch;
    return scratch;
}

void CheckSplitter(const std::string& text)
{
    TStringIteratorCrLf iterator(text);
    std::vector<std::string> lines;
    std::string line;
    while (iterator.Remaining() > 0) {
        FUZZ_CHECK(iterator.NextLine(line));
        lines.push_back(line);
        FUZZ_CHECK(lines.size() <= text.size() + 1);
    }
    FUZZ_CHECK(!iterator.NextLine(line) && line.empty());
    FUZZ_CHECK(lines == fuzz::SplitModel(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Late in the day too, so runs cross midnight, where file lines lose their time.
    const TDateTime start = in.ConsumeBool() ? EncodeDateTime(2024, 3, 5, 14, 7, 9, 250)
                                             : EncodeDateTime(2024, 3, 5, 23, 59, 59, 990);
    const TDateTime step = in.ConsumeIntegralInRange(0, 1500) / 86400000.0;

    fuzz::TScratch::Empty(Scratch().Path());
    const TLocaleFormats locale;
    FakeClock clock(start);
    clock.Step = step;
    fuzz::TLogModel model(start, step);
    TEventLog log(clock);
    TLogIntake intake(log, Scratch().Path(), locale, clock);
    intake.PrepareLogFiles();
    const std::string header = fuzz::SessionHeader(model.Now(), locale);

    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        // Choices come from the end of the input and read as 0 once it is used
        // up: 0 must be the plain case.
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 15:
            intake.ClearView(false);
            model.Clear(false, -1);
            break;
        case 14:
            intake.ClearEntries();
            model.Clear(false, -1);
            break;
        case 13: {
            // Esc over what the window showed: up to any point, kept for an undo.
            const std::int64_t upTo = in.ConsumeIntegralInRange<std::int64_t>(-1, log.AbsoluteEnd() + 1);
            intake.ClearView(true, upTo);
            model.Clear(true, upTo);
            break;
        }
        case 12:
            FUZZ_CHECK(intake.UndoClear() == model.UndoClear());
            break;
        case 11:
            intake.ForgetCleared();
            model.ForgetCleared();
            break;
        case 10:
            intake.FlushHeldLine();
            model.FlushStream();
            break;
        case 9:
        case 8: {
            const TColour colour = in.ConsumeIntegral<std::uint8_t>();
            std::string chunk = in.ConsumeRandomLengthString(256);
            std::erase(chunk, '\0'); // received text holds none
            if (in.ConsumeIntegralInRange(0, 15) == 15 && !chunk.empty())
                while (chunk.size() < 5000)
                    chunk += chunk; // held lines past the 8192 limit
            FUZZ_CHECK(intake.AddReceivedText(colour, chunk, true) == model.AddStreamText(colour, chunk));
            break;
        }
        default: {
            static constexpr std::uint32_t Flags[] = {0, 0, lfTimeMark, lfReplaceable};
            const std::uint32_t flags = Flags[in.ConsumeIntegralInRange(0, 3)];
            const TColour colour = in.ConsumeIntegral<std::uint8_t>();
            std::string text = in.ConsumeRandomLengthString(256);
            if (in.ConsumeIntegralInRange(0, 15) == 15 && !text.empty())
                while (text.size() < 8190)
                    text += text; // lines around the 8192 limit
            CheckSplitter(text);
            FUZZ_CHECK(intake.AddLogText(colour, text, flags, 0) == model.AddLogText(colour, text, flags));
            break;
        }
        }
        model.Check(log);
        FUZZ_CHECK(intake.HoldingLine() == model.Holding());
    }
    intake.FlushHeldLine();
    model.FlushStream();
    model.Check(log);

    const std::string lines = model.FileLines(locale);
    FUZZ_CHECK(fuzz::ReadAll(PerRunLogFileName(Scratch().Path())) == lines);
    FUZZ_CHECK(fuzz::ReadAll(AppendLogFileName(Scratch().Path())) == header + lines);
    return 0;
}
