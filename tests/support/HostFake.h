// SPDX-License-Identifier: MIT
#pragma once
// The controller's host faked: the poll timer and the busy cursor as state,
// the Control key and the answer to the secrets question as settings; and
// one turn of serving the connection as the window's watch does. Header
// only: the benchmarks and the fuzz targets use it as the tests do.

#include <functional>
#include <string>
#include <vector>

#include "core/app/Controller.h"

class FakeHost : public IControllerHost {
public:
    void StartPollTimer() override { TimerRunning = true; }
    void StopPollTimer() override { TimerRunning = false; }
    bool ControlKeyDown() override { return ControlDown; }
    void BeginBusy() override
    {
        if (OnBeginBusy)
            OnBeginBusy();
        ++Busy;
        ++BusyCalls;
    }
    void EndBusy() override { --Busy; }
    void ConnectorWaitChanged() override { ++WaitChanges; }
    bool ConfirmSendingSecrets(const std::string& question) override
    {
        Questions.push_back(question);
        return SecretsAnswer;
    }

    bool TimerRunning = false;
    std::vector<std::string> Questions; // asked by ConfirmSendingSecrets
    bool SecretsAnswer = false;
    int WaitChanges = 0;
    bool ControlDown = false;
    int Busy = 0; // depth now
    int BusyCalls = 0;
    // Runs first in BeginBusy, which every connection attempt passes before
    // any lookup: a test can stop an attempt that must not happen.
    std::function<void()> OnBeginBusy;
};

// Waits up to maxWaitMs for what the connection waits for, then hands the
// controller what came: readable, writable, the deadline.
inline void ServeConnectionOnce(TConnectionController& controller, int maxWaitMs)
{
    const TWaitSet want = controller.ConnectorWait();
    const TWaitResult r = WaitOnce(want, maxWaitMs);
    if (r.Readable)
        controller.OnConnectorReadable();
    if (r.Writable && controller.ConnectorWait().Write)
        controller.OnConnectorWritable();
    if (want.DeadlineMs >= 0 && TickMs() >= want.DeadlineMs)
        controller.OnConnectorTimeout();
}
