// SPDX-License-Identifier: MIT
#include "core/net/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

// Every row fixes the whole line, so the numbers and texts are those of Linux with glibc, where
// ECONNREFUSED is 111 and EAI_NONAME is -2. Positive codes are errno values and negative ones
// resolver codes, and 4000 and -4000 have no text in either set.
TEST(SocketErrors, LineCarriesTheSystemTextOrElseTheProgramsOwn)
{
    struct TCase {
        const char* Name;
        int Code;
        std::string Line;
        bool Missing;
    };
    const TCase cases[] = {
        {"errno", ECONNREFUSED, "connect = -1; WSAError = 111; \"Connection refused\";", false},
        {"resolver code", EAI_NONAME, "connect = -1; WSAError = -2; \"Name or service not known\";", false},
        {"no text at all", 4000, "connect = -1; WSAError = 4000; \"\";", true},
        {"resolver code without text", -4000, "connect = -1; WSAError = -4000; \"\";", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSocketErrorText e = DescribeSocketError("connect", -1, c.Code);
        EXPECT_EQ(e.Line, c.Line);
        EXPECT_EQ(e.TextMissing, c.Missing);
    }
    EXPECT_EQ(MissingErrorTextNotice(4000), "********** FormatError(): Custom text needed for code: 4000");
}

TEST(SocketErrors, SystemTextIsEmptyWhenThereIsNoneAndCustomTextsFillIn)
{
    EXPECT_EQ(SystemErrorText(ETIMEDOUT), "Connection timed out");
    EXPECT_EQ(SystemErrorText(4000), "");
    EXPECT_STREQ(CustomErrorText(ECONNREFUSED), "Connection refused by server");
    EXPECT_STREQ(CustomErrorText(ECONNRESET), "Connection reset by server");
    EXPECT_STREQ(CustomErrorText(EAI_NODATA), "No data returned");
    // Having system text does not give a code a custom one. The result is then an empty string and
    // not null, since EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(CustomErrorText(EAI_NONAME), "");
    EXPECT_STREQ(CustomErrorText(4000), "");
}
