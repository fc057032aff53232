// SPDX-License-Identifier: MIT
#pragma once
// Answers an IRC server's PING by itself. The connection hands it every
// received chunk; it says what to send back.

#include <string>
#include <string_view>

#include "core/net/LineJoiner.h"

class TPingResponder {
public:
    // One received chunk (up to its first NUL); moreWaiting: bytes already
    // wait behind it. True with reply set when the text starts with "PING :".
    // A line the read buffer cut is looked at once it is whole again.
    bool Take(std::string_view chunk, bool moreWaiting, std::string& reply);

private:
    TLineJoiner FLines;
    std::string FReady; // joined text, its capacity kept from chunk to chunk
};
