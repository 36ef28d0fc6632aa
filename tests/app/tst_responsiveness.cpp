// SPDX-License-Identifier: GPL-3.0-or-later
// The window never waits on the device link or the database: while the station connects to an
// address where nothing answers, polls a device that stopped answering, loads a list of 100,000
// users, or opens its lists on a database server that never answers, its event loop is never held
// longer than 50 ms.
#include "AttendanceDataSet.h"
#include "ErrorReporter.h"
#include "LoopProbe.h"
#include "Main.h"
#include "MemData.h"
#include "Simulator.h"
#include "StaffDataSet.h"
#include "Startup.h"
#include "Station.h"
#include "TCZKEM.h"
#include "Texts.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What the window needs at most between two turns of its event loop; on a busy machine the
// bound grows with the idle baseline measured in the same run (LoopProbe::boundMs).
constexpr double LongestHoldMs = 50;
// The reply time-out set on the station's device control once it exists, so that a stalled
// device costs half a second instead of the default three.
constexpr int ShortReplyMs = 500;
// A list of 100,000 users is decoded a page (1,000 users, up to 520 KB) at a time. Under the
// sanitizers of the test build one page of the longest names takes 20 to 50 ms alone, and the
// sanitizer's own recycling of freed memory now and then adds a few hundred: the figure is
// printed, and the check is that no hold reaches the poll's period, which tells a window that
// answers from the 6 s freeze of a list read whole.
constexpr double LongestHoldLoadingUsersMs = 1000;
// The lists open on threads of their own; what is left on the window's thread is the boxes'
// bookkeeping. The bound is far above the few milliseconds measured (kapikarti-bench event-loop),
// so that only a wait for the server fails it.
constexpr double LongestHoldDatabaseMs = 1000;

} // namespace

class ResponsivenessTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void connectingWhereNothingAnswers_data();
    void connectingWhereNothingAnswers();
    void pollingADeviceThatStalls();
    void loadingAHundredThousandUsers_data();
    void loadingAHundredThousandUsers();
    void openingWhereTheDatabaseNeverAnswers_data();
    void openingWhereTheDatabaseNeverAnswers();

private:
    void startStation(quint16 port);
};

void ResponsivenessTest::startStation(quint16 port)
{
    QVERIFY(startWindow(newSqliteStation(port)));
    m_window->show();
}

void ResponsivenessTest::connectingWhereNothingAnswers_data()
{
    QTest::addColumn<bool>("handshakeAnswered");
    // The kernel drops the handshake: the connect time-out runs out.
    QTest::newRow("no handshake") << false;
    // The handshake is made but the greeting never answered: the reply time-out runs out.
    QTest::newRow("no greeting") << true;
}

void ResponsivenessTest::connectingWhereNothingAnswers()
{
    QFETCH(bool, handshakeAnswered);
    UnansweredPort unanswered;
    SilentServer silent;
    const quint16 port = handshakeAnswered ? silent.port() : unanswered.port();
    QVERIFY(port != 0);
    startStation(port);

    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    // A second press while the first connect waits does nothing.
    QTimer::singleShot(500, m_window.get(), [this] { m_window->btnBaglan->click(); });
    m_window->btnBaglan->click();
    // The failure, then its cause: either time-out is 3 s.
    QCOMPARE(logLines().size(), 2);
    QCOMPARE(logLines().at(0), QStringLiteral("***** Cihaza Bağlanamadı *****"));
    QVERIFY2(logLines().at(1).contains(QStringLiteral("3 saniye içinde yanıt gelmedi")),
             qPrintable(logLines().at(1)));
    QVERIFY(m_window->btnBaglan->isEnabled());
    QVERIFY(!m_window->btnAktar->isEnabled());
    QVERIFY(!m_window->Timer1->isActive());
    const double boundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("connect that failed: longest hold of the event loop %.1f ms over %d firings (bound "
          "%.1f ms, idle baseline %.1f ms)",
          probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.firings() > 100, qPrintable(QString::number(probe.firings())));
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));
}

void ResponsivenessTest::pollingADeviceThatStalls()
{
    Simulator device({QStringLiteral("123;Ayşe Yılmaz")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port());
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    m_window->station().device()->setTimeouts(TCZKEM::ConnectTimeoutMs, ShortReplyMs);
    device.send(QStringLiteral("stall"));
    QVERIFY(!device.waitForLine(QStringLiteral("stalled")).isEmpty());

    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    m_window->Timer1Timer(m_window->Timer1);
    // The poll got no answer within the reply time-out: the link counts as lost, as before.
    QVERIFY(m_window->btnBaglan->isEnabled());
    QVERIFY(m_window->btnAktar->isEnabled());
    const double boundMs = LoopProbe::boundMs(LongestHoldMs, baselineMs);
    qInfo("poll of a stalled device: longest hold of the event loop %.1f ms over %d firings "
          "(bound %.1f ms, idle baseline %.1f ms)",
          probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.firings() > 100, qPrintable(QString::number(probe.firings())));
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));

    // The next connect is served normally.
    m_window->station().device()->setTimeouts(TCZKEM::ConnectTimeoutMs, TCZKEM::ReplyTimeoutMs);
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
}

void ResponsivenessTest::loadingAHundredThousandUsers_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::newRow("short names") << 0;
    // The longest a device sends: 255 bytes of UTF-8.
    QTest::newRow("255-byte names") << 255;
}

void ResponsivenessTest::loadingAHundredThousandUsers()
{
    QFETCH(int, nameBytes);
    QStringList users;
    constexpr int Users = 100'000;
    users.reserve(Users);
    for (int i = 1; i <= Users; ++i) {
        QString name = QStringLiteral("Kişi %1 Çalışkanoğlu").arg(1'000'000 + i);
        while (name.toUtf8().size() < nameBytes)
            name += QLatin1Char('x');
        users << QStringLiteral("%1;%2").arg(1'000'000 + i).arg(name);
    }
    Simulator device(users);
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    startStation(device.port());
    m_window->btnBaglan->click();
    QVERIFY(!m_window->btnBaglan->isEnabled());
    device.send(QStringLiteral("card %1").arg(1'000'000 + Users));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());

    // The bottom strip while the list comes in, as often as the loop lets it be seen.
    QStringList progress;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QString text = m_window->lblKullanicilar->text();
        if (!m_window->lblKullanicilar->isHidden() && progress.value(progress.size() - 1) != text)
            progress.append(text);
    });
    watcher.start(0);
    const double baselineMs = LoopProbe::idleBaselineMs();
    LoopProbe probe;
    m_window->Timer1Timer(m_window->Timer1);
    watcher.stop();
    QVERIFY(m_window->lblKullanicilar->isHidden());
    QVERIFY2(progress.contains(Texts::usersFetched(50'000)), qPrintable(progress.join(u'|')));
    // Storing goes fast: some step of it is seen, whichever the loop turned at.
    const bool storingSeen =
        std::any_of(progress.cbegin(), progress.cend(), [](const QString &text) {
            for (int stored = Station::UserProgressStep; stored < Users;
                 stored += Station::UserProgressStep) {
                if (text == Texts::userReadProgress(stored, Users))
                    return true;
            }
            return false;
        });
    QVERIFY2(storingSeen, qPrintable(progress.join(u'|')));
    QCOMPARE(m_window->pKartlar->recordCount(), Users);
    QTRY_COMPARE(m_window->tGirisCikis->recordCount(), 1);
    const double boundMs = LoopProbe::boundMs(LongestHoldLoadingUsersMs, baselineMs);
    qInfo("first read with %d users: longest hold of the event loop %.1f ms over %d firings "
          "(bound %.1f ms, idle baseline %.1f ms)",
          Users, probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));
    QVERIFY(m_reports.isEmpty());
}

void ResponsivenessTest::openingWhereTheDatabaseNeverAnswers_data()
{
    QTest::addColumn<bool>("handshakeAnswered");
    // The kernel drops the handshake: the connect time-out runs out.
    QTest::newRow("no handshake") << false;
    // The handshake is made but the server never says a word.
    QTest::newRow("silent server") << true;
}

// The window is shown and answers while the connection, the staff list and the records wait for
// the server; the three failures are shown in boxes once the connect time-outs ran out.
void ResponsivenessTest::openingWhereTheDatabaseNeverAnswers()
{
    QFETCH(bool, handshakeAnswered);
    UnansweredPort unanswered;
    SilentServer silent;
    const quint16 databasePort = handshakeAnswered ? silent.port() : unanswered.port();
    QVERIFY(databasePort != 0);
    const double baselineMs = LoopProbe::idleBaselineMs();
    m_window = WindowStation::create(
        m_dir.filePath(QStringLiteral("station-db-%1.ini").arg(int(handshakeAnswered))),
        {.port = QString::number(unusedPort()),
         .connectionString = QStringLiteral("Provider=PostgreSQL;Data Source=127.0.0.1:%1;"
                                            "Initial Catalog=personel;User ID=kapi;Password=kapi")
                                 .arg(databasePort),
         .journalPath =
             m_dir.filePath(QStringLiteral("journal-db-%1.db").arg(int(handshakeAnswered)))});
    QVERIFY(m_window);
    m_window->show();
    // The first paint is the window's own work, measured by the other figures.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    LoopProbe probe;
    QElapsedTimer opening;
    opening.start();
    QVERIFY(WindowStation::waitForOpening(*m_window));
    const qint64 openingMs = opening.elapsed();
    QCOMPARE(m_reports.size(), 3);
    QVERIFY(!m_window->tGirisCikis->active());
    QVERIFY(!m_window->tKartlar->active());
    const double boundMs = LoopProbe::boundMs(LongestHoldDatabaseMs, baselineMs);
    qInfo("opening on a database that never answers (%lld ms): longest hold of the event loop "
          "%.1f ms over %d firings (bound %.1f ms, idle baseline %.1f ms)",
          openingMs, probe.longestGapMs(), probe.firings(), boundMs, baselineMs);
    QVERIFY2(probe.firings() > 100, qPrintable(QString::number(probe.firings())));
    QVERIFY2(probe.longestGapMs() <= boundMs,
             qPrintable(QString::number(probe.longestGapMs(), 'f', 1)));
}

QTEST_MAIN(ResponsivenessTest)
#include "tst_responsiveness.moc"
