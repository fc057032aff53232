// SPDX-License-Identifier: MIT
#include "core/net/HostsFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// Feeds one hosts text to the lookup by name and compares the addresses found, written as text by
// this helper so that a mismatch prints readably. The first test passes the text directly and goes
// through a table of names, where an empty list means the name must not be found. The second goes
// through files in a temporary directory, where a missing or oversized file must give an empty
// list and not a failure.
std::vector<std::string> Texts(const std::vector<TNetAddress>& addresses)
{
    std::vector<std::string> texts;
    for (const TNetAddress& a : addresses)
        texts.push_back(AddressText(a));
    return texts;
}

const char* const kHosts = "# The machine's names\n"
                           "127.0.0.1\tlocalhost\n"
                           "::1     localhost ip6-localhost ip6-loopback\n"
                           "127.0.1.1 box.example.test box   # the machine itself\n"
                           "192.0.2.7 Server.Test alias\r\n"
                           "2001:db8::7 server.test\n"
                           "192.0.2.8 server.test\n"
                           "192.0.2.7 server.test\n"
                           "fe80::1%lo link.test\n"
                           "not-an-address bad.test\n"
                           "192.0.2.300 bad.test\n"
                           "   \n"
                           "#192.0.2.9 hidden.test\n"
                           "192.0.2.10 # hidden2.test\n"
                           "192.0.2.11";

} // namespace

TEST(HostsFile, NamesGiveTheirAddressesIpv4First)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Addresses;
    };
    const TCase cases[] = {
        {"localhost", {"127.0.0.1", "::1"}},
        {"LOCALHOST", {"127.0.0.1", "::1"}},
        {"ip6-loopback", {"::1"}},
        {"box", {"127.0.1.1"}},
        {"box.example.test", {"127.0.1.1"}},
        {"server.test", {"192.0.2.7", "192.0.2.8", "2001:db8::7"}}, // each once, in the file's order
        {"alias", {"192.0.2.7"}},
        {"link.test", {"fe80::1%lo"}},
        {"bad.test", {}},
        {"hidden.test", {}},
        {"hidden2.test", {}},
        {"local", {}},
        {"localhost2", {}},
        {"127.0.0.1", {}}, // an address is no name
        {"", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Texts(HostsFileAddresses(kHosts, c.Name)), c.Addresses);
    }
}

TEST(HostsFile, ReadFromItsFileOrNotAtAll)
{
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("hosts"), kHosts));
    EXPECT_EQ(Texts(HostsFileAddressesOf(dir.File("hosts"), "alias")), std::vector<std::string>{"192.0.2.7"});
    EXPECT_TRUE(HostsFileAddressesOf(dir.File("missing"), "localhost").empty());
    // Too large to be a hosts file: left to the resolver.
    std::string huge(2 << 20, '#');
    // The line break ends the run of '#', so this entry would match if the file were read; the
    // empty result therefore comes from the size.
    huge += "\n192.0.2.1 far.test\n";
    ASSERT_TRUE(WriteFile(dir.File("huge"), huge));
    EXPECT_TRUE(HostsFileAddressesOf(dir.File("huge"), "far.test").empty());
}
