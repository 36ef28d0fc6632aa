// SPDX-License-Identifier: GPL-3.0-or-later
// The settings reader on any file: it gives settings or a SettingsError, nothing else. Each
// input goes to a new file name, since QSettings caches what it read per path.
#include "Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

QTemporaryDir *directory()
{
    static QTemporaryDir dir;
    return &dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return directory()->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static quint64 serial = 0;
    const QString path = directory()->filePath(QStringLiteral("%1.ini").arg(++serial));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
        // Owner only, so that a password in it is allowed.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    try {
        (void)Settings::load(path);
    } catch (const SettingsError &) {
    }
    QFile::remove(path);
    return 0;
}
