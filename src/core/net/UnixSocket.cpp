// SPDX-License-Identifier: MIT
#include "core/net/UnixSocket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Turns the typed form of a Unix socket target into a TUnixTarget, and that into display texts or
// a socket address. Prefixes match in any letter case, but the prefix passed in must be lower
// case, as only the text is lowered. ParseUnixTarget checks what it accepts, while ToSockaddr also
// copes with a target filled in by hand.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool IsUnixTarget(std::string_view text)
{
    return StartsWithNoCase(text, "unix:") || StartsWithNoCase(text, "unix-dgram:");
}

bool ParseUnixTarget(std::string_view text, TUnixTarget& target, std::string& problem)
{
    // Filled aside and moved to target only at the end, so a refused text leaves the caller's
    // target as it was.
    TUnixTarget out;
    if (StartsWithNoCase(text, "unix-dgram:")) {
        out.Datagram = true;
        text.remove_prefix(11);
    } else if (StartsWithNoCase(text, "unix:")) {
        text.remove_prefix(5);
    } else {
        problem = "not a Unix socket target";
        return false;
    }
    // unix:///run/x.sock is unix:/run/x.sock with an empty host.
    if (text.size() >= 3 && text.substr(0, 3) == "///")
        text.remove_prefix(2);
    // Only the first "@" marks an abstract name: "unix:@@x" names "@x".
    if (!text.empty() && text.front() == '@') {
        out.Abstract = true;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        problem = out.Abstract ? "no name after the \"@\"" : "no socket path";
        return false;
    }
    if (text.size() > MaxUnixPathBytes) {
        problem = "the socket path is longer than " + std::to_string(MaxUnixPathBytes) + " bytes";
        return false;
    }
    // The path is read up to its first NUL, so one inside would name another file. An abstract
    // name is counted by its length and may hold one.
    if (!out.Abstract && text.find('\0') != std::string_view::npos) {
        problem = "a NUL byte in the socket path";
        return false;
    }
    out.Path = std::string(text);
    target = std::move(out);
    return true;
}

std::string UnixPathText(const TUnixTarget& target)
{
    return target.Abstract ? "@" + target.Path : target.Path;
}

std::string UnixTargetText(const TUnixTarget& target)
{
    return (target.Datagram ? "unix-dgram:" : "unix:") + UnixPathText(target);
}

std::string UnixSocketDescription(const TUnixTarget& target)
{
    return std::string(target.Datagram ? "Unix datagram socket " : "Unix stream socket ") +
           UnixPathText(target);
}

socklen_t ToSockaddr(const TUnixTarget& target, sockaddr_un& out)
{
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    // A target not made by ParseUnixTarget may have a longer path; it is cut here to stay inside
    // sun_path.
    const std::size_t n = std::min(target.Path.size(), MaxUnixPathBytes);
    // An abstract name starts with a NUL and is exactly as long as it is.
    char* path = out.sun_path + (target.Abstract ? 1 : 0);
    std::memcpy(path, target.Path.data(), n);
    // Either way one byte joins the name: "/run/x.sock" uses 11 + 1 with its closing NUL, already
    // there from the zeroing, and the abstract "name" uses 1 + 4.
    const std::size_t used = target.Abstract ? 1 + n : n + 1;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::min(used, sizeof out.sun_path));
}
