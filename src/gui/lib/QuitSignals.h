// SPDX-License-Identifier: MIT
#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl+C in the terminal) as a
// call on the event loop, so the program can end as its Quit command does.

#include <QObject>
#include <csignal>
#include <functional>
#include <iterator>
#include <memory>

class QSocketNotifier;

class TQuitSignals : public QObject {
public:
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

    // From now until destruction the signals call onSignal on the event loop,
    // once per wake-up however many arrived. One instance at a time.
    explicit TQuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~TQuitSignals() override;
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
    void Drain();

    std::function<void(int)> FOnSignal;
    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
    struct sigaction FPrevious[std::size(Signals)] = {};
};
