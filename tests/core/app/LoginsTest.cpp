// SPDX-License-Identifier: MIT
#include "core/app/Logins.h"

#include <gmock/gmock.h>

#include "core/app/AppFakes.h"
#include "support/LoopbackServer.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Checks the FTP and IRC login dialogues and the server probe texts, first with scripted prompts
// and then over loopback sockets. RunLogin feeds prepared answers to RunLoginPrompt and hands back
// the questions asked and the lines sent, so a test can compare both in order. The fixture tests
// put the anonymous login and the probes through a controller, which must be connected before the
// lines go out, and compare the bytes that reach the server.
const ScriptedPrompt::TAsked FtpUser{"Enter user name to log onto server with... (nothing = anonymous)", "",
                                     false};
// The last value tells whether the input is masked; of these four questions the password's alone
// is.
const ScriptedPrompt::TAsked FtpPassword{"Type in the password of the user...", "", true};
const ScriptedPrompt::TAsked IrcNick{"Type in your desired nick...", "Wexfold", false};
const ScriptedPrompt::TAsked IrcUser{"Enter user name to log onto server with...", "Wexfold", false};

struct TLoginRun {
    std::vector<std::string> Lines;
    std::vector<ScriptedPrompt::TAsked> Asked;
};

// An answer of nullopt stands for a cancelled prompt, which differs from an empty string. Answers
// must hold no more entries than the dialogue asks for, as leftovers fail the run.
TLoginRun RunLogin(TCommandId id, std::deque<std::optional<std::string>> answers, bool connected = true,
                   const TSettings& settings = TSettings{})
{
    ScriptedPrompt prompt(std::move(answers));
    TLoginRun run;
    RunLoginPrompt(
        id, [&] { return connected; }, [&](const std::string& line) { run.Lines.push_back(line); }, prompt,
        settings);
    run.Asked = prompt.Asked;
    EXPECT_THAT(prompt.Answers, IsEmpty()) << "prompts left unasked";
    return run;
}

TEST(LoginPromptTest, FtpLoginSequences)
{
    auto r = RunLogin(cmFtpLogin, {"alice", "pw"});
    EXPECT_THAT(r.Asked, ElementsAre(FtpUser, FtpPassword));
    EXPECT_THAT(r.Lines, ElementsAre("USER alice", "PASS pw"));

    // The name goes out before the password is asked for, so cancelling the second prompt leaves
    // USER already sent.
    r = RunLogin(cmFtpLogin, {"alice", std::nullopt});
    EXPECT_THAT(r.Lines, ElementsAre("USER alice"));

    // An empty password is still an answer: PASS is sent with nothing after its space.
    r = RunLogin(cmFtpLogin, {"alice", ""});
    EXPECT_THAT(r.Lines, ElementsAre("USER alice", "PASS "));

    // A cancelled name sends nothing, while an empty one, below, means anonymous.
    r = RunLogin(cmFtpLogin, {std::nullopt});
    EXPECT_THAT(r.Lines, IsEmpty());

    // Empty name: anonymous with the configured password, no password prompt,
    // also when the setting is empty.
    TSettings settings;
    for (const std::string password : {"me@example.invalid", ""}) {
        settings.AnonymousPassword = password;
        r = RunLogin(cmFtpLogin, {""}, true, settings);
        EXPECT_THAT(r.Asked, ElementsAre(FtpUser));
        EXPECT_THAT(r.Lines, ElementsAre("USER anonymous", "PASS " + password));
    }
}

TEST(LoginPromptTest, IrcLoginSequences)
{
    auto r = RunLogin(cmIrcLogin, {"Wexfold", "Wexfold"});
    EXPECT_THAT(r.Asked, ElementsAre(IrcNick, IrcUser));
    // The nick is asked for first but sent last.
    EXPECT_THAT(r.Lines, ElementsAre("USER Wexfold 0 * :Wexfold", "NICK Wexfold"));

    // Two different answers show where each goes: the user name fills both places in the USER
    // line, the nick the NICK line.
    r = RunLogin(cmIrcLogin, {"nick", "user"});
    EXPECT_THAT(r.Lines, ElementsAre("USER user 0 * :user", "NICK nick"));

    // Unlike FTP, nothing is sent until both answers are there, so a good nick alone sends no
    // line. With an empty nick the user name is still asked for, or RunLogin would report it as
    // left over.
    EXPECT_THAT(RunLogin(cmIrcLogin, {"", "user"}).Lines, IsEmpty());
    EXPECT_THAT(RunLogin(cmIrcLogin, {"nick", ""}).Lines, IsEmpty());
    EXPECT_THAT(RunLogin(cmIrcLogin, {std::nullopt}).Lines, IsEmpty());
    EXPECT_THAT(RunLogin(cmIrcLogin, {"nick", std::nullopt}).Lines, IsEmpty());
}

TEST(LoginPromptTest, NothingWhileIdleOrForOtherIds)
{
    // The ids are right here but the connection is down; in the two checks after these it is up
    // and the ids have no login.
    EXPECT_THAT(RunLogin(cmFtpLogin, {}, false).Asked, IsEmpty());
    EXPECT_THAT(RunLogin(cmIrcLogin, {}, false).Asked, IsEmpty());
    EXPECT_THAT(RunLogin(cmHttpRequest, {}).Asked, IsEmpty());
    EXPECT_THAT(RunLogin(cmSourcePing, {}).Asked, IsEmpty());
}

TEST(LoginPromptTest, LinesStopWhenTheConnectionIsGoneBehindAPrompt)
{
    // Sent while idle, a PASS line would be taken for a connection target.
    bool connected = true;
    std::vector<std::string> lines;
    class ClosingPrompt : public IInputPrompt {
    public:
        explicit ClosingPrompt(bool& c) : Connected(c) {}
        bool Ask(const std::string&, std::string& value, bool masked) override
        {
            value = masked ? "secret" : "alice";
            // The connection drops while the password prompt is open, yet the prompt still returns
            // an answer. The state must therefore be asked again after each prompt, not just once
            // at the start.
            if (masked)
                Connected = false;
            return true;
        }
        // A reference to the test's own flag, so that the callback given to RunLoginPrompt sees
        // the change.
        bool& Connected;
    } prompt(connected);
    RunLoginPrompt(
        cmFtpLogin, [&] { return connected; }, [&](const std::string& l) { lines.push_back(l); }, prompt,
        TSettings{});
    EXPECT_THAT(lines, ElementsAre("USER alice"));
}

class LoginControllerTest : public ControllerFixture {};

TEST_F(LoginControllerTest, AnonymousFtpEchoesAMaskedPassword)
{
    LoopbackTcpServer server;
    Settings.CRLFTerminateCommands = true;
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    ScriptedPrompt prompt({""});
    RunLoginPrompt(cmFtpLogin, Controller(), prompt, Settings);
    // Each line is 16 bytes with its CR LF: 14 for "USER anonymous" and 14 for "PASS guestuser",
    // plus 2 each.
    ASSERT_TRUE(server.WaitForBytes(32));
    EXPECT_EQ(server.Received(), "USER anonymous\r\nPASS guestuser\r\n");
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "USER anonymous");
    // The server got the real password, while the log shows a star for each of its nine
    // characters.
    EXPECT_EQ(texts.back(), "PASS *********");
    // The PASS line came later but is not among the remembered commands.
    EXPECT_EQ(Settings.RecentCommands.back(), "USER anonymous");
}

TEST(ProbeTextTest, TextsBeforeEscapeDecoding)
{
    const std::string ff(4, '\xFF');
    EXPECT_EQ(ProbeText(cmSourcePing), ff + "i");
    EXPECT_EQ(ProbeText(cmSourceInfo), ff + "TSource Engine Query\\0");
    // 4 bytes of 0xFF, 20 of text and 2 for the backslash and the zero, which are still separate
    // characters here.
    EXPECT_EQ(ProbeText(cmSourceInfo).size(), 26u);
    EXPECT_EQ(ProbeText(cmSourceChallenge), ff + "U" + ff);
    EXPECT_EQ(ProbeText(cmIrcLogin), "");
}

class ProbeWireTest : public ControllerFixture {};

TEST_F(ProbeWireTest, ProbesLeaveAsOneSendOverUdpAndTcp)
{
    const std::string ff(4, '\xFF');
    // What must arrive once the escape is decoded. The entries pair by position with ids, and the
    // NUL is added as a string of its own because a literal would end at it.
    const std::string wire[] = {ff + "i", ff + "TSource Engine Query" + std::string(1, '\0'), ff + "U" + ff};
    const TCommandId ids[] = {cmSourcePing, cmSourceInfo, cmSourceChallenge};
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "no CR LF");
        const std::string tail = crlf ? "\r\n" : "";
        Settings.CRLFTerminateCommands = crlf;
        {
            LoopbackUdpServer udp;
            Settings.ActiveProtocol = TProtocol::Udp;
            Controller().SubmitCommand(LoopbackTarget(udp.Port()));
            ASSERT_TRUE(FinishAttempt());
            ASSERT_TRUE(Controller().Connected());
            for (const TCommandId id : ids)
                Controller().SubmitCommand(ProbeText(id));
            ASSERT_TRUE(udp.WaitForDatagrams(3));
            EXPECT_THAT(udp.Datagrams(), ElementsAre(wire[0] + tail, wire[1] + tail, wire[2] + tail));
            // 4 + 20 + 1 for the decoded NUL is 25, and CR LF in the same datagram makes 27.
            EXPECT_EQ(udp.Datagrams()[1].size(), crlf ? 27u : 25u);
            Controller().CloseConnection();
        }
        {
            LoopbackTcpServer tcp;
            Settings.ActiveProtocol = TProtocol::Tcp;
            Controller().SubmitCommand(LoopbackTarget(tcp.Port()));
            ASSERT_TRUE(FinishAttempt());
            ASSERT_TRUE(Controller().Connected());
            const std::uint32_t before = Controller().BytesSent();
            for (const TCommandId id : ids)
                Controller().SubmitCommand(ProbeText(id));
            // TCP keeps no borders between sends, so the three probes are compared as one run: 5 +
            // 25 + 9 = 39 bytes, or 45 with CR LF.
            const std::string all = wire[0] + tail + wire[1] + tail + wire[2] + tail;
            ASSERT_TRUE(tcp.WaitForBytes(all.size()));
            EXPECT_EQ(tcp.Received(), all);
            EXPECT_EQ(Controller().BytesSent() - before, all.size());
            Controller().CloseConnection();
        }
    }
    // Probes are remembered like typed lines.
    EXPECT_EQ(Settings.RecentCommands.back(), ProbeText(cmSourceChallenge));
}

} // namespace
