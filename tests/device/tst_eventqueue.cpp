// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventQueue.h"

#include <QTest>

using namespace DeviceProtocol;

namespace {

// "7" is a card event with id 7, "7x" an event of another kind.
QList<DeviceEvent> events(const QStringList &ids)
{
    QList<DeviceEvent> result;
    for (const QString &id : ids) {
        DeviceEvent event;
        // The x has to go before parsing, because toULongLong() gives 0 for text that is not
        // wholly a number: "3x" is read as id 3, and "3" passes unchanged.
        event.id = id.chopped(id.endsWith(u'x') ? 1 : 0).toULongLong();
        event.kind = id.endsWith(u'x') ? quint8(0xEE) : quint8(EventKind::Card);
        // The card number is derived from the id, 1007 for id 7, so that run() can tell from an
        // event alone whether its two fields still belong together.
        event.cardNumber = qint32(event.id) + 1000;
        result << event;
    }
    return result;
}

// Lists ids without their kind, so an event made from "3x" shows as "3". An empty queue gives an
// empty string.
QString ids(const std::deque<DeviceEvent> &queue)
{
    QStringList result;
    for (const DeviceEvent &event : queue)
        result << QString::number(event.id);
    return result.join(u' ');
}

// Runs a script of steps separated by ";": "greet Q", "fetch A id…" (a reply to a ReadRTLog that
// told the device A), "next" (hands out a card event; its id, or 0 for none, joins `handed`),
// "out N", "ack N", "take N", "return", "kept Q N", "forget", "manual". Returns `handed`.
QString run(EventQueue &queue, const QString &script)
{
    QStringList handed;
    for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
        // Skipping empty parts absorbs the space after a ";". A step still needs a verb: one made
        // of blanks would leave nothing for takeFirst(), which requires a non-empty list.
        QStringList words = step.split(u' ', Qt::SkipEmptyParts);
        const QString verb = words.takeFirst();
        // The verb is already removed, so number(0) is the first argument. Calling it for an
        // argument the step lacks breaks the precondition of at().
        const auto number = [&](int i) { return words.at(i).toULongLong(); };
        if (verb == u"greet")
            queue.greet(number(0));
        else if (verb == u"fetch") {
            // Follows the order of a real exchange: the request carries the acknowledgement, then
            // the reply comes in. Swapping the two calls would test a reply to a request not yet
            // made.
            queue.told(number(0));
            // Skips the acknowledgement and keeps the event ids. "fetch 2" without further words
            // therefore passes an empty reply.
            queue.fetched(events(words.mid(1)));
        } else if (verb == u"next") {
            const std::optional<DeviceEvent> event = queue.nextCard();
            // A card number that is not its event's shows as "!".
            const bool own = !event || event->cardNumber == qint32(event->id) + 1000;
            // 0 can mean "none" because the scripts number their events from 1.
            handed << QString::number(event ? event->id : 0) + (own ? "" : "!");
        } else if (verb == u"out")
            queue.handledOut(number(0));
        else if (verb == u"ack")
            queue.acknowledge(number(0));
        else if (verb == u"take")
            queue.take(number(0));
        else if (verb == u"return")
            queue.returnTaken();
        else if (verb == u"kept")
            queue.acknowledgeKept(number(0), number(1));
        else if (verb == u"forget")
            queue.forgetUnacknowledged();
        else if (verb == u"manual")
            queue.setManualAcknowledge(true);
        else
            qFatal("unknown step %s", qPrintable(step));
    }
    return handed.join(u' ');
}

} // namespace

class TestEventQueue : public QObject
{
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void fullReply_data();
    void fullReply();
};

void TestEventQueue::script_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("handed");
    QTest::addColumn<quint64>("acknowledged");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<bool>("unsent");

    // Without "manual", next is enough to acknowledge: later rows that leave out "out" expect the
    // same 2. Event 3 was not handed out and stays pending, and 2 is unsent because the one
    // request so far told the device 0.
    QTest::newRow("acknowledged as handed out")
        << "greet 1; fetch 0 1 2 3; next; out 1; next; out 2"
        << "1 2" << quint64(2) << "3" << true;
    QTest::newRow("an event that comes again is queued once")
        << "greet 1; fetch 0 1 2; fetch 0 1 2 3"
        << "" << quint64(0) << "1 2 3" << false;
    QTest::newRow("nothing to hand out") << "greet 1; next"
                                         << "0" << quint64(0) << "" << false;
    // Event 1x is passed over and acknowledged on the way to card 2. Card 2 then waits for the
    // station, so the acknowledgement stops at 1 and 3x, which lies behind it, stays queued.
    QTest::newRow("another kind is acknowledged on the way, also when manual")
        << "manual; greet 1; fetch 0 1x 2 3x; next"
        << "2" << quint64(1) << "3x" << true;
    // Events 2 and 3 leave the queue along with 1. If they stayed, they would be handed out before
    // 1 could come again.
    QTest::newRow("manual: an event neither kept nor taken ends the round")
        << "manual; greet 1; fetch 0 1 2 3; next; out 1"
        << "1" << quint64(0) << "" << false;
    QTest::newRow("manual: the events of an ended round are fetched again")
        << "manual; greet 1; fetch 0 1 2 3; next; out 1; fetch 0 1 2 3"
        << "1" << quint64(0) << "1 2 3" << false;
    QTest::newRow("manual: taken events let the round go on, unacknowledged")
        << "manual; greet 1; fetch 0 1 2 3; next; take 1; out 1; next; take 2; out 2"
        << "1 2" << quint64(0) << "3" << false;
    // One acknowledgement covers the group: "ack 2" settles both 1 and 2, as it stands for every
    // id up to 2.
    QTest::newRow("manual: the round's group kept")
        << "manual; greet 1; fetch 0 1 2 3; next; take 1; out 1; next; take 2; out 2; ack 2"
        << "1 2" << quint64(2) << "3" << true;
    // Event 1 is kept and 2 goes back, so the next reply starts from 1 again. Its event 1 is
    // skipped as acknowledged, which leaves 2 and 3.
    QTest::newRow("manual: the taken returned are fetched again after the acknowledged")
        << "manual; greet 1; fetch 0 1 2 3; next; take 1; out 1; next; take 2; out 2; ack 1; "
           "return; fetch 1 1 2 3"
        << "1 2" << quint64(1) << "2 3" << false;
    QTest::newRow("manual: returning nothing taken keeps the queue")
        << "manual; greet 1; fetch 0 1 2 3; next; ack 1; out 1; return"
        << "1" << quint64(1) << "2 3" << true;
    QTest::newRow("an acknowledgement never goes back") << "greet 1; ack 3; ack 2"
                                                        << "" << quint64(3) << "" << true;
    // The second fetch tells the device 1, which clears the unsent state. Of its reply, 1 is
    // already acknowledged and 2 is already queued, so nothing is added.
    QTest::newRow("told the device: nothing unsent")
        << "greet 1; fetch 0 1 2; next; out 1; fetch 1 1 2"
        << "1" << quint64(1) << "2" << false;
    QTest::newRow("kept before a restart: dropped from the queue")
        << "greet 5; fetch 0 1 2 3 4; kept 5 2"
        << "" << quint64(2) << "3 4" << true;
    QTest::newRow("kept of another queue: ignored") << "greet 5; fetch 0 1 2 3; kept 6 2"
                                                    << "" << quint64(0) << "1 2 3" << false;
    QTest::newRow("kept below the acknowledged: ignored")
        << "greet 5; fetch 0 1 2 3; next; next; kept 5 1"
        << "1 2" << quint64(2) << "3" << true;
    // The acknowledgement may run ahead of the events: with 4 kept before the first fetch, 3 and 4
    // are skipped on arrival and 5 is queued.
    QTest::newRow("kept ahead of the fetched: later replies skip it")
        << "greet 5; kept 5 4; fetch 0 3 4 5"
        << "" << quint64(4) << "5" << true;
    // Queue id 2 differs from 1, so the acknowledgement falls from 2 back to 0. Were it carried
    // over, the new events 1 and 2 would be skipped as old.
    QTest::newRow("a restarted device's new queue counts from 1 again")
        << "greet 1; fetch 0 1 2 3; next; next; forget; greet 2; fetch 0 1 2"
        << "1 2" << quint64(0) << "1 2" << false;
    QTest::newRow("the same queue greeted again keeps its acknowledgement")
        << "greet 1; fetch 0 1 2 3; next; next; forget; greet 1; fetch 2 3"
        << "1 2" << quint64(2) << "3" << false;
    // "fetch 2" had already told the device, but a new greeting expects it to be told again.
    QTest::newRow("the greeting makes the acknowledgement unsent")
        << "greet 1; fetch 0 1 2; next; next; fetch 2; greet 1"
        << "1 2" << quint64(2) << "" << true;
    QTest::newRow("forgotten: fetched again after the acknowledged")
        << "greet 1; fetch 0 1 2 3; next; forget; fetch 0 1 2 3"
        << "1" << quint64(1) << "2 3" << true;
}

void TestEventQueue::script()
{
    QFETCH(QString, script);
    QFETCH(QString, handed);
    QFETCH(quint64, acknowledged);
    QFETCH(QString, pending);
    QFETCH(bool, unsent);

    EventQueue queue;
    QCOMPARE(run(queue, script), handed);
    QCOMPARE(queue.acknowledged(), acknowledged);
    // ids() prints no kind, so the x is removed from the expected text as well: "3x" is compared
    // as "3".
    QCOMPARE(ids(queue.pending()), QString(pending).remove(u'x'));
    QCOMPARE(queue.acknowledgementUnsent(), unsent);
}

void TestEventQueue::fullReply_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("full");

    QTest::newRow("empty") << 0 << false;
    QTest::newRow("one short of full") << MaxEventsPerReply - 1 << false;
    QTest::newRow("full") << MaxEventsPerReply << true;
}

void TestEventQueue::fullReply()
{
    QFETCH(int, count);
    QFETCH(bool, full);

    QStringList reply;
    for (int id = 1; id <= count; ++id)
        reply << QString::number(id);
    EventQueue queue;
    queue.greet(1);
    // The ids run from 1 to count, all above the initial acknowledgement of 0, so the whole reply
    // is expected in the queue.
    queue.fetched(events(reply));
    QCOMPARE(queue.lastReplyFull(), full);
    QCOMPARE(queue.pending().size(), size_t(count));
    // Full by its size, whether or not its events were queued before.
    queue.fetched(events(reply));
    QCOMPARE(queue.lastReplyFull(), full);
    QCOMPARE(queue.pending().size(), size_t(count));
}

// Runs without an application object, which is enough here because the queue is driven by direct
// calls and needs no event loop.
QTEST_APPLESS_MAIN(TestEventQueue)
#include "tst_eventqueue.moc"
