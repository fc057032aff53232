// SPDX-License-Identifier: MIT
#pragma once
// The controller's host faked: the busy cursor as state, the Control key and
// the answer to the secrets question as settings. Header only: the
// benchmarks and the fuzz targets use it as the tests do.

#include <deque>
#include <functional>
#include <optional>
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
    TSecretsAnswer AskSendingSecrets(const std::string& question, bool canTrust) override
    {
        TrustOffered.push_back(canTrust);
        if (canTrust && TrustAnswer) {
            Questions.push_back(question);
            return TSecretsAnswer::TrustCertificate;
        }
        return IControllerHost::AskSendingSecrets(question, canTrust);
    }
    bool AskPassphrase(const std::string& prompt, std::string& passphrase) override
    {
        PassphrasePrompts.push_back(prompt);
        if (Passphrases.empty() || !Passphrases.front()) {
            if (!Passphrases.empty())
                Passphrases.pop_front();
            return false;
        }
        passphrase = *Passphrases.front();
        Passphrases.pop_front();
        return true;
    }

    std::vector<std::string> Questions; // asked by ConfirmSendingSecrets
    bool SecretsAnswer = false;
    // Each question's offer to trust the certificate; with TrustAnswer one
    // that offers it is answered "Trust This Certificate".
    std::vector<bool> TrustOffered;
    bool TrustAnswer = false;
    // The answers to the passphrase prompts in turn (nullopt: Cancel; none
    // left: Cancel), and the prompts asked.
    std::deque<std::optional<std::string>> Passphrases;
    std::vector<std::string> PassphrasePrompts;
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
