// SPDX-License-Identifier: GPL-3.0-or-later
// The PC/SC card reader against the real pcscd with the virtual reader (vsmartcard-vpcd) and
// the virtual card tool: what is read, how often, at what time, and what happens when pcscd
// goes away or a card does not give its UID.
#include "PcscReader.h"
#include "PcscTestBed.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 15000;
// The last card of a case: once it is read, every read of the cards before it has come.
const QString Sentinel = QStringLiteral("0A0B0C0D");

QStringList uidsOf(const QSignalSpy &reads)
{
    QStringList uids;
    for (const QList<QVariant> &read : reads)
        uids.append(QString::fromLatin1(read.at(0).toByteArray().toHex().toUpper()));
    return uids;
}

QString detailsOf(const QSignalSpy &faults)
{
    QStringList details;
    for (const QList<QVariant> &fault : faults)
        details.append(QString::number(int(fault.at(0).value<PcscFault>())) + QLatin1Char(' ') +
                       fault.at(1).toString());
    return details.join(QLatin1String("; "));
}

QList<PcscFault> faultsOf(const QSignalSpy &faults)
{
    QList<PcscFault> kinds;
    for (const QList<QVariant> &fault : faults)
        kinds.append(fault.at(0).value<PcscFault>());
    return kinds;
}

} // namespace

class PcscTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void presentedCardIsReadOnceWithItsUidAndTime_data();
    void presentedCardIsReadOnceWithItsUidAndTime();
    void countsOncePerPresentation_data();
    void countsOncePerPresentation();
    void readerName_data();
    void readerName();
    void cardRefusingGetDataIsAFault();
    void cardThatNeverAnswersIsGivenUpWithinItsBound();
    void pcscdStoppedAndStartedAgain();
    void noReaderUntilPcscdHasOne_data();
    void noReaderUntilPcscdHasOne();
    void stopDuringTheWaitReturnsPromptly();

private:
    // Starts the reader and waits until it watches.
    bool startReader(const QString &readerName = PcscTestBed::readerName());
    // Runs the card tool's command and waits for the end of what it does: a card presented for
    // a moment has been taken away again, one left lying has been read.
    bool run(const QString &command);
    // Presents the sentinel card and waits until the reader has read it.
    bool readSentinel();

    std::unique_ptr<PcscTestBed> m_bed;
    std::unique_ptr<PcscReader> m_reader;
    std::unique_ptr<QSignalSpy> m_reads;
    std::unique_ptr<QSignalSpy> m_faults;
    std::unique_ptr<QSignalSpy> m_ready;
};

void PcscTest::initTestCase()
{
    const QString whyNot = PcscTestBed::whyNot();
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    m_bed = std::make_unique<PcscTestBed>();
    QVERIFY2(m_bed->startError().isEmpty(), qPrintable(m_bed->startError()));
}

void PcscTest::cleanupTestCase()
{
    m_bed.reset();
}

void PcscTest::init()
{
    QVERIFY(m_bed->waitForNoCard());
    m_reader = std::make_unique<PcscReader>();
    m_reads = std::make_unique<QSignalSpy>(m_reader.get(), &PcscReader::cardRead);
    m_faults = std::make_unique<QSignalSpy>(m_reader.get(), &PcscReader::fault);
    m_ready = std::make_unique<QSignalSpy>(m_reader.get(), &PcscReader::ready);
}

void PcscTest::cleanup()
{
    m_bed->send(QStringLiteral("birak"));
    m_ready.reset();
    m_faults.reset();
    m_reads.reset();
    m_reader.reset();
    // A case that stopped pcscd and failed leaves it for the next to find running.
    QVERIFY2(m_bed->startService(), qPrintable(m_bed->startError()));
}

bool PcscTest::startReader(const QString &readerName)
{
    m_reader->start(readerName);
    return QTest::qWaitFor([this] { return !m_ready->isEmpty(); }, WaitMs);
}

bool PcscTest::run(const QString &command)
{
    m_bed->send(command);
    if (command.startsWith(QLatin1String("wait "))) {
        // Time passing is the case itself (a card left lying), not a wait for an event.
        QTest::qWait(command.mid(5).toInt());
        return true;
    }
    if (command == QLatin1String("birak"))
        return !m_bed->waitForLine(QStringLiteral("removed")).isEmpty();
    if (command.contains(QLatin1String("kalsin")))
        return !m_bed
                    ->waitForLine(command.contains(QLatin1String("yanitsiz"))
                                      ? QStringLiteral("refused")
                                      : QStringLiteral("read"))
                    .isEmpty();
    return !m_bed->waitForLine(QStringLiteral("removed")).isEmpty();
}

bool PcscTest::readSentinel()
{
    const qsizetype before = m_reads->size();
    if (!run(QStringLiteral("kart ") + Sentinel)) {
        qWarning("the sentinel card was not taken away; the card tool said:\n%s",
                 qPrintable(m_bed->cardLines().join(QLatin1Char('\n'))));
        return false;
    }
    const bool read = QTest::qWaitFor(
        [&] { return m_reads->size() > before && uidsOf(*m_reads).last() == Sentinel; }, WaitMs);
    if (!read) {
        qWarning("the sentinel card was not read; reads: %s; the card tool said:\n%s",
                 qPrintable(uidsOf(*m_reads).join(QLatin1Char(' '))),
                 qPrintable(m_bed->cardLines().join(QLatin1Char('\n'))));
    }
    return read;
}

void PcscTest::presentedCardIsReadOnceWithItsUidAndTime_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("4 bytes") << "04A1B2C3";
    QTest::newRow("7 bytes") << "04112233445566";
    QTest::newRow("10 bytes") << "0102030405060708090A";
}

void PcscTest::presentedCardIsReadOnceWithItsUidAndTime()
{
    QFETCH(QString, uid);
    QVERIFY(startReader());
    QCOMPARE(m_ready->first().first().toStringList(), QStringList{PcscTestBed::readerName()});

    const qint64 presentedAt = QDateTime::currentMSecsSinceEpoch();
    m_bed->send(QStringLiteral("kart ") + uid);
    QTRY_COMPARE_WITH_TIMEOUT(m_reads->size(), 1, WaitMs);
    const qint64 arrivedAt = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(uidsOf(*m_reads), QStringList{uid});
    const qint64 seenAt = m_reads->first().at(1).toLongLong();
    QVERIFY2(seenAt >= presentedAt && seenAt <= arrivedAt,
             qPrintable(QStringLiteral("seen %1 ms after presenting, signal %2 ms later")
                            .arg(seenAt - presentedAt)
                            .arg(arrivedAt - seenAt)));
    qInfo("card seen %lld ms after it was presented (vpcd polls about every 0.45 s, and the card "
          "tool waits 1.5 s after a removal); "
          "signal arrived %lld ms after that",
          seenAt - presentedAt, arrivedAt - seenAt);
    QVERIFY(!m_bed->waitForLine(QStringLiteral("removed")).isEmpty());
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), (QStringList{uid, Sentinel}));
    QVERIFY2(m_faults->isEmpty(), qPrintable(detailsOf(*m_faults)));
}

// Commands of the card tool, and the UIDs the reader reports for them.
void PcscTest::countsOncePerPresentation_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("uids");

    const QString card = QStringLiteral("04A1B2C3");
    QTest::newRow("left lying for 5 s: one read")
        << QStringList{"kart 04A1B2C3 kalsin", "wait 5000", "birak"} << QStringList{card};
    QTest::newRow("presented twice: two reads")
        << QStringList{"kart 04A1B2C3", "kart 04A1B2C3"} << QStringList{card, card};
    QTest::newRow("lying, taken away, lying again: two reads")
        << QStringList{"kart 04A1B2C3 kalsin", "birak", "kart 04A1B2C3 kalsin", "birak"}
        << QStringList{card, card};
    QTest::newRow("two cards one after the other")
        << QStringList{"kart 04A1B2C3", "kart 04D5E6F7"} << QStringList{card, "04D5E6F7"};
}

void PcscTest::countsOncePerPresentation()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, uids);
    QVERIFY(startReader());
    for (const QString &command : commands)
        QVERIFY2(run(command), qPrintable(command));
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), uids + QStringList{Sentinel});
}

// [Cihaz] Okuyucu against the readers watched, or the fault.
void PcscTest::readerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("watched"); // empty: the named reader is missing

    const QStringList both{QStringLiteral("Virtual PCD 00 00"),
                           QStringLiteral("Virtual PCD 00 01")};
    QTest::newRow("empty: every reader") << "" << both;
    QTest::newRow("full name") << "Virtual PCD 00 01" << QStringList{"Virtual PCD 00 01"};
    QTest::newRow("without the index numbers") << "Virtual PCD" << both;
    QTest::newRow("another reader") << "ACS ACR122U" << QStringList{};
    QTest::newRow("part of a word") << "Virtual PC" << QStringList{};
}

void PcscTest::readerName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, watched);
    m_reader->start(name);
    if (watched.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(m_faults->size(), 1, WaitMs);
        QCOMPARE(faultsOf(*m_faults), QList<PcscFault>{PcscFault::ReaderMissing});
        QCOMPARE(m_faults->first().at(1).toString(), name);
        QVERIFY(m_ready->isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_ready->size(), 1, WaitMs);
    QCOMPARE(m_ready->first().first().toStringList(), watched);
    QVERIFY(m_faults->isEmpty());
}

void PcscTest::cardRefusingGetDataIsAFault()
{
    QVERIFY(startReader());
    QVERIFY(run(QStringLiteral("kart 04A1B2C3 yanitsiz")));
    QTRY_COMPARE_WITH_TIMEOUT(m_faults->size(), 1, WaitMs);
    QCOMPARE(faultsOf(*m_faults), QList<PcscFault>{PcscFault::CardUnreadable});
    const QString detail = m_faults->first().at(1).toString();
    QVERIFY2(detail.contains(PcscTestBed::readerName()) && detail.contains(QLatin1String("6A 81")),
             qPrintable(detail));
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), QStringList{Sentinel});
    QCOMPARE(m_faults->size(), 1);
}

// A card that never answers GET DATA (left lying, so only the station's bound ends the wait) is
// one fault, "not answering", within the bound plus pcscd's own turn; the reader then reads the
// next card.
void PcscTest::cardThatNeverAnswersIsGivenUpWithinItsBound()
{
    QVERIFY(startReader());
    m_bed->send(QStringLiteral("kart 04A1B2C3 sessiz kalsin"));
    QVERIFY(!m_bed->waitForLine(QStringLiteral("ignored")).isEmpty());
    QElapsedTimer sinceCommand;
    sinceCommand.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_faults->size(), 1, WaitMs);
    const qint64 givenUpMs = sinceCommand.elapsed();
    qInfo("a mute card was given up %lld ms after it was sent GET DATA (bound %d ms)", givenUpMs,
          PcscReader::CardAnswerTimeoutMs);
    QVERIFY2(givenUpMs < 4 * PcscReader::CardAnswerTimeoutMs,
             qPrintable(QString::number(givenUpMs)));
    QCOMPARE(faultsOf(*m_faults), QList<PcscFault>{PcscFault::CardUnreadable});
    const QString detail = m_faults->first().at(1).toString();
    QVERIFY2(detail.contains(PcscTestBed::readerName()) &&
                 detail.contains(QStringLiteral("yanıt vermiyor")) &&
                 !detail.contains(QStringLiteral("geri çevirdi")),
             qPrintable(detail));
    QVERIFY(run(QStringLiteral("birak")));
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), QStringList{Sentinel});
    QCOMPARE(m_faults->size(), 1);
}

void PcscTest::pcscdStoppedAndStartedAgain()
{
    QVERIFY(startReader());
    QVERIFY(m_bed->stopService());
    QTRY_VERIFY_WITH_TIMEOUT(faultsOf(*m_faults).contains(PcscFault::ServiceLost), WaitMs);
    // Tried again at once, then after a second: pcscd is not there.
    QTRY_VERIFY_WITH_TIMEOUT(faultsOf(*m_faults).contains(PcscFault::NoService), WaitMs);
    QCOMPARE(faultsOf(*m_faults), (QList<PcscFault>{PcscFault::ServiceLost, PcscFault::NoService}));

    QElapsedTimer back;
    back.start();
    QVERIFY2(m_bed->startService(), qPrintable(m_bed->startError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_ready->size(), 2, WaitMs);
    qInfo("watching again %lld ms after pcscd was started (pause 1 s, then 2 s, ...)",
          back.elapsed());
    QCOMPARE(m_faults->size(), 2);
    QVERIFY(run(QStringLiteral("kart 04A1B2C3")));
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), (QStringList{QStringLiteral("04A1B2C3"), Sentinel}));
}

// pcscd runs without a reader: said once, and the reader is taken up once pcscd has it (here
// after a restart of pcscd with the virtual reader).
void PcscTest::noReaderUntilPcscdHasOne_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PcscFault>("fault");
    QTest::addColumn<QString>("detail");

    QTest::newRow("every reader") << "" << PcscFault::NoReader << "";
    QTest::newRow("a named reader") << "Virtual PCD" << PcscFault::ReaderMissing << "Virtual PCD";
}

void PcscTest::noReaderUntilPcscdHasOne()
{
    QFETCH(QString, name);
    QFETCH(PcscFault, fault);
    QFETCH(QString, detail);
    QVERIFY(m_bed->stopService());
    QVERIFY2(m_bed->startService(PcscTestBed::Readers::None), qPrintable(m_bed->startError()));
    m_reader->start(name);
    QTRY_COMPARE_WITH_TIMEOUT(m_faults->size(), 1, WaitMs);
    QCOMPARE(faultsOf(*m_faults), QList<PcscFault>{fault});
    QCOMPARE(m_faults->first().at(1).toString(), detail);
    QVERIFY(m_ready->isEmpty());

    QVERIFY(m_bed->stopService());
    QVERIFY2(m_bed->startService(), qPrintable(m_bed->startError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_ready->size(), 1, WaitMs);
    QVERIFY(m_ready->first().first().toStringList().contains(PcscTestBed::readerName()));
    QVERIFY(run(QStringLiteral("kart 04A1B2C3")));
    QVERIFY(readSentinel());
    QCOMPARE(uidsOf(*m_reads), (QStringList{QStringLiteral("04A1B2C3"), Sentinel}));
}

void PcscTest::stopDuringTheWaitReturnsPromptly()
{
    QVERIFY(startReader());
    // Let the worker settle into its wait.
    QVERIFY(run(QStringLiteral("kart 04A1B2C3")));
    QTRY_COMPARE_WITH_TIMEOUT(m_reads->size(), 1, WaitMs);

    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(m_reader->stop());
    const qint64 stopMs = stopping.elapsed();
    qInfo("stop() during the wait returned after %lld ms", stopMs);
    // The cancel ends the wait at once; a stop that had to wait for a card event or a time-out
    // would take seconds.
    QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));
    QVERIFY(!m_reader->isRunning());

    // Nothing is said after the stop.
    m_bed->send(QStringLiteral("kart 04D5E6F7"));
    QVERIFY(!m_bed->waitForLine(QStringLiteral("removed")).isEmpty());
    QCOMPARE(m_reads->size(), 1);
}

QTEST_GUILESS_MAIN(PcscTest)
#include "tst_pcsc.moc"
