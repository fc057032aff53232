// SPDX-License-Identifier: MIT
#include "core/net/HostsFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// A hosts file of a few hundred lines is usual; one past this is not read,
// and its names are left to the resolver.
constexpr std::size_t kLargestHostsFile = std::size_t{1} << 20;

// CR counts as blank so that a file with CR LF line ends does not leave a CR on the last name. LF
// is absent because the lines are already cut at it.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The next blank-separated word of line, taken off its front.
std::string_view NextWord(std::string_view& line)
{
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    // The word still points into the caller's text, so shortening line does not touch it. An empty
    // word means the line is used up.
    const std::string_view word = line.substr(start, end - start);
    line.remove_prefix(end);
    return word;
}

bool ReadAddress(std::string_view word, TNetAddress& address)
{
    // inet_pton needs a terminating NUL, which a view into the file does not have.
    const std::string text(word);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address = Ipv4Address(v4.s_addr);
        return true;
    }
    return ParseIpv6Literal(text, address);
}

void AddOnce(std::vector<TNetAddress>& list, const TNetAddress& a)
{
    if (std::find(list.begin(), list.end(), a) == list.end())
        list.push_back(a);
}

} // namespace

// Gathers the two families apart and joins them at the end: IPv4 first, then IPv6, each in file
// order and without duplicates.
std::vector<TNetAddress> HostsFileAddresses(std::string_view text, std::string_view name)
{
    std::vector<TNetAddress> v4;
    std::vector<TNetAddress> v6;
    if (name.empty())
        return v4;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        line = line.substr(0, line.find('#'));
        TNetAddress address;
        // A line that does not start with an address is skipped whole.
        if (!ReadAddress(NextWord(line), address))
            continue;
        for (std::string_view word = NextWord(line); !word.empty(); word = NextWord(line)) {
            if (SameName(word, name)) {
                AddOnce(address.Family == AF_INET ? v4 : v6, address);
                // The other names on the line share this address, so one match is enough.
                break;
            }
        }
    }
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

// Reads the whole file before searching it; a failed open or read, or a file over the limit, gives
// an empty list rather than the matches of a part.
std::vector<TNetAddress> HostsFileAddressesOf(const std::string& path, std::string_view name)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char block[16384];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return {};
        }
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
        // Tested after each block, so text outgrows the limit by at most one block of 16384 bytes.
        if (text.size() > kLargestHostsFile) {
            close(fd);
            return {};
        }
    }
    close(fd);
    return HostsFileAddresses(text, name);
}
