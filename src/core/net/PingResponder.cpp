// SPDX-License-Identifier: MIT
#include "core/net/PingResponder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kPing = "PING ";
// "PING " and at least two characters more.
constexpr std::size_t kShortestAnswered = 7;

// The first CR or LF: two single-character scans, not a set search per
// character, since whole chunks of binary data pass here.
std::size_t FirstBreak(std::string_view text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (const void* lf = std::memchr(begin, '\n', text.size()))
        end = static_cast<const char*>(lf);
    if (const void* cr = std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)))
        end = static_cast<const char*>(cr);
    return end == begin + text.size() ? std::string_view::npos : static_cast<std::size_t>(end - begin);
}

} // namespace

void TPingResponder::Take(std::string_view chunk, bool endsLine, std::vector<std::string>& replies)
{
    while (!chunk.empty()) {
        const std::size_t end = FirstBreak(chunk);
        Append(chunk.substr(0, end));
        if (end == std::string_view::npos)
            break;
        EndLine(replies);
        chunk.remove_prefix(end + 1);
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
    if (const void* nul = std::memchr(part.data(), '\0', part.size())) {
        part = part.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - part.data()));
        FTextEnded = true;
    }
    FLine.append(part);
    const std::size_t judged = std::min(FLine.size(), kPing.size());
    if (FLine.compare(0, judged, kPing.substr(0, judged)) != 0 ||
        (FTextEnded && FLine.size() < kShortestAnswered)) {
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
