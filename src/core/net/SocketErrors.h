// SPDX-License-Identifier: MIT
#pragma once
// The text of an error line for a failed socket or resolver call:
//   connect = -1; WSAError = 111; "Connection refused";
// Codes are errno values, or the resolver's EAI_* codes (negative in glibc,
// so the two never collide).

#include <cstdint>
#include <string>

// The system's text for code, without trailing blanks, control characters
// and dots, at most 255 characters; "" when the system has none.
std::string SystemErrorText(int code);
// The program's own text for a code the system has no text for; "" for most.
const char* CustomErrorText(int code);

struct TSocketErrorText {
    std::string Line;
    // The system had no text, so the line carries the custom one.
    bool TextMissing = false;
};

// "name = value; WSAError = code; "text";"
TSocketErrorText DescribeSocketError(const std::string& name, std::int32_t value, int code);
// The notice that goes before a line whose code had no system text.
std::string MissingErrorTextNotice(int code);
