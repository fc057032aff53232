// SPDX-License-Identifier: MIT
// End to end: the real main window (offscreen) takes a stream from a loopback
// server, as a user would start it, and `nc > file` takes the same payload in
// the same run. Reported per payload: the time from the connect to the last
// byte logged in the list and both files, lines/s, MB/s, resident bytes per
// line, the longest event-loop block while streaming (a 5 ms timer measuring
// its own lateness), what Esc Esc (clear) blocks and what memory it gives
// back, and the time from Alt+Q to the process's end. Every run is checked:
// every line, in order, in the list and both files.
//
//   lintrel_e2e [--lines 1000000,5000000] [--binary-lines 1000000] [--rounds 1]
//
// Each window runs in a child process of its own (the same program with
// --child), so the exit is the real one and every run starts from a fresh
// process.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "gui/app/Main.h"

extern char** environ;

namespace {

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

double SecondsSince(std::int64_t startNs)
{
    return static_cast<double>(MonotonicNs() - startNs) / 1e9;
}

long ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// The peer harness's payloads: line i is its 10-digit index, a blank and 69
// characters of a rotating window over the printable ASCII, then CR LF.
std::string TextPayload(long lines)
{
    std::string ring;
    for (int k = 0; k < 3; ++k)
        for (int c = 0x20; c < 0x7F; ++c)
            ring += static_cast<char>(c);
    std::string data;
    data.reserve(static_cast<std::size_t>(lines) * 82);
    char index[32];
    for (long i = 0; i < lines; ++i) {
        std::snprintf(index, sizeof index, "%010ld ", i);
        data += index;
        data.append(ring, static_cast<std::size_t>((i * 7) % 95), 69);
        data += "\r\n";
    }
    return data;
}

std::string BinaryPayload(std::size_t size)
{
    std::mt19937_64 random(1);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(&data[i], &value, std::min<std::size_t>(8, size - i));
    }
    return data;
}

bool WriteWhole(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends the payload to every connection, half-closes, drains, closes.
class PayloadServer {
public:
    explicit PayloadServer(const std::string& payload) : FPayload(payload)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 8) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("server");
            std::exit(2);
        }
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~PayloadServer()
    {
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
    }
    std::uint16_t Port() const { return FPort; }

private:
    void Run()
    {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            WriteWhole(fd, FPayload.data(), FPayload.size());
            ::shutdown(fd, SHUT_WR);
            char sink[4096];
            pollfd q{fd, POLLIN, 0};
            // The client closes or keeps the socket open; either way this
            // connection has had its payload.
            while (!FStop && ::poll(&q, 1, 100) >= 0) {
                if ((q.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    break;
                if (::recv(fd, sink, sizeof sink, 0) <= 0)
                    break;
            }
            ::close(fd);
        }
    }

    const std::string& FPayload;
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// In memory where possible, as the peer harness keeps its logs: on a disk the
// settings file's fsync at exit would wait for the logs' writeback.
std::string ScratchBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

std::string ScratchFolder()
{
    std::string pattern = ScratchBase() + "/lintrel-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern + "/";
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Seconds `nc -d` takes to write the payload into a file; -1 without nc.
double TimeNetcat(std::uint16_t port, const std::string& folder, const std::string& payload)
{
    const std::string out = folder + "nc.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string portText = std::to_string(port);
    char* argv[] = {const_cast<char*>("nc"), const_cast<char*>("-d"), const_cast<char*>("127.0.0.1"),
                    const_cast<char*>(portText.c_str()), nullptr};
    pid_t pid = 0;
    const std::int64_t start = MonotonicNs();
    const int rc = posix_spawnp(&pid, "nc", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = SecondsSince(start);
    const bool same = ReadWhole(out) == payload;
    std::filesystem::remove(out);
    if (!WIFEXITED(status) || !same) {
        std::fprintf(stderr, "nc: wrong output or exit\n");
        return -1;
    }
    return seconds;
}

// ---- the child: one window, one payload ------------------------------------

struct ChildArgs {
    std::uint16_t Port = 0;
    std::size_t Bytes = 0;
    long Lines = 0;
    bool Binary = false;
    std::string Home;
    std::string PayloadFile;
};

// A 5 ms timer that records how late it fires: the event loop's blocks.
class BlockMeter {
public:
    BlockMeter()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(IntervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const std::int64_t now = MonotonicNs();
            const double late = static_cast<double>(now - FLast) / 1e6 - IntervalMs;
            FLast = now;
            FLate.push_back(std::max(0.0, late));
        });
    }
    void Start()
    {
        FLate.clear();
        FLast = MonotonicNs();
        FTimer.start();
    }
    void Stop()
    {
        // The block still running when the stream ended counts too.
        const double late = static_cast<double>(MonotonicNs() - FLast) / 1e6 - IntervalMs;
        FLate.push_back(std::max(0.0, late));
        FTimer.stop();
    }
    double Longest() const { return FLate.empty() ? 0 : *std::max_element(FLate.begin(), FLate.end()); }
    double Percentile(double p) const
    {
        if (FLate.empty())
            return 0;
        std::vector<double> sorted = FLate;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }

private:
    static constexpr int IntervalMs = 5;
    QTimer FTimer;
    std::int64_t FLast = 0;
    std::vector<double> FLate;
};

// Runs the event loop until done() holds; false after the timeout.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    if (!done())
        loop.exec();
    return done();
}

void Settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The file's lines after the TAB of each, CR LF taken off; the run header of
// the append log skipped.
std::vector<std::string_view> FileTexts(const std::string& file, bool skipHeader)
{
    std::vector<std::string_view> texts;
    std::size_t at = 0;
    if (skipHeader)
        for (int i = 0; i < 3 && at != std::string::npos; ++i)
            at = file.find("\r\n", at) == std::string::npos ? std::string::npos : file.find("\r\n", at) + 2;
    while (at != std::string::npos && at < file.size()) {
        const std::size_t end = file.find("\r\n", at);
        if (end == std::string::npos)
            break;
        const std::size_t tab = file.find('\t', at);
        texts.push_back(tab < end ? std::string_view(file).substr(tab + 1, end - tab - 1)
                                  : std::string_view());
        at = end + 2;
    }
    return texts;
}

// Every entry is a row and a line in both files, in order; the received
// entries together hold the payload (a line cut by a chunk end is two
// entries), or for a binary payload the notices count every byte.
std::string CheckRun(const TFormLintrel& w, const std::string& payloadFile, bool binary)
{
    const std::string payload = ReadWhole(payloadFile);
    const TEventLogView& log = *w.LogView;
    if (w.LogList->Count() != log.Count())
        return "rows " + std::to_string(w.LogList->Count()) + " != entries " + std::to_string(log.Count());
    const std::string perRunFile = ReadWhole(PerRunLogFileName(w.AppFolder()));
    const std::string appendFile = ReadWhole(AppendLogFileName(w.AppFolder()));
    const std::vector<std::string_view> perRun = FileTexts(perRunFile, false);
    const std::vector<std::string_view> appended = FileTexts(appendFile, true);
    if (perRun != appended)
        return "the two log files differ";
    // The files keep every notice the list replaced: a run of notices there
    // is the one entry that the last of them left.
    const auto isNotice = [](std::string_view text) {
        return text.size() > 16 && text.front() == '<' && text.substr(text.size() - 16) == " bytes received>";
    };
    std::size_t line = 0;
    long long counted = 0;
    for (std::int32_t i = 0; i < log.Count(); ++i, ++line) {
        if ((log.Entry(i).Flags & lfReplaceable) != 0)
            for (; line + 1 < perRun.size() && isNotice(perRun[line]) && isNotice(perRun[line + 1]); ++line)
                counted += std::atoll(std::string(perRun[line].substr(1)).c_str());
        if (line >= perRun.size() || perRun[line] != log.Entry(i).Text)
            return "file line " + std::to_string(line) + " differs from entry " + std::to_string(i);
        if ((log.Entry(i).Flags & lfReplaceable) != 0)
            counted += std::atoll(std::string(perRun[line].substr(1)).c_str());
    }
    if (line != perRun.size())
        return "file lines " + std::to_string(perRun.size()) + " for " + std::to_string(log.Count()) +
               " entries";
    const TColour receive = w.Settings.Receive;
    if (binary) {
        // A chunk of only text bytes (a few bytes read at once, say) is
        // logged as text; its CR and LF are not in the entries.
        long long text = 0;
        for (std::int32_t i = 0; i < log.Count(); ++i)
            if (log.Entry(i).Colour == receive && (log.Entry(i).Flags & lfReplaceable) == 0)
                text += static_cast<long long>(log.Entry(i).Text.size());
        const long long rest = static_cast<long long>(payload.size()) - counted;
        if (rest < 0 || text > rest)
            return "notices count " + std::to_string(counted) + " of " + std::to_string(payload.size());
        return rest == 0 ? "ok" : "ok (" + std::to_string(rest) + " bytes as text)";
    }
    std::string joined;
    joined.reserve(payload.size());
    for (std::int32_t i = 0; i < log.Count(); ++i)
        if (log.Entry(i).Colour == receive && log.Entry(i).Flags == 0)
            joined += log.Entry(i).Text;
    std::string expected;
    expected.reserve(payload.size());
    for (const char c : payload)
        if (c != '\r' && c != '\n')
            expected += c;
    return joined == expected ? "ok" : "received text differs from the payload";
}

void Report(const char* key, double value)
{
    std::printf("%s=%.6f\n", key, value);
}

void DriveWindow(TFormLintrel& w, const ChildArgs& args)
{
    // Nothing of the payload is held here while measuring: only the check reads it.
    Settle(300);
    const long idle = ResidentBytes();
    Report("idle_rss_mb", static_cast<double>(idle) / 1048576.0);

    BlockMeter meter;
    meter.Start();
    const std::int64_t start = MonotonicNs();
    QTest::keyClicks(w.CommandLine, QStringLiteral("127.0.0.1:%1").arg(args.Port));
    QTest::keyClick(w.CommandLine, Qt::Key_Return);
    // Read by the I/O thread, then stored there (the slice that read it
    // writes both files before it ends), then shown.
    const bool complete = RunUntil([&] { return w.Controller->BytesReceived() >= args.Bytes; }, 600'000);
    w.Loop->Call([] {});
    w.SyncWithEngine();
    const double seconds = SecondsSince(start);
    meter.Stop();
    Report("seconds", complete ? seconds : -1);
    Report("block_max_ms", meter.Longest());
    Report("block_p99_ms", meter.Percentile(0.99));
    const long done = ResidentBytes();
    Report("rss_done_mb", static_cast<double>(done) / 1048576.0);
    Report("bytes_per_line", static_cast<double>(done - idle) / static_cast<double>(args.Lines));
    Report("entries", w.LogView->Count());
    std::printf("check=%s\n", complete ? CheckRun(w, args.PayloadFile, args.Binary).c_str() : "incomplete");
    std::fflush(stdout);

    // Esc Esc: the command line is empty, so one Esc clears the log.
    w.CommandLine->setFocus();
    meter.Start();
    const std::int64_t clearStart = MonotonicNs();
    QTest::keyClick(w.CommandLine, Qt::Key_Escape);
    w.LogList->viewport()->repaint();
    Report("clear_ms", SecondsSince(clearStart) * 1000);
    Settle(50);
    meter.Stop();
    Report("clear_block_ms", meter.Longest());
    w.EventLog->WaitForRelease();
    Settle(200);
    Report("rss_cleared_mb", static_cast<double>(ResidentBytes()) / 1048576.0);

    // The same stream again, then Alt+Q with the log full.
    QTest::keyClick(w.CommandLine, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(w.CommandLine, Qt::Key_R, Qt::ControlModifier);
    const bool again = RunUntil([&] { return w.Controller->BytesReceived() >= 2 * args.Bytes; }, 600'000);
    w.Loop->Call([] {});
    w.SyncWithEngine();
    Report("entries_at_exit", again ? w.LogView->Count() : -1);
    std::printf("quit_at_ns=%" PRId64 "\n", MonotonicNs());
    std::fflush(stdout);
    QTest::keyClick(w.CommandLine, Qt::Key_Q, Qt::AltModifier);
}

int RunChild(const ChildArgs& args)
{
    setenv("LINTREL_HOME", args.Home.c_str(), 1);
    int argc = 1;
    char name[] = "lintrel";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // As the program entry does it, so Alt+Q takes the program's exit path.
    TFormLintrel window;
    window.FreeLogOnClose = false;
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    QTimer::singleShot(0, &window, [&] { DriveWindow(window, args); });
    return QApplication::exec();
}

// ---- the parent -------------------------------------------------------------

struct Run {
    std::map<std::string, std::string> Values;
    double ExitMs = -1;
    double Num(const std::string& key) const
    {
        const auto it = Values.find(key);
        return it == Values.end() ? -1 : std::atof(it->second.c_str());
    }
};

Run RunWindow(const std::string& self, std::uint16_t port, const std::string& payloadFile, std::size_t bytes,
              long lines, bool binary, const std::string& folder)
{
    const std::string home = folder + "home/";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string portText = std::to_string(port), bytesText = std::to_string(bytes),
                      linesText = std::to_string(lines);
    std::vector<std::string> words = {self,      "--child",          portText, bytesText,
                                      linesText, binary ? "1" : "0", home,     payloadFile};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    Run run;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::int64_t ended = MonotonicNs();
    ::close(out[0]);
    std::istringstream lines_(text);
    std::string line;
    while (std::getline(lines_, line)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            run.Values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (run.Values.count("quit_at_ns") && WIFEXITED(status))
        run.ExitMs = static_cast<double>(ended - std::atoll(run.Values["quit_at_ns"].c_str())) / 1e6;
    return run;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<long> ParseList(const char* text)
{
    std::vector<long> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            values.push_back(std::atol(item.c_str()));
    return values;
}

void RunPayload(const std::string& self, const std::string& label, const std::string& payload, long lines,
                bool binary, int rounds)
{
    const std::string folder = ScratchFolder();
    const std::string payloadFile = folder + "payload";
    {
        std::ofstream(payloadFile, std::ios::binary) << payload;
    }
    PayloadServer server(payload);
    std::vector<Run> runs;
    std::vector<double> ncTimes;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved, so drift of the machine hits both alike.
        ncTimes.push_back(TimeNetcat(server.Port(), folder, payload));
        runs.push_back(RunWindow(self, server.Port(), payloadFile, payload.size(), lines, binary, folder));
    }
    std::filesystem::remove_all(folder);

    const auto median = [&](const std::string& key) {
        std::vector<double> values;
        for (const Run& r : runs)
            values.push_back(r.Num(key));
        return Median(values);
    };
    std::vector<double> exits;
    std::string checks;
    for (const Run& r : runs) {
        exits.push_back(r.ExitMs);
        const auto it = r.Values.find("check");
        checks +=
            (checks.empty() ? "" : ",") + (it == r.Values.end() ? std::string("no result") : it->second);
    }
    const double seconds = median("seconds");
    const double nc = Median(ncTimes);
    const double mb = static_cast<double>(payload.size()) / 1e6;
    std::printf("| %-12s | %8.3f | %7.3f | %6.2f | %9.0f | %7.1f | %6.0f | %7.1f | %7.1f | %6.1f | %6.1f | "
                "%7.1f | %6.0f | %s |\n",
                label.c_str(), seconds, nc, nc > 0 && seconds > 0 ? seconds / nc : -1,
                seconds > 0 ? static_cast<double>(lines) / seconds : -1, seconds > 0 ? mb / seconds : -1,
                median("bytes_per_line"), median("block_max_ms"), median("block_p99_ms"), median("clear_ms"),
                median("clear_block_ms"), median("rss_cleared_mb") - median("idle_rss_mb"), Median(exits),
                checks.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
        if (argc != 8)
            return 2;
        ChildArgs args;
        args.Port = static_cast<std::uint16_t>(std::atoi(argv[2]));
        args.Bytes = static_cast<std::size_t>(std::atoll(argv[3]));
        args.Lines = std::atol(argv[4]);
        args.Binary = std::strcmp(argv[5], "1") == 0;
        args.Home = argv[6];
        args.PayloadFile = argv[7];
        ::alarm(1200); // a run that hangs ends here
        return RunChild(args);
    }

    std::vector<long> textLines = {1'000'000, 5'000'000};
    long binaryLines = 1'000'000;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0)
            textLines = ParseList(argv[i + 1]);
        else if (std::strcmp(argv[i], "--binary-lines") == 0)
            binaryLines = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");

    std::printf(
        "Medians of %d round(s). Time: connect to the last byte in the list and both log files; nc: "
        "`nc -d` into a file. Blocks: lateness of a 5 ms timer while streaming. Clear: Esc with the "
        "log full (call and repaint; block = the timer's). Exit: Alt+Q to the process's end, with the "
        "log full.\n\n",
        rounds);
    std::printf(
        "| payload      |  ours s  |  nc s   | ours/nc |  lines/s  |  MB/s   | B/line | max blk | p99 blk | "
        "clear ms | clr blk | RSS cleared-idle MB | exit ms | check |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const long lines : textLines)
        RunPayload(self, "text " + std::to_string(lines / 1000) + "k", TextPayload(lines), lines, false,
                   rounds);
    if (binaryLines > 0)
        RunPayload(self, "binary " + std::to_string(binaryLines * 82 / 1'000'000) + "MB",
                   BinaryPayload(static_cast<std::size_t>(binaryLines) * 82), binaryLines, true, rounds);
    return 0;
}
