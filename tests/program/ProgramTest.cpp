// SPDX-License-Identifier: MIT
// The real program, started as a user or a session manager starts it: its
// command line, a start without a display, the quit signals, two windows at
// once and where its files go. Every run is offscreen, with a home and base
// folders of its own, and is killed if it outlives its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto StartDeadline = 20s; // sanitizer builds start slowly
const std::string Hint = "Please enter the server address you wish to connect to";

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One run of the program, its output caught in files.
class TProgramRun {
public:
    TProgramRun(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::string& outputFolder)
        : FOut(outputFolder + "stdout"), FErr(outputFolder + "stderr")
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp, envp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> envCopy = env;
        for (std::string& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&FPid, program.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProgramRun()
    {
        if (FPid > 0 && !FStatus) {
            ::kill(FPid, SIGKILL);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    void Signal(int signal) const { ::kill(FPid, signal); }

    // The exit code, or nullopt when it did not exit by itself in time (it
    // is killed then) or ended by a signal.
    std::optional<int> Wait(std::chrono::milliseconds timeout = StartDeadline)
    {
        const bool ended = WaitFor(
            [&] {
                int status = 0;
                if (::waitpid(FPid, &status, WNOHANG) != FPid)
                    return false;
                FStatus = status;
                return true;
            },
            timeout);
        if (!ended || !WIFEXITED(*FStatus))
            return std::nullopt;
        return WEXITSTATUS(*FStatus);
    }

    std::string Out() const { return ReadFile(FOut); }
    std::string Err() const { return ReadFile(FErr); }

private:
    std::string FOut, FErr;
    pid_t FPid = -1;
    std::optional<int> FStatus;
};

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest()
    {
        std::filesystem::create_directories(Dir.File("home"));
        std::filesystem::create_directories(Dir.File("run"));
        ::chmod(Dir.File("run").c_str(), 0700);
    }

    // A clean environment: offscreen, and every folder the program may write
    // inside this test's own folder.
    std::vector<std::string> Env(const std::vector<std::string>& extra = {}, bool offscreen = true) const
    {
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + Dir.File("home"),
                                     "XDG_RUNTIME_DIR=" + Dir.File("run"), "LANG=C.UTF-8"};
        if (offscreen)
            env.push_back("QT_QPA_PLATFORM=offscreen");
        // The sanitizer build's settings reach the program too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    std::vector<std::string> HomeEnv() const { return Env({"LINTREL_HOME=" + Dir.File("lh")}); }

    std::unique_ptr<TProgramRun> Start(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env,
                                       const std::string& program = LINTREL_PROGRAM)
    {
        const std::string output = Dir.File("out" + std::to_string(++FRuns) + "-");
        auto run = std::make_unique<TProgramRun>(program, args, env, output);
        EXPECT_TRUE(run->Started());
        return run;
    }

    // Runs the program to its end.
    std::optional<int> Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           std::string* out = nullptr, std::string* err = nullptr)
    {
        auto run = Start(args, env);
        const std::optional<int> code = run->Wait();
        if (out)
            *out = run->Out();
        if (err)
            *err = run->Err();
        return code;
    }

    // True once the window has logged its start-up hint into that log file.
    static bool WaitForStart(const std::string& perRunLog)
    {
        return WaitFor([&] { return Contains(ReadFile(perRunLog), Hint); }, StartDeadline);
    }

    TempDir Dir;
    int FRuns = 0;
};

TEST_F(ProgramTest, HelpAndVersionNeedNoDisplay)
{
    const std::vector<std::string> noDisplay = Env({}, false);
    std::string out, err;
    EXPECT_EQ(Run({"--help"}, noDisplay, &out, &err), 0);
    EXPECT_TRUE(Contains(out, "Usage: ")) << out;
    EXPECT_TRUE(Contains(out, "-u, --udp")) << out;
    EXPECT_EQ(err, "");

    EXPECT_EQ(Run({"--version"}, noDisplay, &out, &err), 0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "Lintrel Client 15.07.19");
    EXPECT_TRUE(Contains(out, "\nCompiled on ")) << out;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(FileExists(Dir.File("home/.config"))) << "help and version write nothing";
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndExits1)
{
    std::string out, err;
    EXPECT_EQ(Run({}, Env({}, false), &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_TRUE(Contains(err, "lintrel: ") && Contains(err, "display")) << err;
}

TEST_F(ProgramTest, AWrongCommandLineExits2)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"-u", "-t"}, {"a:1", "b:2"}}) {
        std::string err;
        EXPECT_EQ(Run(args, Env({}, false), nullptr, &err), 2) << args[0];
        EXPECT_TRUE(Contains(err, "lintrel: ")) << err;
        EXPECT_TRUE(Contains(err, "--help")) << err;
    }
}

// Connects at start, then ends on SIGTERM as Quit does: the connection closes
// and the settings hold the target typed on the command line.
TEST_F(ProgramTest, StartTargetThenSigtermSavesTheSettingsAndCloses)
{
    LoopbackTcpServer server;
    const std::string target = LoopbackTarget(server.Port());
    auto run = Start({target}, HomeEnv());
    ASSERT_TRUE(server.WaitForPeer(StartDeadline));
    const std::string log = Dir.File("lh/Logs/Lintrel.log");
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(log), "Connection accepted by the server"); }, 5s));

    run->Signal(SIGTERM);
    EXPECT_EQ(run->Wait(), 0) << run->Err();
    EXPECT_TRUE(server.WaitForPeerClosed());
    const std::string ini = ReadFile(Dir.File("lh/lintrel.ini"));
    EXPECT_TRUE(HasLine(ini, "LastServer=127.0.0.1")) << ini;
    EXPECT_TRUE(HasLine(ini, "LastPort=" + std::to_string(server.Port()))) << ini;
    EXPECT_TRUE(HasLine(ini, "0=" + target)) << ini;
    // The start-up lines come first, then the connection.
    const std::string text = ReadFile(log);
    EXPECT_LT(text.find(Hint), text.find("Starting connection attempt to server: " + target)) << text;
}

TEST_F(ProgramTest, EachQuitSignalSavesTheSettings)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove_all(Dir.File("lh"));
        std::filesystem::create_directories(Dir.File("lh"));
        ASSERT_TRUE(WriteFile(Dir.File("lh/lintrel.ini"), "[General]\nLastPort=4242\n"));
        auto run = Start({}, HomeEnv());
        ASSERT_TRUE(WaitForStart(Dir.File("lh/Logs/Lintrel.log")));
        run->Signal(signal);
        EXPECT_EQ(run->Wait(), 0) << run->Err();
        const std::string ini = ReadFile(Dir.File("lh/lintrel.ini"));
        EXPECT_TRUE(HasLine(ini, "LastPort=4242")) << ini;
        EXPECT_TRUE(HasLine(ini, "[Colors]")) << ini; // written at the end, not as it was
    }
}

// Two windows at once, each connected to a server of its own.
TEST_F(ProgramTest, TwoRunsAtOnceKeepBothRunLogs)
{
    LoopbackTcpServer first, second;
    const std::string firstTarget = LoopbackTarget(first.Port());
    const std::string secondTarget = LoopbackTarget(second.Port());
    const std::string logs = Dir.File("lh/Logs/");
    auto a = Start({firstTarget}, HomeEnv());
    ASSERT_TRUE(first.WaitForPeer(StartDeadline));
    auto b = Start({secondTarget}, HomeEnv());
    ASSERT_TRUE(second.WaitForPeer(StartDeadline));
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(logs + "Lintrel-2.log"), secondTarget); }, 5s));

    a->Signal(SIGTERM);
    b->Signal(SIGTERM);
    EXPECT_EQ(a->Wait(), 0);
    EXPECT_EQ(b->Wait(), 0);
    const std::string firstLog = ReadFile(logs + "Lintrel.log");
    const std::string secondLog = ReadFile(logs + "Lintrel-2.log");
    EXPECT_TRUE(Contains(firstLog, firstTarget) && !Contains(firstLog, secondTarget)) << firstLog;
    EXPECT_TRUE(Contains(secondLog, secondTarget) && !Contains(secondLog, firstTarget)) << secondLog;
    const std::string all = ReadFile(logs + "LintrelAppend.log");
    EXPECT_EQ(Count(all, "New Log Session: "), 2u) << all;
    EXPECT_EQ(Count(all, Hint), 2u) << all;

    // Both have ended: the next run takes the first name again.
    auto c = Start({}, HomeEnv());
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string log = ReadFile(logs + "Lintrel.log");
            return Contains(log, Hint) && !Contains(log, firstTarget);
        },
        StartDeadline));
    EXPECT_EQ(ReadFile(logs + "Lintrel-2.log"), secondLog);
    c->Signal(SIGTERM);
    EXPECT_EQ(c->Wait(), 0);
}

// What every user may read of the running program (its command line) holds
// no password, and what only its owner may read (its environment) holds none
// either; the server gets each all the same.
TEST_F(ProgramTest, PasswordsLeaveTheCommandLineAndTheEnvironment)
{
    const struct {
        const char* Name;
        std::string User; // user part of the target
        std::vector<std::string> Env;
        std::string Password; // what the server gets
    } cases[] = {
        {"in the target", "me:cmdline-secret", {}, "cmdline-secret"},
        {"from LINTREL_PASSWORD", "me", {"LINTREL_PASSWORD=env-secret"}, "env-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackTcpServer server;
        const std::string target = "tcp://" + c.User + "@127.0.0.1:" + std::to_string(server.Port());
        std::vector<std::string> env = HomeEnv();
        env.insert(env.end(), c.Env.begin(), c.Env.end());
        auto run = Start({"--crlf", target}, env);
        ASSERT_TRUE(server.WaitForPeer(StartDeadline));
        ASSERT_TRUE(WaitFor([&] { return Contains(server.Received(), "PASS "); }, 5s));
        EXPECT_EQ(server.Received(), "USER me\r\nPASS " + c.Password + "\r\n");

        const std::string proc = "/proc/" + std::to_string(run->Pid());
        const std::string cmdline = ReadFile(proc + "/cmdline");
        const std::string shown = "tcp://me@127.0.0.1:" + std::to_string(server.Port());
        EXPECT_TRUE(Contains(cmdline, std::string("--crlf\0", 7) + shown + '\0')) << cmdline;
        EXPECT_FALSE(Contains(cmdline, c.Password)) << cmdline;
        const std::string environ = ReadFile(proc + "/environ");
        EXPECT_TRUE(Contains(environ, "LINTREL_HOME=")) << "the environment was read";
        EXPECT_FALSE(Contains(environ, c.Password));
        run->Signal(SIGTERM);
        EXPECT_EQ(run->Wait(), 0) << run->Err();
    }
}

// LINTREL_HOME, then a lintrel.ini beside the executable, then the XDG folders.
TEST_F(ProgramTest, FilesGoWhereTheRuleSays)
{
    const std::string portable = Dir.File("portable/");
    std::filesystem::create_directories(portable);
    std::filesystem::copy_file(LINTREL_PROGRAM, portable + "lintrel");
    ASSERT_TRUE(WriteFile(portable + "lintrel.ini", ""));

    struct TCase {
        const char* Name;
        std::string Program;
        std::vector<std::string> Env;
        std::string Ini, Logs;
    };
    const TCase cases[] = {
        {"LINTREL_HOME beats a portable ini", portable + "lintrel", HomeEnv(), Dir.File("lh/lintrel.ini"),
         Dir.File("lh/Logs/")},
        {"portable", portable + "lintrel", Env(), portable + "lintrel.ini", portable + "Logs/"},
        {"per user, default folders", LINTREL_PROGRAM, Env(), Dir.File("home/.config/lintrel/lintrel.ini"),
         Dir.File("home/.local/state/lintrel/Logs/")},
        {"per user, XDG folders", LINTREL_PROGRAM,
         Env({"XDG_CONFIG_HOME=" + Dir.File("cfg"), "XDG_STATE_HOME=" + Dir.File("state")}),
         Dir.File("cfg/lintrel/lintrel.ini"), Dir.File("state/lintrel/Logs/")},
    };
    // With no umask at all: the settings are private in every location all the same.
    const mode_t savedMask = ::umask(0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto run = Start({}, c.Env, c.Program);
        ASSERT_TRUE(WaitForStart(c.Logs + "Lintrel.log"));
        EXPECT_TRUE(Contains(ReadFile(c.Logs + "LintrelAppend.log"), "New Log Session: "));
        run->Signal(SIGTERM);
        EXPECT_EQ(run->Wait(), 0) << run->Err();
        EXPECT_TRUE(HasLine(ReadFile(c.Ini), "[General]"));
        struct stat st {};
        ASSERT_EQ(::stat(c.Ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ::umask(savedMask);
}

// Settings that cannot be saved at exit are said on stderr, once; after a quit
// signal the program still ends at once, with no box to wait on.
TEST_F(ProgramTest, ASaveThatFailsAtExitIsSaidOnStderr)
{
    const std::string ini = Dir.File("lh/lintrel.ini");
    std::filesystem::create_directories(ini); // a folder in the file's place
    auto run = Start({}, HomeEnv());
    ASSERT_TRUE(WaitForStart(Dir.File("lh/Logs/Lintrel.log")));
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Wait(), 0) << run->Err();
    const std::string line = "lintrel: The settings could not be saved to " + ini + ": Is a directory.\n";
    EXPECT_EQ(Count(run->Err(), line), 1u) << run->Err();
    EXPECT_TRUE(std::filesystem::is_directory(ini));
}

// The logs and dumps hold everything typed and received: in each of the three
// places, and with a umask that would let everyone read, only the user may
// read them; what an older version left readable is made private at start.
TEST_F(ProgramTest, NothingInLogsIsReadableByOthers)
{
    const std::string portable = Dir.File("portable/");
    std::filesystem::create_directories(portable);
    std::filesystem::copy_file(LINTREL_PROGRAM, portable + "lintrel");
    const struct {
        const char* Name;
        std::string Program;
        std::vector<std::string> Env;
        std::string Ini, Logs;
    } cases[] = {
        {"LINTREL_HOME", LINTREL_PROGRAM, HomeEnv(), Dir.File("lh/lintrel.ini"), Dir.File("lh/Logs/")},
        {"portable", portable + "lintrel", Env(), portable + "lintrel.ini", portable + "Logs/"},
        {"per user", LINTREL_PROGRAM, Env(), Dir.File("home/.config/lintrel/lintrel.ini"),
         Dir.File("home/.local/state/lintrel/Logs/")},
    };
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    struct TOpenUmask {
        TOpenUmask() : Old(::umask(0)) {} // the program inherits it
        ~TOpenUmask() { ::umask(Old); }
        mode_t Old;
    } const openUmask;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::create_directories(c.Logs);
        std::filesystem::create_directories(std::filesystem::path(c.Ini).parent_path());
        ASSERT_EQ(::chmod(c.Logs.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(c.Ini, "[General]\nDumpPackets=true\n"));
        for (const char* old : {"LintrelAppend.log", "LastRecv2.bin"}) {
            ASSERT_TRUE(WriteFile(c.Logs + old, "from an older version\r\n"));
            ASSERT_EQ(::chmod((c.Logs + old).c_str(), 0644), 0);
        }
        LoopbackTcpServer server;
        auto run = Start({"me:pw@127.0.0.1:" + std::to_string(server.Port())}, c.Env, c.Program);
        ASSERT_TRUE(server.WaitForPeer(StartDeadline));
        ASSERT_TRUE(server.WaitForBytes(std::string("USER me\r\nPASS pw\r\n").size()));
        ASSERT_TRUE(server.Send("hello\r\n"));
        ASSERT_TRUE(WaitFor([&] { return ReadFile(c.Logs + "LastRecv0.bin") == "hello\r\n"; }, 5s));
        EXPECT_EQ(modeOf(c.Logs), 0700u);
        for (const char* name : {"Lintrel.log", "LintrelAppend.log", "RecvOutput.bin", "LastRecv0.bin",
                                 "LastRecv2.bin", "LastSend.bin"})
            EXPECT_EQ(modeOf(c.Logs + name), 0600u) << name;
        run->Signal(SIGTERM);
        EXPECT_EQ(run->Wait(), 0) << run->Err();
    }
}

} // namespace
