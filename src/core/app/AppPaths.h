// SPDX-License-Identifier: MIT
#pragma once
// Where the program keeps its files: the settings file, the folder that holds
// Logs/ and the dumps, and the executable's folder with the documents opened
// from the About box.

#include <functional>
#include <optional>
#include <string>

enum class TAppPathsRule {
    Home,     // LINTREL_HOME names the folder
    Portable, // a lintrel.ini beside the executable
    PerUser,  // the XDG base directories
};

struct TAppPaths {
    std::string AppFolder; // holds Logs/ and the dumps; ends in "/"
    std::string IniFile;   // the settings file
    std::string ExeFolder; // the executable's folder, ends in "/"; "" when unknown
    TAppPathsRule Rule = TAppPathsRule::PerUser;
};

// The environment the rule reads; unset variables are nullopt.
struct TAppEnvironment {
    std::optional<std::string> LintrelHome;
    std::optional<std::string> XdgConfigHome;
    std::optional<std::string> XdgStateHome;
    std::string Home;
};

using TFileExists = std::function<bool(const std::string& path)>;

// Pure rule, no file system access except through fileExists:
// - LINTREL_HOME set and not empty: that folder holds lintrel.ini and Logs/;
// - else a lintrel.ini beside the executable: that folder (portable mode);
// - else the settings are $XDG_CONFIG_HOME/lintrel/lintrel.ini and Logs/ is in
//   $XDG_STATE_HOME/lintrel/, each variable only when absolute, otherwise
//   home + "/.config" and home + "/.local/state".
TAppPaths ResolveAppPaths(const std::string& exePath, const TAppEnvironment& env,
                          const TFileExists& fileExists);

// The paths of this process (/proc/self/exe, LINTREL_HOME, XDG_CONFIG_HOME,
// XDG_STATE_HOME, HOME); creates the settings folder and AppFolder when they
// are missing (per user: private to the user, as the base directory rules ask).
TAppPaths AppPathsFromEnvironment();

// Creates the folder and its missing parents with the given mode; true when
// it exists afterwards.
bool EnsureFolder(const std::string& folder, unsigned mode = 0755);

// The documentation folder of a copy installed with its executable in
// exeFolder: share/doc/lintrel/ under the same prefix, wherever that is (ends
// in "/"; "" when exeFolder is "").
std::string InstalledDocFolder(const std::string& exeFolder);

// exeFolder + name if that is a file, else docFolder + name if that is a
// file, else "". A folder of that name counts as missing.
std::string FindDocumentFileIn(const std::string& exeFolder, const std::string& docFolder,
                               const std::string& name);
// Beside the executable, then in its installed documentation folder.
std::string FindDocumentFile(const std::string& exeFolder, const std::string& name);
// What to open for a document: the file found, or exeFolder + name when there
// is none (tried all the same, and failing silently).
std::string DocumentPath(const std::string& exeFolder, const std::string& name);
