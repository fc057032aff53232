// SPDX-License-Identifier: MIT
// The window's ways to a server: Connection > Proxy... (its password for
// this run only), Local Address..., Options > Use the system proxy and
// Multicast TTL..., a Unix socket target in the command line's hint.

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <cstring>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "gui/app/MainFixture.h"
#include "gui/app/ProxyDialog.h"
#include "gui/app/ReachCommands.h"
#include "support/SocksProxy.h"

using testing::HasSubstr;
using testing::Not;

namespace {

class MainWindowReach : public MainWindowFixture {};

} // namespace

TEST_F(MainWindowReach, TheProxyDialogSetsTheProxyAndThisRunsPassword)
{
    LoopbackTcpServer server;
    SocksProxy proxy(SocksProxy::WithLogin("anon", "s3cret-pw"));
    TFormLintrel& w = Open();
    bool shown = false;
    TFormProxy::ShownHook = [&](TFormProxy& form) {
        shown = true;
        EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(form.HostEdit->isEnabled()); // none chosen yet
        form.KindBox->setCurrentIndex(1);         // SOCKS5
        EXPECT_TRUE(form.HostEdit->isEnabled());
        EXPECT_TRUE(form.RemoteNamesBox->isEnabled());
        // A port that is none keeps the dialog open and says why.
        form.HostEdit->setText(QStringLiteral("127.0.0.1"));
        form.PortEdit->setText(QStringLiteral("0"));
        EXPECT_FALSE(form.Accept());
        EXPECT_FALSE(form.Problem->isHidden());
        form.PortEdit->setText(QString::number(proxy.Port()));
        form.UserEdit->setText(QStringLiteral("anon"));
        form.PasswordEdit->setText(QStringLiteral("s3cret-pw"));
        EXPECT_TRUE(form.Accept());
    };
    Item(cmProxy)->trigger();
    ASSERT_TRUE(shown);
    EXPECT_EQ(w.Settings.ProxyType, TProxyKind::Socks5);
    EXPECT_EQ(w.Settings.ProxyHost, "127.0.0.1");
    EXPECT_EQ(w.Settings.ProxyPort, proxy.Port());
    EXPECT_EQ(w.Settings.ProxyUser, "anon");
    EXPECT_TRUE(w.Controller->Reach.HasProxyPassword());

    // The password typed there is the one used: nothing is asked.
    const int from = LogCount();
    ConnectTcp(server);
    EXPECT_TRUE(Asked.empty());
    EXPECT_NE(FindEntry("Connecting through SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()), from),
              -1);
    ASSERT_TRUE(proxy.WaitForRequests(1));
    EXPECT_EQ(proxy.Requests()[0].Password, "s3cret-pw");
    // The hint names the hop.
    EXPECT_THAT(w.CommandLine->placeholderText().toStdString(), HasSubstr(", SOCKS5 proxy 127.0.0.1:"));
    w.Controller->CloseConnection();

    // Opened again the field is empty; OK keeps the password.
    TFormProxy::ShownHook = [&](TFormProxy& form) {
        EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
        EXPECT_EQ(form.KindBox->currentIndex(), 1);
        EXPECT_EQ(form.HostEdit->text(), QStringLiteral("127.0.0.1"));
        form.Accept();
    };
    Item(cmProxy)->trigger();
    EXPECT_TRUE(w.Controller->Reach.HasProxyPassword());
    // Another user takes a password of its own.
    TFormProxy::ShownHook = [&](TFormProxy& form) {
        form.UserEdit->setText(QStringLiteral("other"));
        form.Accept();
    };
    Item(cmProxy)->trigger();
    EXPECT_FALSE(w.Controller->Reach.HasProxyPassword());

    Close();
    const std::string ini = ReadIni();
    EXPECT_THAT(ini, HasSubstr("[Proxy]\nType=socks5\nHost=127.0.0.1\nPort=" + std::to_string(proxy.Port()) +
                               "\nUser=other\n"));
    EXPECT_THAT(ini, Not(HasSubstr("s3cret-pw")));
    for (const char* log : {"Logs/Lintrel.log", "Logs/LintrelAppend.log"})
        EXPECT_THAT(ReadFile(Home.File(log)), Not(HasSubstr("s3cret-pw"))) << log;
}

TEST_F(MainWindowReach, AProxyUserWithoutPasswordIsAskedMasked)
{
    LoopbackTcpServer server;
    SocksProxy proxy(SocksProxy::WithLogin("anon", "typed-pw"));
    WriteIni("[Proxy]\nType=socks5\nHost=127.0.0.1\nPort=" + std::to_string(proxy.Port()) + "\nUser=anon\n");
    Open();
    Answers = {{true, "typed-pw"}};
    ConnectTcp(server);
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_TRUE(Asked[0].Masked);
    EXPECT_EQ(Asked[0].Value, "");
    EXPECT_EQ(Asked[0].Prompt, ProxyPasswordPrompt(TProxyConfig{TProxyKind::Socks5, "127.0.0.1", proxy.Port(),
                                                                "anon", "", true}));
}

TEST_F(MainWindowReach, LocalAddressAndMulticastTtlAreAskedAndChecked)
{
    TFormLintrel& w = Open();
    Answers = {{true, " 127.0.0.2:0 "}, {true, "localhost"}, {true, "7"}, {true, "256"}, {true, ""}};
    Item(cmLocalAddress)->trigger();
    EXPECT_EQ(w.Settings.LocalAddress, "127.0.0.2:0");
    Item(cmLocalAddress)->trigger();
    EXPECT_EQ(w.Settings.LocalAddress, "127.0.0.2:0");
    EXPECT_EQ(Texts().back(),
              "Not a local address: localhost (\"localhost\" is not a numeric IPv4 or IPv6 address)");
    EXPECT_EQ(Lines().back().Colour, w.Settings.Error);
    Item(cmMulticastTtl)->trigger();
    EXPECT_EQ(w.Settings.MulticastTtl, 7);
    Item(cmMulticastTtl)->trigger();
    EXPECT_EQ(w.Settings.MulticastTtl, 7);
    EXPECT_EQ(Texts().back(), "Not a TTL from 0 to 255: 256");
    Item(cmLocalAddress)->trigger();
    EXPECT_EQ(w.Settings.LocalAddress, "");
    ASSERT_EQ(Asked.size(), 5u);
    EXPECT_EQ(Asked[0].Prompt, LocalAddressPrompt);
    EXPECT_EQ(Asked[2].Prompt, MulticastTtlPrompt);
    EXPECT_EQ(Asked[2].Value, "1");

    // Bound to it, the server sees the connection come from there.
    Answers = {{true, "127.0.0.2"}};
    Item(cmLocalAddress)->trigger();
    LoopbackTcpServer server;
    ConnectTcp(server);
    EXPECT_EQ(w.Controller->Connection().Reach.LocalEnd.rfind("127.0.0.2:", 0), 0u);
}

TEST_F(MainWindowReach, UseTheSystemProxyIsAnOptionThatIsKept)
{
    TFormLintrel& w = Open();
    ASSERT_TRUE(Item(cmUseSystemProxy)->isCheckable());
    EXPECT_FALSE(Item(cmUseSystemProxy)->isChecked());
    Item(cmUseSystemProxy)->trigger();
    EXPECT_TRUE(w.Settings.UseSystemProxy);
    EXPECT_TRUE(Item(cmUseSystemProxy)->isChecked());
    Close();
    EXPECT_THAT(ReadIni(), HasSubstr("UseSystemProxy=true\n"));
    Open();
    EXPECT_TRUE(Item(cmUseSystemProxy)->isChecked());
}

TEST_F(MainWindowReach, AUnixSocketTargetInTheHint)
{
    const std::string path = Home.File("w.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    TFormLintrel& w = Open();
    TypeLine(QString::fromStdString("unix:" + path));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    EXPECT_EQ(w.CommandLine->placeholderText().toStdString(),
              "line to send to unix:" + path + " (Unix stream), no CR/LF appended");
    EXPECT_FALSE(Item(cmStartTls)->isEnabled());
    close(listener);
}
