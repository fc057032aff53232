// SPDX-License-Identifier: MIT
#pragma once
// The About box: product name, build date, credits, contact links, readme.

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QDialog;
class QLabel;
class QPushButton;
class QUrl;
class QWidget;

// The live widgets of an open About box, for the test seam.
struct TAboutBoxParts {
    QDialog* Dialog = nullptr;
    QLabel* Icon = nullptr; // click: change log (Shift: readme)
    QLabel* Product = nullptr;
    QLabel* Credits = nullptr;
    QLabel* Mail = nullptr; // click or Enter: mailto: with the first 23 characters
    QLabel* Web = nullptr;  // click or Enter: the first 23 characters
    QLabel* BuildDate = nullptr;
    QPushButton* ReadmeButton = nullptr; // click: readme (Shift: change log)
    QPushButton* CloseButton = nullptr;
};

// Test seams. OpenUrlHook, when set, receives every link and document the box
// would open (and nothing is opened). AboutBoxShownHook, when set, runs once
// the box is shown and its modal loop runs; it must close it (e.g. click Close).
extern std::function<void(const QUrl& url)> OpenUrlHook;
extern std::function<void(const TAboutBoxParts& parts)> AboutBoxShownHook;

// The contact texts the box shows.
extern const char* const AboutCreditText;
extern const char* const AboutMailText;
extern const char* const AboutWebText;

// The two documents the box opens, found by its caller. A missing one is
// still tried when asked for (and fails silently).
struct TAboutDocuments {
    std::string Readme;
    std::string Changelog;
    bool ReadmeFound = false; // greys out the Readme button when false
};

// Modal over `parent`; returns when it has been closed.
void ShowAboutBox(QWidget* parent, std::uint32_t buildDate, const std::string& product,
                  const TAboutDocuments& documents);
