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
    // While the host drains what a poll left (its re-poll on the next turn of
    // the event loop), readable data runs no poll of its own: one poll a turn,
    // so the window answers between them.
    void SetDraining(bool draining);
    bool Draining() const { return FDraining; }

private:
    void Readable();
    void Writable();
    void DeadlineReached();

    TConnectionController& FController;
    QSocketNotifier FRead;
    QSocketNotifier FWrite;
    QTimer FDeadline;
    TWaitSet FWatched;
    bool FDraining = false;
};
