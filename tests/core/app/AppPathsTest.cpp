#include "core/app/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "support/TempDir.h"

namespace {

TEST(AppPathsTest, ResolveRules)
{
    struct TCase {
        const char* Name;
        std::string Exe;
        std::optional<std::string> LintrelHome, XdgDataHome;
        bool Writable;
        std::string Folder, Ini;
    };
    const std::optional<std::string> unset;
    const TCase cases[] = {
        {"writable executable folder", "/opt/l/lintrel", unset, unset, true, "/opt/l/", "/opt/l/lintrel.ini"},
        {"read-only install uses XDG_DATA_HOME", "/usr/bin/lintrel", unset, "/x/data", false,
         "/x/data/lintrel/", "/x/data/lintrel/lintrel.ini"},
        {"XDG_DATA_HOME with slash", "/usr/bin/lintrel", unset, "/x/data/", false, "/x/data/lintrel/",
         "/x/data/lintrel/lintrel.ini"},
        {"no XDG_DATA_HOME", "/usr/bin/lintrel", unset, unset, false, "/home/u/.local/share/lintrel/",
         "/home/u/.local/share/lintrel/lintrel.ini"},
        {"relative XDG_DATA_HOME is ignored", "/usr/bin/lintrel", unset, "data", false,
         "/home/u/.local/share/lintrel/", "/home/u/.local/share/lintrel/lintrel.ini"},
        {"empty XDG_DATA_HOME is ignored", "/usr/bin/lintrel", unset, "", false,
         "/home/u/.local/share/lintrel/", "/home/u/.local/share/lintrel/lintrel.ini"},
        {"LINTREL_HOME wins", "/opt/l/lintrel", "/p/q", "/x", true, "/p/q/", "/p/q/lintrel.ini"},
        {"LINTREL_HOME with slash", "/usr/bin/lintrel", "/p/q/", unset, false, "/p/q/", "/p/q/lintrel.ini"},
        {"empty LINTREL_HOME counts as unset", "/opt/l/lintrel", "", unset, true, "/opt/l/",
         "/opt/l/lintrel.ini"},
        {"unknown executable", "", unset, unset, true, "/home/u/.local/share/lintrel/",
         "/home/u/.local/share/lintrel/lintrel.ini"},
    };
    for (const TCase& c : cases) {
        std::string asked;
        const TAppPaths p =
            ResolveAppPaths(c.Exe, c.LintrelHome, c.XdgDataHome, "/home/u", [&](const std::string& f) {
                asked = f;
                return c.Writable;
            });
        EXPECT_EQ(p.AppFolder, c.Folder) << c.Name;
        EXPECT_EQ(p.IniFile, c.Ini) << c.Name;
        if (!c.LintrelHome.value_or("").empty() || c.Exe.empty())
            EXPECT_EQ(asked, "") << c.Name;
        else
            EXPECT_EQ(asked, c.Exe.substr(0, c.Exe.rfind('/') + 1)) << c.Name;
    }
}

TEST(AppPathsTest, EnvironmentHomeIsCreated)
{
    TempDir dir;
    const char* old = std::getenv("LINTREL_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    const std::string home = dir.File("portable/deeper");
    ASSERT_EQ(setenv("LINTREL_HOME", home.c_str(), 1), 0);
    const TAppPaths p = AppPathsFromEnvironment();
    if (saved)
        setenv("LINTREL_HOME", saved->c_str(), 1);
    else
        unsetenv("LINTREL_HOME");
    EXPECT_EQ(p.AppFolder, home + "/");
    EXPECT_EQ(p.IniFile, home + "/lintrel.ini");
    struct stat st {};
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(AppPathsTest, DocumentsAreLookedForInAppFolderThenDocFolder)
{
    TempDir app, doc;
    ASSERT_TRUE(WriteFile(doc.File("readme.txt"), "installed"));
    ASSERT_TRUE(WriteFile(doc.File("changelog.txt"), "installed"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "readme.txt"), doc.File("readme.txt"));
    ASSERT_TRUE(WriteFile(app.File("readme.txt"), "local"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "readme.txt"), app.File("readme.txt"));
    // A folder of that name is no document.
    ASSERT_EQ(mkdir(app.File("changelog.txt").c_str(), 0755), 0);
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "changelog.txt"), doc.File("changelog.txt"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "missing.txt"), "");
    EXPECT_EQ(InstalledDocFolder().back(), '/');
}

} // namespace
