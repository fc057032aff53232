// SPDX-License-Identifier: MIT
#pragma once
// A second reading of which received lines get a PING answer, for the
// responder's property test and the fuzz target: the whole stream at once,
// cut into lines by a plain walk, without the responder's buffer.

#include <string>
#include <string_view>
#include <vector>

namespace pingmodel {

inline constexpr std::size_t LongestLine = 8192;

// The answer to one whole line, or "" for none.
inline std::string Answer(std::string_view line)
{
    if (line.size() > LongestLine)
        return {};
    const std::string_view text = line.substr(0, line.find('\0'));
    if (text.size() <= 6 || text.substr(0, 5) != "PING ")
        return {};
    return "PONG " + std::string(text.substr(5));
}

// The answers to the lines of stream, in order. Each entry of ends is a
// position at which a line ends without a break (a datagram's end).
inline std::vector<std::string> Answers(std::string_view stream, const std::vector<std::size_t>& ends = {})
{
    std::vector<std::string> out;
    std::size_t start = 0;
    std::size_t nextEnd = 0;
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        while (nextEnd < ends.size() && ends[nextEnd] < i)
            ++nextEnd;
        const bool breakHere = i < stream.size() && (stream[i] == '\r' || stream[i] == '\n');
        const bool endHere = nextEnd < ends.size() && ends[nextEnd] == i;
        if (!breakHere && !endHere)
            continue;
        if (std::string a = Answer(stream.substr(start, i - start)); !a.empty())
            out.push_back(std::move(a));
        start = breakHere ? i + 1 : i;
    }
    return out;
}

} // namespace pingmodel
