// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WindowStation.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class Simulator;
class TFMain;

// The fixture every test of the window starts from: a folder of its own, the error boxes
// recorded instead of shown (m_reports: their texts, m_reportTitles: their titles), at most one
// window and one simulator, both ended after each test function. A test with more to set up
// declares its own slot of the same name and calls this one first.
class WindowFixture : public QObject
{
    Q_OBJECT
public:
    WindowFixture();
    ~WindowFixture() override;

protected slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    // Records the error boxes into m_reports and m_reportTitles (again, after a test recorded
    // them its own way).
    void recordBoxes();
    // A new station on an SQLite database and a journal of its own in the test's folder
    // (personel-N.db, journal-N.db), the device at devicePort.
    StationSettings newSqliteStation(quint16 devicePort);
    // The SQLite database of the last newSqliteStation().
    const QString &databasePath() const { return m_databasePath; }
    enum class Opening {
        // Waits until the window opened its lists (or failed to).
        Wait,
        // Returns at once; the list's read is held after its first batch (records come in
        // meanwhile) until the test lets it go on (holdOpenReports(false)).
        HoldAfterFirstBatch,
    };
    // Creates m_window from settings (written to station-N.ini) and opens it; false when the
    // window refused to start or did not open its lists within a minute.
    [[nodiscard]] bool startWindow(const StationSettings &settings,
                                   Opening opening = Opening::Wait);
    // Starts m_device with users (and simulator options); the test fails when it does not listen.
    void startDevice(const QStringList &users, const QStringList &options = {});
    // m_window's log lines (WindowStation::logLines).
    QStringList logLines() const;
    // The recorded boxes' texts, one a line, for a failure's message.
    QString reportsText() const { return m_reports.join(QLatin1Char('\n')); }

    QTemporaryDir m_dir;
    std::unique_ptr<TFMain> m_window;
    std::unique_ptr<Simulator> m_device;
    QStringList m_reports;
    QStringList m_reportTitles;

private:
    int m_stations = 0;
    int m_windows = 0;
    QString m_databasePath;
};
