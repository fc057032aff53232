// SPDX-License-Identifier: MIT
#include "gui/app/ProxyDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "core/lib/DvLib.h"
#include "gui/lib/TextCodec.h"

// Edits the proxy settings in a modal dialog and writes them back only after OK. The constructor
// fills the fields from the settings, KindChanged enables those the chosen kind uses, and Accept
// checks them and copies them into the form's plain members. ShowProxyDialog drives the whole: it
// runs the form, compares the accepted members with the old settings to decide what becomes of
// this run's password, and only then overwrites the settings.
std::function<void(TFormProxy&)> TFormProxy::ShownHook;

namespace {

// Row i of KindBox shows KindCaptions[i] and stands for Kinds[i], so both arrays must keep the
// same order and length. The constructor also names row 2 by number, for Socks4.
constexpr TProxyKind Kinds[] = {TProxyKind::None, TProxyKind::Socks5, TProxyKind::Socks4a, TProxyKind::Http};
const char* const KindCaptions[] = {"None: connect directly", "SOCKS5", "SOCKS4a", "HTTP CONNECT"};

} // namespace

TFormProxy::TFormProxy(QWidget* owner, const TSettings& settings, bool havePassword) : TNvForm(owner)
{
    setWindowTitle(QStringLiteral("Proxy"));
    auto* form = new QFormLayout;
    KindBox = new TNvComboBox(this);
    for (const char* caption : KindCaptions)
        KindBox->addItem(QString::fromUtf8(caption));
    // Row 0, None, stays selected when the loop finds no match.
    int kindIndex = 0;
    for (int i = 0; i < int(std::size(Kinds)); ++i)
        if (Kinds[i] == settings.ProxyType)
            kindIndex = i;
    // SOCKS4 comes only from the environment; the dialog offers SOCKS4a for it.
    if (settings.ProxyType == TProxyKind::Socks4)
        kindIndex = 2;
    KindBox->setCurrentIndex(kindIndex);
    HostEdit = new TNvEdit(this);
    HostEdit->setText(ToDisplay(settings.ProxyHost));
    PortEdit = new TNvEdit(this);
    PortEdit->setText(QString::number(settings.ProxyPort));
    UserEdit = new TNvEdit(this);
    UserEdit->setText(ToDisplay(settings.ProxyUser));
    PasswordEdit = new TNvEdit(this);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The field is empty even when a password is held, so the placeholder has to tell the two
    // cases apart.
    PasswordEdit->setPlaceholderText(havePassword
                                         ? QStringLiteral("given for this run; type to change it")
                                         : QStringLiteral("asked for when needed; kept for this run only"));
    RemoteNamesBox = new QCheckBox(QStringLiteral("The proxy looks up the server's &name"), this);
    RemoteNamesBox->setChecked(settings.ProxyRemoteNames);

    const auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        return l;
    };
    form->addRow(label("&Kind:", KindBox), KindBox);
    form->addRow(label("&Host:", HostEdit), HostEdit);
    form->addRow(label("&Port:", PortEdit), PortEdit);
    form->addRow(label("&User name:", UserEdit), UserEdit);
    form->addRow(label("Pass&word:", PasswordEdit), PasswordEdit);
    form->addRow(QString(), RemoteNamesBox);

    Problem = new QLabel(this);
    Problem->setWordWrap(true);
    Problem->hide();

    OkButton = new TNvButton(this);
    OkButton->setText(QStringLiteral("OK"));
    OkButton->setDefault(true);
    CancelButton = new TNvButton(this);
    CancelButton->setText(QStringLiteral("Cancel"));
    connect(OkButton, &QPushButton::clicked, this, [this] { Accept(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Problem);
    layout->addLayout(buttons);
    // Connected after the box has its first index, so the direct call below is what sets the
    // fields' initial state.
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    KindChanged();
    resize(std::max(sizeHint().width(), 420), sizeHint().height());
}

void TFormProxy::KindChanged()
{
    // A box with nothing selected has index -1; the clamp turns that into row 0, so the array is
    // not read out of range.
    const TProxyKind kind = Kinds[std::clamp(KindBox->currentIndex(), 0, int(std::size(Kinds)) - 1)];
    const bool any = kind != TProxyKind::None;
    // A disabled field keeps its text, so switching to None and back loses nothing typed.
    for (QWidget* w :
         {static_cast<QWidget*>(HostEdit), static_cast<QWidget*>(PortEdit), static_cast<QWidget*>(UserEdit)})
        w->setEnabled(any);
    // SOCKS4a has no password and always sends the name; HTTP always does.
    PasswordEdit->setEnabled(kind == TProxyKind::Socks5 || kind == TProxyKind::Http);
    RemoteNamesBox->setEnabled(kind == TProxyKind::Socks5);
}

bool TFormProxy::Accept()
{
    // Everything is read into locals first. The members change only once the checks have passed,
    // so a refused OK leaves them as they were.
    const TProxyKind kind = Kinds[std::clamp(KindBox->currentIndex(), 0, int(std::size(Kinds)) - 1)];
    const std::string host = FromTyped(HostEdit->text().trimmed());
    std::int32_t port = 0;
    const std::string portText = FromTyped(PortEdit->text().trimmed());
    QString problem;
    // None needs neither host nor port, so nothing is checked for it. Otherwise a missing host is
    // reported before a bad port; ports 1 and 65535 pass, 0 and 65536 do not.
    if (kind != TProxyKind::None) {
        if (host.empty())
            problem = QStringLiteral("The proxy needs a host.");
        else if (!TryStrToInt(portText, port) || port < 1 || port > 65535)
            problem = QStringLiteral("The port is a number from 1 to 65535.");
    }
    if (!problem.isEmpty()) {
        Problem->setText(problem);
        Problem->show();
        return false;
    }
    Kind = kind;
    // The port was range-checked only for a real proxy. Unchecked, the narrowing cast would turn
    // 70000 into 4464.
    if (kind != TProxyKind::None) {
        Host = host;
        Port = static_cast<std::uint16_t>(port);
    }
    // Unlike host and port, these are not trimmed: a blank may belong to a user name or password.
    User = FromTyped(UserEdit->text());
    Password = FromTyped(PasswordEdit->text());
    RemoteNames = RemoteNamesBox->isChecked();
    accept();
    return true;
}

bool TFormProxy::ShowProxyDialog(QWidget* owner, TSettings& settings, TReachPlanner& reach)
{
    TFormProxy form(owner, settings, reach.HasProxyPassword());
    // Where the other boxes of the program open.
    form.CenterOnScreen();
    // Queued before exec, which blocks until the dialog closes; the timer fires inside its event
    // loop. The lambda holds its own copy of the hook.
    if (ShownHook)
        QTimer::singleShot(0, &form, [&form, hook = ShownHook] { hook(form); });
    if (form.exec() != QDialog::Accepted)
        return false;
    // A password belongs to one user of one proxy.
    const bool samePlace = form.Kind == settings.ProxyType && form.User == settings.ProxyUser &&
                           (form.Kind == TProxyKind::None ||
                            (form.Host == settings.ProxyHost && form.Port == settings.ProxyPort));
    // A typed password wins in every case. With the field empty, the held one survives only if
    // samePlace is true: moving the port from 1080 to 1081 forgets it, changing RemoteNames alone
    // keeps it. The comparison needs the old settings, so it comes before they are overwritten.
    if (!form.Password.empty())
        reach.SetProxyPassword(form.Password);
    else if (!samePlace)
        reach.ForgetProxyPassword();
    // Must follow SetProxyPassword, as the string holds only zero characters afterwards.
    std::fill(form.Password.begin(), form.Password.end(), '\0');
    form.PasswordEdit->clear();
    settings.ProxyType = form.Kind;
    // None leaves the stored host and port alone, so the dialog can show them again next time.
    if (form.Kind != TProxyKind::None) {
        settings.ProxyHost = form.Host;
        settings.ProxyPort = form.Port;
    }
    settings.ProxyUser = form.User;
    settings.ProxyRemoteNames = form.RemoteNames;
    return true;
}
