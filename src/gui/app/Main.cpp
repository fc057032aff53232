// SPDX-License-Identifier: MIT
#include "gui/app/Main.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

#include "core/app/Stats.h"
#include "core/net/ServerConnectors.h"
#include "gui/app/ConnectorWatch.h"
#include "gui/app/LogRendering.h"
#include "gui/http/HttpRequest.h"
#include "gui/lib/DvAboutBox.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/MainIcon.h"
#include "gui/lib/TextCodec.h"

// ---- menu tables ------------------------------------------------------------

const TNvMenuEntry MainMenuItems[5] = {
    {cmAbout, 0x0070, 0, 0, "&About..."},      {0, 0, 0, 0, "-"},
    {cmStats, 0x800D, 0, 0, "&Show Stats..."}, {0, 0, 0, 0, "-"},
    {cmQuit, 0x8051, 0, 0, "&Quit"},
};

const TNvMenuEntry ConnectionMenuItems[5] = {
    {cmDisconnect, 0x4057, 0, 0, "&Disconnect"}, {cmReconnect, 0x4052, 0, 0, "&Reconnect"}, {0, 0, 0, 0, "-"},
    {cmUdp, 0x0076, nmfRadioItem, 0, "&UDP"},    {cmTcp, 0x0077, nmfRadioItem, 0, "&TCP"},
};

const TNvMenuEntry OptionsMenuItems[6] = {
    {cmClearLogOnConnect, 0, 0, 0, "&Clear Log on Connect"},
    {cmCrLfTerminated, 0, 0, 0, "CR/LF &Terminated Commands"},
    {0, 0, 0, 0, "-"},
    {cmShowTimePanel, 0, 0, 0, "Show Time Panel"},
    {cmDeltaTime, 0, 0, 0, "Show &Delta Time"},
    {cmLogFont, 0, 0, 0, "Change Log Font..."},
};

const TNvMenuEntry LoginMenuItems[8] = {
    {cmHttpRequest, 0x4048, 0, 0, "HTTP Request..."},
    {0, 0, 0, 0, "-"},
    {cmFtpLogin, 0, 0, 0, "FTP Login..."},
    {cmIrcLogin, 0, 0, 0, "IRC Login..."},
    {0, 0, 0, 0, "-"},
    {cmSourcePing, 0, 0, 0, "Source Ping"},
    {cmSourceInfo, 0, 0, 0, "Source Info"},
    {cmSourceChallenge, 0, 0, 0, "Source Challenge"},
};

std::string MainCaption(const TLocaleFormats& locale)
{
    return CaptionPrefix + FormatBuildDate(LintrelBuildDate, true, locale);
}

std::string ConnectHint(std::uint16_t port, std::uint8_t protocol)
{
    return "Please enter the server address you wish to connect to | Port is set to " + std::to_string(port) +
           " | " + ProtocolDescription(protocol);
}

namespace {

constexpr Qt::KeyboardModifiers ShiftStateMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The shift state as a whole set; the keypad flag is no shift key.
Qt::KeyboardModifiers ShiftState(const QKeyEvent& event)
{
    return event.modifiers() & ShiftStateMask;
}

TAboutDocuments AboutDocuments(const std::string& exeFolder)
{
    TAboutDocuments docs;
    docs.Readme = DocumentPath(exeFolder, "readme.txt");
    docs.Changelog = DocumentPath(exeFolder, "changelog.txt");
    docs.ReadmeFound = !FindDocumentFile(exeFolder, "readme.txt").empty();
    return docs;
}

} // namespace

// ---- start-up and shutdown --------------------------------------------------

TFormLintrel::TFormLintrel(QWidget* owner, const TStartOptions& start)
    : TNvForm(owner), Placement(*this), Locale(LocaleFormatsFromSystem()), FStartTarget(start.Target)
{
    MakeMainWindow();

    // The window's caption is the application's title too. Not as Qt's
    // display name: the window system would append that to the caption of
    // every other window, the message and input boxes included.
    setWindowTitle(ToDisplay(MainCaption(Locale)));
    setWindowIcon(MainIcon());

    CreateControls();

    HexPrefix = "0x";
    Paths = AppPathsFromEnvironment();

    EventLog = std::make_unique<TEventLog>();
    Intake = std::make_unique<TLogIntake>(*EventLog, *Rows, Paths.AppFolder, Locale);
    Settings.RecentCommands.clear();

    LoadSettings(Settings, Paths.IniFile, Placement);
    FStartOverrides.Apply(start, Settings);
    // The recall position starts after the loaded list, the counters at 0 and
    // the receive dump writer exists when dumps are on.
    Controller = std::make_unique<TConnectionController>(Settings, *Intake, *this);
    Watch = std::make_unique<TConnectorWatch>(*Controller);
    Watch->OnMorePending = [this] { FDrainTimer.start(); };

    CommandLine->SetColors(QColorFromColour(Settings.Back), QColorFromColour(Settings.Send));
    LogList->SetBackgroundColor(QColorFromColour(Settings.Back));

    TickMenuItems();

    Renderer = std::make_unique<TLogRenderer>(*EventLog, Settings, Locale);
    ApplyLogFont();
    Renderer->CreateMarkPen();

    Intake->PrepareLogFiles();
    Intake->AddLogText(Settings.Connect, ConnectHint(Settings.LastPort, Settings.ActiveProtocol), lfTimeMark,
                       0);
    Intake->AddLogText(SeparatorColour, "-", 0, 0);

    CommandLine->setFocus();
}

TFormLintrel::~TFormLintrel()
{
    FPollTimer.stop();
    FDrainTimer.stop();
    // The window still exists: its placement is read from it.
    SaveSettings(FStartOverrides.ForSaving(Settings), Paths.IniFile, Placement);
    Controller->RecvDump.reset();
    // No notifier may outlive the descriptors it watches.
    Watch.reset();
    // Frees the connector without a log entry.
    Controller.reset();
    Intake.reset(); // writes what is still gathered and closes the log files
    if (!FreeLogOnClose)
        EventLog->AbandonStorage();
    LogList->OnDrawItem = nullptr;
    LogList->ItemTextSource = nullptr;
    LogList->OnKeyDown = nullptr;
    CommandLine->OnKeyDown = nullptr;
    OnKeyPreview = nullptr;
    Renderer.reset();
    FBusy.clear();
}

void TFormLintrel::CreateControls()
{
    OnKeyPreview = [this](QKeyEvent& event) { return FormKeyDown(event); };

    const QFont fixedFont = CreateQFontFromSpec(CommandLineFontSpec);

    CommandLine = new TNvEdit(this);
    CommandLine->setFont(fixedFont);
    CommandLine->setFrame(false);
    CommandLine->setTextMargins(3, 2, 3, 2);
    CommandLine->OnKeyDown = [this](QKeyEvent& event) { return CommandLineKeyDown(event); };

    LogList = new TNvListBox(this);
    Rows = std::make_unique<TLogListRows>(*LogList);
    LogList->setFont(fixedFont);
    LogList->setFrameShape(QFrame::NoFrame);
    LogList->OnDrawItem = [this](QPainter& painter, int index, const QRect& rect, bool selected) {
        if (Renderer && EventLog && index >= 0 && index < EventLog->Count())
            Renderer->DrawLogItem(painter, index, rect, selected);
    };
    LogList->ItemTextSource = [this](int index) -> std::string_view {
        if (EventLog && index >= 0 && index < EventLog->Count())
            return LogRowText(EventLog->Entry(index).Text);
        return {};
    };
    LogList->OnKeyDown = [this](QKeyEvent& event) { return LogListKeyDown(event); };
    connect(LogList, &TNvListBox::DoubleClicked, this, &TFormLintrel::LogListDblClick);

    MainMenu = new TNvMainMenu(this);
    const auto click = [this](QAction* item) { MenuItemClick(item); };
    MainMenu->AddMenu(QStringLiteral("&Main"), MainMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Connection"), ConnectionMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Options"), OptionsMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Login"), LoginMenuItems, click);
    SetMainMenu(MainMenu);

    FPollTimer.setInterval(PollIntervalMs);
    connect(&FPollTimer, &QTimer::timeout, this, &TFormLintrel::PollTick);
    FDrainTimer.setInterval(0);
    FDrainTimer.setSingleShot(true);
    connect(&FDrainTimer, &QTimer::timeout, this, &TFormLintrel::PollTick);

    FormResize();
}

void TFormLintrel::SetChecked(int id, bool checked)
{
    TNvMainMenu::SetItemChecked(MainMenu->FindItem(id), checked);
}

void TFormLintrel::TickMenuItems()
{
    // The option items always show their box, ticked or not.
    for (int id = cmClearLogOnConnect; id <= cmDeltaTime; ++id)
        if (QAction* item = MainMenu->FindItem(id))
            item->setCheckable(true);
    SetChecked(cmUdp, Settings.ActiveProtocol == 0);
    SetChecked(cmTcp, Settings.ActiveProtocol == 1);
    SetChecked(cmClearLogOnConnect, Settings.ClearLogOnConnect);
    SetChecked(cmCrLfTerminated, Settings.CRLFTerminateCommands);
    SetChecked(cmShowTimePanel, Settings.ShowTimePanel);
    SetChecked(cmDeltaTime, Settings.DisplayDeltaTime);
}

void TFormLintrel::ApplyLogFont()
{
    LogList->SetItemHeight(Renderer->SetLogFont(Settings.Font));
    Intake->SetCharWidth(Renderer->CharWidth);
    Intake->SetTextOffset(Renderer->TextOffset());
}

// ---- layout -----------------------------------------------------------------

void TFormLintrel::resizeEvent(QResizeEvent* event)
{
    TNvForm::resizeEvent(event);
    FormResize();
}

void TFormLintrel::FormResize()
{
    if (CommandLine == nullptr || LogList == nullptr)
        return;
    const QRect client = ClientRect();
    const int lineHeight = CommandLine->sizeHint().height();
    const int listHeight = std::max(0, client.height() - lineHeight);
    LogList->setGeometry(client.x(), client.y(), client.width(), listHeight);
    CommandLine->setGeometry(client.x(), client.y() + listHeight, client.width(), lineHeight);
    LogList->Invalidate();
}

void TFormLintrel::showEvent(QShowEvent* event)
{
    TNvForm::showEvent(event);
    Placement.FitFrameOnFirstShow();
    // Without a window manager nothing else would give this window the keys.
    activateWindow();
    CommandLine->setFocus();
    if (FStartTarget) {
        // Once the start-up lines stand and the window runs, as a user would type it.
        QTimer::singleShot(0, this, [this, target = *FStartTarget] { SubmitStartTarget(target); });
        FStartTarget.reset();
    }
}

void TFormLintrel::TakeFocusBack()
{
    if (!isVisible())
        return;
    // Back to the control that had the keys before the dialog, as a
    // reactivated window does; the command line when there was none.
    QWidget* last = focusWidget();
    activateWindow();
    if (last == nullptr || last == this || last == MainMenu)
        last = CommandLine;
    last->setFocus();
}

// ---- menu commands ----------------------------------------------------------

void TFormLintrel::MenuItemClick(QAction* item)
{
    if (const TNvMenuEntry* row = MenuEntryOf(item))
        ExecuteMenuCommand(row->Id);
}

void TFormLintrel::ExecuteMenuCommand(int id)
{
    switch (id) {
    case cmAbout:
        ShowAboutBox(this, LintrelBuildDate, LintrelProduct, AboutDocuments(Paths.ExeFolder));
        TakeFocusBack();
        break;
    case cmStats:
        ShowMessageBox(BuildStatsText(*Controller, Settings, Locale), LintrelProduct, MB_OK, this);
        TakeFocusBack();
        break;
    case cmQuit:
        close();
        break;
    case cmDisconnect:
        Controller->CloseConnection();
        break;
    case cmReconnect:
        if (Controller->Idle() && !Settings.LastServer.empty())
            Controller->ConnectTo(Settings.LastServer, Settings.LastPort);
        break;
    case cmUdp:
    case cmTcp:
        SetChecked(id, true);
        Settings.ActiveProtocol = id == cmUdp ? 0 : 1;
        FStartOverrides.ProtocolChosen();
        break;
    case cmClearLogOnConnect:
        Settings.ClearLogOnConnect = !Settings.ClearLogOnConnect;
        SetChecked(id, Settings.ClearLogOnConnect);
        break;
    case cmCrLfTerminated:
        Settings.CRLFTerminateCommands = !Settings.CRLFTerminateCommands;
        SetChecked(id, Settings.CRLFTerminateCommands);
        FStartOverrides.CrLfChosen();
        break;
    case cmShowTimePanel:
        Settings.ShowTimePanel = !Settings.ShowTimePanel;
        Intake->SetTextOffset(Renderer->TextOffset());
        LogList->Invalidate();
        SetChecked(id, Settings.ShowTimePanel);
        break;
    case cmDeltaTime:
        Settings.DisplayDeltaTime = !Settings.DisplayDeltaTime;
        LogList->Invalidate();
        SetChecked(id, Settings.DisplayDeltaTime);
        break;
    case cmLogFont: {
        std::string font = Settings.Font;
        const bool ok = ShowInputDialog(this, FontPrompt, font);
        TakeFocusBack();
        if (ok) {
            Settings.Font = font;
            ApplyLogFont();
            LogList->Invalidate();
        }
        break;
    }
    case cmHttpRequest:
        if (Controller->Connected()) {
            const std::string request =
                TFormHttpRequest::ShowHttpRequestDialog(this, Paths.IniFile, Settings.LastServer);
            TakeFocusBack();
            // Sent while idle it would be taken for a connection target.
            if (!request.empty() && Controller->Connected())
                Controller->SubmitCommand(request);
        }
        break;
    case cmFtpLogin:
    case cmIrcLogin:
        RunLoginPrompt(static_cast<std::uint8_t>(id), *Controller, *this, Settings);
        TakeFocusBack();
        break;
    case cmSourcePing:
    case cmSourceInfo:
    case cmSourceChallenge:
        if (Controller->Connected())
            Controller->SubmitCommand(ProbeText(static_cast<std::uint8_t>(id)));
        break;
    default:
        break;
    }
}

// ---- keys -------------------------------------------------------------------

bool TFormLintrel::FormKeyDown(QKeyEvent& event)
{
    if (event.key() == Qt::Key_Escape) {
        // While connecting, Esc cancels the attempt and does nothing else.
        if (Controller->Connecting())
            Controller->CloseConnection();
        else if (!CommandLine->text().isEmpty())
            CommandLine->clear();
        else
            Intake->ClearAll();
        return true;
    }
    if (event.key() == Qt::Key_F && ShiftState(event) == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (Controller->Connected())
            Controller->SubmitCommand("QUIT");
        return true;
    }
    return false;
}

bool TFormLintrel::CommandLineKeyDown(QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        SubmitCommandLine();
        return true;
    case Qt::Key_Up:
        RecallCommand(-1);
        return true;
    case Qt::Key_Down:
        RecallCommand(+1);
        return true;
    default:
        return false;
    }
}

void TFormLintrel::SubmitCommandLine()
{
    TBusyCursor busy;
    const QString shown = CommandLine->text();
    // A recalled entry still shown as it was recalled goes out as stored.
    const std::string text = FHaveRecalled && shown == FRecalledShown ? FRecalledBytes : FromTyped(shown);
    Controller->SubmitCommand(text);
    CommandLine->clear();
    FHaveRecalled = false;
}

void TFormLintrel::SubmitStartTarget(const std::string& target)
{
    CommandLine->setText(ToDisplay(target));
    FHaveRecalled = false;
    SubmitCommandLine();
}

void TFormLintrel::RecallCommand(int step)
{
    const std::string* entry = Controller->Recent.Recall(step);
    if (entry == nullptr)
        return;
    FRecalledBytes = *entry;
    CommandLine->setText(ToDisplay(FRecalledBytes));
    // What the line made of it, in case the edit changed anything.
    FRecalledShown = CommandLine->text();
    FHaveRecalled = true;
    CommandLine->end(false);
}

bool TFormLintrel::LogListKeyDown(QKeyEvent& event)
{
    if (event.key() == Qt::Key_C && ShiftState(event) == Qt::ControlModifier) {
        CopySelectedEntry();
        return true;
    }
    return false;
}

void TFormLintrel::LogListDblClick(int /*index*/)
{
    CopySelectedEntry();
}

void TFormLintrel::CopySelectedEntry()
{
    const int selected = LogList->ItemIndex();
    // The row holds only the first characters; the entry has the whole line.
    if (selected >= 0 && selected < EventLog->Count())
        CopyTextToClipboard(this, std::string(EventLog->Entry(selected).Text));
}

// ---- poll timer -------------------------------------------------------------

void TFormLintrel::PollTick()
{
    if (!Controller)
        return;
    // A poll that stopped with data still waiting goes on once the events
    // queued meanwhile (paints, keys such as Ctrl+W) have been handled.
    if (Controller->WMTimer())
        FDrainTimer.start();
}

void TFormLintrel::StartPollTimer()
{
    FPollTimer.start();
}

void TFormLintrel::StopPollTimer()
{
    FPollTimer.stop();
    FDrainTimer.stop();
}

bool TFormLintrel::ControlKeyDown()
{
    if (ControlKeyQuery)
        return ControlKeyQuery();
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void TFormLintrel::BeginBusy()
{
    FBusy.push_back(std::make_unique<TBusyCursor>());
}

void TFormLintrel::EndBusy()
{
    if (!FBusy.empty())
        FBusy.pop_back();
}

void TFormLintrel::ConnectorWaitChanged()
{
    if (Watch)
        Watch->Sync();
}

// ---- input box --------------------------------------------------------------

bool TFormLintrel::Ask(const std::string& prompt, std::string& value, bool masked)
{
    const bool ok = ShowInputDialog(this, prompt, value, "", masked);
    TakeFocusBack();
    return ok;
}
