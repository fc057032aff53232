// SPDX-License-Identifier: MIT
#include "gui/app/ReachCommands.h"

#include "core/lib/DvLib.h"
#include "core/net/LocalAddress.h"
#include "gui/app/Main.h"
#include "gui/app/ProxyDialog.h"
#include "gui/lib/DvDialogs.h"

// Carries out the commands that decide how connections reach their server, changing the window's
// settings in place. A handled id gives true even when the user cancels or the input is refused.
// Refused input is logged and leaves the setting as it was.
bool RunReachCommand(int id, TFormLintrel& w)
{
    switch (id) {
    case cmProxy:
        TFormProxy::ShowProxyDialog(&w, w.Settings, w.Controller->Reach);
        w.TakeFocusBack();
        return true;
    case cmLocalAddress: {
        std::string value = w.Settings.LocalAddress;
        const bool ok = ShowInputDialog(&w, LocalAddressPrompt, value);
        // Comes before the result is looked at, so a cancelled dialog gives the focus back too.
        w.TakeFocusBack();
        if (!ok)
            return true;
        TLocalAddress local;
        std::string problem;
        // The dialog edited a copy, so the setting stays untouched until the text has parsed.
        if (!ParseLocalAddress(value, local, problem)) {
            w.Controller->Log(w.Settings.Error, "Not a local address: " + value + " (" + problem + ")");
            return true;
        }
        // Kept as typed, blanks aside.
        w.Settings.LocalAddress = local.Set() ? value.substr(value.find_first_not_of(' ')) : std::string();
        // The leading blanks were cut above; this takes the trailing ones off, one at a time.
        while (!w.Settings.LocalAddress.empty() && w.Settings.LocalAddress.back() == ' ')
            w.Settings.LocalAddress.pop_back();
        w.FStartOverrides.LocalAddressChosen();
        return true;
    }
    case cmUseSystemProxy:
        w.Settings.UseSystemProxy = !w.Settings.UseSystemProxy;
        w.SetChecked(id, w.Settings.UseSystemProxy);
        return true;
    case cmMulticastTtl: {
        std::string value = std::to_string(w.Settings.MulticastTtl);
        const bool ok = ShowInputDialog(&w, MulticastTtlPrompt, value);
        w.TakeFocusBack();
        if (!ok)
            return true;
        std::int32_t ttl = -1;
        // 0 and 255 pass, while -1, 256 and text that is no number are logged and dropped.
        if (!TryStrToInt(value, ttl) || ttl < 0 || ttl > 255) {
            w.Controller->Log(w.Settings.Error, "Not a TTL from 0 to 255: " + value);
            return true;
        }
        w.Settings.MulticastTtl = ttl;
        return true;
    }
    default:
        return false;
    }
}
