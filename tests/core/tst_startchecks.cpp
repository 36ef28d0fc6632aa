// SPDX-License-Identifier: GPL-3.0-or-later
// The start's check of the personnel database file: a file left by a station killed in the middle
// of a write is taken as the station's own open takes it, and a check never makes a file.
#include "Settings.h"
#include "StartChecks.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class StartChecksTest : public QObject
{
    Q_OBJECT

private slots:
    void checksThePersonnelFile_data();
    void checksThePersonnelFile();

private:
    static bool sqlite(const QString &file, const QByteArray &script);
};

// Runs the sqlite3 program on file; a script may end it with SIGKILL through .shell.
bool StartChecksTest::sqlite(const QString &file, const QByteArray &script)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file});
    if (!process.waitForStarted())
        return false;
    process.write(script);
    process.closeWriteChannel();
    return process.waitForFinished();
}

void StartChecksTest::checksThePersonnelFile_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("makeFile");
    QTest::addColumn<QString>("refusal");
    const QByteArray table = "CREATE TABLE PSGIRIS (PSGIRISID INTEGER PRIMARY KEY, ACIKLAMA);\n"
                             "INSERT INTO PSGIRIS (ACIKLAMA) VALUES ('kalan');\n";
    QTest::newRow("a database") << table << true << QString();
    // A transaction larger than the page cache writes the file itself before the kill: the hot
    // journal must be rolled back before anyone reads.
    QTest::newRow("a hot journal left by a killed writer")
        << table + "PRAGMA cache_size=1;\nBEGIN;\nINSERT INTO PSGIRIS (ACIKLAMA) SELECT "
                   "randomblob(300) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                   "FROM c WHERE x < 2000) SELECT x FROM c);\n.shell kill -9 $PPID\n"
        << true << QString();
    QTest::newRow("no table PSGIRIS") << QByteArray("CREATE TABLE BASKA (X);\n") << true
                                      << QStringLiteral("dosyada PSGIRIS tablosu yok");
    QTest::newRow("missing, stays missing")
        << QByteArray() << false << QStringLiteral("böyle bir dosya yok");
}

void StartChecksTest::checksThePersonnelFile()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, makeFile);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kişiler #1.db"));
    if (makeFile)
        QVERIFY(sqlite(file, script));
    Settings settings;
    settings.filePath = dir.filePath(QStringLiteral("kapikarti.ini"));
    settings.connectionString = QStringLiteral("Provider=SQLite;Data Source=") + file;

    QString message;
    try {
        StartChecks::verify(settings);
    } catch (const SettingsError &error) {
        message = QString::fromUtf8(error.what());
    }
    if (refusal.isEmpty())
        QVERIFY2(message.isEmpty(), qPrintable(message));
    else
        QVERIFY2(message.contains(refusal), qPrintable(message));
    QCOMPARE(QFile::exists(file), makeFile);
    QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
}

QTEST_GUILESS_MAIN(StartChecksTest)
#include "tst_startchecks.moc"
