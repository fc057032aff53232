// SPDX-License-Identifier: MIT
#include "core/app/AppPaths.h"

#include "core/lib/DvLib.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LINTREL_DOC_FROM_BIN
// Taken relative to the executable's folder, and a build may define its own value. An absolute
// path here would replace the executable's folder altogether when InstalledDocFolder joins the
// two.
#define LINTREL_DOC_FROM_BIN "../share/doc/lintrel"
#endif

namespace {

constexpr const char* IniName = "lintrel.ini";

// An empty folder becomes "/", the root, so callers for whom empty means unknown test for that
// first.
std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// stat follows symbolic links, so a link to a file counts as a file; a stat that fails for
// whatever reason counts as no file.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps an unset variable apart from one set to nothing, and copies the value because getenv's
// pointer may not outlive a later change of the environment.
std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    // A service started without HOME still has a passwd entry.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

// A base directory variable counts only when it holds an absolute path.
std::string BaseFolder(const std::optional<std::string>& variable, const std::string& home,
                       const char* fallback)
{
    // With home "/home/u" and fallback ".config", an unset, empty or relative variable gives
    // "/home/u/.config/", while "/cfg" gives "/cfg/".
    if (variable && !variable->empty() && variable->front() == '/')
        return WithSlash(*variable);
    return WithSlash(home) + fallback + "/";
}

std::string ExecutablePath()
{
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    // An empty result rules out portable mode and leaves ExeFolder empty. readlink writes no
    // terminating NUL, so the string is built from the returned length.
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

TAppPaths ResolveAppPaths(const std::string& exePath, const TAppEnvironment& env,
                          const TFileExists& fileExists)
{
    TAppPaths paths;
    // Set before any rule is tried, since the document lookup needs it whichever rule wins.
    if (!exePath.empty())
        paths.ExeFolder = WithSlash(FolderOf(exePath));
    if (env.LintrelHome && !env.LintrelHome->empty()) {
        paths.Rule = TAppPathsRule::Home;
        paths.AppFolder = WithSlash(*env.LintrelHome);
        paths.IniFile = paths.AppFolder + IniName;
        return paths;
    }
    // An unknown executable folder or an empty fileExists skips this rule.
    if (!paths.ExeFolder.empty() && fileExists && fileExists(paths.ExeFolder + IniName)) {
        paths.Rule = TAppPathsRule::Portable;
        paths.AppFolder = paths.ExeFolder;
        paths.IniFile = paths.AppFolder + IniName;
        return paths;
    }
    // The one rule where the settings file and AppFolder lie in different folders.
    paths.Rule = TAppPathsRule::PerUser;
    paths.IniFile = BaseFolder(env.XdgConfigHome, env.Home, ".config") + "lintrel/" + IniName;
    paths.AppFolder = BaseFolder(env.XdgStateHome, env.Home, ".local/state") + "lintrel/";
    return paths;
}

// Makes one level per turn: "/a/b/" tries "/a", "/a/b" and "/a/b/", the last of which already
// exists. Searching from pos + 1 steps past the slash just handled, so each turn moves on.
bool EnsureFolder(const std::string& folder, unsigned mode)
{
    std::string path;
    std::size_t pos = 0;
    while (pos < folder.size()) {
        std::size_t next = folder.find('/', pos + 1);
        if (next == std::string::npos)
            next = folder.size();
        path = folder.substr(0, next);
        pos = next;
        if (path.empty() || path == "/")
            continue;
        // Folders that already exist keep their mode; the given one, less the umask, goes to new
        // ones only.
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so only this test proves a
    // folder is there. It also makes an empty name return false.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TAppPaths AppPathsFromEnvironment()
{
    TAppEnvironment env;
    env.LintrelHome = Env("LINTREL_HOME");
    env.XdgConfigHome = Env("XDG_CONFIG_HOME");
    env.XdgStateHome = Env("XDG_STATE_HOME");
    env.Home = HomeFolder();
    TAppPaths paths = ResolveAppPaths(ExecutablePath(), env, IsRegularFile);
    // The base directory rules want the folders they create private.
    const unsigned mode = paths.Rule == TAppPathsRule::PerUser ? 0700 : 0755;
    // Under Home and Portable both calls name the same folder, and the second finds it made.
    EnsureFolder(WithSlash(FolderOf(paths.IniFile)), mode);
    EnsureFolder(paths.AppFolder, mode);
    return paths;
}

std::string InstalledDocFolder(const std::string& exeFolder)
{
    if (exeFolder.empty())
        return {};
    // Relative to the executable, so a package under /usr finds its
    // documents as well as an install under /usr/local or anywhere else.
    const std::filesystem::path folder = std::filesystem::path(WithSlash(exeFolder)) / LINTREL_DOC_FROM_BIN;
    // Resolves ".." by text alone, so the folder need not exist: "/usr/bin/" gives
    // "/usr/share/doc/lintrel/" with the default define.
    return WithSlash(folder.lexically_normal().string());
}

std::string FindDocumentFileIn(const std::string& exeFolder, const std::string& docFolder,
                               const std::string& name)
{
    // exeFolder is joined as it stands and must end in "/"; docFolder gets its slash here if it
    // lacks one.
    if (!exeFolder.empty() && IsRegularFile(exeFolder + name))
        return exeFolder + name;
    if (!docFolder.empty() && IsRegularFile(WithSlash(docFolder) + name))
        return WithSlash(docFolder) + name;
    return {};
}

std::string FindDocumentFile(const std::string& exeFolder, const std::string& name)
{
    return FindDocumentFileIn(exeFolder, InstalledDocFolder(exeFolder), name);
}

std::string DocumentPath(const std::string& exeFolder, const std::string& name)
{
    std::string path = FindDocumentFile(exeFolder, name);
    // With exeFolder empty this is the bare name, which is then relative to the working directory.
    return path.empty() ? exeFolder + name : path;
}
