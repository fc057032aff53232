// SPDX-License-Identifier: MIT
// The line splitter and the log intake, fed chunks of any text with any of the
// callers' flags, and the two ways of clearing: the entries, the rows, what
// the list was told and both log files must match the model after every call.
// Nothing lost, nothing reordered, each file line with its entry's time.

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
    FakeLogList list;
    TLogIntake intake(log, list, Scratch().Path(), locale, clock);
    intake.PrepareLogFiles();
    const std::string header = fuzz::SessionHeader(model.Now(), locale);

    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        // Choices come from the end of the input and read as 0 once it is used
        // up: 0 must be the plain case.
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 15:
            intake.ClearAll();
            model.ClearAll();
            break;
        case 14:
            intake.ClearEntries();
            model.ClearEntries();
            break;
        case 13:
            // The caller moved the selection up, as a user would.
            list.Selected = model.Selected =
                in.ConsumeIntegralInRange(-1, static_cast<int>(list.Rows.size()));
            break;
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
        model.Check(log, list);
    }

    const std::string lines = model.FileLines(locale);
    FUZZ_CHECK(fuzz::ReadAll(PerRunLogFileName(Scratch().Path())) == lines);
    FUZZ_CHECK(fuzz::ReadAll(AppendLogFileName(Scratch().Path())) == header + lines);
    return 0;
}
