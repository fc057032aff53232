// SPDX-License-Identifier: MIT
// Connection > TLS Settings and Trust This Certificate in the window: the
// dialog's fields and what it refuses, the trusted certificates it lists and
// removes, the menu item and the question's third answer, the client key's
// passphrase asked masked, and the start options that hold for one start.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include "gui/app/MainFixture.h"
#include "gui/app/TlsSettingsWindow.h"
#include "support/TlsServer.h"

namespace {

class TlsSettingsWindow : public MainWindowFixture {
protected:
    bool Connect(const QString& target)
    {
        TypeLine(target);
        return FinishAttempt() && Window->Connected();
    }
    int Count(const std::string& prefix, TColour colour, int from = 0) const
    {
        int n = 0;
        for (const TLoggedLine& line : Lines(from))
            n += StartsWith(line.Text, prefix) && line.Colour == colour;
        return n;
    }

    TestPki Pki;
};

TEST_F(TlsSettingsWindow, FieldsAreSavedRefusedWhereTheyCannotWorkAndTrustedCertificatesRemoved)
{
    const TTestCert client = Pki.IssueClient("alice", "pass phrase");
    TFormLintrel& w = Open();
    w.Settings.TrustedCertificates = {{"a.test:1", "AA:AA"}, {"b.test:2", "BB:BB"}};
    std::vector<std::string> refusals;
    bool shown = false;
    TFormTlsSettings::ShownHook = [&](TFormTlsSettings& form) {
        shown = true;
        EXPECT_EQ(form.windowTitle(), QStringLiteral("TLS Settings"));
        EXPECT_EQ(form.TrustedList->count(), 2);
        EXPECT_EQ(form.MinVersionBox->currentText(), QStringLiteral("TLS 1.2"));
        // A CA path that is not there: refused, the window stays.
        form.CaFileEdit->setText(QString::fromStdString(Home.File("missing.pem")));
        form.OkButton->click();
        ASSERT_TRUE(form.isVisible());
        ASSERT_FALSE(form.Problem->isHidden());
        refusals.push_back(form.Problem->text().toStdString());
        // The chooser fills the field in.
        TFormTlsSettings::FileDialogAnswer = [&](const QString&, bool folder) {
            return folder ? QString() : QString::fromStdString(Pki.CaFile());
        };
        form.CaFolderButton->click(); // cancelled: the field keeps its text
        EXPECT_EQ(form.CaFileEdit->text().toStdString(), Home.File("missing.pem"));
        form.CaFileButton->click();
        EXPECT_EQ(form.CaFileEdit->text().toStdString(), Pki.CaFile());
        // A key without its certificate, then a key of another certificate.
        form.KeyEdit->setText(QString::fromStdString(Pki.IssueClient("carol").KeyFile));
        form.OkButton->click();
        refusals.push_back(form.Problem->text().toStdString());
        form.CertificateEdit->setText(QString::fromStdString(Pki.IssueClient("bob").CertFile));
        form.OkButton->click();
        refusals.push_back(form.Problem->text().toStdString());
        EXPECT_EQ(form.focusWidget(), form.KeyEdit);
        // A locked key is fine: its passphrase is asked when it is needed.
        form.CertificateEdit->setText(QString::fromStdString(client.CertFile));
        form.KeyEdit->setText(QString::fromStdString(client.KeyFile));
        form.AlpnEdit->setText(QStringLiteral("h2,,x"));
        form.OkButton->click();
        refusals.push_back(form.Problem->text().toStdString());
        EXPECT_EQ(form.focusWidget(), form.AlpnEdit);
        form.AlpnEdit->setText(QStringLiteral(" h2, http/1.1 "));
        form.ServerNameEdit->setText(QStringLiteral("service test"));
        form.OkButton->click();
        refusals.push_back(form.Problem->text().toStdString());
        form.ServerNameEdit->setText(QStringLiteral("service.test"));
        form.MinVersionBox->setCurrentIndex(1);
        form.NoVerifyBox->setChecked(true);
        form.TrustedList->setCurrentRow(0);
        form.RemoveButton->click();
        EXPECT_EQ(form.TrustedList->count(), 1);
        form.OkButton->click();
        EXPECT_FALSE(form.isVisible());
    };
    Item(cmTlsSettings)->trigger();
    ASSERT_TRUE(shown);
    ASSERT_EQ(refusals.size(), 5u);
    EXPECT_EQ(refusals[0].rfind("The CA file or folder cannot be used: the CA file " +
                                    Home.File("missing.pem") + " cannot be read: No such file or directory",
                                0),
              0u)
        << refusals[0];
    EXPECT_EQ(refusals[1], "A client key needs its certificate.");
    EXPECT_NE(refusals[2].find("does not belong to the certificate"), std::string::npos) << refusals[2];
    EXPECT_EQ(refusals[3], "The ALPN protocols cannot be used: an empty protocol name in the ALPN list.");
    EXPECT_NE(refusals[4].find("A server name holds no blanks"), std::string::npos) << refusals[4];

    EXPECT_EQ(w.Settings.TlsCaFile, Pki.CaFile());
    EXPECT_EQ(w.Settings.TlsClientCertificate, client.CertFile);
    EXPECT_EQ(w.Settings.TlsClientKey, client.KeyFile);
    EXPECT_EQ(w.Settings.TlsServerName, "service.test");
    EXPECT_EQ(w.Settings.TlsAlpn, "h2, http/1.1");
    EXPECT_EQ(w.Settings.TlsMinVersion, "1.3");
    EXPECT_TRUE(w.Settings.TlsNoVerify);
    EXPECT_EQ(w.Settings.TrustedCertificates, (std::map<std::string, std::string>{{"b.test:2", "BB:BB"}}));
    EXPECT_TRUE(Asked.empty()) << "no passphrase is asked in the dialog";

    // Saved in their sections, and shown again at the next start; Cancel
    // changes nothing.
    Close();
    const std::string ini = ReadIni();
    EXPECT_NE(ini.find("[TLS]\nCAFile=" + Pki.CaFile() + "\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("MinVersion=1.3\nNoVerify=true\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[TrustedCertificates]\nb.test:2=BB:BB\n"), std::string::npos) << ini;
    TFormLintrel& again = Open();
    TFormTlsSettings::ShownHook = [&](TFormTlsSettings& form) {
        EXPECT_EQ(form.ServerNameEdit->text(), QStringLiteral("service.test"));
        EXPECT_EQ(form.MinVersionBox->currentIndex(), 1);
        EXPECT_TRUE(form.NoVerifyBox->isChecked());
        form.ServerNameEdit->setText(QStringLiteral("changed.test"));
        form.CancelButton->click();
    };
    const TSettings before = again.Settings;
    Item(cmTlsSettings)->trigger();
    EXPECT_EQ(again.Settings, before);
}

TEST_F(TlsSettingsWindow, TrustThisCertificateFromTheMenuAndFromTheQuestion)
{
    LoopbackTlsServer server(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true));
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());
    TFormLintrel& w = Open();
    EXPECT_FALSE(Item(cmTrustCertificate)->isEnabled());
    ASSERT_TRUE(Connect(QStringLiteral("tls://127.0.0.1:%1").arg(server.Port())));
    ASSERT_TRUE(RunUntil([&] { return Item(cmTrustCertificate)->isEnabled(); }, 5000));
    Item(cmTrustCertificate)->trigger();
    EXPECT_EQ(
        Count("Trusted the certificate of " + where + " by its SHA-256 fingerprint ", w.Settings.Connect), 1);
    EXPECT_FALSE(Item(cmTrustCertificate)->isEnabled());
    Item(cmDisconnect)->trigger();

    // Verified by its fingerprint now: the login goes without a question.
    int mark = LogCount();
    ASSERT_TRUE(Connect(QStringLiteral("tls://alice:s3cret@127.0.0.1:%1").arg(server.Port())));
    ASSERT_TRUE(server.WaitForBytes(25));
    EXPECT_EQ(server.Received(), "USER alice\r\nPASS s3cret\r\n");
    EXPECT_TRUE(Questions.empty());
    EXPECT_EQ(Count("Certificate verified: its SHA-256 fingerprint is the one trusted for " + where,
                    w.Settings.Connect, mark),
              1);
    EXPECT_FALSE(Item(cmTrustCertificate)->isEnabled());
    Item(cmDisconnect)->trigger();

    // Another server: the question offers the third answer, which trusts and sends.
    LoopbackTlsServer other(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true));
    std::vector<bool> offered;
    SecretsQuestionHook = [&](const std::string& text, const std::string& caption, bool canTrust) {
        offered.push_back(canTrust);
        EXPECT_EQ(caption, "Lintrel Client");
        EXPECT_NE(text.find("self-signed certificate"), std::string::npos) << text;
        return TSecretsAnswer::TrustCertificate;
    };
    mark = LogCount();
    ASSERT_TRUE(Connect(QStringLiteral("tls://alice:s3cret@127.0.0.1:%1").arg(other.Port())));
    ASSERT_TRUE(other.WaitForBytes(25));
    EXPECT_EQ(offered, std::vector<bool>{true});
    EXPECT_EQ(w.Settings.TrustedCertificates.size(), 2u);
    EXPECT_EQ(Count("Trusted the certificate of 127.0.0.1:" + std::to_string(other.Port()),
                    w.Settings.Connect, mark),
              1);

    // Kept at exit.
    Close();
    EXPECT_NE(ReadIni().find("[TrustedCertificates]\n127.0.0.1:"), std::string::npos) << ReadIni();
}

TEST_F(TlsSettingsWindow, TheQuestionsThirdButtonTrustsAndNoIsTheDefault)
{
    YesNoBoxHook = nullptr;
    struct TCase {
        const char* Name;
        std::function<void(QMessageBox&)> Press;
        TSecretsAnswer Answer;
    };
    const TCase cases[] = {
        {"Trust",
         [](QMessageBox& box) {
             for (QAbstractButton* button : box.buttons())
                 if (button->text() == QStringLiteral("&Trust This Certificate"))
                     button->click();
         },
         TSecretsAnswer::TrustCertificate},
        {"Yes", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, TSecretsAnswer::Yes},
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, TSecretsAnswer::No},
        {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, TSecretsAnswer::No},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        int buttons = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            buttons = static_cast<int>(box->buttons().size());
            EXPECT_EQ(box->text(), QStringLiteral("The reason\r\n\r\nSend anyway?"));
            tc.Press(*box);
        });
        EXPECT_EQ(AskSendingSecrets("The reason\r\n\r\nSend anyway?", "Lintrel Client", true, nullptr),
                  tc.Answer);
        EXPECT_EQ(buttons, 3);
    }
}

TEST_F(TlsSettingsWindow, TheClientKeysPassphraseIsAskedMaskedAndNeverStored)
{
    const std::string passphrase = "open sesame";
    const TTestCert client = Pki.IssueClient("alice", passphrase);
    WriteIni("[TLS]\nClientCertificate=" + client.CertFile + "\nClientKey=" + client.KeyFile + "\n");
    OpenSslServer server(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}),
                         {"-Verify", "1", "-verify_return_error", "-CAfile", Pki.CaFile()});
    if (!server.Started())
        GTEST_SKIP() << "openssl s_server could not be started";
    TFormLintrel& w = Open();
    w.Controller->PrepareConnector = [this](TNetConnectorIrc& c) { c.ExtraCaFile = Pki.CaFile(); };
    Answers.push_back({true, passphrase});
    ASSERT_TRUE(Connect(QStringLiteral("tls://localhost:%1").arg(server.Port())));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Prompt, "Passphrase for the client key " + client.KeyFile + ":");
    EXPECT_TRUE(Asked[0].Masked);
    EXPECT_EQ(Asked[0].Value, "");
    ASSERT_TRUE(WaitForEntry("Client certificate sent: CN = alice, O = Lintrel Tests"));
    TypeLine(QStringLiteral("hello\\n"));
    ASSERT_TRUE(WaitForEntry("olleh"));
    Close();
    EXPECT_EQ(ReadIni().find(passphrase), std::string::npos);
    EXPECT_EQ(ReadFile(Home.File("Logs/Lintrel.log")).find(passphrase), std::string::npos);
}

TEST_F(TlsSettingsWindow, StartOptionsHoldForThisStartOnly)
{
    LoopbackTlsServer server(Pki.Issue("localhost", {"localhost"}, {"127.0.0.1"}, true));
    TStartOptions start;
    start.TlsNoVerify = true;
    start.TlsServerName = "localhost";
    TFormLintrel& w = Open(start);
    ASSERT_TRUE(Connect(QStringLiteral("tls://alice:s3cret@127.0.0.1:%1").arg(server.Port())));
    ASSERT_TRUE(server.WaitForBytes(25));
    EXPECT_EQ(server.ServerName(), "localhost");
    EXPECT_EQ(Count(TlsNotVerifiedText, w.Settings.Error), 1);
    EXPECT_TRUE(Questions.empty()) << "not verifying was the user's own choice";
    EXPECT_FALSE(Item(cmTrustCertificate)->isEnabled());
    Close();
    const std::string ini = ReadIni();
    EXPECT_EQ(ini.find("NoVerify"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("ServerName"), std::string::npos) << ini;
}

} // namespace
