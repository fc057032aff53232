// SPDX-License-Identifier: MIT
#pragma once
// The screen-free half of the HTTP request composer: the request text, the
// field histories and where they live in the settings file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int HttpFieldCount = 7;
inline constexpr std::size_t HistoryLimit = 16;

// Labels, settings-section suffixes and (fields 2..6) header names.
extern const std::array<const char*, HttpFieldCount> HttpFieldNames;

// The items a field offers while its history is empty (fields 2 and 6: none).
const std::vector<std::string>& HttpOfferedItems(int field);

// Puts text on top, drops every later equal entry, keeps at most 16.
void PushHistory(std::vector<std::string>& items, const std::string& text);

// "METHOD FILE HTTP/1.x\n", then "Name: value\n" per non-empty header
// (fields 2..6), then "\n" + body when the body is not empty. "\n" is the
// two-character escape; CR LF pairs in the body become "\n", a lone CR or LF
// stays (so an editor that breaks lines with LF alone must hand over CR LF).
// Backslashes typed into the fields pass on, to be decoded with the line; a
// field (or body line) that ends in a backslash pairing with nothing gets one
// more, so that it cannot take the line break or the blank after it.
std::string BuildRequestText(const std::string& method, const std::string& file,
                             const std::array<std::string, 5>& headers, const std::string& body, bool http11);

// The Host header's value for a connection to host:port: an IPv6 address in
// brackets (a zone's "%" written "%25"), and ":port" unless the port is the
// scheme's own, 80, or 443 over TLS.
std::string HostHeaderValue(const std::string& host, std::uint16_t port, bool tls);

struct THttpHistories {
    std::array<std::vector<std::string>, HttpFieldCount> Items; // newest first
    bool Http11 = true;
};

// "HttpReq"/"HttpVers11" (absent: true) and "HttpReq.<name>" keys "0".."15".
THttpHistories LoadHttpHistory(const std::string& iniPath);
void SaveHttpHistory(const std::string& iniPath, const THttpHistories& histories);
// Fields 0, 1, 3, 4, 5 with an empty history get their offered items.
void FillOfferedItems(THttpHistories& histories);
