// SPDX-License-Identifier: MIT
#pragma once
// The controller's host faked: the busy cursor as state, the Control key and
// the answer to the secrets question as settings. Header only: the
// benchmarks and the fuzz targets use it as the tests do.

#include <functional>
#include <string>
#include <vector>

#include "core/app/Controller.h"

class FakeHost : public IControllerHost {
public:
    bool ControlKeyDown() override { return ControlDown; }
    void BeginBusy() override
    {
        if (OnBeginBusy)
            OnBeginBusy();
        ++Busy;
        ++BusyCalls;
    }
    void EndBusy() override { --Busy; }
    void ConnectionChanged() override { ++Changes; }
    bool ConfirmSendingSecrets(const std::string& question) override
    {
        Questions.push_back(question);
        if (OnQuestion)
            OnQuestion();
        return SecretsAnswer;
    }

    std::vector<std::string> Questions; // asked by ConfirmSendingSecrets
    bool SecretsAnswer = false;
    int Changes = 0;
    bool ControlDown = false;
    int Busy = 0; // depth now
    int BusyCalls = 0;
    // Runs first in BeginBusy, which every connection attempt passes before
    // any lookup: a test can stop an attempt that must not happen.
    std::function<void()> OnBeginBusy;
    // Runs while the question is up, as the window's nested event loop would.
    std::function<void()> OnQuestion;
};

// An engine and a controller over it whose I/O loop runs on the caller's
// thread: one round of the loop, then the controller takes in what it did.
inline void ServeConnectionOnce(TIoLoop& loop, TConnectionController& controller, int maxWaitMs)
{
    loop.RunOnce(maxWaitMs);
    controller.Engine().AcknowledgeChange();
    controller.Sync();
}
