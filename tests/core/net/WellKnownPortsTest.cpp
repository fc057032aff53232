// SPDX-License-Identifier: MIT
// The schemes with a port of their own, those that are TLS from the start,
// and the scheme the parser hands on for a typed target.

#include "core/net/WellKnownPorts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/net/ParseUrl.h"

TEST(WellKnownPorts, EachSchemeHasItsPortAndTheTlsOnesSaySo)
{
    struct TCase {
        const char* Scheme;
        int Port; // -1: not known
        bool Tls;
    };
    const TCase cases[] = {
        {"http", 80, false},
        {"https", 443, true},
        {"ftp", 21, false},
        {"ftps", 990, true},
        {"smtp", 25, false},
        {"submission", 587, false},
        {"smtps", 465, true},
        {"pop3", 110, false},
        {"pop3s", 995, true},
        {"imap", 143, false},
        {"imaps", 993, true},
        {"irc", 6667, false},
        {"ircs", 6697, true},
        {"telnet", 23, false},
        {"gopher", 70, false},
        {"redis", 6379, false},
        {"ldap", 389, false},
        {"ldaps", 636, true},
        {"HTTPS", 443, true},
        {"Imap", 143, false},
        // TLS without a port of its own, and schemes not known here.
        {"tls", -1, true},
        {"SSL", -1, true},
        {"tcp", -1, false},
        {"httpx", -1, false},
        {"", -1, false},
        {"rediss", -1, false},
        {"http ", -1, false},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Scheme);
        const TWellKnownScheme* known = FindWellKnownScheme(tc.Scheme);
        EXPECT_EQ(known != nullptr ? known->Port : -1, tc.Port);
        EXPECT_EQ(SchemeAsksForTls(tc.Scheme), tc.Tls);
    }
}

TEST(WellKnownPorts, TargetSchemeIsTheOneTheParserHandsOn)
{
    struct TCase {
        const char* Text;
        const char* Scheme;
    };
    const TCase cases[] = {
        {"https://example.org/", "https"},
        {"IMAPS://u:p@h", "IMAPS"},
        {"https://", "https"}, // no host, but TLS all the same
        {"http://", ""},       // a host "http" with a stray path, as ever
        {"abcd://", ""},
        {"a://b://c", "a"},
        {"example.org:443", ""},
        {"u:p://x@h", "u:p"}, // everything before the first "://"
        {"", ""},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Text);
        EXPECT_EQ(TargetScheme(tc.Text), tc.Scheme);
        TParsedUrl url;
        ParseUrl(tc.Text, url);
        EXPECT_EQ(url.Scheme, tc.Scheme);
    }
}
