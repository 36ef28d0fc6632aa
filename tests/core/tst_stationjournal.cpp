// The station's journal with its lock: a first start makes its folder, a second station on the
// same journal is refused.
#include "Journal.h"
#include "StationJournal.h"

#include <QTemporaryDir>
#include <QTest>

class StationJournalTest : public QObject
{
    Q_OBJECT
private slots:
    void aFirstStartMakesTheFolder();
    void aSecondStationIsRefusedUntilTheFirstIsGone();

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

void StationJournalTest::aSecondStationIsRefusedUntilTheFirstIsGone()
{
    const QString path = m_dir.filePath(QStringLiteral("shared.db"));
    {
        const StationJournal first = StationJournal::open(path);
        try {
            StationJournal::open(path);
            QFAIL("a second station opened the journal");
        } catch (const JournalError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("in use by another")),
                     error.what());
        }
    }
    QVERIFY(StationJournal::open(path).journal);
}

QTEST_GUILESS_MAIN(StationJournalTest)
#include "tst_stationjournal.moc"
