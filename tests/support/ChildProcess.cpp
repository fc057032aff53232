// SPDX-License-Identifier: MIT
#include "support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a forked child and returns the string it produced, passed back through a pipe. The
// parent collects output until end of file or the deadline, then reaps the child.
std::string InChild(const std::function<std::string()>& body, int timeoutSeconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        (void)!write(fds[1], out.data(), out.size());
        // Skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or flush twice.
        _exit(0);
    }
    // While the parent held this end open, read would never report end of file.
    close(fds[1]);
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[4096];
    for (;;) {
        // Worked out anew each round, so the timeout limits the whole run, not each read.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            out += "<child timed out>";
            break;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}
