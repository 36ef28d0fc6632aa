// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"
#include "TCZKEM.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <limits>
#include <stdexcept>

namespace {

const QString Loopback = QStringLiteral("127.0.0.1");

// A station connected to a fresh simulator, recording what its handlers were given.
struct Station
{
    // Declared before device, so it is built first and destroyed last: the control goes away while
    // its simulator still exists.
    Simulator simulator;
    TCZKEM device;
    QList<qint32> cards;
    int disconnects = 0;
    QStringList eventErrors;

    explicit Station(const QStringList &users = {}) : simulator(users)
    {
        // The handlers capture this, so a Station has to stay where it was built. Tests that
        // replace a handler must do their own counting or recording.
        device.OnHIDNum = [this](QObject *sender, qint32 card) {
            // A failing QCOMPARE returns from the lambda, not from the test. The card is then not
            // recorded, and the test function itself runs on.
            QCOMPARE(sender, &device);
            cards.append(card);
        };
        device.OnDisConnected = [this](QObject *) { ++disconnects; };
        device.OnEventError = [this](const QString &message) { eventErrors.append(message); };
    }

    // The simulator keeps its port, so a second call after a drop reaches the same device with the
    // same queue.
    bool connect() { return device.Connect_Net(Loopback, simulator.port()); }

    // Queues a card on the device and waits until the device has it.
    bool hold(const QString &card)
    {
        simulator.send(QStringLiteral("card ") + card);
        // Waiting for the simulator's line fixes the order: a poll made after hold() cannot run
        // ahead of the card. An empty line counts as failure.
        return !simulator.waitForLine(QStringLiteral("queued event")).isEmpty();
    }

    // Calls the device without running the event loop until a call finds the link lost, so
    // that the loss is noticed by a call and not by the socket's signal. EnableDevice, because
    // it acknowledges no events.
    bool callUntilLost()
    {
        // Bounds the loop, so that a loss that is never noticed fails the test instead of hanging
        // it.
        const QDeadlineTimer deadline(Simulator::DefaultWaitMs);
        while (device.EnableDevice(0, true)) {
            if (deadline.hasExpired())
                return false;
            // A plain sleep, because QTest::qWait() would run the event loop and let the socket's
            // signal report the loss first.
            QThread::msleep(2);
        }
        return true;
    }

    // One tick of the station's poll.
    bool poll()
    {
        // Returns false when the read itself fails, which tests use to see a dead link. After a
        // good read, GetRTLog() calls the handler for one event at a time until it returns false.
        if (!device.ReadRTLog(0))
            return false;
        while (device.GetRTLog(0)) {
        }
        return true;
    }
};

} // namespace

// A macro and not a function, because QVERIFY2 returns from the function it stands in; inside a
// helper it would end the helper and let the test go on. The argument is expanded several times,
// so pass a plain variable.
#define START(station)                                                                             \
    QVERIFY2((station).simulator.isListening(), qPrintable((station).simulator.startError()));     \
    QVERIFY2((station).connect(), qPrintable((station).device.lastError()))

class TestEvents : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills the table, and the slot without
    // the suffix runs once per row.
    void cardNumberArrivesAsSigned32Bits_data();
    void cardNumberArrivesAsSigned32Bits();
    void cardsArriveInOrderOnce();
    void lostLinkIsReportedOnce_data();
    void lostLinkIsReportedOnce();
    void eventsQueuedWhileDisconnectedArrive();
    void undeliveredEventsComeAgainAfterReconnect();
    void restartedDeviceStartsANewQueue();
    void throwingHandlerIsReportedAndPollGoesOn_data();
    void throwingHandlerIsReportedAndPollGoesOn();
    void throwingDisconnectHandlerIsReported();
    void handlerMayCallTheControl();
    void disconnectHandlerMayReconnect();
    void eventsCarryTheDeviceTimeOfTheRead();
    void anUnacknowledgedEventComesAgain();
    void eventsKeptInAnEarlierRunAreNotDeliveredAgain();
    void aCleanCloseTellsTheDeviceWhatWasKept();
};

void TestEvents::cardNumberArrivesAsSigned32Bits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint32>("card");

    QTest::newRow("123") << "123" << 123;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("-1") << "-1" << -1;
    // 4294967295 is 2^32 - 1, the same 32 bits as -1, so both spellings must arrive as the same
    // card.
    QTest::newRow("4294967295") << "4294967295" << -1;
    QTest::newRow("2147483647") << "2147483647" << std::numeric_limits<qint32>::max();
    // One above the largest qint32 wraps to the smallest: 2^31 typed unsigned arrives as
    // -2147483648, like the row below.
    QTest::newRow("2147483648") << "2147483648" << std::numeric_limits<qint32>::min();
    QTest::newRow("-2147483648") << "-2147483648" << std::numeric_limits<qint32>::min();
}

void TestEvents::cardNumberArrivesAsSigned32Bits()
{
    QFETCH(QString, typed);
    QFETCH(qint32, card);

    Station station;
    START(station);
    QVERIFY(station.hold(typed));
    QVERIFY(station.device.ReadRTLog(0));
    QVERIFY(station.device.GetRTLog(0));
    QCOMPARE(station.cards, QList<qint32>{card});
    QVERIFY(!station.device.GetRTLog(0));
}

void TestEvents::cardsArriveInOrderOnce()
{
    Station station;
    START(station);
    // Card 5 is read twice on purpose. These are two events with the same card number, and both
    // must arrive: repeats are recognised by event, not by card.
    for (const char *card : {"5", "4", "3", "2", "1", "5"})
        QVERIFY(station.hold(QString::fromLatin1(card)));

    QVERIFY(station.device.ReadRTLog(0));
    QCOMPARE(station.simulator.waitForLine(QStringLiteral("ReadRTLog")),
             QStringLiteral("ReadRTLog 0"));
    while (station.device.GetRTLog(0)) {
    }
    QCOMPARE(station.cards, (QList<qint32>{5, 4, 3, 2, 1, 5}));

    // Acknowledged by the next poll: nothing comes twice.
    QVERIFY(station.poll());
    // The poll before this one carries the acknowledgement; this one shows that nothing is left to
    // come afterwards either.
    QVERIFY(station.poll());
    QCOMPARE(station.cards.size(), 6);
}

void TestEvents::lostLinkIsReportedOnce_data()
{
    QTest::addColumn<bool>("idle");
    QTest::newRow("noticed by the next call") << false;
    QTest::newRow("noticed while idle") << true;
}

void TestEvents::lostLinkIsReportedOnce()
{
    QFETCH(bool, idle);

    Station station;
    START(station);
    QVERIFY(station.poll());
    station.simulator.send(QStringLiteral("drop"));
    if (idle) {
        QCOMPARE(station.simulator.waitForLine(QStringLiteral("dropped")),
                 QStringLiteral("dropped 127.0.0.1"));
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the socket's signal
        // arrive without a call to the device.
        QTRY_COMPARE(station.disconnects, 1);
    } else {
        QVERIFY(station.callUntilLost());
        // No waiting is needed here: the handler must have run inside the call that found the link
        // lost.
        QCOMPARE(station.disconnects, 1);
    }

    // Calls on a link already known to be lost fail, but must not count as a new loss.
    QVERIFY(!station.device.ReadRTLog(0));
    QCOMPARE(station.disconnects, 1);
    QVERIFY(!station.device.ReadRTLog(0));
    QVERIFY(!station.device.EnableDevice(0, true));
    // A bounded wait on purpose: a late socket signal, which comes at the next turn of the event
    // loop, must not report the loss again.
    QTest::qWait(50);
    QCOMPARE(station.disconnects, 1);
}

void TestEvents::eventsQueuedWhileDisconnectedArrive()
{
    Station station;
    START(station);
    QVERIFY(station.hold(QStringLiteral("1")));
    QVERIFY(station.poll());
    station.simulator.send(QStringLiteral("drop"));
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("dropped")).isEmpty());
    // This failed poll is where the loss shows. No successful poll has followed the delivery of
    // card 1, yet the final list must not contain it twice.
    QVERIFY(!station.poll());

    // The simulator queues cards without a station connected, so 2 and 3 wait there until the
    // reconnect.
    QVERIFY(station.hold(QStringLiteral("2")));
    QVERIFY(station.hold(QStringLiteral("3")));
    QVERIFY(station.connect());
    QVERIFY(station.poll());
    QCOMPARE(station.cards, (QList<qint32>{1, 2, 3}));
}

void TestEvents::undeliveredEventsComeAgainAfterReconnect()
{
    Station station;
    START(station);
    for (const char *card : {"1", "2", "3"})
        QVERIFY(station.hold(QString::fromLatin1(card)));
    QVERIFY(station.device.ReadRTLog(0));
    QVERIFY(station.device.GetRTLog(0)); // 1 delivered, but not acknowledged yet

    station.simulator.send(QStringLiteral("drop"));
    QVERIFY(station.callUntilLost());
    // Cards 2 and 3 had been read from the device but not handed out. After the loss they are no
    // longer delivered from memory; they come with the next read.
    QVERIFY(!station.device.GetRTLog(0));

    QVERIFY(station.connect());
    QVERIFY(station.poll());
    QVERIFY(station.poll());
    // The drop came before a poll could acknowledge card 1, but the station remembers it within
    // the same queue. So 1 is not repeated, while 2 and 3 are delivered after the reconnect.
    QCOMPARE(station.cards, (QList<qint32>{1, 2, 3}));
}

void TestEvents::restartedDeviceStartsANewQueue()
{
    // Not a Station, because the control has to outlive its first simulator and connect to a
    // second one.
    TCZKEM device;
    QList<qint32> cards;
    device.OnHIDNum = [&](QObject *, qint32 card) { cards.append(card); };
    {
        // The block ends the first device's life. By then events 1 to 3 are delivered, so the
        // control's acknowledgement stands above the first id of the next device.
        Simulator first;
        QVERIFY2(first.isListening(), qPrintable(first.startError()));
        QVERIFY(device.Connect_Net(Loopback, first.port()));
        for (const char *card : {"1", "2", "3"}) {
            first.send(QStringLiteral("card ") + QLatin1String(card));
            QVERIFY(!first.waitForLine(QStringLiteral("queued event")).isEmpty());
        }
        QVERIFY(device.ReadRTLog(0));
        while (device.GetRTLog(0)) {
        }
    }
    // The new device numbers its events from 1 again; they are not taken for old ones.
    Simulator second;
    QVERIFY2(second.isListening(), qPrintable(second.startError()));
    second.send(QStringLiteral("card 77"));
    // Pins the precondition of the test: the new event really has id 1, which would look old if
    // ids were compared across queues.
    QCOMPARE(second.waitForLine(QStringLiteral("queued event")),
             QStringLiteral("queued event 1 card 77"));
    QVERIFY(device.Connect_Net(Loopback, second.port()));
    QVERIFY(device.ReadRTLog(0));
    while (device.GetRTLog(0)) {
    }
    QCOMPARE(cards, (QList<qint32>{1, 2, 3, 77}));
}

void TestEvents::throwingHandlerIsReportedAndPollGoesOn_data()
{
    QTest::addColumn<bool>("standard");
    QTest::addColumn<bool>("reporter");
    QTest::addColumn<QString>("message");

    // The Turkish letters check that the text of what() is read as UTF-8; another decoding would
    // garble the message.
    QTest::newRow("std::exception") << true << true << QStringLiteral("Kart okunamadı: ğüşiöç");
    // A thrown int carries no text, so a fixed message is expected in its place.
    QTest::newRow("anything else") << false << true << QStringLiteral("Unknown exception");
    QTest::newRow("no reporter set") << true << false << QStringLiteral("Kart okunamadı: ğüşiöç");
}

void TestEvents::throwingHandlerIsReportedAndPollGoesOn()
{
    QFETCH(bool, standard);
    QFETCH(bool, reporter);
    QFETCH(QString, message);

    Station station;
    START(station);
    station.device.OnHIDNum = [&](QObject *, qint32 card) {
        station.cards.append(card);
        if (card != 1)
            return;
        if (standard)
            throw std::runtime_error("Kart okunamadı: ğüşiöç");
        throw 42;
    };
    if (!reporter) {
        // With no reporter the message is expected as a Qt warning. ignoreMessage() has to be
        // called before the warning appears, and it fails the test if the warning never comes.
        station.device.OnEventError = nullptr;
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("event handler failed: \"%1\"").arg(message)));
    }
    QVERIFY(station.hold(QStringLiteral("1")));
    QVERIFY(station.hold(QStringLiteral("2")));

    QVERIFY(station.device.ReadRTLog(0));
    // True although the handler throws for card 1. A false here would end a station's poll loop
    // and hold back card 2.
    QVERIFY(station.device.GetRTLog(0));
    QVERIFY(station.device.GetRTLog(0));
    QVERIFY(!station.device.GetRTLog(0));
    QCOMPARE(station.cards, (QList<qint32>{1, 2}));
    QCOMPARE(station.eventErrors, reporter ? QStringList{message} : QStringList());
    // The failed event counts as delivered: it does not come again.
    QVERIFY(station.poll());
    QCOMPARE(station.cards, (QList<qint32>{1, 2}));
}

void TestEvents::throwingDisconnectHandlerIsReported()
{
    Station station;
    START(station);
    station.device.OnDisConnected = [&](QObject *) {
        // Counted before the throw, so the count below proves that the handler was entered exactly
        // once.
        ++station.disconnects;
        throw std::logic_error("Bağlantı koptu");
    };
    station.simulator.send(QStringLiteral("drop"));
    // The exception must not escape from the device call that noticed the loss; it ends up in
    // eventErrors instead.
    QVERIFY(station.callUntilLost());
    QCOMPARE(station.disconnects, 1);
    QCOMPARE(station.eventErrors, QStringList{QStringLiteral("Bağlantı koptu")});
}

void TestEvents::handlerMayCallTheControl()
{
    // The second user has no card. Its entry checks that an empty card number is returned as empty
    // and not as the previous user's.
    Station station({QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral(";Gülşen Işık")});
    START(station);
    QStringList seen;
    station.device.OnHIDNum = [&](QObject *, qint32 card) {
        station.cards.append(card);
        // What the card handler does on its first card: read the users in the middle of a poll.
        QVERIFY(station.device.EnableDevice(0, false));
        QVERIFY(station.device.ReadAllUserID(0));
        int enroll = 0;
        int privilege = 0;
        bool enabled = false;
        QString name;
        QString password;
        QString cardText;
        while (station.device.GetAllUserInfo(0, enroll, name, password, privilege, enabled)) {
            // GetStrCardNumber() takes no user: it answers for the one GetAllUserInfo() returned
            // last, so the two calls must stay paired.
            QVERIFY(station.device.GetStrCardNumber(cardText));
            seen.append(cardText + QLatin1Char(';') + name);
        }
        QVERIFY(station.device.EnableDevice(0, true));
        // The outer poll is still handing out events at this point. The nested read must neither
        // repeat the card being handled nor lose the one still waiting, hence exactly 123 and 9
        // below.
        QVERIFY(station.device.ReadRTLog(0)); // polls again from inside the poll
    };
    QVERIFY(station.hold(QStringLiteral("123")));
    QVERIFY(station.hold(QStringLiteral("9")));

    QVERIFY(station.poll());
    QCOMPARE(station.cards, (QList<qint32>{123, 9}));
    // Two users, read once for each of the two cards, give four entries.
    QCOMPARE(seen,
             (QStringList{QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral(";Gülşen Işık"),
                          QStringLiteral("123;Ayşe Yılmaz"), QStringLiteral(";Gülşen Işık")}));
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("EnableDevice 0 false")).isEmpty());
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("ReadAllUserID 0")).isEmpty());
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("EnableDevice 0 true")).isEmpty());
    QVERIFY(station.poll());
    QCOMPARE(station.cards.size(), 2);
}

void TestEvents::disconnectHandlerMayReconnect()
{
    Station station;
    START(station);
    bool reconnected = false;
    station.device.OnDisConnected = [&](QObject *) {
        ++station.disconnects;
        // Reconnects while the failing device call is still running. That call must return false
        // all the same: if it reported success on the new link, callUntilLost() would go on until
        // its deadline.
        reconnected = station.connect();
    };
    station.simulator.send(QStringLiteral("drop"));
    QVERIFY(station.callUntilLost());
    QCOMPARE(station.disconnects, 1);
    QVERIFY(reconnected);
    // The new link has to be usable, not merely reported as connected, so a card is sent through
    // it.
    QVERIFY(station.hold(QStringLiteral("8")));
    QVERIFY(station.poll());
    QCOMPARE(station.cards, QList<qint32>{8});
}

void TestEvents::eventsCarryTheDeviceTimeOfTheRead()
{
    Station station;
    START(station);
    QList<qint64> times;
    station.device.OnHIDNum = [&](QObject *, qint32) {
        // The current event exists while its handler runs; the check after the poll expects it to
        // be gone again.
        QVERIFY(station.device.currentEvent());
        times.append(station.device.currentEvent()->deviceTimeMs);
    };
    // One millisecond before midnight, so that lost milliseconds or a rounded second would change
    // the result, and even the date.
    const QDateTime readAt(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
    station.simulator.send(QStringLiteral("card 5 at ") + readAt.toString(Qt::ISODateWithMs));
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("queued event")).isEmpty());
    QVERIFY(station.poll());
    QCOMPARE(times, QList<qint64>{readAt.toMSecsSinceEpoch()});
    QVERIFY(!station.device.currentEvent());
}

// With manual acknowledgement a read the station did not keep stays on the device: the rest of
// that round waits, and the next poll hands it out again, before the ones after it.
void TestEvents::anUnacknowledgedEventComesAgain()
{
    Station station;
    START(station);
    station.device.setManualAcknowledge(true);
    // Off for the first poll: the handler records card 1 without acknowledging it, which ends the
    // round before card 2.
    bool keep = false;
    station.device.OnHIDNum = [&](QObject *, qint32 card) {
        station.cards.append(card);
        if (keep)
            station.device.acknowledge(station.device.currentEvent()->id);
    };
    QVERIFY(station.hold(QStringLiteral("1")));
    QVERIFY(station.hold(QStringLiteral("2")));
    QVERIFY(station.poll());
    QCOMPARE(station.cards, QList<qint32>{1});
    keep = true;
    QVERIFY(station.poll());
    // The first 1 is from the round that ended early. The second poll delivers 1 again, and as it
    // is now acknowledged the round goes on to 2.
    QCOMPARE(station.cards, (QList<qint32>{1, 1, 2}));
    // Delivers nothing new, but its request carries the acknowledgement of card 2. Without it the
    // simulator would not yet report an empty queue below.
    QVERIFY(station.poll());
    QCOMPARE(station.cards, (QList<qint32>{1, 1, 2}));
    station.simulator.send(QStringLiteral("queue"));
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("queue 0 waiting")).isEmpty());
}

// What the station's journal says it kept (an earlier run that ended before acknowledging)
// is acknowledged at the next request and not delivered again; another queue is not touched.
void TestEvents::eventsKeptInAnEarlierRunAreNotDeliveredAgain()
{
    Station station;
    START(station);
    station.device.setManualAcknowledge(true);
    for (const char *card : {"1", "2", "3"})
        QVERIFY(station.hold(QString::fromLatin1(card)));
    // Names a different queue, so it must have no effect. If it were applied, event 3 would count
    // as kept and its card would be lost.
    station.device.acknowledgeKept(station.device.queueId() + 1, 3);
    // Events 1 and 2 of the connected queue count as kept, so the poll delivers card 3 alone. The
    // queue id is known here because START has already connected.
    station.device.acknowledgeKept(station.device.queueId(), 2);
    station.device.OnHIDNum = [&](QObject *, qint32 card) {
        station.cards.append(card);
        station.device.acknowledge(station.device.currentEvent()->id);
    };
    QVERIFY(station.poll());
    QCOMPARE(station.cards, QList<qint32>{3});
}

void TestEvents::aCleanCloseTellsTheDeviceWhatWasKept()
{
    Station station;
    START(station);
    station.device.setManualAcknowledge(true);
    station.device.OnHIDNum = [&](QObject *, qint32) {
        station.device.acknowledge(station.device.currentEvent()->id);
    };
    QVERIFY(station.hold(QStringLiteral("1")));
    QVERIFY(station.poll());
    station.simulator.send(QStringLiteral("queue"));
    // The handler's acknowledgement is still held by the station: the poll's request went out
    // before the card was handed over, so the device goes on counting one event as waiting.
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("queue 1 waiting")).isEmpty());
    // Sends the pending acknowledgement without another poll, so a station that closes now leaves
    // no event behind to be delivered again.
    station.device.flushAcknowledgement(0);
    station.simulator.send(QStringLiteral("queue"));
    QVERIFY(!station.simulator.waitForLine(QStringLiteral("queue 0 waiting, acknowledged up to 1"))
                 .isEmpty());
}

// Creates a QCoreApplication, whose event loop the socket signals and the waiting macros need,
// without requiring a display.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
