// SPDX-License-Identifier: MIT
// Typed targets that reach their server another way: a Unix-domain socket
// (a redis-server of the test's own among them), a proxy from the settings
// with its password asked for once a run, the environment's proxy; and what
// the statistics box says of such connections.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app/AppFakes.h"
#include "core/app/Stats.h"
#include "core/log/LogIntake.h"
#include "support/SocksProxy.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

// MatchesRegex has to match the whole text, so the full stops and parentheses are escaped; the
// number of milliseconds differs from run to run.
const char* const kLatency = "Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)";

// Returns a listening descriptor, or -1 if bind or listen failed. The caller closes it and removes
// the socket file. Nobody needs to call accept: the kernel completes a connection as long as the
// backlog of 4 has room.
int UnixStreamListener(const std::string& path)
{
    // Close-on-exec keeps the descriptor out of programs the test process starts.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // One byte less than the array is copied and the structure began as zeros, so the path always
    // ends in a zero byte.
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    // bind creates the socket file and fails if the path already exists, so each listener needs a
    // fresh path.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class ReachTest : public ControllerFixture {
protected:
    // Everything the program writes down: the log, both log files and the settings file.
    std::string Written()
    {
        // The settings are saved first, so that the file read back below holds their present
        // state, including anything about the proxy that would be written on a save.
        const std::string ini = Dir.File("lintrel.ini");
        FakeWindow window;
        SaveSettings(Settings, ini, window);
        std::string all =
            ReadFile(PerRunLogFileName(Dir.Path())) + ReadFile(AppendLogFileName(Dir.Path())) + ReadFile(ini);
        // The line breaks keep the end of one entry and the start of the next from forming a text
        // that neither contains.
        for (const std::string& t : Texts())
            all += t + "\n";
        return all;
    }
    // Changes the settings only, so it must be called before the command that is to go through the
    // proxy. The user is overwritten too: leaving the argument out clears one set earlier.
    void UseProxy(TProxyKind kind, std::uint16_t port, const std::string& user = {})
    {
        Settings.ProxyType = kind;
        Settings.ProxyHost = "127.0.0.1";
        Settings.ProxyPort = port;
        Settings.ProxyUser = user;
    }
};

// A redis-server on a Unix socket in a folder of the test's own; stopped
// with the object.
class RedisOnUnixSocket {
public:
    // Waits until the server's socket file is there, so a caller can connect at once if Started is
    // true. If the program is missing or does not come up, Started stays false and the test can
    // skip itself.
    explicit RedisOnUnixSocket(const TempDir& dir) : Socket(dir.File("redis.sock"))
    {
        if (access("/usr/bin/redis-server", X_OK) != 0)
            return;
        // Built before the fork, so the child only has to pass the pointer on.
        const std::string folder = dir.Path();
        FPid = fork();
        if (FPid == 0) {
            // The server's output goes to /dev/null so that it does not mix with that of the
            // tests.
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // Port 0 turns TCP off, which leaves the Unix socket as the only way in. The empty
            // save rule and "appendonly no" turn saving to disk off. The list of a variadic call
            // must end in a null of pointer type, hence the cast.
            execl("/usr/bin/redis-server", "redis-server", "--port", "0", "--unixsocket", Socket.c_str(),
                  "--unixsocketperm", "700", "--save", "", "--appendonly", "no", "--dir", folder.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // or flushing the output buffers it inherited from the test program.
            _exit(127);
        }
        // Looks for the socket file every 20 ms for at most 10 seconds. A child that failed to
        // start the server is not noticed earlier; the wait then runs its full time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && !FileExists(Socket))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Started = FileExists(Socket);
    }
    ~RedisOnUnixSocket()
    {
        // FPid is still -1 if nothing was started, and kill with -1 would signal every process the
        // user may signal.
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status = 0;
            // Reaps the child, so no zombie is left, and makes sure the server is gone before the
            // fixture removes the folder it works in.
            waitpid(FPid, &status, 0);
        }
    }
    std::string Socket;
    bool Started = false;

private:
    // Positive only in the parent after a successful fork; the destructor relies on that.
    pid_t FPid = -1;
};

} // namespace

TEST_F(ReachTest, AUnixSocketTargetIsLoggedLikeAnyConnection)
{
    const std::string path = Dir.File("app.sock");
    const int listener = UnixStreamListener(path);
    ASSERT_GE(listener, 0);
    const std::string target = "unix:" + path;
    Settings.UseTls = true; // no TLS over a local socket: one line says so
    Controller().SubmitCommand(target);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    // A successful attempt over a Unix socket ends with exactly these four entries, so they are
    // taken from the end of the log, whatever was logged before.
    const std::vector<std::string> texts = TextsFrom(Log.Count() - 4);
    EXPECT_EQ(texts[0], "Starting connection attempt to server: " + target);
    EXPECT_EQ(texts[1], NoTlsOverUnixText);
    EXPECT_THAT(texts[2], MatchesRegex("Socket: [0-9]+ \\| Unix stream socket " + path));
    EXPECT_THAT(texts[3], MatchesRegex(kLatency));
    // The target is remembered with its "unix:" prefix, so it can be given to ConnectTo again as
    // it stands.
    EXPECT_EQ(Settings.LastServer, target);
    EXPECT_EQ(Settings.RecentCommands.back(), target);
    EXPECT_FALSE(Controller().CanStartTls());
    EXPECT_EQ(Controller().Connection().Reach.UnixPath, path);

    const std::string stats = BuildStatsText(Controller(), Settings, TLocaleFormats{});
    // EndsWith also shows that no Port or IP Address line follows the two socket lines.
    EXPECT_THAT(stats, testing::EndsWith("----[ Server ]----\r\n\r\nSocket Path\t" + path +
                                         "\r\nSocket Type\tUnix stream"));
    Controller().CloseConnection();
    // Closing a listener leaves its socket file in place. The file has to be unlinked as well, or
    // the next attempt would be refused instead of failing with error 2, no such file.
    close(listener);

    // Gone: the usual error line, then the end of the attempt.
    unlink(path.c_str());
    const std::int32_t before = Log.Count();
    Controller().SubmitCommand(target);
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Idle());
    const std::vector<std::string> failed = TextsFrom(before);
    EXPECT_THAT(failed, testing::Contains("connect = -1; WSAError = 2; \"No such file or directory\";"));
    EXPECT_EQ(failed[failed.size() - 2], "Connection terminated");
    EXPECT_EQ(failed.back(), "-");
}

TEST_F(ReachTest, RedisServerOnItsUnixSocket)
{
    RedisOnUnixSocket redis(Dir);
    if (!redis.Started)
        GTEST_SKIP() << "redis-server is not installed or did not start";
    // Redis reads a command typed as plain text up to its line break, so without a terminator it
    // would go on waiting.
    Settings.CRLFTerminateCommands = true;
    Controller().SubmitCommand("unix:" + redis.Socket);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    // The three commands are sent without waiting for replies; the server answers them in order on
    // the one connection.
    Controller().SubmitCommand("PING");
    Controller().SubmitCommand("SET lintrel works");
    Controller().SubmitCommand("GET lintrel");
    // The sizes of the three replies: "+PONG\r\n" is 7 bytes, "+OK\r\n" is 5, and
    // "$5\r\nworks\r\n" is 4 + 7 = 11.
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= 7 + 5 + 11; }));
    Settle();
    const std::vector<std::string> texts = Texts();
    const auto pong = std::find(texts.begin(), texts.end(), "+PONG");
    ASSERT_NE(pong, texts.end()) << testing::PrintToString(texts);
    // The search starts at the PING reply, so the value must come after it. It compares whole
    // entries, so the text of the SET command does not count as a match.
    EXPECT_NE(std::find(pong, texts.end(), "works"), texts.end()) << testing::PrintToString(texts);
    // Reconnect finds the socket again from the last server.
    Controller().CloseConnection();
    Controller().ConnectTo(Settings.LastServer, Settings.LastPort);
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Connected());
}

TEST_F(ReachTest, TheProxysPasswordIsAskedOnceARunAndWrittenNowhere)
{
    LoopbackTcpServer server;
    SocksProxy proxy(SocksProxy::WithLogin("anon", "pa55-w0rd"));
    UseProxy(TProxyKind::Socks5, proxy.Port(), "anon");
    // One answer for two connections: the second must manage with the password kept from the
    // first.
    ScriptedPrompt prompt({std::string("pa55-w0rd")});
    // The controller gets only the address, so the prompt must live for as long as connections are
    // made.
    Controller().Reach.Prompt = &prompt;

    const std::int32_t before = Log.Count();
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    // An assertion, since the next check reads the first element.
    ASSERT_EQ(prompt.Asked.size(), 1u);
    EXPECT_EQ(prompt.Asked[0],
              (ScriptedPrompt::TAsked{"Password of anon for the SOCKS5 proxy 127.0.0.1:" +
                                          std::to_string(proxy.Port()) + " (kept for this run only):",
                                      "", true}));
    const std::vector<std::string> lines = TextsFrom(before);
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Starting connection attempt to server: " + LoopbackTarget(server.Port()));
    EXPECT_EQ(lines[2], "Connecting through SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_THAT(lines[3], HasSubstr("| Asking it for " + LoopbackTarget(server.Port())));
    EXPECT_THAT(lines[4], MatchesRegex(kLatency));
    // The request is recorded on the proxy's side, so the test waits for it before it reads the
    // first one.
    ASSERT_TRUE(proxy.WaitForRequests(1));
    EXPECT_EQ(proxy.Requests()[0].Password, "pa55-w0rd");

    // The statistics name the hop.
    EXPECT_THAT(BuildStatsText(Controller(), Settings, TLocaleFormats{}),
                HasSubstr("Proxy\t\tSOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n"));

    // The next connection of the run asks nothing.
    Controller().CloseConnection();
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Connected());
    // Still one question after two connections, so the password was kept in between.
    EXPECT_EQ(prompt.Asked.size(), 1u);
    Controller().CloseConnection();
    // Checked last, after both connections have been closed, so that what they logged at their end
    // is searched too.
    EXPECT_THAT(Written(), Not(HasSubstr("pa55-w0rd")));
}

TEST_F(ReachTest, ARefusedPasswordIsAskedAgainAndCancelTriesNothing)
{
    LoopbackTcpServer server;
    SocksProxy proxy(SocksProxy::WithLogin("anon", "right"));
    UseProxy(TProxyKind::Socks5, proxy.Port(), "anon");
    // One answer for each question, in order: the first attempt takes "wrong", the second "right",
    // and the last gets nullopt, which stands for Cancel.
    ScriptedPrompt prompt({std::string("wrong"), std::string("right"), std::nullopt});
    Controller().Reach.Prompt = &prompt;

    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Idle());
    const std::vector<std::string> texts = Texts();
    EXPECT_THAT(texts, testing::Contains("The SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
                                         " refused the user name and password (status 1)"));
    EXPECT_EQ(texts.back(), "-");
    // A refused password is dropped. Were it kept, the next attempt would send "wrong" again and
    // "right" would never be asked for.
    EXPECT_FALSE(Controller().Reach.HasProxyPassword());

    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Connected());
    EXPECT_EQ(prompt.Asked.size(), 2u);
    Controller().CloseConnection();

    // Another user: no password for it yet, and Cancel.
    Controller().Reach.ForgetProxyPassword();
    // The user is still anon; it is the password just dropped that brings the question back. The
    // proxy's count is noted here so that the check below can tell whether Cancel still led to a
    // connection.
    const int accepted = proxy.Accepted();
    const std::int32_t before = Log.Count();
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    // There is no FinishAttempt before this: after a Cancel the controller is idle as soon as
    // SubmitCommand returns.
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(TextsFrom(before), std::vector<std::string>{NoProxyPasswordText});
    EXPECT_EQ(Entries().back().Colour, Settings.Error);
    EXPECT_EQ(proxy.Accepted(), accepted);
    EXPECT_EQ(Host.Busy, 0);
}

TEST_F(ReachTest, TheSystemProxyComesFromTheEnvironment)
{
    LoopbackTcpServer server;
    SocksProxy proxy;
    std::map<std::string, std::string> env;
    // Stands in for getenv, so the test need not change the real environment. The pointer it
    // returns belongs to the map and is good until that entry is changed or erased.
    Controller().Reach.GetEnv = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // The settings' proxy is not the one used while the system's is chosen.
    UseProxy(TProxyKind::Http, 9);
    // If the settings' proxy were used all the same, the attempt would go to port 9 and the SOCKS
    // proxy would see no request.
    Settings.UseSystemProxy = true;
    // The "h" in socks5h asks the proxy to look names up. That is why the target is typed as
    // localhost and not as an address, and why the request must arrive by name.
    env["ALL_PROXY"] = "socks5h://127.0.0.1:" + std::to_string(proxy.Port());
    Controller().SubmitCommand("localhost:" + std::to_string(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected()) << testing::PrintToString(Texts());
    ASSERT_TRUE(proxy.WaitForRequests(1));
    EXPECT_EQ(proxy.Requests()[0].Host, "localhost");
    EXPECT_TRUE(proxy.Requests()[0].ByName);
    Controller().CloseConnection();

    // NO_PROXY: straight to the server.
    env["NO_PROXY"] = "localhost";
    // The variable was added after the first connection, so this also shows that the environment
    // is read again for a new attempt. An unchanged count means the proxy was passed by.
    const int accepted = proxy.Accepted();
    Controller().SubmitCommand("localhost:" + std::to_string(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Connected());
    EXPECT_EQ(proxy.Accepted(), accepted);
    EXPECT_TRUE(Controller().Connection().Reach.Proxy.empty());
    Controller().CloseConnection();

    // A variable that names no usable proxy: nothing is tried.
    env.erase("NO_PROXY");
    // NO_PROXY had to go first: with localhost still exempt, the connection would bypass this
    // proxy and its scheme would not matter.
    env["ALL_PROXY"] = "https://127.0.0.1:1";
    const std::int32_t before = Log.Count();
    Controller().SubmitCommand("localhost:" + std::to_string(server.Port()));
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(TextsFrom(before),
              std::vector<std::string>{"The system proxy cannot be used: ALL_PROXY: a proxy "
                                       "reached over TLS (https://) is not supported; the "
                                       "connection was not tried"});
}

TEST_F(ReachTest, ABadLocalAddressInTheSettingsIsOneErrorLine)
{
    // The port is split off before the address is checked: the error line names the whole setting
    // first and then "localhost" alone as the part that is not numeric.
    Settings.LocalAddress = "localhost:5000";
    const std::int32_t before = Log.Count();
    Controller().SubmitCommand("127.0.0.1:9");
    // The setting is checked before anything is started, so the controller is idle at once,
    // without a FinishAttempt.
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(TextsFrom(before),
              std::vector<std::string>{"The local address localhost:5000 cannot be used: "
                                       "\"localhost\" is not a numeric IPv4 or IPv6 address"});
}

TEST(StatsReachTest, TheServerBlockOfOtherWays)
{
    // The part that is the same in every case. The counts are zero because the call passes zeros,
    // and the buffer size is that of default settings.
    const std::string head =
        "----[ Metrics ]----\r\n\r\nData Sent\t0 bytes\r\nData Received\t0 bytes\r\n"
        "Buffer Size\t4,095 bytes\r\nLargest Block\t0 bytes\r\n\r\n----[ Server ]----\r\n\r\n";
    struct TCase {
        const char* Name;
        TReachReport Reach;
        std::string Host;
        std::string Block;
    };
    // Each report fills in only the fields its case is about; the rest keep their defaults, so a
    // line that shows up belongs to that way of connecting.
    TReachReport unixStream;
    unixStream.UnixPath = "/run/x.sock";
    TReachReport unixDgram;
    unixDgram.UnixPath = "@logs";
    unixDgram.UnixDatagram = true;
    TReachReport proxied;
    proxied.Proxy = "HTTP proxy 127.0.0.1:3128";
    TReachReport bound;
    bound.LocalEnd = "127.0.0.2:5000";
    // The Unix rows expect the path from the report, without the "unix:" or "unix-dgram:" that the
    // host text carries.
    const TCase cases[] = {
        {"Unix stream", unixStream, "unix:/run/x.sock",
         "Socket Path\t/run/x.sock\r\nSocket Type\tUnix stream"},
        {"Unix datagrams", unixDgram, "unix-dgram:@logs", "Socket Path\t@logs\r\nSocket Type\tUnix datagram"},
        {"a proxy that looked the name up", proxied, "example.test",
         "Proxy\t\tHTTP proxy 127.0.0.1:3128\r\nServer\t\texample.test\r\nPort\t\t443"},
        {"a local address", bound, "192.0.2.7",
         "Server\t\t192.0.2.7\r\nPort\t\t443\r\nLocal Address\t127.0.0.2:5000"},
    };
    for (const TCase& c : cases) {
        TConnectionSnapshot snapshot;
        snapshot.State = TConnectionState::Connected;
        snapshot.Host = c.Host;
        // Set in every case, although the Unix blocks must not show a port.
        snapshot.Port = 443;
        snapshot.Reach = c.Reach;
        // No address known: nothing to look up, no IP Address line.
        EXPECT_EQ(BuildStatsText(0, 0, TSettings{}, &snapshot, TLocaleFormats{}), head + c.Block) << c.Name;
    }
}
