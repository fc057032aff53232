// SPDX-License-Identifier: MIT
#include "gui/lib/QuitSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the self-pipe, for the handler: a handler may only call
// async-signal-safe functions, so it writes the signal's number and returns.
volatile std::sig_atomic_t SignalWriteFd = -1;

extern "C" void WriteSignalToPipe(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(SignalWriteFd, &number, 1);
    errno = saved;
}

} // namespace

TQuitSignals::TQuitSignals(std::function<void(int signal)> onSignal, QObject* parent)
    : QObject(parent), FOnSignal(std::move(onSignal))
{
    if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FPipe[0] = FPipe[1] = -1;
        return;
    }
    SignalWriteFd = FPipe[1];
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TQuitSignals::Drain);

    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the signal go on: the quit happens on the event loop.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &FPrevious[i]);
}

TQuitSignals::~TQuitSignals()
{
    if (FPipe[1] < 0)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &FPrevious[i], nullptr);
    SignalWriteFd = -1;
    FNotifier.reset();
    ::close(FPipe[0]);
    ::close(FPipe[1]);
}

void TQuitSignals::Drain()
{
    unsigned char numbers[64];
    int first = 0;
    ssize_t n = 0;
    while ((n = ::read(FPipe[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && first == 0)
            first = numbers[0];
    if (first != 0 && FOnSignal)
        FOnSignal(first);
}
