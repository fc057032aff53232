// SPDX-License-Identifier: MIT
#include "core/net/ParseUrl.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/lib/DvLib.h"
#include "core/net/WellKnownPorts.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The pieces of a target before host and port are told apart. Positions
// are offsets into the typed text.
struct TTargetParts {
    bool HasScheme = false;
    std::string_view Scheme;
    bool HasUser = false;
    bool HasPassword = false;
    std::string_view User;
    std::string_view Password;
    std::size_t PasswordBegin = 0;
    std::size_t At = 0; // of the user part's end
    std::string_view HostPort;
};

TTargetParts SplitTarget(std::string_view s)
{
    TTargetParts parts;
    // Drop "scheme://", but only when something follows it: "abcd://" is a
    // host with a stray path, not an empty target. A TLS scheme is one all
    // the same: "tls://" or "https://" names no host, never a plain host
    // named "tls".
    std::size_t start = 0;
    if (s.size() >= 4) {
        const std::size_t sep = s.find("://");
        if (sep != npos && (sep + 3 < s.size() || SchemeAsksForTls(s.substr(0, sep)))) {
            start = sep + 3;
            parts.HasScheme = true;
            parts.Scheme = s.substr(0, sep);
        }
    }
    std::string_view rest = s.substr(start);

    // A password may hold "@", ":" and "/", a host holds none of them: the
    // user part runs to the last "@", and only then is the path cut.
    const std::size_t at = rest.rfind('@');
    if (at != npos) {
        std::string_view user = rest.substr(0, at);
        const std::size_t colon = user.find(':');
        if (colon != npos) {
            parts.HasPassword = true;
            parts.Password = user.substr(colon + 1);
            parts.PasswordBegin = start + colon + 1;
            user = user.substr(0, colon);
        }
        parts.HasUser = true;
        parts.User = user;
        parts.At = start + at;
        rest.remove_prefix(at + 1);
    }
    parts.HostPort = rest.substr(0, rest.find('/'));
    return parts;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An IPv6 address in text form, optionally with a zone ("fe80::1%eth0").
bool IsIPv6Literal(std::string_view s)
{
    const std::size_t percent = s.find('%');
    const std::string_view address = s.substr(0, percent);
    if (percent != npos) {
        const std::string_view zone = s.substr(percent + 1);
        if (zone.empty())
            return false;
        for (char c : zone)
            if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != '_' && c != '~')
                return false;
    }
    // The character test also keeps a NUL from cutting the text short for inet_pton.
    if (address.empty() || address.size() >= INET6_ADDRSTRLEN)
        return false;
    for (char c : address)
        if (!IsHexDigit(c) && c != ':' && c != '.')
            return false;
    in6_addr binary{};
    return inet_pton(AF_INET6, std::string(address).c_str(), &binary) == 1;
}

// No "@" can be left in a host: the user part takes up to the last one.
bool HostCharAllowed(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F;
}

// The integer conversion fails on a number too long for 32 bits; that is
// still a number, only not a port.
bool LooksNumeric(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == npos)
        return false;
    std::string_view rest = text.substr(first);
    bool hex = false;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        hex = true;
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        rest.remove_prefix(2);
    } else if (rest[0] == '+' || rest[0] == '-') {
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return false;
    return std::all_of(rest.begin(), rest.end(),
                       [hex](char c) { return hex ? IsHexDigit(c) : (c >= '0' && c <= '9'); });
}

TTargetFault ReadPort(std::string_view text, std::uint16_t& port)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        return LooksNumeric(text) ? TTargetFault::PortOutOfRange : TTargetFault::PortNotNumber;
    if (value < 0 || value > 65535)
        return TTargetFault::PortOutOfRange;
    port = static_cast<std::uint16_t>(value);
    return TTargetFault::None;
}

} // namespace

bool ParseUrl(std::string text, TParsedUrl& url, TTargetFault& fault)
{
    fault = TTargetFault::None;
    if (text.empty()) {
        fault = TTargetFault::Empty;
        return false;
    }

    const TTargetParts parts = SplitTarget(text);
    if (parts.HasScheme)
        url.Scheme = parts.Scheme;
    if (parts.HasUser) {
        url.User = parts.User;
        if (parts.HasPassword)
            url.Password = parts.Password;
    }

    const std::string_view hostPort = parts.HostPort;
    std::string_view host;
    std::string_view portText;
    bool hasPortColon = false;
    TTargetFault hostFault = TTargetFault::None;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == npos) {
            hostFault = TTargetFault::AddressInvalid;
        } else {
            host = hostPort.substr(1, close - 1);
            const std::string_view after = hostPort.substr(close + 1);
            if (!after.empty()) {
                if (after.front() == ':') {
                    hasPortColon = true;
                    portText = after.substr(1);
                } else {
                    hostFault = TTargetFault::AddressInvalid;
                }
            }
            if (!host.empty() && !IsIPv6Literal(host))
                hostFault = TTargetFault::AddressInvalid;
        }
    } else if (std::count(hostPort.begin(), hostPort.end(), ':') > 1 && IsIPv6Literal(hostPort)) {
        host = hostPort; // bare IPv6: its colons leave no room for a port
    } else {
        const std::size_t colon = hostPort.find(':');
        host = hostPort.substr(0, colon);
        if (colon != npos) {
            hasPortColon = true;
            portText = hostPort.substr(colon + 1);
        }
    }

    // A ":" with nothing behind it keeps the preset port.
    TTargetFault portFault = TTargetFault::None;
    if (hasPortColon && !portText.empty())
        portFault = ReadPort(portText, url.Port);

    if (hostFault == TTargetFault::None) {
        if (host.empty())
            hostFault = TTargetFault::NoHost;
        else if (!std::all_of(host.begin(), host.end(), HostCharAllowed))
            hostFault = TTargetFault::HostInvalid;
    }
    fault = hostFault != TTargetFault::None ? hostFault : portFault;
    url.Host = fault == TTargetFault::None ? std::string(host) : std::string();
    return !url.Host.empty();
}

bool ParseUrl(std::string text, TParsedUrl& url)
{
    TTargetFault fault = TTargetFault::None;
    return ParseUrl(std::move(text), url, fault);
}

bool IsTlsScheme(std::string_view scheme)
{
    const auto is = [scheme](const char* name) {
        return scheme.size() == 3 && std::equal(scheme.begin(), scheme.end(), name, [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    return is("tls") || is("ssl");
}

std::string_view TargetScheme(std::string_view text)
{
    const TTargetParts parts = SplitTarget(text);
    return parts.HasScheme ? parts.Scheme : std::string_view();
}

std::string ShownTarget(std::string_view text)
{
    std::string shown(text);
    const TTargetParts parts = SplitTarget(text);
    if (parts.HasPassword)
        std::fill_n(shown.begin() + static_cast<std::ptrdiff_t>(parts.PasswordBegin), parts.Password.size(),
                    '*');
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '.';
    }
    return shown;
}

std::optional<TTargetPassword> FindTargetPassword(std::string_view text)
{
    const TTargetParts parts = SplitTarget(text);
    if (!parts.HasPassword || parts.Password.empty())
        return std::nullopt;
    return TTargetPassword{parts.PasswordBegin - 1, parts.At};
}

std::string WithTargetPassword(std::string_view text, std::string_view password)
{
    std::string out(text);
    const TTargetParts parts = SplitTarget(text);
    if (!parts.HasUser || parts.User.empty() || (parts.HasPassword && !parts.Password.empty()))
        return out;
    if (parts.HasPassword) // "user:@host"
        out.insert(parts.At, password);
    else
        out.insert(parts.At, ":" + std::string(password));
    return out;
}
