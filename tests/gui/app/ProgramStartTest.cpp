// SPDX-License-Identifier: MIT
// The program's command line, without a window.
#include <QDir>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "gui/app/Main.h"
#include "gui/app/ProgramStart.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

namespace {

struct TParseCase {
    const char* Name;
    QStringList Arguments; // after the program's name
    TProgramAction Action;
    TStartOptions Start;
};

TEST(ProgramStartTest, ParseTable)
{
    const std::optional<std::string> none;
    const TParseCase cases[] = {
        {"nothing", {}, TProgramAction::Run, {}},
        {"target",
         {"127.0.0.1:80"},
         TProgramAction::Run,
         {"127.0.0.1:80", std::nullopt, false, std::nullopt, 0}},
        {"long target form",
         {"ftp://me:secret@127.0.0.1:21/x"},
         TProgramAction::Run,
         {"ftp://me:secret@127.0.0.1:21/x", std::nullopt, false, std::nullopt, 0}},
        {"text that is not ASCII",
         {QString::fromUtf8("h\xc3\xa9:1")},
         TProgramAction::Run,
         {"h\xc3\xa9:1", std::nullopt, false, std::nullopt, 0}},
        {"-u", {"-u", "h:1"}, TProgramAction::Run, {"h:1", TProtocol::Udp, false, std::nullopt, 0}},
        {"--udp", {"--udp"}, TProgramAction::Run, {none, TProtocol::Udp, false, std::nullopt, 0}},
        {"-t", {"h:1", "-t"}, TProgramAction::Run, {"h:1", TProtocol::Tcp, false, std::nullopt, 0}},
        {"--tcp", {"--tcp"}, TProgramAction::Run, {none, TProtocol::Tcp, false, std::nullopt, 0}},
        {"--crlf", {"--crlf", "h:1"}, TProgramAction::Run, {"h:1", std::nullopt, true, std::nullopt, 0}},
        {"everything",
         {"-u", "--crlf", "h:1"},
         TProgramAction::Run,
         {"h:1", TProtocol::Udp, true, std::nullopt, 0}},
        {"-b an address",
         {"-b", "127.0.0.2", "h:1"},
         TProgramAction::Run,
         {"h:1", std::nullopt, false, "127.0.0.2", 0}},
        {"-b an IPv6 address and port",
         {"-b", "[::1]:5000"},
         TProgramAction::Run,
         {none, std::nullopt, false, "[::1]:5000", 0}},
        {"-b a name", {"-b", "localhost"}, TProgramAction::Error, {}},
        {"-b without its value", {"-b"}, TProgramAction::Error, {}},
        {"-4", {"-4", "h:1"}, TProgramAction::Run, {"h:1", std::nullopt, false, std::nullopt, AF_INET}},
        {"-6", {"-6"}, TProgramAction::Run, {none, std::nullopt, false, std::nullopt, AF_INET6}},
        {"-4 and -6", {"-4", "-6"}, TProgramAction::Error, {}},
        {"Qt's options and their values",
         {"-platform", "offscreen", "-style=fusion", "-reverse", "h:1"},
         TProgramAction::Run,
         {"h:1", std::nullopt, false, std::nullopt, 0}},
        {"a target after --",
         {"--", "-odd"},
         TProgramAction::Run,
         {"-odd", std::nullopt, false, std::nullopt, 0}},
        {"-h", {"-h"}, TProgramAction::Help, {}},
        {"--help wins over the rest", {"-u", "h:1", "--help"}, TProgramAction::Help, {}},
        {"-v", {"-v"}, TProgramAction::Version, {}},
        {"--version", {"--version"}, TProgramAction::Version, {}},
        {"-u and -t", {"-u", "-t"}, TProgramAction::Error, {}},
        {"two targets", {"a:1", "b:2"}, TProgramAction::Error, {}},
        {"unknown option", {"--bogus"}, TProgramAction::Error, {}},
        {"compacted short options are no options here", {"-ut"}, TProgramAction::Error, {}},
        {"Qt option without its value", {"-platform"}, TProgramAction::Error, {}},
    };
    for (const TParseCase& c : cases) {
        const TProgramOptions options = ParseProgramOptions(QStringList{"lintrel"} + c.Arguments);
        EXPECT_EQ(options.Action, c.Action) << c.Name;
        if (c.Action == TProgramAction::Error) {
            EXPECT_FALSE(options.Error.isEmpty()) << c.Name;
        } else if (c.Action == TProgramAction::Run) {
            EXPECT_EQ(options.Start, c.Start) << c.Name;
        }
    }
}

TEST(ProgramStartTest, TlsOptionsFillTheirSettingsOrSayWhatIsWrong)
{
    const TProgramOptions all = ParseProgramOptions(
        {"lintrel", "--ca-file", "/etc/cas", "--cert=/k/client.pem", "--key", "client.key", "--server-name",
         "service.test", "--alpn", "h2,http/1.1", "--tls-min", "TLSv1.3", "--no-verify", "https://h/"});
    ASSERT_EQ(all.Action, TProgramAction::Run) << all.Error.toStdString();
    EXPECT_EQ(all.Start.Target, std::optional<std::string>("https://h/"));
    EXPECT_EQ(all.Start.TlsCaFile, std::optional<std::string>("/etc/cas"));
    EXPECT_EQ(all.Start.TlsClientCertificate, std::optional<std::string>("/k/client.pem"));
    // A file named from where the program started is found from anywhere.
    EXPECT_EQ(all.Start.TlsClientKey, std::optional<std::string>(FromTyped(
                                          QDir::current().absoluteFilePath(QStringLiteral("client.key")))));
    EXPECT_EQ(all.Start.TlsServerName, std::optional<std::string>("service.test"));
    EXPECT_EQ(all.Start.TlsAlpn, std::optional<std::string>("h2,http/1.1"));
    EXPECT_EQ(all.Start.TlsMinVersion, std::optional<std::string>("1.3"));
    EXPECT_TRUE(all.Start.TlsNoVerify);

    const TProgramOptions none = ParseProgramOptions({"lintrel", "h:1"});
    EXPECT_EQ(none.Start, (TStartOptions{"h:1", std::nullopt, false, std::nullopt, 0}));

    struct TBad {
        QStringList Arguments;
        const char* Error; // a part of it
    };
    const TBad bad[] = {
        {{"--tls-min", "1.1"}, "--tls-min takes 1.2 or 1.3"},
        {{"--alpn", "h2,,x"}, "--alpn: an empty protocol name"},
        {{"--server-name", "a b"}, "--server-name takes a host name"},
        {{"--ca-file"}, "ca-file"},
    };
    for (const TBad& b : bad) {
        const TProgramOptions options = ParseProgramOptions(QStringList{"lintrel"} + b.Arguments);
        EXPECT_EQ(options.Action, TProgramAction::Error) << b.Arguments.join(' ').toStdString();
        EXPECT_TRUE(options.Error.contains(QLatin1String(b.Error))) << options.Error.toStdString();
    }
}

TEST(ProgramStartTest, HelpVersionAndErrorTexts)
{
    const QString help = ProgramHelpText();
    for (const char* shown : {"[target]",
                              "-u, --udp",
                              "-t, --tcp",
                              "--crlf",
                              "-b <ADDRESS[:PORT]>",
                              "-4",
                              "-6",
                              "-h, --help",
                              "-v, --version",
                              "LINTREL_PASSWORD",
                              "unix:/path",
                              "unix-dgram:/path",
                              "Connection > Proxy...",
                              "Use the system proxy",
                              "ALL_PROXY",
                              "HTTPS_PROXY",
                              "NO_PROXY",
                              "multicast",
                              "--ca-file <path>",
                              "--cert <file>",
                              "--key <file>",
                              "--server-name <name>",
                              "--alpn <list>",
                              "--tls-min <version>",
                              "--no-verify",
                              "https 443"})
        EXPECT_TRUE(help.contains(QLatin1String(shown))) << shown << "\n" << help.toStdString();
    EXPECT_FALSE(help.contains(QLatin1String("platform"))) << "Qt's own options stay out of the help";
    // The target forms and the keys added since the first version, and where the files go.
    for (const char* shown : {"tls://host:port", "[::1]:port", "LINTREL_HOME", "Ctrl+F", "F3", "Ctrl+A",
                              "while connecting: cancel", "Show Binary Data as Hex", "Ctrl+Q", "lintrel(1)"})
        EXPECT_TRUE(help.contains(QLatin1String(shown))) << shown << "\n" << help.toStdString();

    const TLocaleFormats locale = LocaleFormatsFromSystem();
    EXPECT_EQ(ProgramVersionText(locale).toStdString(), "Lintrel Client 15.07.19\nCompiled on " +
                                                            FormatBuildDate(LintrelBuildDate, false, locale) +
                                                            "\n");
    EXPECT_EQ(ProgramErrorText(QStringLiteral("Unknown option 'x'.")).toStdString(),
              "lintrel: Unknown option 'x'.\nTry 'lintrel --help' for more information.\n");
}

// LINTREL_PASSWORD fills in only a target that names a user and no password.
TEST(ProgramStartTest, ThePasswordVariableSuppliesAMissingPassword)
{
    const std::optional<std::string> password = "p@ss:w/rd";
    const struct {
        const char* Target;
        const char* Started;
    } cases[] = {
        {"ftp://me@127.0.0.1:21", "ftp://me:p@ss:w/rd@127.0.0.1:21"},
        {"me@h:1/x", "me:p@ss:w/rd@h:1/x"},
        {"me:@h:1", "me:p@ss:w/rd@h:1"},
        {"me:own@h:1", "me:own@h:1"},
        {"h:1", "h:1"},
        {"@h:1", "@h:1"},
    };
    for (const auto& c : cases) {
        const TProgramOptions options =
            ParseProgramOptions({"lintrel", QString::fromLatin1(c.Target)}, password);
        EXPECT_EQ(options.Start.Target, std::optional<std::string>(c.Started)) << c.Target;
        EXPECT_EQ(options.TargetArgument, QString::fromLatin1(c.Target));
    }
    EXPECT_EQ(ParseProgramOptions({"lintrel"}, password).Start.Target, std::nullopt);
}

// What ps shows: the arguments' own memory, changed in place.
TEST(ProgramStartTest, TheTargetsPasswordIsBlankedInTheArguments)
{
    char program[] = "lintrel";
    char platform[] = "-platform";
    char target[] = "ftp://me:secret@h:21";
    char value[] = "ftp://me:secret@h:21"; // -platform's value, not the target: but alike, so blanked
    char* argv[] = {program, platform, value, target, nullptr};
    const TProgramOptions options = ParseProgramOptions(ProgramArguments(4, argv));
    ASSERT_EQ(options.Start.Target, std::optional<std::string>("ftp://me:secret@h:21"));
    HideTargetPassword(4, argv, options);
    EXPECT_EQ(std::string(target, sizeof target - 1), std::string("ftp://me@h:21\0\0\0\0\0\0\0", 20));
    EXPECT_EQ(std::string(program), "lintrel");
    EXPECT_EQ(std::string(platform), "-platform");
    // The target as parsed keeps its password.
    EXPECT_EQ(options.Start.Target, std::optional<std::string>("ftp://me:secret@h:21"));
}

} // namespace
