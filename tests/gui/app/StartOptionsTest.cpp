// SPDX-License-Identifier: MIT
// The main window started with the command line's options.
#include <cctype>

#include "gui/app/MainFixture.h"

using MainWindowStartOptions = MainWindowFixture;

namespace {

// Ports, socket numbers and latencies differ between runs: every run of
// digits becomes one "#".
std::string WithoutNumbers(const std::string& line)
{
    std::string out;
    for (const char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            out += c;
        else if (out.empty() || out.back() != '#')
            out += '#';
    return out;
}

} // namespace

// The same log lines, recent list and settings as typing the target and Enter.
TEST_F(MainWindowStartOptions, TargetConnectsAsIfTypedAfterTheStartUpLines)
{
    LoopbackTcpServer typedServer, startServer;
    Open();
    ConnectTcp(typedServer);
    std::vector<std::string> typed = Texts();
    Close();

    TFormLintrel& w =
        Open(TStartOptions{LoopbackTarget(startServer.Port()), std::nullopt, false, std::nullopt, 0});
    ASSERT_TRUE(startServer.WaitForPeer());
    ASSERT_TRUE(RunUntil([&] { return LogCount() >= static_cast<int>(typed.size()); }, 5000));
    std::vector<std::string> started = Texts();
    ASSERT_EQ(started.size(), typed.size());
    for (std::vector<std::string>* lines : {&typed, &started})
        for (std::string& line : *lines)
            line = WithoutNumbers(line);
    EXPECT_EQ(started, typed);
    EXPECT_TRUE(StartsWith(Texts()[2],
                           "Starting connection attempt to server: " + LoopbackTarget(startServer.Port())));
    EXPECT_TRUE(w.Connected());
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    EXPECT_EQ(w.Settings.RecentCommands.back(), LoopbackTarget(startServer.Port()));
    EXPECT_EQ(w.Settings.LastServer, "127.0.0.1");
    EXPECT_EQ(w.Settings.LastPort, startServer.Port());

    Close();
    const std::string ini = ReadIni();
    EXPECT_TRUE(HasLine(ini, "LastServer=127.0.0.1")) << ini;
    EXPECT_TRUE(HasLine(ini, "0=" + LoopbackTarget(typedServer.Port()))) << ini;
    EXPECT_TRUE(HasLine(ini, "1=" + LoopbackTarget(startServer.Port()))) << ini;
}

// -u and --crlf hold for the run (hint, ticks, what is sent) and leave the
// file as it was.
TEST_F(MainWindowStartOptions, ProtocolAndCrLfHoldForThisStartOnly)
{
    WriteIni("[General]\r\nActiveProtocol=1\r\nCRLFTerminateCommands=false\r\n");
    LoopbackUdpServer server;
    TFormLintrel& w =
        Open(TStartOptions{LoopbackTarget(server.Port()), TProtocol::Udp, true, std::nullopt, 0});
    EXPECT_EQ(Texts()[0], ConnectHint(21, TProtocol::Udp));
    EXPECT_TRUE(Item(cmUdp)->isChecked());
    EXPECT_FALSE(Item(cmTcp)->isChecked());
    EXPECT_TRUE(Item(cmCrLfTerminated)->isChecked());
    ASSERT_TRUE(RunUntil([&] { return w.Connected(); }, 5000));
    TypeLine(QStringLiteral("ping"));
    ASSERT_TRUE(server.WaitForDatagrams(1));
    EXPECT_EQ(server.Datagrams()[0], "ping\r\n");

    Close();
    const std::string ini = ReadIni();
    EXPECT_TRUE(HasLine(ini, "ActiveProtocol=1")) << ini;
    EXPECT_TRUE(HasLine(ini, "CRLFTerminateCommands=false")) << ini;
}

TEST_F(MainWindowStartOptions, ChoicesMadeInTheWindowAreSaved)
{
    Open(TStartOptions{std::nullopt, TProtocol::Udp, true, std::nullopt, 0});
    Item(cmTcp)->trigger(); // F8, then F7: UDP, now the user's choice
    Item(cmUdp)->trigger();
    Item(cmCrLfTerminated)->trigger(); // CR/LF off and on again: on, the user's choice
    Item(cmCrLfTerminated)->trigger();
    Close();
    const std::string ini = ReadIni();
    EXPECT_TRUE(HasLine(ini, "ActiveProtocol=0")) << ini;
    EXPECT_TRUE(HasLine(ini, "CRLFTerminateCommands=true")) << ini;
}
