// SPDX-License-Identifier: MIT
#include "gui/GuiTest.h"

#include <QGuiApplication>

#include "gui/http/HttpRequest.h"
#include "gui/lib/DvAboutBox.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"

void GuiTest::SetUp()
{
    ResetSeams();
}

void GuiTest::TearDown()
{
    ResetSeams();
}

void GuiTest::ResetSeams()
{
    MessageBoxHook = nullptr;
    YesNoBoxHook = nullptr;
    InputDialogAnswer = nullptr;
    InputDialogShownHook = nullptr;
    AboutBoxShownHook = nullptr;
    OpenUrlHook = nullptr;
    TFormHttpRequest::ShownHook = nullptr;
    // A busy cursor a failed test left behind would stay for all the rest.
    while (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::restoreOverrideCursor();
}
