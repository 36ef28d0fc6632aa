// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowFixture.h"

#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "Main.h"
#include "Simulator.h"

#include <QStandardPaths>
#include <QTest>

// Gives each test function a fresh recorder and, on request, a window, a simulator and new
// database files. init() installs the recorder before anything can raise a box, startWindow() and
// startDevice() fill the two owned pointers, and cleanup() empties them again. The folder and the
// two counters outlive the single test function, which keeps file names unique.
WindowFixture::WindowFixture() = default;
WindowFixture::~WindowFixture() = default;

void WindowFixture::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

void WindowFixture::init()
{
    m_reports.clear();
    m_reportTitles.clear();
    recordBoxes();
}

void WindowFixture::recordBoxes()
{
    ErrorReporter::setRecorder([this](const QString &title, const QString &text) {
        m_reportTitles.append(title);
        m_reports.append(text);
    });
}

void WindowFixture::cleanup()
{
    // The window goes first, while its device still exists, and the recorder last, so a box raised
    // during either teardown is recorded rather than shown.
    m_window.reset();
    m_device.reset();
    ErrorReporter::setRecorder({});
}

StationSettings WindowFixture::newSqliteStation(quint16 devicePort)
{
    // Counted up before use: the first station gets personel-1.db and journal-1.db, the second
    // personel-2.db and journal-2.db.
    ++m_stations;
    m_databasePath = m_dir.filePath(QStringLiteral("personel-%1.db").arg(m_stations));
    return {.port = QString::number(devicePort),
            .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + m_databasePath,
            .journalPath = m_dir.filePath(QStringLiteral("journal-%1.db").arg(m_stations))};
}

bool WindowFixture::startWindow(const StationSettings &settings, Opening opening)
{
    m_window = WindowStation::create(
        m_dir.filePath(QStringLiteral("station-%1.ini").arg(++m_windows)), settings);
    if (!m_window)
        return false;
    if (opening == Opening::Wait)
        return WindowStation::waitForOpening(*m_window);
    AttendanceDataSet *list = m_window->tGirisCikis;
    // Single-shot, because a hold set again at a later batch would undo the test's
    // holdOpenReports(false).
    connect(
        list, &AttendanceDataSet::rowsAppended, m_window.get(),
        [list] { list->holdOpenReports(true); }, Qt::SingleShotConnection);
    return true;
}

void WindowFixture::startDevice(const QStringList &users, const QStringList &options)
{
    m_device = std::make_unique<Simulator>(users, QStringLiteral("127.0.0.1:0"), options);
    QVERIFY2(m_device->isListening(), qPrintable(m_device->startError()));
}

QStringList WindowFixture::logLines() const
{
    return WindowStation::logLines(*m_window);
}
