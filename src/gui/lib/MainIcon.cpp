// SPDX-License-Identifier: MIT
#include "gui/lib/MainIcon.h"

#include <QString>

static void InitIconResource()
{
    // The images live in the resources of a static library: nothing else
    // would pull them in.
    Q_INIT_RESOURCE(lintrel);
}

const QIcon& MainIcon()
{
    static const QIcon icon = [] {
        InitIconResource();
        QIcon built;
        for (const int size : MainIconSizes)
            built.addFile(QStringLiteral(":/icons/lintrel-%1.png").arg(size), QSize(size, size));
        return built;
    }();
    return icon;
}
