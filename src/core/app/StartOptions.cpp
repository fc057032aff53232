// SPDX-License-Identifier: MIT
#include "core/app/StartOptions.h"

void TStartOverrides::Apply(const TStartOptions& options, TSettings& settings)
{
    if (options.Protocol) {
        FStoredProtocol = settings.ActiveProtocol;
        settings.ActiveProtocol = *options.Protocol;
    }
    if (options.CrLf) {
        FStoredCrLf = settings.CRLFTerminateCommands;
        settings.CRLFTerminateCommands = true;
    }
}

TSettings TStartOverrides::ForSaving(const TSettings& settings) const
{
    TSettings saved = settings;
    if (FStoredProtocol)
        saved.ActiveProtocol = *FStoredProtocol;
    if (FStoredCrLf)
        saved.CRLFTerminateCommands = *FStoredCrLf;
    return saved;
}
