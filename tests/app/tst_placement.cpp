// SPDX-License-Identifier: GPL-3.0-or-later
// The window stays on the screen: where its laid-out position fits it is kept, otherwise the
// window is moved (and, larger than the screen, cut) until all of it shows. The program runs on
// a 1280×800 screen at twice the scale (640×400 for the window), where the laid-out position put
// "Bağlan" off the screen.
#include "ErrorReporter.h"
#include "Main.h"
#include "WindowFixture.h"
#include "WindowPlacement.h"
#include "WindowStation.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class PlacementTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void cleanup();

    void aFrameIsFittedIntoTheScreen_data();
    void aFrameIsFittedIntoTheScreen();
    void theWindowShowsWhollyAtTwiceTheScale();
};

void PlacementTest::cleanup()
{
    WindowFixture::cleanup();
    QVERIFY2(m_reports.isEmpty(), qPrintable(reportsText()));
}

void PlacementTest::aFrameIsFittedIntoTheScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("fitted");

    const QRect laidOut(304, 233, 598, 372);
    QTest::newRow("fits: kept") << laidOut << QRect(0, 0, 1920, 1040) << laidOut;
    QTest::newRow("past the right edge")
        << laidOut << QRect(0, 0, 640, 400) << QRect(42, 28, 598, 372);
    QTest::newRow("past the bottom, a panel on top")
        << laidOut << QRect(0, 30, 1024, 560) << QRect(304, 218, 598, 372);
    QTest::newRow("left of a second screen")
        << QRect(1500, 233, 598, 372) << QRect(1600, 0, 1024, 768) << QRect(1600, 233, 598, 372);
    QTest::newRow("larger than the screen: cut")
        << laidOut << QRect(0, 0, 500, 300) << QRect(0, 0, 500, 300);
}

void PlacementTest::aFrameIsFittedIntoTheScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, fitted);
    QCOMPARE(WindowPlacement::fitted(frame, available), fitted);
}

void PlacementTest::theWindowShowsWhollyAtTwiceTheScale()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    qInfo("screen %dx%d at device pixel ratio %.1f", screen->geometry().width(),
          screen->geometry().height(), screen->devicePixelRatio());
    QCOMPARE(screen->geometry().size(), QSize(640, 400));

    const QString database = m_dir.filePath(QStringLiteral("personel.db"));
    std::unique_ptr<TFMain> window = WindowStation::create(
        m_dir.filePath(QStringLiteral("station.ini")),
        {.port = QStringLiteral("4370"),
         .connectionString = QStringLiteral("Provider=SQLite;Data Source=") + database,
         .journalPath = m_dir.filePath(QStringLiteral("journal.db"))});
    QVERIFY(window);
    QVERIFY(WindowStation::waitForOpening(*window));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QRect available = window->screen()->availableGeometry();
    qInfo("window frame at %d,%d size %dx%d on %dx%d", window->frameGeometry().x(),
          window->frameGeometry().y(), window->frameGeometry().width(),
          window->frameGeometry().height(), available.width(), available.height());
    QVERIFY(available.contains(window->frameGeometry()));
    const QRect connect(window->btnBaglan->mapToGlobal(QPoint(0, 0)), window->btnBaglan->size());
    QVERIFY(available.contains(connect));
    QVERIFY(window->btnBaglan->isVisible());
    // The size laid out fits, so it is kept.
    QCOMPARE(window->size(), QSize(590, 342));
}

// The screen of the report, set before the application starts: 1280×800 at twice the scale.
int main(int argc, char *argv[])
{
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280,
                       "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
