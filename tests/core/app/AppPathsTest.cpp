// SPDX-License-Identifier: MIT
#include "core/app/AppPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/TempDir.h"

namespace {

// Sets or unsets one variable for the scope of a test.
class ScopedEnv {
public:
    // The old value is copied into a string before anything is set, because the pointer from
    // getenv may no longer be good once setenv or unsetenv has run. An empty string is set as an
    // empty value, while nullopt removes the variable; the two are different cases for code that
    // reads it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name)
    {
        if (const char* old = std::getenv(name))
            FOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Puts back what the constructor found. Locals are destroyed in reverse order, so several of
    // these in one test, even for the same variable, unwind to the state before the first.
    ~ScopedEnv()
    {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* FName;
    // Stays empty if the variable was not set on entry, which tells the destructor to unset it
    // rather than leave an empty value behind.
    std::optional<std::string> FOld;
};

// The rows use made-up paths, and a callback stands in for the look at the disk, so no file has to
// exist for them.
TEST(AppPathsTest, ResolveRules)
{
    struct TCase {
        const char* Name;
        std::string Exe;
        std::optional<std::string> LintrelHome, ConfigHome, StateHome;
        // What the callback answers, whatever path it is asked about. The "unknown executable" row
        // has true here and still expects PerUser, since without a folder there is nothing to ask
        // about.
        bool IniBesideExe;
        TAppPathsRule Rule;
        std::string Folder, Ini;
    };
    const std::optional<std::string> unset;
    const TCase cases[] = {
        {"LINTREL_HOME wins over a portable ini", "/opt/l/lintrel", "/p/q", "/c", "/s", true,
         TAppPathsRule::Home, "/p/q/", "/p/q/lintrel.ini"},
        {"LINTREL_HOME with slash", "/usr/bin/lintrel", "/p/q/", unset, unset, false, TAppPathsRule::Home,
         "/p/q/", "/p/q/lintrel.ini"},
        {"empty LINTREL_HOME counts as unset", "/opt/l/lintrel", "", unset, unset, true,
         TAppPathsRule::Portable, "/opt/l/", "/opt/l/lintrel.ini"},
        {"ini beside the executable: portable", "/opt/l/lintrel", unset, "/c", "/s", true,
         TAppPathsRule::Portable, "/opt/l/", "/opt/l/lintrel.ini"},
        {"executable in the root", "/lintrel", unset, unset, unset, true, TAppPathsRule::Portable, "/",
         "/lintrel.ini"},
        {"no ini beside: XDG folders", "/usr/bin/lintrel", unset, "/c", "/s", false, TAppPathsRule::PerUser,
         "/s/lintrel/", "/c/lintrel/lintrel.ini"},
        {"XDG folders with slash", "/usr/bin/lintrel", unset, "/c/", "/s/", false, TAppPathsRule::PerUser,
         "/s/lintrel/", "/c/lintrel/lintrel.ini"},
        {"no XDG variables", "/usr/bin/lintrel", unset, unset, unset, false, TAppPathsRule::PerUser,
         "/home/u/.local/state/lintrel/", "/home/u/.config/lintrel/lintrel.ini"},
        {"relative XDG variables are ignored", "/usr/bin/lintrel", unset, "c", "s", false,
         TAppPathsRule::PerUser, "/home/u/.local/state/lintrel/", "/home/u/.config/lintrel/lintrel.ini"},
        {"empty XDG variables are ignored", "/usr/bin/lintrel", unset, "", "", false, TAppPathsRule::PerUser,
         "/home/u/.local/state/lintrel/", "/home/u/.config/lintrel/lintrel.ini"},
        {"unknown executable", "", unset, unset, unset, true, TAppPathsRule::PerUser,
         "/home/u/.local/state/lintrel/", "/home/u/.config/lintrel/lintrel.ini"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> asked;
        // The home folder is the same in every row; the expected /home/u/.local/state and
        // /home/u/.config paths come from it when an XDG variable is unset, empty or relative.
        const TAppEnvironment env{c.LintrelHome, c.ConfigHome, c.StateHome, "/home/u"};
        // Each path asked about is recorded, so that the end of the loop can check where the
        // resolver looked as well as what it chose.
        const TAppPaths p = ResolveAppPaths(c.Exe, env, [&](const std::string& path) {
            asked.push_back(path);
            return c.IniBesideExe;
        });
        EXPECT_EQ(p.Rule, c.Rule) << c.Name;
        EXPECT_EQ(p.AppFolder, c.Folder) << c.Name;
        EXPECT_EQ(p.IniFile, c.Ini) << c.Name;
        // The folder keeps its final slash: in "/opt/l/lintrel" the last slash is at index 6, so 7
        // characters remain, "/opt/l/". For "/lintrel" the result is "/".
        const std::string exeFolder = c.Exe.empty() ? "" : c.Exe.substr(0, c.Exe.rfind('/') + 1);
        EXPECT_EQ(p.ExeFolder, exeFolder) << c.Name;
        // Only the portable check looks at the disk, and only beside the executable.
        if (p.Rule == TAppPathsRule::Home || c.Exe.empty())
            EXPECT_TRUE(asked.empty()) << c.Name;
        else
            EXPECT_EQ(asked, std::vector<std::string>{exeFolder + "lintrel.ini"}) << c.Name;
    }
}

TEST(AppPathsTest, EnvironmentHomeIsCreated)
{
    TempDir dir;
    // Neither level exists yet, so the call has to create the parent as well as the folder itself.
    const std::string home = dir.File("portable/deeper");
    ScopedEnv lintrelHome("LINTREL_HOME", home);
    const TAppPaths p = AppPathsFromEnvironment();
    EXPECT_EQ(p.AppFolder, home + "/");
    EXPECT_EQ(p.IniFile, home + "/lintrel.ini");
    struct stat st {};
    // An assertion, because the mode checked next means something only if stat succeeded.
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(AppPathsTest, PerUserFoldersAreCreatedPrivate)
{
    TempDir dir;
    // LINTREL_HOME comes before the other rules, so a value left in the environment of the test
    // run would keep the XDG folders below from being used.
    ScopedEnv lintrelHome("LINTREL_HOME", std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
    ScopedEnv state("XDG_STATE_HOME", dir.File("state"));
    const TAppPaths p = AppPathsFromEnvironment();
    ASSERT_EQ(p.Rule, TAppPathsRule::PerUser) << "a lintrel.ini lies beside the test program";
    EXPECT_EQ(p.IniFile, dir.File("config/lintrel/lintrel.ini"));
    EXPECT_EQ(p.AppFolder, dir.File("state/lintrel/"));
    for (const std::string& folder :
         {dir.File("config"), dir.File("config/lintrel"), dir.File("state/lintrel")}) {
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // The mask drops the file type bits and leaves the permissions: full access for the owner,
        // none for group and others. The config folder itself is in the list too, as it did not
        // exist before and is made on the way.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_FALSE(FileExists(p.IniFile)) << "the settings file waits for the first save";
}

TEST(AppPathsTest, DocumentsAreLookedForInAppFolderThenDocFolder)
{
    TempDir app, doc;
    ASSERT_TRUE(WriteFile(doc.File("readme.txt"), "installed"));
    ASSERT_TRUE(WriteFile(doc.File("changelog.txt"), "installed"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "readme.txt"), doc.File("readme.txt"));
    // From here on both folders hold a readme.txt, and the one in the app folder wins.
    ASSERT_TRUE(WriteFile(app.File("readme.txt"), "local"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "readme.txt"), app.File("readme.txt"));
    // A folder of that name is no document.
    ASSERT_EQ(mkdir(app.File("changelog.txt").c_str(), 0755), 0);
    // The name now exists in both places, so a check for mere existence would return the folder in
    // the app folder.
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "changelog.txt"), doc.File("changelog.txt"));
    EXPECT_EQ(FindDocumentFileIn(app.Path(), doc.Path(), "missing.txt"), "");
}

// An installed copy finds its documents under its own prefix, whatever it is.
TEST(AppPathsTest, TheInstalledDocFolderLiesUnderTheExecutablesPrefix)
{
    TempDir prefix;
    // The trailing slash matters: executable folders are passed with it, as in the ExeFolder
    // values above, and file names are appended directly.
    const std::string bin = prefix.File("bin/");
    const std::string doc = InstalledDocFolder(bin);
    ASSERT_EQ(doc.compare(0, prefix.Path().size(), prefix.Path()), 0) << doc;
    // A path made by just appending "../" to the bin folder would also start with the prefix; this
    // shows that the parent was really worked out.
    EXPECT_EQ(doc.find(".."), std::string::npos) << doc;
    // 13 is the length of "/doc/lintrel/".
    EXPECT_EQ(doc.substr(doc.size() - 13), "/doc/lintrel/");
    ASSERT_TRUE(EnsureFolder(bin) && EnsureFolder(doc));
    ASSERT_TRUE(WriteFile(doc + "changelog.txt", "changes"));
    EXPECT_EQ(FindDocumentFile(bin, "changelog.txt"), doc + "changelog.txt");
    // No readme.txt was written to either folder. DocumentPath still answers with the path beside
    // the executable, where FindDocumentFileIn gives an empty string for a missing file.
    EXPECT_EQ(DocumentPath(bin, "readme.txt"), bin + "readme.txt");
    EXPECT_EQ(InstalledDocFolder(""), "");
}

} // namespace
