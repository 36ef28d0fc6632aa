// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

#include <csignal>

// Writes a settings file, starts the station program on it and measures how long the program takes
// to end. The constructor does not wait for the start; started() does. Output is appended to
// station.log, which log() and lineCount() read afresh at each call, so a second run in the same
// directory also sees the lines of the first.
StationRun::StationRun(const QString &directory, bool window, quint16 devicePort,
                       const QString &connectionString, const QMap<QString, QVariant> &settings)
    : m_log(directory + QStringLiteral("/station.log"))
{
    const QString iniPath = directory + QStringLiteral("/station.ini");
    {
        // QSettings writes the file when ini is destroyed, so the block must close before the
        // permissions are set and the station reads it.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Cihaz/Adres", QStringLiteral("127.0.0.1"));
        ini.setValue("Cihaz/Port", QString::number(devicePort));
        ini.setValue("Cihaz/OtomatikBaglan", QStringLiteral("1"));
        ini.setValue("Veritabani/Baglanti", connectionString);
        ini.setValue("Istasyon/Gunluk", directory + QStringLiteral("/journal.db"));
        // Applied last, so a caller's value replaces a default with the same key.
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            ini.setValue(setting.key(), setting.value());
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The time to the end is the station's own, not the sanitizer's leak scan of a large heap
    // at exit (the other tests check for leaks).
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_log, QIODevice::Append);
    QStringList arguments{QStringLiteral("--config"), iniPath};
    if (!window)
        arguments.prepend(QStringLiteral("--service"));
    m_process.start(qEnvironmentVariable("KAPIKARTI_STATION"), arguments);
}

StationRun::~StationRun()
{
    // QProcess must not be destroyed while its program runs; waiting after the kill also frees the
    // journal and log for the next run.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString StationRun::log() const
{
    QFile file(m_log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares only the end of a line: "ready" also counts a line ending in "not ready".
int StationRun::lineCount(const QString &text) const
{
    int count = 0;
    for (const QString &line : log().split(QLatin1Char('\n')))
        count += line.endsWith(text) ? 1 : 0;
    return count;
}

// Waits up to ten times CloseBoundMs, 20 seconds, so that a slow end is returned as a time, which
// the caller can compare with the bound.
qint64 StationRun::terminate()
{
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(int(CloseBoundMs) * 10))
        return -1;
    return stopping.elapsed();
}
