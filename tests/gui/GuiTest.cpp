// SPDX-License-Identifier: MIT
#include "gui/GuiTest.h"

#include <QGuiApplication>

#include "gui/app/ProxyDialog.h"
#include "gui/app/TlsSettingsWindow.h"
#include "gui/http/HttpRequest.h"
#include "gui/lib/DvAboutBox.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/NvListBox.h"

// Builds a fixed dark palette, so that colours in a test do not depend on the desktop's theme.
QPalette DarkPalette()
{
    QPalette p;
    const QColor text(0xE6, 0xE6, 0xE6);
    // Active and Inactive get the same colours, so a window looks alike with and without focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        p.setColor(group, QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Link, QColor(0x6C, 0xB4, 0xFF));
        p.setColor(group, QPalette::Highlight, QColor(0x2F, 0x65, 0xCA));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
        p.setColor(group, QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
        p.setColor(group, QPalette::ToolTipText, text);
    }
    // The loop leaves Disabled out. Only these three text roles are set for it; its other roles
    // keep what the default palette gave them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

// The hooks outlive a single test, so they are cleared before it too, in case something was set
// outside this fixture.
void GuiTest::SetUp()
{
    ResetSeams();
}

// GoogleTest runs this after a failed assertion as well, so a hook that refers to a test's locals
// does not stay set once they are gone.
void GuiTest::TearDown()
{
    ResetSeams();
}

// A hook added elsewhere needs its line here, or its value carries over into the next test.
void GuiTest::ResetSeams()
{
    MessageBoxHook = nullptr;
    YesNoBoxHook = nullptr;
    InputDialogAnswer = nullptr;
    InputDialogShownHook = nullptr;
    FontDialogAnswer = nullptr;
    FontDialogShownHook = nullptr;
    TNvListBox::ReaderEventHook = nullptr;
    AboutBoxShownHook = nullptr;
    OpenUrlHook = nullptr;
    TFormHttpRequest::ShownHook = nullptr;
    TFormProxy::ShownHook = nullptr;
    TFormTlsSettings::ShownHook = nullptr;
    TFormTlsSettings::FileDialogAnswer = nullptr;
    SecretsQuestionHook = nullptr;
    // A busy cursor a failed test left behind would stay for all the rest.
    while (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}
