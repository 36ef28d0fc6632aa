// SPDX-License-Identifier: GPL-3.0-or-later
// The window against a hostile device written for this test (over real TCP, on SQLite files):
// a punch log without end, a position no device holds, clocks and read times outside what a
// device's clock can hold, and names full of invisible characters. Each is bounded, logged once
// and recorded as the log says.
#include "ErrorReporter.h"
#include "Frame.h"
#include "Journal.h"
#include "Main.h"
#include "Messages.h"
#include "PunchTransfer.h"
#include "TCZKEM.h"
#include "WindowFixture.h"
#include "WindowStation.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

using namespace DeviceProtocol;

namespace {

constexpr int WaitMs = 60'000;
const QString KnownCard = QStringLiteral("1001");
constexpr qint32 UnknownCard = 777;

// A device that speaks the protocol correctly frame by frame but hands over what no real
// device would. It serves one station and records the requests it was sent, in order.
class HostileDevice : public QObject
{
public:
    enum class Punches { None, WithoutEnd, BeyondAnyDevice };

    QList<UserRecord> users{{1, 0, true, QStringLiteral("Ayşe Yılmaz"), KnownCard},
                            {2, 0, true, QStringLiteral("Işık Öztürk"), QStringLiteral("1002")}};
    qint64 clockMs = QDateTime::currentMSecsSinceEpoch();
    Punches punches = Punches::None;
    qint32 punchCard = UnknownCard;
    QList<DeviceEvent> events;
    QList<MessageType> requests;
    QList<qint64> clockSetTo;

    HostileDevice()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                delete m_station;
                m_station = socket;
                m_buffer.clear();
                connect(socket, &QIODevice::readyRead, this, &HostileDevice::read);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void queueCard(qint32 card, qint64 timeMs)
    {
        events.append(
            DeviceEvent{quint64(events.size() + 1), timeMs, quint8(EventKind::Card), card});
    }
    qsizetype count(MessageType type) const { return requests.count(type); }

private:
    void read()
    {
        m_buffer += m_station->readAll();
        for (;;) {
            const DecodeResult decoded = decodeFrame(m_buffer);
            if (decoded.status != DecodeResult::Status::Complete)
                return;
            m_buffer.remove(0, decoded.consumed);
            requests.append(decoded.frame.type);
            answer(decoded.frame);
        }
    }
    void answer(const Frame &frame)
    {
        switch (frame.type) {
        case MessageType::Hello:
            return reply(frame, MessageType::HelloReply, encode(HelloReply{Version, 7, "hostile"}));
        case MessageType::ReadClock:
            return reply(frame, MessageType::ClockReply, encode(ClockReply{clockMs}));
        case MessageType::SetClock:
            clockSetTo.append(decodeSetClockRequest(frame.payload, nullptr)->timeMs);
            return reply(frame, MessageType::SetClockReply, {});
        case MessageType::EnableDevice:
            return reply(frame, MessageType::EnableDeviceReply, {});
        case MessageType::ReadUsers:
            return reply(frame, MessageType::UsersReply, encode(UsersPage{false, users}));
        case MessageType::ReadRTLog: {
            const quint64 delivered = decodeReadRTLogRequest(frame.payload, nullptr)->delivered;
            events.removeIf(
                [delivered](const DeviceEvent &event) { return event.id <= delivered; });
            return reply(frame, MessageType::RTLogReply, encode(RTLogReply{events}));
        }
        case MessageType::ReadStoredPunches:
            return reply(frame, MessageType::StoredPunchesReply,
                         encode(page(*decodeReadStoredPunchesRequest(frame.payload, nullptr))));
        default:
            return;
        }
    }
    StoredPunchesPage page(const ReadStoredPunchesRequest &request) const
    {
        StoredPunchesPage page;
        page.logId = 99;
        switch (punches) {
        case Punches::None:
            return page;
        case Punches::BeyondAnyDevice:
            page.lastPosition = quint64(1) << 63;
            if (request.afterPosition < page.lastPosition) {
                page.punches.append({page.lastPosition, clockMs, UnknownCard});
            }
            return page;
        case Punches::WithoutEnd:
            // Always one page more, whatever was asked: a log that never ends.
            page.lastPosition = request.afterPosition == std::numeric_limits<quint64>::max()
                                    ? 1000
                                    : request.afterPosition + 2 * MaxPunchesPerPage;
            if (request.afterPosition > page.lastPosition)
                return page;
            for (quint64 i = 1; i <= MaxPunchesPerPage; ++i)
                page.punches.append({request.afterPosition + i,
                                     clockMs + qint64(request.afterPosition + i), punchCard});
            page.more = true;
            return page;
        }
        return page;
    }
    void reply(const Frame &request, MessageType type, const QByteArray &payload)
    {
        m_station->write(encodeFrame(Frame{type, request.sequence, payload}));
    }

    QTcpServer m_server;
    QTcpSocket *m_station = nullptr;
    QByteArray m_buffer;
};

} // namespace

class HostileDeviceTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aPunchLogWithoutEndStopsAtItsLimitWithLiveReadsBetween();
    void aFullJournalKeepsNoMorePunches();
    void aPositionNoDeviceHoldsBreaksTheLink();
    void deviceTimesOutsideAClocksRangeAreFaultsOfTheRead_data();
    void deviceTimesOutsideAClocksRangeAreFaultsOfTheRead();
    void invisibleCharactersLeaveNoTraceInNames();

private:
    void startStation();
    qsizetype linesWith(const QString &text) const;
    QStringList storedRecords() const;

    QString m_database;
    std::unique_ptr<HostileDevice> m_hostile;
};

void HostileDeviceTest::init()
{
    WindowFixture::init();
    m_hostile = std::make_unique<HostileDevice>();
}

void HostileDeviceTest::cleanup()
{
    WindowFixture::cleanup();
    m_hostile.reset();
}

void HostileDeviceTest::startStation()
{
    const StationSettings settings = newSqliteStation(m_hostile->port());
    m_database = databasePath();
    QVERIFY(startWindow(settings));
}

qsizetype HostileDeviceTest::linesWith(const QString &text) const
{
    const QStringList lines = logLines();
    return std::count_if(lines.cbegin(), lines.cend(),
                         [&text](const QString &line) { return line.contains(text); });
}

// "ACIKLAMA|TARIH|PDKSNO" of each row of PSGIRIS.
QStringList HostileDeviceTest::storedRecords() const
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(m_database);
        db.open();
        QSqlQuery query(
            QStringLiteral("SELECT ACIKLAMA, TARIH, PDKSNO FROM PSGIRIS ORDER BY PDKSNO"), db);
        while (query.next())
            rows.append(query.value(0).toString() + u'|' +
                        query.value(1).toDateTime().date().toString(Qt::ISODate) + u'|' +
                        query.value(2).toString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

// The transfer after the connect stops at its limit and says so; "Aktar" stops there again
// without saying it twice. A live read waiting meanwhile is recorded while the transfer runs.
void HostileDeviceTest::aPunchLogWithoutEndStopsAtItsLimitWithLiveReadsBetween()
{
    m_hostile->punches = HostileDevice::Punches::WithoutEnd;
    m_hostile->queueCard(KnownCard.toInt(), QDateTime::currentMSecsSinceEpoch());
    startStation();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(WindowStation::pressConnect(*m_window));
    const QString limitLine = QStringLiteral("***** Aktarım 100.000 okumada durdu");
    QTRY_COMPARE_WITH_TIMEOUT(linesWith(limitLine), 1, WaitMs);
    qInfo("the transfer stopped at 100,000 punches after %lld ms", timer.elapsed());
    QCOMPARE(
        linesWith(QStringLiteral("Aktarıldı: 0 kayıt, 100000 tanınmayan kart, 0 zaten kayıtlı")),
        1);
    const qsizetype pages = m_hostile->count(MessageType::ReadStoredPunches);
    // The page that names the log, then 100 pages of 1,000.
    QCOMPARE(pages, 1 + 100);
    // The live read was taken in a poll between two pages, not after the transfer.
    const qsizetype firstPoll = m_hostile->requests.indexOf(MessageType::ReadRTLog);
    const qsizetype lastPage = m_hostile->requests.lastIndexOf(MessageType::ReadStoredPunches);
    QVERIFY2(firstPoll >= 0 && firstPoll < lastPage, qPrintable(QString::number(firstPoll)));
    QTRY_COMPARE_WITH_TIMEOUT(
        storedRecords(),
        QStringList{
            QStringLiteral("Ayşe Yılmaz|%1|1001").arg(QDate::currentDate().toString(Qt::ISODate))},
        WaitMs);

    m_window->btnAktar->click();
    QCOMPARE(m_hostile->count(MessageType::ReadStoredPunches), 2 * pages);
    QCOMPARE(linesWith(limitLine), 1);
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join(u'\n')));
}

// The journal's bound, set low for the test: the transfer keeps chunks while the journal is
// below it, then stops without keeping more; the journal ends within one chunk of the bound.
void HostileDeviceTest::aFullJournalKeepsNoMorePunches()
{
    m_hostile->punches = HostileDevice::Punches::WithoutEnd;
    m_hostile->punchCard = KnownCard.toInt();
    m_hostile->clockMs = QDateTime(QDate(2026, 1, 5), QTime(8, 0)).toMSecsSinceEpoch();
    TCZKEM device;
    QVERIFY(device.Connect_Net(QStringLiteral("127.0.0.1"), m_hostile->port()));
    Journal journal(m_dir.filePath(QStringLiteral("full-journal.db")));
    const auto journalBytes = [&journal] {
        return QFileInfo(journal.path()).size() + journal.walSize();
    };
    PunchTransfer transfer(device, 0, journal, [](const QString &) {
        return std::optional<QString>(QStringLiteral("Ayşe Yılmaz"));
    });
    const qint64 boundBytes = journalBytes() + 256 * 1024;
    transfer.setLimits({.punchesPerRun = 100'000, .journalBytes = boundBytes});
    QVERIFY(transfer.run());
    QCOMPARE(transfer.stoppedAt(), PunchTransfer::Stop::JournalFull);
    const qint64 endBytes = journalBytes();
    qInfo("%d punches kept, the journal at %lld bytes for a bound of %lld",
          transfer.summary().recorded, endBytes, boundBytes);
    QVERIFY(transfer.summary().recorded > 0);
    QVERIFY(transfer.summary().recorded < 100'000);
    QVERIFY2(endBytes < boundBytes + 512 * 1024, qPrintable(QString::number(endBytes)));
    QVERIFY2(
        transfer.stopLine().startsWith(QStringLiteral("***** Aktarım durdu: istasyonun günlüğü")),
        qPrintable(transfer.stopLine()));
}

void HostileDeviceTest::aPositionNoDeviceHoldsBreaksTheLink()
{
    m_hostile->punches = HostileDevice::Punches::BeyondAnyDevice;
    startStation();
    // The link breaks within the connect's transfer: the button may be back on at once.
    m_window->btnBaglan->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        linesWith(QStringLiteral("***** Cihaz bağlantısı koptu: cihazdan bozuk veri geldi *****")),
        1, WaitMs);
    QCOMPARE(m_hostile->count(MessageType::ReadStoredPunches), 1);
    QVERIFY(storedRecords().isEmpty());
}

void HostileDeviceTest::deviceTimesOutsideAClocksRangeAreFaultsOfTheRead_data()
{
    QTest::addColumn<qint64>("timeMs");
    QTest::newRow("the smallest time") << std::numeric_limits<qint64>::min();
    QTest::newRow("the largest time") << std::numeric_limits<qint64>::max();
    QTest::newRow("the last instant of 1999")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("the first instant of 2100")
        << QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("before 1970") << qint64(-1);
}

// The clock is set at the connect and said to have been invalid; each read with such a time is
// recorded with the station's clock and the log says so, the fault itself once. (Two cards:
// reads of one card in one poll would get the same instant of the station's clock, and a card
// read twice at one instant is one read.)
void HostileDeviceTest::deviceTimesOutsideAClocksRangeAreFaultsOfTheRead()
{
    QFETCH(qint64, timeMs);
    m_hostile->clockMs = timeMs;
    m_hostile->queueCard(KnownCard.toInt(), timeMs);
    m_hostile->queueCard(1002, timeMs);
    startStation();
    const qint64 beforeMs = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(WindowStation::pressConnect(*m_window));
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QStringList rows{QStringLiteral("Ayşe Yılmaz|%1|1001").arg(today),
                           QStringLiteral("Işık Öztürk|%1|1002").arg(today)};
    QTRY_COMPARE_WITH_TIMEOUT(storedRecords(), rows, WaitMs);
    QCOMPARE(
        linesWith(QStringLiteral(
            "Cihaz saati düzeltildi (cihazın saati geçersizdi: 2000-2099 aralığının dışında)")),
        1);
    QCOMPARE(m_hostile->clockSetTo.size(), 1);
    QVERIFY(m_hostile->clockSetTo.first() >= beforeMs);
    QCOMPARE(linesWith(QStringLiteral("***** Cihaz saati geçersiz")), 1);
    QCOMPARE(linesWith(QStringLiteral("Kart 1001 istasyonun saatiyle kaydedildi")), 1);
    QCOMPARE(linesWith(QStringLiteral("Kart 1002 istasyonun saatiyle kaydedildi")), 1);
    QCOMPARE(linesWith(QStringLiteral(" sn)")), 0);
}

// Format characters vanish, separators become spaces, whatever the device sends.
void HostileDeviceTest::invisibleCharactersLeaveNoTraceInNames()
{
    m_hostile->users.first().name =
        QStringLiteral("\u202EAy\u200Bşe\uFEFF\u2028Yıl\u00ADmaz\u2029");
    m_hostile->queueCard(KnownCard.toInt(), QDateTime::currentMSecsSinceEpoch());
    startStation();
    QVERIFY(WindowStation::pressConnect(*m_window));
    QTRY_COMPARE_WITH_TIMEOUT(storedRecords().size(), 1, WaitMs);
    QCOMPARE(storedRecords().first().section(u'|', 0, 0), QStringLiteral("Ayşe Yılmaz "));
}

QTEST_MAIN(HostileDeviceTest)
#include "tst_hostiledevice.moc"
