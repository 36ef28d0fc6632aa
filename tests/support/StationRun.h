// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QVariant>

// One run of the station program ($KAPIKARTI_STATION), as the window (offscreen) or as the
// service, connecting to the device by itself; its output, both channels in order, goes to a
// file in directory, and its settings and journal live there too.
class StationRun
{
public:
    // The station ends within this of SIGTERM or a close, whatever it was doing.
    static constexpr qint64 CloseBoundMs = 2000;

    // settings: further "Section/Key" values of the settings file.
    StationRun(const QString &directory, bool window, quint16 devicePort,
               const QString &connectionString, const QMap<QString, QVariant> &settings = {});
    ~StationRun();
    StationRun(const StationRun &) = delete;
    StationRun &operator=(const StationRun &) = delete;

    bool started() { return m_process.waitForStarted(); }
    QString log() const;
    // Lines of the output that end with text (after their time and category).
    int lineCount(const QString &text) const;

    // SIGTERM; the time until the process ended, -1 when it did not within a generous wait.
    qint64 terminate();
    int exitCode() const { return m_process.exitCode(); }

private:
    QString m_log;
    QProcess m_process;
};
