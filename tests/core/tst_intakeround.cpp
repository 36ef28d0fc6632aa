// SPDX-License-Identifier: GPL-3.0-or-later
// The reads on their way into the journal: each read's line said once however often the device
// hands it out, its arrival kept per queue, the device's time judged, what a read is kept as,
// and which undecided reads a card list can tell.
#include "DeviceClock.h"
#include "EntryRecord.h"
#include "IntakeRound.h"

#include <QTest>

namespace {

// Feeds card reads to an intake object through small tables of text and compares its answers, also
// as text, with the table's. A function ending in _data fills the table and its namesake runs once
// for each row, turning words into calls and results back into words. Where a row has several
// steps they share one intake object, so what it remembers from one step shapes the next answer
// and the order of steps is part of the case. All times are numbers handed in by the tests, and
// the test class holds no state between rows.
constexpr qint64 HourMs = 3600 * 1000;
// 2026-12-18 08:00 UTC, a time any device clock holds.
constexpr qint64 NowMs = 1'797'580'800'000;

// Reads "QUEUE:ID" as a key, so "1:5" gives queue 1 and event 5, and "-" gives no key at all. Text
// without a colon would fail at parts.at(1), so a row must use one of these two forms.
std::optional<IntakeRound::EventKey> keyOf(const QString &text)
{
    if (text == QLatin1String("-"))
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char(':'));
    return IntakeRound::EventKey{parts.at(0).toULongLong(), parts.at(1).toULongLong()};
}

// Puts a judged time into the words of the readTime table. A time 25 hours past NowMs with its
// warning becomes "25h say-ahead". When the station's clock was used, only "station" is written
// and the milliseconds are not compared.
QString textOf(const IntakeRound::ReadTime &time)
{
    // Whole hours only: the division drops any remainder, which loses nothing here because the
    // rows step by full hours.
    QStringList words{time.stationClock
                          ? QStringLiteral("station")
                          : QString::number((time.ms - NowMs) / HourMs) + QLatin1Char('h')};
    if (time.sayInvalid)
        words << QStringLiteral("say-invalid");
    if (time.sayAhead)
        words << QStringLiteral("say-ahead");
    return words.join(QLatin1Char(' '));
}

} // namespace

// Qt Test runs the private slots in the order declared and finds a row table by the name with
// _data added, so the two names of a pair must change together.
class IntakeRoundTest : public QObject
{
    Q_OBJECT

private slots:
    void arrivals_data();
    void arrivals();
    void readTime_data();
    void readTime();
    void keptRead_data();
    void keptRead();
    void decisions_data();
    void decisions();
    void roundIsKeptWhole();
};

// Steps, one a line: "fetch QUEUE:ID,ID @MS" (a poll fetched these card events), "arrive
// QUEUE:ID @MS" or "arrive - @MS" (a read handed out; answers "MS first" or "MS again"),
// "nobodys QUEUE:ID" (answers "say" or "quiet"), "forget QUEUE:ID".
void IntakeRoundTest::arrivals_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");

    // Both events came in one fetch at 100, so event 6 still arrives at 100 although it is handed
    // out at 900. Being logged is kept per event: the second 1:5 is "again" while 1:6 is "first".
    QTest::newRow("fetched, then handed out twice: logged once, arrived when fetched")
        << QStringList{"fetch 1:5,6 @100", "arrive 1:5 @300", "arrive 1:5 @900", "arrive 1:6 @900"}
        << QStringList{"100 first", "100 again", "100 first"};
    // Event 5 is in both fetches and keeps 100; event 6 is new in the second and gets 400.
    QTest::newRow("fetched again later: the first fetch counts")
        << QStringList{"fetch 1:5 @100", "fetch 1:5,6 @400", "arrive 1:5 @500", "arrive 1:6 @500"}
        << QStringList{"100 first", "400 first"};
    QTest::newRow("handed out unfetched: arrives now")
        << QStringList{"arrive 1:7 @250", "arrive 1:7 @600"}
        << QStringList{"250 first", "250 again"};
    QTest::newRow("a read without an event is always new")
        << QStringList{"arrive - @10", "arrive - @20", "nobodys -", "nobodys -"}
        << QStringList{"10 first", "20 first", "say", "say"};
    // The second fetch begins at event 4, so event 3 is dropped with its arrival of 100. Handed
    // out once more at 250, it counts as unfetched and first.
    QTest::newRow("events before the first fetched were acknowledged: forgotten")
        << QStringList{"fetch 1:3,4 @100", "arrive 1:3 @150", "fetch 1:4 @200", "arrive 1:3 @250"}
        << QStringList{"100 first", "250 first"};
    // Event 1 of queue 2 is a different event from event 1 of queue 1, so it is first again with
    // its own fetch time. The last step shows that the fetch for queue 2 also dropped what was
    // known of queue 1: 1:1 arrives at 520, not 100.
    QTest::newRow("a restarted device's new queue counts from 1 again")
        << QStringList{"fetch 1:1 @100", "arrive 1:1 @110", "fetch 2:1 @500", "arrive 2:1 @510",
                       "arrive 1:1 @520"}
        << QStringList{"100 first", "500 first", "520 first"};
    // Event 8 was never fetched and is still said, so saying depends on the event's key and not on
    // an earlier fetch.
    QTest::newRow("nobody's card said once an event")
        << QStringList{"fetch 1:9 @100", "nobodys 1:9", "nobodys 1:9", "nobodys 1:8"}
        << QStringList{"say", "quiet", "say"};
    // Forgetting clears three things at once: the fetch time (700 instead of 100), the mark of
    // being logged and the mark of being said as nobody's.
    QTest::newRow("kept: a read of the same id is new again")
        << QStringList{"fetch 1:9 @100", "arrive 1:9 @110", "nobodys 1:9",
                       "forget 1:9",     "arrive 1:9 @700", "nobodys 1:9"}
        << QStringList{"100 first", "say", "700 first", "say"};
}

void IntakeRoundTest::arrivals()
{
    QFETCH(QStringList, steps);
    // One object for the whole row; a new one for each step would answer "first" every time.
    IntakeRound intake;
    QStringList answers;
    for (const QString &step : std::as_const(steps)) {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words.at(0);
        if (verb == QLatin1String("fetch")) {
            const QStringList parts = words.at(1).split(QLatin1Char(':'));
            QList<quint64> ids;
            for (const QString &id : parts.at(1).split(QLatin1Char(',')))
                ids.append(id.toULongLong());
            // Here mid(1) takes off the "@" before the number is read, so "@100" becomes 100.
            intake.noteFetched(parts.at(0).toULongLong(), ids, words.at(2).mid(1).toLongLong());
        } else if (verb == QLatin1String("arrive")) {
            const IntakeRound::Arrival arrival =
                intake.arrive(keyOf(words.at(1)), words.at(2).mid(1).toLongLong());
            answers << QStringLiteral("%1 %2")
                           .arg(arrival.ms)
                           .arg(arrival.firstTime ? QStringLiteral("first")
                                                  : QStringLiteral("again"));
        } else if (verb == QLatin1String("nobodys")) {
            answers << (intake.sayNobodys(keyOf(words.at(1))) ? QStringLiteral("say")
                                                              : QStringLiteral("quiet"));
        } else {
            // A verb that is none of the four fails the row here instead of being passed over.
            QCOMPARE(verb, QStringLiteral("forget"));
            // The key is taken out of its optional unchecked, so "forget" needs a real key and
            // never "-".
            intake.forget(*keyOf(words.at(1)));
        }
    }
    QTEST(answers, "answers");
}

// Reads' device times in hours from the station's clock ("invalid": before 2000), judged in
// turn: the time used (hours, or the station's) and what is said.
void IntakeRoundTest::readTime_data()
{
    QTest::addColumn<QStringList>("deviceTimes");
    QTest::addColumn<QStringList>("judged");

    QTest::newRow("in time") << QStringList{"0", "-2"} << QStringList{"0h", "-2h"};
    QTest::newRow("a year back is no fault") << QStringList{"-8760"} << QStringList{"-8760h"};
    // With the next row this fixes the limit: 24 hours ahead is accepted without a word, 25 is
    // reported. The time itself is used unchanged in both cases.
    QTest::newRow("exactly a day ahead is no fault") << QStringList{"24"} << QStringList{"24h"};
    // The warning at 25 silences the one at 100; the 0 is in time and rearms it, so 30 is reported
    // again.
    QTest::newRow("ahead: said once until a read in time")
        << QStringList{"25", "100", "0", "30"}
        << QStringList{"25h say-ahead", "100h", "0h", "30h say-ahead"};
    QTest::newRow("invalid: the station's clock, said once until a valid time")
        << QStringList{"invalid", "invalid", "0", "invalid"}
        << QStringList{"station say-invalid", "station", "0h", "station say-invalid"};
    QTest::newRow("after 2099 is invalid too")
        << QStringList{"after2099"} << QStringList{"station say-invalid"};
    // The two faults are remembered apart. An invalid time says nothing about how far ahead the
    // device is, so 26 stays silent after 25, where a valid 0 in between would have rearmed the
    // warning.
    QTest::newRow("an invalid time leaves the ahead fault said")
        << QStringList{"25", "invalid", "26"}
        << QStringList{"25h say-ahead", "station say-invalid", "26h"};
}

void IntakeRoundTest::readTime()
{
    QFETCH(QStringList, deviceTimes);
    IntakeRound intake;
    QStringList judged;
    for (const QString &time : std::as_const(deviceTimes)) {
        // For the two words toLongLong gives 0, so this is just NowMs until the branches below
        // replace it. They go one millisecond outside the valid range at either end, which tests
        // the limits themselves.
        qint64 deviceMs = NowMs + time.toLongLong() * HourMs;
        if (time == QLatin1String("invalid"))
            deviceMs = DeviceClock::EarliestMs - 1;
        else if (time == QLatin1String("after2099"))
            deviceMs = DeviceClock::LatestMs + 1;
        judged << textOf(intake.readTime(deviceMs, NowMs));
    }
    QTEST(judged, "judged");
}

void IntakeRoundTest::keptRead_data()
{
    QTest::addColumn<QString>("holder"); // "-": none
    QTest::addColumn<bool>("decided");
    QTest::addColumn<QString>("kept"); // record NAME, nobody's, undecided

    QTest::newRow("a holder") << QStringLiteral("Ayşe Yılmaz") << true
                              << QStringLiteral("record Ayşe Yılmaz");
    // A holder found settles the read even when the list is too old to decide; the age of the list
    // matters only when no holder is found.
    QTest::newRow("a holder, though the list was old")
        << QStringLiteral("Ali") << false << QStringLiteral("record Ali");
    QTest::newRow("no holder in a list read after the read")
        << QStringLiteral("-") << true << QStringLiteral("nobody's");
    QTest::newRow("no holder in an older list")
        << QStringLiteral("-") << false << QStringLiteral("undecided");
}

void IntakeRoundTest::keptRead()
{
    QFETCH(QString, holder);
    QFETCH(bool, decided);
    // The arrival is set 500 ms after the read time so that mixing up the two fields shows: the
    // record is compared using readAtMs, the undecided read using arrivedMs.
    const Journal::UndecidedRead read{.queueId = 3,
                                      .eventId = 41,
                                      .card = QStringLiteral("4294967295"),
                                      .readAtMs = NowMs,
                                      .arrivedMs = NowMs + 500};
    const Journal::KeptRead kept = IntakeRound::keptRead(
        read, holder == QLatin1String("-") ? std::nullopt : std::optional(holder), decided);
    QCOMPARE(kept.eventId, quint64(41));
    // Nobody's is the result with neither a record nor an undecided read, so it stands unless a
    // branch below replaces it.
    QString what = QStringLiteral("nobody's");
    if (kept.record) {
        what = QStringLiteral("record ") + kept.record->aciklama;
        QCOMPARE(*kept.record, EntryRecord::fromRead(holder, read.card, read.readAtMs));
        QVERIFY(!kept.undecided);
    } else if (kept.undecided) {
        what = QStringLiteral("undecided");
        QCOMPARE(kept.undecided->eventId, quint64(41));
        QCOMPARE(kept.undecided->queueId, quint64(3));
        QCOMPARE(kept.undecided->arrivedMs, NowMs + 500);
    }
    QTEST(what, "kept");
}

// Undecided reads "CARD@ARRIVED", against a list holding "CARD=NAME" that was last read complete
// from completeFrom (-1: never), judged at now: some still open, and the decisions in the reads'
// order ("CARD=NAME" recorded, "CARD=-" nobody's).
void IntakeRoundTest::decisions_data()
{
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("holders");
    QTest::addColumn<qint64>("completeFrom");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("anyOpen");
    QTest::addColumn<QStringList>("decided");

    QTest::newRow("never read complete: only holders found are decided")
        << QStringList{"1@100", "2@100"} << QStringList{"2=Ali"} << qint64(-1) << qint64(200)
        << true << QStringList{"2=Ali"};
    QTest::newRow("read complete after the reads: the rest are nobody's")
        << QStringList{"1@100", "2@100"} << QStringList{"2=Ali"} << qint64(150) << qint64(200)
        << false << QStringList{"1=-", "2=Ali"};
    // The list is complete from 200, which covers the arrival at 100 but not the one at 300. Card
    // 1 is therefore nobody's, and card 3 stays open.
    QTest::newRow("read complete before one read came")
        << QStringList{"1@100", "3@300"} << QStringList{} << qint64(200) << qint64(400) << true
        << QStringList{"1=-"};
    // The arrival at 5000 lies after now, 200. Asked about 5000, a list complete from 300 would
    // say no and the read would stay open; the row passes only if the question is limited to now,
    // since 300 is not before 200.
    QTest::newRow("the station's clock set back: a list read since now decides")
        << QStringList{"1@5000"} << QStringList{} << qint64(300) << qint64(200) << false
        << QStringList{"1=-"};
    QTest::newRow("nothing undecided") << QStringList{} << QStringList{"1=Ali"} << qint64(0)
                                       << qint64(10) << false << QStringList{};
}

void IntakeRoundTest::decisions()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, holders);
    QFETCH(qint64, completeFrom);
    QFETCH(qint64, now);
    IntakeRound intake;
    qint64 id = 0;
    for (const QString &read : std::as_const(reads)) {
        const QStringList parts = read.split(QLatin1Char('@'));
        // Ids count up from 1, so each read has its own even if two rows of text were equal.
        intake.addUndecided({.id = ++id,
                             .card = parts.at(0),
                             .readAtMs = NowMs,
                             .arrivedMs = parts.at(1).toLongLong()});
    }
    QHash<QString, QString> names;
    // Splits at the first "=" only, so a name may itself contain one.
    for (const QString &holder : std::as_const(holders))
        names.insert(holder.section(QLatin1Char('='), 0, 0), holder.section(QLatin1Char('='), 1));
    // The callbacks hold references to names and completeFrom, so lists must not outlive this
    // function.
    const IntakeRound::Lists lists{
        .holder = [&](const QString &card) -> std::optional<QString> {
            const auto found = names.constFind(card);
            return found == names.cend() ? std::nullopt : std::optional(*found);
        },
        .completeSince = [&](qint64 ms) { return completeFrom >= 0 && completeFrom >= ms; }};
    // Asked before decided() is called below, while all the reads are still held; afterwards the
    // settled ones are gone and the answer could differ.
    QTEST(intake.anyOpen(lists, now), "anyOpen");
    const QList<Journal::Decision> decisions = intake.decisions(lists, now);
    QStringList decided;
    for (const Journal::Decision &decision : decisions) {
        decided << decision.read.card + QLatin1Char('=') +
                       (decision.record ? decision.record->aciklama : QStringLiteral("-"));
        if (decision.record)
            QCOMPARE(decision.record->pdksNo, decision.read.card);
    }
    QTEST(decided, "decided");
    // Working out the decisions removes nothing; handing them back does. With two reads and one
    // decision, one read must remain.
    intake.decided(decisions);
    QCOMPARE(intake.undecided().size(), reads.size() - decisions.size());
}

// A poll's round is kept whole, in the order taken, and starts empty again.
void IntakeRoundTest::roundIsKeptWhole()
{
    IntakeRound intake;
    QCOMPARE(intake.roundSize(), qsizetype(0));
    for (quint64 event = 1; event <= 3; ++event)
        intake.take(Journal::KeptRead{.eventId = event});
    QCOMPARE(intake.roundSize(), qsizetype(3));
    const QList<Journal::KeptRead> round = intake.endRound();
    QCOMPARE(round.size(), qsizetype(3));
    // The first and last events show the order; the size alone would also pass for a reversed
    // round.
    QCOMPARE(round.front().eventId, quint64(1));
    QCOMPARE(round.back().eventId, quint64(3));
    QCOMPARE(intake.roundSize(), qsizetype(0));
}

QTEST_APPLESS_MAIN(IntakeRoundTest)
#include "tst_intakeround.moc"
