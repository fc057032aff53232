// SPDX-License-Identifier: MIT
#pragma once
// Connection > TLS Settings: the CA file or folder trusted besides the
// system's store, the client certificate and key, the server name and ALPN
// protocols to send, the lowest version, Do not verify, and the certificates
// trusted by their fingerprint, which can be removed here. Also the question
// before secrets go over an unverified session, with "Trust This
// Certificate" as a third answer.

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "core/app/Controller.h"
#include "core/app/Settings.h"
#include "gui/lib/NvClasses.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TFormTlsSettings : public TNvForm {
    Q_OBJECT
public:
    // The fields as the settings hold them.
    TFormTlsSettings(QWidget* owner, const TSettings& settings);

    // Runs the window modally; OK (with every field usable) writes the
    // fields into settings and returns true.
    static bool ShowTlsSettingsDialog(QWidget* parent, TSettings& settings);

    // Test seams: ShownHook runs once the window is shown and its modal loop
    // runs, so a test can fill it in and press OK or Cancel. FileDialogAnswer,
    // when set, answers the file and folder choosers in their place (the
    // caption they show; "" for Cancel).
    static std::function<void(TFormTlsSettings&)> ShownHook;
    static std::function<QString(const QString& caption, bool folder)> FileDialogAnswer;

    // OK's click: checks the fields. The window closes when they are usable;
    // otherwise Problem says why and the field in question takes the focus.
    void TryAccept();
    // The fields into settings (the trusted certificates as the list holds them now).
    void ApplyTo(TSettings& settings) const;
    // The entry selected in the list of trusted certificates goes.
    void RemoveTrusted();

    QLineEdit* CaFileEdit = nullptr;
    QPushButton* CaFileButton = nullptr;   // chooses a file
    QPushButton* CaFolderButton = nullptr; // chooses a folder
    QLineEdit* CertificateEdit = nullptr;
    QPushButton* CertificateButton = nullptr;
    QLineEdit* KeyEdit = nullptr;
    QPushButton* KeyButton = nullptr;
    QLineEdit* ServerNameEdit = nullptr;
    QLineEdit* AlpnEdit = nullptr;
    QComboBox* MinVersionBox = nullptr; // "TLS 1.2", "TLS 1.3"
    QCheckBox* NoVerifyBox = nullptr;
    QListWidget* TrustedList = nullptr; // "host:port  fingerprint"
    QPushButton* RemoveButton = nullptr;
    QLabel* Problem = nullptr; // why OK did not close the window
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Choose(QLineEdit* edit, const QString& caption, bool folder);
    bool Refuse(QWidget* field, const std::string& reason);

    std::map<std::string, std::string> FTrusted;
    bool FShownHookRan = false;
    bool FCentred = false;
};

// Test seam of the question below: when set, it answers in place of the box.
extern std::function<TSecretsAnswer(const std::string& text, const std::string& caption, bool canTrust)>
    SecretsQuestionHook;

// The question before secrets go over a session whose certificate did not
// verify: Yes, No (the default: Enter, Esc and closing the box say no) and,
// with canTrust, "Trust This Certificate", which trusts it and sends. Without
// SecretsQuestionHook, YesNoBoxHook answers it as a yes-or-no question when
// that is set.
TSecretsAnswer AskSendingSecrets(const std::string& text, const std::string& caption, bool canTrust,
                                 QWidget* owner);
