// SPDX-License-Identifier: MIT
#include "core/net/SystemProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/lib/DvLib.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Numeric only: no name server is asked.
bool ParseAddress(std::string_view text, int& family, unsigned char (&bytes)[16])
{
    const std::string s(text);
    if (inet_pton(AF_INET, s.c_str(), bytes) == 1) {
        family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), bytes) == 1) {
        family = AF_INET6;
        return true;
    }
    return false;
}

bool InRange(std::string_view host, std::string_view entry)
{
    const std::size_t slash = entry.find('/');
    std::string_view address = entry.substr(0, slash);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    int hostFamily = 0;
    int entryFamily = 0;
    unsigned char h[16] = {};
    unsigned char e[16] = {};
    if (!ParseAddress(host, hostFamily, h) || !ParseAddress(address, entryFamily, e) ||
        hostFamily != entryFamily)
        return false;
    const int width = hostFamily == AF_INET ? 32 : 128;
    int bits = width;
    if (slash != npos) {
        std::int32_t n = -1;
        if (!TryStrToInt(entry.substr(slash + 1), n) || n < 0 || n > width)
            return false;
        bits = n;
    }
    for (int i = 0; i < bits; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((h[i / 8] & mask) != (e[i / 8] & mask))
            return false;
    }
    return true;
}

} // namespace

bool NoProxyMatches(std::string_view list, std::string_view host)
{
    std::string name = Lower(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        std::string_view entry = Trim(list.substr(start, comma == npos ? npos : comma - start));
        start = comma == npos ? list.size() + 1 : comma + 1;
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (InRange(name, entry))
            return true;
        // A port after a name, never inside an IPv6 address.
        if (std::count(entry.begin(), entry.end(), ':') == 1)
            entry = entry.substr(0, entry.find(':'));
        if (entry.size() >= 2 && entry.front() == '[') {
            const std::size_t close = entry.find(']');
            if (close != npos && InRange(name, entry.substr(1, close - 1)))
                return true;
            continue;
        }
        if (entry.rfind("*.", 0) == 0)
            entry.remove_prefix(2);
        else if (entry.front() == '.')
            entry.remove_prefix(1);
        std::string want = Lower(entry);
        while (!want.empty() && want.back() == '.')
            want.pop_back();
        if (want.empty())
            continue;
        if (name == want)
            return true;
        if (name.size() > want.size() && name.compare(name.size() - want.size(), want.size(), want) == 0 &&
            name[name.size() - want.size() - 1] == '.')
            return true;
    }
    return false;
}

bool ParseProxyUrl(std::string_view text, TProxyConfig& proxy, std::string& problem)
{
    TProxyConfig out;
    std::string_view rest = Trim(text);
    std::string scheme = "http";
    const std::size_t sep = rest.find("://");
    if (sep != npos) {
        scheme = Lower(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    if (scheme == "http") {
        out.Kind = TProxyKind::Http;
    } else if (scheme == "socks5" || scheme == "socks5h") {
        out.Kind = TProxyKind::Socks5;
        out.RemoteNames = scheme == "socks5h";
    } else if (scheme == "socks4") {
        out.Kind = TProxyKind::Socks4;
        out.RemoteNames = false;
    } else if (scheme == "socks4a") {
        out.Kind = TProxyKind::Socks4a;
    } else if (scheme == "https") {
        problem = "a proxy reached over TLS (https://) is not supported";
        return false;
    } else {
        problem = "unknown proxy scheme \"" + scheme + "\"";
        return false;
    }
    rest = rest.substr(0, rest.find('/'));
    const std::size_t at = rest.rfind('@');
    if (at != npos) {
        const std::string_view user = rest.substr(0, at);
        const std::size_t colon = user.find(':');
        out.User = PercentDecoded(user.substr(0, colon));
        if (colon != npos)
            out.Password = PercentDecoded(user.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    std::string_view host = rest;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == npos) {
            problem = "no \"]\" after the proxy's IPv6 address";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                problem = "text after the proxy's address";
                return false;
            }
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        if (colon != npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
    }
    if (host.empty()) {
        problem = "no proxy host";
        return false;
    }
    out.Host = std::string(host);
    if (!port.empty()) {
        std::int32_t n = 0;
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !TryStrToInt(port, n) || n < 1 || n > 65535) {
            problem = "the proxy's port is not a number from 1 to 65535";
            return false;
        }
        out.Port = static_cast<std::uint16_t>(n);
    }
    proxy = std::move(out);
    return true;
}

TSystemProxy SystemProxyFor(const std::string& host, bool tls, const TGetEnv& getenv)
{
    TSystemProxy result;
    const auto read = [&](const char* lower, const char* upper, std::string& name) -> std::string {
        for (const char* n : {lower, upper}) {
            const char* value = getenv(n);
            if (value != nullptr && *value != '\0') {
                name = n;
                return value;
            }
        }
        return {};
    };
    std::string ignored;
    const std::string noProxy = read("no_proxy", "NO_PROXY", ignored);
    if (!noProxy.empty() && NoProxyMatches(noProxy, host))
        return result;
    std::string name;
    std::string value;
    const std::pair<const char*, const char*> order[2] = {
        tls ? std::pair{"https_proxy", "HTTPS_PROXY"} : std::pair{"all_proxy", "ALL_PROXY"},
        tls ? std::pair{"all_proxy", "ALL_PROXY"} : std::pair{"https_proxy", "HTTPS_PROXY"},
    };
    for (const auto& [lower, upper] : order) {
        value = read(lower, upper, name);
        if (!value.empty())
            break;
    }
    if (value.empty())
        return result;
    result.Variable = name;
    std::string problem;
    if (!ParseProxyUrl(value, result.Proxy, problem)) {
        result.Proxy = {};
        result.Problem = name + ": " + problem;
    }
    std::fill(value.begin(), value.end(), '\0');
    return result;
}
