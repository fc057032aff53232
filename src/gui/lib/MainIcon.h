// SPDX-License-Identifier: MIT
#pragma once
// The program's icon, one image per size installed in the icon theme: the
// window, the About box and the desktop show the same pictures.

#include <QIcon>

inline constexpr int MainIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Built from the resources on first use.
const QIcon& MainIcon();
