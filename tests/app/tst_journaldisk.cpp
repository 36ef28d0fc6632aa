// SPDX-License-Identifier: GPL-3.0-or-later
// The station's journal on a disk that fills up: the service (the real program, the simulator
// over TCP, an SQLite personnel file) logs the failure once when it starts and once when it ends,
// the reads wait in the device meanwhile, and each is recorded once after the disk has room. The
// journal's trouble is named as the journal's, also when the delivery meets it, never as the
// database's.
#include "Simulator.h"
#include "SqliteFile.h"
#include "StationService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Connected = QStringLiteral("Cihaza Bağlandı");
const QString Writable = QStringLiteral("Günlüğe yeniden yazılabiliyor");
const QString Unwritable = QStringLiteral("***** Günlüğe yazılamıyor");
const QStringList DatabaseLines{QStringLiteral("Veritabanına yazılamıyor"),
                                QStringLiteral("Veritabanına yeniden bağlanıldı")};

int linesWith(const QString &out, const QString &text)
{
    return int(out.split(QLatin1Char('\n')).filter(text).size());
}

bool runs(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

int rowsIn(const QString &path)
{
    int rows = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("disk-rows"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM PSGIRIS")) && query.next())
            rows = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("disk-rows"));
    return rows;
}

// Fills the file system of folder to its last byte; false when it could not write at all.
bool fill(const QString &file)
{
    QFile filler(file);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(16 * 1024, 'x');
    qint64 written = 0;
    while (filler.write(block) == block.size() && filler.flush())
        written += block.size();
    return written > 0;
}

// The station's lines about the full disk ("***** Journal ...: database or disk is full *****"),
// on standard output and error: the failure is said once.
int fullDiskLines(const StationService &service)
{
    return int((service.out() + service.err())
                   .split(QLatin1Char('\n'))
                   .filter(QStringLiteral("disk is full"))
                   .size());
}

} // namespace

class JournalDiskTest : public QObject
{
    Q_OBJECT
private slots:
    void aFullDiskIsLoggedOnceEachWayAndLosesNoRead();
    void aJournalTheDeliveryCannotWriteIsNamedAsTheJournals();
};

void JournalDiskTest::aFullDiskIsLoggedOnceEachWayAndLosesNoRead()
{
    QVERIFY2(!StationService::program().isEmpty(), "KAPIKARTI_STATION is not set");
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    if (!runs(QStringLiteral("mount"),
              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
               QStringLiteral("size=2m"), QStringLiteral("tmpfs"), disk}))
        QSKIP("mounting a small file system is not permitted here");
    const auto unmount = qScopeGuard([&] { runs(QStringLiteral("umount"), {disk}); });
    const QString journal = disk + QStringLiteral("/journal.db");
    const QString personnel = dir.filePath(QStringLiteral("personel.db"));

    Simulator device({QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;Ali Veli")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    StationService service(dir.path(), device.port(),
                           QStringLiteral("Provider=SQLite;Data Source=") + personnel,
                           {{QStringLiteral("Istasyon/Gunluk"), journal}});
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(Connected), qPrintable(service.out() + service.err()));

    // The write-ahead file emptied, then the disk filled: the next keep needs room it lacks.
    QCOMPARE(execOnSqliteFile(journal, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")),
             QString());
    QVERIFY(fill(disk + QStringLiteral("/filler")));
    const QDateTime at(QDate::currentDate().addDays(-1), QTime(9, 0));
    for (int read = 0; read < 3; ++read) {
        device.send(QStringLiteral("card %1 at %2")
                        .arg(read % 2 ? QStringLiteral("1002") : QStringLiteral("1001"),
                             at.addSecs(read).toString(Qt::ISODateWithMs)));
        QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    }
    QVERIFY2(QTest::qWaitFor([&] { return fullDiskLines(service) > 0; }, StationService::WaitMs),
             qPrintable(service.out()));
    // Several polls more while full: the reads are handed out again and again.
    for (int poll = 0; poll < 3; ++poll)
        QVERIFY(!device.waitForLine(QStringLiteral("ReadRTLog")).isEmpty());
    QCOMPARE(service.lineCount(Writable), 0);

    QVERIFY(QFile::remove(disk + QStringLiteral("/filler")));
    QVERIFY2(service.waitForLine(Writable), qPrintable(service.out()));
    QVERIFY(QTest::qWaitFor([&] { return rowsIn(personnel) == 3; }, StationService::WaitMs));
    QVERIFY(service.terminate() >= 0);

    QCOMPARE(fullDiskLines(service), 1);
    QCOMPARE(linesWith(service.out() + service.err(), Unwritable), 1);
    QCOMPARE(service.lineCount(Writable), 1);
    for (const QString &line : DatabaseLines)
        QCOMPARE(linesWith(service.out() + service.err(), line), 0);
    QCOMPARE(rowsIn(personnel), 3);
    device.send(QStringLiteral("queue"));
    QCOMPARE(device.waitForLine(QStringLiteral("queue ")).section(QLatin1Char(' '), 1, 1),
             QStringLiteral("0"));
}

// The delivery's marks in the journal are refused (a trigger stands in for a journal that takes
// reads but no further writes): the service says the journal cannot be written and, once it can,
// that it can again; the database, which was never at fault, is not named; the read is a row,
// once.
void JournalDiskTest::aJournalTheDeliveryCannotWriteIsNamedAsTheJournals()
{
    QVERIFY2(!StationService::program().isEmpty(), "KAPIKARTI_STATION is not set");
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.db"));
    const QString personnel = dir.filePath(QStringLiteral("personel.db"));
    Simulator device({QStringLiteral("1001;Ayşe Yılmaz")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    StationService service(dir.path(), device.port(),
                           QStringLiteral("Provider=SQLite;Data Source=") + personnel,
                           {{QStringLiteral("Istasyon/Gunluk"), journal}});
    QVERIFY(service.started());
    QVERIFY2(service.waitForLine(Connected), qPrintable(service.out() + service.err()));
    QCOMPARE(
        execOnSqliteFile(journal, QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON records "
                                                 "BEGIN SELECT RAISE(ABORT, 'no room'); END")),
        QString());

    device.send(QStringLiteral("card 1001"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    QVERIFY2(
        QTest::qWaitFor([&] { return linesWith(service.out() + service.err(), Unwritable) > 0; },
                        StationService::WaitMs),
        qPrintable(service.out() + service.err()));
    QCOMPARE(rowsIn(personnel), 0);
    QCOMPARE(execOnSqliteFile(journal, QStringLiteral("DROP TRIGGER refuse")), QString());
    QVERIFY2(service.waitForLine(Writable), qPrintable(service.out()));
    QVERIFY(QTest::qWaitFor([&] { return rowsIn(personnel) == 1; }, StationService::WaitMs));
    QVERIFY(service.terminate() >= 0);

    QCOMPARE(linesWith(service.out() + service.err(), Unwritable), 1);
    QCOMPARE(service.lineCount(Writable), 1);
    for (const QString &line : DatabaseLines)
        QCOMPARE(linesWith(service.out() + service.err(), line), 0);
    QCOMPARE(rowsIn(personnel), 1);
}

QTEST_GUILESS_MAIN(JournalDiskTest)
#include "tst_journaldisk.moc"
