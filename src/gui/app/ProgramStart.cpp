// SPDX-License-Identifier: MIT
#include "gui/app/ProgramStart.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "core/net/LocalAddress.h"
#include "core/net/ParseUrl.h"
#include "core/net/TlsTrust.h"
#include "gui/app/Main.h"
#include "gui/lib/TextCodec.h"

namespace {

// Options of every Qt program, consumed by QApplication. They are known here
// so that a command line using them is not taken for a wrong one.
struct TQtOption {
    const char* Name;
    bool TakesValue;
};
constexpr TQtOption QtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"style", true},
    {"stylesheet", true},    {"reverse", false},
    {"widgetcount", false},  {"nograb", false},
    {"dograb", false},       {"sync", false},
};

const QCommandLineOption UdpOption({QStringLiteral("u"), QStringLiteral("udp")},
                                   QStringLiteral("Use UDP for this start, as F7 does."));
const QCommandLineOption TcpOption({QStringLiteral("t"), QStringLiteral("tcp")},
                                   QStringLiteral("Use TCP for this start, as F8 does."));
const QCommandLineOption CrLfOption(QStringLiteral("crlf"),
                                    QStringLiteral("Turn CR/LF Terminated Commands on for this start."));
const QCommandLineOption
    BindOption(QStringLiteral("b"),
               QStringLiteral("Bind the local end of connections to ADDRESS (and PORT) for "
                              "this start, as Connection > Local Address... does."),
               QStringLiteral("ADDRESS[:PORT]"));
const QCommandLineOption Ipv4Option(QStringLiteral("4"),
                                    QStringLiteral("Look names up as IPv4 addresses only."));
const QCommandLineOption Ipv6Option(QStringLiteral("6"),
                                    QStringLiteral("Look names up as IPv6 addresses only."));
const QCommandLineOption
    CaFileOption(QStringLiteral("ca-file"),
                 QStringLiteral("Trust the authorities of this PEM file or folder besides "
                                "the system's (TLS Settings: CA file or folder)."),
                 QStringLiteral("path"));
const QCommandLineOption
    CertOption(QStringLiteral("cert"),
               QStringLiteral("Send this client certificate (PEM) when a TLS server asks "
                              "for one."),
               QStringLiteral("file"));
const QCommandLineOption KeyOption(QStringLiteral("key"),
                                   QStringLiteral("The client certificate's key (PEM), if not in its file; a "
                                                  "passphrase is asked for, never stored."),
                                   QStringLiteral("file"));
const QCommandLineOption ServerNameOption(QStringLiteral("server-name"),
                                          QStringLiteral("Send this TLS server name (SNI) and check the "
                                                         "certificate against it instead of the host."),
                                          QStringLiteral("name"));
const QCommandLineOption AlpnOption(QStringLiteral("alpn"),
                                    QStringLiteral("Offer these ALPN protocols, for example h2,http/1.1."),
                                    QStringLiteral("list"));
const QCommandLineOption TlsMinOption(QStringLiteral("tls-min"),
                                      QStringLiteral("The lowest TLS version: 1.2 (the default) or 1.3."),
                                      QStringLiteral("version"));
const QCommandLineOption
    NoVerifyOption(QStringLiteral("no-verify"),
                   QStringLiteral("Do not verify TLS certificates (every connection says "
                                  "so)."));
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("Print this help and exit."));
const QCommandLineOption VersionOption({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Print the version and the build date and exit."));

void DefineOptions(QCommandLineParser& parser)
{
    // Qt's options are single-dash words ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Talk to network servers by hand over TCP or UDP.\n"
                       "The options hold for this start only: the settings file keeps what it had,\n"
                       "unless the same setting is changed in the window.\n"
                       "\n"
                       "A password in the target is blanked from the program's command line once it\n"
                       "has been read, but other users may see it in the process list until then.\n"
                       "To keep it out of there, name only the user (user@host) and set the\n"
                       "environment variable LINTREL_PASSWORD to the password."));
    parser.addPositionalArgument(QStringLiteral("target"),
                                 QStringLiteral("Connect at start, as if typed into the command line and "
                                                "Enter pressed: host:port, or "
                                                "scheme://user:password@host:port/path."),
                                 QStringLiteral("[target]"));
    for (const QCommandLineOption& option :
         {UdpOption, TcpOption, CrLfOption, BindOption, Ipv4Option, Ipv6Option, CaFileOption, CertOption,
          KeyOption, ServerNameOption, AlpnOption, TlsMinOption, NoVerifyOption, HelpOption, VersionOption})
        parser.addOption(option);
    for (const TQtOption& qt : QtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.Name));
        if (qt.TakesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

TProgramOptions Failed(QString error)
{
    TProgramOptions result;
    result.Action = TProgramAction::Error;
    result.Error = std::move(error);
    return result;
}

// Messages Qt gives while the application object is being made; replayed when
// that succeeds, replaced by one line of ours when it fails.
struct THeldMessage {
    QtMsgType Type;
    QString Text;
};
std::vector<THeldMessage> HeldMessages;
QtMessageHandler PreviousHandler = nullptr;

std::string NoDisplayText()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (platform != nullptr && *platform != '\0')
        return std::string("lintrel: cannot open a display with QT_QPA_PLATFORM=") + platform;
    if (x11 != nullptr && *x11 != '\0')
        return std::string("lintrel: cannot open the display ") + x11;
    if (wayland != nullptr && *wayland != '\0')
        return std::string("lintrel: cannot open the display ") + wayland;
    return "lintrel: no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        // Qt would abort here; a missing display is no crash.
        const std::string line = NoDisplayText() + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(NoDisplayExitCode);
    }
    HeldMessages.push_back({type, text});
}

} // namespace

QStringList ProgramArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

TProgramOptions ParseProgramOptions(const QStringList& arguments, const std::optional<std::string>& password)
{
    QCommandLineParser parser;
    DefineOptions(parser);
    if (!parser.parse(arguments))
        return Failed(parser.errorText());

    TProgramOptions result;
    if (parser.isSet(HelpOption)) {
        result.Action = TProgramAction::Help;
        return result;
    }
    if (parser.isSet(VersionOption)) {
        result.Action = TProgramAction::Version;
        return result;
    }
    if (parser.isSet(UdpOption) && parser.isSet(TcpOption))
        return Failed(QStringLiteral("The options -u and -t exclude each other."));
    if (parser.isSet(Ipv4Option) && parser.isSet(Ipv6Option))
        return Failed(QStringLiteral("The options -4 and -6 exclude each other."));
    const QStringList targets = parser.positionalArguments();
    if (targets.size() > 1)
        return Failed(QStringLiteral("One target at most, not %1.").arg(targets.size()));

    if (!targets.isEmpty()) {
        result.TargetArgument = targets.front();
        result.Start.Target = FromTyped(targets.front());
        if (password)
            result.Start.Target = WithTargetPassword(*result.Start.Target, *password);
    }
    if (parser.isSet(UdpOption))
        result.Start.Protocol = TProtocol::Udp;
    if (parser.isSet(TcpOption))
        result.Start.Protocol = TProtocol::Tcp;
    result.Start.CrLf = parser.isSet(CrLfOption);
    if (parser.isSet(BindOption)) {
        const std::string local = FromTyped(parser.value(BindOption));
        TLocalAddress parsed;
        std::string problem;
        if (local.empty() || !ParseLocalAddress(local, parsed, problem))
            return Failed(QStringLiteral("-b %1: %2")
                              .arg(ToDisplay(local),
                                   problem.empty() ? QStringLiteral("no address") : ToDisplay(problem)));
        result.Start.LocalAddress = local;
    }
    if (parser.isSet(Ipv4Option))
        result.Start.Family = AF_INET;
    if (parser.isSet(Ipv6Option))
        result.Start.Family = AF_INET6;

    // Files as named from where the program was started: a later connect
    // finds them wherever the settings file is.
    const auto path = [&](const QCommandLineOption& option) -> std::optional<std::string> {
        if (!parser.isSet(option))
            return std::nullopt;
        const QString value = parser.value(option);
        return FromTyped(value.isEmpty() ? value : QFileInfo(value).absoluteFilePath());
    };
    const auto text = [&](const QCommandLineOption& option) -> std::optional<std::string> {
        if (!parser.isSet(option))
            return std::nullopt;
        return FromTyped(parser.value(option).trimmed());
    };
    result.Start.TlsCaFile = path(CaFileOption);
    result.Start.TlsClientCertificate = path(CertOption);
    result.Start.TlsClientKey = path(KeyOption);
    result.Start.TlsServerName = text(ServerNameOption);
    result.Start.TlsAlpn = text(AlpnOption);
    result.Start.TlsMinVersion = text(TlsMinOption);
    if (result.Start.TlsMinVersion) {
        const std::optional<TTlsMinVersion> version = ParseTlsMinVersion(*result.Start.TlsMinVersion);
        if (!version)
            return Failed(
                QStringLiteral("--tls-min takes 1.2 or 1.3, not \"%1\".").arg(parser.value(TlsMinOption)));
        result.Start.TlsMinVersion = TlsMinVersionText(*version);
    }
    if (result.Start.TlsAlpn) {
        std::vector<std::string> protocols;
        std::string error;
        if (!ParseAlpnList(*result.Start.TlsAlpn, protocols, error))
            return Failed(QStringLiteral("--alpn: %1.").arg(ToDisplay(error)));
    }
    if (result.Start.TlsServerName &&
        std::any_of(result.Start.TlsServerName->begin(), result.Start.TlsServerName->end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@'; }))
        return Failed(QStringLiteral("--server-name takes a host name or an address."));
    result.Start.TlsNoVerify = parser.isSet(NoVerifyOption);
    return result;
}

void HideTargetPassword(int argc, char** argv, const TProgramOptions& options)
{
    if (!options.Start.Target)
        return;
    for (int i = 1; i < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == options.TargetArgument)
            BlankTargetPassword(argv[i]);
}

QString ProgramHelpText()
{
    QCommandLineParser parser;
    DefineOptions(parser);
    return parser.helpText() + QStringLiteral(R"(
Targets:
  host:port                 a name or an IPv4 address, and the port
  host                      the port of the last target
  [::1]:port, ::1           an IPv6 address, with a port in brackets
  tls://host:port           over TLS (ssl:// too; or Connection > TLS)
  unix:/path, unix:@name    a Unix-domain stream socket (@: an abstract name)
  unix-dgram:/path          a Unix-domain datagram socket
  255.255.255.255:port      over UDP: a broadcast (a subnet's broadcast address
                            too) or a multicast group (224.0.0.0/4, ff00::/8);
                            replies show their sender
  https://host/             a known scheme without a port takes its own:
                            http 80, https 443, ftp 21, ftps 990, smtp 25,
                            submission 587, smtps 465, pop3 110, pop3s 995,
                            imap 143, imaps 993, irc 6667, ircs 6697,
                            telnet 23, gopher 70, redis 6379, ldap 389,
                            ldaps 636; https, ftps, smtps, pop3s, imaps,
                            ircs and ldaps are TLS from the start
  scheme://user:password@host:port/path
                            USER and PASS are sent once connected

Keys:
  Enter          connect (idle), send the line (connected)
  Ctrl+Enter     send an empty line (connected)
  Up, Down       recent commands
  Esc            empty the line, then clear the log; while connecting: cancel
  Ctrl+Z         bring back what Esc cleared
  Ctrl+W, Ctrl+R disconnect, reconnect to the last target
  Ctrl+F, F3     find in the log, next match (Shift+F3: previous)
  Ctrl+A, Ctrl+C select every row of the log, copy the selected rows
  Ctrl+H         compose an HTTP request (connected)
  F7, F8         UDP, TCP for the next connection
  F1, Alt+Enter  About, statistics
  Alt+Q, Ctrl+Q  quit
  Options > Show Binary Data as Hex: data that is not text as hex-dump lines

Proxies:
  Connection > Proxy...     SOCKS5, SOCKS4a or HTTP CONNECT for TCP connections;
                            its password is asked for once a run, never stored
  Options > Use the system proxy
                            ALL_PROXY, HTTPS_PROXY and NO_PROXY decide instead
                            (TLS connections take HTTPS_PROXY first)

Files:
  LINTREL_HOME   a folder for lintrel.ini and Logs/; else a lintrel.ini beside
                 the program, else ~/.config/lintrel/ and ~/.local/state/lintrel/

See lintrel(1) for more.
)");
}

QString ProgramVersionText(const TLocaleFormats& locale)
{
    return QStringLiteral("%1 %2\nCompiled on %3\n")
        .arg(ToDisplay(LintrelProduct), ToDisplay(FormatBuildDate(LintrelBuildDate, true, locale)),
             ToDisplay(FormatBuildDate(LintrelBuildDate, false, locale)));
}

QString ProgramErrorText(const QString& error)
{
    return QStringLiteral("lintrel: %1\nTry 'lintrel --help' for more information.\n").arg(error);
}

std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv)
{
    HeldMessages.clear();
    PreviousHandler = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(PreviousHandler);
    const QMessageLogContext context;
    for (const THeldMessage& message : HeldMessages) {
        if (PreviousHandler != nullptr)
            PreviousHandler(message.Type, context, message.Text);
        else
            std::fprintf(stderr, "%s\n", message.Text.toLocal8Bit().constData());
    }
    HeldMessages.clear();
    return app;
}
