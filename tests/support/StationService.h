// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>

// One run of the real station without a window (`kapikarti --service`, the program in
// $KAPIKARTI_STATION), as a system service runs it: no display, a settings file of its own in
// directory, its standard output and error in files that the test reads as they grow.
class StationService
{
public:
    static constexpr int WaitMs = 20'000;
    // A service ends within this after SIGTERM.
    static constexpr int StopBoundMs = 5000;

    // settings: further "Section/Key" values of the settings file. sandbox: the command that runs
    // the station in its unit's sandbox as user nobody (tests/packaging/run-sandboxed), with the
    // settings 640 root:nogroup, or empty.
    StationService(const QString &directory, quint16 devicePort, const QString &connectionString,
                   const QMap<QString, QString> &settings = {}, const QString &sandbox = {});
    ~StationService();
    StationService(const StationService &) = delete;
    StationService &operator=(const StationService &) = delete;

    static QString program();

    bool started() { return m_process.waitForStarted(); }
    QString out() const { return read(m_out); }
    QString err() const { return read(m_err); }

    // Waits until the output (standard output and error: information, and warnings and failures)
    // holds line `count` times.
    bool waitForLine(const QString &line, int count = 1, int timeoutMs = WaitMs);
    // Lines of the output that end with text, after their priority and category.
    int lineCount(const QString &text) const;
    // Sends SIGTERM; the time until the process ended, or -1 when it did not end in time.
    qint64 terminate();

    QProcess &process() { return m_process; }

private:
    static QString read(const QString &path);

    QString m_out;
    QString m_err;
    QProcess m_process;
};
