#include "StationService.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>

#include <csignal>

QString StationService::program()
{
    return qEnvironmentVariable("KAPIKARTI_STATION");
}

StationService::StationService(const QString &directory, quint16 devicePort,
                               const QString &connectionString,
                               const QMap<QString, QString> &settings)
    : m_out(directory + QStringLiteral("/out.txt")), m_err(directory + QStringLiteral("/err.txt"))
{
    const QString iniPath = directory + QStringLiteral("/station.ini");
    QFile::remove(iniPath);
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue("Cihaz/Adres", QStringLiteral("127.0.0.1"));
        ini.setValue("Cihaz/Port", QString::number(devicePort));
        ini.setValue("Veritabani/Baglanti", connectionString);
        ini.setValue("Istasyon/Gunluk", directory + QStringLiteral("/journal.db"));
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
            ini.setValue(setting.key(), setting.value());
    }
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::remove(m_out);
    QFile::remove(m_err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display of any kind: the service must not need one.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(m_out);
    m_process.setStandardErrorFile(m_err);
    m_process.start(program(), {QStringLiteral("--service"), QStringLiteral("--config"), iniPath});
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
    QElapsedTimer waited;
    waited.start();
    while (lineCount(line) < count) {
        if (waited.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
            return false;
        QTest::qWait(50);
    }
    return true;
}

int StationService::lineCount(const QString &text) const
{
    int count = 0;
    for (const QString &line : out().split(QLatin1Char('\n')))
        count += line.endsWith(QStringLiteral(": ") + text) ? 1 : 0;
    return count;
}

qint64 StationService::terminate()
{
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(StopBoundMs + 5000))
        return -1;
    return stopping.elapsed();
}

QString StationService::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
