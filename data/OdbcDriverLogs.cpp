// SPDX-License-Identifier: GPL-3.0-or-later
#include "OdbcDriverLogs.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Where unixODBC looks for its files: ODBCSYSINI, else the folder of Debian's build.
QString systemFolder()
{
    const QString folder = qEnvironmentVariable("ODBCSYSINI");
    return folder.isEmpty() ? u"/etc"_s : folder;
}

QString driverListName()
{
    // The name is joined to the system folder by QDir::filePath, which returns an absolute path
    // unchanged, so ODBCINSTINI may hold a bare name or a full path.
    const QString name = qEnvironmentVariable("ODBCINSTINI");
    return name.isEmpty() ? u"odbcinst.ini"_s : name;
}

bool isLogSwitch(const QString &key)
{
    return key.compare("CommLog"_L1, Qt::CaseInsensitive) == 0 ||
           key.compare("Debug"_L1, Qt::CaseInsensitive) == 0;
}

// The driver list with every CommLog and Debug set to 0; false when none was on.
bool switchLogsOff(QStringList &lines)
{
    bool changed = false;
    for (QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // Section headers and blank lines hold no "=" and stay as they are.
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Anything but 0 counts as on, an empty value too. "CommLog = 1" becomes "CommLog=0",
        // while ";CommLog=1" has the key ";CommLog" and is left alone.
        if (isLogSwitch(key) && line.mid(equals + 1).trimmed() != "0"_L1) {
            line = key + u"=0"_s;
            changed = true;
        }
    }
    return changed;
}

bool write(const QString &path, const QByteArray &content)
{
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier copy
    // intact.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

} // namespace

QString OdbcDriverLogs::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(u"odbc"_s);
}

bool OdbcDriverLogs::keepOff(const QString &folder)
{
    const QDir system(systemFolder());
    QFile driverList(system.filePath(driverListName()));
    if (!driverList.open(QIODevice::ReadOnly))
        return true; // no driver list: no driver to log
    QStringList lines = QString::fromUtf8(driverList.readAll()).split(u'\n');
    if (!switchLogsOff(lines))
        return true;
    if (!QDir().mkpath(folder) ||
        !write(QDir(folder).filePath(u"odbcinst.ini"_s), lines.join(u'\n').toUtf8()))
        return false;
    const QString dataSourcesCopy = QDir(folder).filePath(u"odbc.ini"_s);
    QFile dataSources(system.filePath(u"odbc.ini"_s));
    // Without a readable system odbc.ini, a copy from an earlier run must go, or its outdated data
    // sources would still be found.
    if (!dataSources.open(QIODevice::ReadOnly))
        QFile::remove(dataSourcesCopy);
    else if (!write(dataSourcesCopy, dataSources.readAll()))
        return false;
    // The environment changes only after the files are in place; every earlier return leaves
    // unixODBC with its former settings. ODBCINSTINI is dropped because the copy has the default
    // name, whatever the original was called.
    qputenv("ODBCSYSINI", QFile::encodeName(folder));
    qunsetenv("ODBCINSTINI");
    return true;
}
