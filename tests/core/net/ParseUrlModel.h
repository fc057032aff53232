// SPDX-License-Identifier: MIT
#pragma once
// A second, independent reading of typed targets, for the property test and
// the fuzz target. It walks positions in the typed text instead of cutting
// copies, reads port numbers with its own digit loop, and knows where the
// password and the host came from, so a check can tell that no password byte
// reached Host.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/ParseUrl.h"

namespace urlmodel {

struct TSpan {
    std::size_t Begin = 0;
    std::size_t End = 0; // one past the last character
};

struct TExpected {
    TTargetFault Fault = TTargetFault::None;
    std::string Host;                  // empty unless Fault is None
    std::optional<std::uint16_t> Port; // nullopt: the preset stays
    std::optional<std::string> User;   // nullopt: not written
    std::optional<std::string> Password;
    std::optional<TSpan> PasswordAt; // where the password stands in the text
    TSpan HostAt;                    // where Host came from (Fault None only)
};

inline bool Hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool Ipv6(std::string_view s)
{
    std::size_t end = 0;
    while (end < s.size() && s[end] != '%') {
        if (!Hex(s[end]) && s[end] != ':' && s[end] != '.')
            return false;
        ++end;
    }
    if (end == 0 || end > 45)
        return false;
    if (end < s.size()) {
        if (end + 1 == s.size())
            return false; // "%" with no zone
        for (std::size_t i = end + 1; i < s.size(); ++i) {
            const char c = s[i];
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            c == '.' || c == '-' || c == '_' || c == '~';
            if (!ok)
                return false;
        }
    }
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(s.substr(0, end)).c_str(), &a) == 1;
}

// The port text as a number: decimal with a sign, or "$", "x", "X", "0x",
// "0X" and one to eight hex digits (more: a number, but beyond any port).
inline TTargetFault Port(std::string_view p, std::uint16_t& out)
{
    std::size_t i = 0;
    while (i < p.size() && p[i] == ' ')
        ++i;
    std::size_t digits = i;
    bool hex = false;
    bool minus = false;
    if (i < p.size() && (p[i] == '$' || p[i] == 'x' || p[i] == 'X')) {
        hex = true;
        digits = i + 1;
    } else if (i + 1 < p.size() && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
        hex = true;
        digits = i + 2;
    } else if (i < p.size() && (p[i] == '+' || p[i] == '-')) {
        minus = p[i] == '-';
        digits = i + 1;
    }
    if (digits >= p.size())
        return TTargetFault::PortNotNumber;
    std::uint64_t value = 0;
    for (std::size_t k = digits; k < p.size(); ++k) {
        const char c = p[k];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0)
            return TTargetFault::PortNotNumber;
        if (value < (1ull << 40))
            value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    }
    if ((hex && p.size() - digits > 8) || (minus && value != 0) || value > 65535)
        return TTargetFault::PortOutOfRange;
    out = static_cast<std::uint16_t>(value);
    return TTargetFault::None;
}

// "tls", "ssl" and the schemes whose servers speak TLS from the start, each
// letter in either case.
inline bool TlsWord(std::string_view w)
{
    const auto is = [w](std::string_view lower) {
        if (w.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (w[i] != lower[i] && !(lower[i] >= 'a' && lower[i] <= 'z' && w[i] == lower[i] - 'a' + 'A'))
                return false;
        return true;
    };
    for (std::string_view word : {"tls", "ssl", "https", "ftps", "smtps", "pop3s", "imaps", "ircs", "ldaps"})
        if (is(word))
            return true;
    return false;
}

inline TExpected Model(std::string_view t)
{
    TExpected e;
    const std::size_t n = t.size();
    if (n == 0) {
        e.Fault = TTargetFault::Empty;
        return e;
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; n >= 4 && i + 3 <= n; ++i) {
        if (t[i] == ':' && t[i + 1] == '/' && t[i + 2] == '/') {
            // With nothing behind it only a TLS scheme counts.
            if (i + 3 < n || TlsWord(t.substr(0, i)))
                pos = i + 3;
            break;
        }
    }
    std::size_t at = n;
    for (std::size_t i = n; i > pos; --i) {
        if (t[i - 1] == '@') {
            at = i - 1;
            break;
        }
    }
    if (at < n) {
        std::size_t colon = pos;
        while (colon < at && t[colon] != ':')
            ++colon;
        e.User = std::string(t.substr(pos, colon - pos));
        if (colon < at) {
            e.Password = std::string(t.substr(colon + 1, at - colon - 1));
            e.PasswordAt = TSpan{colon + 1, at};
        }
        pos = at + 1;
    }
    std::size_t end = pos;
    while (end < n && t[end] != '/')
        ++end;

    // Host [hb, he), port text [pb, end) when a port colon was seen.
    std::size_t hb = pos;
    std::size_t he = end;
    std::optional<std::size_t> pb;
    TTargetFault hostFault = TTargetFault::None;
    std::size_t colons = 0;
    for (std::size_t i = pos; i < end; ++i)
        colons += t[i] == ':';
    if (pos < end && t[pos] == '[') {
        std::size_t close = pos;
        while (close < end && t[close] != ']')
            ++close;
        if (close == end) {
            hostFault = TTargetFault::AddressInvalid;
        } else {
            hb = pos + 1;
            he = close;
            if (close + 1 < end) {
                if (t[close + 1] == ':')
                    pb = close + 2;
                else
                    hostFault = TTargetFault::AddressInvalid;
            }
            if (he > hb && !Ipv6(t.substr(hb, he - hb)))
                hostFault = TTargetFault::AddressInvalid;
        }
    } else if (!(colons >= 2 && Ipv6(t.substr(pos, end - pos)))) {
        for (std::size_t i = pos; i < end; ++i) {
            if (t[i] == ':') {
                he = i;
                pb = i + 1;
                break;
            }
        }
    }

    TTargetFault portFault = TTargetFault::None;
    if (pb && *pb < end) {
        std::uint16_t port = 0;
        portFault = Port(t.substr(*pb, end - *pb), port);
        if (portFault == TTargetFault::None)
            e.Port = port;
    }
    if (hostFault == TTargetFault::None) {
        if (he == hb)
            hostFault = TTargetFault::NoHost;
        for (std::size_t i = hb; i < he && hostFault == TTargetFault::None; ++i) {
            const auto c = static_cast<unsigned char>(t[i]);
            if (c <= ' ' || c == 0x7F)
                hostFault = TTargetFault::HostInvalid;
        }
    }
    e.Fault = hostFault != TTargetFault::None ? hostFault : portFault;
    if (e.Fault == TTargetFault::None) {
        e.Host = std::string(t.substr(hb, he - hb));
        e.HostAt = TSpan{hb, he};
    }
    return e;
}

inline std::string FaultName(TTargetFault f)
{
    switch (f) {
    case TTargetFault::None:
        return "None";
    case TTargetFault::Empty:
        return "Empty";
    case TTargetFault::NoHost:
        return "NoHost";
    case TTargetFault::HostInvalid:
        return "HostInvalid";
    case TTargetFault::AddressInvalid:
        return "AddressInvalid";
    case TTargetFault::PortNotNumber:
        return "PortNotNumber";
    case TTargetFault::PortOutOfRange:
        return "PortOutOfRange";
    }
    return "?";
}

// Runs ParseUrl and ShownTarget on text; empty when both agree with the model
// and no password byte reached Host or the shown text, else what went wrong.
inline std::string CheckAgainstModel(const std::string& text)
{
    const TExpected e = Model(text);
    std::string why;
    auto fail = [&why](const std::string& what) { why += what + "; "; };

    // Two presets, so a written port is told apart from a kept one.
    for (const std::uint16_t preset : {std::uint16_t{23}, std::uint16_t{47}}) {
        TParsedUrl url;
        url.Host = "<host>";
        url.User = "<user>";
        url.Password = "<password>";
        url.Port = preset;
        TTargetFault fault = TTargetFault::None;
        const bool result = ParseUrl(text, url, fault);
        if (fault != e.Fault)
            fail("fault " + FaultName(fault) + ", model " + FaultName(e.Fault));
        if (e.Fault == TTargetFault::Empty) {
            if (result || url.Host != "<host>")
                fail("an empty text wrote Host");
        } else if (url.Host != e.Host) {
            fail("Host '" + url.Host + "', model '" + e.Host + "'");
        }
        if (result != !e.Host.empty())
            fail("result does not follow Host");
        if (url.Port != e.Port.value_or(preset))
            fail("Port " + std::to_string(url.Port) + ", model " + std::to_string(e.Port.value_or(preset)));
        if (url.User != e.User.value_or("<user>"))
            fail("User '" + url.User + "', model '" + e.User.value_or("<user>") + "'");
        if (url.Password != e.Password.value_or("<password>"))
            fail("Password differs from the model");
    }

    if (e.PasswordAt && !e.Host.empty() && e.HostAt.Begin < e.PasswordAt->End)
        fail("Host starts inside or before the password");

    const std::string shown = ShownTarget(text);
    if (shown.size() != text.size()) {
        fail("shown target has another length");
    } else {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool secret = e.PasswordAt && i >= e.PasswordAt->Begin && i < e.PasswordAt->End;
            const auto c = static_cast<unsigned char>(text[i]);
            const char want = secret ? '*' : (c < 0x20 || c == 0x7F) ? '.' : text[i];
            if (shown[i] != want) {
                fail("shown target differs at " + std::to_string(i));
                break;
            }
        }
    }
    return why;
}

} // namespace urlmodel
