// SPDX-License-Identifier: MIT
#pragma once
// Connection > Proxy...: the proxy for TCP connections, its kind, host, port,
// user name and password, and whether SOCKS5 looks names up itself. The
// password field fills this run's password only: it is never stored.

#include <functional>
#include <string>

#include "core/app/ReachPlan.h"
#include "core/app/Settings.h"
#include "gui/lib/NvClasses.h"

class QCheckBox;
class QLabel;

class TFormProxy : public TNvForm {
    Q_OBJECT
public:
    // The password field starts empty: what it holds replaces this run's
    // password, and left empty it keeps the one there is.
    TFormProxy(QWidget* owner, const TSettings& settings, bool havePassword);

    // Runs the dialog over owner. On OK the settings take the choice and the
    // planner a password typed (or forgets its own for another proxy or user);
    // true then.
    static bool ShowProxyDialog(QWidget* owner, TSettings& settings, TReachPlanner& reach);
    // Runs once the dialog is shown; tests fill it in and close it.
    static std::function<void(TFormProxy&)> ShownHook;

    TNvComboBox* KindBox = nullptr;
    TNvEdit* HostEdit = nullptr;
    TNvEdit* PortEdit = nullptr;
    TNvEdit* UserEdit = nullptr;
    TNvEdit* PasswordEdit = nullptr;
    QCheckBox* RemoteNamesBox = nullptr;
    QLabel* Problem = nullptr; // why OK did not close the dialog
    TNvButton* OkButton = nullptr;
    TNvButton* CancelButton = nullptr;

    // What OK keeps, once accepted.
    TProxyKind Kind = TProxyKind::None;
    std::string Host;
    std::uint16_t Port = DefaultProxyPort;
    std::string User;
    std::string Password;
    bool RemoteNames = true;

    // Checks the fields and closes with OK; false, with the reason shown, when they do not hold.
    bool Accept();

private:
    void KindChanged();
};
