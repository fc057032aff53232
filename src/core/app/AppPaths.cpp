#include "core/app/AppPaths.h"

#include "core/lib/DvLib.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LINTREL_DOC_DIR
#define LINTREL_DOC_DIR "/usr/local/share/doc/Lintrel"
#endif

namespace {

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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

std::string ExecutablePath()
{
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

TAppPaths ResolveAppPaths(const std::string& exePath, const std::optional<std::string>& lintrelHome,
                          const std::optional<std::string>& xdgDataHome, const std::string& home,
                          const TFolderWritable& isWritable)
{
    TAppPaths paths;
    if (lintrelHome && !lintrelHome->empty()) {
        paths.AppFolder = WithSlash(*lintrelHome);
        paths.IniFile = paths.AppFolder + "lintrel.ini";
        return paths;
    }
    if (!exePath.empty()) {
        const std::string folder = WithSlash(FolderOf(exePath));
        if (isWritable && isWritable(folder)) {
            paths.AppFolder = folder;
            paths.IniFile = exePath + ".ini";
            return paths;
        }
    }
    // The base directory rules ignore a relative XDG_DATA_HOME.
    std::string dataHome;
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/')
        dataHome = *xdgDataHome;
    else
        dataHome = WithSlash(home) + ".local/share";
    paths.AppFolder = WithSlash(dataHome) + "lintrel/";
    paths.IniFile = paths.AppFolder + "lintrel.ini";
    return paths;
}

bool FolderIsWritable(const std::string& folder)
{
    return ::access(folder.c_str(), W_OK) == 0;
}

bool EnsureFolder(const std::string& folder)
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
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TAppPaths AppPathsFromEnvironment()
{
    TAppPaths paths = ResolveAppPaths(ExecutablePath(), Env("LINTREL_HOME"), Env("XDG_DATA_HOME"),
                                      HomeFolder(), FolderIsWritable);
    EnsureFolder(paths.AppFolder);
    return paths;
}

std::string InstalledDocFolder()
{
    return WithSlash(LINTREL_DOC_DIR);
}

std::string FindDocumentFileIn(const std::string& appFolder, const std::string& docFolder,
                               const std::string& name)
{
    if (!appFolder.empty() && IsRegularFile(appFolder + name))
        return appFolder + name;
    if (!docFolder.empty() && IsRegularFile(WithSlash(docFolder) + name))
        return WithSlash(docFolder) + name;
    return {};
}

std::string FindDocumentFile(const std::string& appFolder, const std::string& name)
{
    return FindDocumentFileIn(appFolder, InstalledDocFolder(), name);
}

std::string DocumentPath(const std::string& appFolder, const std::string& name)
{
    std::string path = FindDocumentFile(appFolder, name);
    return path.empty() ? appFolder + name : path;
}
