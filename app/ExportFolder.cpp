// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Tests the candidates in order and returns the first that is an existing directory; it creates no
// folder itself.
QString defaultExportFolder()
{
    const QDir home = QDir::home();
    const QStringList candidates{
        home.filePath(QStringLiteral("Belgeler")),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        home.filePath(QStringLiteral("Documents")),
    };
    for (const QString &folder : candidates) {
        // writableLocation() can return an empty string or a folder that does not exist.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return home.path();
}
