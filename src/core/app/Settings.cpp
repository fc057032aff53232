#include "core/app/Settings.h"

namespace {

constexpr const char* General = "General";
constexpr const char* WindowStateSection = "WindowState";
constexpr const char* Colors = "Colors";
constexpr const char* Recent = "RecentCommands";
constexpr std::size_t RecentKeys = 32;

// The marker default that tells an absent key from an empty value.
const std::string AbsentMarker(1, '\x1b');

} // namespace

void LoadSettings(TSettings& s, const std::string& iniPath, IWindowPlacement& window)
{
    TDvIni ini(iniPath);
    s.LastPort = static_cast<std::uint16_t>(ini.ReadInteger(General, "LastPort", 21) & 0xFFFF);
    s.LastServer = ini.ReadString(General, "LastServer", "");
    s.DefaultTimeOut = ini.ReadInteger(General, "DefaultTimeOut", 5000);
    s.ActiveProtocol =
        static_cast<std::uint8_t>(ClampInt(ini.ReadInteger(General, "ActiveProtocol", 1), 0, 1));
    s.ClearLogOnConnect = ini.ReadBool(General, "ClearLogOnConnect", false);
    s.CRLFTerminateCommands = ini.ReadBool(General, "CRLFTerminateCommands", false);
    s.BufferSize = ini.ReadInteger(General, "BufferSize", DefaultBufferSize);
    // Receiving needs room for one byte and the terminating NUL.
    if (s.BufferSize < 2)
        s.BufferSize = DefaultBufferSize;
    s.DumpPackets = ini.ReadBool(General, "DumpPackets", false);
    s.Font = ini.ReadString(General, "Font", "\"Courier New\" 10");
    s.DisplayDeltaTime = ini.ReadBool(General, "DisplayDeltaTime", false);
    s.ShowTimePanel = ini.ReadBool(General, "ShowTimePanel", true);
    s.AnonymousPassword = ini.ReadString(General, "AnonymousPassword", "guestuser");

    ini.LoadWindowPlacement(WindowStateSection, window, true, DefaultWindowWidth, DefaultWindowHeight);

    s.Back = static_cast<TColour>(ini.ReadInteger(Colors, "Back", 0x3A2E23));
    s.Mark = static_cast<TColour>(ini.ReadInteger(Colors, "Mark", 0x807141));
    s.Connect = static_cast<TColour>(ini.ReadInteger(Colors, "Connect", 0x00FF00));
    s.Receive = static_cast<TColour>(ini.ReadInteger(Colors, "Receive", 0x00FFFF));
    s.Send = static_cast<TColour>(ini.ReadInteger(Colors, "Send", 0xFFFFFF));
    s.Error = static_cast<TColour>(ini.ReadInteger(Colors, "Error", 0xAF91FF));

    s.RecentCommands.clear();
    for (std::size_t i = 0; i < RecentKeys; ++i) {
        std::string entry = ini.ReadString(Recent, std::to_string(i), AbsentMarker);
        if (entry == AbsentMarker)
            break;
        s.RecentCommands.push_back(std::move(entry));
    }

    s.biggestblockevergotten = ini.ReadInteger(General, "biggestblockevergotten", 0);
}

void SaveSettings(const TSettings& s, const std::string& iniPath, IWindowPlacement& window)
{
    TDvIni ini(iniPath);
    ini.WriteInteger(General, "LastPort", s.LastPort);
    ini.WriteString(General, "LastServer", s.LastServer);
    ini.WriteInteger(General, "DefaultTimeOut", s.DefaultTimeOut);
    ini.WriteInteger(General, "ActiveProtocol", s.ActiveProtocol);
    ini.WriteBool(General, "ClearLogOnConnect", s.ClearLogOnConnect);
    ini.WriteBool(General, "CRLFTerminateCommands", s.CRLFTerminateCommands);
    ini.WriteInteger(General, "BufferSize", s.BufferSize);
    ini.WriteBool(General, "DumpPackets", s.DumpPackets);
    ini.WriteString(General, "Font", s.Font);
    ini.WriteBool(General, "DisplayDeltaTime", s.DisplayDeltaTime);
    ini.WriteBool(General, "ShowTimePanel", s.ShowTimePanel);
    ini.WriteString(General, "AnonymousPassword", s.AnonymousPassword);

    ini.SaveWindowPlacement(WindowStateSection, window, true);

    ini.WriteHex(Colors, "Back", s.Back);
    ini.WriteHex(Colors, "Mark", s.Mark);
    ini.WriteHex(Colors, "Connect", s.Connect);
    ini.WriteHex(Colors, "Receive", s.Receive);
    ini.WriteHex(Colors, "Send", s.Send);
    ini.WriteHex(Colors, "Error", s.Error);

    ini.EraseSection(Recent);
    for (std::size_t i = 0; i < s.RecentCommands.size(); ++i)
        ini.WriteString(Recent, std::to_string(i), s.RecentCommands[i]);

    ini.WriteInteger(General, "biggestblockevergotten", s.biggestblockevergotten);
}
