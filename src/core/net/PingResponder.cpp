// SPDX-License-Identifier: MIT
#include "core/net/PingResponder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kPing = "PING ";
// "PING " and at least two characters more.
constexpr std::size_t kShortestAnswered = 7;

// Where the next c lies at or after from; npos for none.
std::size_t Next(std::string_view text, std::size_t from, char c)
{
    const void* found = std::memchr(text.data() + from, c, text.size() - from);
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

} // namespace

void TPingResponder::Take(std::string_view chunk, bool endsLine, std::vector<std::string>& replies)
{
    // Whole chunks of binary data and of text pass here: each break is
    // looked for once, so a chunk costs one pass however its lines end.
    std::size_t lf = Next(chunk, 0, '\n');
    std::size_t cr = Next(chunk, 0, '\r');
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        if (lf < pos)
            lf = Next(chunk, pos, '\n');
        if (cr < pos)
            cr = Next(chunk, pos, '\r');
        const std::size_t end = std::min(lf, cr);
        Append(chunk.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            break;
        EndLine(replies);
        pos = end + 1;
        // CR LF is one break; taken as two, the empty line between them
        // would get no answer either.
        if (chunk[end] == '\r' && pos < chunk.size() && chunk[pos] == '\n')
            ++pos;
    }
    if (endsLine)
        EndLine(replies);
}

void TPingResponder::Append(std::string_view part)
{
    FLength += part.size();
    if (!FAnswerable)
        return;
    if (FLength > LongestLine) {
        FAnswerable = false;
        FLine.clear();
        return;
    }
    if (FTextEnded)
        return;
    // Most lines are no PING: their first letters tell, before anything of
    // them is kept. A NUL there fails the test as well.
    const std::size_t held = FLine.size();
    if (held < kPing.size()) {
        const std::size_t judged = std::min(part.size(), kPing.size() - held);
        if (part.compare(0, judged, kPing.substr(held, judged)) != 0) {
            FAnswerable = false;
            FLine.clear();
            return;
        }
    }
    if (const void* nul = std::memchr(part.data(), '\0', part.size())) {
        part = part.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - part.data()));
        FTextEnded = true;
    }
    FLine.append(part);
    if (FTextEnded && FLine.size() < kShortestAnswered) {
        FAnswerable = false;
        FLine.clear();
    }
}

void TPingResponder::EndLine(std::vector<std::string>& replies)
{
    if (FAnswerable && FLine.size() >= kShortestAnswered)
        replies.push_back("PONG" + FLine.substr(kPing.size() - 1));
    FLine.clear();
    FLength = 0;
    FAnswerable = true;
    FTextEnded = false;
}
