// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationService.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the station program as a service without a display, optionally inside a sandbox command as
// an unprivileged user. The constructor prepares the settings file, ownership and environment,
// then starts the process; output and errors go to two files in the directory. waitForLine() and
// lineCount() read these files again at each check, and terminate() times the end after SIGTERM.
// These ids are the owner and group given to the files in the sandbox case, which needs a test run
// as root.
constexpr uid_t NobodyUser = 65534;
constexpr gid_t NobodyGroup = 65534;

} // namespace

QString StationService::program()
{
    return qEnvironmentVariable("KAPIKARTI_STATION");
}

StationService::StationService(const QString &directory, quint16 devicePort,
                               const QString &connectionString,
                               const QMap<QString, QString> &settings, const QString &sandbox)
    : m_out(directory + QStringLiteral("/out.txt")), m_err(directory + QStringLiteral("/err.txt"))
{
    const QString iniPath = directory + QStringLiteral("/station.ini");
    // QSettings would keep the keys of an existing file, so settings of an earlier run in this
    // directory would carry over.
    QFile::remove(iniPath);
    {
        // The block makes QSettings write the file before its mode and owner change and before the
        // service reads it.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Cihaz/Adres", QStringLiteral("127.0.0.1"));
        ini.setValue("Cihaz/Port", QString::number(devicePort));
        ini.setValue("Veritabani/Baglanti", connectionString);
        ini.setValue("Istasyon/Gunluk", directory + QStringLiteral("/journal.db"));
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            ini.setValue(setting.key(), setting.value());
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QStringList command{program(), QStringLiteral("--service"), QStringLiteral("--config"),
                        iniPath};
    if (!sandbox.isEmpty()) {
        // As the package has it: root's file, readable by the service's group.
        ::chown(QFile::encodeName(iniPath).constData(), 0, NobodyGroup);
        ::chmod(QFile::encodeName(iniPath).constData(), 0640);
        ::chown(QFile::encodeName(directory).constData(), NobodyUser, NobodyGroup);
        // The sandbox command comes first and gets the user, the directory and then the whole
        // station command: sandbox nobody DIR station --service --config DIR/station.ini.
        command = QStringList{sandbox, QStringLiteral("nobody"), directory} + command;
    }
    // Lines left from an earlier run in the same directory must not count towards waitForLine().
    QFile::remove(m_out);
    QFile::remove(m_err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display of any kind: the service must not need one.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    // The leak check of a sanitised build stops the process with ptrace, which the sandbox's
    // system call filter refuses.
    if (!sandbox.isEmpty())
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(m_out);
    m_process.setStandardErrorFile(m_err);
    // start() takes the list by reference, so it sees the arguments without the program that
    // takeFirst() removed.
    m_process.start(command.takeFirst(), command);
}

StationService::~StationService()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool StationService::waitForLine(const QString &line, int count, int timeoutMs)
{
    // Ends early when the process ended: the line can come no more.
    const bool ended = QTest::qWaitFor(
        [&] { return lineCount(line) >= count || m_process.state() == QProcess::NotRunning; },
        timeoutMs);
    // The wait also succeeds when the process ends, so the count decides; this still accepts lines
    // written just before the exit.
    return ended && lineCount(line) >= count;
}

// The ": " before text ties the match to the whole message: "ready" counts "station: ready" but
// not "station: not ready". Both files are counted together.
int StationService::lineCount(const QString &text) const
{
    int count = 0;
    for (const QString &line : (out() + err()).split(QLatin1Char('\n')))
        count += line.endsWith(QStringLiteral(": ") + text) ? 1 : 0;
    return count;
}

// Allows 5 seconds beyond StopBoundMs, so an end that is somewhat late is still returned as a
// time; -1 means that the process was still running after that.
qint64 StationService::terminate()
{
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(StopBoundMs + 5000))
        return -1;
    return stopping.elapsed();
}

// A file that does not exist yet reads as empty, so counting lines before the first output gives
// 0.
QString StationService::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
