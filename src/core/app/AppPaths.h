#pragma once
// Where the program keeps its files: AppFolder (always ending in "/"), the
// settings file, and the documents opened from the About menu.

#include <functional>
#include <optional>
#include <string>

struct TAppPaths {
    std::string AppFolder; // ends in "/"
    std::string IniFile;
};

// True when the program may create files in the folder.
using TFolderWritable = std::function<bool(const std::string& folder)>;

// Pure rule, no file system access except through isWritable:
// - lintrelHome set and not empty: that folder, settings "lintrel.ini" in it;
// - else the executable's folder when writable, settings = exePath + ".ini";
// - else xdgDataHome + "/lintrel/" (xdgDataHome must be absolute, otherwise
//   home + "/.local/share"), settings "lintrel.ini" in it.
TAppPaths ResolveAppPaths(const std::string& exePath, const std::optional<std::string>& lintrelHome,
                          const std::optional<std::string>& xdgDataHome, const std::string& home,
                          const TFolderWritable& isWritable);

// The paths of this process (/proc/self/exe, LINTREL_HOME, XDG_DATA_HOME,
// HOME); creates AppFolder when it is missing.
TAppPaths AppPathsFromEnvironment();

// access(W_OK) on the folder.
bool FolderIsWritable(const std::string& folder);

// Creates the folder and its missing parents; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);

// The documentation folder of an installed copy (ends in "/").
std::string InstalledDocFolder();

// appFolder + name if that is a file, else docFolder + name if that is a
// file, else "". A folder of that name counts as missing.
std::string FindDocumentFileIn(const std::string& appFolder, const std::string& docFolder,
                               const std::string& name);
std::string FindDocumentFile(const std::string& appFolder, const std::string& name);
// What to open for a document: the file found, or appFolder + name when there
// is none (tried all the same, and failing silently).
std::string DocumentPath(const std::string& appFolder, const std::string& name);
