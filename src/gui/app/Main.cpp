// SPDX-License-Identifier: MIT
#include "gui/app/Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "core/app/Stats.h"
#include "core/lib/IoLoop.h"
#include "core/net/ServerConnectors.h"
#include "gui/app/BytesWindow.h"
#include "gui/app/CommandLineLimit.h"
#include "gui/app/LogFindBar.h"
#include "gui/app/LogRendering.h"
#include "gui/app/ReachCommands.h"
#include "gui/app/TlsSettingsWindow.h"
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

const TNvMenuEntry ConnectionMenuItems[13] = {
    {cmDisconnect, 0x4057, 0, 0, "&Disconnect"},
    {cmReconnect, 0x4052, 0, 0, "&Reconnect"},
    {cmStartTls, 0, 0, 0, "&Start TLS"},
    {0, 0, 0, 0, "-"},
    {cmUdp, 0x0076, nmfRadioItem, 0, "&UDP"},
    {cmTcp, 0x0077, nmfRadioItem, 0, "&TCP"},
    {0, 0, 0, 0, "-"},
    {cmUseTls, 0, 0, 0, "T&LS"},
    {cmTlsSettings, 0, 0, 0, "TLS S&ettings\u2026"},
    {cmTrustCertificate, 0, 0, 0, "Trust Th&is Certificate"},
    {0, 0, 0, 0, "-"},
    {cmProxy, 0, 0, 0, "&Proxy\u2026"},
    {cmLocalAddress, 0, 0, 0, "Local &Address\u2026"},
};

const TNvMenuEntry OptionsMenuItems[11] = {
    {cmClearLogOnConnect, 0, 0, 0, "&Clear Log on Connect"},
    {cmCrLfTerminated, 0, 0, 0, "CR/LF &Terminated Commands"},
    {0, 0, 0, 0, "-"},
    {cmShowTimePanel, 0, 0, 0, "Show Time &Panel"},
    {cmDeltaTime, 0, 0, 0, "Show &Delta Time"},
    {cmLogFont, 0, 0, 0, "Change Log &Font..."},
    {cmShowBinaryAsHex, 0, 0, 0, "Show Binary Data as &Hex"},
    {cmLogMemoryLimit, 0, 0, 0, "Log &Memory Limit\u2026"},
    {0, 0, 0, 0, "-"},
    {cmUseSystemProxy, 0, 0, 0, "Use the &system proxy"},
    {cmMulticastTtl, 0, 0, 0, "Multicast TT&L\u2026"},
};

const TNvMenuEntry LoginMenuItems[8] = {
    {cmHttpRequest, 0x4048, 0, 0, "&HTTP Request..."},
    {0, 0, 0, 0, "-"},
    {cmFtpLogin, 0, 0, 0, "&FTP Login..."},
    {cmIrcLogin, 0, 0, 0, "&IRC Login..."},
    {0, 0, 0, 0, "-"},
    {cmSourcePing, 0, 0, 0, "Source &Ping"},
    {cmSourceInfo, 0, 0, 0, "Source I&nfo"},
    {cmSourceChallenge, 0, 0, 0, "Source &Challenge"},
};

std::string MainCaption(const TLocaleFormats& locale)
{
    return CaptionPrefix + FormatBuildDate(LintrelBuildDate, true, locale);
}

std::string ConnectHint(std::uint16_t port, TProtocol protocol)
{
    return "Please enter the server address you wish to connect to | Port is set to " + std::to_string(port) +
           " | " + ProtocolDescription(protocol);
}

namespace {

const char* ProtocolName(TProtocol protocol)
{
    return protocol == TProtocol::Udp ? "UDP" : "TCP";
}

// An IPv6 address in brackets, so that its port stands apart.
std::string ShownHostPort(const std::string& host, std::uint16_t port)
{
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

} // namespace

std::string CommandLineHint(const TConnectionSnapshot& connection, const TSettings& settings)
{
    if (connection.State == TConnectionState::Idle)
        return std::string("host:port, or scheme://user:password@host:port (") +
               ProtocolName(settings.ActiveProtocol) +
               (settings.UseTls && settings.ActiveProtocol == TProtocol::Tcp ? ", TLS" : "") + ")";
    const bool tls = connection.TlsAsked || connection.TlsInUse;
    const TReachReport& reach = connection.Reach;
    const std::string target =
        !reach.UnixPath.empty()
            ? connection.Host + (reach.UnixDatagram ? " (Unix datagrams)" : " (Unix stream)")
            : ShownHostPort(connection.Host, connection.Port) + " (" + ProtocolName(connection.Protocol) +
                  (tls ? ", TLS" : "") + (reach.Proxy.empty() ? "" : ", " + reach.Proxy) + ")";
    if (connection.State == TConnectionState::Connecting)
        return "connecting to " + target;
    // A line typed now still goes out, but the server has gone.
    switch (connection.State == TConnectionState::Connected ? connection.PeerEnd : TPeerEnd::None) {
    case TPeerEnd::Closed:
        return "closed by the server \u2014 Ctrl+W ends, Ctrl+R reconnects";
    case TPeerEnd::Reset:
        return "reset by the server \u2014 Ctrl+W ends, Ctrl+R reconnects";
    case TPeerEnd::None:
        break;
    }
    // The connection keeps the CR/LF choice it was opened with.
    return "line to send to " + target + (connection.AppendCrLf ? ", CR/LF appended" : ", no CR/LF appended");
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

    Paths = AppPathsFromEnvironment();

    EventLog = std::make_unique<TEventLog>();
    LogView = std::make_unique<TEventLogView>(*EventLog);
    Rows = std::make_unique<TLogListRows>(*LogList, *LogView);
    FindBar = new TLogFindBar(this, *LogView, *LogList);
    connect(FindBar, &TLogFindBar::Closed, this, &TFormLintrel::CloseFindBar);
    // Tab goes down the window: the log, the find bar while it shows, the command line.
    setTabOrder(CommandLine, LogList);
    setTabOrder(LogList, FindBar->Field);
    setTabOrder(FindBar->Field, FindBar->PreviousButton);
    setTabOrder(FindBar->PreviousButton, FindBar->NextButton);
    setTabOrder(FindBar->NextButton, FindBar->MatchCase);
    setTabOrder(FindBar->MatchCase, FindBar->CloseButton);
    Intake = std::make_unique<TLogIntake>(*EventLog, Paths.AppFolder, Locale);
    Settings.RecentCommands.clear();

    LoadSettings(Settings, Paths.IniFile, Placement);
    FStartOverrides.Apply(start, Settings);
    Intake->SetErrorColour(Settings.Error);
    Loop = std::make_unique<TIoLoop>();
    Engine = std::make_unique<TConnectionEngine>(*Loop, *Intake, EngineOptionsFrom(Settings));
    // On the I/O thread: the window takes everything new in on its own.
    Engine->OnChanged = [this] {
        QMetaObject::invokeMethod(
            this, [this] { SyncWithEngine(); }, Qt::QueuedConnection);
    };
    // The recall position starts after the loaded list.
    Controller = std::make_unique<TConnectionController>(Settings, *Engine, *this);
    Controller->Reach.Family = start.Family;
    Controller->Reach.Prompt = this;

    CommandLine->SetColors(QColorFromColour(Settings.Back), QColorFromColour(Settings.Send));
    QPalette hintPalette = CommandLine->palette();
    hintPalette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    CommandLine->setPalette(hintPalette);
    UpdatePlaceholder();
    LogList->SetBackgroundColor(QColorFromColour(Settings.Back));

    TickMenuItems();

    Renderer = std::make_unique<TLogRenderer>(*EventLog, Settings, Locale);
    ApplyLogFont();
    Renderer->CreateMarkPen();

    Intake->SetNoticeColour(Settings.Connect);
    Engine->SetMemoryLimit(MemoryLimitBytes(Settings.LogMemoryLimitMB));
    Intake->PrepareLogFiles();
    // Before the I/O thread runs, so straight into the log.
    Intake->AddLogText(Settings.Connect, ConnectHint(Settings.LastPort, Settings.ActiveProtocol), lfTimeMark,
                       0);
    Intake->AddLogText(SeparatorColour, "-", 0, 0);
    Loop->StartThread();
    SyncWithEngine();

    CommandLine->setFocus();
}

TFormLintrel::~TFormLintrel()
{
    FPollTimer.stop();
    // What is still held is stored and written, and the connection closed
    // without a log entry; then the I/O thread ends.
    Engine->Shutdown();
    Loop->Stop();
    SyncWithEngine();
    // The window still exists: its placement is read from it, and a failure
    // is shown over it while the log is still whole.
    const std::error_code notSaved =
        SaveSettings(FStartOverrides.ForSaving(Settings), Paths.IniFile, Placement);
    if (notSaved)
        ReportSettingsNotSaved(notSaved);
    Controller.reset();
    Engine.reset();
    Intake.reset(); // writes what is still gathered and closes the log files
    Rows.reset();
    if (!FreeLogOnClose)
        EventLog->AbandonStorage();
    LogList->OnDrawItem = nullptr;
    LogList->ItemTextSource = nullptr;
    LogList->ShownTextSource = nullptr;
    LogList->OnKeyDown = nullptr;
    LogList->OnContextMenu = nullptr;
    CommandLine->OnKeyDown = nullptr;
    // The bar searches the event log, which goes before the child widgets do.
    delete FindBar;
    FindBar = nullptr;
    OnKeyPreview = nullptr;
    Renderer.reset();
    LogView.reset();
    FBusy.clear();
}

void TFormLintrel::ReportSettingsNotSaved(const std::error_code& error)
{
    const std::string text = SettingsNotSavedText(Paths.IniFile, error);
    std::fprintf(stderr, "lintrel: %s\n", text.c_str());
    std::fflush(stderr);
    if (!FQuitBySignal)
        ShowMessageBox(text, LintrelProduct, MB_OK | MB_ICONERROR, this);
}

void TFormLintrel::QuitOnSignal()
{
    FQuitBySignal = true;
    ExecuteMenuCommand(cmQuit);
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
    // Its description is the grey hint: what a line typed now will do.
    CommandLine->setAccessibleName(QStringLiteral("Command line"));
    auto* limit = new TByteLimit(*CommandLine, TNetConnector::MaxQueuedBytes);
    limit->OnCut = [this](std::size_t notTaken) {
        Controller->Log(Settings.Error, NotTakenText(notTaken, TNetConnector::MaxQueuedBytes));
    };

    LogList = new TNvListBox(this);
    LogList->setFont(fixedFont);
    LogList->setFrameShape(QFrame::NoFrame);
    LogList->OnDrawItem = [this](QPainter& painter, int index, const QRect& rect, bool selected) {
        if (Renderer && LogView && index >= 0 && index < LogView->Count())
            Renderer->DrawLogItem(painter, index, rect, selected);
    };
    LogList->ItemTextSource = [this](int index) -> std::string_view {
        if (LogView && index >= 0 && index < LogView->Count())
            return LogRowText(LogView->Entry(index).Text);
        return {};
    };
    LogList->ShownTextSource = [this](int index) { return RowText(index, true); };
    LogList->setAccessibleName(QStringLiteral("Log"));
    LogList->setAccessibleDescription(
        QStringLiteral("What was sent and received. Ctrl+C copies the selected rows, Ctrl+F finds, "
                       "the Menu key opens the log's menu"));
    LogList->OnKeyDown = [this](QKeyEvent& event) { return LogListKeyDown(event); };
    LogList->OnContextMenu = [this](const QPoint& at, int row) { LogListContextMenu(at, row); };
    connect(LogList, &TNvListBox::DoubleClicked, this, &TFormLintrel::LogListDblClick);
    connect(LogList, &TNvListBox::ItemIndexChanged, this, [this] {
        if (Rows) {
            Rows->SelectionMoved();
            UpdateNewLinesMarker();
        }
    });

    NewLinesMarker = new QLabel(LogList->viewport());
    NewLinesMarker->setObjectName(QStringLiteral("NewLinesMarker"));
    NewLinesMarker->setAutoFillBackground(true);
    NewLinesMarker->setMargin(3);
    NewLinesMarker->setCursor(Qt::PointingHandCursor);
    NewLinesMarker->installEventFilter(this);
    NewLinesMarker->hide();

    MainMenu = new TNvMainMenu(this);
    const auto click = [this](QAction* item) { MenuItemClick(item); };
    MainMenu->AddMenu(QStringLiteral("&Main"), MainMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Connection"), ConnectionMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Options"), OptionsMenuItems, click);
    MainMenu->AddMenu(QStringLiteral("&Login"), LoginMenuItems, click);
    SetMainMenu(MainMenu);
    // Ctrl+Q quits as in most programs; Alt+Q stays the one the menu shows.
    if (QAction* quit = MainMenu->FindItem(cmQuit))
        quit->setShortcuts(quit->shortcuts() << QKeySequence(Qt::ControlModifier | Qt::Key_Q));

    FPollTimer.setInterval(PollIntervalMs);
    connect(&FPollTimer, &QTimer::timeout, this, &TFormLintrel::PollTick);
    FClearedHint.setSingleShot(true);
    FClearedHint.setInterval(ClearedHintMs);
    connect(&FClearedHint, &QTimer::timeout, this, [this] { UpdatePlaceholder(); });

    FormResize();
}

void TFormLintrel::SetChecked(int id, bool checked)
{
    TNvMainMenu::SetItemChecked(MainMenu->FindItem(id), checked);
}

void TFormLintrel::TickMenuItems()
{
    // The option items always show their box, ticked or not.
    for (const TCommandId id : {cmClearLogOnConnect, cmCrLfTerminated, cmShowTimePanel, cmDeltaTime,
                                cmShowBinaryAsHex, cmUseTls, cmUseSystemProxy})
        if (QAction* item = MainMenu->FindItem(id))
            item->setCheckable(true);
    SetChecked(cmUdp, Settings.ActiveProtocol == TProtocol::Udp);
    SetChecked(cmTcp, Settings.ActiveProtocol == TProtocol::Tcp);
    SetChecked(cmClearLogOnConnect, Settings.ClearLogOnConnect);
    SetChecked(cmCrLfTerminated, Settings.CRLFTerminateCommands);
    SetChecked(cmShowTimePanel, Settings.ShowTimePanel);
    SetChecked(cmDeltaTime, Settings.DisplayDeltaTime);
    SetChecked(cmShowBinaryAsHex, Settings.ShowBinaryAsHex);
    SetChecked(cmUseTls, Settings.UseTls);
    SetChecked(cmUseSystemProxy, Settings.UseSystemProxy);
    UpdateCommandItems();
}

bool TFormLintrel::CanReconnect() const
{
    if (Settings.LastServer.empty())
        return false;
    // A connection the server has ended is as good as none.
    return Controller->Idle() || Controller->PeerEnd() != TPeerEnd::None;
}

void TFormLintrel::UpdateCommandItems()
{
    if (!Controller || MainMenu == nullptr)
        return;
    // Found once: this runs after every poll, and a search of the menu
    // costs more than the rest of it.
    if (FCommandItems.empty())
        for (int id : {int(cmDisconnect), int(cmReconnect), int(cmStartTls), int(cmHttpRequest),
                       int(cmFtpLogin), int(cmIrcLogin), int(cmSourcePing), int(cmSourceInfo),
                       int(cmSourceChallenge), int(cmTrustCertificate)})
            if (QAction* item = MainMenu->FindItem(id))
                FCommandItems.push_back({id, item});
    // An item that would do nothing is greyed.
    const bool connected = Controller->Connected();
    for (const auto& [id, item] : FCommandItems) {
        bool enabled = connected;
        if (id == cmDisconnect)
            enabled = !Controller->Idle();
        else if (id == cmReconnect)
            enabled = CanReconnect();
        else if (id == cmStartTls)
            enabled = Controller->CanStartTls();
        else if (id == cmTrustCertificate)
            enabled = Controller->CanTrustCertificate();
        item->setEnabled(enabled);
    }
}

bool TFormLintrel::GreyedItemKey(const QKeyEvent& event) const
{
    // The key of a greyed item does nothing, as the item does; it goes on
    // to no control either, whatever that control would make of it.
    const QKeySequence key(event.keyCombination());
    for (const auto& [id, item] : FCommandItems)
        if (!item->isEnabled() && item->shortcuts().contains(key))
            return true;
    return false;
}

void TFormLintrel::ApplyLogFont()
{
    LogList->SetItemHeight(Renderer->SetLogFont(Settings.Font));
    Rows->SetCharWidth(Renderer->CharWidth);
    Rows->SetTextOffset(Renderer->TextOffset());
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
    const bool findBar = FindBar != nullptr && !FindBar->isHidden();
    const int barHeight = findBar ? FindBar->sizeHint().height() : 0;
    const int listHeight = std::max(0, client.height() - lineHeight - barHeight);
    LogList->setGeometry(client.x(), client.y(), client.width(), listHeight);
    if (findBar)
        FindBar->setGeometry(client.x(), client.y() + listHeight, client.width(), barHeight);
    CommandLine->setGeometry(client.x(), client.y() + listHeight + barHeight, client.width(), lineHeight);
    LogList->Invalidate();
    UpdateNewLinesMarker();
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

std::string TFormLintrel::HostHeader() const
{
    // The open connection's own host and port, as the server sees them.
    const TConnectionSnapshot& connection = Controller->Connection();
    if (connection.State != TConnectionState::Idle)
        return HostHeaderValue(connection.Host, connection.Port, connection.TlsAsked || connection.TlsInUse);
    return Settings.LastServer;
}

void TFormLintrel::ExecuteMenuCommand(int id)
{
    switch (id) {
    case cmAbout:
        ShowAboutBox(this, LintrelBuildDate, LintrelProduct, AboutDocuments(Paths.ExeFolder));
        TakeFocusBack();
        break;
    case cmStats:
        ShowMessageBox(BuildStatsText(*Controller, Settings, Locale), LintrelProduct, MB_OK, this,
                       "Statistics");
        TakeFocusBack();
        break;
    case cmQuit:
        close();
        break;
    case cmDisconnect:
        Controller->CloseConnection();
        break;
    case cmReconnect:
        // After the server has ended the connection, that one ends first.
        if (CanReconnect())
            Controller->ConnectTo(Settings.LastServer, Settings.LastPort);
        break;
    case cmStartTls:
        Controller->StartTls();
        break;
    case cmUseTls:
        // Like the protocol, it takes effect at the next connection.
        Settings.UseTls = !Settings.UseTls;
        SetChecked(id, Settings.UseTls);
        UpdatePlaceholder();
        break;
    case cmTlsSettings: {
        // Like the protocol, the choices take effect at the next connection.
        const TSettings before = Settings;
        if (TFormTlsSettings::ShowTlsSettingsDialog(this, Settings))
            FStartOverrides.TlsChosen(before, Settings);
        TakeFocusBack();
        break;
    }
    case cmTrustCertificate:
        Controller->TrustCertificate();
        UpdateCommandItems();
        break;
    case cmUdp:
    case cmTcp:
        SetChecked(id, true);
        Settings.ActiveProtocol = id == cmUdp ? TProtocol::Udp : TProtocol::Tcp;
        FStartOverrides.ProtocolChosen();
        UpdatePlaceholder();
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
        Rows->SetTextOffset(Renderer->TextOffset());
        LogList->Invalidate();
        SetChecked(id, Settings.ShowTimePanel);
        break;
    case cmDeltaTime:
        Settings.DisplayDeltaTime = !Settings.DisplayDeltaTime;
        LogList->Invalidate();
        SetChecked(id, Settings.DisplayDeltaTime);
        break;
    case cmLogFont: {
        // The system's font dialog; the choice is kept as the spec text the
        // settings file has always held.
        // It starts at the family the log is drawn in: a spec's face may be
        // one the system only stands in for.
        QFont font = Renderer->LogFont;
        font.setFamily(QFontInfo(font).family());
        const bool ok = ShowFontDialog(this, font, QStringLiteral("Change Log Font"));
        TakeFocusBack();
        if (ok) {
            Settings.Font = FontSpecOf(font);
            ApplyLogFont();
            LogList->Invalidate();
        }
        break;
    }
    case cmHttpRequest:
        if (Controller->Connected()) {
            bool hasBody = false;
            const std::string request =
                TFormHttpRequest::ShowHttpRequestDialog(this, Paths.IniFile, HostHeader(), &hasBody);
            TakeFocusBack();
            // Sent while idle it would be taken for a connection target.
            // Without a body, the line after it is the empty one that ends
            // the header: a server waits for it.
            if (!request.empty() && Controller->Connected()) {
                if (hasBody)
                    Controller->SubmitCommand(request);
                else
                    Controller->SubmitProtocolLine(request);
            }
        }
        break;
    case cmFtpLogin:
    case cmIrcLogin:
        RunLoginPrompt(static_cast<TCommandId>(id), *Controller, *this, Settings);
        TakeFocusBack();
        break;
    case cmSourcePing:
    case cmSourceInfo:
    case cmSourceChallenge:
        if (Controller->Connected())
            Controller->SubmitCommand(ProbeText(static_cast<TCommandId>(id)));
        break;
    case cmLogMemoryLimit: {
        std::string value = std::to_string(Settings.LogMemoryLimitMB);
        const bool ok = ShowInputDialog(this, MemoryLimitPrompt, value);
        TakeFocusBack();
        if (!ok)
            break;
        std::int32_t megabytes = -1;
        if (!TryStrToInt(value, megabytes) || megabytes < 0) {
            Controller->Log(Settings.Error, "Not a number of megabytes: " + value);
            break;
        }
        Settings.LogMemoryLimitMB = megabytes;
        Engine->SetMemoryLimit(MemoryLimitBytes(megabytes));
        SyncWithEngine();
        break;
    }
    case cmShowBinaryAsHex:
        Settings.ShowBinaryAsHex = !Settings.ShowBinaryAsHex;
        Engine->SetShowBinaryAsHex(Settings.ShowBinaryAsHex);
        SetChecked(id, Settings.ShowBinaryAsHex);
        break;
    default:
        RunReachCommand(id, *this);
        break;
    }
}

// ---- keys -------------------------------------------------------------------

bool TFormLintrel::FormKeyDown(QKeyEvent& event)
{
    const Qt::KeyboardModifiers shift = ShiftState(event);
    if (GreyedItemKey(event))
        return true;
    if (event.key() == Qt::Key_Escape && FindBar != nullptr && !FindBar->isHidden() &&
        FindBar->isAncestorOf(QApplication::focusWidget())) {
        // In the find bar Esc closes it; the log and the command line keep theirs.
        CloseFindBar();
        return true;
    }
    if (event.key() == Qt::Key_F && shift == Qt::ControlModifier) {
        OpenFindBar();
        return true;
    }
    if (event.key() == Qt::Key_F3 && (shift == Qt::NoModifier || shift == Qt::ShiftModifier)) {
        FindBar->FindNext(shift == Qt::NoModifier);
        FormResize();
        return true;
    }
    if (event.key() == Qt::Key_Z && shift == Qt::ControlModifier && CommandLine->text().isEmpty() &&
        Controller->Connection().CanUndoClear) {
        // With text in the command line Ctrl+Z is the line's own undo.
        UndoClearLog();
        return true;
    }
    if (event.key() == Qt::Key_Escape) {
        // While connecting, Esc cancels the attempt and does nothing else.
        if (Controller->Connecting())
            Controller->CloseConnection();
        else if (!CommandLine->text().isEmpty())
            CommandLine->clear();
        else
            ClearLog();
        return true;
    }
    if (event.key() == Qt::Key_F && shift == (Qt::ControlModifier | Qt::ShiftModifier)) {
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
    // Emptied first: a question asked on the way (a client key's passphrase)
    // must not show a target's password behind it.
    CommandLine->clear();
    Controller->SubmitCommand(text);
    FHaveRecalled = false;
    // A refused target changes the last server without any connection.
    UpdateCommandItems();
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

namespace {

// Keys that type: they belong to the command line, wherever the keyboard is.
bool IsTypingKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers shift = ShiftState(event);
    if (event.key() == Qt::Key_V && shift == Qt::ControlModifier)
        return true; // paste
    if (shift & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (event.key() == Qt::Key_Backspace)
        return true;
    const QString text = event.text();
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

bool TFormLintrel::LogListKeyDown(QKeyEvent& event)
{
    if (event.key() == Qt::Key_C && ShiftState(event) == Qt::ControlModifier) {
        CopySelection(true);
        return true;
    }
    if (IsTypingKey(event)) {
        // A click on the log must not swallow what is typed next: the key
        // goes on to the command line and does its work there.
        CommandLine->setFocus(Qt::OtherFocusReason);
        QKeyEvent typed(event.type(), event.key(), event.modifiers(), event.nativeScanCode(),
                        event.nativeVirtualKey(), event.nativeModifiers(), event.text(), event.isAutoRepeat(),
                        static_cast<quint16>(event.count()));
        QApplication::sendEvent(CommandLine, &typed);
        return true;
    }
    return false;
}

void TFormLintrel::LogListDblClick(int /*index*/)
{
    CopySelectedEntry();
}

void TFormLintrel::CopySelection(bool asShown)
{
    const int first = LogList->SelectionFirst();
    const int last = LogList->SelectionLast();
    if (first < 0 || last >= LogView->Count())
        return;
    if (first == last) {
        CopySelectedEntry();
        return;
    }
    TBusyCursor busy;
    QString text;
    for (int i = first; i <= last; ++i) {
        if (i > first)
            text += QLatin1Char('\n');
        text += RowText(i, asShown);
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

QString TFormLintrel::RowText(int row, bool asShown) const
{
    if (!LogView || row < 0 || row >= LogView->Count())
        return {};
    const TLogEntry entry = LogView->Entry(row);
    QString text;
    if (asShown && Settings.ShowTimePanel) {
        // A separator's panel shows no time.
        if ((entry.Flags & lfSeparator) == 0)
            text += ToDisplay(FormatPanelText(*LogView, row, Settings.DisplayDeltaTime, Locale));
        text += QLatin1Char('\t');
    }
    // Each line through the codec on its own: one may be UTF-8, the next not.
    return text + ToDisplay(entry.Text);
}

void TFormLintrel::ClearLog()
{
    CommandLine->clear();
    // Exactly what the list shows goes; rows the I/O thread stored since
    // the last sync stay.
    Engine->ClearLog(true, LogView->Absolute(LogView->Count()));
    Rows->ResetExtent();
    SyncWithEngine();
    // Nothing on screen tells the way back: the hint does, for a while.
    FClearedHint.start();
    FHintKnown = false;
    UpdatePlaceholder();
}

void TFormLintrel::UndoClearLog()
{
    if (!Engine->UndoClear())
        return;
    FClearedHint.stop();
    FHintKnown = false;
    SyncWithEngine();
    UpdatePlaceholder();
}

void TFormLintrel::OpenFindBar()
{
    FindBar->Open();
    FormResize();
}

void TFormLintrel::CloseFindBar()
{
    FindBar->Close();
    FormResize();
    CommandLine->setFocus();
}

void TFormLintrel::LogListContextMenu(const QPoint& globalPos, int row)
{
    QMenu* menu = CreateLogMenu(row);
    menu->popup(globalPos);
}

QMenu* TFormLintrel::CreateLogMenu(int row)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool selected = LogList->SelectionFirst() >= 0;
    // The keys show beside the items; they are the list's own keys, not shortcuts.
    // Access keys: C, T, A, F, B, L; U stays free for an Undo Clear.
    QAction* copy = menu->addAction(QStringLiteral("&Copy\tCtrl+C"), this, [this] { CopySelection(true); });
    copy->setEnabled(selected);
    QAction* textOnly =
        menu->addAction(QStringLiteral("Copy &Text Only"), this, [this] { CopySelection(false); });
    textOnly->setEnabled(selected);
    QAction* all =
        menu->addAction(QStringLiteral("Select &All\tCtrl+A"), this, [this] { LogList->SelectAll(); });
    all->setEnabled(LogList->Count() > 0);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Find\u2026\tCtrl+F"), this, [this] { OpenFindBar(); });
    if (row >= 0 && row < LogView->Count() && (LogView->Entry(row).Flags & lfReplaceable) != 0) {
        const std::int64_t absolute = LogView->Absolute(row);
        const bool kept = Engine->Chunks().Has(absolute);
        QAction* bytes = menu->addAction(kept ? QStringLiteral("Show &Bytes\u2026")
                                              : QStringLiteral("Show &Bytes\u2026 (no longer kept)"),
                                         this, [this, absolute] {
                                             const std::int32_t now = LogView->RowOf(absolute);
                                             if (now >= 0)
                                                 ShowBytes(now);
                                         });
        bytes->setEnabled(kept);
    }
    menu->addSeparator();
    QAction* undo = menu->addAction(QStringLiteral("&Undo Clear\tCtrl+Z"), this, [this] { UndoClearLog(); });
    undo->setEnabled(Controller->Connection().CanUndoClear);
    menu->addAction(QStringLiteral("C&lear Log"), this, [this] { ClearLog(); });
    return menu;
}

TFormBytes* TFormLintrel::ShowBytes(int row)
{
    if (row < 0 || row >= LogView->Count())
        return nullptr;
    const TLogEntry entry = LogView->Entry(row);
    if ((entry.Flags & lfReplaceable) == 0)
        return nullptr;
    std::string bytes;
    if (!Engine->Chunks().Find(LogView->Absolute(row), bytes))
        return nullptr;
    const QString caption = QStringLiteral("%1 bytes received at %2")
                                .arg(bytes.size())
                                .arg(ToDisplay(FormatClockTime(entry.Time, Locale)));
    auto* window = new TFormBytes(this, bytes, caption, CreateQFontFromSpec(CommandLineFontSpec));
    window->show();
    window->activateWindow();
    return window;
}

void TFormLintrel::CopySelectedEntry()
{
    const int selected = LogList->ItemIndex();
    // The row holds only the first characters; the entry has the whole line.
    if (selected >= 0 && selected < LogView->Count())
        CopyTextToClipboard(this, std::string(LogView->Entry(selected).Text));
}

// ---- poll timer -------------------------------------------------------------

void TFormLintrel::PollTick()
{
    // The I/O thread reads as soon as data arrives; the tick only asks it
    // to look again, without waiting for it.
    if (Engine)
        Engine->PollSoon();
}

void TFormLintrel::SyncWithEngine()
{
    if (!Engine || !Controller || !Rows)
        return;
    Engine->AcknowledgeChange();
    // The rows first, then the state: the engine publishes a state before the
    // lines that tell of it, so the state taken second is never behind them.
    if (Rows->Sync())
        UpdateNewLinesMarker();
    Controller->Sync();
    // The largest chunk the engine has seen, into the settings as it grows.
    const std::int32_t biggest = Engine->BiggestBlock();
    if (biggest != FBiggestSeen) {
        FBiggestSeen = biggest;
        Settings.biggestblockevergotten = std::max(Settings.biggestblockevergotten, biggest);
    }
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

void TFormLintrel::UpdateNewLinesMarker()
{
    if (NewLinesMarker == nullptr || !Rows)
        return;
    const int n = Rows->NewBelow();
    if (n <= 0) {
        NewLinesMarker->hide();
        return;
    }
    NewLinesMarker->setText(n == 1 ? QStringLiteral("1 new line below \u2014 End")
                                   : QStringLiteral("%1 new lines below \u2014 End").arg(n));
    NewLinesMarker->adjustSize();
    const QRect area = LogList->viewport()->rect();
    NewLinesMarker->move(area.right() - NewLinesMarker->width() - 8,
                         area.bottom() - NewLinesMarker->height() - 4);
    NewLinesMarker->show();
    NewLinesMarker->raise();
}

bool TFormLintrel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == NewLinesMarker && event->type() == QEvent::MouseButtonRelease) {
        Rows->FollowAgain();
        UpdateNewLinesMarker();
        return true;
    }
    return TNvForm::eventFilter(watched, event);
}

void TFormLintrel::ConnectionChanged()
{
    // Timer id 1 runs while a connection is open.
    if (Controller->Connected() && !FPollTimer.isActive())
        FPollTimer.start();
    else if (!Controller->Connected())
        FPollTimer.stop();
    UpdatePlaceholder();
    UpdateCommandItems();
}

void TFormLintrel::UpdatePlaceholder()
{
    if (!Controller || CommandLine == nullptr)
        return;
    // This runs after every change of the connection: the text is made again
    // only when something it is made from has changed.
    const TConnectionSnapshot& connection = Controller->Connection();
    const bool open = connection.State != TConnectionState::Idle;
    THintInputs inputs;
    inputs.ActiveProtocol = Settings.ActiveProtocol;
    inputs.UseTls = Settings.UseTls;
    if (open) {
        inputs.Connection = true;
        inputs.Connecting = connection.State == TConnectionState::Connecting;
        inputs.Port = connection.Port;
        inputs.Host = connection.Host;
        inputs.Protocol = connection.Protocol;
        inputs.Tls = connection.TlsAsked || connection.TlsInUse;
        inputs.CrLf = connection.AppendCrLf;
        inputs.PeerEnd = Controller->PeerEnd();
        inputs.Proxy = connection.Reach.Proxy;
    }
    inputs.Cleared = FClearedHint.isActive() && connection.CanUndoClear;
    if (FHintKnown && inputs == FHintInputs)
        return;
    FHintKnown = true;
    FHintInputs = std::move(inputs);
    const QString hint = FClearedHint.isActive() && connection.CanUndoClear
                             ? QString::fromUtf8(ClearedHintText)
                             : ToDisplay(CommandLineHint(connection, Settings));
    if (CommandLine->placeholderText() != hint) {
        CommandLine->setPlaceholderText(hint);
        CommandLine->setAccessibleDescription(hint);
    }
}

bool TFormLintrel::ConfirmSendingSecrets(const std::string& question)
{
    const bool yes = AskYesNo(question, LintrelProduct, this);
    TakeFocusBack();
    return yes;
}

TSecretsAnswer TFormLintrel::AskSendingSecrets(const std::string& question, bool canTrust)
{
    const TSecretsAnswer answer = ::AskSendingSecrets(question, LintrelProduct, canTrust, this);
    TakeFocusBack();
    return answer;
}

bool TFormLintrel::AskPassphrase(const std::string& prompt, std::string& passphrase)
{
    const bool ok = ShowInputDialog(this, prompt, passphrase, "Client Key Passphrase", true);
    TakeFocusBack();
    return ok;
}

// ---- input box --------------------------------------------------------------

bool TFormLintrel::Ask(const std::string& prompt, std::string& value, bool masked)
{
    const bool ok = ShowInputDialog(this, prompt, value, "", masked);
    TakeFocusBack();
    return ok;
}
