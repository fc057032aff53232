// SPDX-License-Identifier: MIT
#include "core/net/PingResponder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/net/PingModel.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using TReplies = std::vector<std::string>;

struct TPiece {
    std::string Bytes;
    bool EndsLine = false; // a datagram
};

TReplies Feed(TPingResponder& responder, const std::vector<TPiece>& pieces)
{
    TReplies replies;
    for (const TPiece& p : pieces)
        responder.Take(p.Bytes, p.EndsLine, replies);
    return replies;
}

struct TPingCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    TReplies Replies;
};

std::string Bytes(const char* text, std::size_t size)
{
    return std::string(text, size);
}

const TPingCase kPingCases[] = {
    {"CrLf", {{"PING :abc\r\n"}}, {"PONG :abc"}},
    {"LfOnly", {{"PING :abc\n"}}, {"PONG :abc"}},
    {"CrOnly", {{"PING :abc\r"}}, {"PONG :abc"}},
    {"AnyTokenAfterTheBlank", {{"PING irc.test\r\n"}}, {"PONG irc.test"}},
    {"OnlyThePingLineGoesBack", {{"PING :one\r\nPRIVMSG #x :text\r\n"}}, {"PONG :one"}},
    {"PingAfterAnotherLine", {{"NOTICE * :hi\r\nPING :two\r\n"}}, {"PONG :two"}},
    {"EveryPingOfAChunk", {{"PING :a\r\nX\r\nPING :b\nPING :c\r"}}, {"PONG :a", "PONG :b", "PONG :c"}},
    {"CutAcrossChunks", {{"PI"}, {"NG :x"}, {"yz\r\n"}}, {"PONG :xyz"}},
    {"BreakCutBetweenCrAndLf", {{"PING :a\r"}, {"\nPING :b\r\n"}}, {"PONG :a", "PONG :b"}},
    {"WaitsForItsLineEnd", {{"PING :a"}}, {}},
    {"EscapesStayAsTheyCame", {{"PING :a\\tb\\n\r\n"}}, {"PONG :a\\tb\\n"}},
    {"JudgedBeforeTheNul", {{Bytes("PING :\0abc\r\n", 12)}}, {}},
    {"TextBeforeTheNulAnswered", {{Bytes("PING :ab\0cd\r\n", 13)}}, {"PONG :ab"}},
    {"NulInTheWord", {{Bytes("PI\0NG :abc\r\n", 12)}}, {}},
    {"SixCharactersOnly", {{"PING :\r\n"}}, {}},
    {"SixWithAnotherToken", {{"PING x\r\nPING xy\r\n"}}, {"PONG xy"}},
    {"NoBlankAfterPing", {{"PINGS :abc\r\nPING:abc\r\n"}}, {}},
    {"LowerCase", {{"ping :abc\r\n"}}, {}},
    {"NotAtTheStart", {{" PING :abc\r\n:server PING :abc\r\n"}}, {}},
    {"DatagramEndEndsTheLine", {{"PING :u", true}}, {"PONG :u"}},
    {"DatagramsAreNotJoined", {{"PING :", true}, {"abc", true}}, {}},
    {"DatagramWithTwoLines", {{"PING :a\r\nPING :b", true}}, {"PONG :a", "PONG :b"}},
    {"LongestLineAnswered",
     {{"PING :" + std::string(8186, 'x') + "\r\n"}},
     {"PONG :" + std::string(8186, 'x')}},
    {"LongerLineNever", {{"PING :" + std::string(8187, 'x') + "\r\nPING :n\r\n"}}, {"PONG :n"}},
    {"LongerLineCutNever",
     {{"PING :" + std::string(5000, 'x')}, {std::string(5000, 'x')}, {"\r\nPING :n\r\n"}},
     {"PONG :n"}},
    {"LongAfterTheNulStillCounts", {{Bytes("PING :ab\0", 9) + std::string(8190, 'y') + "\r\n"}}, {}},
};

class PingResponderCases : public testing::TestWithParam<TPingCase> {};

TEST_P(PingResponderCases, AnswersExactlyTheWholePingLines)
{
    TPingResponder responder;
    EXPECT_EQ(Feed(responder, GetParam().Pieces), GetParam().Replies);
}

INSTANTIATE_TEST_SUITE_P(PingResponder, PingResponderCases, testing::ValuesIn(kPingCases),
                         [](const testing::TestParamInfo<TPingCase>& row) {
                             return std::string(row.param.Name);
                         });

} // namespace

TEST(PingResponder, HoldsOnlyWhatItMayAnswer)
{
    TPingResponder responder;
    TReplies replies;
    // A line that is no PING is not kept at all, however long.
    responder.Take("PRIVMSG #x :", false, replies);
    EXPECT_EQ(responder.HeldSize(), 0u);
    for (int i = 0; i < 1000; ++i)
        responder.Take(std::string(1000, 'a'), false, replies);
    EXPECT_EQ(responder.HeldSize(), 0u);
    // A PING line is kept up to the bound, then let go.
    responder.Take("\nPING :", false, replies);
    EXPECT_EQ(responder.HeldSize(), 6u);
    std::size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        responder.Take(std::string(1000, 'b'), false, replies);
        most = std::max(most, responder.HeldSize());
    }
    EXPECT_LE(most, TPingResponder::LongestLine);
    EXPECT_EQ(responder.HeldSize(), 0u);
    responder.Take("\r\n", false, replies);
    EXPECT_THAT(replies, IsEmpty());
}

TEST(PingResponder, A100000PingBurstGets100000Answers)
{
    std::string burst;
    TReplies expected;
    for (int i = 0; i < 100000; ++i) {
        burst += "PING :" + std::to_string(i) + "\r\n";
        expected.push_back("PONG :" + std::to_string(i));
    }
    TPingResponder responder;
    TReplies replies;
    for (std::size_t at = 0; at < burst.size(); at += 4095)
        responder.Take(std::string_view(burst).substr(at, 4095), false, replies);
    EXPECT_TRUE(replies == expected) << replies.size() << " answers";
}

TEST(PingResponder, AChunkCostsOnePassHoweverItsLinesEnd)
{
    // Lines of one kind of break in one large chunk: a scan for the other
    // kind from every line would read the chunk once per line.
    for (const char* line : {"x\r", "x\n", "PING :x\r"}) {
        SCOPED_TRACE(line);
        std::string chunk;
        while (chunk.size() < (std::size_t{2} << 20))
            chunk += line;
        TPingResponder responder;
        TReplies replies;
        const auto t0 = std::chrono::steady_clock::now();
        responder.Take(chunk, false, replies);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(replies.size(), line[0] == 'P' ? chunk.size() / std::strlen(line) : 0u);
    }
}

// Streams of PING lines and others, with NULs, every kind of line break and
// lines about the bound, cut at random: the answers are those of the whole
// stream, whatever the cuts.
TEST(PingResponder, AnyCutAnswersAsTheWholeStream)
{
    const std::string parts[] = {"PING :a",
                                 "PING ",
                                 "PING :",
                                 "PONG :x",
                                 "ping :a",
                                 std::string(1, '\0'),
                                 "\r",
                                 "\n",
                                 "\r\n",
                                 "x",
                                 "PING :" + std::string(8186, 'z'),
                                 std::string(3000, 'q'),
                                 "PRIVMSG #c :t"};
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string stream;
        const int n = std::uniform_int_distribution<int>(1, 30)(random);
        for (int i = 0; i < n; ++i)
            stream += parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(random)];
        const bool datagrams = round % 4 == 3;
        std::vector<std::size_t> ends;
        TPingResponder responder;
        TReplies replies;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 40)(random);
            const std::string_view piece = std::string_view(stream).substr(at, size);
            at += piece.size();
            responder.Take(piece, datagrams, replies);
            if (datagrams)
                ends.push_back(at);
        }
        if (!datagrams)
            responder.Take("\n", false, replies); // the last line ends
        ASSERT_EQ(replies, pingmodel::Answers(datagrams ? stream : stream + "\n", ends)) << "round " << round;
    }
}
