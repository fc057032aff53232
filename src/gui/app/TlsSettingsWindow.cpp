// SPDX-License-Identifier: MIT
#include "gui/app/TlsSettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "core/app/TlsSetup.h"
#include "core/net/TlsTransport.h"
#include "core/net/TlsTrust.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

// Edits the TLS settings in a modal dialog, and separately asks the question that comes before
// secrets are sent. ShowTlsSettingsDialog builds the form from the settings; on OK, TryAccept
// checks the fields and keeps the dialog open at the first problem; ApplyTo copies the values out
// only after acceptance. The trusted certificates are edited in FTrusted, the form's own copy, so
// Cancel also undoes removals. The static hooks let a caller act on the shown form or answer in
// place of the file dialog and the question.
std::function<void(TFormTlsSettings&)> TFormTlsSettings::ShownHook;
std::function<QString(const QString& caption, bool folder)> TFormTlsSettings::FileDialogAnswer;
std::function<TSecretsAnswer(const std::string& text, const std::string& caption, bool canTrust)>
    SecretsQuestionHook;

namespace {

// Caps the height of the trusted list; entries beyond this many rows are reached by scrolling.
constexpr int TrustedListRows = 4;

// TryAccept and ApplyTo both read the file and server name fields through this, so the text stored
// is the text that was checked.
std::string Trimmed(const QString& text)
{
    return FromTyped(text.trimmed());
}

QLabel* FieldLabel(const QString& caption, QWidget* field, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    // The buddy is what makes the caption's & letter move the focus to the field.
    label->setBuddy(field);
    return label;
}

// A chooser button beside a field; Tab reaches it, the field's label names it.
QPushButton* ChooserButton(const QString& caption, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setAccessibleName(name);
    // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
    // the focused chooser instead of OK.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TFormTlsSettings::TFormTlsSettings(QWidget* owner, const TSettings& settings)
    : TNvForm(owner), FTrusted(settings.TrustedCertificates)
{
    setWindowTitle(QStringLiteral("TLS Settings"));
    auto* grid = new QGridLayout(this);
    // Moves on with the last widget of each line, through row++. A new line of fields must do so
    // exactly once, or widgets land on top of each other.
    int row = 0;

    CaFileEdit = new QLineEdit(ToDisplay(settings.TlsCaFile), this);
    CaFileEdit->setPlaceholderText(QStringLiteral("only the system's authorities"));
    CaFileButton = ChooserButton(QStringLiteral("File\u2026"), QStringLiteral("Choose a CA file"), this);
    CaFolderButton =
        ChooserButton(QStringLiteral("Folder\u2026"), QStringLiteral("Choose a CA folder"), this);
    auto* caButtons = new QHBoxLayout;
    caButtons->addWidget(CaFileButton);
    caButtons->addWidget(CaFolderButton);
    grid->addWidget(FieldLabel(QStringLiteral("C&A file or folder:"), CaFileEdit, this), row, 0);
    grid->addWidget(CaFileEdit, row, 1);
    grid->addLayout(caButtons, row++, 2);

    CertificateEdit = new QLineEdit(ToDisplay(settings.TlsClientCertificate), this);
    CertificateEdit->setPlaceholderText(QStringLiteral("none"));
    CertificateButton =
        ChooserButton(QStringLiteral("File\u2026"), QStringLiteral("Choose the client certificate"), this);
    grid->addWidget(FieldLabel(QStringLiteral("Client &certificate (PEM):"), CertificateEdit, this), row, 0);
    grid->addWidget(CertificateEdit, row, 1);
    grid->addWidget(CertificateButton, row++, 2, Qt::AlignLeft);

    KeyEdit = new QLineEdit(ToDisplay(settings.TlsClientKey), this);
    KeyEdit->setPlaceholderText(QStringLiteral("in the certificate's file"));
    KeyButton = ChooserButton(QStringLiteral("File\u2026"), QStringLiteral("Choose the client key"), this);
    grid->addWidget(FieldLabel(QStringLiteral("Client &key (PEM):"), KeyEdit, this), row, 0);
    grid->addWidget(KeyEdit, row, 1);
    grid->addWidget(KeyButton, row++, 2, Qt::AlignLeft);
    auto* keyNote = new QLabel(
        QStringLiteral("A key with a passphrase asks for it when it is first needed; it is never stored."),
        this);
    keyNote->setWordWrap(true);
    grid->addWidget(keyNote, row++, 1, 1, 2);

    ServerNameEdit = new QLineEdit(ToDisplay(settings.TlsServerName), this);
    ServerNameEdit->setPlaceholderText(QStringLiteral("the host typed"));
    grid->addWidget(FieldLabel(QStringLiteral("Server &name (SNI):"), ServerNameEdit, this), row, 0);
    grid->addWidget(ServerNameEdit, row++, 1, 1, 2);

    AlpnEdit = new QLineEdit(ToDisplay(settings.TlsAlpn), this);
    AlpnEdit->setPlaceholderText(QStringLiteral("none, e.g. h2,http/1.1"));
    grid->addWidget(FieldLabel(QStringLiteral("A&LPN protocols:"), AlpnEdit, this), row, 0);
    grid->addWidget(AlpnEdit, row++, 1, 1, 2);

    MinVersionBox = new QComboBox(this);
    MinVersionBox->addItem(QStringLiteral("TLS 1.2"));
    MinVersionBox->addItem(QStringLiteral("TLS 1.3"));
    // Index 0 is TLS 1.2 and index 1 is TLS 1.3; ApplyTo reads the box by the same numbers, so the
    // items cannot be reordered here alone.
    MinVersionBox->setCurrentIndex(TlsMinVersionOf(settings) == TTlsMinVersion::Tls13 ? 1 : 0);
    grid->addWidget(FieldLabel(QStringLiteral("Lowest TLS &version:"), MinVersionBox, this), row, 0);
    grid->addWidget(MinVersionBox, row++, 1, 1, 2, Qt::AlignLeft);

    NoVerifyBox = new QCheckBox(
        QStringLiteral("&Do not verify the server's certificate (every connection says so, and secrets go "
                       "without asking)"),
        this);
    NoVerifyBox->setChecked(settings.TlsNoVerify);
    grid->addWidget(NoVerifyBox, row++, 0, 1, 3);

    TrustedList = new QListWidget(this);
    TrustedList->setAccessibleName(QStringLiteral("Trusted certificates"));
    for (const auto& [key, fingerprint] : FTrusted) {
        auto* item = new QListWidgetItem(ToDisplay(key + "  " + fingerprint), TrustedList);
        // The visible text joins key and fingerprint, so the key is also kept by itself for
        // RemoveTrusted to erase by.
        item->setData(Qt::UserRole, ToDisplay(key));
        item->setToolTip(item->text());
    }
    // An empty list has no row to measure and sizeHintForRow gives -1, so the font height stands
    // in. With rows of 18 pixels the limit is 18 * 4 + 4 = 76.
    TrustedList->setMaximumHeight(TrustedList->sizeHintForRow(0) > 0
                                      ? TrustedList->sizeHintForRow(0) * TrustedListRows + 4
                                      : TrustedList->fontMetrics().height() * TrustedListRows + 4);
    RemoveButton =
        ChooserButton(QStringLiteral("&Remove"), QStringLiteral("Remove the selected certificate"), this);
    grid->addWidget(FieldLabel(QStringLiteral("&Trusted certificates:"), TrustedList, this), row, 0,
                    Qt::AlignTop);
    grid->addWidget(TrustedList, row, 1);
    grid->addWidget(RemoveButton, row++, 2, Qt::AlignTop | Qt::AlignLeft);

    Problem = new QLabel(this);
    Problem->setWordWrap(true);
    Problem->setObjectName(QStringLiteral("Problem"));
    QPalette problemPalette = Problem->palette();
    problemPalette.setColor(QPalette::WindowText, ReadableOn(palette().color(QPalette::Window),
                                                             {QColor(0xC0, 0x00, 0x00), Qt::red}));
    Problem->setPalette(problemPalette);
    Problem->hide();
    grid->addWidget(Problem, row++, 0, 1, 3);

    OkButton = new QPushButton(QStringLiteral("OK"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    CancelButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    grid->addLayout(buttons, row++, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);

    // This button and the folder button fill the same field, because the one setting takes either
    // a file or a folder.
    connect(CaFileButton, &QPushButton::clicked, this,
            [this] { Choose(CaFileEdit, QStringLiteral("CA File"), false); });
    connect(CaFolderButton, &QPushButton::clicked, this,
            [this] { Choose(CaFileEdit, QStringLiteral("CA Folder"), true); });
    connect(CertificateButton, &QPushButton::clicked, this,
            [this] { Choose(CertificateEdit, QStringLiteral("Client Certificate"), false); });
    connect(KeyButton, &QPushButton::clicked, this,
            [this] { Choose(KeyEdit, QStringLiteral("Client Key"), false); });
    connect(RemoveButton, &QPushButton::clicked, this, &TFormTlsSettings::RemoveTrusted);
    connect(OkButton, &QPushButton::clicked, this, &TFormTlsSettings::TryAccept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    RemoveButton->setEnabled(TrustedList->count() > 0);
}

void TFormTlsSettings::showEvent(QShowEvent* event)
{
    // A show event can come more than once in a form's life. The two flags keep the centring and
    // the hook to the first one, while the activation and the focus are repeated.
    TNvForm::showEvent(event);
    // Once the window has its frame, as the composer does.
    if (!FCentred) {
        FCentred = true;
        CenterOnScreen();
    }
    // Without a window manager nothing else gives the new window the keyboard.
    activateWindow();
    CaFileEdit->setFocus();
    if (ShownHook && !FShownHookRan) {
        // Set when the timer is queued, not when it fires, so another show event in between cannot
        // queue the hook twice. The hook is static and may be cleared before the timer fires,
        // hence the second test inside.
        FShownHookRan = true;
        // Once the modal loop runs, as a user would find the window.
        QTimer::singleShot(0, this, [this] {
            if (ShownHook)
                ShownHook(*this);
        });
    }
}

// Lets the user pick a path for edit, starting from the path already in it. FileDialogAnswer, when
// set, replaces the native dialog entirely.
void TFormTlsSettings::Choose(QLineEdit* edit, const QString& caption, bool folder)
{
    QString chosen;
    if (FileDialogAnswer)
        chosen = FileDialogAnswer(caption, folder);
    else if (folder)
        chosen = QFileDialog::getExistingDirectory(this, caption, edit->text());
    else
        chosen = QFileDialog::getOpenFileName(
            this, caption, edit->text(),
            QStringLiteral("PEM files (*.pem *.crt *.cer *.key);;All files (*)"));
    // A cancelled dialog gives an empty string, which must not wipe the field. The focus returns
    // to the field either way.
    if (!chosen.isEmpty())
        edit->setText(chosen);
    edit->setFocus();
}

// Takes the selected entry out of the form's copy and out of the list together; the settings
// follow only in ApplyTo.
void TFormTlsSettings::RemoveTrusted()
{
    QListWidgetItem* item = TrustedList->currentItem();
    if (item == nullptr)
        return;
    // The key has to be read before the item is deleted. Deleting a QListWidgetItem also takes it
    // out of its list, so the count below is already the new one.
    FTrusted.erase(FromTyped(item->data(Qt::UserRole).toString()));
    delete item;
    RemoveButton->setEnabled(TrustedList->count() > 0);
    TrustedList->setFocus();
}

// Shows the reason and puts the keyboard in the field to correct. It does not end the caller, so
// each use in TryAccept is followed by a return.
bool TFormTlsSettings::Refuse(QWidget* field, const std::string& reason)
{
    Problem->setText(ToDisplay(reason));
    Problem->show();
    field->setFocus();
    return false;
}

// Runs the checks in the order of the fields and stops at the first that fails, so one reason
// shows at a time. The settings are not touched here.
void TFormTlsSettings::TryAccept()
{
    const std::string caFile = Trimmed(CaFileEdit->text());
    const std::string certificate = Trimmed(CertificateEdit->text());
    const std::string key = Trimmed(KeyEdit->text());
    const std::string serverName = Trimmed(ServerNameEdit->text());
    std::string error;
    // An empty field means the system's authorities alone, so there is nothing to try out.
    // Otherwise the path is put to the test now, while the user can still correct it.
    if (!caFile.empty() && !PrepareTlsContext(caFile, error)) {
        Refuse(CaFileEdit, "The CA file or folder cannot be used: " + error + ".");
        return;
    }
    // A certificate alone is fine, as its file may hold the key too, and both fields empty means
    // no client certificate. Only a key alone is refused.
    if (certificate.empty() && !key.empty()) {
        Refuse(CertificateEdit, "A client key needs its certificate.");
        return;
    }
    if (!certificate.empty()) {
        // Only whether the files fit: a passphrase is asked when the key is first needed.
        const TIdentityLoad load = LoadTlsIdentity(certificate, key, nullptr);
        // Only the outcome Failed keeps the dialog open.
        if (load.Outcome == TIdentityLoad::Failed) {
            // The field to focus is picked from the wording of the error: "client key" in it leads
            // to KeyEdit, anything else to CertificateEdit. Rewording the errors of
            // LoadTlsIdentity can change which field gets the keyboard.
            Refuse(load.Error.find("client key") != std::string::npos ? KeyEdit : CertificateEdit,
                   "The client certificate cannot be used: " + load.Error + ".");
            return;
        }
    }
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
    // as a control character. With it, bytes from 0x80 up pass. An empty name skips the loop and
    // is accepted.
    for (char c : serverName)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '@') {
            Refuse(ServerNameEdit, "A server name holds no blanks, control characters, \"/\" or \"@\".");
            return;
        }
    // The parsed list serves only this check; ApplyTo stores the text, not the list.
    std::vector<std::string> alpn;
    if (!ParseAlpnList(FromTyped(AlpnEdit->text()), alpn, error)) {
        Refuse(AlpnEdit, "The ALPN protocols cannot be used: " + error + ".");
        return;
    }
    // A reason left from an earlier refused OK would otherwise still be marked as showing.
    Problem->hide();
    accept();
}

// Checks nothing itself, so it relies on TryAccept having passed for the same field contents.
void TFormTlsSettings::ApplyTo(TSettings& settings) const
{
    settings.TlsCaFile = Trimmed(CaFileEdit->text());
    settings.TlsClientCertificate = Trimmed(CertificateEdit->text());
    settings.TlsClientKey = Trimmed(KeyEdit->text());
    settings.TlsServerName = Trimmed(ServerNameEdit->text());
    // As typed, blanks after the commas and all: it reads back the same.
    settings.TlsAlpn = Trimmed(AlpnEdit->text());
    // The stored text is replaced when the chosen version differs from what it means, or when it
    // does not parse. The second test is needed because TlsMinVersionOf yields a version even for
    // text ParseTlsMinVersion rejects; if that happened to equal the choice, the unreadable text
    // would stay.
    const TTlsMinVersion version =
        MinVersionBox->currentIndex() == 1 ? TTlsMinVersion::Tls13 : TTlsMinVersion::Tls12;
    // A hand-written form of the same version stays as it was.
    if (TlsMinVersionOf(settings) != version || !ParseTlsMinVersion(settings.TlsMinVersion))
        settings.TlsMinVersion = TlsMinVersionText(version);
    settings.TlsNoVerify = NoVerifyBox->isChecked();
    settings.TrustedCertificates = FTrusted;
}

bool TFormTlsSettings::ShowTlsSettingsDialog(QWidget* parent, TSettings& settings)
{
    TFormTlsSettings form(parent, settings);
    form.adjustSize();
    // A form that is not accepted leaves before ApplyTo, so settings keeps every old value.
    if (form.exec() != QDialog::Accepted)
        return false;
    form.ApplyTo(settings);
    return true;
}

// ---- the question before secrets go -------------------------------------------

TSecretsAnswer AskSendingSecrets(const std::string& text, const std::string& caption, bool canTrust,
                                 QWidget* owner)
{
    // Asked first, so a set hook answers whatever canTrust says and no box opens.
    if (SecretsQuestionHook)
        return SecretsQuestionHook(text, caption, canTrust);
    // Without a certificate to trust, two answers are enough and the plain yes/no question serves.
    // A set YesNoBoxHook takes the same way even if canTrust is true, and then TrustCertificate
    // cannot be the answer.
    if (!canTrust || YesNoBoxHook)
        return AskYesNo(text, caption, owner) ? TSecretsAnswer::Yes : TSecretsAnswer::No;
    QMessageBox box(QMessageBox::Warning, ToDisplay(caption), ToDisplay(text),
                    QMessageBox::Yes | QMessageBox::No, owner);
    // By default a message box guesses whether its text is rich text; this shows any markup in it
    // literally.
    box.setTextFormat(Qt::PlainText);
    // The box owns the button. The pointer is kept because an added button has no standard button
    // value to compare with after exec.
    QPushButton* trust = box.addButton(QStringLiteral("&Trust This Certificate"), QMessageBox::AcceptRole);
    trust->setAccessibleDescription(
        QStringLiteral("Trust the server's certificate from now on by its fingerprint, and send"));
    // A key pressed in haste must not say yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Queued, so it runs once exec has shown the box and its event loop is turning.
    QTimer::singleShot(0, &box, [&box] { box.activateWindow(); });
    box.exec();
    if (box.clickedButton() == trust)
        return TSecretsAnswer::TrustCertificate;
    // Anything but the Yes button counts as No here, including Escape and closing the box.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? TSecretsAnswer::Yes : TSecretsAnswer::No;
}
