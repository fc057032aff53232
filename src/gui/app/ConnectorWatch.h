// SPDX-License-Identifier: MIT
#pragma once
// The Qt side of the event-driven connection: watches what the controller
// says the connection waits for (a descriptor readable and/or writable, a
// deadline) and calls the controller back when it happens.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

#include "core/app/Controller.h"

class TConnectorWatch : public QObject {
public:
    explicit TConnectorWatch(TConnectionController& controller, QObject* parent = nullptr);
    ~TConnectorWatch() override;

    // Asks the controller what to wait for and watches exactly that. Called
    // after every callback and whenever the controller says the set changed.
    void Sync();
    // Watches nothing until the next Sync.
    void Stop();
    // What is watched now.
    const TWaitSet& Watched() const { return FWatched; }

    // A poll stopped with data still waiting: poll again soon.
    std::function<void()> OnMorePending;

private:
    void Readable();
    void Writable();
    void DeadlineReached();

    TConnectionController& FController;
    QSocketNotifier FRead;
    QSocketNotifier FWrite;
    QTimer FDeadline;
    TWaitSet FWatched;
};
