// SPDX-License-Identifier: MIT
#include "core/net/WellKnownPorts.h"

#include <algorithm>
#include <iterator>

#include "core/net/ParseUrl.h"

namespace {

// Answers from one fixed table which port a scheme has and whether it starts with TLS. Names here
// must be lower case, since only the typed side is folded before comparing.
constexpr TWellKnownScheme Schemes[] = {
    {"http", 80, false},  {"https", 443, true},       {"ftp", 21, false},    {"ftps", 990, true},
    {"smtp", 25, false},  {"submission", 587, false}, {"smtps", 465, true},  {"pop3", 110, false},
    {"pop3s", 995, true}, {"imap", 143, false},       {"imaps", 993, true},  {"irc", 6667, false},
    {"ircs", 6697, true}, {"telnet", 23, false},      {"gopher", 70, false}, {"redis", 6379, false},
    {"ldap", 389, false}, {"ldaps", 636, true},
};

bool SameName(std::string_view typed, const char* name)
{
    const std::string_view known(name);
    // Sizes are compared first because std::equal takes its length from typed alone and would read
    // past a shorter known name.
    return typed.size() == known.size() &&
           std::equal(typed.begin(), typed.end(), known.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

} // namespace

const TWellKnownScheme* FindWellKnownScheme(std::string_view scheme)
{
    const auto found = std::find_if(std::begin(Schemes), std::end(Schemes),
                                    [scheme](const TWellKnownScheme& s) { return SameName(scheme, s.Name); });
    return found == std::end(Schemes) ? nullptr : &*found;
}

bool SchemeAsksForTls(std::string_view scheme)
{
    // Asked before the table, which has no row for tls or ssl. A scheme such as submission is
    // found there but answers false.
    if (IsTlsScheme(scheme))
        return true;
    const TWellKnownScheme* known = FindWellKnownScheme(scheme);
    return known != nullptr && known->Tls;
}
