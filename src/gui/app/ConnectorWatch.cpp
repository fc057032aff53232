// SPDX-License-Identifier: MIT
#include "gui/app/ConnectorWatch.h"

#include <algorithm>
#include <limits>

TConnectorWatch::TConnectorWatch(TConnectionController& controller, QObject* parent)
    : QObject(parent), FController(controller), FRead(QSocketNotifier::Read), FWrite(QSocketNotifier::Write)
{
    FRead.setEnabled(false);
    FWrite.setEnabled(false);
    connect(&FRead, &QSocketNotifier::activated, this, &TConnectorWatch::Readable);
    connect(&FWrite, &QSocketNotifier::activated, this, &TConnectorWatch::Writable);
    FDeadline.setSingleShot(true);
    // A coarse timer may fire a little early; the connector would only have
    // to be asked again.
    FDeadline.setTimerType(Qt::PreciseTimer);
    connect(&FDeadline, &QTimer::timeout, this, &TConnectorWatch::DeadlineReached);
}

TConnectorWatch::~TConnectorWatch()
{
    Stop();
}

void TConnectorWatch::Stop()
{
    FRead.setEnabled(false);
    FWrite.setEnabled(false);
    FDeadline.stop();
    FWatched = {};
    FDraining = false;
}

void TConnectorWatch::SetDraining(bool draining)
{
    if (draining == FDraining)
        return;
    FDraining = draining;
    Sync();
}

void TConnectorWatch::Sync()
{
    const TWaitSet want = FController.ConnectorWait();
    const bool watching = want.Descriptor >= 0;
    if (!watching)
        FDraining = false; // nothing left to drain
    if (want.Descriptor != FWatched.Descriptor) {
        // The lookup's descriptor, then the socket, and after a failed
        // attempt maybe another socket: never watch a closed one.
        FRead.setEnabled(false);
        FWrite.setEnabled(false);
        if (watching) {
            FRead.setSocket(want.Descriptor);
            FWrite.setSocket(want.Descriptor);
        }
    }
    FRead.setEnabled(watching && want.Read && !FDraining);
    FWrite.setEnabled(watching && want.Write);
    if (want.DeadlineMs >= 0) {
        const std::int64_t left = std::max<std::int64_t>(want.DeadlineMs - TickMs(), 0);
        FDeadline.start(static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
    } else {
        FDeadline.stop();
    }
    FWatched = want;
}

void TConnectorWatch::Readable()
{
    // Off while the controller runs: a modal loop inside it must not call
    // back in again for the same readiness.
    FRead.setEnabled(false);
    const bool more = FController.OnConnectorReadable();
    FDraining = more && OnMorePending;
    Sync();
    if (FDraining)
        OnMorePending();
}

void TConnectorWatch::Writable()
{
    FWrite.setEnabled(false);
    FController.OnConnectorWritable();
    Sync();
}

void TConnectorWatch::DeadlineReached()
{
    FController.OnConnectorTimeout();
    Sync();
}
