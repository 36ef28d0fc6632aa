// SPDX-License-Identifier: GPL-3.0-or-later
// The log's lines as a journal reads them: one line a message, the SQL drivers' notices told
// from the station's own messages, and JOURNAL_STREAM matched against the stream itself.
#include "StationLog.h"

#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>

// Checks three StationLog functions against tables of cases. QTest calls each _data function first
// to fill a table, then runs the test function of the same name once per row. QTEST compares a
// result with the row's column of the given name, while QFETCH copies a column into a local
// variable. The stream check uses a real open file, since a device and inode are needed to compare
// with.
class StationLogTest : public QObject
{
    Q_OBJECT

private slots:
    void joinsLineBreaks_data();
    void joinsLineBreaks();
    void tellsDriverNotices_data();
    void tellsDriverNotices();
    void matchesTheJournalStream_data();
    void matchesTheJournalStream();
};

void StationLogTest::joinsLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("one line") << "Okunan Kart > 1001"
                              << "Okunan Kart > 1001";
    // A newline followed by a tab has to come out as a single space, and the newline at the end as
    // nothing.
    QTest::newRow("a driver's two lines")
        << "server closed the connection unexpectedly\n\tThis probably means the server "
           "terminated abnormally\n"
        << "server closed the connection unexpectedly This probably means the server "
           "terminated abnormally";
    QTest::newRow("blank lines and CRLF") << "first\r\n\r\n\nsecond\r\n"
                                          << "first second";
    QTest::newRow("a trailing line break") << "Unable to free statement: no connection\n"
                                           << "Unable to free statement: no connection";
}

void StationLogTest::joinsLineBreaks()
{
    QFETCH(QString, text);
    QTEST(StationLog::oneLine(text), "line");
}

void StationLogTest::tellsDriverNotices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("notice");
    QTest::newRow("PostgreSQL statement")
        << "Unable to free statement: server closed the connection unexpectedly\n"
        << true;
    QTest::newRow("PostgreSQL version")
        << "This version of PostgreSQL is not supported and may not work." << true;
    QTest::newRow("PostgreSQL driver") << "QPSQLDriver::getResult: Query results lost" << true;
    QTest::newRow("ODBC") << "QODBCDriver::commitTransaction: Database not open" << true;
    QTest::newRow("QSqlDatabase")
        << "QSqlDatabasePrivate::removeDatabase: connection 'x' is still in use" << true;
    QTest::newRow("the station's own") << "event handler failed: \"x\"" << false;
    // The driver's words stand in the middle here, so finding them somewhere in the text must not
    // be enough to call it a notice.
    QTest::newRow("a station line naming the driver")
        << "***** Veritabanına yazılamıyor: Unable to free statement *****" << false;
}

void StationLogTest::tellsDriverNotices()
{
    QFETCH(QString, text);
    QTEST(StationLog::isDriverNotice(text), "notice");
}

void StationLogTest::matchesTheJournalStream_data()
{
    QTest::addColumn<QString>("value"); // "self": the file's own device and inode
    QTest::addColumn<bool>("matches");
    QTest::newRow("the file's own") << "self" << true;
    QTest::newRow("another inode") << "other" << false;
    QTest::newRow("not device:inode") << "journal" << false;
    QTest::newRow("empty") << "" << false;
}

void StationLogTest::matchesTheJournalStream()
{
    QFETCH(QString, value);
    QFETCH(bool, matches);
    QTemporaryFile file;
    QVERIFY(file.open());
    struct stat status = {};
    QCOMPARE(fstat(file.handle(), &status), 0);
    if (value == QLatin1String("self") || value == QLatin1String("other")) {
        // The comparison yields 0 or 1, so "other" names the same device with the inode one
        // higher: inode 500 becomes 501, and only that half of the pair differs.
        const qulonglong inode = qulonglong(status.st_ino) + (value == QLatin1String("other"));
        value = QStringLiteral("%1:%2").arg(qulonglong(status.st_dev)).arg(inode);
    }
    // journalStreamIs is given only the descriptor, so the value has to be in the environment
    // before the call.
    qputenv("JOURNAL_STREAM", value.toLatin1());
    QCOMPARE(StationLog::journalStreamIs(file.handle()), matches);
    qunsetenv("JOURNAL_STREAM");
}

QTEST_GUILESS_MAIN(StationLogTest)
#include "tst_stationlog.moc"
