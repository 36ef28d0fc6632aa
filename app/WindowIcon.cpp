// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowIcon.h"

#include <QApplication>
#include <QIcon>

// Collects the built-in images by size, such as 16x16.png, into a fallback icon for themes that
// lack the named one.
void installWindowIcon(QApplication &)
{
    QIcon builtIn;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/%1x%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.kapikarti.Kapikarti"), builtIn));
}
