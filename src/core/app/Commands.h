// SPDX-License-Identifier: MIT
#pragma once
// The ids of the window's commands: its menu rows carry them, and the login
// prompts and server probes of the core are chosen by them.

#include <cstdint>

enum TCommandId : std::uint8_t {
    cmAbout = 1,
    cmStats = 2,
    cmQuit = 3,
    cmDisconnect = 4,
    cmReconnect = 5,
    cmUdp = 6,
    cmTcp = 7,
    cmClearLogOnConnect = 8,
    cmCrLfTerminated = 9,
    cmShowTimePanel = 10,
    cmDeltaTime = 11,
    cmLogFont = 12,
    cmHttpRequest = 13,
    cmFtpLogin = 14,
    cmIrcLogin = 15,
    cmSourcePing = 16,
    cmSourceInfo = 17,
    cmSourceChallenge = 18,
    cmShowBinaryAsHex = 19,
    cmStartTls = 20,
    cmUseTls = 21,
    cmLogMemoryLimit = 22,
    cmTlsSettings = 50,
    cmTrustCertificate = 51,
    // How connections reach their server.
    cmProxy = 60,
    cmLocalAddress = 61,
    cmUseSystemProxy = 62,
    cmMulticastTtl = 63,
};
