// SPDX-License-Identifier: MIT
#include "core/net/PingResponder.h"

bool TPingResponder::Take(std::string_view chunk, bool moreWaiting, std::string& reply)
{
    // With nothing to join the chunk is the text: no copy of it is made.
    std::string_view text = chunk;
    if (moreWaiting || FLines.Joining()) {
        if (!FLines.Take(chunk, moreWaiting, FReady))
            return false;
        text = FReady;
    }
    if (text.size() <= 6 || text.compare(0, 6, "PING :") != 0)
        return false;
    reply = text;
    reply[1] = 'O';
    return true;
}
