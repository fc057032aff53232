// SPDX-License-Identifier: MIT
#include "core/app/StartOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how options given at start overlay the stored settings. Apply writes them into the
// running TSettings, and ForSaving later returns a copy in which an overlaid field has its stored
// value again, unless a Chosen call has released that field. The tests keep to that order: fill
// the settings as loaded, Apply, change a field and make the matching Chosen call, then compare
// the copy. The stored values travel inside the TStartOverrides object, so the one that did the
// Apply must also do the saving. Two further tests cover cutting a password out of a command line
// argument and out of the environment.
constexpr TProtocol Udp = TProtocol::Udp;
constexpr TProtocol Tcp = TProtocol::Tcp;

// One row is one run of the program. An empty Chosen field means the user left that setting alone,
// which is not the same as choosing the value already in force: "udp, then F7 in the window" runs
// with UDP, chooses UDP and saves UDP, while plain "udp" saves TCP.
struct TOverrideCase {
    const char* Name;
    // The rows fill this by position, with the protocol second and the CR/LF flag third, so
    // reordering the members of TStartOptions would change what the rows mean.
    TStartOptions Options;
    // What the user does in the window afterwards.
    std::optional<TProtocol> ChosenProtocol;
    std::optional<bool> ChosenCrLf;
    TProtocol RunProtocol; // in force while running, before the user's choice
    bool RunCrLf;
    // Without a choice this is the file's value, whatever RunProtocol says. With one it equals
    // ChosenProtocol.
    TProtocol SavedProtocol;
    bool SavedCrLf;
};

// The file holds TCP with CR/LF off.
TEST(StartOptionsTest, OptionsHoldForThisStartAndAreSavedOnlyWhenChosenInTheWindow)
{
    // The last two rows overlay both settings but choose only one, which proves that the two are
    // released separately. With UDP and CR/LF given and only CR/LF chosen, the protocol still goes
    // back to TCP in the saved copy.
    const TOverrideCase cases[] = {
        {"no options", {}, std::nullopt, std::nullopt, Tcp, false, Tcp, false},
        {"udp",
         {std::nullopt, Udp, false, std::nullopt, 0},
         std::nullopt,
         std::nullopt,
         Udp,
         false,
         Tcp,
         false},
        {"tcp over tcp",
         {std::nullopt, Tcp, false, std::nullopt, 0},
         std::nullopt,
         std::nullopt,
         Tcp,
         false,
         Tcp,
         false},
        {"crlf",
         {std::nullopt, std::nullopt, true, std::nullopt, 0},
         std::nullopt,
         std::nullopt,
         Tcp,
         true,
         Tcp,
         false},
        {"udp, then F7 in the window",
         {std::nullopt, Udp, false, std::nullopt, 0},
         Udp,
         std::nullopt,
         Udp,
         false,
         Udp,
         false},
        {"udp, then F8 in the window",
         {std::nullopt, Udp, false, std::nullopt, 0},
         Tcp,
         std::nullopt,
         Udp,
         false,
         Tcp,
         false},
        {"crlf, flipped twice in the window",
         {std::nullopt, std::nullopt, true, std::nullopt, 0},
         std::nullopt,
         true,
         Tcp,
         true,
         Tcp,
         true},
        {"udp and crlf, only crlf chosen",
         {std::nullopt, Udp, true, std::nullopt, 0},
         std::nullopt,
         false,
         Udp,
         true,
         Tcp,
         false},
        {"udp and crlf, only the protocol chosen",
         {std::nullopt, Udp, true, std::nullopt, 0},
         Udp,
         std::nullopt,
         Udp,
         true,
         Udp,
         false},
    };
    for (const TOverrideCase& c : cases) {
        TSettings settings;
        settings.ActiveProtocol = Tcp;
        settings.CRLFTerminateCommands = false;
        // A new object for each row, since a choice recorded in one row would otherwise carry over
        // into the next.
        TStartOverrides overrides;
        overrides.Apply(c.Options, settings);
        EXPECT_EQ(settings.ActiveProtocol, c.RunProtocol) << c.Name;
        EXPECT_EQ(settings.CRLFTerminateCommands, c.RunCrLf) << c.Name;

        // ProtocolChosen takes no value. It only marks the field as the user's, and the new value
        // reaches the saved copy through the settings passed to ForSaving.
        if (c.ChosenProtocol) {
            settings.ActiveProtocol = *c.ChosenProtocol;
            overrides.ProtocolChosen();
        }
        if (c.ChosenCrLf) {
            settings.CRLFTerminateCommands = *c.ChosenCrLf;
            overrides.CrLfChosen();
        }
        settings.LastServer = "changed while running"; // everything else is saved as it is

        const TSettings saved = overrides.ForSaving(settings);
        EXPECT_EQ(saved.ActiveProtocol, c.SavedProtocol) << c.Name;
        EXPECT_EQ(saved.CRLFTerminateCommands, c.SavedCrLf) << c.Name;
        // Levelling the two overlaid fields lets one comparison cover the whole struct, so the row
        // fails if ForSaving alters any other field that takes part in the comparison, LastServer
        // for example.
        TSettings rest = saved;
        rest.ActiveProtocol = settings.ActiveProtocol;
        rest.CRLFTerminateCommands = settings.CRLFTerminateCommands;
        EXPECT_EQ(rest, settings) << c.Name;
    }
}

TEST(StartOptionsTest, TlsOptionsHoldForThisStartAndEachIsSavedOnlyWhenChangedInTheWindow)
{
    // Only two TLS fields are given stored values. The others keep the TSettings defaults, and
    // those are what must come back when saving, such as "1.2" for TlsMinVersion after a start
    // with "1.3".
    TSettings settings;
    settings.TlsCaFile = "/stored/ca.pem";
    settings.TlsAlpn = "h2";
    TStartOptions options;
    options.TlsCaFile = "/start/ca.pem";
    options.TlsClientCertificate = "/start/client.pem";
    options.TlsServerName = "service.test";
    options.TlsMinVersion = "1.3";
    options.TlsNoVerify = true;
    TStartOverrides overrides;
    overrides.Apply(options, settings);
    EXPECT_EQ(settings.TlsCaFile, "/start/ca.pem");
    EXPECT_EQ(settings.TlsClientCertificate, "/start/client.pem");
    EXPECT_EQ(settings.TlsServerName, "service.test");
    EXPECT_EQ(settings.TlsMinVersion, "1.3");
    EXPECT_TRUE(settings.TlsNoVerify);
    EXPECT_EQ(settings.TlsAlpn, "h2") << "not given: as stored";

    // No choice has been reported yet, so each field set by an option must return to what it was
    // before Apply.
    TSettings saved = overrides.ForSaving(settings);
    EXPECT_EQ(saved.TlsCaFile, "/stored/ca.pem");
    EXPECT_EQ(saved.TlsClientCertificate, "");
    EXPECT_EQ(saved.TlsServerName, "");
    EXPECT_EQ(saved.TlsMinVersion, "1.2");
    EXPECT_FALSE(saved.TlsNoVerify);

    // TLS Settings closed with OK: the server name and Do not verify were
    // changed there, the rest left as the options made them.
    const TSettings before = settings;
    settings.TlsServerName = "other.test";
    settings.TlsNoVerify = false;
    settings.TlsAlpn = "http/1.1";
    // TlsChosen gets the settings from before and after the dialog and releases just the fields
    // that differ. TlsServerName changed, so "other.test" is saved. TlsCaFile is "/start/ca.pem"
    // on both sides, so it still counts as the option's value and "/stored/ca.pem" is saved.
    overrides.TlsChosen(before, settings);
    saved = overrides.ForSaving(settings);
    EXPECT_EQ(saved.TlsServerName, "other.test");
    EXPECT_FALSE(saved.TlsNoVerify);
    // No option had replaced TlsAlpn, so its new value is saved without needing a release.
    EXPECT_EQ(saved.TlsAlpn, "http/1.1");
    EXPECT_EQ(saved.TlsCaFile, "/stored/ca.pem");
    EXPECT_EQ(saved.TlsMinVersion, "1.2");
}

// The argument is edited in place and keeps its length: the text after the password moves left and
// the freed bytes at the end become NUL. In the first row ":secret" is 7 bytes, so the 22 bytes
// turn into 15 characters and 7 NULs. The password runs from the first colon of the user part to
// the last @, which is why "me:a@b:c/d@h" leaves "me@h".
TEST(StartOptionsTest, BlankTargetPasswordTakesOutColonAndPassword)
{
    const struct {
        const char* Name;
        std::string Argument;
        bool Blanked;
        // Rows with NULs pass an explicit length, because a std::string built from a plain literal
        // would end at the first NUL and the cleared tail would not be compared.
        std::string After; // as many bytes as before
    } cases[] = {
        {"scheme, user and password", "ftp://me:secret@h:21/x", true,
         std::string("ftp://me@h:21/x\0\0\0\0\0\0\0", 22)},
        {"password with @ : and /", "me:a@b:c/d@h", true, std::string("me@h\0\0\0\0\0\0\0\0", 12)},
        {"no password", "me@h:21", false, "me@h:21"},
        {"an empty password", "me:@h", false, "me:@h"},
        {"no user part", "h:21", false, "h:21"},
        {"an option", "--crlf", false, "--crlf"},
    };
    for (const auto& c : cases) {
        std::string argument = c.Argument;
        EXPECT_EQ(BlankTargetPassword(argument.data()), c.Blanked) << c.Name;
        EXPECT_EQ(argument, c.After) << c.Name;
    }
    EXPECT_FALSE(BlankTargetPassword(nullptr));
}

TEST(StartOptionsTest, ThePasswordVariableIsTakenOutOfTheEnvironment)
{
    constexpr const char* name = "LINTREL_TEST_PASSWORD";
    ASSERT_EQ(::setenv(name, "s3cret", 1), 0);
    const char* where = std::getenv(name);
    ASSERT_NE(where, nullptr);
    const std::string seen(where, 6);
    // The call both returns the value and removes the variable, so a second call finds nothing and
    // returns nullopt.
    EXPECT_EQ(TakePasswordVariable(name), std::optional<std::string>("s3cret"));
    EXPECT_EQ(std::getenv(name), nullptr);
    EXPECT_EQ(TakePasswordVariable(name), std::nullopt);
    ASSERT_EQ(::setenv(name, "", 1), 0);
    EXPECT_EQ(TakePasswordVariable(name), std::nullopt) << "an empty value supplies none";
    // A variable that is set but empty is removed as well, although it yields no password.
    EXPECT_EQ(std::getenv(name), nullptr);
}

} // namespace

TEST(StartOverridesTest, LocalAddressHoldsForThisStartUnlessChosenInTheWindow)
{
    TSettings settings;
    settings.LocalAddress = "192.0.2.1";
    TStartOptions options;
    options.LocalAddress = "127.0.0.2:5000";
    TStartOverrides overrides;
    overrides.Apply(options, settings);
    EXPECT_EQ(settings.LocalAddress, "127.0.0.2:5000");
    // Asking for the saved form does not end the override. The same object is asked again below,
    // after the choice, and then gives the new address.
    EXPECT_EQ(overrides.ForSaving(settings).LocalAddress, "192.0.2.1");
    settings.LocalAddress = "127.0.0.3";
    overrides.LocalAddressChosen();
    EXPECT_EQ(overrides.ForSaving(settings).LocalAddress, "127.0.0.3");
    // Without -b nothing is replaced.
    TSettings untouched;
    untouched.LocalAddress = "192.0.2.1";
    TStartOverrides none;
    // With no address option there is nothing to put back, so ForSaving must hand out the current
    // address and not a blank one.
    none.Apply(TStartOptions{}, untouched);
    EXPECT_EQ(none.ForSaving(untouched).LocalAddress, "192.0.2.1");
}
