// SPDX-License-Identifier: GPL-3.0-or-later
// The station's journal with its lock: a first start makes its folder, a second station on the
// same journal file (by any name) is refused, and a station that dies leaves no lock behind.
#include "Journal.h"
#include "Simulator.h"
#include "StationJournal.h"
#include "StationService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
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
    void aNamedFolderIsNeverMade();
    void aSecondStationIsRefusedByAnyName_data();
    void aSecondStationIsRefusedByAnyName();
    void aKilledStationLeavesNoLock_data();
    void aKilledStationLeavesNoLock();

private:
    std::unique_ptr<StationService> startStation(const QString &dir, bool inNamespace);
    bool killStation(StationService &service, bool inNamespace);

    QTemporaryDir m_dir;
};

// Only the folder the station chooses itself is made; one that a path names is not, so that a
// mistyped path never hides the journal somewhere else. The file is made for its owner alone.
void StationJournalTest::aNamedFolderIsNeverMade()
{
    const QString path = m_dir.filePath(QStringLiteral("new/kapikarti/journal.db"));
    QVERIFY2(refusalOf(path).contains(QStringLiteral("açılamıyor")), qPrintable(refusalOf(path)));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("new"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("new/kapikarti"))));
    const StationJournal opened = StationJournal::open(path);
    QVERIFY(opened.journal);
    QCOMPARE(opened.journal->pendingCount(), 0);
    QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions());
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
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("first")));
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
        QVERIFY2(refusal.contains(QStringLiteral("başka bir istasyonda açık")),
                 qPrintable(refusal));
        // Named by its real path: symbolic links and steps resolved.
        QVERIFY2(refusal.contains(StationJournal::canonicalPath(dir.filePath(second))),
                 qPrintable(refusal));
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

// The service (which opens its journal before it connects) on journal.db in dir, with no device;
// as process 1 of a new process namespace when inNamespace.
std::unique_ptr<StationService> StationJournalTest::startStation(const QString &dir,
                                                                 bool inNamespace)
{
    const QString database =
        QStringLiteral("Provider=SQLite;Data Source=") + dir + QStringLiteral("/db.sqlite");
    auto service = std::make_unique<StationService>(dir, unusedPort(), database);
    if (inNamespace) {
        service->process().kill();
        service->process().waitForFinished();
        const QStringList command{
            QStringLiteral("--fork"),       QStringLiteral("--pid"),
            QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
            StationService::program(),      QStringLiteral("--service"),
            QStringLiteral("--config"),     dir + QStringLiteral("/station.ini")};
        service->process().start(QStringLiteral("unshare"), command);
    }
    return service;
}

// SIGKILL to the station itself (in a namespace: unshare's child, process 1 there).
bool StationJournalTest::killStation(StationService &service, bool inNamespace)
{
    qint64 station = service.process().processId();
    if (inNamespace) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(station));
        if (!children.open(QIODevice::ReadOnly))
            return false;
        station = QString::fromLatin1(children.readAll()).trimmed().toLongLong();
    }
    return station > 0 && ::kill(pid_t(station), SIGKILL) == 0 &&
           service.process().waitForFinished();
}

// The station killed with SIGKILL: the journal opens again at once, and a new station starts on
// it. Whatever the old process id now is, another program's or process 1 again in a new
// container, it plays no part.
void StationJournalTest::aKilledStationLeavesNoLock()
{
    QFETCH(bool, firstOfItsNamespace);
    QVERIFY2(!StationService::program().isEmpty(), "KAPIKARTI_STATION is not set");
    if (firstOfItsNamespace &&
        QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--fork"), QStringLiteral("--pid"),
                           QStringLiteral("--mount-proc"), QStringLiteral("true")}) != 0)
        QSKIP("unshare --fork --pid --mount-proc is not permitted here");
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.db"));
    {
        const auto first = startStation(dir.path(), firstOfItsNamespace);
        QVERIFY(first->started());
        QVERIFY2(first->waitForLine(NotConnected), qPrintable(first->out() + first->err()));
        QVERIFY(!refusalOf(journal).isEmpty());
        QVERIFY(killStation(*first, firstOfItsNamespace));
    }
    QElapsedTimer reopening;
    reopening.start();
    QVERIFY(StationJournal::open(journal).journal);
    qInfo("Opened %lld ms after the killed station ended", qint64(reopening.elapsed()));

    const auto second = startStation(dir.path(), firstOfItsNamespace);
    QVERIFY(second->started());
    QVERIFY2(second->waitForLine(NotConnected), qPrintable(second->out() + second->err()));
    QCOMPARE(second->process().state(), QProcess::Running);
    QVERIFY(!refusalOf(journal).isEmpty());
    QVERIFY(killStation(*second, firstOfItsNamespace));
}

QTEST_GUILESS_MAIN(StationJournalTest)
#include "tst_stationjournal.moc"
