// The station's journal with its lock: a first start makes its folder, a second station on the
// same journal file (by any name) is refused, and a station that dies leaves no lock behind.
#include "Journal.h"
#include "Simulator.h"
#include "StationJournal.h"
#include "StationService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString NotConnected = QStringLiteral("***** Cihaza Bağlanamadı *****");

// The error of opening path while another station holds it, or empty when it opened.
QString refusalOf(const QString &path)
{
    try {
        StationJournal::open(path);
    } catch (const JournalError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

bool link(const QString &target, const QString &name, bool symbolic)
{
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(name);
    return (symbolic ? ::symlink(from.constData(), to.constData())
                     : ::link(from.constData(), to.constData())) == 0;
}

} // namespace

class StationJournalTest : public QObject
{
    Q_OBJECT
private slots:
    void aFirstStartMakesTheFolder();
    void aSecondStationIsRefusedByAnyName_data();
    void aSecondStationIsRefusedByAnyName();
    void aKilledStationLeavesNoLock_data();
    void aKilledStationLeavesNoLock();

private:
    QTemporaryDir m_dir;
};

void StationJournalTest::aFirstStartMakesTheFolder()
{
    const QString path = m_dir.filePath(QStringLiteral("new/kapikarti/journal.db"));
    const StationJournal opened = StationJournal::open(path);
    QVERIFY(opened.journal);
    QCOMPARE(opened.journal->pendingCount(), 0);
}

void StationJournalTest::aSecondStationIsRefusedByAnyName_data()
{
    QTest::addColumn<QString>("second"); // how the second station names the first one's journal
    QTest::newRow("the same path") << "first/journal.db";
    QTest::newRow("another spelling") << "first/../first/./journal.db";
    QTest::newRow("a symbolic link to the file") << "file-link.db";
    QTest::newRow("a symbolic link to the folder") << "folder-link/journal.db";
    QTest::newRow("a hard link") << "hard-link.db";
}

void StationJournalTest::aSecondStationIsRefusedByAnyName()
{
    QFETCH(QString, second);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("first/journal.db"));
    {
        const StationJournal first = StationJournal::open(path);
        QVERIFY(first.journal);
        first.journal->keepEvent(1, 1, std::nullopt);
        QVERIFY(link(path, dir.filePath(QStringLiteral("file-link.db")), true));
        QVERIFY(link(dir.filePath(QStringLiteral("first")),
                     dir.filePath(QStringLiteral("folder-link")), true));
        QVERIFY(link(path, dir.filePath(QStringLiteral("hard-link.db")), false));

        const QString refusal = refusalOf(dir.filePath(second));
        QVERIFY2(refusal.contains(QStringLiteral("kept by another station")), qPrintable(refusal));
        // Named by the file the lock is on, whatever name the second station was given.
        QVERIFY2(refusal.contains(StationJournal::canonicalPath(path)), qPrintable(refusal));
        // The refused open disturbed neither the lock nor the journal.
        QCOMPARE(first.journal->lastDelivered(1), 1u);
        QVERIFY(!refusalOf(path).isEmpty());
    }
    const StationJournal again = StationJournal::open(dir.filePath(second));
    QVERIFY(again.journal);
    QCOMPARE(again.journal->lastDelivered(1), 1u);
}

void StationJournalTest::aKilledStationLeavesNoLock_data()
{
    QTest::addColumn<bool>("firstOfItsNamespace");
    QTest::newRow("a station killed") << false;
    QTest::newRow("a station killed as process 1 of its namespace") << true;
}

// The station process (the service, which opens its journal before it connects) killed with
// SIGKILL: a new station opens the same journal at once. Whatever the old process id now is,
// another program's or process 1 again in a container, it plays no part.
void StationJournalTest::aKilledStationLeavesNoLock()
{
    QFETCH(bool, firstOfItsNamespace);
    if (StationService::program().isEmpty())
        QSKIP("KAPIKARTI_STATION is not set");
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.db"));
    if (firstOfItsNamespace) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("--fork"), QStringLiteral("--pid"),
                     QStringLiteral("--mount-proc"), QStringLiteral("true")});
        if (!probe.waitForFinished() || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("unshare --pid is not permitted here");
    }
    const QString database =
        QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("db.sqlite"));
    StationService service(dir.path(), unusedPort(), database);
    if (firstOfItsNamespace) {
        // The same station, as the first process of a new process namespace.
        service.process().kill();
        service.process().waitForFinished();
        QStringList command{
            QStringLiteral("--fork"),       QStringLiteral("--pid"),
            QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
            StationService::program(),      QStringLiteral("--service"),
            QStringLiteral("--config"),     dir.filePath(QStringLiteral("station.ini"))};
        service.process().start(QStringLiteral("unshare"), command);
    }
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(NotConnected), qPrintable(service.out() + service.err()));
    QVERIFY(!refusalOf(journal).isEmpty());

    if (firstOfItsNamespace) {
        // unshare forks the station as process 1; SIGKILL goes to that one, not to unshare.
        QProcess children;
        children.start(QStringLiteral("pgrep"),
                       {QStringLiteral("-P"), QString::number(service.process().processId())});
        QVERIFY(children.waitForFinished());
        const qint64 station = QString::fromLatin1(children.readAllStandardOutput()).toLongLong();
        QVERIFY(station > 0);
        QCOMPARE(::kill(pid_t(station), SIGKILL), 0);
    } else {
        service.process().kill();
    }
    QVERIFY(service.process().waitForFinished());
    QElapsedTimer reopening;
    reopening.start();
    const StationJournal again = StationJournal::open(journal);
    QVERIFY(again.journal);
    qInfo("Opened %lld ms after the killed station ended", qint64(reopening.elapsed()));
}

QTEST_GUILESS_MAIN(StationJournalTest)
#include "tst_stationjournal.moc"
