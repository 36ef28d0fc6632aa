// SPDX-License-Identifier: GPL-3.0-or-later
// A card nobody holds in the daily run, with the real programs: the window (kapikarti,
// offscreen) and the service (kapikarti --service), the simulator over TCP and the private
// PostgreSQL server. Such a read delays no other read, also at a start with a backlog, is said
// once in the log, and a device restarted under the station brings a queue of its own.
#include "Journal.h"
#include "PgServer.h"
#include "Simulator.h"
#include "StationRun.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 60'000;
// Reading 100,000 users took 28-51 s in the sanitizer build on a loaded machine.
constexpr int ManyUsersWaitMs = 180'000;
// The table is looked at no more often than this while a test waits for rows, so that the
// test's own queries do not slow the station and the server down.
constexpr qint64 LookEveryMs = 250;
// A known card read behind an unknown one is a row within this of its read: one poll, the keep,
// the insert and the test's look at the table (measured 1.0-1.1 s in the sanitizer build while
// the machine built with both cores). Before, it waited for the next read of the users, 10 s
// after the last, which the test also tells by the count of the users' reads.
constexpr qint64 PromptMs = 5000;

const QString Connected = QStringLiteral("Cihaza Bağlandı");

QString nobodysLine(const QString &card)
{
    return QStringLiteral("Kart %1 cihazdaki hiçbir kullanıcıya tanımlı değil, kayıt yazılmadı: "
                          "kartı cihazda bir kullanıcıya tanımlayın")
        .arg(card);
}

QString readLine(const QString &card)
{
    return QStringLiteral("Okunan Kart > ") + card;
}

QString at(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

bool deviceForgotEveryRead(Simulator &device)
{
    device.send(QStringLiteral("queue"));
    return device.waitForLine(QStringLiteral("queue "))
        .startsWith(QStringLiteral("queue 0 waiting"));
}

// count users, the cards 1001 to 1003 among the last ones, so that a cut read lacks them.
QStringList manyUsers(int count)
{
    QStringList users;
    users.reserve(count);
    for (int i = 0; i < count - 3; ++i)
        users.append(QStringLiteral("%1;Kullanıcı %2").arg(500000 + i).arg(i));
    users << QStringLiteral("1001;Ayşe Yılmaz") << QStringLiteral("1002;İsmail Ağaoğlu")
          << QStringLiteral("1003;Işık Öztürk");
    return users;
}

} // namespace

class UnknownCardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void aCardNobodyHoldsDelaysNoRead_data();
    void aCardNobodyHoldsDelaysNoRead();
    void aBacklogHeadedByAnUnknownCardIsTakenAtOnce_data();
    void aBacklogHeadedByAnUnknownCardIsTakenAtOnce();
    void aRestartedDeviceBringsANewQueue_data();
    void aRestartedDeviceBringsANewQueue();

private:
    static void faces();
    QStringList storedReads() const;
    int storedCount(const QString &condition) const;
    // Waits until count rows meet condition, looking at the table now and then.
    bool waitForRows(const QString &condition, int count, int timeoutMs) const;

    std::unique_ptr<PgServer> m_pg;
    QDateTime m_day;
};

void UnknownCardTest::initTestCase()
{
    if (!PgServer::configured())
        QSKIP("no PostgreSQL server (scripts/test starts one)");
    if (qEnvironmentVariableIsEmpty("KAPIKARTI_STATION"))
        QSKIP("KAPIKARTI_STATION names no station program");
    m_day = QDate::currentDate().addDays(-1).startOfDay();
}

void UnknownCardTest::init()
{
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
    QCOMPARE(m_pg->createStationTables(), QString());
}

void UnknownCardTest::faces()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("service") << false;
    QTest::newRow("window") << true;
}

QStringList UnknownCardTest::storedReads() const
{
    return m_pg->storedRecords(QStringLiteral("TARIH, SAAT, PDKSNO"));
}

int UnknownCardTest::storedCount(const QString &condition) const
{
    const QList<QVariantList> rows =
        m_pg->rows(QStringLiteral("SELECT count(*) FROM PSGIRIS WHERE %1").arg(condition));
    return rows.isEmpty() ? -1 : rows.constFirst().constFirst().toInt();
}

bool UnknownCardTest::waitForRows(const QString &condition, int count, int timeoutMs) const
{
    QElapsedTimer sinceLook;
    return QTest::qWaitFor(
        [&] {
            if (sinceLook.isValid() && sinceLook.elapsed() < LookEveryMs)
                return false;
            sinceLook.start();
            return storedCount(condition) == count;
        },
        timeoutMs);
}

void UnknownCardTest::aCardNobodyHoldsDelaysNoRead_data()
{
    faces();
}

// The users were read a moment ago for the first card. Then a card nobody holds, a card
// enrolled seconds before its read and a known card: the known one is a row at once, before the
// users are read again; the enrolled one is a row with its name after that read, 10 s after the
// last; the unknown one is said once and recorded never.
void UnknownCardTest::aCardNobodyHoldsDelaysNoRead()
{
    QFETCH(bool, window);
    Simulator device({QStringLiteral("1001;Ayşe Yılmaz"), QStringLiteral("1002;İsmail Ağaoğlu")});
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QTemporaryDir state;
    StationRun station(state.path(), window, device.port(),
                       m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(station.started());
    QVERIFY(!device.waitForLine(QStringLiteral("Connect_Net"), WaitMs).isEmpty());
    const QString date = m_day.date().toString(Qt::ISODate);
    device.send(QStringLiteral("card 1001 at %1").arg(at(m_day.addSecs(8 * 3600))));
    QVERIFY(!device.waitForLine(QStringLiteral("EnableDevice 0 true"), WaitMs).isEmpty());
    QCOMPARE(device.lines().count(QStringLiteral("ReadAllUserID 0")), 1);

    device.send(QStringLiteral("add 777;Yeni Kişi"));
    QVERIFY(!device.waitForLine(QStringLiteral("added user")).isEmpty());
    device.send(QStringLiteral("card 999 at %1").arg(at(m_day.addSecs(8 * 3600 + 60))));
    device.send(QStringLiteral("card 777 at %1").arg(at(m_day.addSecs(8 * 3600 + 120))));
    QElapsedTimer known;
    known.start();
    device.send(QStringLiteral("card 1002 at %1").arg(at(m_day.addSecs(8 * 3600 + 180))));
    QVERIFY(waitForRows(QStringLiteral("PDKSNO = '1002'"), 1, WaitMs));
    const qint64 knownMs = known.elapsed();
    const int userReads = int(device.lines().count(QStringLiteral("ReadAllUserID 0")));
    qInfo("the known card behind the unknown one was a row %lld ms after its read, %d read(s) of "
          "the users",
          knownMs, userReads);
    QVERIFY2(knownMs < PromptMs, qPrintable(station.log()));
    QCOMPARE(userReads, 1);

    const QStringList expected{QStringLiteral("1001 Ayşe Yılmaz %1 08:00:00.000").arg(date),
                               QStringLiteral("777 Yeni Kişi %1 08:02:00.000").arg(date),
                               QStringLiteral("1002 İsmail Ağaoğlu %1 08:03:00.000").arg(date)};
    QTRY_COMPARE_WITH_TIMEOUT(storedReads(), expected, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(station.lineCount(nobodysLine(QStringLiteral("999"))), 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
    QVERIFY(station.terminate() >= 0);
    QCOMPARE(storedReads(), expected);
    for (const QString &card : {QStringLiteral("999"), QStringLiteral("777")})
        QCOMPARE(station.lineCount(readLine(card)), 1);
    QCOMPARE(station.lineCount(nobodysLine(QStringLiteral("999"))), 1);
    QCOMPARE(station.lineCount(nobodysLine(QStringLiteral("777"))), 0);
}

void UnknownCardTest::aBacklogHeadedByAnUnknownCardIsTakenAtOnce_data()
{
    faces();
}

// While the station was stopped the device queued a card nobody holds and then 1,000 reads of
// known cards. At the start the punches are transferred (which reads the users), then the queue
// is taken: it is empty before the users are read again, every known read is kept once, and the
// unknown card is said once.
void UnknownCardTest::aBacklogHeadedByAnUnknownCardIsTakenAtOnce()
{
    QFETCH(bool, window);
    // Ten users: the flood's reads, a millisecond apart, give each card a read every 10 ms, more
    // than a step of SQL Server's datetime (1/300 s) apart, as the check of a transferred record
    // needs.
    QStringList users;
    for (int user = 1; user <= 10; ++user)
        users.append(QStringLiteral("%1;Kullanıcı %2").arg(1000 + user).arg(user));
    Simulator device(users);
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QTemporaryDir state;
    const QString connection = m_pg->connectionString(PgServer::Access::Qpsql);
    {
        StationRun first(state.path(), window, device.port(), connection);
        QVERIFY(first.started());
        device.send(QStringLiteral("card 1001 at %1").arg(at(m_day.addSecs(7 * 3600))));
        QTRY_COMPARE_WITH_TIMEOUT(storedReads().size(), 1, WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
        QVERIFY(first.terminate() >= 0);
    }
    device.send(QStringLiteral("card 999 at %1").arg(at(m_day.addSecs(8 * 3600))));
    QVERIFY(!device.waitForLine(QStringLiteral("queued event")).isEmpty());
    device.send(QStringLiteral("flood 1000"));
    QVERIFY(!device.waitForLine(QStringLiteral("queued events")).isEmpty());
    const qsizetype userReadsBefore = device.lines().count(QStringLiteral("ReadAllUserID 0"));

    QElapsedTimer taking;
    taking.start();
    StationRun again(state.path(), window, device.port(), connection);
    QVERIFY(again.started());
    QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
    const qint64 emptyMs = taking.elapsed();
    const qsizetype userReads =
        device.lines().count(QStringLiteral("ReadAllUserID 0")) - userReadsBefore;
    qInfo("the backlog left the device %lld ms after the start, %lld read(s) of the users", emptyMs,
          qlonglong(userReads));
    QVERIFY2(userReads == 1, qPrintable(again.log()));

    QVERIFY2(QTest::qWaitFor(
                 [&] { return again.lineCount(nobodysLine(QStringLiteral("999"))) == 1; }, WaitMs),
             qPrintable(again.log().right(3000)));
    QVERIFY(again.terminate() >= 0);

    // Every read of a known card once: in the table or still in the journal, whose delivery of
    // the 1,000 reads taken from the punch log (each looked for in the table first) outlasts
    // the test in the sanitizer build; none twice in the table.
    const int stored = storedCount(QStringLiteral("TRUE"));
    const int waiting = int(Journal(state.filePath(QStringLiteral("journal.db"))).unsent().size());
    qInfo("%d rows in the table, %d records waiting in the journal", stored, waiting);
    QCOMPARE(stored + waiting, 1001);
    QCOMPARE(m_pg->rows(QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT PDKSNO, TARIH, "
                                       "SAAT FROM PSGIRIS) AS reads"))
                 .constFirst()
                 .constFirst()
                 .toInt(),
             stored);
    QCOMPARE(storedCount(QStringLiteral("PDKSNO = '999'")), 0);
    QCOMPARE(again.lineCount(readLine(QStringLiteral("999"))), 1);
}

void UnknownCardTest::aRestartedDeviceBringsANewQueue_data()
{
    faces();
}

// The device is restarted while the station reads its users for the first reads of its queue.
// The new device has a new queue, whose events count from 1 again, and a user enrolled
// meanwhile: its reads are said and recorded with their names as reads of their own; nothing
// the station noted of the old queue's events 1 and 2 decides them.
void UnknownCardTest::aRestartedDeviceBringsANewQueue()
{
    QFETCH(bool, window);
    QStringList users = manyUsers(100'000);
    auto oldDevice = std::make_unique<Simulator>(users);
    QVERIFY2(oldDevice->isListening(), qPrintable(oldDevice->startError()));
    const quint16 port = oldDevice->port();
    QTemporaryDir state;
    StationRun station(state.path(), window, port, m_pg->connectionString(PgServer::Access::Qpsql));
    QVERIFY(station.started());
    QVERIFY(!oldDevice->waitForLine(QStringLiteral("Connect_Net"), WaitMs).isEmpty());
    oldDevice->send(QStringLiteral("card 1001"));
    oldDevice->send(QStringLiteral("card 1002"));
    QVERIFY(!oldDevice->waitForLine(QStringLiteral("ReadAllUserID 0 after"), WaitMs).isEmpty());
    QCOMPARE(oldDevice->stop(), 0);
    oldDevice.reset();

    users.append(QStringLiteral("1004;Yeni Kişi"));
    Simulator device(users, QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY2(device.isListening(), qPrintable(device.startError()));
    QVERIFY(!device.waitForLine(QStringLiteral("Connect_Net"), WaitMs).isEmpty());
    const QString date = m_day.date().toString(Qt::ISODate);
    device.send(QStringLiteral("card 1003 at %1").arg(at(m_day.addSecs(9 * 3600))));
    QCOMPARE(device.waitForLine(QStringLiteral("queued event")),
             QStringLiteral("queued event 1 card 1003"));
    QElapsedTimer recording;
    recording.start();
    device.send(QStringLiteral("card 1004 at %1").arg(at(m_day.addSecs(9 * 3600 + 1))));
    QCOMPARE(device.waitForLine(QStringLiteral("queued event")),
             QStringLiteral("queued event 2 card 1004"));

    const QStringList expected{QStringLiteral("1003 Işık Öztürk %1 09:00:00.000").arg(date),
                               QStringLiteral("1004 Yeni Kişi %1 09:00:01.000").arg(date)};
    QTRY_COMPARE_WITH_TIMEOUT(storedReads(), expected, ManyUsersWaitMs);
    qInfo("event 2 of the new queue was a row %lld ms after its read (one read of 100,000 users)",
          recording.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(deviceForgotEveryRead(device), WaitMs);
    QVERIFY(station.terminate() >= 0);
    QCOMPARE(storedReads(), expected);
    for (const QString &card : {QStringLiteral("1003"), QStringLiteral("1004")}) {
        QCOMPARE(station.lineCount(readLine(card)), 1);
        QCOMPARE(station.lineCount(nobodysLine(card)), 0);
    }
}

QTEST_GUILESS_MAIN(UnknownCardTest)
#include "tst_unknowncard.moc"
