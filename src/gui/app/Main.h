// SPDX-License-Identifier: MIT
#pragma once
// The program's one window: command line, log list and menus, hosting the
// connection controller and its log intake.

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app/AppPaths.h"
#include "core/app/Commands.h"
#include "core/app/ConnectionEngine.h"
#include "core/app/Controller.h"
#include "core/app/Logins.h"
#include "core/app/Settings.h"
#include "core/app/StartOptions.h"
#include "core/lib/DvLib.h"
#include "core/log/EventLogger.h"
#include "core/log/LogIntake.h"
#include "gui/app/LogListRows.h"
#include "gui/lib/NvClasses.h"
#include "gui/lib/WindowPlacement.h"

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class TBusyCursor;
class TFormBytes;
class TIoLoop;
class TLogFindBar;
class TLogRenderer;

inline constexpr std::uint32_t LintrelBuildDate = 0x0F0713;
inline constexpr const char* LintrelProduct = "Lintrel Client";
inline constexpr const char* CaptionPrefix = "Dravel Lintrel Client ";
inline constexpr const char* CommandLineFontSpec = "\"Courier New\" 10";
inline constexpr int PollIntervalMs = 250;
inline constexpr const char* MemoryLimitPrompt =
    "Memory the log may take, in MB (0: no limit); past it the oldest lines leave the view:";
// The command line's hint for a while after Esc has cleared the log.
inline constexpr const char* ClearedHintText = "log cleared \u2014 Ctrl+Z brings it back";
inline constexpr int ClearedHintMs = 4000;

// Megabytes of the setting as bytes for the log; 0 stays no limit.
inline std::size_t MemoryLimitBytes(std::int32_t megabytes)
{
    return megabytes <= 0 ? 0 : static_cast<std::size_t>(megabytes) << 20;
}

// The menus; each row's id is a TCommandId.
extern const TNvMenuEntry MainMenuItems[5];
extern const TNvMenuEntry ConnectionMenuItems[13];
extern const TNvMenuEntry OptionsMenuItems[11];
extern const TNvMenuEntry LoginMenuItems[8];

// "Dravel Lintrel Client 15.07.19".
std::string MainCaption(const TLocaleFormats& locale);
// The start-up hint with the port and the protocol's description.
std::string ConnectHint(std::uint16_t port, TProtocol protocol);
// The grey text of the empty command line: what a typed line will do.
std::string CommandLineHint(const TConnectionSnapshot& connection, const TSettings& settings);

class TFormLintrel : public TNvForm, public IControllerHost, public IInputPrompt {
    Q_OBJECT
public:
    // The start options apply before the first log line; their target is
    // submitted once the window is shown.
    explicit TFormLintrel(QWidget* owner = nullptr, const TStartOptions& start = {});
    // Saves the settings (without the start options' values the user left
    // alone), says so on stderr and in a message box when that failed, then
    // frees the dump writer and the connection (without a log entry).
    ~TFormLintrel() override;

    void ExecuteMenuCommand(int id); // a TCommandId; any other id does nothing
    // Ends the program as Quit does, for a quit signal: nobody may be there to
    // close a message box, so a failure at exit goes to stderr alone.
    void QuitOnSignal();
    void MenuItemClick(QAction* item);

    // The right-click menu of the log for `row` (the row clicked on): Copy,
    // Copy Text Only, Select All, Find..., Show Bytes... on a byte-count
    // notice, Clear Log. The caller shows it; it deletes itself once closed.
    QMenu* CreateLogMenu(int row);
    // The bytes behind the notice in `row` in a window of their own; null
    // when the row is no notice or its bytes are no longer kept.
    TFormBytes* ShowBytes(int row);
    // The selected rows to the clipboard, one line each as shown (the time
    // panel's text and a TAB first while the panel shows) or their texts
    // alone; a single row gives its entry's whole text either way.
    void CopySelection(bool asShown);
    // A row as shown (with the time panel's text and a TAB while the panel
    // shows), or its text alone; what Copy puts on the clipboard, and what a
    // screen reader reads.
    QString RowText(int row, bool asShown) const;
    // Esc twice: the command line emptied, the log cleared (exactly the rows
    // shown), with Ctrl+Z to bring them back.
    void ClearLog();
    void UndoClearLog();
    void OpenFindBar();
    void CloseFindBar();

    // The window's controls, owned by the window.
    TNvListBox* LogList = nullptr;
    TNvEdit* CommandLine = nullptr;
    TNvMainMenu* MainMenu = nullptr;
    TLogFindBar* FindBar = nullptr; // between the log and the command line, hidden until Ctrl+F
    // Over the foot of the log while the view does not follow new lines:
    // "N new lines below — End"; a click follows again.
    QLabel* NewLinesMarker = nullptr;

    TQtWindowPlacement Placement; // this window, for the settings
    TAppPaths Paths;
    TLocaleFormats Locale;
    TSettings Settings;
    // Written on the I/O thread (Intake, Engine); the window reads it
    // through LogView, which changes only in SyncWithEngine.
    std::unique_ptr<TEventLog> EventLog;
    std::unique_ptr<TEventLogView> LogView;
    std::unique_ptr<TLogListRows> Rows; // LogList kept up with LogView
    std::unique_ptr<TLogIntake> Intake;
    std::unique_ptr<TIoLoop> Loop; // the I/O thread
    std::unique_ptr<TConnectionEngine> Engine;
    std::unique_ptr<TConnectionController> Controller;
    std::unique_ptr<TLogRenderer> Renderer;

    const std::string& AppFolder() const { return Paths.AppFolder; }
    bool Connected() const { return Controller && Controller->Connected(); }
    bool PollTimerActive() const { return FPollTimer.isActive(); }
    // Takes in what the I/O thread did since the last call: the connection's
    // state, and the rows the log list shows. The event loop does this
    // whenever the engine says something changed.
    void SyncWithEngine();

    // False when the process ends with the window: the system takes a long
    // log's memory back faster than freeing it would (a second for 5M lines).
    bool FreeLogOnClose = true;

    // Test seam for "Control held at this moment"; unset: the real keyboard.
    std::function<bool()> ControlKeyQuery;

    // IControllerHost
    bool ControlKeyDown() override;
    void BeginBusy() override;
    void EndBusy() override;
    void ConnectionChanged() override;
    bool ConfirmSendingSecrets(const std::string& question) override;
    TSecretsAnswer AskSendingSecrets(const std::string& question, bool canTrust) override;
    bool AskPassphrase(const std::string& prompt, std::string& passphrase) override;

    // IInputPrompt: the input box over this window
    bool Ask(const std::string& prompt, std::string& value, bool masked) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend bool RunReachCommand(int id, TFormLintrel& window);
    void CreateControls();
    void TickMenuItems();
    void ApplyLogFont();
    void CopySelectedEntry();
    void TakeFocusBack();
    void PollTick();

    bool FormKeyDown(QKeyEvent& event);
    bool CommandLineKeyDown(QKeyEvent& event);
    bool LogListKeyDown(QKeyEvent& event);
    void LogListDblClick(int index);
    void LogListContextMenu(const QPoint& globalPos, int row);
    void UpdatePlaceholder();
    void UpdateNewLinesMarker();
    void FormResize();

    void SubmitCommandLine();
    void SubmitStartTarget(const std::string& target);
    void RecallCommand(int step);
    void SetChecked(int id, bool checked);
    bool CanReconnect() const;
    void UpdateCommandItems();
    bool GreyedItemKey(const QKeyEvent& event) const;
    std::string HostHeader() const;
    void ReportSettingsNotSaved(const std::error_code& error);

    QTimer FPollTimer;   // timer id 1: polls while connected
    QTimer FClearedHint; // runs while the hint says how to undo a clear
    std::vector<std::unique_ptr<TBusyCursor>> FBusy;
    TStartOverrides FStartOverrides;
    std::optional<std::string> FStartTarget; // until the window is first shown
    bool FQuitBySignal = false;

    // The recent command last put into the command line, as stored and as
    // shown: submitted unchanged, the stored bytes go out, whatever they are.
    std::string FRecalledBytes;
    QString FRecalledShown;
    bool FHaveRecalled = false;

    // The items that need a connection, or none, by id; once the menu is built.
    std::vector<std::pair<int, QAction*>> FCommandItems;
    std::int32_t FBiggestSeen = 0; // the engine's largest chunk, as last taken

    // What the command line's hint was last made from (CommandLineHint).
    struct THintInputs {
        TProtocol ActiveProtocol = TProtocol::Udp; // the settings, for the next connection
        bool UseTls = false;
        bool Connection = false; // the fields below describe it, when there is one
        bool Connecting = false;
        bool Tls = false;
        bool CrLf = false;
        TProtocol Protocol = TProtocol::Udp;
        std::uint16_t Port = 0;
        std::string Host; // the connection's, or empty
        TPeerEnd PeerEnd = TPeerEnd::None;
        std::string Proxy;    // the connection's, when it goes through one
        bool Cleared = false; // the hint tells how to undo a clear
        bool operator==(const THintInputs&) const = default;
    };
    THintInputs FHintInputs;
    bool FHintKnown = false;
};
